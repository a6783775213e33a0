#include "widgethost/wq_widgets.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QFontMetricsF>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>

#include "core/json_fields.h"
#include "core/logger.h"
#include "widgethost/widget_data.h"
#include "widgethost/widget_models.h"
#include "widgethost/wq_icons.h"

namespace tarn::widgets {
namespace {

// Wednesday 17 June 2026, 10:00 in Prague.
class WidgetFacesTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (const char* old = std::getenv("TZ")) old_ = old;
        setenv("TZ", "Europe/Prague", 1);
        ::tzset();
        now = *localday::fromYmd(2026, 6, 17) + 10 * 3600.0;
    }
    void TearDown() override {
        if (old_.empty())
            unsetenv("TZ");
        else
            setenv("TZ", old_.c_str(), 1);
        ::tzset();
    }
    TarnEntry entryOf(TarnSnapshot s, ActionStates actions = {}) const {
        return {now, std::move(s), false, std::move(actions)};
    }
    static RenderedFace render(const std::string& kind, TarnSize size, const TarnEntry& e,
                               ColorScheme scheme = ColorScheme::Dark, std::optional<double> clock = std::nullopt) {
        const WidgetFace* face = widgetFace(std::string(kKindPrefixForTests) + kind);
        EXPECT_TRUE(face) << kind;
        return renderFace(*face, size, e, TarnInk{RenderingMode::FullColor, scheme}, 1.0, clock);
    }
    static const DrawnText* find(const RenderedFace& r, const std::string& text) {
        for (const auto& t : r.texts)
            if (t.text == text) return &t;
        return nullptr;
    }
    static std::vector<std::string> links(const RenderedFace& r, const std::string& prefix) {
        std::vector<std::string> out;
        for (const auto& t : r.taps)
            if (auto* url = std::get_if<std::string>(&t.action); url && url->starts_with(prefix)) out.push_back(*url);
        return out;
    }
    static constexpr const char* kKindPrefixForTests = "cz.tarn.app.widget.";
    std::string old_;
    double now = 0;
};

// A text cut short with "…" although its line limit would hold it whole, at
// the smallest scale it may shrink to, in the width it was given.
bool cutThoughItFits(const DrawnText& t) {
    static const std::string kEllipsis = "\u2026";
    if (t.text == t.full || !t.text.ends_with(kEllipsis) || t.full.ends_with(kEllipsis)) return false;
    const QString full = QString::fromStdString(t.full);
    if (t.fit.lineLimit == 1) return QFontMetricsF(t.fit.smallest).horizontalAdvance(full) + 1 <= t.box.width() + 0.01;
    return t.fit.lineLimit < 1 || wrappedLineCount(t.fit.smallest, t.box.width(), full) <= t.fit.lineLimit;
}

// Every face in every size on the sample (both schemes) and on a crowded day
// in both languages: every text lies inside the face, no clip cuts a glyph,
// and no text is cut short where its line limit would hold it.
class WidgetFacesFitTest : public WidgetFacesTest, public ::testing::WithParamInterface<const char*> {};

TEST_P(WidgetFacesFitTest, NothingOutsideTheFaceAndNoGlyphCut) {
    const std::string label = GetParam();
    TarnSnapshot snapshot = label.starts_with("busy") ? busyDaySnapshot(now) : sampleSnapshot(now);
    if (label == "busy-en") snapshot.lang = "en";
    // The gate's faces: the widget's title over the sign-in prompt or the lock notice.
    if (label == "signed-out") snapshot.signedIn = false;
    if (label == "locked") snapshot.locked = true;
    const TarnEntry entry = entryOf(snapshot);
    ASSERT_EQ(widgetFaces().size(), 10U);
    for (const auto& face : widgetFaces()) {
        EXPECT_EQ(face.sizes.size(), 5U) << face.kind;
        for (TarnSize size : kAllSizes)
            for (ColorScheme scheme : {ColorScheme::Dark, ColorScheme::Light}) {
                // The scheme changes colours only: one entry is enough to draw in both.
                if (scheme == ColorScheme::Light && label != "sample") continue;
                const RenderedFace r = renderFace(face, size, entry, TarnInk{RenderingMode::FullColor, scheme}, 1.0);
                const QRectF bounds(0, 0, faceSize(size).width, faceSize(size).height);
                const std::string where = face.kind + " " + sizeName(size) + " " + label;
                // The notifications widget gates itself: its prompt alone.
                const bool gated = label == "signed-out" || label == "locked";
                EXPECT_GE(r.texts.size(), gated && face.kind.ends_with("notifications") ? 1U : 2U) << where;
                for (const auto& t : r.texts) {
                    EXPECT_FALSE(t.clipped) << where << ": \"" << t.text << "\"";
                    EXPECT_TRUE(bounds.adjusted(-0.5, -0.5, 0.5, 0.5).contains(t.glyphs))
                        << where << ": \"" << t.text << "\"";
                    EXPECT_FALSE(cutThoughItFits(t)) << where << ": \"" << t.text << "\" of \"" << t.full << "\"";
                }
                // The rounded corner stays empty.
                EXPECT_EQ(r.image.pixelColor(0, 0).alpha(), 0) << where;
            }
    }
}

