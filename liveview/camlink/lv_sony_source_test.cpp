/*
 * Runs LvSonySource against a simulated camera on the loopback address and checks what it reports
 * to its hub and to its state handler. The source calls into RecordingHub, StateLog and FakeTime
 * while the test thread waits, so these recorders lock their lists and the tests copy or read them
 * under the lock, or after stop. FakeTime makes the source's pauses return at once, while the
 * limits on waiting stay in real time. A test sets up the rig, the hub and the camera's behaviour
 * first, then starts the source, waits for a number of states or frames, and stops it. The last
 * two tests need no camera and call the address check and the JPEG size reader directly.
 */
#include "camlink/lv_sony_source.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <condition_variable>
#include <mutex>
#include <thread>

#include "camlink/sony_camera_rig_test_support.h"
#include "camlink/sony_simulator_test_support.h"
#include "camlink/sshd_test_support.h"
#include "testing/allocation_meter.h"

namespace tarn::liveview {
namespace {

using namespace ptpip;
using testing::PTPIPCameraSimulator;
using testing::SonySimCamera;
using testing::TestSshd;
using testing::TestSshdOptions;

// A hub that records what the source does with it.
struct RecordingHub {
    // Guards the count and the three lists below. demand and refuse are read without it, so a test
    // sets them before it starts the source.
    std::mutex lock;
    std::condition_variable changed;
    int attaches = 0;
    std::vector<std::uint32_t> detached;
    std::vector<LvFrame> frames;
    std::vector<LvSenderInfo> updates;
    LvLayerSet demand = LvLayerSet::of(LvLayer::preview);
    std::optional<LvFailure> refuse;

