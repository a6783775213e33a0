#pragma once
// What the live-view engine reports: its reportable state (`Live`), the
// session snapshot made from it, the rule that decides when a snapshot goes
// to the module, the tile-state rule, the "LV-DIAG" line, and the device's
// thermal and battery levels from sysfs.
#include <cstdint>
#include <map>
#include <optional>
#include <string>

#include "transport/lv_client.h"
#include "transport/lv_failure.h"
#include "transport/lv_frame_bus.h"
#include "transport/lv_hub.h"
#include "transport/lv_snapshot.h"
#include "transport/lv_values.h"

namespace tarn::liveview {

struct LvLive {
    std::optional<LvHubState> hubState;
    bool hubRunning = false;
    std::optional<LvClientState> clientState;
    bool clientWanted = false;
    bool reconnecting = false;
    bool isSending = false;
    std::optional<std::string> sendingSourceId;
    bool sourceOk = true;
    std::string deviceId;
    std::optional<LvFailure> error;
    LvThermal thermal = LvThermal::nominal;
    std::optional<double> battery;
    std::optional<double> cpu;
    std::int64_t localDropped = 0;
    std::map<std::string, std::string> sonyStates;
};

// The snapshot of a copy of Live, with tile states from the bus at `now`.
LvSessionSnapshot lvMakeSnapshot(const LvLive& live, LvFrameBus& bus, std::uint64_t now);

// One camera's state: the roster's, replaced by this device's own view while it wants the camera.
LvTileState lvEngineTileState(const std::string& rosterState, const LvFrameBus::Timing& timing, bool connected,
                              std::uint64_t now);

// What was last handed to the module, and the rule for the next one.
struct LvEmitState {
    std::optional<LvSessionSnapshot> snapshot;
    std::uint64_t at = 0;
    // True: hand `next` on (it is then stored).
    bool offer(const LvSessionSnapshot& next, std::uint64_t now, bool force);
};

struct LvEncoderInfoText {
    std::int64_t width = 0;
    std::int64_t height = 0;
    double fps = 0;
};

std::string lvDiagCameraText(const LvCameraSnapshot& camera);
// The "LV-DIAG" line of a snapshot, the client's transport (none without a client) and the encoder.
std::string lvDiagLine(const LvSessionSnapshot& s, const std::optional<LvTransport>& clientTransport,
                       const LvEncoderInfoText& encoder);

// The hottest thermal zone against its trip points: nominal when nothing can be read.
LvThermal lvReadThermal(const std::string& sysRoot = "/sys/class/thermal");
// The first battery's charge, 0 to 1 with two decimals; none without a battery.
std::optional<double> lvReadBattery(const std::string& sysRoot = "/sys/class/power_supply");

} // namespace tarn::liveview
