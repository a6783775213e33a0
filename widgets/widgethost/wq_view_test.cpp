/*
 * Paints small node trees and whole faces into images off screen, then checks sampled pixels, the
 * recorded tap targets and the recorded texts. A node goes through paintAlone, which builds a
 * context and hands it to paintFace; complete widgets go through renderFace with an entry made
 * from sample data. What a painting collects comes back through pointers in the context, so a test
 * owns the vectors and clears them between two paintings whose counts it compares. A fixed moment
 * and fixed ink keep the results the same from run to run.
 */
#include <gtest/gtest.h>

#include "core/json_fields.h"

#include "widgethost/widget_layout.h"
#include "widgethost/wq_components.h"
#include "widgethost/wq_faces.h"

namespace tarn::widgets {
namespace {

constexpr double kViewNow = 1'750'000'000;
const TarnInk kViewInk{RenderingMode::FullColor, ColorScheme::Dark};

// The context is passed on by value, but it carries only a pointer to `taps`, so the caller's
// vector is the one that fills. Texts are not collected here.
QImage paintAlone(const WNodePtr& node, QSize size, std::vector<TapTarget>* taps = nullptr) {
    WContext ctx;
    ctx.ink = kViewInk;
    ctx.taps = taps;
    return paintFace(node, size, ctx);
}

TEST(WidgetViews, AvatarFillsWithItsPaletteColourOrShowsTheCoverForProjects) {
    WChat chat;
    // With no initials there is no glyph that could lie on the sampled pixel.
    chat.id = "a";
    chat.kind = "person";
    chat.initials = "";
    QImage img = paintAlone(avatar(chat, nullptr, 40), QSize(40, 40));
    EXPECT_EQ(img.pixelColor(20, 4).rgb(), qColor(named::indigo).rgb());
    // A project chat shows its reference's cover, 0.9 of the height high.
    chat.kind = "project";
    // Both colours are the same red, so the sample holds whichever of them the cover uses at that
    // point.
    WRef ref{"n", "c", {}, "#FF0000", "#FF0000"};
    QImage cover = paintAlone(avatar(chat, &ref, 40), QSize(64, 40));
    // The cover is 0.9 * 40 = 36 high, which leaves 2 px above and below: row 20 is inside it, row
    // 1 is still transparent.
    EXPECT_EQ(cover.pixelColor(32, 20).rgb(), qRgb(255, 0, 0));
    EXPECT_EQ(cover.pixelColor(32, 1).alpha(), 0); // 36 high, centred
}

TEST(WidgetViews, MarginRuleInsetsTheFrame) {
    auto box = custom([](QPainter& p, WContext&, const QRectF& r) { p.fillRect(r, Qt::red); }, 0, 0, true);
    QImage img = paintAlone(tarnFrame(filling(box), false), QSize(100, 100));
    // The frame keeps 17 px free on both sides: of 100 columns, 17 to 82 are painted, which is 100
    // - 2 * 17 = 66.
    EXPECT_EQ(img.pixelColor(16, 50).alpha(), 0);
    EXPECT_EQ(img.pixelColor(17, 50).rgb(), qRgb(255, 0, 0));
    EXPECT_EQ(img.pixelColor(82, 50).rgb(), qRgb(255, 0, 0));
    EXPECT_EQ(img.pixelColor(83, 50).alpha(), 0);
    QImage bleed = paintAlone(tarnFrame(filling(box), true), QSize(100, 100));
    EXPECT_EQ(bleed.pixelColor(0, 0).rgb(), qRgb(255, 0, 0));
}

TEST(WidgetViews, FitListShowsTheCandidateThatFits) {
    std::vector<TapTarget> taps;
    auto row = [](std::size_t i) {
        return rowLink("tarn://ukoly/" + std::to_string(i), framed(spacerNode(0), 10, 20));
    };
    // Five rows are at hand out of a total of 9, and the cap is 3. The second painting has room
    // for all five at 20 px, so its three targets come from the cap and not from the height.
    auto list = fitList(
        5, 9, [](std::int64_t n) { return "+" + std::to_string(n); }, 3, 0, true, 1, row);
    // 3 rows take 60 px and the overflow line more: in 70 px only 2 rows fit.
    paintAlone(list, QSize(100, 70), &taps);
    EXPECT_EQ(taps.size(), 2u);
    taps.clear();
    paintAlone(list, QSize(100, 200), &taps);
    EXPECT_EQ(taps.size(), 3u);
}

TEST(WidgetViews, ControlsLeaveTheirIntentsAsTapTargets) {
    TarnEntry entry = placeholderEntry(kViewNow);
    entry.isSample = false;
    entry.snapshot.edit().owner = "u1";
    std::vector<TapTarget> taps;
    paintAlone(confirmButton(entry, "meeting", "4", "r", "Přijmout", "Přijato", WText("cs"), false), QSize(200, 28),
               &taps);
    ASSERT_EQ(taps.size(), 1u);
    // std::get throws when the variant holds another alternative, so a deep link in place of an
    // intent fails the test as well.
    EXPECT_EQ(std::get<AskIntent>(std::get<WidgetIntent>(taps[0].action)), (AskIntent{"meeting", "4"}));
    taps.clear();
    entry.isSample = true; // the gallery's sample never offers a button
    paintAlone(confirmButton(entry, "meeting", "4", "r", "Přijmout", "Přijato", WText("cs"), false), QSize(200, 28),
               &taps);
    EXPECT_TRUE(taps.empty());
}

// A title of 50 million characters is cut to what a face can show before
// anything measures it: when the snapshot is read, and again by the text
// node for any text however it came.
TEST(WidgetViews, AHugeTextIsCutBeforeItIsLaidOut) {
    Json doc = *json::parseJson(encodeSnapshot(sampleSnapshot(kViewNow)));
    // NOLINTNEXTLINE(bugprone-string-constructor): the huge title is the point.
    doc["notices"][0]["title"] = std::string(50'000'000, 'W');
    doc["tasks"]["items"][0]["title"] = std::string(5'000'000, 'W');
    // 0xC5 opens a two-byte sequence, but only the last one is followed by a continuation byte, so
    // the rest of the name is malformed.
    doc["chats"]["items"][0]["name"] = std::string(5'000'000, '\xC5') + "\xBD"; // not UTF-8, and huge
    auto decoded = decodeSnapshotValue(doc);
    ASSERT_TRUE(decoded) << decoded.error().describe();
    // Drops the document with its tens of millions of characters before the faces are rendered.
    doc = Json();
    const TarnEntry entry{kViewNow, std::move(*decoded), false, {}};
    for (const char* kind : {"notifications", "tasks", "chats"})
        for (TarnSize size : {TarnSize::Small, TarnSize::Medium, TarnSize::Large}) {
            const RenderedFace r =
                renderFace(*widgetFace(std::string("cz.tarn.app.widget.") + kind), size, entry, kViewInk);
            ASSERT_FALSE(r.texts.empty());
            // Two lines' worth of characters and the ellipsis: 2 * 512 + 1 = 1025.
            for (const auto& t : r.texts)
                EXPECT_LE(QString::fromStdString(t.full).size(), 2 * kFaceLineChars + 1) << kind << " " << t.text;
        }
    std::vector<DrawnText> texts;
    WContext ctx;
    ctx.texts = &texts;
    TextSpec wide;
    wide.text = std::string(kMaxShownTextBytes, 'W');
    paintFace(text(wide), QSize(364, 170), ctx);
    ASSERT_EQ(texts.size(), 1u);
    // The spec keeps its default of one line, so 512 characters and the ellipsis remain.
    EXPECT_EQ(QString::fromStdString(texts[0].full).size(), kFaceLineChars + 1);
    // Cut between characters: a letter with its accent stays whole.
    const QString cut = faceText(std::string(kFaceLineChars - 1, 'a') + "e\xCC\x81" + "zzz");
    // The "e" is character 512 and its combining accent character 513. A cut at 512 would part
    // them, so the text ends after the 511 letters before them.
    EXPECT_EQ(cut, QString(kFaceLineChars - 1, QChar('a')) + QChar(0x2026));
    EXPECT_EQ(faceText("kratky"), QStringLiteral("kratky"));
}

TEST(WidgetViews, EveryKindAndPieceRendersInEverySize) {
    ASSERT_EQ(widgetFaces().size(), 10u);
    TarnEntry entry = placeholderEntry(kViewNow);
    for (const auto& face : widgetFaces()) {
        EXPECT_TRUE(face.kind.starts_with("cz.tarn.app.widget."));
        EXPECT_FALSE(face.name.empty());
        for (TarnSize size : offeredSizes(face.sizes)) {
            RenderedFace r = renderFace(face, size, entry, kViewInk);
            EXPECT_EQ(r.image.width(), faceSize(size).width) << face.kind;
        }
    }
    for (const auto& name : pieceNames()) {
        auto piece = pieceFace(name);
        ASSERT_TRUE(piece) << name;
        EXPECT_FALSE(renderFace(*piece, TarnSize::Large, entry, kViewInk).image.isNull());
    }
    // An unknown name gives an empty result, not a default piece.
    EXPECT_FALSE(pieceFace("piece.nothing"));
}

} // namespace
} // namespace tarn::widgets
