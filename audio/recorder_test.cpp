#include "audio/recorder.h"

#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <sys/inotify.h>
#include <sys/mount.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <functional>
#include <thread>

#include <gtest/gtest.h>

#include "audio/audio_test_support.h"
#include "core/logger.h"

namespace tarn::audio {
namespace {

struct Fixture {
    std::shared_ptr<VirtualInputDevice> device = std::make_shared<VirtualInputDevice>(48000, 2);
    AudioTranscoder transcoder;
    std::mutex m;
    std::vector<LevelReport> levels;
    std::atomic<double> now{1000};
    AudioRecorder recorder{device, transcoder,
                           [this](const LevelReport& r) {
                               std::lock_guard<std::mutex> l(m);
                               levels.push_back(r);
                           },
                           [this] { return now.load(); }};

    // Feeds `seconds` of a full-scale sine on both channels, stamped from `host`.
    void feed(double seconds, double host) {
        std::vector<float> buf(1024 * 2);
        const std::size_t total = static_cast<std::size_t>(seconds * 48000);
        for (std::size_t at = 0; at < total; at += 1024) {
            for (std::size_t i = 0; i < 1024; ++i)
                buf[2 * i] = buf[2 * i + 1] = static_cast<float>(std::sin(2 * M_PI * 1000 * double(at + i) / 48000));
            now = host + double(at + 1024) / 48000;
            const std::int64_t written = recorder.framesWritten();
            device->push(buf.data(), 1024, host + double(at) / 48000);
            // The writer meters each buffer at the time it came, as it would in real time.
            for (int i = 0; i < 20000 && recorder.framesWritten() < written + 1024; ++i)
                std::this_thread::sleep_for(std::chrono::microseconds(100));
        }
    }
    // Starts on another thread, feeding the first buffer once it waits.
    AudioResult<double> startAndFeed(double maxSec, double seconds, double host) {
        std::optional<AudioResult<double>> started;
        std::atomic<bool> done{false};
        std::thread t([&] {
            started = recorder.start(maxSec, 30);
            done = true;
        });
        while (!recorder.isRecording()) std::this_thread::yield();
        std::vector<float> one(2048, 0.0f);
        while (!done) {
            now = host;
            device->push(one.data(), 1, host);
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        t.join();
        if (*started) feed(seconds, host);
        return *started;
    }
};

std::size_t cafCount() {
    std::size_t n = 0;
    for (const auto& e : fs::directory_iterator(*localAudioDirectory()))
        if (e.path().extension() == ".caf") ++n;
    return n;
}

TEST(AudioRecorder, RecordsMeterAndCutsAtTheMark) {
    if (!testing::haveTool("ffmpeg")) GTEST_SKIP() << "the ffmpeg tool is not installed";
    Fixture fx;
    const std::size_t before = cafCount();
    auto started = fx.startAndFeed(10, 2.0, 1000);
    ASSERT_TRUE(started);
    EXPECT_EQ(fx.recorder.maxFrames(), 13 * 48000);
    EXPECT_EQ(fx.recorder.start(10).error(), AudioFailure::failed); // one at a time
    std::this_thread::sleep_for(std::chrono::milliseconds(200));    // let the writer catch up
    // A playback start 0.5 s after the confirmed start: the clip begins there.
    const double anchor = fx.recorder.anchorHost();
    auto out = fx.recorder.stop(PlayStartMark{anchor + 0.5, 0});
    ASSERT_TRUE(out) << rawValue(out.error());
    const double recorded = 2.0 + 1.0 / 48000 * 1024; // what was written, roughly
    EXPECT_NEAR(out->durationSec, recorded - (anchor + 0.5 - 1000), 0.03);
    EXPECT_EQ(cafCount(), before);
    std::lock_guard<std::mutex> l(fx.m);
    ASSERT_FALSE(fx.levels.empty());
    for (const auto& r : fx.levels) {
        EXPECT_LE(r.rms, 1.0);
        EXPECT_LE(r.peak, 1.0);
    }
    EXPECT_NEAR(fx.levels.back().rms, std::sqrt(0.5), 0.01);
    EXPECT_NEAR(fx.levels.back().peak, 1.0, 0.01);
}

TEST(AudioRecorder, FailuresAndTeardown) {
    Fixture fx;
    EXPECT_EQ(fx.recorder.stop(std::nullopt).error(), AudioFailure::failed); // nothing recording
    const std::size_t before = cafCount();
    // No buffer in time: failed, no raw file left.
    EXPECT_EQ(fx.recorder.start(10, 0.05).error(), AudioFailure::failed);
    EXPECT_FALSE(fx.recorder.isRecording());
    EXPECT_EQ(cafCount(), before);
    // A teardown during the wait fails the start at once.
    std::optional<AudioResult<double>> started;
    std::thread t([&] { started = fx.recorder.start(10, 30); });
    while (!fx.recorder.isRecording()) std::this_thread::yield();
    fx.recorder.teardown(true);
    t.join();
    ASSERT_TRUE(started);
    EXPECT_EQ(started->error(), AudioFailure::failed);
    EXPECT_EQ(cafCount(), before);
    // No capture source at all.
    AudioRecorder none(std::make_shared<VirtualInputDevice>(48000, 0), fx.transcoder, nullptr, [] { return 0.0; });
    EXPECT_EQ(none.start(10).error(), AudioFailure::failed);
}

// Runs `body` with the local audio folder a tmpfs of `bytes` in a mount
// namespace of its own (a user namespace too where this process may not
// mount), in a child gtest starts afresh: one forked from a process with
// threads may not start its own. The child's exit status, 77 where no small
// disk can be had.
int withSmallAudioDisk(std::size_t bytes, const std::function<int(const fs::path&)>& body) {
    const auto dir = localAudioDirectory();
    if (!dir) return 1;
    const uid_t uid = ::getuid();
    const gid_t gid = ::getgid();
    auto child = [&]() -> int {
        auto write = [](const char* file, const std::string& text) {
            std::ofstream out(file);
            out << text;
            return static_cast<bool>(out.flush());
        };
        if (::unshare(CLONE_NEWNS) != 0) {
            if (::unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0 || !write("/proc/self/setgroups", "deny") ||
                !write("/proc/self/uid_map", std::to_string(uid) + " " + std::to_string(uid) + " 1") ||
                !write("/proc/self/gid_map", std::to_string(gid) + " " + std::to_string(gid) + " 1"))
                return 77;
        }
        const std::string options = "size=" + std::to_string(bytes) + ",mode=0700";
        if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
            ::mount("tmpfs", dir->c_str(), "tmpfs", 0, options.c_str()) != 0)
            return 77;
        return body(*dir);
    };
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    int status = -1;
    EXPECT_EXIT(
        ::_exit(child()),
        [&](int s) {
            status = WIFEXITED(s) ? WEXITSTATUS(s) : 128 + WTERMSIG(s);
            return true;
        },
        "");
    return status;
}

// Takes up the disk of `dir` but for `leave` bytes.
bool fillDisk(const fs::path& dir, std::uintmax_t leave) {
    struct statvfs vfs {};
    if (::statvfs(dir.c_str(), &vfs) != 0) return false;
    const std::uintmax_t free = static_cast<std::uintmax_t>(vfs.f_bavail) * vfs.f_frsize;
    FileDescriptor fd(::open((dir / "filler").c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0600));
    return fd && free > leave && ::posix_fallocate(fd.get(), 0, static_cast<off_t>(free - leave)) == 0;
}

// The disk fills while a take is converted: the take is kept whole, and the log says where.
TEST(AudioRecorder, ATakeWhoseConversionFailsIsKept) {
    const int status = withSmallAudioDisk(std::size_t{2} << 20, [](const fs::path& dir) {
        Fixture fx;
        ScopedLogCapture log;
        if (!fx.startAndFeed(30, 10.0, 1000)) return 2;
        std::this_thread::sleep_for(std::chrono::milliseconds(200)); // let the writer catch up
        const std::int64_t frames = fx.recorder.framesWritten();
        // The raw take's tail, still in its writer's buffer, reaches the disk
        // as the take stops; then 20 KiB are left, and the clip needs 80.
        std::vector<fs::path> raw;
        for (const auto& e : fs::directory_iterator(dir)) raw.push_back(e.path());
        if (raw.size() != 1) return 3;
        const std::uintmax_t whole = static_cast<std::uintmax_t>(frames) * 2 + 4096;
        if (!fillDisk(dir, whole - std::min(whole, fs::file_size(raw[0])) + (20 << 10))) return 3;
        auto out = fx.recorder.stop(std::nullopt);
        if (out || out.error() != AudioFailure::failed) return 4;
        std::vector<fs::path> kept;
        for (const auto& e : fs::directory_iterator(dir))
            if (e.path().filename().string().starts_with("take-")) kept.push_back(e.path());
        if (kept.size() != 1 || kept[0].extension() != ".caf") return 5;
        if (fs::file_size(kept[0]) < static_cast<std::uintmax_t>(frames) * 2) return 6;
        if (log.count(kept[0].string()) != 1) return 7;
        return 0;
    });
    if (status == 77) GTEST_SKIP() << "no mount namespace for a small disk here";
    EXPECT_EQ(status, 0) << "2: no start, 3: no filler, 4: not failed, 5: no kept take, 6: not whole, 7: no log line";
}

TEST(AudioRecorder, EmptyTakesGoAndKeptTakesAreSweptAfterAWeek) {
    Fixture fx;
    const std::size_t before = cafCount();
    ASSERT_TRUE(fx.startAndFeed(10, 0.2, 1000));
    // The clip would start after all that was recorded: nothing to keep.
    const double anchor = fx.recorder.anchorHost();
    auto out = fx.recorder.stop(PlayStartMark{anchor + 2.9, 0});
    ASSERT_FALSE(out);
    EXPECT_EQ(cafCount(), before);

    const fs::path dir = *localAudioDirectory();
    const fs::path oldTake = dir / "take-old.caf", newTake = dir / "take-new.caf", dropped = dir / "dropped.caf";
    for (const auto& f : {oldTake, newTake, dropped}) std::ofstream(f) << "caf";
    const auto weekAgo = fs::file_time_type::clock::now() - std::chrono::hours(24 * 8);
    fs::last_write_time(oldTake, weekAgo);
    fs::last_write_time(dropped, weekAgo);
    AudioRecorder::sweepKeptTakes();
    EXPECT_FALSE(fs::exists(oldTake));
    EXPECT_TRUE(fs::exists(newTake));
    EXPECT_TRUE(fs::exists(dropped)); // a dropped file is not a take
    for (const auto& f : {newTake, dropped}) fs::remove(f);
}

} // namespace
} // namespace tarn::audio
