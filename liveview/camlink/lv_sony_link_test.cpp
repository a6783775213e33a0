// A Sony camera (the simulator behind the real sshd) attached to a real
// engine's hub: it goes live, its frames reach a tile of the hub's bus, and
// the engine's table of sources follows starts, stops and the hub's end.
#include "camlink/lv_sony_link.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <mutex>
#include <thread>

#include "camlink/sony_camera_rig_test_support.h"
#include "net/mdns.h"
#include "security/secure_store.h"
#include "testing/temp_dir.h"
#include "transport/lv_hub_test_support.h"

namespace tarn::liveview {
namespace {

using namespace std::chrono_literals;

bool sonyLinkEventually(const std::function<bool()>& pred, std::chrono::milliseconds limit = 30s) {
    const auto until = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < until) {
        if (pred()) return true;
        std::this_thread::sleep_for(10ms);
    }
    return pred();
}

std::optional<LvFailure> sonyLinkRun(const std::function<void(LvEngine::Done)>& call) {
    auto result = std::make_shared<std::promise<std::optional<LvFailure>>>();
    auto future = result->get_future();
    call([result](std::optional<LvFailure> f) { result->set_value(f); });
    if (future.wait_for(30s) != std::future_status::ready) return LvFailure{"TIMEOUT", "no answer"};
    return future.get();
}

// One device whose engine can run a hub on loopback.
struct SonyLinkDevice {
    testutil::TempDir home;
    LvIdentityStore identities{security::SecureStore(home / "secrets")};
    std::string account = "hub-operator";
    LvTLSIdentity identity = *identities.load(account);
    std::unique_ptr<LvEngine> engine;

