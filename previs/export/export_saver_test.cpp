/*
 * Checks the save flow on real files and the desktop dialog on a temporary home. In the fixture
 * tests a fake picker holds each callback until the test answers it, and main-queue work runs only
 * when the test steps the virtual clock, so the state between request and answer can be examined.
 * The copy itself runs in real time, which is why settle() both steps the clock and sleeps. The
 * dialog test drives the Qt picker directly, without a save behind it.
 */
#include "export/export_saver.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QFileDialog>
#include <QUrl>
#include <QWidget>
#include <cstdlib>
#include <fstream>
#include <thread>

#include "core/app_paths.h"
#include "core/scheduler.h"
#include "export/export_files.h"
#include "testing/temp_dir.h"

namespace tarn::previs {
namespace {

// Keeps the callback instead of answering, so a test decides when and how the dialog closes.
// answer() may be called only after a present(), because it calls the kept callback unchecked; the
// exchange empties it, so each callback is used once.
class FakeSavePicker final : public SaveAsPicker {
public:
    bool window = true;
    std::vector<std::string> offered;
    std::function<void(std::optional<fs::path>)> pending;
    bool hasWindow() override { return window; }
    void present(const std::string& name, std::function<void(std::optional<fs::path>)> done) override {
        offered.push_back(name);
        pending = std::move(done);
    }
    void answer(std::optional<fs::path> p) { std::exchange(pending, nullptr)(std::move(p)); }
};

std::string uriOf(const fs::path& p) {
    return QUrl::fromLocalFile(QString::fromStdString(p.string())).toString(QUrl::FullyEncoded).toStdString();
}

struct SaverFixture : ::testing::Test {
    VirtualClock clock;
    // Declared after the clock it refers to, so it is built later and destroyed earlier.
    ScopedMainQueue useClock{clock};
    std::shared_ptr<FakeSavePicker> picker = std::make_shared<FakeSavePicker>();
    std::optional<ExportResult<std::string>> result;