INSTANTIATE_TEST_SUITE_P(Snapshots, WidgetFacesFitTest,
                         ::testing::Values("sample", "busy", "busy-en", "signed-out", "locked"));

// Numbers at the ends of their range, read as the host reads them: every
// face renders (under UBSan, without a report), the countdown held, no
// made-up day.
TEST_F(WidgetFacesTest, HostileNumbersRenderWithoutUndefinedBehaviour) {
    Json doc = *json::parseJson(encodeSnapshot(busyDaySnapshot(now)));
    doc["notices"][0]["from"] = -1e308;
    doc["notices"][0]["until"] = 1e308;
    doc["shifts"]["items"][0]["start"] = -1e308;
    doc["shifts"]["items"][0]["end"] = 1e308;
    doc["meetings"]["items"][0]["start"] = now * 1000 + 60'000;
    doc["meetings"]["items"][0]["end"] = 1e308;
    doc["tasks"]["items"][0]["due"] = -1e308;
    doc["events"]["items"][0]["start"] = -1e308;
    doc["events"]["items"][0]["end"] = 1e308;
    doc["org"]["items"][0]["end"] = 1e308;
    doc["chats"]["items"][0]["at"] = -1e308;
    for (const char* list : {"shifts", "meetings", "tasks", "events", "projects"}) doc[list]["total"] = INT64_MIN;
    doc["chats"]["unread"] = INT64_MAX;
    doc["chats"]["items"][1]["unread"] = INT64_MIN;
    doc["finance"]["months"] = Json::array({1e308, 1e308, -1e308});
    doc["finance"]["waiting"] = Json::array({Json::object({{"currency", "CZK"}, {"amount", 1e308}})});
    doc["shoot"]["total"] = INT64_MIN;
    doc["shoot"]["items"][0]["index"] = INT64_MIN;
    doc["org"]["overdueInvoices"] = INT64_MAX;
    doc["org"]["joinRequests"] = INT64_MAX;
    auto decoded = decodeSnapshot(json::dumpJson(doc));
    ASSERT_TRUE(decoded) << decoded.error().describe();
    auto states = decodeStates(
        R"({"meeting:1":{"phase":"ask","until":1e308},"task:2":{"phase":"done","until":-1e308,"at":1e308}})");
    ASSERT_TRUE(states);
    const Timeline timeline = buildTimeline(*decoded, *states, now);
    for (const TarnEntry& e : {timeline.entries.front(), timeline.entries.back()})
        for (const auto& face : widgetFaces())
            for (TarnSize size : kAllSizes) {
                const RenderedFace r = renderFace(face, size, e, {}, 1.0, now);
                for (const auto& t : r.texts) EXPECT_EQ(t.text.find('-'), std::string::npos) << t.text;
            }
    EXPECT_EQ(countdownText(1e308), "888888888:53:20");
    EXPECT_EQ(countdownText(-1e308), "0:00:00");
    EXPECT_EQ(countdownText(std::nan("")), "0:00:00");
}

// A picture the face names that cannot be read whole and at once (a FIFO
// that would block, a link to an endless device, a file over the cap) is
// left out with one log line: the cover is drawn as without a picture.
TEST_F(WidgetFacesTest, PicturesThatWouldBlockOrFloodAreLeftOut) {
    const auto dir = *sharedContainer() / "WidgetImages";
    std::filesystem::create_directories(dir);
    const auto file = dir / "cover.jpg";
    const auto cover = [&](std::optional<std::string> img) {
        TarnSnapshot s = sampleSnapshot(now);
        for (auto& [key, ref] : s.refs) ref.img = img;
        return render("projects", TarnSize::Large, entryOf(std::move(s))).image;
    };
    const QImage plain = cover(std::nullopt);
    QImage red(300, 200, QImage::Format_RGB32);
    red.fill(Qt::red);
    ASSERT_TRUE(red.save(QString::fromStdString(file.string()), "JPEG"));
    EXPECT_NE(cover("cover.jpg"), plain); // a good picture is drawn
    const std::vector<std::pair<const char*, std::function<void()>>> hostile = {
        {"FIFO", [&] { ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0); }},
        {"link to /dev/zero", [&] { std::filesystem::create_symlink("/dev/zero", file); }},
        {"oversized", [&] { std::ofstream(file) << std::string(kMaxWidgetImageBytes + 1, ' '); }},
    };
    for (const auto& [what, make] : hostile) {
        std::filesystem::remove(file);
        make();
        ScopedLogCapture logs;
        EXPECT_FALSE(widgetImage("cover.jpg")) << what;
        EXPECT_EQ(logs.count(file.string()), 1u) << what;
        EXPECT_EQ(cover("cover.jpg"), plain) << what;
    }
    std::filesystem::remove_all(dir);
}

