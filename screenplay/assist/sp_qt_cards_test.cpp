// Character and location cards in an editor on the deterministic layout
// host, delays on the virtual clock.
#include <QLocale>
#include <QPushButton>
#include <QTest>
#include <gtest/gtest.h>

#include "assist/sp_assist_services.h"
#include "assist/sp_qt_cards.h"
#include "assist/sp_qt_pill.h"
#include "editor/sp_editor_test_util.h"
#include "ui/idiom.h"
#include "ui/menu.h"

namespace tarn {
namespace {

// Three cases in one list: Karel has an id and can be opened, Eva is listed without an id, and
// OTEC in the script below is in neither list.
const char* kSmart = R"({"characters":[{"id":"c-karel","name":"Karel","actor":"Jan Novák"},{"name":"Eva"}],
  "locations":[{"id":"l-dum","name":"Dům","address":"Lesní 3"}],"canOpenCast":true,"canOpenLocations":true})";

// Tests move the pointer on the layout host and step the virtual clock, so each delay is checked
// just before and just after its end. A test that needs another size or script calls build again.
class SPCards : public sptest::EditorFixture {
protected:
    void SetUp() override { build({1000, 800}); }
    void build(SPSize size, const std::string& doc = kDoc) {
        make(size, spAssistServices());
        view->setSmartTypeJson(kSmart);
        load(doc, "1");
        // Cards are held back for a while after a text change: the typing test finds them still
        // blocked at 0.91 s and free at 1.31 s, so 2 s is clear of the hold.
        clock.advance(2); // well after the load's text change
        events.clear();
    }
    SPQtEntityCardController& cards() { return *dynamic_cast<SPQtEntityCardController*>(view->smart().entityCards()); }
    // The range of the n-th occurrence of a name in the storage.
    text::TextRange range(std::u16string_view name, int nth = 0) {
        // The search is case-sensitive: "Karel" finds the name in the action line, "KAREL" the
        // character cue. Offsets count UTF-16 units, nth starts at 0, and the name must occur in
        // the storage.
        const std::u16string& s = view->textView().storage().string();
        std::size_t at = s.find(name);
        while (nth-- > 0) at = s.find(name, at + 1);
        return {static_cast<std::int64_t>(at), static_cast<std::int64_t>(name.size())};
    }
    // A name that wraps has one rectangle per line, and the line argument picks among them. The
    // expectation only records a failure; rects.at then throws rather than reading past the end.
    SPPoint centre(text::TextRange r, std::size_t line = 0) {
        const auto rects = host->textRects(r);
        EXPECT_GT(rects.size(), line);
        const SPRect& f = rects.at(line);
        return {f.x + f.width / 2, f.y + f.height / 2};
    }
    void point(std::u16string_view name, int nth = 0) { host->pointerMove(centre(range(name, nth))); }
    void openOn(std::u16string_view name, int nth = 0) {
        point(name, nth);
        // Just past the 0.4 s opening delay, so the card is about 0.01 s old when the helper
        // returns.
        clock.advance(0.41);
        const SPRect r = host->textRects(range(name, nth)).front();
        // A fatal assertion in a helper leaves only the helper, so the calling test goes on after
        // a failure here.
        ASSERT_TRUE(cards().isShowing()) << utf16ToUtf8(name) << " at " << r.x + host->textViewFrame().x << ","
                                         << r.y + host->textViewFrame().y - host->contentOffset().y;
    }

    // Karel stands in the action in mixed case and as a cue in capitals with one reply under it,
    // which gives his card one scene and one line.
    static constexpr const char* kDoc = R"([{"id":"s1","type":"scene","text":"INT. DŮM/KUCHYŇ - DEN"},)"
                                        R"({"id":"a1","type":"action","text":"Karel a Eva stojí u okna."},)"
                                        R"({"id":"c1","type":"character","text":"KAREL"},)"
                                        R"({"id":"d1","type":"dialogue","text":"Ahoj."},)"
                                        R"({"id":"c2","type":"character","text":"OTEC"}])";
};

TEST_F(SPCards, OpensAfterTheDelaysAndTintsTheName) {
    point(u"Karel");
    EXPECT_EQ(host->foregroundTint, range(u"Karel"));
    // The two steps bracket the opening delay of 0.4 s: nothing at 0.39, a card at 0.41.
    clock.advance(0.39);
    EXPECT_FALSE(cards().isShowing());
    clock.advance(0.02);
    ASSERT_TRUE(cards().isShowing());
    const auto& c = *cards().content();
    EXPECT_EQ(c.hit.entity->id, "c-karel");
    EXPECT_EQ(c.stats, (SPEntityStats{1, 1}));
    EXPECT_TRUE(c.canOpen);
    EXPECT_EQ(cards().view().lines().back(), "1 scéna · 1 replika");
    // Another name replaces the card after 0.15 s.
    point(u"Eva");
    // With a card already open the wait is shorter: at 0.14 s the old content still stands, at
    // 0.16 s the new one has replaced it.
    clock.advance(0.14);
    EXPECT_EQ(cards().content()->hit.name, "Karel");
    clock.advance(0.02);
    ASSERT_TRUE(cards().isShowing());
    EXPECT_EQ(cards().content()->hit.name, "Eva");
    EXPECT_FALSE(cards().content()->canOpen) << "an entity without an id";
    EXPECT_EQ(cards().view().openButton(), nullptr);
}

