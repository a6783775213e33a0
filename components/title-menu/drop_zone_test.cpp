/*
 * Tests file drops first at the copying functions and then through the mounted view. The first
 * test gives the copier a mixture of good and unusable sources, inspects the copies and their
 * folder, and then ages folders to exercise the sweep. The second sends Qt drag and drop events to
 * the view's widget and checks the order and content of the events JavaScript receives. Both use
 * temporary directories for their sources.
 */
#include <sys/stat.h>

#include <fstream>

#include <QApplication>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QMimeData>
#include <QTest>
#include <QUrl>
#include <gtest/gtest.h>

#include "component_screen_test_util.h"
#include "core/app_paths.h"
#include "core/json_fields.h"
#include "testing/temp_dir.h"
#include "title-menu/drop_files.h"
#include "title-menu/tarn_drop_zone_view.h"

namespace tarn::components {
namespace {

namespace fs = std::filesystem;

// Creates the parent folders first, since opening a file for writing does not make them.
void writeDropSource(const fs::path& p, const std::string& text) {
    fs::create_directories(p.parent_path());
    std::ofstream(p) << text;
}

// Goes back from the reported URL to a path, so the URL's encoding of accented names is tested as
// well.
std::string readDropCopy(const std::string& uri) {
    std::ifstream in(QUrl(QString::fromStdString(uri)).toLocalFile().toStdString());
    return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST(DropFiles, CopiesOnlyRegularFilesUnderPlainNamesIntoAPrivateFolder) {
    testutil::TempDir src, root;
    writeDropSource(src / "one/scéna.txt", "INT. BYT - DEN");
    writeDropSource(src / "two/scéna.txt", "jiná");
    writeDropSource(src / "one/poznámky", "bez přípony");
    writeDropSource(src / "one/záběr.xyzzy", "neznámá přípona");
    fs::create_directories(src / "one/složka");
    // The pipe has no writer, so a blocking open would hang the test here.
    ASSERT_EQ(::mkfifo((src / "one/roura").c_str(), 0600), 0);
    const std::vector<std::optional<fs::path>> sources = {
        src / "one/scéna.txt", src / "two/scéna.txt", // the same name: the second is skipped
        src / "one/poznámky",  src / "one/záběr.xyzzy",
        src / "one/složka",                   // a folder
        src / "one/roura",                    // no regular file
        src / "one/chybí.txt",                // missing
        src / "one/..",        fs::path("/"), // names that are no plain names
        std::nullopt};                        // no local file
    const DropResult r = copyDroppedFiles(sources, root.path());
    // Of the ten sources, three are copied; the repeated name, the folder, the pipe, the missing
    // file, the two unusable names and the empty entry make seven.
    EXPECT_EQ(r.skipped, 7);
    ASSERT_EQ(r.files.size(), 3u);
    // The text is 14 bytes of plain ASCII, so its length in characters and in bytes is the same.
    EXPECT_EQ(json::dumpJson(Json{{"name", r.files[0].name}, {"size", r.files[0].size}}),
              R"({"name":"scéna.txt","size":14})");
    EXPECT_EQ(r.files[0].mime, "text/plain");
    EXPECT_EQ(r.files[1].name, "poznámky");
    // A name without an extension gives nothing to look up.
    EXPECT_EQ(r.files[1].mime, std::nullopt);
    EXPECT_EQ(r.files[2].mime, std::nullopt);
    // The first of the two files with the same name was kept and not overwritten by the second.
    EXPECT_EQ(readDropCopy(r.files[0].uri), "INT. BYT - DEN");
    const fs::path folder =
        fs::path(QUrl(QString::fromStdString(r.files[0].uri)).toLocalFile().toStdString()).parent_path();
    EXPECT_EQ(folder.parent_path(), root.path());
    EXPECT_EQ(folder.filename().string().rfind("tarn-drop-", 0), 0u);
    // A UUID without braces is 32 hexadecimal digits and 4 hyphens, 36 characters.
    EXPECT_EQ(folder.filename().string().size(), std::string("tarn-drop-").size() + 36);
    // Owner access and nothing for group or others is what makes the folder private.
    EXPECT_EQ(fs::status(folder).permissions() & fs::perms::all, fs::perms::owner_all);
    EXPECT_EQ(dropResultJson(r)["files"][1]["mime"], Json(nullptr));

    // Each drop has its own folder; old ones are swept, fresh ones and others stay.
    const DropResult again = copyDroppedFiles({src / "one/scéna.txt"}, root.path());
    ASSERT_EQ(again.files.size(), 1u);
    // The same file dropped again gets a new URL because its folder has a new UUID.
    EXPECT_NE(again.files[0].uri, r.files[0].uri);
    fs::create_directories(root / "tarn-drop-old");
    fs::create_directories(root / "něco-jiného");
    // 48 hours is past the default limit of 24. Both folders get this age, so the name alone
    // decides which one is removed.
    const auto old = fs::file_time_type::clock::now() - std::chrono::hours(48);
    fs::last_write_time(root / "tarn-drop-old", old);
    fs::last_write_time(root / "něco-jiného", old);
    // The two folders made by the drops above carry the prefix but are fresh, so the count is one.
    EXPECT_EQ(sweepOldDropFolders(root.path()), 1u);
    EXPECT_FALSE(fs::exists(root / "tarn-drop-old"));
    EXPECT_TRUE(fs::exists(root / "něco-jiného"));
    EXPECT_TRUE(fs::exists(folder));
}

// Runs the whole path from drag to JavaScript report, with a folder placed between two files to
// show that it is skipped without breaking their order.
TEST(TarnDropZoneView, ADropOfFilesAndAFolderCopiesOnlyTheFiles) {
    test::ComponentScreen s(std::type_identity<TarnDropZoneModule>{}, "TarnDropZone");
    s.mount("TarnDropZone.TarnDropZoneView", "", "'onDropTarget', 'onDropFiles'");
    auto& v = s.view<TarnDropZoneView>();
    QWidget* area = v.ui::QtViewWidget::widget();
    ASSERT_NE(area, nullptr);
    testutil::TempDir src;
    writeDropSource(src / "a/střih.mov", "0123456789");
    writeDropSource(src / "b/hudba.wav", "RIFF");
    fs::create_directories(src / "c/záběry");

    QMimeData data;
    data.setUrls({QUrl::fromLocalFile(QString::fromStdString((src / "a/střih.mov").string())),
                  QUrl::fromLocalFile(QString::fromStdString((src / "c/záběry").string())),
                  QUrl::fromLocalFile(QString::fromStdString((src / "b/hudba.wav").string()))});
    const QPoint at(10, 10);
    // The source offers both copy and move.
    QDragEnterEvent enter(at, Qt::CopyAction | Qt::MoveAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(area, &enter);
    EXPECT_TRUE(enter.isAccepted());
    // The view must settle on copy, since a move would tell the source that it may delete its
    // originals.
    EXPECT_EQ(enter.dropAction(), Qt::CopyAction);
    QDropEvent drop(at, Qt::CopyAction | Qt::MoveAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(area, &drop);
    std::string events;
    // The report arrives some time after the drop event returns, so events are gathered over
    // several polls and joined with spaces until a target event follows the report.
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            if (const std::string more = s.events(); !more.empty()) events += (events.empty() ? "" : " ") + more;
            // The session's end follows the report.
            const auto files = events.find("onDropFiles");
            return files != std::string::npos && events.find("onDropTarget", files) != std::string::npos;
        },
        20000))
        << events;
    // Active on entering, inactive at the drop and when the session ends.
    const auto filesAt = events.find("onDropFiles:");
    EXPECT_EQ(events.substr(0, filesAt), R"(onDropTarget:{"active":true} onDropTarget:{"active":false} )");
    // "onDropFiles:" is 12 characters long. The JSON starts right after it and runs up to the
    // space before the next target event.
    const Json report = Json::parse(events.substr(filesAt + 12, events.find(" onDropTarget", filesAt) - filesAt - 12));
    // That event's JSON contains no space, so the text after the last space is the whole final
    // event.
    EXPECT_EQ(events.substr(events.rfind(' ') + 1), R"(onDropTarget:{"active":false})");
    // The one skip is the folder.
    EXPECT_EQ(report["skipped"], 1);
    ASSERT_EQ(report["files"].size(), 2u);
    EXPECT_EQ(report["files"][0]["name"], "střih.mov");
    // The source text is ten digits, one byte each.
    EXPECT_EQ(report["files"][0]["size"], 10);
    EXPECT_EQ(report["files"][0]["mime"], "video/quicktime");
    EXPECT_EQ(report["files"][1]["name"], "hudba.wav");
    EXPECT_EQ(readDropCopy(report["files"][1]["uri"].get<std::string>()), "RIFF");
    // The prefix is built with the same URL conversion as the report, so any encoded characters in
    // the temporary path match.
    const std::string tempUri =
        QUrl::fromLocalFile(QString::fromStdString(AppPaths::temporary()->string())).toString().toStdString();
    EXPECT_EQ(report["files"][0]["uri"].get<std::string>().rfind(tempUri + "/tarn-drop-", 0), 0u);

    // Disabled, the view declines the drag.
    s.eval("v.setProps({ enabled: false }); 0");
    // The new prop has to reach the view before the next drag is sent.
    s.settle();
    QDragEnterEvent declined(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(area, &declined);
    EXPECT_FALSE(declined.isAccepted());
    // A declined drag must not report the target as active either.
    EXPECT_EQ(s.events(), "");
}

} // namespace
} // namespace tarn::components
