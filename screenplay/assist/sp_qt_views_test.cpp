// The pill, the photo, the accessory bar and the note bubble on Qt Widgets,
// placed on the deterministic layout host, delays on the virtual clock.
#include <QAbstractButton>
#include <QIcon>
#include <QMouseEvent>
#include <QPainter>
#include <QTest>
#include <gtest/gtest.h>

#include "assist/sp_qt_accessory.h"
#include "assist/sp_qt_motion.h"
#include "assist/sp_qt_note_bubble.h"
#include "assist/sp_qt_photo.h"
#include "assist/sp_qt_pill.h"
#include "assist/sp_qt_symbols.h"
#include "core/scheduler.h"
#include "editor/sp_fixed_layout_host.h"
#include "ui/idiom.h"

namespace tarn {
namespace {

// Leaves every other field at its default, so a test sets only what it checks.
SPSuggestion item(std::string id, std::string title, SPSuggestionKind kind = SPSuggestionKind::plain) {
    SPSuggestion s;
    s.id = std::move(id);
    s.title = std::move(title);
    s.kind = kind;
    return s;
}

// Ids are the prefix plus an index (x0, x1, …), so two calls with the same prefix give the same
// ids and another prefix gives different ones. The titles are long on purpose: six of them
// overflow the widest pill.
std::vector<SPSuggestion> many(int n, const std::string& prefix = "x") {
    std::vector<SPSuggestion> out;
    out.reserve(static_cast<std::size_t>(n));
    for (int i = 0; i < n; ++i)
        out.push_back(item(prefix + std::to_string(i), "DLOUHÝ NÁZEV LOKACE ČÍSLO " + std::to_string(i)));
    return out;
}

// Members are destroyed in reverse order: the pill goes first, then the container it is installed
// on, and the queue scope and clock last.
class SPPill : public ::testing::Test {
protected:
    VirtualClock clock;
    ScopedMainQueue scope{clock};
    std::unique_ptr<SPFixedLayoutHost> container;
    std::unique_ptr<SPQtSuggestPillHost> pill;