TEST_F(WidgetFacesTest, GateFacesForSignedOutAndLocked) {
    TarnSnapshot s = sampleSnapshot(now);
    s.signedIn = false;
    for (const auto& face : widgetFaces()) {
        auto r = renderFace(face, TarnSize::Medium, entryOf(s), {});
        EXPECT_TRUE(find(r, "Otevři Tarnu a přihlas se")) << face.kind;
    }
    s.signedIn = true;
    s.locked = true;
    EXPECT_TRUE(find(render("chats", TarnSize::Small, entryOf(s)), "11"));     // unread
    EXPECT_TRUE(find(render("finance", TarnSize::Small, entryOf(s)), "0"));    // to send
    EXPECT_TRUE(find(render("org-today", TarnSize::Small, entryOf(s)), "11")); // shifts 5 + meetings 6
    EXPECT_TRUE(find(render("notifications", TarnSize::Small, entryOf(s)), "Skryto zámkem"));
    EXPECT_FALSE(find(render("notifications", TarnSize::Small, entryOf(s)), "2 úkoly po termínu"));
    // The gate's title is the widget's header: shrunk, not cut, where 80 % of it fits.
    EXPECT_TRUE(find(render("org-today", TarnSize::Small, entryOf(s)), "Organizace dnes"));
    // Signed out: the small shift and meeting faces name no item in their link.
    s.locked = false;
    s.signedIn = false;
    EXPECT_EQ(links(render("shifts", TarnSize::Small, entryOf(s)), "tarn://"),
              std::vector<std::string>{"tarn://smeny"});
    EXPECT_EQ(links(render("meetings", TarnSize::Small, entryOf(s)), "tarn://"),
              std::vector<std::string>{"tarn://meetingy"});
}

TEST_F(WidgetFacesTest, TasksShowTheirListOverflowAndChecks) {
    auto r = render("tasks", TarnSize::Large, entryOf(sampleSnapshot(now)));
    ASSERT_TRUE(find(r, "Úkoly"));
    ASSERT_TRUE(find(r, "11"));
    // As many rows as fit, the rest of the total in the overflow line.
    const auto rows = links(r, "tarn://ukol-detail?id=");
    ASSERT_FALSE(rows.empty());
    EXPECT_TRUE(find(r, WText("cs").andMore(11 - static_cast<std::int64_t>(rows.size()))));
    EXPECT_TRUE(find(r, "Včera 18:00")); // overdue, red pill
    // The wide face fills two columns of up to 12.
    auto wide = render("tasks", TarnSize::Wide, entryOf(busyDaySnapshot(now)));
    const auto wideRows = links(wide, "tarn://ukol-detail?id=");
    EXPECT_EQ(wideRows.size() % 2, 0U);
    EXPECT_LE(wideRows.size(), 24U);
    EXPECT_TRUE(find(wide, WText("cs").andMore(320 - static_cast<std::int64_t>(wideRows.size()))));
    // The small face's lines are no links; its checks are buttons with an owner.
    auto small = render("tasks", TarnSize::Small, entryOf(busyDaySnapshot(now)));
    EXPECT_TRUE(links(small, "tarn://ukol-detail").empty());
    bool check = false;
    for (const auto& t : small.taps)
        if (auto* i = std::get_if<WidgetIntent>(&t.action)) check = check || std::holds_alternative<RunIntent>(*i);
    EXPECT_TRUE(check);
}

