/*
 * Runs whole exports through AnimaticExportSession and judges them from outside: by the failure a
 * call answers, by the files left in the export folder, and by what ffprobe reads back from the
 * MP4. The helpers at the top build a valid configuration, matching frames and a synthetic picture
 * source; writeFrames chains start, writeFrame and finish for tests that care only about the
 * resulting file. The session slot is shared by the process, so a test finishes or cancels its
 * session before the next start, which would answer busy otherwise. Sound tracks are generated
 * with the ffmpeg program, so ffmpeg and ffprobe must both be on the path.
 */
#include "export/animatic_export_session.h"

#include <gtest/gtest.h>

#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QStandardPaths>
#include <QUrl>
#include <algorithm>
#include <chrono>
#include <cstring>
#include <fstream>
#include <future>
#include <thread>

#include "core/app_paths.h"
#include "core/logger.h"
#include "export/export_files.h"
#include "testing/temp_dir.h"

namespace tarn::previs {
namespace {

using namespace std::chrono_literals;

// Valid as it stands, so a test that changes one field knows which field caused the answer. The
// frame count is the declared total, which bounds the indices; a test may write fewer frames than
// that.
NativeExportConfig smallConfig(std::int64_t frames = 12) {
    NativeExportConfig c;
    c.width = 64;
    c.height = 36;
    c.fps = 24;
    c.codec = "h264";
    c.bitrate = 500'000;
    c.keyInterval = 24;
    c.totalFrames = frames;
    c.quality = "fast";
    return c;
}

// Start and length follow from the index and the rate: index 5 at 24 fps starts at 5/24 s and
// lasts 1/24 s. The fit covers the whole picture, so there are no letterbox bars. Any camera other
// than "cam" gets no picture from SyntheticSource.
NativeExportFrame frameAt(std::int64_t index, const NativeExportConfig& c, std::optional<std::string> camera = "cam") {
    NativeExportFrame f;
    f.index = index;
    f.cameraId = std::move(camera);
    f.timeSec = static_cast<double>(index) / static_cast<double>(c.fps);
    f.durationSec = 1.0 / static_cast<double>(c.fps);
    f.fit = {0, 0, static_cast<double>(c.width), static_cast<double>(c.height)};
    return f;
}

// A moving gradient at the fit's size; no picture for an unknown camera.
class SyntheticSource final : public ExportFrameSource {
public:
    // The returned picture points into the pixels member, so it holds only until the next render,
    // which may resize or overwrite that buffer. Unknown cameras and warm frames answer with an
    // empty optional, which is a success and not a failure.
    ExportResult<std::optional<ExportPicture>> render(const NativeExportFrame& frame, const ExportRect& fit) override {
        ++calls;
        if (frame.cameraId != "cam") return std::optional<ExportPicture>{};
        if (frame.warm) return std::optional<ExportPicture>{};
        // One row, shifted by the frame index, repeated down the picture.
        pixels.resize(static_cast<std::size_t>(fit.w * fit.h * 4));
        std::vector<std::uint8_t> row(static_cast<std::size_t>(fit.w * 4));
        for (std::int64_t x = 0; x < fit.w; ++x) {
            auto* p = &row[static_cast<std::size_t>(x * 4)];
            // Blue moves by 4 for each frame and wraps at 256: x 10 in frame 3 gives 22, x 250 in
            // frame 2 gives 258 & 255 = 2. Successive frames therefore differ and the encoder has
            // motion to work on.
            p[0] = static_cast<std::uint8_t>((x + frame.index * 4) & 0xff);
            p[1] = 90;
            p[2] = 200;
            // Full alpha makes the premultiplied colour equal to the plain one, so the values
            // above need no scaling.
            p[3] = 255;
        }
        // Rows are packed without padding, matching the stride of w * 4 returned below: at 64
        // wide, row 2 starts at byte 512.
        for (std::int64_t y = 0; y < fit.h; ++y)
            std::copy(row.begin(), row.end(), pixels.begin() + static_cast<std::ptrdiff_t>(y * fit.w * 4));
        return std::optional<ExportPicture>(ExportPicture{pixels.data(), fit.w, fit.h, fit.w * 4});
    }
    std::vector<std::uint8_t> pixels;
    int calls = 0;
};

// Returns ffprobe's JSON report on the file's streams and container. The checks are EXPECT because
// ASSERT cannot be used in a function that returns a value; after a failed run the object is empty
// and the caller's comparisons fail too.
QJsonObject probe(const fs::path& file, const QStringList& extra = {}) {
    QProcess p;
    QStringList args{"-v", "error", "-print_format", "json", "-show_streams", "-show_format"};
    args << extra << QString::fromStdString(file.string());
    p.start("ffprobe", args);
    EXPECT_TRUE(p.waitForFinished(60000));
    EXPECT_EQ(p.exitCode(), 0) << p.readAllStandardError().toStdString();
    return QJsonDocument::fromJson(p.readAllStandardOutput()).object();
}

// The first stream of the given type, or an empty object when there is none. Fields read from an
// empty object come back as empty strings or 0, so a missing stream shows up as a failed
// comparison and not as a crash.
QJsonObject streamOf(const QJsonObject& probed, const QString& type) {
    for (const auto& s : probed["streams"].toArray())
        if (s.toObject()["codec_type"].toString() == type) return s.toObject();
    return {};
}

// The reverse of fileUri: percent-encoding is undone, so the result can be handed to the file
// system.
fs::path pathOf(const std::string& uri) { return QUrl(QString::fromStdString(uri)).toLocalFile().toStdString(); }

// A sine tone made by the ffmpeg program, in the file's container with `codec`.
fs::path makeTone(const fs::path& file, double seconds, int hz = 440, const QString& codec = "aac") {
    // ffmpeg does not create missing folders, so the parent has to exist first. It picks the
    // container from the file name's extension, and -y replaces a file left by an earlier run
    // without asking.
    fs::create_directories(file.parent_path());
    QProcess p;
    p.start("ffmpeg",
            {"-v", "error", "-y", "-f", "lavfi", "-i", QString("sine=frequency=%1:duration=%2").arg(hz).arg(seconds),
             "-c:a", codec, QString::fromStdString(file.string())});
    EXPECT_TRUE(p.waitForFinished(60000));
    EXPECT_EQ(p.exitCode(), 0) << p.readAllStandardError().toStdString();
    return file;
}

// A sine tone as AAC in an M4A file.
fs::path makeAac(const fs::path& file, double seconds) { return makeTone(file, seconds); }

// Percent-encodes the path, so spaces and accented letters in the temporary or home folder still
// give a valid file URL.
std::string fileUri(const fs::path& p) {
    return QUrl::fromLocalFile(QString::fromStdString(p.string())).toString(QUrl::FullyEncoded).toStdString();
}

// Exports the given number of frames, starting at index 0, and returns the finished file. An empty
// path means that a step failed, which callers check before probing. The file outlives the session
// that goes out of scope here, so the caller has to remove it.
fs::path writeFrames(const NativeExportConfig& c, std::int64_t frames) {
    auto session = AnimaticExportSession::start(c);
    EXPECT_TRUE(session);
    if (!session) return {};
    SyntheticSource source;
    for (std::int64_t i = 0; i < frames; ++i) EXPECT_TRUE((*session)->writeFrame(frameAt(i, c), source));
    auto done = (*session)->finish();
    EXPECT_TRUE(done);
    return done ? pathOf(done->uri) : fs::path{};
}

// Writes 100 of the 120 declared frames, so the expected length of 100 / 25 = 4.0 s shows that the
// duration follows the frames written and not the declared total, which would give 4.8 s.
TEST(AnimaticExportSessionTest, HundredFramesOf1080pReadBackAsH264High) {
    NativeExportConfig c = smallConfig(120);
    c.width = 1920;
    c.height = 1080;
    c.fps = 25;
    c.bitrate = 4'000'000;
    auto session = AnimaticExportSession::start(c);
    ASSERT_TRUE(session);
    SyntheticSource source;
    int thumbnails = 0;
    (*session)->onThumbnail = [&](const ExportThumbnail&) { ++thumbnails; };
    for (std::int64_t i = 0; i < 100; ++i) ASSERT_TRUE((*session)->writeFrame(frameAt(i, c), source)) << i;
    ASSERT_TRUE((*session)->thumbnail());
    // The thumbnail is scaled to 480 on its longer side with the aspect ratio kept: 1080 * 480 /
    // 1920 = 270.
    EXPECT_EQ((*session)->thumbnail()->width, 480);
    EXPECT_EQ((*session)->thumbnail()->height, 270);
    EXPECT_GE(thumbnails, 1);
    auto done = (*session)->finish();
    ASSERT_TRUE(done);
    EXPECT_DOUBLE_EQ(done->durationSec, 4.0);
    const fs::path file = pathOf(done->uri);
    // The byte count must be that of the closed file, so finish may measure it only after
    // everything, the index included, has been written.
    EXPECT_EQ(done->bytes, static_cast<std::int64_t>(fs::file_size(file)));

    const QJsonObject probed = probe(file);
    const QJsonObject v = streamOf(probed, "video");
    EXPECT_EQ(v["codec_name"].toString(), "h264");
    EXPECT_EQ(v["profile"].toString(), "High");
    EXPECT_EQ(v["width"].toInt(), 1920);
    EXPECT_EQ(v["height"].toInt(), 1080);
    EXPECT_EQ(v["pix_fmt"].toString(), "yuv420p");
    EXPECT_EQ(v["color_primaries"].toString(), "bt709");
    EXPECT_EQ(v["color_transfer"].toString(), "bt709");
    EXPECT_EQ(v["color_space"].toString(), "bt709");
    EXPECT_EQ(v["nb_frames"].toString(), "100");
    EXPECT_NEAR(v["duration"].toString().toDouble(), 4.0, 1e-6);
    EXPECT_NEAR(probed["format"].toObject()["duration"].toString().toDouble(), 4.0, 1e-6);

    // The index is at the front: a player starts before the whole file arrived.
    std::ifstream in(file, std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    ASSERT_NE(bytes.find("moov"), std::string::npos);
    EXPECT_LT(bytes.find("moov"), bytes.find("mdat"));

    // The thumbnail is held in memory, so it can be written even after finish. The check has two
    // levels: the call must succeed, and its optional must hold a file.
    auto thumb = (*session)->writeThumbnail(1000);
    ASSERT_TRUE(thumb && *thumb);
    fs::remove(file);
}

// The hvc1 tag says that the parameter sets are in the sample description and not in the stream.
// Apple's players refuse HEVC in MP4 under the other common tag, hev1, so the tag is checked along
// with the codec.
TEST(AnimaticExportSessionTest, HevcIsMainProfileTaggedForPlayers) {
    NativeExportConfig c = smallConfig(3);
    c.codec = "hevc";
    c.width = c.height = 64;
    const fs::path file = writeFrames(c, 3);
    ASSERT_FALSE(file.empty());
    const QJsonObject v = streamOf(probe(file), "video");
    EXPECT_EQ(v["codec_name"].toString(), "hevc");
    EXPECT_EQ(v["profile"].toString(), "Main");
    EXPECT_EQ(v["codec_tag_string"].toString(), "hvc1");
    EXPECT_EQ(v["color_primaries"].toString(), "bt709");
    fs::remove(file);
}

TEST(AnimaticExportSessionTest, StartRefusesBadConfigurations) {
    // Gives a valid configuration with one change applied, so each row below is refused for that
    // change alone.
    auto bad = [](auto change) {
        NativeExportConfig c = smallConfig();
        change(c);
        return c;
    };
    // The sizes sit just past a limit or break parity: 8194 is even but too wide, 37 is in range
    // but odd. 24 * 3600 + 1 frames is one more than an hour at 24 fps. "H264" and "Best" show
    // that names are matched by case. The sound tracks are a remote address, a file outside the
    // app's folders and a file that does not exist.
    const NativeExportConfig rows[] = {
        bad([](auto& c) { c.width = 15; }),
        bad([](auto& c) { c.width = 8194; }),
        bad([](auto& c) { c.height = 37; }),
        bad([](auto& c) { c.fps = 60; }),
        bad([](auto& c) { c.codec = "H264"; }),
        bad([](auto& c) { c.bitrate = 99'999; }),
        bad([](auto& c) { c.keyInterval = 0; }),
        bad([](auto& c) { c.keyInterval = 601; }),
        bad([](auto& c) { c.totalFrames = 0; }),
        bad([](auto& c) { c.totalFrames = 24 * 3600 + 1; }),
        bad([](auto& c) { c.quality = "Best"; }),
        bad([](auto& c) { c.audioUri = "https://example.com/a.m4a"; }),
        bad([](auto& c) { c.audioUri = "file:///etc/passwd"; }),
        bad([](auto& c) { c.audioUri = fileUri(AppPaths::caches() / "missing.m4a"); }),
    };
    for (const auto& c : rows) {
        auto s = AnimaticExportSession::start(c);
        ASSERT_FALSE(s);
        EXPECT_EQ(s.error(), ExportFailure::invalid) << c.width << "x" << c.height << " " << c.codec;
    }
    // 16 × 16 passes.
    NativeExportConfig tiny = smallConfig();
    tiny.width = tiny.height = 16;
    auto s = AnimaticExportSession::start(tiny);
    ASSERT_TRUE(s);
    (*s)->cancel();
}

TEST(AnimaticExportSessionTest, BusyNoDiskNoEncoderAndAudioWithoutSound) {
    NativeExportConfig c = smallConfig();
    {
        auto first = AnimaticExportSession::start(c);
        ASSERT_TRUE(first);
        EXPECT_EQ(AnimaticExportSession::current(), *first);
        auto second = AnimaticExportSession::start(c);
        ASSERT_FALSE(second);
        EXPECT_EQ(second.error(), ExportFailure::busy);
        (*first)->cancel();
        // Cancel releases the session slot before it returns, even though the first pointer still
        // holds the object. That is why the third start can follow directly.
        EXPECT_EQ(AnimaticExportSession::current(), nullptr);
        auto third = AnimaticExportSession::start(c);
        ASSERT_TRUE(third);
        (*third)->cancel();
    }
    // 1 GB needed, 1.4 GB free: not enough (1.5 × is wanted); unknown capacity passes.
    NativeExportConfig big = smallConfig(24 * 100);
    big.bitrate = 77'669'903; // ≈ 1e9 bytes for 100 s with the 3 % margin
    ExportSessionOptions tight;
    tight.capacity = [](const fs::path&) { return std::optional<std::int64_t>(1'400'000'000); };
    auto noDisk = AnimaticExportSession::start(big, tight);
    ASSERT_FALSE(noDisk);
    EXPECT_EQ(noDisk.error(), ExportFailure::noDisk);
    // An empty optional means that the free space could not be read. That must not stop an export,
    // so the same configuration that was refused above now starts.
    ExportSessionOptions unknown;
    unknown.capacity = [](const fs::path&) { return std::optional<std::int64_t>{}; };
    auto passes = AnimaticExportSession::start(big, unknown);
    ASSERT_TRUE(passes);
    (*passes)->cancel();

    // The encoder is looked up during start, so a missing one is reported before any frame is
    // rendered.
    ExportSessionOptions missing;
    missing.videoEncoder = "no-such-encoder";
    auto noEncoder = AnimaticExportSession::start(c, missing);
    ASSERT_FALSE(noEncoder);
    EXPECT_EQ(noEncoder.error(), ExportFailure::noEncoder);

    // A video file given as the sound track has no audio: invalid, and nothing is left behind.
    const fs::path silent = writeFrames(c, 3);
    const fs::path staged = AppPaths::caches() / "previs-audio" / "silent.mp4";
    fs::create_directories(staged.parent_path());
    fs::rename(silent, staged);
    auto dir = exportDirectory();
    const auto before = std::distance(fs::directory_iterator(*dir), fs::directory_iterator());
    NativeExportConfig withVideo = c;
    withVideo.audioUri = fileUri(staged);
    auto noSound = AnimaticExportSession::start(withVideo);
    ASSERT_FALSE(noSound);
    EXPECT_EQ(noSound.error(), ExportFailure::invalid);
    EXPECT_EQ(std::distance(fs::directory_iterator(*dir), fs::directory_iterator()), before);
    fs::remove(staged);
}

// Walks one session through its states. A finish without frames is invalid and leaves the session
// running, a real finish ends it, and from then on finish and writeFrame answer notStarted while
// cancel still works.
TEST(AnimaticExportSessionTest, FinishAndCancelFollowTheirStates) {
    NativeExportConfig c = smallConfig();
    auto s = AnimaticExportSession::start(c);
    ASSERT_TRUE(s);
    auto& session = **s;
    SyntheticSource source;
    auto early = session.finish();
    ASSERT_FALSE(early);
    EXPECT_EQ(early.error(), ExportFailure::invalid);
    ASSERT_TRUE(session.writeFrame(frameAt(0, c), source)); // still running after that
    auto done = session.finish();
    ASSERT_TRUE(done);
    const fs::path file = pathOf(done->uri);
    EXPECT_TRUE(fs::exists(file));
    auto again = session.finish();
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error(), ExportFailure::notStarted);
    auto late = session.writeFrame(frameAt(1, c), source);
    ASSERT_FALSE(late);
    EXPECT_EQ(late.error(), ExportFailure::notStarted);
    // Cancelling a finished export discards its file.
    session.cancel();
    EXPECT_FALSE(fs::exists(file));
    // The file is already gone, so a repeated cancel has nothing left to do and has to return
    // quietly.
    session.cancel();
}

TEST(AnimaticExportSessionTest, FrameIndicesTimesAndBlackFrames) {
    NativeExportConfig c = smallConfig(8);
    auto s = AnimaticExportSession::start(c);
    ASSERT_TRUE(s);
    auto& session = **s;
    SyntheticSource source;

    // A warm frame is answered with its own index but does not count as written, so index 0 can be
    // sent again below as a real frame.
    NativeExportFrame warm = frameAt(0, c);
    warm.warm = true;
    auto w = session.writeFrame(warm, source);
    ASSERT_TRUE(w);
    EXPECT_EQ(w->index, 0);
    EXPECT_EQ(session.thumbnail(), std::nullopt); // nothing written for a warm frame

    // An unknown camera: a black frame with its overlay (a white box in the middle).
    NativeExportFrame unknown = frameAt(0, c, "nobody");
    // The box is given on the overlay's own 100 by 100 canvas and is stretched to the 64 by 36
    // frame: x 40 to 60 becomes 25.6 to 38.4, y 40 to 60 becomes 14.4 to 21.6. Pixel (32, 18) lies
    // inside it and (2, 2) outside.
    NativeOverlayOp box;
    box.k = "rect";
    box.x = 40;
    box.y = 40;
    box.w = 20;
    box.h = 20;
    box.rgba = {255, 255, 255};
    unknown.overlay = NativeOverlayDraw{100, 100, {box}};
    ASSERT_TRUE(session.writeFrame(unknown, source));
    ASSERT_TRUE(session.thumbnail());
    // This refers to the session's own thumbnail, which a later frame may replace, so the pixels
    // are checked before the next writeFrame.
    const auto& t = *session.thumbnail();
    EXPECT_EQ(t.width, 64);
    // Reads the red byte, at offset 2 in BGRA. Pixel (32, 18) at width 64 is byte (18 * 64 + 32) *
    // 4 + 2 = 4738. The thumbnail is as wide as the frame here, so frame coordinates apply
    // directly.
    auto px = [&](int x, int y) {
        return t
            .bgra[(static_cast<std::size_t>(y) * static_cast<std::size_t>(t.width) + static_cast<std::size_t>(x)) * 4 +
                  2];
    };
    EXPECT_EQ(px(2, 2), 0);
    EXPECT_EQ(px(32, 18), 255);

    // Indices have to rise but may leave gaps: 0, 2 and 5 are all accepted.
    ASSERT_TRUE(session.writeFrame(frameAt(2, c), source));
    ASSERT_TRUE(session.writeFrame(frameAt(5, c), source));
    // After index 5, 5 repeats, 4 goes back, -1 is negative and 8 equals the total, whose last
    // valid index is 7.
    for (std::int64_t bad : {std::int64_t{5}, std::int64_t{4}, std::int64_t{-1}, std::int64_t{8}}) {
        auto r = session.writeFrame(frameAt(bad, c), source);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error(), ExportFailure::invalid) << bad;
    }
    // Index 6 would be accepted, so each of these frames fails for its own fault: a time just past
    // 24 hours, a fit with three numbers where x, y, width and height are needed, and a camera id
    // of 129 characters.
    NativeExportFrame badTime = frameAt(6, c);
    badTime.timeSec = 86400.001;
    NativeExportFrame badFit = frameAt(6, c);
    badFit.fit = {0, 0, 64};
    NativeExportFrame badCamera = frameAt(6, c, std::string(129, 'c'));
    for (const auto& f : {badTime, badFit, badCamera}) {
        auto r = session.writeFrame(f, source);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error(), ExportFailure::invalid);
    }
    auto done = session.finish();
    ASSERT_TRUE(done);
    // The length runs to the end of the last frame sent, (5 + 1) / 24 = 0.25 s, although only
    // three frames were written. Finishing at all also shows that the refused frames did not end
    // the session.
    EXPECT_DOUBLE_EQ(done->durationSec, 6.0 / 24.0);
    const fs::path file = pathOf(done->uri);
    QProcess p;
    p.start("ffprobe", {"-v", "error", "-select_streams", "v", "-show_entries", "packet=pts_time", "-of", "csv=p=0",
                        QString::fromStdString(file.string())});
    ASSERT_TRUE(p.waitForFinished(60000));
    QStringList times = QString(p.readAllStandardOutput()).split('\n', Qt::SkipEmptyParts);
    std::vector<double> pts;
    for (const auto& s2 : times) pts.push_back(s2.toDouble());
    // ffprobe lists packets in decoding order, which differs from display order when the encoder
    // uses B-frames, so the times are sorted before comparing.
    std::sort(pts.begin(), pts.end());
    ASSERT_EQ(pts.size(), 3u);
    EXPECT_NEAR(pts[0], 0.0, 1e-6);
    EXPECT_NEAR(pts[1], 2.0 / 24, 1e-6);
    EXPECT_NEAR(pts[2], 5.0 / 24, 1e-6);
    fs::remove(file);
}

TEST(AnimaticExportSessionTest, AudioIsCutAtTheVideosEndOrEndsEarly) {
    const fs::path audioDir = AppPaths::caches() / "previs-audio" / "local";
    // 24 frames at 24 fps give 1 s of video. A 3 s tone has to be cut at 1.0 s, while a 0.4 s tone
    // ends on its own and must not shorten the video.
    struct Row {
        double audioSec;
        double expectEnd;
    } rows[] = {{3.0, 1.0}, {0.4, 0.4}};
    for (const auto& r : rows) {
        const fs::path aac = makeAac(audioDir / "tone.m4a", r.audioSec);
        NativeExportConfig c = smallConfig(24);
        c.audioUri = fileUri(aac);
        const fs::path file = writeFrames(c, 24);
        ASSERT_FALSE(file.empty());
        const QJsonObject probed = probe(file);
        const QJsonObject a = streamOf(probed, "audio");
        EXPECT_EQ(a["codec_name"].toString(), "aac");
        const double end = a["start_time"].toString().toDouble() + a["duration"].toString().toDouble();
        // Sound is copied in whole AAC packets of 1024 samples, so the cut can miss the video's
        // end by one packet: 1024 / 44100 is about 23 ms, plus 10 ms for rounding.
        EXPECT_NEAR(end, r.expectEnd, 1024.0 / 44100 + 0.01) << r.audioSec;
        EXPECT_NEAR(streamOf(probed, "video")["duration"].toString().toDouble(), 1.0, 1e-6);
        EXPECT_TRUE(fs::exists(aac)); // not staged by the app: never deleted
        fs::remove(file);
        fs::remove(aac);
    }
}

// Only a plain audio file is copied: a playlist or a list of files naming a
// file outside the app's folders, or a video container, is refused, and no
// export (with anyone's sound) is left.
TEST(AnimaticExportSessionTest, AudioThatNamesOtherFilesOrIsNoAudioFileIsRefused) {
    testutil::TempDir outside;
    // The tone really exists and is readable, so following the playlist would succeed. The refusal
    // therefore comes from the kind of file and not from a missing target.
    const fs::path tone = makeTone(outside / "tone.wav", 2, 880, "pcm_s16le");
    const fs::path staged = AppPaths::caches() / "previs-audio" / "local";
    fs::create_directories(staged);
    std::ofstream(staged / "list.m3u8") << "#EXTM3U\n#EXT-X-TARGETDURATION:2\n#EXTINF:2,\n"
                                        << tone.string() << "\n#EXT-X-ENDLIST\n";
    std::ofstream(staged / "list.ffconcat") << "ffconcat version 1.0\nfile '" << tone.string() << "'\n";
    makeTone(staged / "tone.mka", 1);
    auto dir = exportDirectory();
    ASSERT_TRUE(dir);
    for (const char* name : {"list.m3u8", "list.ffconcat", "tone.mka"}) {
        SCOPED_TRACE(name);
        const auto before = std::distance(fs::directory_iterator(*dir), fs::directory_iterator());
        NativeExportConfig c = smallConfig(24);
        c.audioUri = fileUri(staged / name);
        auto s = AnimaticExportSession::start(c);
        // Cancelling comes before the assertion, because a session started against expectation
        // would keep the slot and make later tests fail with busy.
        if (s) (*s)->cancel();
        ASSERT_FALSE(s);
        // The location passes here and the format is what is refused, hence noEncoder and not the
        // invalid that a wrong path gives.
        EXPECT_EQ(s.error(), ExportFailure::noEncoder);
        EXPECT_EQ(std::distance(fs::directory_iterator(*dir), fs::directory_iterator()), before);
        fs::remove(staged / name);
    }
}

// An MP4 whose first sound track refers to `path` for its samples (a
// QuickTime alias in the track's data reference) instead of holding them.
std::string withExternalSamples(std::string file, const std::string& path) {
    // Reads a big-endian 32-bit number, the form of MP4 box sizes. Each byte goes through uint8_t
    // first, since a signed char of 0x90 would otherwise extend its sign over the higher bytes.
    auto be32 = [&](std::size_t at) {
        return std::uint32_t(std::uint8_t(file[at])) << 24 | std::uint32_t(std::uint8_t(file[at + 1])) << 16 |
               std::uint32_t(std::uint8_t(file[at + 2])) << 8 | std::uint32_t(std::uint8_t(file[at + 3]));
    };
    // Writes the highest byte first and overwrites in place, so the string must already reach at +
    // 4: 230 becomes 0, 0, 0, 230.
    auto put32 = [](std::string& out, std::size_t at, std::uint32_t v) {
        for (int i = 0; i < 4; ++i) out[at + static_cast<std::size_t>(i)] = char(v >> (24 - 8 * i));
    };
    // Steps over sibling boxes, each a 4-byte size that counts the whole box and then a 4-byte
    // type, and returns the offset of the first match. It expects plain 32-bit sizes, since the
    // size is also the step to the next box.
    auto child = [&](std::size_t from, std::size_t to, const char* type) -> std::size_t {
        for (std::size_t at = from; at + 8 <= to; at += be32(at))
            if (file.compare(at + 4, 4, type) == 0) return at;
        return std::string::npos;
    };
    // Collects the offsets from moov down to dref, taking the first match at each level. All of
    // them are kept because every enclosing box has to be resized at the end.
    std::vector<std::size_t> chain{child(0, file.size(), "moov")};
    for (const char* type : {"trak", "mdia", "minf", "dinf", "dref"}) {
        const std::size_t parent = chain.back();
        EXPECT_NE(parent, std::string::npos) << type;
        if (parent == std::string::npos) return {};
        // The children start after the parent's 8-byte header and end where its size says.
        chain.push_back(child(parent + 8, parent + be32(parent), type));
    }
    // The first 12 bytes hold the size, the type, and the version with its flags. The size stays
    // zero until the box is complete, because it has to count the path added below.
    std::string alias(12 + 150, '\0');
    std::memcpy(alias.data() + 4, "alis", 4); // flags 0: the samples are not in this file
    std::string target = path + (path.size() % 2 ? std::string(1, '\0') : std::string());
    // The path goes in as a tagged entry: two bytes of type, two of length, then the text. The
    // length leaves out the padding byte, so a path of 41 characters is stored as 0, 41 but takes
    // 42 bytes. An entry of type -1 and length 0 ends the list.
    alias += std::string{0, 2, char(path.size() >> 8), char(path.size())} + target + std::string{'\xff', '\xff', 0, 0};
    put32(alias, 0, static_cast<std::uint32_t>(alias.size()));
    // The header holds size, type, version with flags, and at offset 12 the number of entries,
    // which is the single alias.
    std::string dref(16, '\0');
    std::memcpy(dref.data() + 4, "dref", 4);
    put32(dref, 12, 1);
    dref += alias;
    put32(dref, 0, static_cast<std::uint32_t>(dref.size()));
    const std::size_t at = chain.back(), old = be32(at);
    // With a 60-character path the alias is 162 + 4 + 60 + 4 = 230 bytes and the new dref 246. If
    // the old one had 28, everything around it grows by 218.
    const auto grow = static_cast<std::uint32_t>(dref.size() - old);
    file.replace(at, old, dref);
    // The new dref already carries its own size, so it leaves the chain. The boxes left all
    // contain it and must grow by the same amount, or a reader would lose its place after them.
    // They start before the replaced bytes, so their offsets are still right.
    chain.pop_back();
    for (std::size_t box : chain) put32(file, box, be32(box) + grow);
    return file;
}

// A sound track whose samples are in another file (never opened) gives no
// sample: the start is invalid and no export is left, not a silent video.
TEST(AnimaticExportSessionTest, AudioWhoseSamplesAreElsewhereIsRefused) {
    const fs::path staged = AppPaths::caches() / "previs-audio" / "local";
    // The referenced file is a real, readable tone, so following the reference would produce
    // sound. Only a start that leaves it unopened ends up without samples.
    const fs::path tone = makeAac(staged / "elsewhere-source.m4a", 1);
    std::ifstream in(tone, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    { std::ofstream(staged / "elsewhere.m4a", std::ios::binary) << withExternalSamples(bytes, tone.string()); }
    auto dir = exportDirectory();
    ASSERT_TRUE(dir);
    const auto before = std::distance(fs::directory_iterator(*dir), fs::directory_iterator());
    NativeExportConfig c = smallConfig(24);
    c.audioUri = fileUri(staged / "elsewhere.m4a");
    // Has to exist before start, because the message is logged during that call.
    ScopedLogCapture log;
    auto s = AnimaticExportSession::start(c);
    if (s) (*s)->cancel();
    ASSERT_FALSE(s);
    EXPECT_EQ(s.error(), ExportFailure::invalid);
    // Several faults answer invalid. The logged text, which says that the sound track gives no
    // samples, shows that this was the one found.
    EXPECT_TRUE(log.contains("zvuková stopa nedává žádné vzorky"));
    EXPECT_EQ(std::distance(fs::directory_iterator(*dir), fs::directory_iterator()), before);
    // The same file with its samples in place goes in.
    c.audioUri = fileUri(tone);
    auto kept = AnimaticExportSession::start(c);
    ASSERT_TRUE(kept) << exportErrorMessage(kept.error());
    (*kept)->cancel();
    fs::remove(staged / "elsewhere.m4a");
    fs::remove(tone);
}

// The sound tracks the README names go into the MP4 as they are: each comes
// out as the codec it went in as.
TEST(AnimaticExportSessionTest, SoundTracksMp4HoldsGoInAsTheyAre) {
    const fs::path staged = AppPaths::caches() / "previs-audio" / "local";
    // Each row holds the file name, whose extension picks the container, the encoder ffmpeg is
    // told to use, and the codec name ffprobe reports. The last two can differ, as with libmp3lame
    // and mp3.
    for (const auto& [name, encoder, codec] :
         {std::tuple{"aac.m4a", "aac", "aac"}, std::tuple{"tone.mp3", "libmp3lame", "mp3"},
          std::tuple{"alac.m4a", "alac", "alac"}, std::tuple{"tone.ogg", "libopus", "opus"},
          std::tuple{"ac3.m4a", "ac3", "ac3"}}) {
        SCOPED_TRACE(name);
        const fs::path tone = makeTone(staged / name, 1, 440, encoder);
        NativeExportConfig c = smallConfig(24);
        c.audioUri = fileUri(tone);
        const fs::path file = writeFrames(c, 24);
        ASSERT_FALSE(file.empty());
        const QJsonObject a = streamOf(probe(file), "audio");
        EXPECT_EQ(a["codec_name"].toString().toStdString(), codec);
        // Half of the 1 s tone is enough here: codecs pad and trim differently, and the check only
        // guards against a track that is present but nearly empty.
        EXPECT_GT(a["duration"].toString().toDouble(), 0.5);
        fs::remove(file);
        fs::remove(tone);
    }
}

// WAV and FLAC cannot go into MP4 as they are: noEncoder, answered as the
// sound track's fault with what can go in, and logged.
TEST(AnimaticExportSessionTest, SoundTracksMp4CannotHoldAreRefusedForWhatTheyAre) {
    const fs::path staged = AppPaths::caches() / "previs-audio" / "local";
    auto dir = exportDirectory();
    ASSERT_TRUE(dir);
    for (const auto& [name, codec, format] :
         {std::tuple{"tone.wav", "pcm_s16le", "WAV"}, std::tuple{"tone.flac", "flac", "FLAC"}}) {
        SCOPED_TRACE(name);
        makeTone(staged / name, 1, 440, codec);
        const auto before = std::distance(fs::directory_iterator(*dir), fs::directory_iterator());
        NativeExportConfig c = smallConfig(24);
        c.audioUri = fileUri(staged / name);
        ScopedLogCapture log;
        auto s = AnimaticExportSession::start(c);
        if (s) (*s)->cancel();
        ASSERT_FALSE(s);
        EXPECT_EQ(s.error(), ExportFailure::noEncoder);
        // The error equals noEncoder but carries its own text, so the user reads about the sound
        // track's format and the usable ones, not about a missing video encoder.
        EXPECT_EQ(exportErrorMessage(s.error()), "Zvukovou stopu ve formátu " + std::string(format) +
                                                     " nejde vložit do videa MP4. Použijte AAC, MP3, ALAC, Opus "
                                                     "nebo AC-3.");
        EXPECT_TRUE(log.contains("zvuková stopa ve formátu " + std::string(format))) << format;
        EXPECT_EQ(std::distance(fs::directory_iterator(*dir), fs::directory_iterator()), before);
        fs::remove(staged / name);
    }
}

// Both tones lie in the export folder and differ in name. The session removes the one staged for
// it once the export is done, and leaves the other, which could be a user's earlier result.
TEST(AnimaticExportSessionTest, OnlyStagedAudioInTheExportFolderIsDeleted) {
    auto dir = exportDirectory();
    ASSERT_TRUE(dir);
    const fs::path staged = makeAac(*dir / "mix-staged.m4a", 0.5);
    NativeExportConfig c = smallConfig(2);
    c.audioUri = fileUri(staged);
    const fs::path out = writeFrames(c, 2);
    EXPECT_FALSE(fs::exists(staged));

    // A finished export named as the sound track stays.
    const fs::path earlier = makeAac(*dir / "earlier-export.m4a", 0.5);
    c.audioUri = fileUri(earlier);
    auto s = AnimaticExportSession::start(c);
    ASSERT_TRUE(s);
    (*s)->cancel();
    EXPECT_TRUE(fs::exists(earlier));
    fs::remove(earlier);
    fs::remove(out);
}

// Cancels from a second thread while the owner's thread is blocked in writeFrame, the one call
// that the header lets another thread interrupt.
TEST(AnimaticExportSessionTest, CancelWhileAFrameWaitsForABuffer) {
    NativeExportConfig c = smallConfig();
    std::promise<void> open;
    std::shared_future<void> gate = open.get_future().share();
    ExportSessionOptions options;
    // The encoder thread stops here before its first frame. A shared future is used because
    // std::function needs a copyable callable and the hook runs for every frame; once the promise
    // is set, all later waits pass at once.
    options.beforeEncode = [gate] { gate.wait(); };
    auto s = AnimaticExportSession::start(c, options);
    ASSERT_TRUE(s);
    auto session = *s;
    SyntheticSource source;
    // The encoder holds the first buffer; two more fill the others.
    for (int i = 0; i < AnimaticExportSession::kFrameBuffers; ++i)
        ASSERT_TRUE(session->writeFrame(frameAt(i, c), source));
    std::thread canceller([&] {
        // Gives the main thread time to reach the wait inside writeFrame before the cancel
        // arrives.
        std::this_thread::sleep_for(50ms);
        session->cancel();
    });
    // Waits for a free buffer until the cancel.
    auto waiting = session->writeFrame(frameAt(3, c), source);
    // The waiting frame has been answered while the encoder was still held, so the cancel itself
    // woke it and not a freed buffer. The gate must open before the join, since a cancel that
    // waits for the encoder thread could not return otherwise.
    open.set_value();
    canceller.join();
    ASSERT_FALSE(waiting);
    EXPECT_EQ(waiting.error(), ExportFailure::cancelled);
    EXPECT_FALSE(fs::exists(session->file()));
    auto finished = session->finish();
    ASSERT_FALSE(finished);
    EXPECT_EQ(finished.error(), ExportFailure::notStarted);
}

TEST(AnimaticExportSessionTest, AFrameThatNeverGetsABufferFails) {
    NativeExportConfig c = smallConfig();
    std::promise<void> open;
    std::shared_future<void> gate = open.get_future().share();
    ExportSessionOptions options;
    options.beforeEncode = [gate] { gate.wait(); };
    // Replaces the default of 30 s, so the time-out is reached quickly while the gate keeps all
    // three buffers taken.
    options.bufferWaitSec = 0.05;
    auto s = AnimaticExportSession::start(c, options);
    ASSERT_TRUE(s);
    SyntheticSource source;
    for (int i = 0; i < AnimaticExportSession::kFrameBuffers; ++i) ASSERT_TRUE((*s)->writeFrame(frameAt(i, c), source));
    auto r = (*s)->writeFrame(frameAt(3, c), source);
    ASSERT_FALSE(r);
    // A time-out is failed and not cancelled: only this frame is lost, and its index does not
    // count as used.
    EXPECT_EQ(r.error(), ExportFailure::failed);
    open.set_value();
    // The session still runs: the same index may be sent again.
    ASSERT_TRUE((*s)->writeFrame(frameAt(3, c), source));
    auto done = (*s)->finish();
    ASSERT_TRUE(done);
    (*s)->cancel();
}

// The 480 by 270 frame is as large as a thumbnail can be, so the sizes measured below come from
// the requested size alone.
TEST(AnimaticExportSessionTest, ThumbnailFilesKeepTheNewestTwo) {
    NativeExportConfig c = smallConfig();
    c.width = 480;
    c.height = 270;
    auto s = AnimaticExportSession::start(c);
    ASSERT_TRUE(s);
    auto& session = **s;
    // Asking before the first frame is not an error: the call succeeds with an empty optional.
    auto none = session.writeThumbnail(100);
    ASSERT_TRUE(none);
    EXPECT_EQ(*none, std::nullopt);
    SyntheticSource source;
    ASSERT_TRUE(session.writeFrame(frameAt(0, c), source));
    // 8 is raised to the minimum of 16 and 1000 lowered to 480. The last two rows give the same
    // size but must be separate files, or the count of kept files below would not hold.
    struct Row {
        std::int64_t asked;
        int longer;
    } rows[] = {{8, 16}, {1000, 480}, {480, 480}};
    std::vector<fs::path> files;
    for (const auto& r : rows) {
        auto written = session.writeThumbnail(r.asked);
        ASSERT_TRUE(written && *written);
        // A file URL, percent-encoded like the export's own.
        ASSERT_EQ((*written)->rfind("file:///", 0), 0u) << **written;
        const QString path = QUrl(QString::fromStdString(**written)).toLocalFile();
        // Decoding the URL and encoding it again must give the same text, which fails if a
        // character was left unencoded or encoded twice.
        EXPECT_EQ(QUrl::fromLocalFile(path).toString(QUrl::FullyEncoded).toStdString(), **written);
        files.emplace_back(path.toStdString());
        QImage img(path);
        EXPECT_EQ(std::max(img.width(), img.height()), r.longer) << r.asked;
    }
    // The third write removed the first file, as only the two newest are kept.
    EXPECT_FALSE(fs::exists(files[0]));
    EXPECT_TRUE(fs::exists(files[1]));
    EXPECT_TRUE(fs::exists(files[2]));
    session.cancel(); // a discarded export takes its thumbnails along
    EXPECT_FALSE(fs::exists(files[1]));
    EXPECT_FALSE(fs::exists(files[2]));
}

} // namespace
} // namespace tarn::previs

// libx265 keeps one block of its own for the life of the process once an
// HEVC encoder was opened; it is the library's, not ours.
extern "C" const char* __lsan_default_suppressions() { return "leak:libx265.so\n"; }
