#include "camlink/sony_camera.h"

#include <gtest/gtest.h>

#include "camlink/sony_simulator_test_support.h"
#include "testing/allocation_meter.h"

namespace tarn::liveview {
namespace {

using namespace ptpip;
using testing::PTPIPCameraSimulator;
using testing::SimReply;
using testing::SonySimCamera;

// A clock that only moves when the camera sleeps.
struct FakeClock {
    double t = 1000;
    std::vector<double> sleeps;
    // Both functions hold `this`, so the FakeClock must stay at its address and outlive the
    // SonyCamera that got them.
    SonyClock clock() {
        return {[this] { return t; },
                [this](double s) {
                    sleeps.push_back(s);
                    t += s;
                }};
    }
};

// Members go in reverse order: first the camera object, then the session it refers to, then the
// clock and the simulator. Reordering them would leave references to destroyed objects during
// teardown.
struct Rig {
    SonySimCamera camera; // the simulator's thread answers from it until the simulator goes
    PTPIPCameraSimulator sim;
    FakeClock clock;
    std::unique_ptr<PTPIPSession> session;
    std::unique_ptr<SonyCamera> sony;

    // Returns void because ASSERT_TRUE can only be used in a function without a result.
    void start() {
        camera.attach(sim);
        session = std::make_unique<PTPIPSession>("127.0.0.1", static_cast<std::uint16_t>(sim.port()));
        auto info = session->open(PTPBytes(16, 2), "Tarn Live View", 5);
        ASSERT_TRUE(info) << info.error().describe();
        sony = std::make_unique<SonyCamera>(*session, clock.clock());
    }
    // Keeps the order of arrival, so a test can compare a whole run of phases as well as their
    // number.
    std::vector<std::vector<std::uint32_t>> paramsOf(std::uint16_t code) const {
        std::vector<std::vector<std::uint32_t>> out;
        for (const auto& q : sim.requests())
            if (q.code == code) out.push_back(q.params);
        return out;
    }
};

TEST(SonyCamera, DeviceInfoAndHandshake) {
    struct Case {
        const char* name;
        std::uint16_t openCode;
        std::uint16_t version;
        int emptyPolls;
        std::string error; // empty: success
        std::size_t sleeps;
    };
    // 0x201E means that a session is already open and counts as success, while 0x2019 ends the
    // handshake. The lowest version taken is 0x012C, which is 300: 301 passes and 0x012B, 299,
    // fails. With 1000 empty polls no version arrives at all, so the error reports 0x0000.
    const Case cases[] = {
        {"ok", 0x2001, 300, 0, "", 0},
        {"session already open", 0x201E, 0x012C, 0, "", 0},
        {"two empty polls", 0x2001, 301, 2, "", 2},
        {"old camera", 0x2001, 0x012B, 0, "Kamera hlásí verzi protokolu 0x012B (čekali jsme 0x012C)", 0},
        {"never any data", 0x2001, 300, 1000, "Kamera hlásí verzi protokolu 0x0000 (čekali jsme 0x012C)", 19},
        {"open refused", 0x2019, 300, 0, "Operace 0x1002: kamera odpověděla Device_Busy", 0},
    };
    for (const auto& c : cases) {
        Rig rig;
        rig.camera.openSessionCode = c.openCode;
        rig.camera.extensionVersion = c.version;
        rig.camera.emptyExtensionPolls = c.emptyPolls;
        rig.start();
        auto info = rig.sony->getDeviceInfo();
        ASSERT_TRUE(info) << c.name;
        EXPECT_EQ(info->cameraKey(), SonyDeviceInfo::makeCameraKey("ILCE-7M4", "5012345"));
        auto hs = rig.sony->handshake(false);
        EXPECT_EQ(rig.clock.sleeps.size(), c.sleeps) << c.name;
        if (c.error.empty()) {
            ASSERT_TRUE(hs) << c.name << ": " << hs.error().describe();
            EXPECT_EQ(hs->extensionVersion, c.version);
            EXPECT_EQ(hs->supportedPropCount, 2);
            EXPECT_EQ(hs->supportedControlCount, 1);
            EXPECT_EQ(hs->vendorCodeVersion, 0x0100u);
            EXPECT_EQ(rig.paramsOf(0x9201), (std::vector<std::vector<std::uint32_t>>{{1, 0, 0}, {2, 0, 0}, {3, 0, 0}}));
        } else {
            ASSERT_FALSE(hs) << c.name;
            EXPECT_EQ(hs.error().describe(), c.error) << c.name;
            // A refused open stops before phase 1, hence no remoteConnect at all. The other
            // failures come from the version check, after phases 1 and 2.
            EXPECT_EQ(rig.paramsOf(0x9201).size(), c.openCode == 0x2001 ? 2u : 0u) << c.name; // no phase 3
        }
        // Twenty polls with 19 sleeps: the camera sleeps between polls but not after the last one,
        // when nothing is left to wait for.
        if (c.emptyPolls == 1000) {
            EXPECT_EQ(rig.camera.extensionPolls.load(), 20);
        }
    }
    // The open and the device information use transaction 0, the rest count from 1.
    Rig rig;
    rig.start();
    ASSERT_TRUE(rig.sony->getDeviceInfo());
    ASSERT_TRUE(rig.sony->handshake(false));
    // The expected order is device information, session open, phase 1, phase 2, then the extended
    // information asking for version 300.
    auto r = rig.sim.requests();
    ASSERT_GE(r.size(), 5u);
    EXPECT_EQ(r[0].transactionID, 0u);
    EXPECT_EQ(r[1].transactionID, 0u);
    EXPECT_EQ(r[2].transactionID, 1u);
    EXPECT_EQ(r[3].params, std::vector<std::uint32_t>({2, 0, 0}));
    EXPECT_EQ(r[4].params, std::vector<std::uint32_t>{300});
}

TEST(SonyCamera, DeviceInfoRefused) {
    Rig rig;
    rig.camera.deviceInfoCode = 0x2019;
    rig.start();
    auto info = rig.sony->getDeviceInfo();
    ASSERT_FALSE(info);
    // Compares the whole error, so the fields that belong to other kinds must still hold their
    // defaults.
    EXPECT_EQ(info.error(), SonyCameraError::response(0x1001, 0x2019));
    EXPECT_EQ(info.error().describe(), "Operace 0x1001: kamera odpověděla Device_Busy");
}

TEST(SonyCamera, WaitsForLiveViewOnItsClock) {
    Rig ready;
    ready.camera.refreshesUntilLive = 3;
    ready.start();
    ASSERT_TRUE(ready.sony->waitForLiveView(10));
    // One pause of 0.2 s for each refresh that did not yet show live view.
    EXPECT_EQ(ready.clock.sleeps, (std::vector<double>{0.2, 0.2, 0.2}));
    EXPECT_EQ(ready.sony->liveViewStatus(), 1u);

    Rig never;
    never.camera.refreshesUntilLive = 1000;
    never.start();
    auto late = never.sony->waitForLiveView(1);
    ASSERT_FALSE(late);
    EXPECT_EQ(late.error().status, 2u);
    EXPECT_EQ(late.error().describe(),
              "Živý obraz není k dispozici (Live View Status = 2). Je kamera v režimu natáčení a zapnutá?");
    // Five pauses of 0.2 s use up the 1 s allowed.
    EXPECT_EQ(never.clock.sleeps.size(), 5u);

    Rig missing;
    missing.camera.liveViewMissing = true;
    missing.start();
    auto none = missing.sony->waitForLiveView(0.3);
    ASSERT_FALSE(none);
    EXPECT_NE(none.error().describe().find("chybí"), std::string::npos);
    auto zero = missing.sony->waitForLiveView(0);
    ASSERT_FALSE(zero);
    // Both requests belong to the first wait, where two steps of 0.2 s cover 0.3 s; the second
    // wait adds none.
    EXPECT_EQ(missing.sim.requests().size(), 2u); // no refresh for a time-out of 0
}

TEST(SonyCamera, LiveViewFrames) {
    Rig rig;
    rig.camera.frames = testing::sonySimJpegFrames(2, 64, 48);
    ASSERT_EQ(rig.camera.frames.size(), 2u);
    rig.camera.emptyFrames = 1;
    rig.start();
    auto empty = rig.sony->liveViewFrame();
    // The call succeeds but holds no frame: a camera without an image is not an error, and a
    // caller can simply ask again.
    ASSERT_TRUE(empty);
    EXPECT_FALSE(*empty);
    // The empty answer used up the turn of frame 0, so the next two are frame 1 and then frame 0.
    for (int i = 1; i < 3; ++i) {
        auto f = rig.sony->liveViewFrame();
        ASSERT_TRUE(f && *f);
        EXPECT_EQ((*f)->jpeg, rig.camera.frames[static_cast<std::size_t>(i) % 2]);
    }
    EXPECT_EQ(rig.paramsOf(0x1009).back(), std::vector<std::uint32_t>{0xFFFFC002});

    struct Case {
        const char* name;
        std::uint16_t code;
        PTPBytes data;
        bool error;
        bool frame;
    };
    // The first three rows give no frame and no error. Fifteen bytes are too short to be an image
    // object, and that outweighs even the refusal code 0x2019; the same code with a full object is
    // an error. So is an object whose byte 4 was changed so that its image no longer lies inside
    // it.
    const Case cases[] = {
        {"access denied", 0x200F, testing::sonySimLiveViewObject({1, 2}), false, false},
        {"15 bytes", 0x2001, PTPBytes(15, 0), false, false},
        {"15 bytes of a refusal", 0x2019, PTPBytes(15, 0), false, false},
        {"refusal", 0x2019, testing::sonySimLiveViewObject({1, 2}), true, false},
        {"image outside", 0x2001,
         [] {
             auto o = testing::sonySimLiveViewObject({1, 2});
             o[4] = 9;
             return o;
         }(),
         true, false},
        {"a frame", 0x2001, testing::sonySimLiveViewObject({1, 2}), false, true},
    };
    for (const auto& c : cases) {
        PTPIPCameraSimulator sim;
        // Answers every operation alike, so the row alone decides the outcome. The row is held by
        // reference, which works because the simulator goes at the end of the same pass.
        sim.onOperation = [&](const OperationRequest&, const std::optional<PTPBytes>&) {
            SimReply r;
            r.code = c.code;
            r.data = c.data;
            return r;
        };
        PTPIPSession session("127.0.0.1", static_cast<std::uint16_t>(sim.port()));
        ASSERT_TRUE(session.open(PTPBytes(16, 1), "Tarn Live View", 5));
        SonyCamera camera(session);
        auto f = camera.liveViewFrame();
        EXPECT_EQ(!f, c.error) << c.name;
        if (f) {
            EXPECT_EQ(f->has_value(), c.frame) << c.name;
        }
    }
}

// A camera's command connection inside the process: its answer to the first
// transaction is `length` bytes of property table, made packet by packet as
// they are read (Start Data announcing them or not, Data packets of 1 MiB,
// End Data, OK).
class SonyHugeTableStream final : public PTPIPStream {
public:
    SonyHugeTableStream(std::uint64_t length, bool announce) : length_(length), announce_(announce) {}
    PTPIPVoid open(double) override { return {}; }
    PTPIPVoid write(std::span<const std::uint8_t>) override { return {}; }
    PTPIPResult<PTPBytes> read() override {
        constexpr std::uint64_t kPacket = 1024 * 1024;
        // Rounds up, so a last partial packet is counted: 64 MiB gives 64 packets. Read 0 is then
        // Start Data, reads 1 to 64 are Data, 65 is End Data and 66 the response.
        const std::uint64_t packets = (length_ + kPacket - 1) / kPacket;
        const std::uint64_t i = reads_++;
        // Transaction 1 throughout, the number the session gives to its first ordinary operation.
        if (i == 0) return PTPIPPacket(StartData{1, announce_ ? length_ : PTPIPSession::kUnannouncedLength}).encode();
        if (i <= packets) {
            // Full packets carry 1 MiB and the last one whatever remains. Building each only when
            // it is read keeps the stream's own memory out of the measured peak.
            PTPBytes payload(std::min(kPacket, length_ - (i - 1) * kPacket), 0);
            if (i == 1) payload[0] = 0x10; // 16 settings; the rest is padding a table may carry
            return PTPIPPacket(Data{1, std::move(payload)}).encode();
        }
        if (i == packets + 1) return PTPIPPacket(EndData{1, {}}).encode();
        if (i == packets + 2) return PTPIPPacket(OperationResponse{0x2001, 1, {}}).encode();
        return unexpected(PTPIPError::closed());
    }
    void close() override {}

private:
    std::uint64_t length_;
    bool announce_;
    std::uint64_t reads_ = 0;
};

// Ends every read: the event connection of a session that is never opened.
class SonyEndedStream final : public PTPIPStream {
public:
    PTPIPVoid open(double) override { return {}; }
    PTPIPVoid write(std::span<const std::uint8_t>) override { return {}; }
    PTPIPResult<PTPBytes> read() override { return unexpected(PTPIPError::closed()); }
    void close() override {}
};

TEST(SonyCamera, ASixtyFourMiBPropertyTableIsRefusedWithinABudget) {
    const std::uint64_t length = std::uint64_t{64} << 20;
    // An announced length can be refused from Start Data alone; an unannounced one only by
    // counting the bytes as they arrive. Both ways must end in the same error.
    for (bool announce : {true, false}) {
        // Made before the session, so that the peak covers everything the session and the camera
        // allocate.
        testutil::AllocationMeter meter;
        PTPIPSession session(std::make_unique<SonyHugeTableStream>(length, announce),
                             std::make_unique<SonyEndedStream>(), "test");
        SonyCamera camera(session);
        auto r = camera.refreshProperties();
        ASSERT_FALSE(r) << announce;
        EXPECT_EQ(r.error().kind, SonyCameraError::Kind::link) << announce;
        EXPECT_EQ(r.error().link.kind, PTPIPError::Kind::protocolViolation) << announce;
        EXPECT_TRUE(camera.props().empty());
        // The 16 MiB budget is a quarter of the table, so collecting the whole table before
        // refusing it would fail here. Where allocations cannot be measured, only the error is
        // checked.
        if (testutil::AllocationMeter::available()) {
            EXPECT_LT(meter.peakBytes(), std::size_t{16} << 20) << announce;
        }
    }
}

TEST(SonyCamera, CloseIgnoresEverything) {
    Rig rig;
    rig.start();
    rig.sim.dropConnections();
    rig.sony->close(); // the connection is gone already: nothing is raised
    // Using the camera after close() must give an error in the result, not a crash or a hang.
    auto after = rig.sony->liveViewFrame();
    EXPECT_FALSE(after);
}

} // namespace
} // namespace tarn::liveview
