#pragma once
// Tests only: a hub on a virtual clock with fake listeners and links, and
// peers that greet it the way a client does.
#include <memory>
#include <string>
#include <vector>

#include "core/scheduler.h"
#include "transport/lv_clock_test_support.h"
#include "transport/lv_hub.h"
#include "transport/lv_hub_test_support.h"

namespace tarn::liveview {

inline constexpr double kLvTestWallBase = 1'800'000'000.0;

struct LvHubWorld {
    explicit LvHubWorld(std::string locale = "cs") : locale(std::move(locale)) {}

    static const LvTestPassIssuer& issuer() {
        static const LvTestPassIssuer issuer;
        return issuer;
    }
    std::int64_t nowSeconds() const { return static_cast<std::int64_t>(kLvTestWallBase + vclock.now()); }

    LvHubConfig config() const;
    void make(LvHubConfig config);
    void make() { make(config()); }
    // Made and started with its QUIC listener ready.
    void start();

    struct Client {
        std::shared_ptr<LvFakeLink> link;
        std::string peerId;
        std::shared_ptr<bool> cancelled;
    };
    // A connection arriving on a listener (0 QUIC, 1 TCP); no link when refused.
    Client connect(const std::string& host = "192.168.1.20", std::uint8_t fingerprintByte = 0x21, int listener = 0);
    // Connects, opens and sends a hello with a pass of this user; the peer id once admitted.
    Client join(const std::string& userId, const std::string& name = "Jana", const std::string& role = "editor",
                bool sender = false, std::uint8_t fingerprintByte = 0x21, const std::string& host = "192.168.1.20");
    void sendHello(LvFakeLink& link, const std::string& pass, bool sender, const std::string& deviceId = kDeviceId);

    static inline const std::string kDeviceId = "6F9619FF-8B86-D011-B42D-00C04FC964FF";

    VirtualClock vclock;
    ScopedMainQueue scoped{vclock};
    LvClock clock = lvVirtualClock(vclock, kLvTestWallBase);
    LvFrameBus bus{clock};
    std::shared_ptr<LvFakeListenerFactory> listeners = std::make_shared<LvFakeListenerFactory>();
    std::vector<LvHubState> states;
    std::vector<LvLayerSet> localDemands;
    std::vector<LvLayer> localKeyframes;
    std::vector<LvFailure> errors;
    std::vector<std::optional<LvFailure>> started;
    std::string locale;
    std::unique_ptr<LvHub> hub;
};

} // namespace tarn::liveview
