/*
 * Tests the settings list at two levels: decoding, colours, filter and model on their own, and the
 * whole view driven through a script host with mouse and key input. One sample document from
 * settingsDoc serves the tests that need a list; the strictness cases spoil a fresh copy of it,
 * and the readability test adds symbols and colours. Expected row ids, list positions and the
 * count of visible labels all follow from that document, so a change there has to be carried
 * through the tests. The view tests find rows by object name and read the script's events back as
 * text.
 */
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QScrollArea>
#include <QTest>
#include <QToolButton>
#include <gtest/gtest.h>

#include "component_screen_test_util.h"
#include "core/json_fields.h"
#include "core/logger.h"
#include "host/wrong_type_test_support.h"
#include "settings-list/settings_list_data.h"
#include "settings-list/tarn_settings_list_module.h"
#include "settings-list/tarn_settings_list_view.h"

namespace tarn::components {
namespace {

// Fills in the keys a row must have, with a chevron and not destructive; whatever extra holds is
// written afterwards and replaces these defaults.
Json settingsRow(const std::string& id, const std::string& title, Json extra = Json::object()) {
    Json r{{"id", id}, {"title", title}, {"accessory", "chevron"}, {"destructive", false}};
    for (auto& [k, v] : extra.items()) r[k] = v;
    return r;
}

// Covers the kinds of row the tests tell apart: plain with a subtitle, menu with options, value,
// menu accessory without a menu, and destructive. The first section has a header and footer, the
// second a null header and no footer.
Json settingsDoc() {
    Json menu{
        {"options", Json::array({Json{{"id", "cs"}, {"title", "Čeština"}, {"selected", true}, {"sfSymbol", "flag"}},
                                 Json{{"id", "en"}, {"title", "English"}, {"selected", false}}})}};
    return Json{
        {"sections",
         Json::array(
             {Json{{"id", "account"},
                   {"header", "Účet"},
                   {"footer", "Tajné poznámky"},
                   {"rows", Json::array({settingsRow("profile", "Profil", {{"subtitle", "Jana Nováková"}}),
                                         settingsRow("lang", "Jazyk", {{"accessory", "menu"}, {"menu", menu}})})}},
              Json{{"id", "app"},
                   {"header", nullptr},
                   {"rows", Json::array({settingsRow("theme", "Vzhled", {{"accessory", "value"}, {"value", "Tmavý"}}),
                                         settingsRow("bare", "Bez menu", {{"accessory", "menu"}}),
                                         settingsRow("logout", "Odhlásit", {{"destructive", true}})})}}})}};
}

// Flattens sections into one list, with section ids in brackets, so that a single comparison
// checks which sections and rows remain and in what order.
std::vector<std::string> rowIds(const std::vector<SettingsSectionData>& sections) {
    std::vector<std::string> out;
    for (const auto& s : sections) {
        out.push_back("[" + s.id + "]");
        for (const auto& r : s.rows) out.push_back(r.id);
    }
    return out;
}

TEST(SettingsListData, StrictDocumentRefusesAnyBadElement) {
    auto good = decodeSettingsListData(json::dumpJson(settingsDoc()));
    ASSERT_TRUE(good) << good.error().describe();
    ASSERT_EQ(good->sections.size(), 2u);
    EXPECT_EQ(good->sections[0].header, "Účet");
    EXPECT_FALSE(good->sections[1].header) << "null header is no header";
    EXPECT_TRUE(good->sections[0].rows[1].isMenuRow());
    EXPECT_FALSE(good->sections[1].rows[1].isMenuRow()) << "menu accessory without a menu is a button";
    EXPECT_EQ(good->sections[0].rows[1].menu->options[0].sfSymbol, "flag");

    // Each case breaks one element of the document, at any depth, and the whole document must then
    // be refused.
    struct Case {
        const char* what;
        std::function<void(Json&)> spoil;
    };
    // The indexes point into settingsDoc: sections[1].rows[2] is "logout", sections[0].rows[0] is
    // "profile", and sections[0].rows[1] is "lang", the one row with a menu.
    const Case cases[] = {
        {"row without accessory", [](Json& d) { d["sections"][1]["rows"][2].erase("accessory"); }},
        {"row without destructive", [](Json& d) { d["sections"][0]["rows"][0].erase("destructive"); }},
        {"destructive as a number", [](Json& d) { d["sections"][1]["rows"][2]["destructive"] = 1; }},
        {"option without selected",
         [](Json& d) { d["sections"][0]["rows"][1]["menu"]["options"][1].erase("selected"); }},
        {"menu without options", [](Json& d) { d["sections"][0]["rows"][1]["menu"] = Json::object(); }},
        {"section without rows", [](Json& d) { d["sections"][1].erase("rows"); }},
        {"section id a number", [](Json& d) { d["sections"][0]["id"] = 7; }},
        {"header a number", [](Json& d) { d["sections"][0]["header"] = 3; }},
        {"subtitle an array", [](Json& d) { d["sections"][0]["rows"][0]["subtitle"] = Json::array(); }},
        {"no sections", [](Json& d) { d.erase("sections"); }},
        {"sections null", [](Json& d) { d["sections"] = nullptr; }},
    };
    for (const Case& c : cases) {
        // Built anew for each case, so that one spoiled element cannot hide the effect of the
        // next.
        Json d = settingsDoc();
        c.spoil(d);
        EXPECT_FALSE(decodeSettingsListData(json::dumpJson(d))) << c.what;
    }
    // Cut-off text fails in the JSON parser, before any record is read.
    EXPECT_FALSE(decodeSettingsListData("{\"sections\": [")) << "malformed";
    // No sections at all is a good document, and a key the records do not know is passed over.
    auto empty = decodeSettingsListData(R"({"sections": [], "extra": 1})");
    ASSERT_TRUE(empty);
    EXPECT_TRUE(empty->sections.empty());
    auto emptyHeader = decodeSettingsListData(R"({"sections": [{"id": "a", "header": "", "rows": []}]})");
    ASSERT_TRUE(emptyHeader);
    // An empty header is still a header; only null or a missing key gives none.
    EXPECT_EQ(emptyHeader->sections[0].header, std::string());
}

TEST(SettingsListData, ColorFromHex) {
    struct Case {
        std::optional<std::string> text;
        std::optional<HexColor> want;
    };
    // The digits 1E, 90 and FF are 30, 144 and 255. "+1E90F" is six characters and reads as
    // 01E90F, while "+1E90FF" is seven and fits neither length. "-00000" passes because a minus is
    // allowed on zero; the result is opaque black.
    const Case cases[] = {
        {"#1E90FF", HexColor{30 / 255.0, 144 / 255.0, 1, 1}},
        {"1E90FF80", HexColor{30 / 255.0, 144 / 255.0, 1, 128 / 255.0}},
        {"  #ffffff \n", HexColor{1, 1, 1, 1}},
        {"#00000000", HexColor{0, 0, 0, 0}},
        {"+1E90F", HexColor{1 / 255.0, 0xE9 / 255.0, 0x0F / 255.0, 1}}, // the sign counts as a character
        {"+1E90FF", std::nullopt},
        {"-00000", HexColor{0, 0, 0, 1}},
        {"-1E90F", std::nullopt},
        {"#FFF", std::nullopt},
        {"#FFFF", std::nullopt},
        {"rgb(1,2,3)", std::nullopt},
        {"#1E90FFG0", std::nullopt},
        {"#1E 90FF", std::nullopt},
        {"#", std::nullopt},
        {"   ", std::nullopt},
        {"", std::nullopt},
        {"##1E90FF", std::nullopt},
        {std::nullopt, std::nullopt},
    };
    // Comparing doubles exactly works here, since both sides divide the same whole numbers by
    // 255.0.
    for (const Case& c : cases) EXPECT_EQ(colorFromHex(c.text), c.want) << c.text.value_or("(none)");
}

// Queries run against title, subtitle and header. The cases for footer, value and id expect
// nothing, which pins down that those fields are not searched.
TEST(SettingsListData, FilteredSections) {
    const auto sections = decodeSettingsListData(json::dumpJson(settingsDoc()))->sections;
    struct Case {
        const char* query;
        std::vector<std::string> want;
    };
    const std::vector<std::string> all{"[account]", "profile", "lang", "[app]", "theme", "bare", "logout"};
    // The query "e" shows how the header counts: "profile" and "lang" stay through "Účet",
    // "Vzhled" and "Bez menu" have an e of their own, and "Odhlásit" has none, so "logout" drops
    // out.
    const Case cases[] = {
        {"", all},
        {"   \t ", all},
        {"profil", {"[account]", "profile"}},
        {"  PROFIL ", {"[account]", "profile"}},
        {"nováková", {"[account]", "profile"}}, // subtitle, lower-cased beyond ASCII
        {"NOVÁKOVÁ", {"[account]", "profile"}},
        {"novakova", {}},                           // no folding of diacritics
        {"účet", {"[account]", "profile", "lang"}}, // the header keeps every row of its section
        {"tajné", {}},                              // footer
        {"tmavý", {}},                              // value
        {"logout", {}},                             // id
        {"e", {"[account]", "profile", "lang", "[app]", "theme", "bare"}},
        {"profil\n", {}}, // a new line is not trimmed
        {"odhlásit", {"[app]", "logout"}},
    };
    for (const Case& c : cases) EXPECT_EQ(rowIds(filteredSections(sections, c.query)), c.want) << c.query;
}

// Follows one counter through the whole test: setters count only real changes, while applyData
// counts each document that decodes.
TEST(SettingsListData, ModelNotifiesOnlyOnChange) {
    SettingsListModel m;
    int changes = 0;
    m.onChange = [&] { ++changes; };
    EXPECT_TRUE(m.sections().empty());
    EXPECT_EQ(m.accentHex(), "#FFFFFF");
    EXPECT_EQ(m.schemeName(), "dark");
    EXPECT_EQ(m.searchPlaceholder(), "Hledat");
    EXPECT_TRUE(m.searchEnabled());
    // These three set the values the model starts with, so the observer must stay silent.
    m.setAccentHex("#FFFFFF");
    m.setSearchEnabled(true);
    m.setSearchText("");
    EXPECT_EQ(changes, 0);
    m.setAccentHex("#FF0000");
    m.setSearchText("x");
    // One for the accent and one for the search text.
    EXPECT_EQ(changes, 2);
    // Every good document notifies, an equal one too; a bad one keeps the sections.
    const std::string doc = json::dumpJson(settingsDoc());
    EXPECT_TRUE(m.applyData(doc));
    EXPECT_TRUE(m.applyData(doc));
    // Two more for the same document applied twice: applyData does not compare it with the
    // sections already there.
    EXPECT_EQ(changes, 4);
    // Capturing starts after the good documents, so the single record expected below belongs to
    // the bad one.
    ScopedLogCapture logs;
    // The section lacks its required rows. The counter stays at 4 and the two earlier sections
    // remain.
    EXPECT_FALSE(m.applyData(R"({"sections": [{"id": "x"}]})"));
    EXPECT_EQ(changes, 4);
    EXPECT_EQ(m.sections().size(), 2u);
    EXPECT_EQ(logs.count("Dekódování settings dat selhalo: "), 1u);
    for (const auto& r : logs.records()) {
        EXPECT_EQ(r.subsystem, "cz.tarn");
        EXPECT_EQ(r.category, "SettingsList");
        EXPECT_EQ(r.level, LogLevel::Error);
    }
}

using Screen = test::ComponentScreen;

// Null when no such row is on the list, which is how the tests below see that a row was filtered
// out or that a list was kept.
QPushButton* settingsRowButton(TarnSettingsListView& v, const std::string& id) {
    return v.list()->findChild<QPushButton*>(QString::fromStdString("row:" + id));
}

// Takes one mounted view through its props, presses, menu and later prop changes. The steps build
// on each other: the bad document near the end has to leave the rows of the first one standing.
TEST(TarnSettingsListView, PropsAndEventsThroughTheJavaScriptHost) {
    Screen s(std::type_identity<TarnSettingsListModule>{}, "TarnSettingsList");
    s.mount("TarnSettingsList.TarnSettingsListView", "data: " + test::jsText(settingsDoc()) + ", accent: '#1E90FF'",
            "'onPressRow', 'onSelectMenuOption'");
    auto& v = s.view<TarnSettingsListView>();
    ASSERT_NE(v.list(), nullptr);
    EXPECT_EQ(v.model().sections().size(), 2u);
    // The accent "#1E90FF" decoded channel by channel.
    EXPECT_EQ(v.list()->tint(), QColor(30, 144, 255));
    EXPECT_EQ(v.list()->searchField()->placeholderText(), "Hledat");

    // A plain row, a value row and a menu accessory without a menu press; the destructive title is red.
    for (const char* id : {"profile", "theme", "bare"}) {
        QPushButton* b = settingsRowButton(v, id);
        ASSERT_NE(b, nullptr) << id;
        // Clicks 4 pixels from the right edge, which shows that the row reacts across its width
        // and not just on its title.
        QTest::mouseClick(b, Qt::LeftButton, Qt::NoModifier, QPoint(b->width() - 4, b->height() / 2));
    }
    EXPECT_EQ(s.events(), R"(onPressRow:{"id":"profile"} onPressRow:{"id":"theme"} onPressRow:{"id":"bare"})");

    // The menu row: options in order, the check mark over the option's own symbol, no press.
    QPushButton* lang = settingsRowButton(v, "lang");
    ASSERT_NE(lang, nullptr);
    // The menu hangs on the button itself, so its actions can be read without opening it.
    ASSERT_NE(lang->menu(), nullptr);
    const auto actions = lang->menu()->actions();
    ASSERT_EQ(actions.size(), 2);
    EXPECT_EQ(actions[0]->text(), QString::fromUtf8("\u2713 Čeština"));
    EXPECT_EQ(actions[1]->text(), "English");
    // Triggering the action stands for choosing it and needs no popup, which would otherwise wait
    // for input.
    actions[1]->trigger();
    // Only the choice is listed: the three presses were handed out by the earlier call to
    // events(), and the menu row adds no press of its own.
    EXPECT_EQ(s.events(), R"(onSelectMenuOption:{"rowId":"lang","optionId":"en"})");

    // Value row: value then chevron; value accessory without a value: only the chevron.
    EXPECT_EQ(settingsRowButton(v, "theme")->findChild<QLabel*>("rowValue")->text(), QString::fromUtf8("Tmavý"));
    EXPECT_NE(settingsRowButton(v, "theme")->findChild<QLabel*>("rowChevron"), nullptr);
    EXPECT_EQ(settingsRowButton(v, "lang")->findChild<QLabel*>("rowChevron"), nullptr);
    // The destructive look is checked through the style sheet's text, so the colour must stay
    // written in this form there.
    EXPECT_NE(settingsRowButton(v, "logout")->findChild<QLabel*>("rowTitle")->styleSheet().indexOf("#FF3B30"), -1);

    // A bad document keeps the list as it was.
    s.eval("v.setProps({ data: '{\"sections\": 3}' }); 0");
    s.settle();
    // "logout" comes from the first document; it is still there because a failed decode returns
    // before the sections are touched.
    EXPECT_NE(settingsRowButton(v, "logout"), nullptr);
    // An accent that does not parse tints with the platform's accent.
    s.eval("v.setProps({ accent: 'blue', scheme: 'Light', searchPlaceholder: 'Najít' }); 0");
    s.settle();
    // "blue" has no hex digits to parse, so colorFromHex gives nothing and the highlight colour
    // steps in.
    EXPECT_EQ(v.list()->tint(), QPalette().color(QPalette::Highlight));
    EXPECT_FALSE(v.model().lightScheme()) << "only exactly 'light' is light";
    EXPECT_EQ(v.list()->searchField()->placeholderText(), "Najít");
}

// Types into the real search field and follows the text into the model, the rows and the clear
// button. Each stage starts from the state the one before left behind.
TEST(TarnSettingsListView, SearchFieldFiltersAndClears) {
    Screen s(std::type_identity<TarnSettingsListModule>{}, "TarnSettingsList");
    s.mount("TarnSettingsListView", "data: " + test::jsText(settingsDoc()), "'onPressRow'");
    auto& v = s.view<TarnSettingsListView>();
    SettingsListWidget* list = v.list();
    ASSERT_NE(list, nullptr);
    EXPECT_TRUE(list->clearButton()->isHidden());

    // "jaz" is found in "Jazyk" alone, so "lang" stays and "profile" from the same section goes.
    QTest::keyClicks(list->searchField(), "jaz");
    EXPECT_EQ(v.model().searchText(), "jaz");
    EXPECT_NE(settingsRowButton(v, "lang"), nullptr);
    EXPECT_EQ(settingsRowButton(v, "profile"), nullptr);
    EXPECT_FALSE(list->clearButton()->isHidden());

    QTest::mouseClick(list->clearButton(), Qt::LeftButton);
    // The button has to empty the model and the field together; if one kept its text, the rows and
    // the field would disagree.
    EXPECT_EQ(v.model().searchText(), "");
    EXPECT_TRUE(list->searchField()->text().isEmpty());
    EXPECT_NE(settingsRowButton(v, "profile"), nullptr);
    EXPECT_TRUE(list->clearButton()->isHidden());

    // Spaces: all rows, the clear button shows.
    QTest::keyClicks(list->searchField(), "  ");
    // The filter trims the two spaces to an empty query and keeps every row, but the text itself
    // is not empty, and the clear button goes by the text.
    EXPECT_NE(settingsRowButton(v, "profile"), nullptr);
    EXPECT_FALSE(list->clearButton()->isHidden());

    // Search turned off after a query: the field goes, the filter stays.
    list->searchField()->clear();
    // Typed into an emptied field, so the query is this word and nothing before it.
    QTest::keyClicks(list->searchField(), "vzhled");
    s.eval("v.setProps({ searchEnabled: false }); 0");
    s.settle();
    EXPECT_TRUE(list->searchSection()->isHidden());
    EXPECT_NE(settingsRowButton(v, "theme"), nullptr);
    // Turning the search off changes only its own flag; the visible sections are worked out from
    // the search text, which is still "vzhled".
    EXPECT_EQ(settingsRowButton(v, "profile"), nullptr);
    // The script listens for row presses, and neither typing nor clearing may cause one.
    EXPECT_EQ(s.events(), "");
}

// The list in its default dark scheme and in the light one: every text
// reads against its row or the list behind it, symbols stand out from their
// tiles, and a row with a known symbol shows it, not a letter.
TEST(TarnSettingsListView, EveryTextIsReadableInBothSchemes) {
    // "profile" gets a symbol with its own tile and tint, "theme" a symbol without colours, so
    // both given and default icon colours are measured.
    Json doc = settingsDoc();
    doc["sections"][0]["rows"][0]["sfSymbol"] = "person.fill";
    doc["sections"][0]["rows"][0]["iconBg"] = "#0A84FF";
    doc["sections"][0]["rows"][0]["iconTint"] = "#FFFFFF";
    doc["sections"][1]["rows"][0]["sfSymbol"] = "paintbrush";
    // The empty string leaves the scheme prop out altogether, which tests the default and not a
    // scheme named "dark".
    for (const char* scheme : {"", "light"}) {
        Screen s(std::type_identity<TarnSettingsListModule>{}, "TarnSettingsList");
        s.mount("TarnSettingsList.TarnSettingsListView",
                "data: " + test::jsText(doc) + (*scheme ? std::string(", scheme: '") + scheme + "'" : ""), "");
        auto& v = s.view<TarnSettingsListView>();
        SettingsListWidget* list = v.list();
        ASSERT_NE(list, nullptr);
        // A fixed size gives both schemes the same layout, and the events are run so that it is in
        // place before the picture is taken.
        list->resize(400, 460);
        QApplication::processEvents();
        const QImage shot = list->grab().toImage();
        // Positions are mapped into the list's coordinates because the picture is of the list as a
        // whole.
        auto at = [&](QWidget* w) { return QRect(w->mapTo(list, QPoint(0, 0)), w->size()); };
        int checked = 0;
        for (QLabel* l : list->findChildren<QLabel*>()) {
            // Hidden labels have no pixels to measure, and labels without text, such as those
            // showing a symbol, are measured separately below.
            if (!l->isVisibleTo(list) || l->text().isEmpty()) continue;
            EXPECT_GE(test::regionContrast(shot, at(l)), 4.5)
                << (*scheme ? scheme : "dark") << ": " << l->objectName().toStdString() << " "
                << l->text().toStdString();
            ++checked;
        }
        // Five titles, one subtitle, one value, one header and one footer make nine. Without the
        // count the loop would also pass if no label were visible.
        EXPECT_EQ(checked, 9);
        // The placeholder of the empty search field, and the symbols.
        EXPECT_GE(test::regionContrast(shot, at(list->searchField())), 4.5) << scheme;
        for (const char* symbol : {"settingsSearchIcon", "rowChevron", "rowIcon"})
            for (QLabel* l : list->findChildren<QLabel*>(QString::fromLatin1(symbol)))
                EXPECT_GE(test::regionContrast(shot, at(l)), 3.0) << scheme << ": " << symbol;
        // The scroll area's window colour, which the soft edges fade from, is the list's own and opaque,
        // though the view gives the list's widget a clear background.
        auto* area = list->findChild<QScrollArea*>();
        ASSERT_NE(area, nullptr);
        EXPECT_EQ(area->palette().color(QPalette::Window).alpha(), 255) << scheme;
        QLabel* icon = settingsRowButton(v, "profile")->findChild<QLabel*>("rowIcon");
        ASSERT_NE(icon, nullptr);
        // No text and a real pixmap together mean that the symbol was drawn and the icon did not
        // fall back to a letter.
        EXPECT_TRUE(icon->text().isEmpty());
        EXPECT_FALSE(icon->pixmap().isNull());
    }
}

// Needs no screen, since the module's definition alone is checked. Each entry gives a prop a value
// of another JSON type, among them the text "false" for a boolean and a bare number for a colour,
// which must be refused and not converted.
TEST(TarnSettingsListView, WrongPropTypesAreRefused) {
    host::test::expectWrongTypesRefused(TarnSettingsListModule().definition(),
                                        {
                                            {"TarnSettingsListView", "data", Json::object()},
                                            {"TarnSettingsListView", "accent", 0x0A84FF},
                                            {"TarnSettingsListView", "scheme", false},
                                            {"TarnSettingsListView", "searchPlaceholder", 3},
                                            {"TarnSettingsListView", "searchEnabled", "false"},
                                        });
}

} // namespace
} // namespace tarn::components
