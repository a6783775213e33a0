#include "engine/tarn_live_view_module.h"

#include <gtest/gtest.h>

#include "core/json_fields.h"
#include "engine/lv_engine.h"
#include "engine/lv_qt_views.h"
#include "host/js_runtime.h"
#include "host/module_registry.h"
#include "host/test_modules.h"
#include "net/mdns.h"
#include "security/crypto.h"
#include "security/secure_store.h"
#include "testing/temp_dir.h"
#include "transport/lv_base64url.h"

namespace tarn::liveview {
namespace {

// One device's engine for the module: its own identities, no network found.
struct ModuleDevice {
    testutil::TempDir home;
    LvIdentityStore identities{security::SecureStore(home / "secrets")};
    LvCaptureRegistry captures{[](const std::string& id) -> Expected<std::shared_ptr<LvCaptureSource>, LvFailure> {
        if (id != kLvPatternSourceId) return unexpected(LvFailure{"E_LV_SOURCE", "Zdroj obrazu není připojený"});
        return std::make_shared<LvCaptureSource>(id, lvMakePatternDevice(64, 36));
    }};
    std::unique_ptr<LvEngine> engine;
    ModuleDevice() {
        LvEngineEnvironment env;
        env.mdns = std::make_shared<net::FakeMdns>();
        env.bindHost = "127.0.0.1";
        env.loadIdentity = [this](const std::string& a) { return identities.load(a); };
        env.forgetIdentity = [this](const std::string& a) { identities.forget(a); };
        env.deviceSecret = [this] { return identities.deviceSecret(); };
        env.captures = &captures;
        env.thermal = [] { return LvThermal::nominal; };
        env.battery = [] { return std::optional<double>(); };
        engine = std::make_unique<LvEngine>(std::move(env));
    }
};

struct ModuleRuntime {
    ModuleDevice device;
    host::ModuleRegistry registry;
    std::unique_ptr<host::JSRuntime> rt;
    ModuleRuntime() {
        registry.registerModule("TarnLiveView", [this] {
            return std::unique_ptr<host::NativeModule>(new TarnLiveViewModule(*device.engine, device.captures));
        });
        rt = std::make_unique<host::JSRuntime>(registry);
    }
    ~ModuleRuntime() { rt.reset(); }
    std::string eval(const std::string& code) { return host::test::evalScript(*rt, code); }
    // The error of an asynchronous call as "name|code|message", or "ok".
    std::string settle(const std::string& call) {
        eval("var settled = undefined; (" + call +
             ").then(() => settled = 'ok', e => settled = e.name + '|' + e.code + '|' + e.message); 'x'");
        host::test::waitUntil([&] { return eval("String(settled !== undefined)") == "true"; }, 20000);
        return eval("settled");
    }
    std::string thrown(const std::string& call) {
        return eval("(() => { try { " + call +
                    "; return 'ok'; } catch (e) { return e.name + '|' + e.code + '|' + e.message; } })()");
    }
};

std::string moduleTestKeyJson() {
    auto key = security::P256PrivateKey::generate();
    auto pub = key->publicX963();
    const std::vector<std::uint8_t> bytes(pub->begin(), pub->end());
    const auto x = lvBase64URLEncode(std::span(bytes).subspan(1, 32));
    const auto y = lvBase64URLEncode(std::span(bytes).subspan(33, 32));
    return "{x: '" + x + "', y: '" + y + "'}";
}

constexpr const char* kDoc = "6f1c9d2e-8a7b-4c3d-9e0f-1a2b3c4d5e6f";
constexpr const char* kProject = "0a1b2c3d-4e5f-4a6b-8c7d-9e0f1a2b3c4d";

TEST(TarnLiveViewModuleTest, DefinitionAndFreshSession) {
    ModuleDevice device;
    TarnLiveViewModule module(*device.engine, device.captures);
    auto d = module.definition();
    EXPECT_EQ(d.name(), "TarnLiveView");
    EXPECT_EQ(d.events(), (std::vector<std::string>{"onSessionChanged", "onHubsChanged", "onError"}));
    std::vector<std::string> names;
    for (const auto& [name, f] : d.functions()) names.push_back(name);
    EXPECT_EQ(names.size(), 22U);
    ASSERT_NE(d.view("LiveViewTile"), nullptr);
    ASSERT_NE(d.view("LiveViewLocalPreview"), nullptr);

    ModuleRuntime r;
    EXPECT_EQ(r.eval("String(Tarn.modules.TarnLiveView.available)"), "true");
    const auto session = json::parseJson(r.eval("JSON.stringify(Tarn.modules.TarnLiveView.getSession())"));
    ASSERT_TRUE(session);
    EXPECT_EQ(session->size(), 14U);
    EXPECT_EQ((*session)["role"], "idle");
    EXPECT_EQ((*session)["isHub"], false);
    EXPECT_EQ((*session)["hub"], nullptr);
    EXPECT_EQ((*session)["error"], nullptr);
    EXPECT_EQ((*session)["battery"], nullptr);
    EXPECT_EQ((*session)["deviceId"], "");
    EXPECT_EQ((*session)["cameras"], Json::array());
    EXPECT_EQ((*session)["sonyStates"], Json::object());
    EXPECT_EQ((*session)["stats"].size(), 5U);
}

TEST(TarnLiveViewModuleTest, ArgumentChecksInOrderThroughTheHost) {
    ModuleRuntime r;
    r.eval("var L = Tarn.modules.TarnLiveView; 'x'");
    const std::string pad(65 - 36, ' ');
    const std::string none = "TarnLiveViewError|E_LV_PASS_INVALID|Live View není nastavené (chybí klíče průkazů)";
    struct Case {
        std::string call;
        std::string want;
    };
    const std::vector<Case> cases = {
        {"L.getDeviceCertFingerprint('x')", "TarnLiveViewError|E_LV_NETWORK|Neplatné ID účtu"},
        {"L.forgetAccountIdentity('" + std::string(kDoc) + pad + "')",
         "TarnLiveViewError|E_LV_NETWORK|Neplatné ID účtu"},
        {"L.startHub('nope', 'nope', 'A', 'p', 'p')", "TarnLiveViewError|E_LV_NETWORK|Neplatné ID dokumentu"},
        {"L.startHub('" + std::string(kDoc) + "', 'nope', 'A', 'p', 'p')",
         "TarnLiveViewError|E_LV_NETWORK|Neplatné ID projektu"},
        // Upper case passes the check and reaches the engine.
        {"L.startHub('6F1C9D2E-8A7B-4C3D-9E0F-1A2B3C4D5E6F', '" + std::string(kProject) + "', 'A', 'p', 'p')", none},
        {"L.connect('0123456789ABCDEF', '" + std::string(kProject) + "', 'p')",
         "TarnLiveViewError|E_LV_NETWORK|Neplatné ID hubu"},
        {"L.connect('self', '" + std::string(kProject) + "', 'p')", "TarnLiveViewError|E_LV_NETWORK|Neplatné ID hubu"},
        {"L.connect('0123456789abcdef', 'x', 'p')", "TarnLiveViewError|E_LV_NETWORK|Neplatné ID projektu"},
        {"L.startSending('self', '" + std::string(kProject) + "', 'p', 'builtin:pattern', 'A')", none},
        {"L.startSending('self', '" + std::string(kProject) + "', 'p', '" + std::string(257, 'x') + "', 'A')",
         "TarnLiveViewError|E_LV_SOURCE|Neplatný zdroj obrazu"},
        {"L.switchSource('" + std::string(257, 'x') + "')", "TarnLiveViewError|E_LV_SOURCE|Neplatný zdroj obrazu"},
        {"L.switchSource('" + std::string(256, 'x') + "')", "TarnLiveViewError|E_LV_SOURCE|Zařízení teď nevysílá"},
        {"L.kickPeer('p', null)", "TarnLiveViewError|E_LV_NETWORK|Hub neběží"},
        {"L.kickPeer('p', 'E_LV_PASS_REVOKED')", "TarnLiveViewError|E_LV_NETWORK|Hub neběží"},
        {"L.stopHub()", "ok"},
        {"L.stopSending()", "ok"},
        {"L.disconnect()", "ok"},
        {"L.getDeviceCertFingerprint('" + std::string(kDoc) + "').then(f => { if (f.length !== 43) throw f; })", "ok"},
    };
    for (const auto& c : cases) EXPECT_EQ(r.settle(c.call), c.want) << c.call;

    // Synchronous checks throw.
    EXPECT_EQ(r.thrown("L.startDiscovery('x')"), "TarnLiveViewError|E_LV_NETWORK|Neplatné ID dokumentu");
    EXPECT_EQ(r.thrown("L.startDiscovery('" + std::string(kDoc) + "')"), "ok");
    EXPECT_EQ(r.thrown("L.stopDiscovery()"), "ok");
    EXPECT_EQ(r.thrown("L.setSubscription('abc', 'full')"), "ok");
    const std::string badKeys = "TarnLiveViewError|E_LV_PASS_INVALID|Veřejné klíče průkazů jsou neplatné";
    EXPECT_EQ(r.thrown("L.configure({a: {x: 'AAAA'}}, null)"), badKeys);
    EXPECT_EQ(r.thrown("L.configure({}, null)"), badKeys);
    const std::string key = moduleTestKeyJson();
    EXPECT_EQ(r.thrown("L.configure({['" + std::string(128, 'k') + "']: " + key + "}, 'TCP')"), "ok");
    EXPECT_EQ(r.thrown("L.configure({['" + std::string(129, 'k') + "']: " + key + "}, 'tcp')"), badKeys);
    // Only the first 16 entries are looked at: a bad 17th is never seen.
    std::string many = "{";
    for (int i = 0; i < 16; ++i) many += "k" + std::to_string(i) + ": " + key + ", ";
    many += "bad: {x: 1}}";
    EXPECT_EQ(r.thrown("L.configure(" + many + ", 'quic')"), "ok");
    // Configured now: the engine's own pass check answers.
    EXPECT_EQ(r.settle("L.connect('0123456789abcdef', '" + std::string(kProject) + "', 'not a pass')"),
              "TarnLiveViewError|E_LV_PASS_INVALID|Průkaz Live View neplatí");
    EXPECT_EQ(r.eval("JSON.stringify(L.listSources().then ? 'promise' : 'sync')"), "\"promise\"");
    EXPECT_EQ(r.settle("L.listSources().then(l => { if (l[0].id !== 'builtin:pattern' || l[0].kind !== 'builtin' || "
                       "'position' in l[0] || 'continuity' in l[0]) throw JSON.stringify(l[0]); })"),
              "ok");
    EXPECT_EQ(r.settle("L.sonyList()"), "TarnLiveViewError|E_LV_SOURCE|Kamery Sony tu zatím nejsou k dispozici");
}

TEST(TarnLiveViewModuleTest, OnlyTheNewestInstanceHearsTheEngine) {
    ModuleDevice device;
    std::vector<std::string> a;
    std::vector<std::string> b;
    auto first = std::make_unique<TarnLiveViewModule>(*device.engine, device.captures);
    first->setEventSink([&](const std::string& e, const Json&) { a.push_back(e); });
    auto second = std::make_unique<TarnLiveViewModule>(*device.engine, device.captures);
    second->setEventSink([&](const std::string& e, const Json&) { b.push_back(e); });
    first.reset();
    device.engine->events().error({"E_LV_NETWORK", "x"});
    EXPECT_TRUE(a.empty());
    EXPECT_EQ(b, std::vector<std::string>{"onError"});
    second.reset();
    EXPECT_EQ(device.engine->events().owner(), 0U);
    device.engine->events().error({"E_LV_NETWORK", "lost"}); // nobody: dropped
    auto third = std::make_unique<TarnLiveViewModule>(*device.engine, device.captures);
    std::vector<Json> payloads;
    third->setEventSink([&](const std::string&, const Json& p) { payloads.push_back(p); });
    device.engine->events().hubs({LvDiscoveredHub{"0123456789abcdef", "dk", std::nullopt, LvServiceEndpoint{}}});
    ASSERT_EQ(payloads.size(), 1U);
    EXPECT_EQ(
        payloads[0],
        (Json{{"hubs",
               Json::array({Json{{"hubId", "0123456789abcdef"}, {"documentKey", "dk"}, {"transport", "tcp"}}})}}));
}

TEST(TarnLiveViewModuleTest, TileReadsCameraIdsAndLayers) {
    ModuleDevice device;
    LvTileRenderView tile(device.engine->bus(), nullptr);
    tile.show(std::string("+12"), LvLayer::preview);
    EXPECT_EQ(tile.camera(), 12U);
    EXPECT_FALSE(tile.token()); // not in a window yet
    tile.setInWindow(true);
    ASSERT_TRUE(tile.token());
    EXPECT_EQ(device.engine->bus().aggregateLayer(12), LvLayer::preview);
    tile.show(std::string("12"), LvLayer::full);
    EXPECT_EQ(device.engine->bus().aggregateLayer(12), LvLayer::full);
    EXPECT_TRUE(tile.hasDecoder());
    tile.setInWindow(false);
    EXPECT_FALSE(tile.token());
    EXPECT_TRUE(tile.hasDecoder()); // kept for when it comes back
    EXPECT_FALSE(device.engine->bus().aggregateLayer(12));
    tile.setInWindow(true);
    for (const char* bad : {"abc", "", "-1", "4294967296"}) {
        tile.show(std::string(bad), LvLayer::preview);
        EXPECT_FALSE(tile.camera()) << bad;
        EXPECT_FALSE(tile.token()) << bad;
        EXPECT_FALSE(tile.hasDecoder()) << bad;
    }
    LiveViewTile view(*device.engine);
    view.setCameraId("7");
    view.setLayer("FULL");
    EXPECT_EQ(view.renderView().layer(), LvLayer::preview);
    view.setLayer("full");
    EXPECT_EQ(view.renderView().layer(), LvLayer::full);
    EXPECT_EQ(view.renderView().camera(), 7U);
}

} // namespace
} // namespace tarn::liveview