TEST_F(SPCards, TypingHoldIsJudgedWhenTheDelayEnds) {
    // The gap is 0.5 s when the pointer arrives and 0.91 s when the delay ends, still too short.
    // The second round starts at 0.9 s and ends at 1.31 s; its card shows that the later moment
    // counts.
    cards().lastTextChange = clock.now() - 0.5;
    point(u"Karel");
    clock.advance(0.41);
    EXPECT_FALSE(cards().isShowing()) << "0.91 s after typing";
    EXPECT_TRUE(cards().hoverRange()) << "the tint still shows";
    host->pointerMove({2, 2}); // off the name
    EXPECT_FALSE(cards().hoverRange());
    cards().lastTextChange = clock.now() - 0.9;
    point(u"Karel");
    clock.advance(0.41);
    EXPECT_TRUE(cards().isShowing()) << "1.31 s after typing when the delay ended";
}

TEST_F(SPCards, MarkedTextOpensNothing) {
    // Marked text is input that an input method is still composing. The full second below is well
    // past the opening delay, so the delay cannot be what keeps the card away.
    host->setHasMarkedText(true);
    point(u"Karel");
    clock.advance(1);
    EXPECT_FALSE(cards().isShowing());
}

TEST_F(SPCards, SlackAroundTheTintedName) {
    point(u"Karel");
    const SPRect r = host->textRects(range(u"Karel")).front();
    host->pointerMove({r.maxX() + 3, r.y + 1}); // within 4 points: nothing changes
    EXPECT_EQ(cards().hoverRange(), range(u"Karel"));
    // The clock has not moved since the pointer reached the name, so a card at 0.41 s also shows
    // that the small move did not cancel the pending opening.
    clock.advance(0.41);
    EXPECT_TRUE(cards().isShowing());
}

// Closing has two stages. About 0.3 s after the pointer leaves, the card counts as closing but is
// still visible and keeps its content; only when it is hidden, within a further 0.2 s, is the
// content dropped.
TEST_F(SPCards, CloseAndHideDelays) {
    openOn(u"Karel");
    host->pointerLeave();
    clock.advance(0.29);
    EXPECT_TRUE(cards().isShowing());
    clock.advance(0.02);
    EXPECT_FALSE(cards().isShowing());
    EXPECT_TRUE(cards().closing());
    EXPECT_FALSE(cards().cardHidden());
    clock.advance(0.2);
    EXPECT_TRUE(cards().cardHidden());
    EXPECT_FALSE(cards().content());
    // The pointer on the card keeps it.
    openOn(u"Karel");
    // The card reports the pointer before the text loses it, so the leave that follows must not
    // close the card. Once the pointer leaves the card too, the 0.3 s wait applies again.
    cards().cardHover(true);
    host->pointerLeave();
    clock.advance(1);
    EXPECT_TRUE(cards().isShowing());
    cards().cardHover(false);
    clock.advance(0.31);
    EXPECT_FALSE(cards().isShowing());
}

TEST_F(SPCards, ClickSuppressesUntilAnotherName) {
    openOn(u"Karel");
    host->click(centre(range(u"Karel")));
    EXPECT_FALSE(cards().isShowing());
    point(u"Karel");
    clock.advance(1);
    EXPECT_FALSE(cards().isShowing()) << "the clicked name opens nothing";
    EXPECT_EQ(cards().suppressedRange(), range(u"Karel"));
    // Pointing at another name lifts the suppression at once, before the new card's delay has run.
    point(u"Eva");
    EXPECT_FALSE(cards().suppressedRange());
    clock.advance(0.41);
    EXPECT_TRUE(cards().isShowing());
}

TEST_F(SPCards, SelectionChangeClosesOnlyAfter04Seconds) {
    openOn(u"Karel");
    // The card is about 0.11 s old at the first caret move and stays. After another 0.35 s it is
    // about 0.46 s old, past the 0.4 s limit, and the second move closes it.
    clock.advance(0.1);
    caret(3);
    EXPECT_TRUE(cards().isShowing());
    clock.advance(0.35);
    caret(4);
    EXPECT_FALSE(cards().isShowing());
}

