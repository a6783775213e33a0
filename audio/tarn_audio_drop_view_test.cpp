/*
 * Tests the drop view without a real drag: the Qt events are built by hand and sent straight to
 * the widget, and what the view reports is collected in a list. Dropper holds the view together
 * with that list, and its drop polls for the result because the copy is made on a worker and
 * reported through the main thread. The last two tests need no drag: one renders the widget and
 * looks at its pixels, the other calls the file helpers directly.
 */
#include "audio/tarn_audio_drop_view.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>

#include <QCoreApplication>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QImage>
#include <QMimeData>
#include <QPalette>
#include <QUrl>
#include <QWidget>
#include <gtest/gtest.h>

#include "audio/audio_drop.h"
#include "audio/audio_test_support.h"
#include "host/test_modules.h"

namespace tarn::audio {
namespace {

// A tiny WAV: found to be audio by its content whatever its name.
fs::path wavFile(const std::string& name, std::int64_t size = 0) {
    fs::path dir = testing::fixtureDir() / "drops";
    fs::create_directories(dir);
    fs::path p = dir / name;
    auto le32 = [](std::uint32_t v) { return std::string{char(v), char(v >> 8), char(v >> 16), char(v >> 24)}; };
    auto le16 = [](std::uint16_t v) { return std::string{char(v), char(v >> 8)}; };
    // PCM, one channel, 8000 samples a second, 8 bits each. The eight data bytes are 0x80, silence
    // in unsigned 8 bit audio, so the clip lasts 1 ms. The file is 52 bytes long and the RIFF size
    // counts the 44 after its first 8.
    std::string h = "RIFF" + le32(36 + 8) + "WAVEfmt " + le32(16) + le16(1) + le16(1) + le32(8000) + le32(8000) +
                    le16(1) + le16(8) + "data" + le32(8) + std::string(8, '\x80');
    std::ofstream(p, std::ios::binary | std::ios::trunc) << h;
    // Grows the file with zeros after the header was written, so the header still announces 8 data
    // bytes whatever the size.
    if (size > 0) fs::resize_file(p, static_cast<std::uintmax_t>(size)); // sparse
    return p;
}

// The event sink captures this, so a Dropper has to stay where it was constructed.
struct Dropper {
    TarnAudioDropView view;
    std::vector<std::pair<std::string, Json>> events;
    Dropper() {
        view.setEventSink([this](const std::string& e, const Json& p) { events.emplace_back(e, p); });
    }
    // sendEvent delivers before it returns, so the mime data may live on the stack and the
    // accepted flag can be read right after.
    bool enter(const std::vector<fs::path>& files) {
        QMimeData data;
        QList<QUrl> urls;
        for (const auto& f : files) urls << QUrl::fromLocalFile(QString::fromStdString(f.string()));
        data.setUrls(urls);
        QDragEnterEvent e(QPoint(1, 1), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(view.widget(), &e);
        return e.isAccepted();
    }
    Json drop(const std::vector<fs::path>& files) {
        // A drop follows an enter, as in a real drag. Without it no hover would be on and the view
        // would send onDropAudio alone.
        enter(files);
        QMimeData data;
        QList<QUrl> urls;
        for (const auto& f : files) urls << QUrl::fromLocalFile(QString::fromStdString(f.string()));
        data.setUrls(urls);
        QDropEvent e(QPointF(1, 1), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(view.widget(), &e);
        auto isDrop = [](const auto& ev) { return ev.first == "onDropAudio"; };
        EXPECT_TRUE(host::test::waitUntil([&] { return std::any_of(events.begin(), events.end(), isDrop); }, 60000));
        auto it = std::find_if(events.begin(), events.end(), isDrop);
        // After a timeout this is a null value, which the is_object check of a caller catches.
        return it == events.end() ? Json() : it->second;
    }
};

TEST(TarnAudioDropView, CopiesTheFirstAudioFileWithItsExtension) {
    struct Case {
        std::string file;
        std::string ext;
        std::string name;
    };
    // "WAV" comes back in lower case. An extension with a tilde, one of nine letters and a missing
    // one all become "audio". The contents are WAV throughout, yet "mp3" is kept: the copy's
    // extension follows the name, not the contents.
    const Case cases[] = {
        {"Intro.WAV", "wav", "Intro"},           {"take.w~v", "audio", "take"}, {"x.abcdefghi", "audio", "x"},
        {"noextension", "audio", "noextension"}, {"a.mp3", "mp3", "a"},
    };
    for (const auto& c : cases) {
        Dropper d;
        Json p = d.drop({wavFile(c.file)});
        ASSERT_TRUE(p.is_object()) << c.file;
        EXPECT_FALSE(p.contains("error")) << c.file;
        EXPECT_EQ(fs::path(p["uri"].get<std::string>()).extension(), "." + c.ext) << c.file;
        EXPECT_EQ(p["name"], c.name) << c.file;
        // The order is hover on, hover off, then the copy's report, so the first two entries are
        // known once drop returns.
        EXPECT_EQ(d.events.front().first, "onDropHover");
        EXPECT_EQ(d.events.front().second["active"], true);
        EXPECT_EQ(d.events[1].second["active"], false);
    }
}

TEST(TarnAudioDropView, OnlyTheFirstAudioItemAndNoneWithoutAudio) {
    fs::path text = testing::fixtureDir() / "drops" / "notes.txt";
    fs::create_directories(text.parent_path());
    std::ofstream(text) << "plain text\n";
    Dropper d;
    // The text file comes first but is no audio, so the second item is taken and the third is left
    // alone.
    Json p = d.drop({text, wavFile("second.wav"), wavFile("third.wav")});
    EXPECT_EQ(p["name"], "second");
    EXPECT_EQ(std::count_if(d.events.begin(), d.events.end(), [](auto& e) { return e.first == "onDropAudio"; }), 1);

    Dropper none;
    EXPECT_FALSE(none.enter({text}));
    EXPECT_TRUE(none.events.empty());
}

TEST(TarnAudioDropView, SizeLimit) {
    Dropper atLimit;
    // The limit is inclusive: a file of exactly kMaxDropBytes is copied whole, and one byte more
    // gives "tooBig" with an empty uri.
    Json ok = atLimit.drop({wavFile("limit.wav", kMaxDropBytes)});
    ASSERT_FALSE(ok.contains("error"));
    fs::path copy = ok["uri"].get<std::string>().substr(7);
    EXPECT_EQ(fileSize(copy), kMaxDropBytes);
    fs::remove(copy);
    Dropper over;
    Json big = over.drop({wavFile("over.wav", kMaxDropBytes + 1)});
    EXPECT_EQ(big["error"], "tooBig");
    EXPECT_EQ(big["uri"], "");
    fs::remove(testing::fixtureDir() / "drops" / "limit.wav");
    fs::remove(testing::fixtureDir() / "drops" / "over.wav");
}

// The host's views draw no borders: the drop area marks itself with a frame,
// one that stands out from the window in the light and in the dark look.
TEST(TarnAudioDropView, TheAreaShowsItsFrame) {
    for (const bool dark : {false, true}) {
        SCOPED_TRACE(dark ? "dark" : "light");
        TarnAudioDropView view;
        QWidget* w = view.widget();
        QPalette look = w->palette();
        look.setColor(QPalette::Window, dark ? QColor(30, 30, 30) : QColor(242, 242, 242));
        look.setColor(QPalette::WindowText, dark ? QColor(240, 240, 240) : QColor(0, 0, 0));
        w->setPalette(look);
        // The widget paints just its frame, so the window colour is in the picture only when Qt
        // fills the background.
        w->setAutoFillBackground(true);
        w->resize(240, 120);
        const QImage shot = w->grab().toImage();
        const QRgb inside = shot.pixel(120, 60);
        // Column 1 lies under the left frame line, and rows 10 to 109 keep clear of the corners
        // with their radius of 8. With dashes of 9 and gaps of 6 about 60 of the 100 rows should
        // be inked, twice what is asked for. Ink at 0.45 over three quarters of a pixel shifts the
        // grey by about 82 in the light look and 71 in the dark one, both above 40.
        int framed = 0;
        for (int y = 10; y < 110; ++y)
            if (std::abs(qGray(shot.pixel(1, y)) - qGray(inside)) > 40) ++framed;
        EXPECT_GT(framed, 30) << "the left edge looks like the inside";
        EXPECT_EQ(shot.pixel(60, 30), inside) << "the frame stays at the edge";
    }
}

TEST(AudioDrop, NamesAndLinks) {
    EXPECT_EQ(dropDisplayName("/x/Intro.m4a"), "Intro");
    // A suggested name wins over the file's own and is cut to 200 characters.
    EXPECT_EQ(dropDisplayName("/x/a.wav", std::string(250, 'n')), std::string(200, 'n'));
    fs::path target = wavFile("target.wav");
    fs::path link = testing::fixtureDir() / "drops" / "link.wav";
    // create_symlink throws when the path exists, so a link from an earlier run has to go first.
    fs::remove(link);
    fs::create_symlink(target, link);
    EXPECT_EQ(copyIntoLocalDirectory(link).error(), AudioFailure::failed); // regular files only
    EXPECT_EQ(copyIntoLocalDirectory(testing::fixtureDir()).error(), AudioFailure::failed);
}

} // namespace
} // namespace tarn::audio