TEST_F(WidgetFacesTest, MeetingCountdownRunsAndTintsTheSmallFace) {
    TarnEntry e = entryOf(busyDaySnapshot(now)); // the first meeting starts in 20 minutes
    auto r = render("meetings", TarnSize::Small, e);
    EXPECT_TRUE(find(r, "0:20:00"));
    EXPECT_TRUE(r.ticking);
    auto later = render("meetings", TarnSize::Small, e, ColorScheme::Dark, now + 61);
    EXPECT_TRUE(find(later, "0:18:59"));
    // Tinted green and dark even on a light desktop: the gradient's top colour.
    auto light = render("meetings", TarnSize::Small, e, ColorScheme::Light);
    EXPECT_EQ(light.image.pixelColor(85, 2).rgb(), QColor("#003117").rgb());
    // The medium face: a header with what is left out, rows with confirm buttons for invitations.
    auto medium = render("meetings", TarnSize::Medium, e);
    EXPECT_TRUE(find(medium, "a 178 dalších") || find(medium, "a 179 dalších"));
}

TEST_F(WidgetFacesTest, ChatsCapTheBadgeAtNinetyNinePlus) {
    auto r = render("chats", TarnSize::Large, entryOf(busyDaySnapshot(now)));
    EXPECT_TRUE(find(r, "99+"));
    EXPECT_TRUE(find(r, "1"));
    EXPECT_TRUE(find(r, "4321 nepřečtených"));
    auto small = render("chats", TarnSize::Small, entryOf(busyDaySnapshot(now)));
    EXPECT_TRUE(find(small, "4321"));
    EXPECT_TRUE(links(small, "tarn://chaty/").empty()); // the small lines are no links
    // Medium never shows the overflow line.
    auto medium = render("chats", TarnSize::Medium, entryOf(busyDaySnapshot(now)));
    for (const auto& t : medium.texts) EXPECT_FALSE(t.text.starts_with("a ") && t.text.ends_with("dalších"));
}

TEST_F(WidgetFacesTest, ProjectsBannerCountsWhatTheRowsLeaveOut) {
    auto r = render("projects", TarnSize::Large, entryOf(busyDaySnapshot(now)));
    // Links: the banner's and one per row shown.
    const auto projectLinks = links(r, "tarn://projects/");
    ASSERT_GE(projectLinks.size(), 2U);
    const auto rows = static_cast<std::int64_t>(projectLinks.size() - 1);
    EXPECT_TRUE(find(r, WText("cs").andMore(57 - 1 - rows))) << rows;
    auto medium = render("projects", TarnSize::Medium, entryOf(busyDaySnapshot(now)));
    EXPECT_TRUE(find(medium, "a 55 dalších"));
}

TEST_F(WidgetFacesTest, FinanceAndOrganisationTexts) {
    auto small = render("finance", TarnSize::Small, entryOf(busyDaySnapshot(now)));
    EXPECT_TRUE(find(small, "Čeká na platbu"));
    EXPECT_TRUE(find(small, WText("cs").money(12345678.9, "CZK")));
    auto large = render("finance", TarnSize::Large, entryOf(busyDaySnapshot(now)));
    EXPECT_TRUE(find(large, "čeká " + WText("cs").money(12345678.9, "CZK")));

    auto org = render("org-today", TarnSize::Large, entryOf(busyDaySnapshot(now)));
    EXPECT_TRUE(find(org, "3 po splatnosti, 7 žádostí"));
    EXPECT_EQ(links(org, "tarn://workspace/").front(), "tarn://workspace/org%201");
    TarnSnapshot en = busyDaySnapshot(now);
    en.lang = "en";
    en.org->overdueInvoices = 0;
    en.org->joinRequests = 1;
    EXPECT_TRUE(find(render("org-today", TarnSize::Medium, entryOf(en)), "1 request"));
}

TEST_F(WidgetFacesTest, ConfirmInsideARowWinsOverTheRowLink) {
    TarnEntry e = entryOf(busyDaySnapshot(now), {{"shift:4", {ActionPhase::Ask, now + 10, {}, {}}}});
    auto r = render("shifts", TarnSize::Large, e);
    // The offer's button asks for confirmation; tapped where it is drawn, it runs.
    bool found = false;
    for (const auto& t : r.taps)
        if (auto* i = std::get_if<WidgetIntent>(&t.action); i && std::holds_alternative<RunIntent>(*i)) {
            const TapAction* hit = tapAt(r, t.rect.center());
            ASSERT_TRUE(hit);
            EXPECT_EQ(std::get<RunIntent>(std::get<WidgetIntent>(*hit)),
                      (RunIntent{"shift", "4", "busy", "rev-4", ""}));
            found = true;
        }
    EXPECT_TRUE(found);
    EXPECT_TRUE(find(r, "Opravdu?"));
}

} // namespace
} // namespace tarn::widgets
