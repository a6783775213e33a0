/*
 * Edits the platform's main menu in place: it removes some standard menus, then inserts groups and
 * menus made from the sections of the stored model. One set of used shortcuts is passed through
 * every section, so a shortcut goes to the section read first: app, file, format, edit, view,
 * menus, help. The order of these steps therefore decides who keeps a key. A section that is
 * missing or yields nothing leaves a fixed title, a fallback menu or the standard menu in its
 * place.
 */
#include "shell/menu_bar.h"

#include "shell/menu_model.h"
#include "ui/standard_actions.h"

namespace tarn::shell {

namespace {
using ui::MenuIdentifier::About;
// The pointer refers into the model, so it is valid only while the model lives; null stands for a
// missing key.
const Json* section(const Json& model, const char* key) {
    auto it = model.find(key);
    return it == model.end() ? nullptr : &*it;
}
ui::MenuPtr group(std::string identifier, std::vector<ui::MenuElementPtr> children) {
    return ui::makeMenu("", "", std::move(identifier), ui::MenuOption::DisplayInline, std::move(children));
}
} // namespace

void buildMenuBar(ui::MenuBuilder& b) {
    namespace id = ui::MenuIdentifier;
    // Other menu systems are left as they are.
    if (b.system() != ui::MenuSystemKind::Main) return;
    const Json model = TarnMenuModel::load();
    std::set<std::string> used;

    b.removeMenu(id::File);
    b.removeMenu(id::Format);
    b.removeMenu(id::Find);
    b.removeMenu(id::Preferences);
    // Our windows have no automatic tabbing to switch off.

    std::string aboutTitle = "O aplikaci Tarn";
    // Only a string replaces the default title; a number is ignored, while an empty string is
    // taken as it is.
    if (const Json* about = section(model, "about"); about && about->is_object())
        if (auto t = about->find("t"); t != about->end() && t->is_string()) aboutTitle = t->get<std::string>();
    b.replaceChildren(id::About, {ui::makeCommand(aboutTitle, "info.circle", "tarnShowAbout")});

    std::vector<ui::MenuElementPtr> app{
        ui::makeCommand("Vyhledat aktualizace…", "arrow.down.circle", "tarnCheckUpdates")};
    std::vector<ui::MenuPtr> appGroups;
    // Inline menus become groups of their own after the main app group; commands and ordinary
    // submenus join the update command inside it.
    for (auto& e : TarnMenuModel::elements(section(model, "app"), used)) {
        auto m = std::dynamic_pointer_cast<ui::Menu>(e);
        if (m && m->isInline())
            appGroups.push_back(std::move(m));
        else
            app.push_back(std::move(e));
    }
    b.insertSiblingAfter(group("cz.tarn.app", std::move(app)), About);
    std::string previous = "cz.tarn.app";
    for (std::size_t n = 0; n < appGroups.size(); ++n) {
        std::string ident = "cz.tarn.app." + std::to_string(n);
        // Each group is anchored to the one before it. Anchoring them all to cz.tarn.app would put
        // them in reverse order.
        b.insertSiblingAfter(group(ident, appGroups[n]->children), previous);
        previous = ident;
    }

    auto file = TarnMenuModel::elements(section(model, "file"), used);
    file.push_back(
        group("", {ui::makeKeyCommand("Zavřít panel", "", "tarnCloseOverlay", std::string(ui::KeyInput::Escape), 0),
                   ui::makeKeyCommand("Zavřít", "", "tarnCloseWindow", "w", ui::KeyModifier::Command)}));
    // Marked only after the file section was read, so a file item may share Esc or Command+W with
    // the close commands, while items in later sections lose them.
    used.insert(TarnMenuModel::shortcutKey("esc", 0));
    used.insert(TarnMenuModel::shortcutKey("w", ui::KeyModifier::Command));
    b.insertSiblingAfter(ui::makeMenu("Soubor", "", "cz.tarn.file", 0, std::move(file)), id::Application);

    std::vector<ui::MenuElementPtr> format;
    if (const Json* f = section(model, "format"); f && f->is_object()) {
        // Read before the edit section, so a format item with Command+B wins over an edit item
        // with the same keys.
        format = TarnMenuModel::elements(section(*f, "ch"), used);
        std::string title = "Formát";
        if (auto t = f->find("t"); t != f->end() && t->is_string()) title = t->get<std::string>();
        // format is copied here, not moved, because the test for an empty list further down still
        // needs it.
        if (!format.empty()) b.insertSiblingBefore(ui::makeMenu(title, "", "cz.tarn.format", 0, format), id::View);
    }

    auto edit = TarnMenuModel::elements(section(model, "edit"), used);
    if (!edit.empty()) b.insertChildAtEnd(group("", std::move(edit)), id::Edit);

    if (format.empty()) {
        struct Style {
            const char* title;
            const char* action;
            const char* letter;
        };
        const Style styles[] = {{"Tučné", ui::kToggleBoldfaceAction, "b"},
                                {"Kurzíva", ui::kToggleItalicsAction, "i"},
                                {"Podtržené", ui::kToggleUnderlineAction, "u"}};
        std::vector<ui::MenuElementPtr> textStyle;
        for (const auto& s : styles) {
            // insert reports true only when the shortcut was still free. If an edit item already
            // has Command+B, the bold command stays in the menu without a shortcut and the other
            // two keep theirs.
            if (used.insert(TarnMenuModel::shortcutKey(s.letter, ui::KeyModifier::Command)).second)
                textStyle.push_back(ui::makeKeyCommand(s.title, "", s.action, s.letter, ui::KeyModifier::Command));
            else
                textStyle.push_back(ui::makeCommand(s.title, "", s.action));
        }
        b.insertChildAtEnd(ui::makeMenu("Styl textu", "textformat", "", 0, std::move(textStyle)), id::Edit);
    }

    b.removeMenu(id::Toolbar);
    b.removeMenu(id::Sidebar);

    auto view = TarnMenuModel::elements(section(model, "view"), used);
    if (!view.empty()) b.insertSiblingBefore(group("cz.tarn.view", std::move(view)), id::Fullscreen);

    auto menus = TarnMenuModel::elements(section(model, "menus"), used);
    // n also counts elements that are skipped, so a command at position 0 followed by a menu gives
    // that menu the identifier cz.tarn.menu.1.
    for (std::size_t n = 0; n < menus.size(); ++n) {
        auto m = std::dynamic_pointer_cast<ui::Menu>(menus[n]);
        if (!m) continue;
        // Inserting each menu just before the Window menu keeps them in the order of the model.
        b.insertSiblingBefore(ui::makeMenu(m->title, "", "cz.tarn.menu." + std::to_string(n), 0, m->children),
                              id::Window);
    }

    auto help = TarnMenuModel::elements(section(model, "help"), used);
    // The model's items replace the standard Help content instead of joining it.
    if (!help.empty()) b.replaceChildren(id::Help, std::move(help));
}

} // namespace tarn::shell
