// The module as the JavaScript host sees it: declaration, props, the view
// function and events, without the engine.
#include "editor/tarn_screenplay_module.h"

#include <gtest/gtest.h>

#include "core/json_fields.h"
#include "core/scheduler.h"
#include "host/module_host.h"

namespace tarn {
namespace {

// Pins the public contract with JavaScript. The vectors are compared whole, so a renamed, added,
// missing or reordered event or prop fails here.
TEST(TarnScreenplayModule, DeclaresOneViewWithItsPropsEventsAndCommand) {
    TarnScreenplayModule module;
    const host::ModuleDefinition d = module.definition();
    EXPECT_EQ(d.name(), "TarnScreenplay");
    EXPECT_TRUE(d.functions().empty());
    EXPECT_TRUE(d.events().empty());
    EXPECT_EQ(d.constants(), Json::object());
    ASSERT_EQ(d.views().size(), 1u);
    const host::ViewDefinition& v = d.views()[0];
    EXPECT_EQ(v.name, "TarnScreenplayView");
    EXPECT_EQ(v.events, (std::vector<std::string>{"onEditorPatch", "onEditorSelection", "onEditingChange",
                                                  "onNoteRequest", "onHistoryChange", "onEditorVisible", "onEditorZoom",
                                                  "onEditorHistory", "onEntityOpen", "onQuoteRequest"}));
    std::vector<std::string> props;
    // The expected list is in declaration order, not alphabetical, so this also holds the props
    // container to keeping the order in which they were declared.
    for (const auto& [name, def] : v.props) props.push_back(name);
    EXPECT_EQ(props, (std::vector<std::string>{"elementsJson", "revision", "layoutJson", "smartTypeJson", "format",
                                               "zoom", "readOnly", "viewMode", "colorScheme", "contentInsetTop",
                                               "contentInsetBottom", "contentInsetLeft", "contentInsetRight",
                                               "typeShortcutsInMenu", "highlightIds", "quoteEnabled"}));
    EXPECT_TRUE(v.propsUpdated != nullptr);
    ASSERT_EQ(v.functions.count("command"), 1u);
}

TEST(TarnScreenplayModule, PropsCommandAndPatchThroughTheHost) {
    VirtualClock clock;
    ScopedMainQueue scope(clock);
    host::ModuleRegistry registry;
    registry.registerModule<TarnScreenplayModule>("TarnScreenplay");
    // Declared ahead of the host because the listener writes to it by reference: locals die in
    // reverse order, so the list outlives the host that may still send events.
    std::vector<std::pair<std::string, Json>> events;
    host::ModuleHost::Listener listener;
    listener.viewEvent = [&](int, const std::string& e, const Json& p) { events.emplace_back(e, p); };
    auto moduleHost = host::ModuleHost::create(registry, listener);

    ASSERT_TRUE(moduleHost->createView(7, "TarnScreenplayView",
                                       Json{{"elementsJson", R"([{"id":"s1","type":"scene","text":"INT. BYT"}])"},
                                            {"revision", "1"},
                                            {"zoom", 1.25},
                                            {"highlightIds", Json::array({"s1"})},
                                            {"format", "letter"}}));
    auto* view = dynamic_cast<TarnScreenplayView*>(moduleHost->view(7));
    ASSERT_NE(view, nullptr);
    // No commit is called by hand: creating the view with its first props must already have
    // applied them, revision included.
    EXPECT_EQ(view->appliedRevision(), "1");
    EXPECT_EQ(view->geometry().format(), SPPageFormat::letter);
    EXPECT_DOUBLE_EQ(view->geometry().zoom(), 1.25);
    EXPECT_EQ(view->props().highlightIds, (std::vector<std::string>{"s1"}));
    // A list with anything but texts is refused whole, like every prop of the wrong type.
    auto refused = moduleHost->checkProps(*moduleHost->viewDefinition("TarnScreenplayView"),
                                          Json{{"highlightIds", Json::array({1, 2})}});
    // Has to stop the test here, since error() below is meaningful only when the check was
    // refused.
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().code, "ERR_PROP_TYPE");
    EXPECT_EQ(refused.error().message, "Vlastnost TarnScreenplayView.highlightIds má být pole textů, je pole.");

    // Becomes true only for a resolved promise; a rejected one and one never settled both leave it
    // false.
    bool settled = false;
    moduleHost->callView(
        7, "command",
        Json::array({R"({"kind":"insertElements","elements":[{"id":"a1","type":"action","text":"Ahoj"}]})"}),
        host::Promise([&](bool ok, const Json&, const host::ModuleError&) { settled = ok; }));
    // Checked before the clock moves, so the command must run and its promise settle within
    // callView itself.
    EXPECT_TRUE(settled);
    // The patch is held back for a while after an edit. Moving the virtual clock by 0.2 s lets it
    // out without a real wait, and the edit must give exactly one patch.
    clock.advance(0.2);
    std::vector<Json> patches;
    for (const auto& [name, payload] : events)
        if (name == "onEditorPatch") patches.push_back(payload);
    ASSERT_EQ(patches.size(), 1u);
    // The event carries the patch as a text holding JSON, hence the second parse.
    const Json patch = Json::parse(patches[0]["patch"].get<std::string>());
    EXPECT_EQ(patch["upserts"][0]["id"], "a1");
    // Two plain strings in braces make a Json array, not an object. The order names the old scene
    // as well as the new action, though only the action is looked up among the upserts.
    EXPECT_EQ(patch["order"], (Json{"s1", "a1"}));
    moduleHost->destroyView(7);
}

} // namespace
} // namespace tarn