    SonyLinkDevice() {
        LvEngineEnvironment env;
        env.mdns = std::make_shared<net::FakeMdns>();
        env.bindHost = "127.0.0.1";
        env.loadIdentity = [this](const std::string& a) { return identities.load(a); };
        env.forgetIdentity = [this](const std::string& a) { identities.forget(a); };
        env.deviceSecret = [this] { return identities.deviceSecret(); };
        env.thermal = [] { return LvThermal::nominal; };
        env.battery = [] { return std::optional<double>(); };
        engine = std::make_unique<LvEngine>(std::move(env));
        engine->setConfiguration(issuer().verifier(), std::nullopt);
    }
    std::optional<LvFailure> startHub(const std::string& role) {
        const auto now = LvClock::system().unixSeconds() - 10;
        const auto pass = issuer().userPass(account, account, role, identity.fingerprint, now);
        const auto hubPass = issuer().hubPass(identity.fingerprint, now);
        return sonyLinkRun([&](auto d) { engine->startHub("doc", "proj", "Stage", hubPass, pass, d); });
    }
    std::vector<LvCameraSnapshot> sonyCameras() {
        std::vector<LvCameraSnapshot> out;
        for (const auto& c : engine->snapshot().cameras)
            if (c.sourceKind == "sony") out.push_back(c);
        return out;
    }
    std::string state(const std::string& key) {
        const auto states = engine->snapshot().sonyStates;
        auto found = states.find(key);
        return found == states.end() ? "" : found->second;
    }
};

TEST(LvSonyLink, ACameraGoesLiveAsAnAttachedCameraOfTheHub) {
    testing::SonyCameraRig rig;
    rig.camera.frames = testing::sonySimJpegFrames(4, 160, 120);
    if (!rig.start()) GTEST_SKIP() << rig.why;
    SonyLinkDevice device;
    ASSERT_FALSE(device.startHub("editor"));
    LvSonyLinkOptions options;
    options.endpoints = rig.endpoints();
    const std::string key = rig.creds.cameraKey;

    ASSERT_FALSE(lvStartSonySourceAndWait(*device.engine, rig.creds, "127.0.0.1", options));
    ASSERT_TRUE(sonyLinkEventually([&] { return device.state(key) == "live" && !device.sonyCameras().empty(); }));
    const auto camera = device.sonyCameras().at(0);
    EXPECT_EQ(camera.sourceKey, key);
    EXPECT_EQ(camera.label, "A kamera");
    EXPECT_EQ(camera.peerId, "attached");

    // A tile on the hub's bus gets the camera's frames, a keyframe first.
    std::mutex lock;
    std::vector<bool> keyframes;
    const auto id = static_cast<std::uint32_t>(std::stoul(camera.cameraId));
    const auto token = device.engine->bus().registerTile(id, LvLayer::preview, [&](const LvFrame& f) {
        std::lock_guard l(lock);
        keyframes.push_back(f.isKeyframe);
    });
    EXPECT_TRUE(sonyLinkEventually([&] {
        std::lock_guard l(lock);
        return keyframes.size() >= 3;
    }));
    {
        std::lock_guard l(lock);
        ASSERT_FALSE(keyframes.empty());
        EXPECT_TRUE(keyframes.front());
    }
    device.engine->bus().unregister(token);
    EXPECT_TRUE(sonyLinkEventually([&] { return device.sonyCameras().at(0).width == 160; }));

    // The same camera again replaces the running source: still one camera.
    ASSERT_FALSE(lvStartSonySourceAndWait(*device.engine, rig.creds, "127.0.0.1", options));
    ASSERT_TRUE(sonyLinkEventually([&] { return device.state(key) == "live" && device.sonyCameras().size() == 1; }));

    EXPECT_FALSE(sonyLinkRun([&](auto d) { device.engine->stopSonySource(key, d); }));
    EXPECT_EQ(device.state(key), "");
    // The hub publishes its roster on its own queue.
    EXPECT_TRUE(sonyLinkEventually([&] { return device.sonyCameras().empty(); }));

    // The hub's end takes its cameras along.
    ASSERT_FALSE(lvStartSonySourceAndWait(*device.engine, rig.creds, "127.0.0.1", options));
    ASSERT_TRUE(sonyLinkEventually([&] { return device.state(key) == "live"; }));
    EXPECT_FALSE(sonyLinkRun([&](auto d) { device.engine->stopHub(d); }));
    EXPECT_TRUE(device.engine->snapshot().sonyStates.empty());
}

TEST(LvSonyLink, OnlyAnEditorsHubTakesCameras) {
    SonyLinkDevice device;
    SonyCameraCredentials creds{"sony:0123456789abcdef", "A", "ILCE-7M4", "u", "p", "SHA256:x", {}};
    const LvFailure noHub{"E_LV_NETWORK", "Na tomto zařízení neběží hub"};
    const LvFailure notAllowed{"E_LV_NOT_ALLOWED", "Vysílat mohou jen správci a editoři Live View."};
    EXPECT_EQ(lvStartSonySourceAndWait(*device.engine, creds, "10.0.0.5"), noHub);
    EXPECT_EQ(sonyLinkRun([&](auto d) { device.engine->requireSendingHub(d); }), notAllowed);
    // A key without a source: nothing happens.
    EXPECT_FALSE(sonyLinkRun([&](auto d) { device.engine->stopSonySource(creds.cameraKey, d); }));

    ASSERT_FALSE(device.startHub("viewer"));
    EXPECT_EQ(lvStartSonySourceAndWait(*device.engine, creds, "10.0.0.5"), notAllowed);
    EXPECT_EQ(sonyLinkRun([&](auto d) { device.engine->requireSendingHub(d); }), notAllowed);
    EXPECT_TRUE(device.engine->snapshot().sonyStates.empty());

    ASSERT_FALSE(device.startHub("editor"));
    EXPECT_FALSE(sonyLinkRun([&](auto d) { device.engine->requireSendingHub(d); }));
}

TEST(LvSonyLink, ConnectSavedUsesTheKnownAddressOrFindsTheCameraByItsHostKey) {
    testing::SonyCameraRig rig;
    if (!rig.start()) GTEST_SKIP() << rig.why;
    SonyLinkDevice device;
    SonyKeychain keychain(security::SecureStore(device.home / "sony"));
    const std::string account = "6f1c9d2e-8a7b-4c3d-9e0f-1a2b3c4d5e6f";
    LvSonyLinkOptions options;
    // Loopback stands in for the camera network: 127.0.0.x is checked as 10.0.0.x would be.
    options.requireHost = [](std::string_view host) -> Expected<std::string, LvFailure> {
        if (!host.starts_with("127.0.0.")) return lvRequireCameraHost(host);
        auto checked = lvRequireCameraHost("10.0.0." + std::string(host.substr(8)));
        if (!checked) return unexpected(checked.error());
        return "127.0.0." + checked->substr(7);
    };
    options.endpoints = rig.endpoints();
    options.discovery.sshPort = static_cast<std::uint16_t>(rig.endpoints().sshPort);
    options.discovery.ptpPort = static_cast<std::uint16_t>(rig.endpoints().ptpPort);
    options.discovery.allowLoopbackForTests = true;
    // Each look at the interfaces is the network's prefix or a scan.
    auto looks = std::make_shared<std::atomic<int>>(0);
    options.discovery.interfaces = [looks] {
        ++*looks;
        return std::vector<SonyInterfaceAddress>{{"eth0", "127.0.0.9"}};
    };
    options.scanSeconds = 0.3;

    // Without a hub nothing is started.
    ASSERT_TRUE(keychain.save(rig.creds, account));
    lvSonyConnectSaved(*device.engine, keychain, account, options);
    EXPECT_TRUE(device.engine->snapshot().sonyStates.empty());

    // With one: the scan finds the camera by its host key and remembers where.
    ASSERT_FALSE(device.startHub("editor"));
    SonyCameraCredentials stranger{"sony:00000000000000ff", "B", "ILCE-1", "u", "p", "SHA256:nobody", {}};
    ASSERT_TRUE(keychain.save(stranger, account));
    looks->store(0);
    lvSonyConnectSaved(*device.engine, keychain, account, options);
    EXPECT_EQ(looks->load(), 2); // one scan for the two cameras
    ASSERT_TRUE(sonyLinkEventually([&] { return device.state(rig.creds.cameraKey) == "live"; }));
    EXPECT_EQ(device.state(stranger.cameraKey), ""); // no host with its key: left alone
    auto saved = keychain.load(account, rig.creds.cameraKey);
    ASSERT_TRUE(saved && *saved);
    EXPECT_EQ((*saved)->lastHostByNetwork, (std::map<std::string, std::string>{{"127.0.0", "127.0.0.1"}}));

    // A saved address in a form the address check refuses is never connected to: the scan finds the camera.
    for (const char* stored : {"127.1", "0x7f.0.0.1", "8.8.8.8"}) {
        EXPECT_FALSE(sonyLinkRun([&](auto d) { device.engine->stopSonySource(rig.creds.cameraKey, d); }));
        auto odd = **saved;
        odd.lastHostByNetwork["127.0.0"] = stored;
        ASSERT_TRUE(keychain.save(odd, account));
        looks->store(0);
        lvSonyConnectSaved(*device.engine, keychain, account, options);
        EXPECT_EQ(looks->load(), 2) << stored;
        ASSERT_TRUE(sonyLinkEventually([&] { return device.state(rig.creds.cameraKey) == "live"; })) << stored;
        auto rewritten = keychain.load(account, rig.creds.cameraKey);
        ASSERT_TRUE(rewritten && *rewritten);
        EXPECT_EQ((*rewritten)->lastHostByNetwork.at("127.0.0"), "127.0.0.1") << stored;
    }

    // A known address on this network is used as it stands, with no scan.
    EXPECT_FALSE(sonyLinkRun([&](auto d) { device.engine->stopSonySource(rig.creds.cameraKey, d); }));
    auto moved = **saved;
    moved.lastHostByNetwork["127.0.0"] = "127.0.0.77";
    ASSERT_TRUE(keychain.save(moved, account));
    keychain.remove(account, stranger.cameraKey);
    looks->store(0);
    lvSonyConnectSaved(*device.engine, keychain, account, options);
    EXPECT_EQ(looks->load(), 1);
    ASSERT_TRUE(sonyLinkEventually([&] { return device.state(rig.creds.cameraKey) == "notFound"; }));
}

// Records changed elsewhere while the scan runs are taken as they now are:
// a removed camera is not saved back, a changed one is saved and started as changed.
TEST(LvSonyLink, ConnectSavedReadsEachRecordAgainBeforeUsingIt) {
    testing::SonyCameraRig rig;
    if (!rig.start()) GTEST_SKIP() << rig.why;
    SonyLinkDevice device;
    ASSERT_FALSE(device.startHub("editor"));
    SonyKeychain keychain(security::SecureStore(device.home / "sony"));
    const std::string account = "6f1c9d2e-8a7b-4c3d-9e0f-1a2b3c4d5e6f";
    const SonyCameraCredentials other{"sony:00000000000000ff", "B", "ILCE-1", rig.creds.user, rig.creds.password,
                                      rig.creds.fingerprint,   {}};
    auto relabelled = rig.creds;
    relabelled.label = "Nová kamera";
    ASSERT_TRUE(keychain.save(rig.creds, account));
    ASSERT_TRUE(keychain.save(other, account));
    LvSonyLinkOptions options;
    options.requireHost = [](std::string_view host) -> Expected<std::string, LvFailure> { return std::string(host); };
    options.endpoints = rig.endpoints();
    options.discovery.sshPort = static_cast<std::uint16_t>(rig.endpoints().sshPort);
    options.discovery.ptpPort = static_cast<std::uint16_t>(rig.endpoints().ptpPort);
    options.discovery.allowLoopbackForTests = true;
    options.discovery.interfaces = [] { return std::vector<SonyInterfaceAddress>{{"eth0", "127.0.0.9"}}; };
    // While the scan runs, the other camera is removed and this one relabelled.
    options.discovery.reverseName = [&](const std::string&) -> std::optional<std::string> {
        keychain.remove(account, other.cameraKey);
        (void)keychain.save(relabelled, account);
        return std::nullopt;
    };
    options.scanSeconds = 0.3;
    lvSonyConnectSaved(*device.engine, keychain, account, options);

    auto all = keychain.loadAll(account);
    ASSERT_TRUE(all);
    ASSERT_EQ(all->size(), 1u);
    EXPECT_EQ(all->at(0).label, "Nová kamera");
    EXPECT_EQ(all->at(0).lastHostByNetwork, (std::map<std::string, std::string>{{"127.0.0", "127.0.0.1"}}));
    EXPECT_EQ(device.state(other.cameraKey), "");
    ASSERT_TRUE(sonyLinkEventually([&] { return device.state(rig.creds.cameraKey) == "live"; }));
    EXPECT_EQ(device.sonyCameras().at(0).label, "Nová kamera");
}

} // namespace
} // namespace tarn::liveview
