/*
 * Plain values with no behaviour beyond comparison: a session record holds its hub, cameras, peers
 * and stats by value. Comparing two sessions therefore walks the whole tree, and a new field joins
 * the comparison by itself, provided its type has an == of its own.
 */
#pragma once
// The records in which the engine reports its state to the JavaScript layer.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "transport/lv_failure.h"
#include "transport/lv_values.h"

namespace tarn::liveview {

enum class LvTileState { connecting, live, stalled, unresponsive };
std::string_view rawValue(LvTileState state);
std::optional<LvTileState> lvTileStateFromRaw(std::string_view raw);

// An empty optional differs from one holding 0, so a missing reading is not mistaken for a zero
// one. A NaN in a double makes a record unequal even to its own copy.
struct LvStatsSnapshot {
    std::optional<double> rttMs;
    double upKbps = 0;
    double downKbps = 0;
    std::int64_t droppedFrames = 0;
    std::optional<double> cpu;
    bool operator==(const LvStatsSnapshot&) const = default;
};

struct LvHubSnapshot {
    std::string hubId;
    std::string name;
    std::string fingerprint;
    bool operator==(const LvHubSnapshot&) const = default;
};

struct LvPeerSnapshot {
    std::string peerId;
    std::string userId;
    std::string deviceId;
    std::string name;
    std::optional<std::string> title;
    std::optional<std::string> avatar;
    std::string role;
    std::string kind;
    bool operator==(const LvPeerSnapshot&) const = default;
};

struct LvCameraSnapshot {
    std::string cameraId; // decimal
    std::string peerId;
    std::string userId;
    std::string deviceId;
    std::string name;
    std::optional<std::string> title;
    std::optional<std::string> avatar;
    std::string sourceKind;
    std::optional<std::string> sourceKey;
    std::string label;
    LvTileState state = LvTileState::connecting;
    std::optional<double> lastFrameAt;
    std::int64_t viewers = 0;
    std::int64_t width = 0;
    std::int64_t height = 0;
    double fps = 0;
    bool operator==(const LvCameraSnapshot&) const = default;
};

// The vectors compare in order: cameras A, B and cameras B, A give unequal snapshots, so equal
// states compare equal only if the lists are filled in a steady order. sonyStates is sorted by key
// and does not depend on insertion order.
struct LvSessionSnapshot {
    LvRole role = LvRole::idle;
    bool isHub = false;
    bool isSending = false;
    std::map<std::string, std::string> sonyStates;
    std::optional<LvHubSnapshot> hub;
    std::vector<LvCameraSnapshot> cameras;
    std::vector<LvPeerSnapshot> peers;
    LvStatsSnapshot stats;
    LvThermal thermal = LvThermal::nominal;
    std::optional<double> battery;
    std::optional<LvFailure> error;
    std::optional<std::string> sendingSourceId;
    bool reconnecting = false;
    std::string deviceId;
    bool operator==(const LvSessionSnapshot&) const = default;
};

} // namespace tarn::liveview