    LvSonyHubPort port() {
        return {[this](const std::string&, const std::string& key, std::function<void(LvLayerSet)> onDemand,
                       std::function<void(LvLayer)>) -> Expected<std::uint32_t, LvFailure> {
                    EXPECT_TRUE(sonyIsValidCameraKey(key));
                    // A refused attach returns before the count, so attaches holds accepted ones
                    // only.
                    if (refuse) return unexpected(*refuse);
                    {
                        // The lock is dropped at the end of this block, before onDemand runs.
                        // std::mutex is not recursive, so a demand callback that led back into the
                        // hub would otherwise deadlock.
                        std::lock_guard l(lock);
                        ++attaches;
                    }
                    onDemand(demand); // the hub tells the current demand during the attach
                    // A fixed id: the tests look for 7 in the frames, in the detach and in
                    // cameraId().
                    return std::uint32_t{7};
                },
                [this](std::uint32_t id) {
                    // No notify here: the tests look at detached only after stop has returned.
                    std::lock_guard l(lock);
                    detached.push_back(id);
                },
                [this](std::uint32_t, const LvSenderInfo& info) {
                    std::lock_guard l(lock);
                    updates.push_back(info);
                    changed.notify_all();
                },
                [this](const LvFrame& f) {
                    std::lock_guard l(lock);
                    frames.push_back(f);
                    changed.notify_all();
                }};
    }
};

// States in order, and a wait for one of them.
struct StateLog {
    std::mutex lock;
    std::condition_variable changed;
    std::vector<LvSonyState> states;
    LvSonySource::StateHandler handler() {
        return [this](const std::string&, const LvSonyState& s) {
            std::lock_guard l(lock);
            states.push_back(s);
            changed.notify_all();
        };
    }
    // Counts the states since the start, not since the call, so a state that came before the wait
    // is not missed. Returns false when the limit passes first, which the callers assert on.
    bool waitFor(std::size_t count, std::chrono::seconds limit = std::chrono::seconds(30)) {
        std::unique_lock l(lock);
        return changed.wait_for(l, limit, [&] { return states.size() >= count; });
    }
    // Builds the list under the lock, so it may be called while the source is still reporting.
    std::vector<std::string> names() {
        std::lock_guard l(lock);
        std::vector<std::string> out;
        for (const auto& s : states) out.push_back(s.name());
        return out;
    }
};

// Time that moves only by the source's own pauses.
struct FakeTime {
    std::mutex lock;
    double t = 500;
    std::vector<double> pauses;
    SonyClock clock() {
        return {[this] {
                    std::lock_guard l(lock);
                    return t;
                },
                [this](double s) {
                    std::lock_guard l(lock);
                    // Records the pause and moves t by the same amount without sleeping, so a
                    // back-off of 30 s costs the test no real time.
                    pauses.push_back(s);
                    t += s;
                }};
    }
    // Returns a copy, as the source may add another pause while the test looks at the list.
    std::vector<double> taken() {
        std::lock_guard l(lock);
        return pauses;
    }
};

using CameraRig = testing::SonyCameraRig;

TEST(LvSonySource, GoesLiveAndItsFramesReachTheHub) {
    CameraRig rig;
    rig.camera.frames = testing::sonySimJpegFrames(4, 160, 120);
    if (!rig.start()) GTEST_SKIP() << rig.why;
    RecordingHub hub;
    StateLog log;
    FakeTime time;
    LvSonySource source(rig.creds.cameraKey, rig.creds, "127.0.0.1", hub.port(), log.handler(), time.clock(),
                        rig.endpoints());
    source.start();
    {
        std::unique_lock l(hub.lock);
        // Waits for frames and an update together, because the checks below use frames[0] and
        // updates.back(), which must not be touched on empty lists.
        ASSERT_TRUE(hub.changed.wait_for(l, std::chrono::seconds(30),
                                         [&] { return hub.frames.size() >= 3 && !hub.updates.empty(); }));
        EXPECT_EQ(hub.frames[0].camera, 7u);
        EXPECT_TRUE(hub.frames[0].isKeyframe);
        EXPECT_EQ(hub.updates.back().width, 160);
        EXPECT_EQ(hub.updates.back().height, 120);
        EXPECT_TRUE(hub.updates.back().sourceOk);
    }
    EXPECT_EQ(log.names(), (std::vector<std::string>{"connecting", "live"}));
    EXPECT_EQ(source.cameraId(), 7u);
    // With a viewer the polls are 34 ms apart.
    auto pauses = time.taken();
    ASSERT_FALSE(pauses.empty());
    // Only an upper limit: it tells the viewer's pace from the 0.5 s pace without a viewer.
    EXPECT_LE(pauses.front(), 0.034);
    // The hub's fields are read without the lock from here on, which relies on no callback running
    // once stop has returned.
    source.stop();
    EXPECT_EQ(hub.attaches, 1);
    EXPECT_EQ(hub.detached, std::vector<std::uint32_t>{7});
    EXPECT_EQ(log.names().size(), 2u); // nothing reported after the stop
}

TEST(LvSonySource, BackOffWhileTheCameraIsAway) {
    // A port nobody listens on: every attempt is notFound.
    testing::RefusingPort refusing;
    RecordingHub hub;
    StateLog log;
    FakeTime time;
    SonyCameraCredentials creds{"sony:f022e2d2be734f6e", "A", "M", "u", "p", "", {}};
    LvSonySource source(creds.cameraKey, creds, "127.0.0.1", hub.port(), log.handler(), time.clock(),
                        {refusing.port(), 1});
    source.start();
    // Sixteen states are eight attempts, each with "connecting" and "notFound". Seven pauses lie
    // between eight attempts, so at least seven are on record by then.
    ASSERT_TRUE(log.waitFor(16));
    source.stop();
    auto pauses = time.taken();
    ASSERT_GE(pauses.size(), 7u);
    // The pause doubles from 1 to 16; the next would be 32 and is held at 30. An eighth pause may
    // come before the stop, so only the first seven are compared.
    EXPECT_EQ(std::vector<double>(pauses.begin(), pauses.begin() + 7), (std::vector<double>{1, 2, 4, 8, 16, 30, 30}));
    auto names = log.names();
    EXPECT_EQ(std::vector<std::string>(names.begin(), names.begin() + 4),
              (std::vector<std::string>{"connecting", "notFound", "connecting", "notFound"}));
    EXPECT_TRUE(hub.detached.empty()); // never attached, so never detached
}

TEST(LvSonySource, FinalStatesEndTheLoopAndBusyWaits) {
    struct Case {
        const char* name;
        std::function<void(CameraRig&)> arrange;
        std::string state;
        // True when the source must give up after this state, false when it must pause and try
        // again.
        bool ends;
    };
    const Case cases[] = {
        {"wrong password", [](CameraRig& r) { r.creds.password += "x"; }, "wrongPassword", true},
        {"host key changed", [](CameraRig& r) { r.creds.fingerprint = "SHA256:" + std::string(43, 'A'); },
         "hostKeyChanged", true},
        {"other camera", [](CameraRig& r) { r.creds.cameraKey = "sony:0000000000000001"; }, "otherCamera", true},
        {"busy", [](CameraRig& r) { r.sim.commandAnswer = PTPIPPacket(InitFail{2}); }, "busy", false},
        {"old camera", [](CameraRig& r) { r.camera.extensionVersion = 0x012B; }, "failed", false},
    };
    for (const auto& c : cases) {
        CameraRig rig;
        if (!rig.start()) GTEST_SKIP() << rig.why;
        // Runs after the rig has started, so a changed password, fingerprint or key no longer
        // matches what the rig was started with. It must also run before the source is made, which
        // is handed the credentials then.
        c.arrange(rig);
        RecordingHub hub;
        StateLog log;
        FakeTime time;
        LvSonySource source(rig.creds.cameraKey, rig.creds, "127.0.0.1", hub.port(), log.handler(), time.clock(),
                            rig.endpoints());
        source.start();
        ASSERT_TRUE(log.waitFor(2)) << c.name;
        if (c.ends) {
            // Real time, to give a loop that wrongly goes on the chance to show itself. As a fake
            // pause returns at once, a retry would leave a pause on record well within these 100
            // ms.
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            EXPECT_TRUE(time.taken().empty()) << c.name;
        } else {
            // The third state is the "connecting" of the next attempt. It follows the pause, so
            // the pause is on record when this wait ends.
            ASSERT_TRUE(log.waitFor(3)) << c.name;
            auto pauses = time.taken();
            ASSERT_FALSE(pauses.empty()) << c.name;
            // A busy camera is given 10 s at once, while another failure starts the back-off at 1
            // s.
            EXPECT_EQ(pauses[0], c.state == "busy" ? 10 : 1) << c.name;
        }
        source.stop();
        auto names = log.names();
        EXPECT_EQ(names[1], c.state) << c.name;
        // The exact count holds only where the loop ends; a retrying source may log more states
        // before stop takes hold.
        if (c.ends) {
            EXPECT_EQ(names.size(), 2u) << c.name;
        }
        // Each of these cases fails before the source turns to the hub, so a camera that was not
        // accepted never shows up there.
        EXPECT_EQ(hub.attaches, 0) << c.name;
    }
}

TEST(LvSonySource, EmptyPolls150KeepGoingThe151stEnds) {
    // Both sides of the limit: 150 empty answers in a row are borne, one more ends the attempt.
    for (int empty : {150, 151}) {
        CameraRig rig;
        rig.camera.emptyFrames = empty;
        rig.camera.frames = testing::sonySimJpegFrames(1, 64, 48);
        if (!rig.start()) GTEST_SKIP() << rig.why;
        RecordingHub hub;
        hub.demand = LvLayerSet{}; // nobody watches: polls every 0.5 s
        StateLog log;
        FakeTime time;
        LvSonySource source(rig.creds.cameraKey, rig.creds, "127.0.0.1", hub.port(), log.handler(), time.clock(),
                            rig.endpoints());
        source.start();
        if (empty == 151) {
            // The states are connecting, live, failed: the camera counts as live before its first
            // picture has come.
            ASSERT_TRUE(log.waitFor(3));
            source.stop();
            auto states = log.states;
            EXPECT_EQ(states[2], (LvSonyState{LvSonyState::Kind::failed, "Kamera přestala posílat živý obraz"}));
            EXPECT_EQ(rig.camera.framesServed.load(), 151);
        } else {
            // Past the 150 empty polls; a loaded machine may take a while to get there.
            for (int i = 0; i < 6000 && rig.camera.framesServed.load() < 152; ++i)
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            source.stop();
            EXPECT_EQ(log.names(), (std::vector<std::string>{"connecting", "live"}));
            // The loop above gives up after 6000 rounds of 10 ms, about 60 s, without failing, so
            // this check is what catches a source that stopped polling. Answer 151 is the first
            // with a picture, and the 152nd shows that polling went on after it.
            EXPECT_GE(rig.camera.framesServed.load(), 152);
        }
        auto pauses = time.taken();
        ASSERT_FALSE(pauses.empty());
        // Any value above 0.4 sets the 0.5 s pace apart from the 0.034 s used with a viewer.
        EXPECT_GT(pauses.front(), 0.4);
    }
}

// A camera whose images never decode does not stay "live" at 0 fps: its tile
// says it is not answering, and after the empty polls' count the attempt fails.
TEST(LvSonySource, ImagesThatNeverDecodeAreSaid) {
    const PTPBytes good = testing::sonySimJpegFrames(1, 64, 48).at(0);
    // The same picture whose frame header names no colour components: its size reads, it does not decode.
    PTPBytes broken = good;
    // Walks the JPEG segments from just after the two start bytes. A segment is 0xFF, a marker,
    // then a big-endian length that counts its own two bytes but not the marker, so the step is 2
    // plus the length: bytes 00 10 give 16, and at moves from 2 to 20. The loop condition keeps at
    // + 9 inside the image.
    for (std::size_t at = 2; at + 10 <= broken.size();) {
        // 0xC0 marks a baseline frame header. Counted from at, the height is at 5 and 6, the width
        // at 7 and 8 and the number of components at 9, so clearing byte 9 leaves the size
        // readable.
        if (broken[at + 1] == 0xC0) {
            broken[at + 9] = 0;
            break;
        }
        at += 2 + ((std::size_t{broken[at + 2]} << 8) | broken[at + 3]);
    }
    // Had the walk found no 0xC0 segment, the picture would still be good and the second case
    // would test nothing.
    ASSERT_NE(broken, good);
    // The first image is a start marker followed directly by an end marker, so not even a size can
    // be read from it.
    const std::pair<const char*, PTPBytes> cases[] = {
        {"no frame header", PTPBytes{0xFF, 0xD8, 0xFF, 0xD9}},
        {"no colour components", broken},
    };
    for (const auto& [name, image] : cases) {
        CameraRig rig;
        rig.camera.frames = {image};
        if (!rig.start()) GTEST_SKIP() << rig.why;
        RecordingHub hub;
        StateLog log;
        FakeTime time;
        LvSonySource source(rig.creds.cameraKey, rig.creds, "127.0.0.1", hub.port(), log.handler(), time.clock(),
                            rig.endpoints());
        source.start();
        ASSERT_TRUE(log.waitFor(3)) << name;
        source.stop();
        EXPECT_EQ(log.states[2],
                  (LvSonyState{LvSonyState::Kind::failed, "Kamera posílá živý obraz, který nejde přečíst"}))
            << name;
        // Pictures that do not decode use up the same allowance as empty polls, and the one after
        // the allowance ends the attempt. More may be served by the next attempt before the stop,
        // hence a lower limit.
        EXPECT_GE(rig.camera.framesServed.load(), LvSonySource::kMaxEmptyPolls + 1) << name;
        std::lock_guard l(hub.lock);
        ASSERT_FALSE(hub.updates.empty()) << name;
        // The first update already says that the source is not well, so the tile does not have to
        // wait for the attempt to fail.
        EXPECT_FALSE(hub.updates.front().sourceOk) << name;
        EXPECT_EQ(hub.updates.front().fps, 0) << name;
        EXPECT_TRUE(hub.frames.empty()) << name;
    }
}

// A camera whose live-view answer is empty Data packets without end: the
// attempt fails once the image's time-out has passed, the heap stays within a
// fixed budget meanwhile, and stopping in the middle of it ends at once.
TEST(LvSonySource, EndlessEmptyDataPacketsTimeOutWithinABudget) {
    using namespace std::chrono_literals;
    CameraRig rig;
    rig.camera.endlessEmptyFrameData = true;
    if (!rig.start()) GTEST_SKIP() << rig.why;
    RecordingHub hub;
    StateLog log;
    FakeTime time;
    testutil::AllocationMeter meter;
    LvSonySource source(rig.creds.cameraKey, rig.creds, "127.0.0.1", hub.port(), log.handler(), time.clock(),
                        rig.endpoints());
    source.start();
    ASSERT_TRUE(log.waitFor(2)); // connecting, live: the first image is asked for now
    // Measured with the real clock: FakeTime moves only with pauses, and the time-out under test
    // runs while the source waits for an answer.
    const auto live = std::chrono::steady_clock::now();
    ASSERT_TRUE(log.waitFor(3, 30s));
    const std::chrono::duration<double> failedAfter = std::chrono::steady_clock::now() - live;
    {
        // The source is still running and may add a state, which can move the vector's storage, so
        // the lock is needed to read an element here.
        std::lock_guard l(log.lock);
        EXPECT_EQ(log.states[2], (LvSonyState{LvSonyState::Kind::failed, "Vypršel čas: odpověď na operaci 0x1009"}));
    }
    // One second of slack over the image's time-out, for noticing and reporting the failure.
    EXPECT_LT(failedAfter.count(), SonyCamera::kFrameSeconds + 1);

    // The next attempt floods the same way; it is stopped in the middle.
    ASSERT_TRUE(log.waitFor(5, 30s));
    // Five states are connecting, live, failed, connecting, live, so the second attempt has just
    // asked for its image; the sleep lets the flood get going.
    std::this_thread::sleep_for(1s);
    const auto stopping = std::chrono::steady_clock::now();
    source.stop();
    EXPECT_LT(std::chrono::steady_clock::now() - stopping, 1s);
    if (testutil::AllocationMeter::available()) {
        // 32 << 20 is 33554432 bytes, or 32 MiB. Checked only where the meter can measure.
        EXPECT_LT(meter.peakBytes(), std::size_t{32} << 20);
    }
}

TEST(LvSonySource, VerifyCamera) {
    CameraRig rig;
    if (!rig.start()) GTEST_SKIP() << rig.why;
    auto ok = LvSonySource::verifyCamera("127.0.0.1", rig.creds.user, rig.creds.password, rig.creds.fingerprint,
                                         rig.endpoints());
    ASSERT_TRUE(ok) << ok.error().message;
    EXPECT_EQ(ok->cameraKey(), rig.creds.cameraKey);
    // The GUID of a check: 16 ASCII characters of an upper-case UUID.
    auto hostKey = LvSonySource::verifyCamera("127.0.0.1", rig.creds.user, "wrong", "SHA256:x", rig.endpoints());
    ASSERT_FALSE(hostKey);
    EXPECT_EQ(hostKey.error().code, "E_LV_SONY_HOSTKEY");
    // The right fingerprint with the wrong password gets past the host key and fails at the login.
    auto auth =
        LvSonySource::verifyCamera("127.0.0.1", rig.creds.user, "wrong", rig.creds.fingerprint, rig.endpoints());
    ASSERT_FALSE(auth);
    EXPECT_EQ(auth.error().code, "E_LV_SONY_AUTH");
    // Changes the running simulator and is not undone, so a check that needs a normal answer must
    // come before this line. The last one below goes to other ports and is not affected.
    rig.sim.commandAnswer = PTPIPPacket(InitFail{2});
    auto busy = LvSonySource::verifyCamera("127.0.0.1", rig.creds.user, rig.creds.password, rig.creds.fingerprint,
                                           rig.endpoints());
    ASSERT_FALSE(busy);
    EXPECT_EQ(busy.error().code, "E_LV_SONY_BUSY");
    auto away =
        LvSonySource::verifyCamera("127.0.0.1", rig.creds.user, rig.creds.password, rig.creds.fingerprint, {1, 1});
    ASSERT_FALSE(away);
    EXPECT_EQ(away.error().code, "E_LV_SONY_NOT_FOUND");
}

TEST(LvSonySource, CameraHostCheck) {
    struct Case {
        const char* host;
        const char* message; // nullptr: accepted
        const char* used;    // the address then connected to
    };
    const char* invalid = "Neplatná IP adresa kamery";
    const char* outside = "Kamera musí být v místní síti";
    const Case cases[] = {
        {"192.168.1.20", nullptr, "192.168.1.20"},
        {"10.0.0.1", nullptr, "10.0.0.1"},
        {"172.16.0.1", nullptr, "172.16.0.1"},
        {"172.31.255.255", nullptr, "172.31.255.255"},
        {"169.254.1.1", nullptr, "169.254.1.1"},
        {"+192.168.1.2", nullptr, "192.168.1.2"},
        {"+10.0.0.1", nullptr, "10.0.0.1"},
        {"10.0.0.+1", nullptr, "10.0.0.1"},
        {"10.-0.0.1", nullptr, "10.0.0.1"},
        {"-0.0.0.0", outside, nullptr},
        {"172.32.0.1", outside, nullptr},
        {"127.0.0.1", outside, nullptr},
        {"8.8.8.8", outside, nullptr},
        {"192.169.1.1", outside, nullptr},
        {"192.168.1", invalid, nullptr},
        {"192.168.1.1.", invalid, nullptr},
        {"192.168..1", invalid, nullptr},
        {"192.168.01.1", invalid, nullptr},
        {"192.168.1.256", invalid, nullptr},
        {"-1.0.0.0", invalid, nullptr},
        {"camera.local", invalid, nullptr},
        {"", invalid, nullptr},
        {"::1", invalid, nullptr},
        {"192.168.1.1 ", invalid, nullptr},
    };
    for (const auto& c : cases) {
        auto r = lvRequireCameraHost(c.host);
        if (!c.message) {
            ASSERT_TRUE(r) << c.host;
            EXPECT_EQ(*r, c.used) << c.host;
        } else {
            ASSERT_FALSE(r) << c.host;
            // Both refusals share one code, so only the message tells a malformed address from one
            // outside the local network.
            EXPECT_EQ(r.error(), (LvFailure{"E_LV_NETWORK", c.message})) << c.host;
        }
    }
}

TEST(LvSonySource, JpegSizeIsReadAndCapped) {
    auto frames = testing::sonySimJpegFrames(1, 64, 48);
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(lvSonyJpegSize(frames[0]), std::make_pair(64, 48));
    // A frame header straight after the start marker: length 00 11, precision 08, then height 20
    // 00 and width 20 00, each 0x2000 = 8192.
    PTPBytes huge{0xFF, 0xD8, 0xFF, 0xC0, 0x00, 0x11, 0x08, 0x20, 0x00, 0x20, 0x00};
    EXPECT_FALSE(lvSonyJpegSize(huge)); // 8192 x 8192 is never decoded
    EXPECT_FALSE(lvSonyJpegSize(PTPBytes{0xFF, 0xD8}));
    EXPECT_FALSE(lvSonyJpegSize(PTPBytes{1, 2, 3, 4}));
    // A segment length of 0 is less than the two bytes the length field itself takes up, so the
    // segment is malformed.
    EXPECT_FALSE(lvSonyJpegSize(PTPBytes{0xFF, 0xD8, 0xFF, 0xE0, 0x00, 0x00}));
}

} // namespace
} // namespace tarn::liveview