TEST_F(SPCards, EscapeBelongsToThePillWhileItShowsSuggestions) {
    openOn(u"Karel");
    // The command list is asked for anew on each call because it depends on what is showing at
    // that moment.
    auto escape = [&] {
        for (const auto& k : view->keyCommands())
            if (k->action == "spCardDismiss") return true;
        return false;
    };
    EXPECT_TRUE(escape());
    SPSuggestion s;
    s.id = "t:x";
    s.title = "X";
    view->smart().smartPill().show({s}, {});
    EXPECT_FALSE(escape());
}

TEST_F(SPCards, ScrollClearsTheTintWhileTheCardFollows) {
    build({1000, 800});
    openOn(u"Karel");
    const SPRect before = cards().cardFrame();
    // The card's frame is in view coordinates, so scrolling the text by 20 takes the card up by
    // 20, while the name slides away from the resting pointer.
    host->userScroll(20);
    EXPECT_FALSE(cards().hoverRange());
    EXPECT_FALSE(host->foregroundTint);
    ASSERT_TRUE(cards().isShowing());
    EXPECT_EQ(cards().cardFrame().y, before.y - 20);
}

TEST_F(SPCards, PlacementAndWidths) {
    openOn(u"Karel");
    const SPRect name = host->textRects(range(u"Karel")).front();
    // Text rectangles are relative to the text view. Adding that view's origin and taking off the
    // scroll offset gives the coordinates in which the card's frame is kept.
    const SPRect viewName = {name.x + host->textViewFrame().x - host->horizontalOffset(),
                             name.y + host->textViewFrame().y - host->contentOffset().y, name.width, name.height};
    EXPECT_EQ(cards().cardFrame().y, std::round(viewName.maxY() + 8)) << "below the name near the top";
    EXPECT_EQ(cards().anim().anchorY, 0);
    EXPECT_EQ(cards().cardFrame().width, 320);
    ui::setCurrentIdiom(ui::UserInterfaceIdiom::Phone);
    openOn(u"Eva");
    EXPECT_EQ(cards().cardFrame().width, 360);
    // The idiom is set outside the fixture, so it has to be put back, or the phone width would
    // carry over into the cases below.
    ui::setCurrentIdiom(ui::UserInterfaceIdiom::Pad);

    // A short view: fits neither below nor above, so below.
    build({1000, 230});
    openOn(u"Karel");
    EXPECT_EQ(cards().anim().anchorY, 0);

    // Narrow: still 220 wide, right edge at the right margin.
    build({200, 800});
    openOn(u"KAREL");
    // The minimum width wins over the left margin: with the right edge at 200 - 12 = 188, a card
    // 220 wide starts at -32, outside the view.
    EXPECT_EQ(cards().cardFrame().width, 220);
    EXPECT_EQ(cards().cardFrame().maxX(), 200 - 12);
}

TEST_F(SPCards, AboveANameNearTheBottom) {
    std::string doc = "[";
    // Filler paragraphs that name nobody, to make the script long enough to scroll and to leave a
    // single "Karel" at its end.
    for (int i = 0; i < 30; ++i) doc += R"({"id":"p)" + std::to_string(i) + R"(","type":"action","text":"Prázdno."},)";
    doc += R"({"id":"a9","type":"action","text":"Potom Karel."}])";
    build({1000, 800}, doc);
    const SPRect r = host->textRects(range(u"Karel")).front();
    const double viewY = r.y + host->textViewFrame().y - host->contentOffset().y;
    // The current offset plus viewY is the name's place in the content; taking off 700 gives the
    // offset at which the name stands 700 down in a view 800 high.
    host->userScroll(host->contentOffset().y + viewY - 700); // the name near the bottom
    openOn(u"Karel");
    // An anchor of 1 is the card's bottom edge, the one nearest the name when the card sits above
    // it.
    EXPECT_EQ(cards().anim().anchorY, 1) << cards().cardFrame().height;
    EXPECT_LT(cards().cardFrame().maxY(), r.y + host->textViewFrame().y - host->contentOffset().y);
}

