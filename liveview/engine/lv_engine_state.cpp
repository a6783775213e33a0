/*
 * Turns the engine's live state into what the module sees and what the log prints, and reads the
 * device's heat and battery from a sysfs-like directory. lvMakeSnapshot copies the live state and
 * the frame bus timings into one snapshot, using lvEngineTileState for each camera. LvEmitState
 * then decides whether that snapshot differs enough from the last accepted one to be sent, and
 * lvDiagLine flattens a snapshot into a line of text. The caller passes in the clock in
 * nanoseconds, so tile ages and the emit interval can be driven without waiting.
 */
#include "engine/lv_engine_state.h"

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <limits>
#include <utility>
#include <vector>

namespace tarn::liveview {

namespace {

// Blanks the measurements that drift from tick to tick, so that comparing the results shows only
// the remaining differences.
LvStatsSnapshot stateQuietStats(LvStatsSnapshot s) {
    s.rttMs.reset();
    s.upKbps = 0;
    s.downKbps = 0;
    s.droppedFrames = 0;
    s.cpu.reset();
    return s;
}

// Used only for comparison in LvEmitState::offer. Frame times and battery level go as well, since
// they would otherwise make nearly every tick look like a real change. Thermal level, tile states,
// roster and error stay, so a change in one of them counts at once.
LvSessionSnapshot stateNeutralised(LvSessionSnapshot s) {
    s.stats = stateQuietStats(s.stats);
    s.battery.reset();
    for (auto& c : s.cameras) c.lastFrameAt.reset();
    return s;
}

// A whole number for the diagnostics line; out of range or not finite gives the nearest end or 0.
long long stateCut(double v) {
    if (!std::isfinite(v)) return 0;
    // The bound lies just under 2^63 (about 9.22e18), because converting a double outside the
    // range of long long is undefined behaviour.
    if (v >= 9.2e18) return std::numeric_limits<long long>::max();
    if (v <= -9.2e18) return std::numeric_limits<long long>::min();
    return static_cast<long long>(v);
}

// Gives nothing when the file is missing, unreadable or does not begin with an integer.
std::optional<long long> stateReadNumber(const std::filesystem::path& file) {
    std::ifstream in(file);
    long long v = 0;
    if (!(in >> v)) return std::nullopt;
    return v;
}

// First line without its newline. A missing file gives an empty string, which callers treat as "no
// such entry".
std::string stateReadText(const std::filesystem::path& file) {
    std::ifstream in(file);
    std::string v;
    std::getline(in, v);
    return v;
}

} // namespace

// Starts from the hub's word and refines it with what arrives here. An unknown roster text counts
// as connecting.
LvTileState lvEngineTileState(const std::string& rosterState, const LvFrameBus::Timing& timing, bool connected,
                              std::uint64_t now) {
    LvTileState state = lvTileStateFromRaw(rosterState).value_or(LvTileState::connecting);
    // Local timing overrides the roster only while this device subscribes to the camera, and it
    // can't revive one the roster already calls unresponsive.
    if (timing.aggregate && state != LvTileState::unresponsive && timing.subscribedSince) {
        if (timing.lastFrameNanos) {
            const std::uint64_t age = now - *timing.lastFrameNanos;
            // A frame 1.4 s old is live, 2 s old is stalled, and from exactly 8 s the tile is
            // unresponsive.
            state = age < 1'500'000'000ULL   ? LvTileState::live
                    : age < 8'000'000'000ULL ? LvTileState::stalled
                                             : LvTileState::unresponsive;
        } else {
            const std::uint64_t age = now - *timing.subscribedSince;
            // With no frame yet, the age runs from the subscription and the first step is longer,
            // leaving time for the stream to start: 3 s is still connecting, 5 s is stalled.
            state = age < 4'000'000'000ULL   ? LvTileState::connecting
                    : age < 8'000'000'000ULL ? LvTileState::stalled
                                             : LvTileState::unresponsive;
        }
    }
    // Comes last so that a lost connection outranks everything above, even unresponsive.
    if (!connected) state = LvTileState::stalled;
    return state;
}

LvSessionSnapshot lvMakeSnapshot(const LvLive& l, LvFrameBus& bus, std::uint64_t now) {
    LvSessionSnapshot s;
    s.isHub = l.hubRunning;
    s.isSending = l.isSending;
    // The first match wins: a hub that also sends its own camera has the role hub, with isSending
    // true beside it. A client that is wanted but has no state yet is already a viewer.
    s.role = l.hubRunning                        ? LvRole::hub
             : l.isSending                       ? LvRole::sender
             : (l.clientState || l.clientWanted) ? LvRole::viewer
                                                 : LvRole::idle;
    s.sonyStates = l.sonyStates;
    // These borrow from `l`, which must not change during the call. They stay null without a hub
    // or client state, and the snapshot's lists are then empty.
    const std::vector<LvRosterCamera>* cameras = nullptr;
    const std::vector<LvRosterPeer>* peers = nullptr;
    if (l.hubState) {
        s.hub = LvHubSnapshot{l.hubState->hubId, l.hubState->hubName, l.hubState->fingerprint};
        cameras = &l.hubState->cameras;
        peers = &l.hubState->peers;
        s.stats = l.hubState->stats;
    } else if (l.clientState) {
        s.hub = LvHubSnapshot{l.clientState->hubId, l.clientState->hubName, l.clientState->fingerprint};
        cameras = &l.clientState->roster.cameras;
        peers = &l.clientState->roster.peers;
        s.stats = l.clientState->stats;
    }
    // Must follow the branches above, which replace the whole of s.stats. Local drops add to those
    // of the hub or client, while the cpu figure replaces theirs.
    s.stats.droppedFrames += l.localDropped;
    s.stats.cpu = l.cpu;
    s.thermal = l.thermal;
    s.battery = l.battery;
    s.error = l.error;
    s.sendingSourceId = l.sendingSourceId;
    s.reconnecting = l.reconnecting;
    s.deviceId = l.deviceId;
    const bool connected = l.hubRunning || l.clientState.has_value();
    if (cameras) {
        for (const auto& c : *cameras) {
            const auto timing = bus.timing(c.cameraId);
            LvCameraSnapshot cam;
            cam.cameraId = std::to_string(c.cameraId);
            cam.peerId = c.peerId;
            cam.userId = c.userId;
            cam.deviceId = c.deviceId;
            cam.name = c.name;
            cam.title = c.title;
            cam.avatar = c.avatar;
            cam.sourceKind = c.sourceKind;
            cam.sourceKey = c.sourceKey;
            cam.label = c.label;
            cam.viewers = c.viewers;
            cam.width = c.width;
            cam.height = c.height;
            cam.fps = c.fps;
            cam.state = lvEngineTileState(c.state, timing, connected, now);
            cam.lastFrameAt = timing.lastFrameUnixMs;
            s.cameras.push_back(std::move(cam));
        }
    }
    if (peers)
        for (const auto& p : *peers)
            s.peers.push_back({p.peerId, p.userId, p.deviceId, p.name, p.title, p.avatar, p.role, p.kind});
    return s;
}

// Returns true when the caller should send `next`, and only then remembers it. A refused snapshot
// is not stored, so later offers still compare with the last one accepted and a small change is
// delayed rather than lost.
bool LvEmitState::offer(const LvSessionSnapshot& next, std::uint64_t now, bool force) {
    if (!snapshot) {
        snapshot = next;
        at = now;
        return true;
    }
    // Comes before the test of `force`, so even a forced offer of an identical snapshot is
    // refused.
    if (*snapshot == next) return false;
    // If only the battery moves after an acceptance at 0 ms, offers at 250, 500 and 750 ms are
    // refused and the one at 1000 ms passes. A camera joining at 250 ms passes immediately.
    if (force || stateNeutralised(*snapshot) != stateNeutralised(next) || now - at >= 1'000'000'000ULL) {
        snapshot = next;
        at = now;
        return true;
    }
    return false;
}

// Fractions of the frame rate are cut, not rounded: 29.97 prints as 29.
std::string lvDiagCameraText(const LvCameraSnapshot& c) {
    return c.cameraId + ":" + std::string(rawValue(c.state)) + ":" + std::to_string(c.width) + "x" +
           std::to_string(c.height) + "@" + std::to_string(stateCut(c.fps)) + ":v" + std::to_string(c.viewers);
}

// Missing rtt, cpu and battery print as -1, which keeps every field present in the line. A client
// transport takes precedence over "hub" in the net field.
std::string lvDiagLine(const LvSessionSnapshot& s, const std::optional<LvTransport>& clientTransport,
                       const LvEncoderInfoText& encoder) {
    std::string net =
        clientTransport ? (*clientTransport == LvTransport::tcp ? "tcp" : "quic") : (s.isHub ? "hub" : "-");
    std::string cams;
    for (const auto& c : s.cameras) cams += (cams.empty() ? "" : " ") + lvDiagCameraText(c);
    char rtt[64];
    std::snprintf(rtt, sizeof rtt, "%f", s.stats.rttMs ? *s.stats.rttMs : -1.0);
    return "LV-DIAG role=" + std::string(rawValue(s.role)) + " net=" + net +
           " reconnecting=" + (s.reconnecting ? "true" : "false") + " peers=" + std::to_string(s.peers.size()) +
           " rtt=" + rtt + "ms up=" + std::to_string(stateCut(s.stats.upKbps)) +
           "kbps down=" + std::to_string(stateCut(s.stats.downKbps)) +
           "kbps dropped=" + std::to_string(s.stats.droppedFrames) +
           " cpu=" + std::to_string(s.stats.cpu ? stateCut(*s.stats.cpu) : -1) +
           "% thermal=" + std::string(rawValue(s.thermal)) +
           " battery=" + std::to_string(s.battery ? stateCut(*s.battery * 100) : -1) +
           "% enc=" + std::to_string(encoder.width) + "x" + std::to_string(encoder.height) + "@" +
           std::to_string(stateCut(encoder.fps)) + " cams=[" + cams + "]";
}

LvThermal lvReadThermal(const std::string& sysRoot) {
    namespace fs = std::filesystem;
    std::error_code ec;
    LvThermal worst = LvThermal::nominal;
    // An unreadable root ends the loop at once and leaves the result nominal.
    for (fs::directory_iterator it(sysRoot, ec), end; !ec && it != end; it.increment(ec)) {
        if (it->path().filename().string().rfind("thermal_zone", 0) != 0) continue;
        const auto temp = stateReadNumber(it->path() / "temp");
        if (!temp) continue;
        // Trip points: "passive" (throttling begins) → serious, "hot" → serious, "critical" → critical.
        std::optional<long long> passive;
        // Lowest positive temperature among the zone's "critical" and "hot" points.
        std::optional<long long> critical;
        for (int i = 0; i < 32; ++i) {
            const auto base = it->path() / ("trip_point_" + std::to_string(i));
            const auto type = stateReadText(base.string() + "_type");
            // Trip points are numbered without gaps, so the first missing type ends the list.
            if (type.empty()) break;
            const auto at = stateReadNumber(base.string() + "_temp");
            if (!at || *at <= 0) continue;
            if (type == "critical" || type == "hot") critical = critical ? std::min(*critical, *at) : *at;
            if (type == "passive") passive = passive ? std::min(*passive, *at) : *at;
        }
        LvThermal level = LvThermal::nominal;
        if (critical && *temp >= *critical) {
            level = LvThermal::critical;
        } else if (passive && *temp >= *passive) {
            // Values are in thousandths of a degree Celsius. With passive at 85000 and critical at
            // 105000, 76000 is fair (within 10 degrees of passive), 85000 is serious and 105000 is
            // critical.
            level = LvThermal::serious;
        } else if (passive && *temp >= *passive - 10'000) {
            // A zone without a passive point has no earlier warning, so nearing critical is
            // already serious: with critical at 100000, 92000 gives serious.
            level = LvThermal::fair;
        } else if (!passive && critical && *temp >= *critical - 10'000) {
            level = LvThermal::serious;
        }
        // The hottest verdict of all zones wins; the comparison relies on the enumerators being
        // declared from mildest to worst.
        if (static_cast<int>(level) > static_cast<int>(worst)) worst = level;
    }
    return worst;
}

std::optional<double> lvReadBattery(const std::string& sysRoot) {
    namespace fs = std::filesystem;
    std::error_code ec;
    std::vector<fs::path> supplies;
    for (fs::directory_iterator it(sysRoot, ec), end; !ec && it != end; it.increment(ec))
        supplies.push_back(it->path());
    // Directory order is unspecified; sorting makes the same battery win on each call when there
    // are several.
    std::sort(supplies.begin(), supplies.end());
    for (const auto& p : supplies) {
        if (stateReadText(p / "type") != "Battery") continue;
        // The energy or charge counters are finer than the whole percent of "capacity".
        for (const auto& [now, full] :
             {std::pair("energy_now", "energy_full"), std::pair("charge_now", "charge_full")}) {
            // Both counters of a pair must be usable, otherwise the next pair and then "capacity"
            // are tried. For example 41234 of 50000 is 0.82468, returned as 0.82; a charge above
            // the full value is held at 1.0.
            const auto n = stateReadNumber(p / now);
            const auto f = stateReadNumber(p / full);
            if (n && f && *f > 0 && *n >= 0)
                return std::round(std::min(1.0, static_cast<double>(*n) / static_cast<double>(*f)) * 100) / 100.0;
        }
        const auto capacity = stateReadNumber(p / "capacity");
        // A battery with no usable reading is passed over in favour of the next supply.
        if (!capacity || *capacity < 0) continue;
        return static_cast<double>(std::min<long long>(*capacity, 100)) / 100.0;
    }
    return std::nullopt;
}

} // namespace tarn::liveview