    // Drops the old pill before the container it is installed on is replaced. The new pill starts
    // without a selection, a keyboard frame or pending delays of its own.
    void make(SPSize size) {
        pill.reset();
        container = std::make_unique<SPFixedLayoutHost>(size);
        pill = std::make_unique<SPQtSuggestPillHost>();
        pill->install(*container);
    }
    void SetUp() override { make({1000, 800}); }
    // Reduced motion is a global setting, so it is put back here for the tests that run later.
    void TearDown() override { spSetReduceMotion(false); }
};

// Row one: 300 less the two side insets of 20 and a margin of 16 on each side gives 228. 150 less
// 32 would be 118, so the minimum of 160 holds, and wide views stop at 640. The lower edge sits 10
// points above the bottom inset (800 - 50 - 10 = 740), or above the keyboard's top when that is in
// view (500 - 10 = 490), without adding the inset.
TEST_F(SPPill, WidthsAndEdges) {
    const struct {
        SPSize size;
        SPInsets insets;
        std::optional<SPRect> keyboard;
        double width, maxY;
    } cases[] = {
        {{300, 800}, {0, 20, 50, 20}, std::nullopt, 228, 740},
        {{2000, 800}, {}, std::nullopt, 640, 790},
        {{150, 800}, {}, std::nullopt, 160, 790},
        {{1000, 800}, {0, 0, 50, 0}, SPRect{0, 500, 1000, 300}, 640, 490},
        {{1000, 800}, {0, 0, 50, 0}, SPRect{0, 900, 1000, 300}, 640, 740}, // below the view: ignored
    };
    for (const auto& c : cases) {
        make(c.size);
        pill->tracker().setFrame(c.keyboard);
        pill->show(many(6), c.insets);
        EXPECT_EQ(pill->frame().width, c.width);
        EXPECT_EQ(pill->frame().maxY(), c.maxY);
    }
    // Placed from the bottom, a 52-point pill would start at 60 - 10 - 52 = -2. The top limit of
    // 20 + 4 wins, even though the pill then reaches past the view's lower edge.
    make({1000, 60});
    pill->show(many(2), {20, 0, 0, 0});
    EXPECT_EQ(pill->frame().y, 24) << "pinned 4 points under the top inset";
    EXPECT_EQ(pill->frame().height, 52);
    // Short content: the pill is as wide as its chips, centred.
    make({1000, 800});
    // One short chip stays under 160, so that minimum concerns the room for long content and does
    // not stretch a short row.
    pill->show({item("i:INT.", "INT.")}, {});
    EXPECT_LT(pill->frame().width, 160);
    EXPECT_NEAR(pill->frame().x + pill->frame().width / 2, 500, 1);
}

TEST_F(SPPill, SelectionFollowsIds) {
    auto list = many(3);
    pill->show(list, {});
    pill->selected = 2;
    pill->show(list, {});
    EXPECT_EQ(pill->selected, 2) << "same ids keep the selection";
    // The set of ids is unchanged and only the order differs, so this shows that the comparison is
    // by sequence.
    std::swap(list[0], list[1]);
    pill->show(list, {});
    EXPECT_EQ(pill->selected, 0) << "a new order resets it";
    pill->selected = 2;
    // Index 2 would lie past the end of a two-item list, so the reset also keeps the selection in
    // range.
    pill->show(many(2), {});
    EXPECT_EQ(pill->selected, 0);
    pill->show({}, {});
    EXPECT_FALSE(pill->visible) << "an empty list hides";
    EXPECT_TRUE(pill->items.empty());
}

// Appearing is queued on the main queue, and hiding the view is delayed. Each check therefore has
// to move the virtual clock to the moment it is about.
TEST_F(SPPill, AppearHideAndAShowWithinTheHide) {
    pill->show(many(2), {});
    EXPECT_TRUE(pill->visible);
    EXPECT_FALSE(pill->viewHidden());
    EXPECT_FALSE(pill->anim.appeared) << "on screen in its hidden look first";
    clock.runPending();
    EXPECT_TRUE(pill->anim.appeared);
    pill->hide();
    EXPECT_FALSE(pill->anim.appeared);
    clock.advance(0.1);
    pill->show(many(2), {});
    // By now 0.3 seconds have passed since the hide, well beyond its delay, so a hide that was
    // still pending would have run.
    clock.advance(0.2);
    EXPECT_FALSE(pill->viewHidden()) << "the show cancelled the pending hide";
    pill->hide();
    // The two steps bracket the delay: still on screen at 0.15 seconds, gone at 0.17.
    clock.advance(0.15);
    EXPECT_FALSE(pill->viewHidden());
    clock.advance(0.02);
    EXPECT_TRUE(pill->viewHidden());
}

TEST_F(SPPill, ReducedMotionOnlyFades) {
    for (bool reduce : {false, true}) {
        spSetReduceMotion(reduce);
        make({1000, 800});
        pill->show(many(2), {});
        // Read before the queued appearance runs, while the pill is still in its hidden look. With
        // reduced motion this place is already the final one.
        const QRect hidden = pill->view()->geometry();
        clock.runPending();
        const QRect shown = pill->view()->geometry();
        EXPECT_EQ(hidden == shown, reduce) << reduce;
        if (!reduce) {
            // Widget coordinates grow downwards, so a positive difference means the hidden pill is
            // lower.
            EXPECT_NEAR(hidden.bottom() - shown.bottom(), 10, 1) << "10 points low before it appears";
        }
    }
}

TEST_F(SPPill, AChipPicksWhatItShowed) {
    std::vector<std::string> picked;
    pill->onPick = [&](const SPSuggestion& s) { picked.push_back(s.id); };
    pill->show(many(3), {});
    // Item 1 is now "other1", but the chip was built for "x1". The click must report what the user
    // saw, not whatever the list holds at that index.
    pill->items = many(3, "other"); // changed without a rebuild
    QWidget* chip = pill->view()->chip(1);
    QTest::mouseClick(chip, Qt::LeftButton, {}, chip->rect().center());
    EXPECT_EQ(picked, std::vector<std::string>{"x1"});
}

// A chip with a photo has a leading padding of 7, one without has 14. The subline joins subtitle
// and actor, and the accessible name adds it after the title.
TEST_F(SPPill, KeyHintAndChipLooks) {
    SPSuggestion c = item("c:1", "KAREL", SPSuggestionKind::character);
    c.subtitle = "otec";
    c.actor = "Jan";
    const SPChipLook look = spChipLook(c);
    EXPECT_EQ(look.photo, QSizeF(30, 30));
    EXPECT_EQ(look.leadingPadding, 7);
    EXPECT_EQ(look.subline, "otec · Jan");
    EXPECT_EQ(look.accessibleName, "KAREL, otec · Jan");
    SPSuggestion l = item("l:1", "DŮM", SPSuggestionKind::location);
    // An empty subtitle counts as none: there is no subline, and the accessible name has no
    // dangling comma.
    l.subtitle = "";
    EXPECT_EQ(spChipLook(l).photo, QSizeF(48, 27));
    EXPECT_FALSE(spChipLook(l).subline);
    EXPECT_EQ(spChipLook(l).accessibleName, "DŮM");
    EXPECT_EQ(spChipLook(item("t:DEN", "DEN")).leadingPadding, 14);
    EXPECT_TRUE(spChipLook(item("t:DEN", "DEN")).photo.isEmpty());
    // The selected chip is wider by the Return symbol, except on a phone.
    pill->show(many(1), {});
    const int withHint = pill->view()->chip(0)->width();
    // The idiom is global and the chips keep the look they were built with, so refresh() has to
    // follow the change before the width is read.
    ui::setCurrentIdiom(ui::UserInterfaceIdiom::Phone);
    pill->refresh();
    EXPECT_LT(pill->view()->chip(0)->width(), withHint);
    // The fixture's TearDown does not touch the idiom, so the test sets it for those that follow.
    ui::setCurrentIdiom(ui::UserInterfaceIdiom::Pad);
}

TEST(SPEntityPhoto, InitialsAndRadii) {
    // Two or more words give the first letters of the first two, so "muž u okna" is MU and not MO.
    // A single word gives its first two letters, or one if it has no more.
    const struct {
        std::string name, initials;
    } initials[] = {{"stará paní", "SP"}, {"pošťák", "PO"}, {"x", "X"}, {"muž u okna", "MU"}, {"", ""}};
    for (const auto& c : initials) EXPECT_EQ(spInitials(c.name), c.initials) << c.name;
    using S = SPEntityPhoto::Shape;
    EXPECT_EQ(SPEntityPhoto::cornerRadius(S::circle, {52, 52}), 26);
    // A quarter of the height, 27 / 4 = 6.75, but at most 8: a height of 64 would otherwise give
    // 16. A circle takes half its side.
    EXPECT_EQ(SPEntityPhoto::cornerRadius(S::wide, {48, 27}), 6.75);
    EXPECT_EQ(SPEntityPhoto::cornerRadius(S::wide, {64, 64}), 8);
    SPEntityPhoto none(std::nullopt, "Eva", S::circle, {30, 30});
    EXPECT_FALSE(none.hasImage());
    // Text that is no URL ends like a missing photo, without an image.
    SPEntityPhoto bad(std::string("::not a url"), "Eva", S::circle, {30, 30});
    EXPECT_FALSE(bad.hasImage());
}

TEST(SPAccessoryBar, ItemsLightsAndDual) {
    const auto& all = spBarItems();
    // An assertion, because the indexing below (all[8], all.back()) needs the full list.
    ASSERT_EQ(all.size(), 11u);
    std::vector<std::string> labels, dividers;
    for (const auto& i : all) {
        labels.emplace_back(spBarLabel(i));
        if (spBarDividerBefore(i)) dividers.emplace_back(spBarLabel(i));
    }
    EXPECT_EQ(labels, (std::vector<std::string>{"Scéna", "Akce", "Postava", "Závorka", "Dialog", "Přechod", "Záběr",
                                                "Text", "Střih", "Ticho", "Dvojitý"}));
    EXPECT_EQ(dividers, std::vector<std::string>{"Střih"});
    EXPECT_EQ(spBarAccessibleLabel(all.back()), "Dvojitý dialog");

    SPAccessoryModel model;
    const SPBarItem dual{SPBarItem::Kind::dual};
    // Enabled means available or on, while lit follows on alone. A dual dialogue that is already
    // on thus stays clickable when a new one could not be started.
    const struct {
        bool available, on, enabled, lit;
    } duals[] = {
        {false, false, false, false}, {false, true, true, true}, {true, false, true, false}, {true, true, true, true}};
    for (const auto& d : duals) {
        model.dualAvailable = d.available;
        model.dualOn = d.on;
        EXPECT_EQ(spBarEnabled(model, dual), d.enabled);
        EXPECT_EQ(spBarIsOn(model, dual), d.lit);
    }
    std::vector<std::string> calls;
    model.onSetType = [&](SPElementType t) { calls.emplace_back(rawName(t)); };
    model.onQuick = [&](SPQuick q) { calls.emplace_back(rawName(q)); };
    // Index 8 is the quick insert "Střih" and index 0 the scene type, so the two calls go through
    // different callbacks.
    spBarPerform(model, all[8]);
    spBarPerform(model, all[0]);
    spBarPerform(model, dual); // no callback set: nothing
    EXPECT_EQ(calls, (std::vector<std::string>{"cut", "scene"}));
    // The callbacks here only record, and the type is still the default: performing an item does
    // not write to the model.
    EXPECT_EQ(model.type, SPElementType::action) << "a quick insert never changes the type by itself";
    EXPECT_FALSE(spBarIsOn(model, all[8]));
}

// Outside GNOME and KDE the icon theme is "hicolor", which has none of the
// symbols: each still draws a picture of its own.
TEST(SPAccessoryBar, EverySymbolDrawsItsOwnPictureWhateverTheIconTheme) {
    std::vector<QString> symbols{"return", "person.crop.rectangle", "mappin.and.ellipse"};
    for (const auto& i : spBarItems()) symbols.push_back(QString::fromUtf8(spBarSymbol(i).data()));
    // The theme name is global to QIcon, so it is kept here and put back after the loop.
    const QString theme = QIcon::themeName();
    for (const char* name : {"hicolor", ""}) {
        QIcon::setThemeName(QString::fromUtf8(name));
        std::vector<QImage> pictures;
        for (const QString& symbol : symbols) {
            QImage img(32, 32, QImage::Format_ARGB32_Premultiplied);
            // A new QImage has undefined pixels; without the fill the comparison below could
            // differ by leftover memory alone.
            img.fill(Qt::transparent);
            QPainter p(&img);
            spDrawSymbol(p, QRectF(4, 4, 24, 24), symbol, Qt::black);
            // Painting has to be finished before the image is compared and stored.
            p.end();
            EXPECT_TRUE(spHasSymbol(symbol)) << symbol.toStdString();
            // Comparing with each earlier picture also catches two symbols that both fall back to
            // the rounded square.
            for (std::size_t k = 0; k < pictures.size(); ++k)
                EXPECT_NE(img, pictures[k]) << symbol.toStdString() << " looks like " << symbols[k].toStdString()
                                            << " under \"" << name << "\"";
            pictures.push_back(img);
        }
    }
    QIcon::setThemeName(theme);
    EXPECT_FALSE(spHasSymbol("no.such.symbol"));
}

TEST(SPAccessoryBar, ShotLitOnceAndTheContainerIs56High) {
    SPAccessoryModel model;
    SPAccessoryContainer container(model, nullptr);
    EXPECT_EQ(container.sizeHint().height(), 56);
    // In Qt a negative size hint means no recommendation, so the layout alone decides the width.
    EXPECT_LT(container.sizeHint().width(), 0) << "no intrinsic width";
    container.resize(320, 56);
    SPQtAccessoryBar* bar = container.bar();
    // The model reaches the bar only through this callback, so it is set before the first change
    // that is counted.
    model.onChange = [bar] { bar->modelChanged(); };
    const SPBarItem shot{SPBarItem::Kind::type, SPElementType::shot};
    model.setType(SPElementType::shot);
    EXPECT_TRUE(spBarIsOn(model, shot));
    EXPECT_EQ(bar->scrolls(), 1);
    EXPECT_EQ(bar->repaints(), 1);
    EXPECT_EQ(bar->button(shot)->font().weight(), QFont::DemiBold);
    model.setType(SPElementType::shot);
    EXPECT_EQ(bar->scrolls(), 1) << "the same type again neither scrolls";
    EXPECT_EQ(bar->repaints(), 1) << "nor repaints";
    // Same rule as in the table of dual states: unavailable and off disables the button, and
    // turning it on enables it again although it is still unavailable.
    model.setDualAvailable(false);
    EXPECT_FALSE(bar->button({SPBarItem::Kind::dual})->isEnabled());
    model.setDualOn(true);
    EXPECT_TRUE(bar->button({SPBarItem::Kind::dual})->isEnabled());
    EXPECT_EQ(bar->scrolls(), 1) << "quick and dual buttons are never scrolled to";
}

TEST(SPNoteBubble, PlaceholderLongNoteAndNoNeedlessRepaint) {
    SPQtNoteBubble bubble(nullptr);
    bubble.resize(280, 60);
    bubble.setModel(SPNoteModel{});
    EXPECT_TRUE(bubble.showsPlaceholder());
    QImage img(bubble.size(), QImage::Format_ARGB32);
    // elided() is read only after a render at the size in question.
    bubble.render(&img);
    EXPECT_FALSE(bubble.elided());
    SPNoteModel long_;
    // 200 repeats of 16 characters make 3200, far more than fits into 400 points of height at this
    // width.
    for (int i = 0; i < 200; ++i) long_.text += "dlouhá poznámka ";
    bubble.setModel(long_);
    // The count is taken after the long note is set, so only the second, equal model could raise
    // it.
    const int repaints = bubble.repaints();
    bubble.setModel(long_);
    EXPECT_EQ(bubble.repaints(), repaints);
    bubble.resize(280, 416); // the editor's 400-point measure plus the padding
    bubble.render(&img);
    EXPECT_TRUE(bubble.elided()) << "ends with an ellipsis inside the frame";
}

} // namespace
} // namespace tarn