    void save(const std::string& uri, const std::string& name) {
        // An answer left from an earlier save would end settle() before the new one arrives.
        result.reset();
        ExportSaver::save(uri, name, picker, [this](ExportResult<std::string> r) { result = std::move(r); });
    }
    void settle() {
        // Up to 2000 rounds with a 1 ms sleep, so about two seconds or a little more. If no answer
        // comes by then, result stays empty and the caller's assertion fails.
        for (int i = 0; i < 2000 && !result; ++i) {
            clock.runPending();
            if (!result) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }
    fs::path exported(const std::string& name, const std::string& bytes) {
        auto dir = exportDirectory();
        std::ofstream(*dir / name) << bytes;
        return *dir / name;
    }
};

TEST_F(SaverFixture, CopiesUnderTheChosenNameAndOffersACleanName) {
    const fs::path file = exported("saver-a.mp4", "movie bytes");
    testutil::TempDir target;
    save(uriOf(file), "Scéna 3: Úvod/konec");
    // The colon and the slash are dropped, spaces and Czech letters stay, and the extension is
    // added.
    ASSERT_EQ(picker->offered, std::vector<std::string>{"Scéna 3 Úvodkonec.mp4"});
    EXPECT_TRUE(ExportSaver::active());
    // A second save while the dialog is open is busy.
    std::optional<ExportResult<std::string>> second;
    // The second answer goes to its own variable so that it cannot be taken for the first save's.
    // It too is delivered through the main queue, hence the clock step before it is checked.
    ExportSaver::save(uriOf(file), "x", picker, [&](ExportResult<std::string> r) { second = r; });
    clock.runPending();
    ASSERT_TRUE(second && !*second);
    EXPECT_EQ(second->error(), ExportFailure::busy);

    picker->answer(target / "Úvod.mp4");
    settle();
    ASSERT_TRUE(result && *result);
    EXPECT_EQ(**result, "saved");
    EXPECT_FALSE(ExportSaver::active());
    std::ifstream in(target / "Úvod.mp4");
    std::string copied((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(copied, "movie bytes");
    EXPECT_TRUE(fs::exists(file)); // the source stays
    std::size_t entries = 0;
    for ([[maybe_unused]] const auto& e : fs::directory_iterator(target.path())) ++entries;
    EXPECT_EQ(entries, 1u); // no partial file left beside it

    // A long Czech name (244 bytes) is saved as it is; one past what the file
    // system takes is refused as a name, not as a full disk.
    std::string longName;
    // Each ž is two bytes in UTF-8, so this makes 240. With ".mp4" the name has 244 bytes; seven
    // more ž make it 258, past the 255 bytes that Linux file systems commonly allow.
    for (int i = 0; i < 120; ++i) longName += "ž";
    for (const auto& [name, saved] : {std::pair{longName + ".mp4", true}, std::pair{longName + "žžžžžžž.mp4", false}}) {
        SCOPED_TRACE(name.size());
        save(uriOf(file), "x");
        picker->answer(target / name);
        settle();
        ASSERT_TRUE(result);
        if (saved) {
            ASSERT_TRUE(*result) << exportFailureName(result->error());
            std::ifstream longIn(target / name);
            EXPECT_EQ(std::string(std::istreambuf_iterator<char>(longIn), std::istreambuf_iterator<char>()),
                      "movie bytes");
        } else {
            ASSERT_FALSE(*result);
            EXPECT_EQ(result->error(), ExportFailure::invalid);
        }
    }
    entries = 0;
    for ([[maybe_unused]] const auto& e : fs::directory_iterator(target.path())) ++entries;
    // Úvod.mp4 and the first long name; the refused one left nothing behind.
    EXPECT_EQ(entries, 2u);

    // Cancelled, then an empty name.
    save(uriOf(file), "");
    // An empty suggestion falls back to a default name.
    EXPECT_EQ(picker->offered.back(), "Animatik.mp4");
    picker->answer(std::nullopt);
    settle();
    ASSERT_TRUE(result && *result);
    // Closing the dialog is a successful result with its own text, not an error.
    EXPECT_EQ(**result, "cancelled");
    fs::remove(file);
}

TEST_F(SaverFixture, OnlyFilesOfTheExportAndCapturesFolders) {
    // A still from the captures folder is accepted too, and keeps its .jpg extension.
    const fs::path still = AppPaths::caches() / "previs-captures" / "saver-still.jpg";
    fs::create_directories(still.parent_path());
    std::ofstream(still) << "jpeg";
    save(uriOf(still), "Záběr");
    ASSERT_EQ(picker->offered.size(), 1u);
    EXPECT_EQ(picker->offered.back(), "Záběr.jpg");
    picker->answer(std::nullopt);
    settle();

    const fs::path other = AppPaths::caches() / "previs-audio" / "saver-other.m4a";
    fs::create_directories(other.parent_path());
    std::ofstream(other) << "audio";
    const fs::path folder = *exportDirectory() / "save-folder";
    fs::create_directories(folder);
    const fs::path link = *exportDirectory() / "saver-link.mp4";
    // create_symlink throws when the name exists, so a link left by an earlier run is removed
    // first.
    fs::remove(link);
    fs::create_symlink(other, link);
    // In order: a file in another cache folder, a directory, a link inside the export folder that
    // leads out of it, a web address, a bare path without a scheme, and a file URL outside both
    // folders.
    for (const std::string& uri : {uriOf(other), uriOf(folder), uriOf(link), std::string("https://example.com/a.mp4"),
                                   std::string("/etc/passwd"), uriOf("/etc/passwd")}) {
        save(uri, "x");
        settle();
        ASSERT_TRUE(result && !*result) << uri;
        EXPECT_EQ(result->error(), ExportFailure::invalid) << uri;
    }
    // Still only the offer for the still image: these were refused before the picker was shown.
    EXPECT_EQ(picker->offered.size(), 1u);

    const fs::path file = exported("saver-b.mp4", "b");
    picker->window = false;
    save(uriOf(file), "x");
    settle();
    ASSERT_TRUE(result && !*result);
    EXPECT_EQ(result->error(), ExportFailure::failed);

    // A destination that cannot be written: noDisk, and the next save works.
    picker->window = true;
    save(uriOf(file), "x");
    // Nothing can be created under /proc, so the copy fails for a reason other than the name
    // itself.
    picker->answer(fs::path("/proc/no-such-folder/x.mp4"));
    settle();
    ASSERT_TRUE(result && !*result);
    EXPECT_EQ(result->error(), ExportFailure::noDisk);
    EXPECT_FALSE(ExportSaver::active());
    for (const auto& p : {still, other, link, file}) fs::remove(p);
    fs::remove(folder);
}

// The desktop's save dialog starts in the user's videos, else documents, never the working folder.
TEST(SaveDialog, OpensInTheUsersVideosElseDocuments) {
    testutil::TempDir home;
    // setenv may invalidate what getenv returned, so the values are copied first. Afterwards
    // oldConfig only tells whether the variable was set.
    const std::string oldHome = std::getenv("HOME") ? std::getenv("HOME") : "";
    const char* oldConfig = std::getenv("XDG_CONFIG_HOME");
    const std::string savedConfig = oldConfig ? oldConfig : "";
    setenv("HOME", home.path().c_str(), 1);
    // Qt reads the user's folder settings from the configuration folder, so the real ones must not
    // be found there.
    setenv("XDG_CONFIG_HOME", (home / ".config").c_str(), 1);
    QWidget window;
    window.show();
    auto picker = makeFileDialogSavePicker();
    ASSERT_TRUE(picker->hasWindow());
    struct Case {
        const char* create;
        const char* opensIn;
    };
    // Neither folder: home; documents only; then videos as well.
    for (const Case& c : {Case{nullptr, ""}, Case{"Documents", "Documents"}, Case{"Videos", "Videos"}}) {
        if (c.create) fs::create_directory(home / c.create);
        std::optional<std::optional<fs::path>> answer;
        picker->present("zaber.mp4", [&](std::optional<fs::path> p) { answer = std::move(p); });
        auto* dialog = window.findChild<QFileDialog*>();
        ASSERT_NE(dialog, nullptr);
        EXPECT_EQ(fs::path(dialog->directory().absolutePath().toStdString()),
                  *c.opensIn ? home / c.opensIn : home.path())
            << c.opensIn;
        dialog->reject();
        // The dialog is deleted through a deferred event and no event loop runs here, so the event
        // is delivered by hand. Otherwise findChild could return the old dialog in the next round.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        ASSERT_TRUE(answer.has_value());
        EXPECT_FALSE(answer->has_value()) << "closing the dialog saves nothing";
    }
    setenv("HOME", oldHome.c_str(), 1);
    if (oldConfig)
        setenv("XDG_CONFIG_HOME", savedConfig.c_str(), 1);
    else
        unsetenv("XDG_CONFIG_HOME");
}

} // namespace
} // namespace tarn::previs
