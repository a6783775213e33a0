/*
 * Pins down the widget host's rules for saved placements, the gallery at the first start,
 * positions on the screens, the light or dark choice, a host that hangs, and the mark an ask
 * leaves on its item. The rules for positions and scheme are tables whose failing row is named in
 * the message. The other tests go through the stored files, the host's socket path or the action
 * store, so they clear what an earlier test may have left or check just their own entry.
 */
#include "widgethost/widget_host.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <functional>
#include <thread>

#include "core/app_paths.h"
#include "widgethost/widget_host_scheme.h"

namespace tarn::widgets {
namespace {

TEST(WidgetHost, PlacedWidgetsSurviveARestart) {
    const std::vector<PlacedWidget> placed = {
        {"1", "cz.tarn.app.widget.tasks", TarnSize::Medium, 40, 60},
        {"2", "cz.tarn.app.widget.calendar", TarnSize::Small, -20, 900},
    };
    savePlacedWidgets(placed);
    EXPECT_EQ(loadPlacedWidgets().widgets, placed);
    // Entries of another kind or size, or of another shape, are not shown but
    // kept as they were, to be written back.
    const std::string other = R"({"id":"a","kind":"cz.tarn.app.widget.tasks","size":"huge","x":0,"y":0})";
    // The extra "pin" member shows that an unknown entry is kept as its own text, not rebuilt from
    // the fields the decoder knows.
    const std::string gone = R"({"id":"b","kind":"cz.tarn.app.widget.gone","size":"small","x":0,"y":0,"pin":true})";
    auto read = decodePlacedWidgets("[" + other + "," + gone + R"(,"odd",
        {"id":"c","kind":"cz.tarn.app.widget.chats","size":"wide","x":1,"y":2}])");
    ASSERT_TRUE(read);
    ASSERT_EQ(read->widgets.size(), 1u);
    EXPECT_EQ(read->widgets[0].id, "c");
    EXPECT_EQ(read->unknown, (std::vector<std::string>{other, gone, "\"odd\""}));
    // A second round trip shows that writing the unknown entries back neither loses nor changes
    // them.
    auto again = decodePlacedWidgets(encodePlacedWidgets(read->widgets, read->unknown));
    ASSERT_TRUE(again);
    EXPECT_EQ(again->widgets, read->widgets);
    EXPECT_EQ(again->unknown, read->unknown);
    // Broken text and a top level that is no array both fail as a whole, which a caller can tell
    // apart from a valid empty list.
    for (const char* text : {"not json", "{}", "[{\"id\":"}) EXPECT_FALSE(decodePlacedWidgets(text)) << text;
}

TEST(WidgetHost, TheGalleryOpensAtTheFirstStartOnlyOrWhenAsked) {
    // A placement file left by an earlier test or run would make this no first start.
    std::filesystem::remove(AppPaths::config() / std::string(kPlacedWidgetsFile));
    EXPECT_TRUE(galleryAtStart(false));
    // Every widget removed is not a first start.
    savePlacedWidgets({});
    EXPECT_FALSE(galleryAtStart(false));
    EXPECT_TRUE(galleryAtStart(true));
}

// A widget moves just far enough to fit. With the second screen gone, x becomes 1920 - 364 = 1556
// and y stays; below the panel, y becomes 1040 - 170 = 870. The one across both has 70 px on the
// first screen and 294 on the second, so it goes to x = 1920. When it cannot fit at all, its top
// left corner wins.
TEST(WidgetHost, PlacesAreKeptOnTheAvailableScreens) {
    const std::vector<QRect> two = {QRect(0, 0, 1920, 1040), QRect(1920, 0, 1280, 1024)};
    struct Row {
        const char* what;
        QRect widget;
        std::vector<QRect> screens;
        QPoint kept;
    } rows[] = {
        {"wholly on the first", QRect(40, 40, 170, 170), two, QPoint(40, 40)},
        {"wholly on the second", QRect(2000, 500, 364, 170), two, QPoint(2000, 500)},
        {"the second screen unplugged", QRect(2000, 500, 364, 170), {two[0]}, QPoint(1556, 500)},
        {"below the panel", QRect(100, 1000, 170, 170), {two[0]}, QPoint(100, 870)},
        {"above and left of everything", QRect(-500, -300, 170, 170), two, QPoint(0, 0)},
        {"across both: to the one it overlaps most", QRect(1850, 100, 364, 170), two, QPoint(1920, 100)},
        {"larger than the screen: its corner on it", QRect(-50, 10, 764, 764), {QRect(0, 0, 600, 500)}, QPoint(0, 0)},
        {"no screens at all", QRect(5000, 5000, 170, 170), {}, QPoint(5000, 5000)},
    };
    for (const auto& r : rows) EXPECT_EQ(keptOnScreen(r.widget, r.screens), r.kept) << r.what;
}

// A new widget goes where it covers none of the others: row by row from the
// top left, a gap apart, on the first screen with room.
TEST(WidgetHost, ANewWidgetCoversNoneOfTheOthers) {
    // The expected places follow from a margin of 40 and a gap of 16. Beside a small widget at 40
    // comes 40 + 170 + 16 = 226, and past the medium one at 30 comes 30 + 364 + 16 = 410. In the
    // narrow screen a third small one would start at 412 and end at 582, beyond 500, so it goes to
    // the next row. On the screen that begins at x = 200 the margin gives 240.
    const QSize small(170, 170), medium(364, 170);
    const QRect screen(0, 0, 1280, 800), narrow(0, 0, 500, 800), tiny(0, 0, 200, 200);
    struct Row {
        const char* what;
        std::vector<QRect> placed;
        std::vector<QRect> screens;
        std::optional<QPoint> place;
    } rows[] = {
        {"the first", {}, {screen}, QPoint(40, 40)},
        {"beside the one there", {QRect(QPoint(40, 40), small)}, {screen}, QPoint(226, 40)},
        {"between the first and one dragged aside",
         {QRect(QPoint(40, 40), small), QRect(QPoint(600, 40), medium)},
         {screen},
         QPoint(226, 40)},
        {"past one dragged to the corner", {QRect(QPoint(30, 30), medium)}, {screen}, QPoint(410, 40)},
        {"the next row when the row is full",
         {QRect(QPoint(40, 40), small), QRect(QPoint(226, 40), small)},
         {narrow},
         QPoint(40, 226)},
        {"the next screen when the first is full",
         {QRect(QPoint(15, 15), small)},
         {tiny, QRect(200, 0, 400, 300)},
         QPoint(240, 40)},
        {"no room anywhere", {QRect(QPoint(15, 15), small)}, {tiny}, std::nullopt},
    };
    for (const auto& r : rows) EXPECT_EQ(freePlaceFor(small, r.placed, r.screens), r.place) << r.what;
}

TEST(WidgetHost, TheSchemeFollowsTheDesktopsPreference) {
    const QColor light(0xEF, 0xEF, 0xEF), dark(0x2A, 0x2A, 0x2A);
    struct Row {
        std::optional<unsigned> portal;
        QColor window;
        ColorScheme scheme;
    } rows[] = {
        {1u, light, ColorScheme::Dark},          {2u, dark, ColorScheme::Light},
        {0u, dark, ColorScheme::Dark},           {0u, light, ColorScheme::Light},
        {std::nullopt, dark, ColorScheme::Dark}, {std::nullopt, light, ColorScheme::Light},
    };
    // In a failure message 9 stands for no portal value.
    for (const auto& r : rows)
        EXPECT_EQ(schemeFromDesktop(r.portal, r.window), r.scheme)
            << r.portal.value_or(9) << " " << r.window.name().toStdString();
}

// A host that hangs (stopped, its backlog full) holds no caller: the app's
// reload notifications return at once, a gallery request at its deadline.
// Run in a child, so a caller that would block fails instead of hanging.
TEST(WidgetHost, AHungHostHoldsNoCaller) {
    const auto path = hostSocketPath();
    ASSERT_TRUE(path);
    // bind fails when a socket file is already there.
    std::filesystem::remove(*path);
    FileDescriptor server(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::memcpy(addr.sun_path, path->c_str(), path->native().size());
    ASSERT_EQ(::bind(server.get(), reinterpret_cast<const sockaddr*>(&addr), sizeof addr), 0);
    ASSERT_EQ(::listen(server.get(), 0), 0);
    std::vector<FileDescriptor> waiting; // never accepted
    // Connects until the kernel refuses one. The sockets are non-blocking, so a full backlog shows
    // as an error here instead of hanging the test, and the assertion ends the loop should the
    // backlog never fill.
    for (;;) {
        FileDescriptor c(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
        if (::connect(c.get(), reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) break;
        waiting.push_back(std::move(c));
        ASSERT_LT(waiting.size(), 1000u);
    }
    // True when the work returned true in the child within about 15 s (300 waits of 50 ms); a
    // child that crashes or has to be killed counts as a failure.
    const auto inChild = [](const std::function<bool()>& work) {
        const pid_t child = ::fork();
        // _exit skips the exit handlers and static destructors the child inherited from the test
        // program.
        if (child == 0) ::_exit(work() ? 0 : 1);
        // A fail-safe far beyond the bounds checked inside.
        for (int i = 0; i < 300; ++i) {
            int status = 0;
            if (::waitpid(child, &status, WNOHANG) == child) return WIFEXITED(status) && WEXITSTATUS(status) == 0;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        ::kill(child, SIGKILL);
        ::waitpid(child, nullptr, 0);
        return false;
    };
    using Clock = std::chrono::steady_clock;
    EXPECT_TRUE(inChild([] {
        const auto start = Clock::now();
        int reached = 0;
        for (int i = 0; i < 100; ++i) reached += notifyWidgetHost();
        // The limit is for all hundred together, so one notification may take about 1 ms on
        // average.
        return reached == 0 && Clock::now() - start < std::chrono::milliseconds(100);
    })) << "100 reload notifications";
    EXPECT_TRUE(inChild([] {
        const auto start = Clock::now();
        const bool taken = sendGalleryRequest(300);
        const auto took = Clock::now() - start;
        // The lower bound shows that the request keeps trying for its whole patience instead of
        // giving up at the first refusal; the upper one leaves a second for a slow machine.
        return !taken && took >= std::chrono::milliseconds(300) && took < std::chrono::milliseconds(1300);
    })) << "a gallery request with 300 ms of patience";
    std::filesystem::remove(*path);
}

TEST(WidgetHost, AnAskMarksTheItemForTenSeconds) {
    const double now = wallNow();
    markWidgetAsk(AskIntent{"meeting", "7"}, now);
    auto states = WidgetActionStore::loadStates();
    // Checked before the lookups below, because operator[] would insert a default state for a
    // missing key.
    ASSERT_TRUE(states.count("meeting:7"));
    EXPECT_EQ(states["meeting:7"].phase, ActionPhase::Ask);
    EXPECT_DOUBLE_EQ(states["meeting:7"].until, now + 10);
}

} // namespace
} // namespace tarn::widgets
