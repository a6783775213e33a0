// Patches sent back, and the visible-element report.
#include "editor/sp_editor_test_util.h"

namespace tarn {
namespace {

using sptest::kThree;

class SPPatches : public sptest::EditorFixture {
protected:
    void SetUp() override {
        EditorFixture::SetUp();
        load(kThree, "1");
        events.clear();
    }
    Json lastPatch() const { return Json::parse(last("onEditorPatch")["patch"].get<std::string>()); }
};

TEST_F(SPPatches, AnInsertedElementSendsTheOrder) {
    caret(19);
    enter();
    settle();
    const Json p = lastPatch();
    EXPECT_EQ(p["upserts"].size(), 2u);
    ASSERT_TRUE(p.contains("order"));
    EXPECT_EQ(p["order"].size(), 4u);
    EXPECT_FALSE(p.contains("typingTag"));
    EXPECT_EQ(view->known(), elements());
}

TEST_F(SPPatches, RepeatedIdsAreMadeUniqueFirstOneKeepsIt) {
    text::TextStorage& s = view->textView().storage();
    const SPParaMeta clone{"s1", SPElementType::action, {}, false, false, {}};
    clone.apply(s, {15, 12});
    view->flushPatch();
    const auto got = ids();
    EXPECT_EQ(got[0], "s1");
    EXPECT_NE(got[1], "s1");
    const Json p = lastPatch();
    EXPECT_EQ(p["removedIds"], (Json{"a1"}));
}

TEST_F(SPPatches, APatchThatCannotBeEncodedIsKeptForTheNextFlush) {
    ScopedLogCapture logs;
    view->setPatchEncoder([](const SPPatch&) -> json::JsonResult<std::string> {
        return unexpected(json::makeError("", "nelze"));
    });
    caret(26);
    type(u"!");
    settle();
    EXPECT_EQ(count("onEditorPatch"), 0u);
    EXPECT_TRUE(logs.contains("Změny editoru nelze zakódovat"));
    EXPECT_EQ(view->known()[1].text, "Jana vejde.") << "known still lacks the unsent edit";

    view->setPatchEncoder([](const SPPatch& p) { return spEncodePatch(p); });
    view->flushPatch();
    ASSERT_EQ(count("onEditorPatch"), 1u);
    EXPECT_EQ(lastPatch()["upserts"][0]["text"], "Jana vejde.!");
}

TEST_F(SPPatches, NothingToSendSendsNothing) {
    view->flushPatch();
    EXPECT_EQ(count("onEditorPatch"), 0u);
}

TEST_F(SPPatches, VisibleElementIsThrottledWhileScrolling) {
    // Tall enough to scroll: 200 actions.
    std::string doc = "[";
    for (int i = 0; i < 200; ++i) doc += std::string(i ? "," : "") + R"({"id":"p)" + std::to_string(i) + R"(","text":"řádek"})";
    doc += "]";
    load(doc, "2");
    events.clear();
    clock.advance(1);

    const double lineStep = 32;  // a line and one line of space before it, at scale 1
    host->userScroll(10 * lineStep);
    auto sent = payloads("onEditorVisible");
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0]["elementId"], "p7") << "112 points of page margin above the first line";

    host->userScroll(11 * lineStep + 1);  // within 0.15 s: the end of the drag reports at once
    EXPECT_EQ(count("onEditorVisible"), 2u);
    clock.advance(0.15);
    EXPECT_EQ(count("onEditorVisible"), 2u) << "the trailing report found nothing new";

    // Scrolls inside the quiet period leave one trailing report.
    clock.advance(1);
    view->reportVisibleElement(false);
    const auto before = count("onEditorVisible");
    host->setContentOffset({0, 40 * lineStep}, false);
    host->setContentOffset({0, 41 * lineStep}, false);
    EXPECT_EQ(count("onEditorVisible"), before);
    clock.advance(0.16);
    EXPECT_EQ(count("onEditorVisible"), before + 1);

    view->reportVisibleElement(false);
    EXPECT_EQ(count("onEditorVisible"), before + 1) << "same element and offset: not sent";
    view->reportVisibleElement(true);
    EXPECT_EQ(count("onEditorVisible"), before + 2);
}

} // namespace
} // namespace tarn
