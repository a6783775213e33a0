/*
 * Checks the reporting half of the live-view engine with no engine running: when a snapshot is
 * handed on, which state a tile shows, how live state becomes a snapshot, the exact diagnostics
 * text and the sysfs readers. Times are passed in as plain nanosecond counts, so throttling and
 * timeouts are covered without waiting. The sysfs readers get a small tree written to a temporary
 * directory in place of the system's.
 */
#include <fstream>

#include <gtest/gtest.h>

#include "engine/lv_engine_state.h"
#include "testing/temp_dir.h"

namespace tarn::liveview {
namespace {

constexpr std::uint64_t kStateSecond = 1'000'000'000ULL;

// The arguments set one fast value (upload rate) and one real change (viewer count), so two calls
// differ only in what a step wants to test.
LvSessionSnapshot stateSnapshot(double up = 0, std::int64_t viewers = 1) {
    LvSessionSnapshot s;
    s.role = LvRole::hub;
    s.isHub = true;
    s.stats.upKbps = up;
    LvCameraSnapshot c;
    c.cameraId = "1";
    c.viewers = viewers;
    s.cameras.push_back(c);
    return s;
}

TEST(LvEmitStateTest, RealChangesAtOnceFastValuesOnceASecond) {
    // One state runs through the whole test. An offer is compared with the last accepted snapshot,
    // so the order of the steps matters.
    LvEmitState e;
    EXPECT_TRUE(e.offer(stateSnapshot(), 100, false)); // the first always
    EXPECT_FALSE(e.offer(stateSnapshot(), 101, true)); // identical: never, even forced
    const std::uint64_t t0 = 100;
    // Upload goes from 0 to 50 only 0.4 s after the accepted offer, so it is refused and not
    // stored. That is why the same 50 still counts as new on the next line, at exactly one second.
    EXPECT_FALSE(e.offer(stateSnapshot(50), t0 + 4 * kStateSecond / 10, false));
    EXPECT_TRUE(e.offer(stateSnapshot(50), t0 + kStateSecond, false));
    // Force skips the one-second wait for a fast value: this comes 1 ns after the last accepted
    // offer.
    EXPECT_TRUE(e.offer(stateSnapshot(60), t0 + kStateSecond + 1, true));
    EXPECT_TRUE(e.offer(stateSnapshot(60, 2), t0 + kStateSecond + 2, false)); // viewers changed
    auto withBattery = stateSnapshot(60, 2);
    withBattery.battery = 0.5;
    // Battery counts as a fast value, so it has to wait. As the refused snapshot is not stored,
    // the thermal snapshot below differs from the stored one in its level alone.
    EXPECT_FALSE(e.offer(withBattery, t0 + kStateSecond + 3, false));
    auto thermal = stateSnapshot(60, 2);
    thermal.thermal = LvThermal::serious;
    EXPECT_TRUE(e.offer(thermal, t0 + kStateSecond + 4, false));
}

TEST(LvEngineStateTest, TileStateRule) {
    // Far enough from zero that taking off the largest age used here, 20 s, cannot wrap the
    // unsigned value.
    const std::uint64_t now = 100 * kStateSecond;
    struct Case {
        std::string roster;
        LvFrameBus::Timing timing;
        bool connected;
        LvTileState want;
    };
    // With no layer wanted, the roster's word is used as it stands; text it does not know, such as
    // "nonsense", becomes connecting.
    const LvFrameBus::Timing notWanted{};
    const auto subscribed = [&](double agoSeconds) {
        LvFrameBus::Timing t;
        t.aggregate = LvLayer::preview;
        t.subscribedSince = now - static_cast<std::uint64_t>(agoSeconds * 1e9);
        return t;
    };
    // The subscription is 20 s old, which without frames would be unresponsive. A live result
    // therefore shows that the age of the last frame decides once there is one.
    const auto framed = [&](double agoSeconds) {
        auto t = subscribed(20);
        t.lastFrameNanos = now - static_cast<std::uint64_t>(agoSeconds * 1e9);
        return t;
    };
    // Without a frame, 3 s is still connecting, 5 s stalled and 9 s unresponsive; after a frame, 1
    // s is live, 2 s stalled and 8 s unresponsive. A roster state of unresponsive wins even over a
    // frame 0.1 s old, and a lost connection gives stalled whatever the frames say.
    const std::vector<Case> cases = {
        {"live", subscribed(3), true, LvTileState::connecting},
        {"live", subscribed(5), true, LvTileState::stalled},
        {"live", subscribed(9), true, LvTileState::unresponsive},
        {"connecting", framed(1), true, LvTileState::live},
        {"connecting", framed(2), true, LvTileState::stalled},
        {"connecting", framed(8), true, LvTileState::unresponsive},
        {"unresponsive", framed(0.1), true, LvTileState::unresponsive},
        {"stalled", notWanted, true, LvTileState::stalled},
        {"nonsense", notWanted, true, LvTileState::connecting},
        {"live", framed(0.1), false, LvTileState::stalled},
    };
    for (const auto& c : cases) EXPECT_EQ(lvEngineTileState(c.roster, c.timing, c.connected, now), c.want) << c.roster;
}

TEST(LvEngineStateTest, SnapshotFromLiveState) {
    LvFrameBus bus;
    LvLive live;
    live.localDropped = 4;
    live.deviceId = "dev";
    auto s = lvMakeSnapshot(live, bus, 0);
    EXPECT_EQ(s.role, LvRole::idle);
    EXPECT_FALSE(s.hub);
    EXPECT_EQ(s.stats.droppedFrames, 4);
    EXPECT_EQ(s.deviceId, "dev");
    live.isSending = true;
    EXPECT_EQ(lvMakeSnapshot(live, bus, 0).role, LvRole::sender);
    // A running hub outranks sending in the role, while isSending stays true beside it.
    live.hubRunning = true;
    live.hubState = LvHubState{"0123456789abcdef", "Stage", "fp", {}, {}, {}};
    live.hubState->cameras.push_back(
        LvRosterCamera{7, "p", "u", "d", "Jana", {}, {}, "builtin", {}, "A", "live", 2, 640, 360, 29.97});
    // Drops add up, 3 from the hub and 4 local giving 7. The CPU load does not: this device's 12.5
    // replaces the hub's 99.
    live.hubState->stats.droppedFrames = 3;
    live.hubState->stats.cpu = 99;
    live.cpu = 12.5;
    live.sonyStates["sony:1"] = "failed";
    s = lvMakeSnapshot(live, bus, 0);
    EXPECT_EQ(s.role, LvRole::hub);
    EXPECT_TRUE(s.isSending);
    EXPECT_EQ(s.hub->name, "Stage");
    EXPECT_EQ(s.stats.droppedFrames, 7);
    EXPECT_EQ(s.stats.cpu, 12.5);
    ASSERT_EQ(s.cameras.size(), 1U);
    EXPECT_EQ(s.cameras[0].cameraId, "7");
    EXPECT_EQ(s.cameras[0].state, LvTileState::live);
    // The cameras are still listed from the leftover hub state, but the device now counts as not
    // connected, so live turns into stalled.
    live.hubRunning = false; // a hub state left without a running hub
    EXPECT_EQ(lvMakeSnapshot(live, bus, 0).cameras[0].state, LvTileState::stalled);
}

TEST(LvEngineStateTest, DiagnosticsLinesExactly) {
    LvSessionSnapshot s;
    // Missing round trip, CPU and battery values print as -1, so a missing reading differs from a
    // real zero.
    EXPECT_EQ(lvDiagLine(s, std::nullopt, {}),
              "LV-DIAG role=idle net=- reconnecting=false peers=0 rtt=-1.000000ms up=0kbps down=0kbps dropped=0 "
              "cpu=-1% thermal=nominal battery=-1% enc=0x0@0 cams=[]");
    s.role = LvRole::viewer;
    s.reconnecting = true;
    s.peers.resize(2);
    // In order: round trip, upload, download, drops, CPU. Whole-number fields are cut, not
    // rounded: 1500.9 prints as 1500 and 37.8 as 37.
    s.stats = {12.25, 1500.9, 20.2, 3, 37.8};
    s.thermal = LvThermal::serious;
    s.battery = 0.46;
    LvCameraSnapshot a;
    a.cameraId = "1";
    a.state = LvTileState::live;
    a.width = 1920;
    a.height = 1080;
    a.fps = 29.97;
    a.viewers = 3;
    LvCameraSnapshot b;
    b.cameraId = "2";
    b.state = LvTileState::stalled;
    s.cameras = {a, b};
    EXPECT_EQ(lvDiagCameraText(a), "1:live:1920x1080@29:v3");
    EXPECT_EQ(lvDiagLine(s, LvTransport::tcp, {640, 360, 15}),
              "LV-DIAG role=viewer net=tcp reconnecting=true peers=2 rtt=12.250000ms up=1500kbps down=20kbps dropped=3 "
              "cpu=37% thermal=serious battery=46% enc=640x360@15 cams=[1:live:1920x1080@29:v3 2:stalled:0x0@0:v0]");
    s.isHub = true;
    // Values that do not fit an integer must still print: NaN becomes 0 and 1e300 stops at the
    // largest 64-bit value.
    s.stats.upKbps = std::nan("");
    s.stats.downKbps = 1e300;
    const auto line = lvDiagLine(s, std::nullopt, {});
    EXPECT_NE(line.find("net=hub"), std::string::npos);
    EXPECT_NE(line.find("up=0kbps down=9223372036854775807kbps"), std::string::npos);
    // The client's transport goes before the hub flag, which is still set here.
    EXPECT_NE(lvDiagLine(s, LvTransport::quic, {}).find("net=quic"), std::string::npos);
}

TEST(LvEngineStateTest, ThermalAndBatteryFromSysfs) {
    testutil::TempDir dir;
    const auto write = [](const std::filesystem::path& p, const std::string& text) {
        std::filesystem::create_directories(p.parent_path());
        std::ofstream(p) << text << "\n";
    };
    const auto thermal = dir / "thermal";
    // The directory does not exist yet, which must read as nominal and not as an error.
    EXPECT_EQ(lvReadThermal(thermal.string()), LvThermal::nominal);
    // Linux gives these temperatures in thousandths of a degree Celsius, so this is 45 °C against
    // trips at 90 and 105.
    write(thermal / "thermal_zone0/temp", "45000");
    write(thermal / "thermal_zone0/trip_point_0_type", "passive");
    write(thermal / "thermal_zone0/trip_point_0_temp", "90000");
    write(thermal / "thermal_zone0/trip_point_1_type", "critical");
    write(thermal / "thermal_zone0/trip_point_1_temp", "105000");
    EXPECT_EQ(lvReadThermal(thermal.string()), LvThermal::nominal);
    // The second zone is 5 °C below its passive trip, which already gives fair. The first is still
    // at 45 °C, so the worst zone decides.
    write(thermal / "thermal_zone1/temp", "85000");
    write(thermal / "thermal_zone1/trip_point_0_type", "passive");
    write(thermal / "thermal_zone1/trip_point_0_temp", "90000");
    EXPECT_EQ(lvReadThermal(thermal.string()), LvThermal::fair);
    // 95 °C is past the passive trip at 90 but below the critical one at 105, hence serious; 106
    // passes both.
    write(thermal / "thermal_zone0/temp", "95000");
    EXPECT_EQ(lvReadThermal(thermal.string()), LvThermal::serious);
    write(thermal / "thermal_zone0/temp", "106000");
    EXPECT_EQ(lvReadThermal(thermal.string()), LvThermal::critical);

    const auto power = dir / "power";
    EXPECT_FALSE(lvReadBattery(power.string()));
    write(power / "AC/type", "Mains");
    EXPECT_FALSE(lvReadBattery(power.string()));
    write(power / "BAT0/type", "Battery");
    write(power / "BAT0/capacity", "46");
    EXPECT_EQ(lvReadBattery(power.string()), 0.46);
    // 45600 / 100000 is 0.456, which rounds to 0.46 and so agrees with the capacity file.
    write(power / "BAT0/energy_now", "45600");
    write(power / "BAT0/energy_full", "100000");
    EXPECT_EQ(lvReadBattery(power.string()), 0.46);
}

} // namespace
} // namespace tarn::liveview