TEST_F(SPCards, AWrappedNameCountsOnEitherLine) {
    // Pad the action until "Karel Novák" breaks across two lines.
    for (int pad = 0; pad < 120; ++pad) {
        // Each round adds one letter before the name, moving it right until the line breaks inside
        // it. This avoids relying on the exact text widths.
        const std::string text = std::string(static_cast<std::size_t>(pad), 'x') + " Karel Novák jde.";
        const std::string doc = R"([{"id":"a1","type":"action","text":")" + text + R"("}])";
        make({1000, 800}, spAssistServices());
        view->setSmartTypeJson(R"({"characters":[{"id":"k","name":"Karel Novák"}]})");
        load(doc, "1");
        clock.advance(2);
        if (host->textRects(range(u"Karel Novák")).size() == 2) break;
    }
    const auto rects = host->textRects(range(u"Karel Novák"));
    // Also catches the loop running out without ever finding a break.
    ASSERT_EQ(rects.size(), 2u);
    // Points at the part on the second line, yet the card below is measured from the bottom of the
    // first.
    host->pointerMove(centre(range(u"Karel Novák"), 1));
    clock.advance(0.41);
    ASSERT_TRUE(cards().isShowing());
    EXPECT_EQ(cards().content()->hit.entity->id, "k");
    const double firstBottom = rects[0].maxY() + host->textViewFrame().y - host->contentOffset().y;
    EXPECT_EQ(cards().cardFrame().y, std::round(firstBottom + 8)) << "placed against the first line";
}

TEST_F(SPCards, OpenButtonDismissesThenPassesTheId) {
    openOn(u"KAREL");
    // Starts as true so that the check below also fails if the event never arrives.
    bool showingWhenOpened = true;
    view->setEventSink([&](const std::string& name, const Json& payload) {
        if (name == "onEntityOpen") {
            // Read inside the sink, because only there can the order be seen: the card must be
            // gone before the editor's owner hears of the opening.
            showingWhenOpened = cards().isShowing();
            events.push_back({name, payload});
        }
    });
    ASSERT_NE(cards().view().openButton(), nullptr);
    cards().view().openButton()->click();
    EXPECT_FALSE(showingWhenOpened);
    EXPECT_EQ(last("onEntityOpen"), (Json{{"kind", "character"}, {"id", "c-karel"}}));
    openOn(u"OTEC");
    EXPECT_FALSE(cards().content()->hit.entity) << "a name in no list still opens a card";
    EXPECT_EQ(cards().view().openButton(), nullptr);
    openOn(u"DŮM");
    EXPECT_EQ(cards().content()->hit.kind, SPEntityKind::location);
    EXPECT_EQ(cards().view().lines().back(), "1 scéna") << "a location has no line count";
}

// A finished fade deletes itself; the next one must not touch it.
TEST(SPCardView, FadesOneAfterAnother) {
    SPQtEntityCardView card(nullptr);
    card.setAppeared(true, 0.5, 0);
    // The fade runs on Qt's event loop in real time, not on the virtual clock. The 5000 ms is only
    // an upper limit; the wait ends as soon as the opacity is reached.
    EXPECT_TRUE(QTest::qWaitFor([&] { return card.opacity() == 1; }, 5000));
    QTest::qWait(50); // the finished fade is deleted
    card.setAppeared(false, 0.5, 0);
    EXPECT_TRUE(QTest::qWaitFor([&] { return card.opacity() == 0; }, 5000));
}

TEST(SPCardTexts, PluralsNamesAndSubtitles) {
    const std::vector<std::string> forms = SPSmartLabels{}.scenes;
    const struct {
        std::int64_t n;
        std::string text;
    } plurals[] = {{1, "1 scéna"}, {2, "2 scény"}, {4, "4 scény"}, {0, "0 scén"}, {5, "5 scén"}, {12, "12 scén"}};
    for (const auto& p : plurals) EXPECT_EQ(spPluralForm(p.n, forms), p.text);
    EXPECT_EQ(spPluralForm(3, {"{n} x"}), "3 x") << "fewer forms: the last one";

    // An English default locale shows that the Czech capitals and texts do not depend on the
    // default. It is process-wide, so it is restored below.
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    SPEntityCardContent c;
    c.hit.name = "žluťoučký kůň";
    EXPECT_EQ(spCardDisplayName(c), "ŽLUŤOUČKÝ KŮŇ");
    EXPECT_EQ(spCardSubtitles(c), std::vector<std::string>{"Není v Obsazení"});
    c.hit.entity = SPSmartEntity{"id1", "Kůň", {}, "Jan", "", {}, {}, {}, {}};
    EXPECT_EQ(spCardSubtitles(c), std::vector<std::string>{"Hraje Jan"}) << "an empty role is absent";
    c.stats = {1, 5};
    EXPECT_EQ(spCardStatsLine(c), "1 scéna · 5 replik");
    QLocale::setDefault(QLocale::system());

    // Both are the hidden look. With reduced motion the card keeps its full size and only fades,
    // in 150 ms; otherwise it shrinks to a fifth.
    const SPCardMotion reduced = spCardMotion(false, true), full = spCardMotion(false, false);
    EXPECT_EQ(reduced.scale, 1);
    EXPECT_EQ(reduced.durationMs, 150);
    EXPECT_EQ(full.scale, 0.2);
}

} // namespace
} // namespace tarn
