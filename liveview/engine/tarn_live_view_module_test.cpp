/*
 * Drives TarnLiveViewModule mostly from scripts in host::JSRuntime, so that argument checks,
 * promises and errors are seen as JavaScript sees them. ModuleDevice holds an engine with a fake
 * mDNS, ModuleRuntime puts the module and a script runtime on it, and SonyModuleRig adds a
 * simulated camera and a running hub. Scripts leave their results in global variables, which the
 * tests poll, because promises settle on their own time. Engine and store are also reached
 * directly, to set up states or to check what a call left behind. Teardown runs from the runtime
 * down to the engine.
 */
#include "engine/tarn_live_view_module.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <future>
#include <mutex>

#include "camlink/sony_camera_rig_test_support.h"

#include "core/json_fields.h"
#include "engine/lv_engine.h"
#include "engine/lv_qt_views.h"
#include "host/js_runtime.h"
#include "host/module_registry.h"
#include "host/test_modules.h"
#include "host/wrong_type_test_support.h"
#include "net/mdns.h"
#include "security/crypto.h"
#include "security/secure_store.h"
#include "testing/temp_dir.h"
#include "transport/lv_base64url.h"
#include "transport/lv_hub_test_support.h"

namespace tarn::liveview {
namespace {

// One device's engine for the module: its own identities, no network found.
struct ModuleDevice {
    // Members are destroyed from the last to the first, so the engine goes before the captures and
    // identities it was given, and the directory behind them goes last.
    testutil::TempDir home;
    LvIdentityStore identities{security::SecureStore(home / "secrets")};
    // Only the pattern source opens, as a 64 by 36 picture; another id gives E_LV_SOURCE, so no
    // test depends on a real capture device.
    LvCaptureRegistry captures{[](const std::string& id) -> Expected<std::shared_ptr<LvCaptureSource>, LvFailure> {
        if (id != kLvPatternSourceId) return unexpected(LvFailure{"E_LV_SOURCE", "Zdroj obrazu není připojený"});
        return std::make_shared<LvCaptureSource>(id, lvMakePatternDevice(64, 36));
    }};
    std::unique_ptr<LvEngine> engine;
    // The identity functions keep `this` and the environment keeps the address of `captures`, so a
    // ModuleDevice has to stay where it was built for as long as its engine lives.
    ModuleDevice() {
        LvEngineEnvironment env;
        env.mdns = std::make_shared<net::FakeMdns>();
        env.bindHost = "127.0.0.1";
        env.loadIdentity = [this](const std::string& a) { return identities.load(a); };
        env.forgetIdentity = [this](const std::string& a) { identities.forget(a); };
        env.deviceSecret = [this] { return identities.deviceSecret(); };
        env.captures = &captures;
        env.thermal = [] { return LvThermal::nominal; };
        // An empty reading, not zero: the fresh session is expected to show it as a null battery.
        env.battery = [] { return std::optional<double>(); };
        engine = std::make_unique<LvEngine>(std::move(env));
    }
};

// The device is declared first and so outlives the registry and the runtime, whose modules hold
// references to its engine and captures.
struct ModuleRuntime {
    ModuleDevice device;
    host::ModuleRegistry registry;
    std::unique_ptr<host::JSRuntime> rt;
    // The factory keeps its own copy of `sony`, so hooks have to be set before the runtime is
    // built; changing the caller's setup later has no effect.
    explicit ModuleRuntime(LvSonyModuleSetup sony = {}) {
        registry.registerModule("TarnLiveView", [this, sony] {
            return std::unique_ptr<host::NativeModule>(new TarnLiveViewModule(*device.engine, device.captures, sony));
        });
        rt = std::make_unique<host::JSRuntime>(registry);
    }
    ~ModuleRuntime() {
        // Taken before the reset, since afterwards there is no runtime left to ask for its host. A
        // weak pointer does not itself keep the host alive.
        std::weak_ptr<host::ModuleHost> modules = rt->host();
        rt.reset();
        // The host may go through the main queue: the module must go before the engine it holds.
        host::test::waitUntil([&] { return modules.expired(); }, 60000);
    }
    std::string eval(const std::string& code) { return host::test::evalScript(*rt, code); }
    // The error of an asynchronous call as "name|code|message", or "ok".
    std::string settle(const std::string& call) {
        // For calls that return a promise. `settled` is set back to undefined first, so an earlier
        // result is not taken for this one, and the closing 'x' makes the script's value a plain
        // string. A check inside `then` that throws a string comes out as
        // "undefined|undefined|undefined", since a string has none of the three fields; that
        // differs from "ok" and fails the comparison.
        eval("var settled = undefined; (" + call +
             ").then(() => settled = 'ok', e => settled = e.name + '|' + e.code + '|' + e.message); 'x'");
        host::test::waitUntil([&] { return eval("String(settled !== undefined)") == "true"; }, 20000);
        return eval("settled");
    }
    std::string thrown(const std::string& call) {
        // For synchronous calls: the value returned is dropped, so a promise that rejects later
        // would still read as "ok". Calls that return promises belong in `settle`.
        return eval("(() => { try { " + call +
                    "; return 'ok'; } catch (e) { return e.name + '|' + e.code + '|' + e.message; } })()");
    }
};

// Builds a JavaScript object literal with a fresh public key. The X9.63 form is one lead byte,
// then 32 bytes of x and 32 of y, hence the offsets 1 and 33; each half becomes 43 characters of
// text.
std::string moduleTestKeyJson() {
    auto key = security::P256PrivateKey::generate();
    auto pub = key->publicX963();
    const std::vector<std::uint8_t> bytes(pub->begin(), pub->end());
    const auto x = lvBase64URLEncode(std::span(bytes).subspan(1, 32));
    const auto y = lvBase64URLEncode(std::span(bytes).subspan(33, 32));
    return "{x: '" + x + "', y: '" + y + "'}";
}

// Two different lower-case UUIDs. Tests use them for whichever kind of id a call wants: kDoc is
// also an account, and kProject also serves as a second account.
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
    // An exact count, so a function added to or taken from the module needs this number changed
    // too. The sizes 14 and 5 for the session and its stats below work the same way.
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
    // Fields without a value are expected to be present and null rather than left out, so scripts
    // can read them without testing for the key.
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
    // 36 characters of UUID and 29 spaces make 65, one more than lvRequireUUID allows.
    const std::string pad(65 - 36, ' ');
    // What the engine answers while no pass keys are configured. In the table it proves that the
    // arguments got through the module's own checks.
    const std::string none = "TarnLiveViewError|E_LV_PASS_INVALID|Live View není nastavené (chybí klíče průkazů)";
    struct Case {
        std::string call;
        std::string want;
    };
    // Where several arguments are bad, the expected message names the one checked first: two
    // 'nope' ids to startHub report the document, not the project. Hub ids are stricter than
    // UUIDs, as upper case is refused, and 'self' is good for startSending but not for connect. A
    // source id of 256 characters gets as far as "not sending now", while 257 is refused for its
    // length. Stopping what does not run succeeds.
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
    // The cases share one runtime and run before the first successful configure call; `none`
    // depends on that, because configured keys would change the engine's answer.
    for (const auto& c : cases) EXPECT_EQ(r.settle(c.call), c.want) << c.call;

    // Synchronous checks throw.
    EXPECT_EQ(r.thrown("L.startDiscovery('x')"), "TarnLiveViewError|E_LV_NETWORK|Neplatné ID dokumentu");
    EXPECT_EQ(r.thrown("L.startDiscovery('" + std::string(kDoc) + "')"), "ok");
    EXPECT_EQ(r.thrown("L.stopDiscovery()"), "ok");
    // 'abc' is no camera number, yet the call does not throw: a subscription for an unreadable id
    // is no error for the script.
    EXPECT_EQ(r.thrown("L.setSubscription('abc', 'full')"), "ok");
    const std::string badKeys = "TarnLiveViewError|E_LV_PASS_INVALID|Veřejné klíče průkazů jsou neplatné";
    // The x here decodes to three bytes and there is no y. An empty key set, on the next line, is
    // refused with the same message.
    EXPECT_EQ(r.thrown("L.configure({a: {x: 'AAAA'}}, null)"), badKeys);
    EXPECT_EQ(r.thrown("L.configure({}, null)"), badKeys);
    const std::string key = moduleTestKeyJson();
    // A key's name may have 128 characters; the same key under a name of 129 is refused below. The
    // transport 'TCP' in capitals does not make the call throw.
    EXPECT_EQ(r.thrown("L.configure({['" + std::string(128, 'k') + "']: " + key + "}, 'TCP')"), "ok");
    EXPECT_EQ(r.thrown("L.configure({['" + std::string(129, 'k') + "']: " + key + "}, 'tcp')"), badKeys);
    // Only the first 16 entries are looked at: a bad 17th is never seen.
    std::string many = "{";
    // k0 to k15 take up the sixteen places, and `bad` is written after them because JavaScript
    // keeps such names in the order they were added.
    for (int i = 0; i < 16; ++i) many += "k" + std::to_string(i) + ": " + key + ", ";
    many += "bad: {x: 1}}";
    EXPECT_EQ(r.thrown("L.configure(" + many + ", 'quic')"), "ok");
    // Configured now: the engine's own pass check answers.
    EXPECT_EQ(r.settle("L.connect('0123456789abcdef', '" + std::string(kProject) + "', 'not a pass')"),
              "TarnLiveViewError|E_LV_PASS_INVALID|Průkaz Live View neplatí");
    EXPECT_EQ(r.eval("JSON.stringify(L.listSources().then ? 'promise' : 'sync')"), "\"promise\"");
    // `in` looks for the key itself, so position and continuity have to be absent for the built-in
    // source; a null value would fail here.
    EXPECT_EQ(r.settle("L.listSources().then(l => { if (l[0].id !== 'builtin:pattern' || l[0].kind !== 'builtin' || "
                       "'position' in l[0] || 'continuity' in l[0]) throw JSON.stringify(l[0]); })"),
              "ok");
    // sonyList answers at once, so its account check throws instead of rejecting; that is why this
    // uses `thrown` and not `settle`.
    EXPECT_EQ(r.thrown("L.sonyList('x')"), "TarnLiveViewError|E_LV_NETWORK|Neplatné ID uživatele");
}

TEST(TarnLiveViewModuleTest, SonyChecksInOrderThroughTheHost) {
    ModuleRuntime r; // the production address check and keychain: nothing here reaches either
    r.eval("var L = Tarn.modules.TarnLiveView; 'x'");
    const std::string badIp = "TarnLiveViewError|E_LV_NETWORK|Neplatná IP adresa kamery";
    const std::string notLocal = "TarnLiveViewError|E_LV_NETWORK|Kamera musí být v místní síti";
    const std::string auth = "TarnLiveViewError|E_LV_SONY_AUTH|Kamera odmítla jméno nebo heslo. Najdeš je v kameře v "
                             "Network → Network Option → Access Authen. Info.";
    const std::string account = "'" + std::string(kDoc) + "'";
    struct Case {
        std::string host;
        std::string want;
    };
    // Valid private addresses get as far as the argument check after it.
    const std::vector<Case> hosts = {
        {"192.168.001.5", badIp},
        {"192.168.1", badIp},
        {"1.2.3.4.5", badIp},
        {"192.168.0.256", badIp},
        {"", badIp},
        {"a.b.c.d", badIp},
        {"8.8.8.8", notLocal},
        {"172.32.0.1", notLocal},
        {"127.0.0.1", notLocal},
        {"192.168.0.5", auth},
        {"169.254.3.4", auth},
        {"172.31.255.255", auth},
        {"10.0.0.1", auth},
        {"172.16.0.1", auth},
        {"172.15.0.1", notLocal},
        {"192.169.0.1", notLocal},
    };
    for (const auto& c : hosts) {
        EXPECT_EQ(r.settle("L.sonyAdd('" + c.host + "', 'u', 'p', 'nope', 'A', " + account + ")"), c.want) << c.host;
        // sonyInspect takes nothing but the address, so no later argument could stop an accepted
        // one before a connection is tried. Only the refused addresses are given to it.
        if (c.want != auth) {
            EXPECT_EQ(r.settle("L.sonyInspect('" + c.host + "')"), c.want) << c.host;
        }
    }
    const std::string add = "L.sonyAdd('10.0.0.1', ";
    // These start from a good address and spoil one argument at a time. A user name of 64
    // characters gets through to the hub check and one of 65 does not; an empty password and one
    // of 129 characters are refused with the same login error. The one well-formed call ends in
    // E_LV_NOT_ALLOWED, which shows that the arguments are checked before the hub.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {add + "'u', 'p', 'SHA256:x', 'A', 'nope')", "TarnLiveViewError|E_LV_NETWORK|Neplatné ID uživatele"},
        {add + "'', 'p', 'SHA256:x', 'A', " + account + ")", auth},
        {add + "'" + std::string(65, 'u') + "', 'p', 'SHA256:x', 'A', " + account + ")", auth},
        {add + "'u', '" + std::string(129, 'p') + "', 'SHA256:x', 'A', " + account + ")", auth},
        {add + "'u', '', 'SHA256:x', 'A', " + account + ")", auth},
        // Well formed: no hub runs here, so nothing is tried.
        {add + "'" + std::string(64, 'u') + "', 'p', 'SHA256:x', 'A', " + account + ")",
         "TarnLiveViewError|E_LV_NOT_ALLOWED|Vysílat mohou jen správci a editoři Live View."},
        {"L.sonyRemove('sony:0123456789abcdef', 'nope')", "TarnLiveViewError|E_LV_NETWORK|Neplatné ID uživatele"},
        {"L.sonyConnectSaved('nope')", "TarnLiveViewError|E_LV_NETWORK|Neplatné ID uživatele"},
        {"L.sonyConnectSaved(" + account + ")", "ok"}, // no hub: nothing to do
    };
    for (const auto& [call, want] : cases) EXPECT_EQ(r.settle(call), want) << call;
}

// The module on a device running an editor's hub, with loopback let through
// the address check and the camera's ports named.
struct SonyModuleRig {
    // The runtime in `r` is declared after the camera and the store, so the module is torn down
    // while both still exist.
    testing::SonyCameraRig camera;
    testutil::TempDir store;
    std::unique_ptr<ModuleRuntime> r;
    std::function<void(LvSonyModuleSetup&)> adjust; // a test's own hooks
    // Returns false only when the simulator cannot start, and callers then skip with its reason.
    // The camera has to start first because its ports go into the setup, and the hub comes last
    // because it needs the runtime's engine. A hub that fails to start is reported by the
    // expectation below, but the result is still true.
    bool start() {
        camera.camera.frames = testing::sonySimJpegFrames(3, 160, 120);
        if (!camera.start()) return false;
        LvSonyModuleSetup sony;
        // The simulated camera stands at 10.0.0.1: its loopback address takes that place.
        sony.link.requireHost = [](std::string_view host) -> Expected<std::string, LvFailure> {
            if (host == "127.0.0.1") return std::string(host);
            auto checked = lvRequireCameraHost(host);
            if (checked && *checked == "10.0.0.1") return std::string("127.0.0.1");
            return checked;
        };
        sony.link.endpoints = camera.endpoints();
        // The scan has port settings of its own beside the endpoints used for connecting; both
        // have to point at the simulator, or a camera could be added but not found.
        sony.link.discovery.sshPort = static_cast<std::uint16_t>(camera.endpoints().sshPort);
        sony.link.discovery.ptpPort = static_cast<std::uint16_t>(camera.endpoints().ptpPort);
        sony.link.discovery.allowLoopbackForTests = true;
        sony.link.discovery.interfaces = [] { return std::vector<SonyInterfaceAddress>{{"eth0", "127.0.0.9"}}; };
        sony.link.scanSeconds = 0.3;
        // The path is copied into the function, and each call opens a store on that same
        // directory. This is how `keychain` below sees exactly what the module saved.
        sony.store = [dir = store / "secrets"] { return security::SecureStore(dir); };
        // Runs after the defaults, so a test can replace them, and before ModuleRuntime takes its
        // copy of the setup.
        if (adjust) adjust(sony);
        r = std::make_unique<ModuleRuntime>(sony);
        auto& device = r->device;
        // Has to come before startHub: without keys the engine refuses with E_LV_PASS_INVALID. The
        // verifier belongs to the issuer that makes both passes below.
        device.engine->setConfiguration(issuer().verifier(), std::nullopt);
        // Loaded from the same store the engine loads from, so the fingerprint written into the
        // passes is this device's own.
        auto identity = device.identities.load(kDoc);
        // The passes are made for a time ten seconds back, so they are not dated ahead of the
        // clock when the engine reads them.
        const auto now = LvClock::system().unixSeconds() - 10;
        std::promise<std::optional<LvFailure>> started;
        device.engine->startHub(kDoc, "proj", "Stage", issuer().hubPass(identity->fingerprint, now),
                                issuer().userPass(kDoc, "E", "editor", identity->fingerprint, now),
                                [&](std::optional<LvFailure> f) { started.set_value(f); });
        // `started` is a local the callback refers to, so the function must not return before the
        // callback has run. An empty value means the hub is up.
        EXPECT_FALSE(started.get_future().get());
        r->eval("var L = Tarn.modules.TarnLiveView; 'x'");
        return true;
    }
    // A key with no entry gives the text "undefined", which the tests use as the sign that no
    // source exists for that camera.
    std::string state(const std::string& key) { return r->eval("String(L.getSession().sonyStates['" + key + "'])"); }
    std::string state() { return state(camera.creds.cameraKey); }
    // Opens the module's store beside it, to prepare saved cameras or to read what was really
    // written.
    SonyKeychain keychain() const { return SonyKeychain(security::SecureStore(store / "secrets")); }
};

// One long story in which each step starts from what the last one left: scan, inspect, add, list,
// remove, add again, lose the source, reconnect and stop the hub. Moving a step changes what the
// later ones find.
TEST(TarnLiveViewModuleTest, SonyAddListRemoveAndConnectSavedAgainstTheSimulator) {
    SonyModuleRig rig;
    if (!rig.start()) GTEST_SKIP() << rig.camera.why;
    auto& r = *rig.r;
    const auto& creds = rig.camera.creds;
    const std::string account = "'" + std::string(kDoc) + "'";

    // The scan finds the camera's SSH port on the injected loopback network.
    EXPECT_EQ(r.settle("L.sonyScan().then(l => { const c = l.find(h => h.host === '127.0.0.1'); if (!c || "
                       "c.sshOpen !== true || typeof c.looksLikeSony !== 'boolean' || !('name' in c)) "
                       "throw JSON.stringify(l); })"),
              "ok");

    // Signed parts pass the check as numbers: what connects is the address read, never a name.
    for (const char* signedHost : {"+10.0.0.1", "10.0.0.+1", "10.-0.0.1"}) {
        r.eval("var signedSeen; L.sonyInspect('" + std::string(signedHost) +
               "').then(i => signedSeen = i.fingerprint, e => signedSeen = e.code); 'x'");
        host::test::waitUntil([&] { return r.eval("String(signedSeen !== undefined)") == "true"; }, 20000);
        EXPECT_EQ(r.eval("signedSeen"), creds.fingerprint) << signedHost;
    }

    // The inspection shows the fingerprint a person compares with the camera's.
    r.eval("var seen; L.sonyInspect('127.0.0.1').then(i => seen = i); 'x'");
    host::test::waitUntil([&] { return r.eval("String(seen !== undefined)") == "true"; }, 20000);
    EXPECT_EQ(r.eval("seen.fingerprint"), creds.fingerprint);
    EXPECT_EQ(r.eval("String(seen.methods.length > 0)"), "true");

    const std::string args = "'127.0.0.1', '" + creds.user + "', '" + creds.password + "', '" + creds.fingerprint + "'";
    EXPECT_EQ(r.settle("L.sonyAdd(" + args + ", 'A', " + account + ")"), "ok");
    // Adding the same camera again, now with an empty label: the model name takes the label's
    // place. The list below still has one entry, so the second add replaced the first under the
    // same camera key.
    EXPECT_EQ(r.settle("L.sonyAdd(" + args + ", '', " + account + ").then(c => { if (c.cameraKey !== '" +
                       creds.cameraKey +
                       "' || c.label !== 'ILCE-7M4' || c.model !== 'ILCE-7M4' || c.fingerprint !== '" +
                       creds.fingerprint + "') throw JSON.stringify(c); })"),
              "ok");
    // The test does not count on the source being live as soon as sonyAdd settles, so it polls the
    // session.
    host::test::waitUntil([&] { return rig.state() == "live"; }, 20000);
    EXPECT_EQ(rig.state(), "live");
    // Compared as whole text, so a further field would fail the test. User name and password are
    // not among the four fields a script gets back.
    EXPECT_EQ(r.eval("JSON.stringify(L.sonyList(" + account + "))"),
              "[{\"cameraKey\":\"" + creds.cameraKey +
                  "\",\"label\":\"ILCE-7M4\",\"model\":\"ILCE-7M4\","
                  "\"fingerprint\":\"" +
                  creds.fingerprint + "\"}]");
    EXPECT_EQ(r.eval("String(L.getSession().cameras.some(c => c.sourceKind === 'sony'))"), "true");
    // Another account sees nothing of it.
    EXPECT_EQ(r.eval("JSON.stringify(L.sonyList('" + std::string(kProject) + "'))"), "[]");

    // A wrong host key is refused before any login; nothing more is saved.
    EXPECT_EQ(r.settle("L.sonyAdd('127.0.0.1', 'u', 'p', 'SHA256:other', 'B', " + account + ")")
                  .rfind("TarnLiveViewError|E_LV_SONY_", 0),
              0u);

    // Keys that are not camera keys remove nothing and still succeed.
    for (const char* key : {"../secrets", "sony:0123", "SONY:0123456789ABCDEF", ""})
        EXPECT_EQ(r.settle("L.sonyRemove('" + std::string(key) + "', " + account + ")"), "ok") << key;
    // Still one camera, which covers both the add with the wrong host key and the four removals
    // with odd keys.
    EXPECT_EQ(r.eval("L.sonyList(" + account + ").length"), "1");

    EXPECT_EQ(r.settle("L.sonyRemove('" + creds.cameraKey + "', " + account + ")"), "ok");
    EXPECT_EQ(r.eval("L.sonyList(" + account + ").length"), "0");
    // Removing a camera also ends its running source. This is read without polling, so the entry
    // has to be gone by the time the promise settles.
    EXPECT_EQ(rig.state(), "undefined");
    EXPECT_EQ(r.settle("L.sonyRemove('" + creds.cameraKey + "', " + account + ")"), "ok"); // never saved now

    // Saved again and its source gone, connectSaved brings it back at its known address.
    EXPECT_EQ(r.settle("L.sonyAdd(" + args + ", 'A', " + account + ")"), "ok");
    std::promise<std::optional<LvFailure>> stopped;
    // Stops the source through the engine and not through sonyRemove, so the saved login stays and
    // sonyConnectSaved has something to bring back.
    r.device.engine->stopSonySource(creds.cameraKey, [&](std::optional<LvFailure> f) { stopped.set_value(f); });
    EXPECT_FALSE(stopped.get_future().get());
    EXPECT_EQ(rig.state(), "undefined");
    EXPECT_EQ(r.settle("L.sonyConnectSaved(" + account + ")"), "ok");
    host::test::waitUntil([&] { return rig.state() == "live"; }, 20000);
    EXPECT_EQ(rig.state(), "live");
    // Looked at inside `then`, so the Sony states have to be empty at the moment stopHub resolves,
    // not some time after.
    EXPECT_EQ(r.settle("L.stopHub().then(() => { if (Object.keys(L.getSession().sonyStates).length) throw 'x'; })"),
              "ok");
    EXPECT_EQ(r.settle("L.sonyConnectSaved(" + account + ")"), "ok"); // no hub: nothing started
    EXPECT_EQ(rig.state(), "undefined");
}

// "Připojit uložené", then at once "Odebrat kameru" of one camera and a
// corrected password of another: the scan's older copies are never written
// back over them.
TEST(TarnLiveViewModuleTest, CamerasRemovedOrCorrectedDuringAConnectSavedScanStaySo) {
    struct ScanGate {
        // The lock guards both flags. The scan sets `scanning` when it reaches the name look-up,
        // the test sets `released` to let it go on, and `changed` announces either.
        std::mutex lock;
        std::condition_variable changed;
        bool scanning = false;
        bool released = false;
    };
    // Shared, because the look-up function stored in the module's setup uses the gate from the
    // scan and may hold it longer than this test's own variables last.
    auto gate = std::make_shared<ScanGate>();
    SonyModuleRig rig;
    // The scan's name look-up waits for the test, so the other calls come while it runs.
    rig.adjust = [gate](LvSonyModuleSetup& sony) {
        sony.link.discovery.reverseName = [gate](const std::string&) -> std::optional<std::string> {
            std::unique_lock l(gate->lock);
            gate->scanning = true;
            gate->changed.notify_all();
            // Bounded, so a test that gives up early cannot hold the scan for good. Once
            // `released` is set the condition is already true, and later look-ups pass straight
            // through.
            gate->changed.wait_for(l, std::chrono::seconds(20), [&] { return gate->released; });
            return std::nullopt;
        };
    };
    if (!rig.start()) GTEST_SKIP() << rig.camera.why;
    auto& r = *rig.r;
    const auto& creds = rig.camera.creds;
    const std::string account = std::string(kDoc);
    // Both saved without an address here, so the scan looks for them: the
    // camera with an old password, and another whose host key is the same.
    auto outdated = creds;
    outdated.password = "old password";
    // The key differs, but the login and fingerprint are the simulator's, so by host key the scan
    // could take the simulator for this camera and bring it back after its removal.
    const SonyCameraCredentials other{"sony:00000000000000ff", "B", "ILCE-1", creds.user, creds.password,
                                      creds.fingerprint,       {}};
    // Written straight to the store: sonyAdd would have connected to the camera and could not have
    // saved the old password.
    ASSERT_TRUE(rig.keychain().save(outdated, account));
    ASSERT_TRUE(rig.keychain().save(other, account));

    r.eval("var connected, removed, added; L.sonyConnectSaved('" + account +
           "').then(() => connected = 'ok', e => "
           "connected = e.code); 'x'");
    {
        // Waits until the scan is really under way. Calls made earlier could finish before
        // sonyConnectSaved had read its copies, and nothing would then be tested.
        std::unique_lock l(gate->lock);
        ASSERT_TRUE(gate->changed.wait_for(l, std::chrono::seconds(20), [&] { return gate->scanning; }));
    }
    // Both calls are started in one script without waiting for either, the removal first, so they
    // queue up behind the scan that is being held.
    r.eval("L.sonyRemove('" + other.cameraKey + "', '" + account +
           "').then(() => removed = 'ok', e => removed = "
           "e.code); L.sonyAdd('127.0.0.1', '" +
           creds.user + "', '" + creds.password + "', '" + creds.fingerprint + "', 'A', '" + account +
           "').then(() => added = 'ok', e => added = e.code); 'x'");
    // They wait for the scan; a little time shows they do not run beside it.
    host::test::waitUntil([&] { return r.eval("String(removed !== undefined && added !== undefined)") == "true"; },
                          4000);
    {
        // The wait just above is expected to run out, and its result is not used; what is saved at
        // the end decides the test. Its four seconds stay well below the twenty after which the
        // look-up would go on by itself.
        std::lock_guard l(gate->lock);
        gate->released = true;
    }
    gate->changed.notify_all();
    // A longer limit, since the rest of the scan, the removal and the add with its connection all
    // have to finish in this time.
    host::test::waitUntil(
        [&] { return r.eval("[connected, removed, added].every(v => v !== undefined) + ''") == "true"; }, 60000);
    EXPECT_EQ(r.eval("[connected, removed, added].join()"), "ok,ok,ok");

    EXPECT_EQ(r.eval("JSON.stringify(L.sonyList('" + account + "').map(c => c.cameraKey))"),
              "[\"" + creds.cameraKey + "\"]");
    // Two separate questions: whether the store could be read, and whether it held an entry for
    // this camera. Reading it directly is needed because sonyList does not give out passwords.
    auto saved = rig.keychain().load(account, creds.cameraKey);
    ASSERT_TRUE(saved && *saved);
    EXPECT_TRUE((*saved)->password == creds.password); // a secret: not printed
    host::test::waitUntil([&] { return rig.state() == "live"; }, 20000);
    EXPECT_EQ(rig.state(), "live");
    EXPECT_EQ(rig.state(other.cameraKey), "undefined");
}

TEST(TarnLiveViewModuleTest, ForgettingTheAccountRemovesItsSavedCameras) {
    testutil::TempDir store;
    LvSonyModuleSetup sony;
    sony.store = [dir = store / "secrets"] { return security::SecureStore(dir); };
    SonyKeychain keychain(security::SecureStore(store / "secrets"));
    const std::string account = kDoc;
    const std::string someoneElse = kProject;
    for (const char* key : {"sony:0123456789abcdef", "sony:00000000000000ff"})
        ASSERT_TRUE(keychain.save({key, "A", "ILCE-7M4", "admin", "secret", "SHA256:x", {}}, account));
    // The same camera key under a second account, so the test fails if forgetting goes by the
    // camera and not by the account.
    ASSERT_TRUE(keychain.save({"sony:0123456789abcdef", "B", "ILCE-1", "admin", "other", "SHA256:y", {}}, someoneElse));
    ModuleRuntime r(sony);
    r.eval("var L = Tarn.modules.TarnLiveView; 'x'");
    ASSERT_EQ(r.eval("L.sonyList('" + account + "').length"), "2");
    // The account's identifier in another letter case names the same account.
    std::string upper = account;
    // The character is taken as unsigned because std::toupper is undefined for negative values
    // other than EOF. Digits and hyphens stay as they are.
    std::transform(upper.begin(), upper.end(), upper.begin(), [](unsigned char c) { return std::toupper(c); });
    EXPECT_EQ(r.settle("L.forgetAccountIdentity('" + upper + "')"), "ok");
    EXPECT_EQ(r.eval("L.sonyList('" + account + "').length"), "0");
    // Read from the store itself, so the logins have to be erased there and not merely left out of
    // the module's list.
    auto left = keychain.loadAll(account);
    ASSERT_TRUE(left);
    EXPECT_TRUE(left->empty());
    EXPECT_EQ(r.eval("L.sonyList('" + someoneElse + "').length"), "1");
}

TEST(TarnLiveViewModuleTest, SonyScanWithoutANetworkIsEmpty) {
    LvSonyModuleSetup sony;
    sony.link.discovery.interfaces = [] {
        return std::vector<SonyInterfaceAddress>{{"lo", "127.0.0.1"}, {"tun0", "10.8.0.2"}};
    };
    ModuleRuntime r(sony);
    EXPECT_EQ(r.settle("Tarn.modules.TarnLiveView.sonyScan().then(l => { if (l.length !== 0) throw 'found'; })"), "ok");
}

TEST(TarnLiveViewModuleTest, OnlyTheNewestInstanceHearsTheEngine) {
    ModuleDevice device;
    std::vector<std::string> a;
    std::vector<std::string> b;
    auto first = std::make_unique<TarnLiveViewModule>(*device.engine, device.captures);
    first->setEventSink([&](const std::string& e, const Json&) { a.push_back(e); });
    auto second = std::make_unique<TarnLiveViewModule>(*device.engine, device.captures);
    second->setEventSink([&](const std::string& e, const Json&) { b.push_back(e); });
    // The older instance goes after the newer one has taken over. It must leave the handlers
    // alone, or the error raised next would reach nobody.
    first.reset();
    device.engine->events().error({"E_LV_NETWORK", "x"});
    EXPECT_TRUE(a.empty());
    EXPECT_EQ(b, std::vector<std::string>{"onError"});
    second.reset();
    // Zero stands for no owner: the last instance still held the handlers and gave them up.
    EXPECT_EQ(device.engine->events().owner(), 0U);
    device.engine->events().error({"E_LV_NETWORK", "lost"}); // nobody: dropped
    auto third = std::make_unique<TarnLiveViewModule>(*device.engine, device.captures);
    std::vector<Json> payloads;
    third->setEventSink([&](const std::string&, const Json& p) { payloads.push_back(p); });
    // One payload is expected, so the error raised while nobody listened is not delivered late.
    // The empty optional leaves no key in the dictionary, and the default endpoint reads as "tcp".
    device.engine->events().hubs({LvDiscoveredHub{"0123456789abcdef", "dk", std::nullopt, LvServiceEndpoint{}}});
    ASSERT_EQ(payloads.size(), 1U);
    EXPECT_EQ(
        payloads[0],
        (Json{{"hubs",
               Json::array({Json{{"hubId", "0123456789abcdef"}, {"documentKey", "dk"}, {"transport", "tcp"}}})}}));
}

// Every function and view prop declares its type: another type is refused
// before anything reaches the engine.
TEST(TarnLiveViewModuleTest, WrongTypesAreRefusedForEveryPropAndFunction) {
    ModuleDevice device;
    TarnLiveViewModule module(*device.engine, device.captures);
    const std::string id = "6f1c9d2e-8a7b-4c3d-9e0f-1a2b3c4d5e6f";
    // The first text of each entry names a view, or is empty for a function of the module; then
    // come the function with its arguments or the prop with its value. Null counts as a wrong type
    // too, as in the second argument of sonyRemove, and so does text that merely looks like an
    // object, as in configure.
    host::test::expectWrongTypesRefused(
        module.definition(), {
                                 {"", "configure", Json::array({"{}"})},
                                 {"", "configure", Json::array({Json::object(), 5})},
                                 {"", "getDeviceCertFingerprint", Json::array({5})},
                                 {"", "forgetAccountIdentity", Json::array({true})},
                                 {"", "startHub", Json::array({id, id, "main", "pattern", 1})},
                                 {"", "startDiscovery", Json::array({Json::array()})},
                                 {"", "connect", Json::array({id, 2, "pass"})},
                                 {"", "startSending", Json::array({id, id, "a", "pattern", false})},
                                 {"", "switchSource", Json::array({7})},
                                 {"", "setSubscription", Json::array({"7", 1})},
                                 {"", "sonyInspect", Json::array({Json::object()})},
                                 {"", "sonyAdd", Json::array({id, "10.0.0.2", "cam", "admin", "secret", 22})},
                                 {"", "sonyList", Json::array({1})},
                                 {"", "sonyRemove", Json::array({id, nullptr})},
                                 {"", "sonyConnectSaved", Json::array({3.5})},
                                 {"", "kickPeer", Json::array({"p", 5})},
                                 {"LiveViewTile", "cameraId", 7},
                                 {"LiveViewTile", "layer", true},
                                 {"LiveViewLocalPreview", "sourceId", Json::array({"pattern"})},
                             });
}

TEST(TarnLiveViewModuleTest, TileReadsCameraIdsAndLayers) {
    ModuleDevice device;
    LvTileRenderView tile(device.engine->bus(), nullptr);
    // A leading plus is read as part of the number, so "+12" is camera 12 and the later "12" means
    // the same one; "-1" is refused further down.
    tile.show(std::string("+12"), LvLayer::preview);
    EXPECT_EQ(tile.camera(), 12U);
    EXPECT_FALSE(tile.token()); // not in a window yet
    tile.setInWindow(true);
    ASSERT_TRUE(tile.token());
    EXPECT_EQ(device.engine->bus().aggregateLayer(12), LvLayer::preview);
    tile.show(std::string("12"), LvLayer::full);
    // The tile is the only one on the bus, so the camera's combined layer follows it at once: full
    // now, and none after it leaves the window.
    EXPECT_EQ(device.engine->bus().aggregateLayer(12), LvLayer::full);
    EXPECT_TRUE(tile.hasDecoder());
    tile.setInWindow(false);
    EXPECT_FALSE(tile.token());
    EXPECT_TRUE(tile.hasDecoder()); // kept for when it comes back
    EXPECT_FALSE(device.engine->bus().aggregateLayer(12));
    // Back in the window first, so that having no token below can only come from the unreadable
    // id.
    tile.setInWindow(true);
    // The last value is 2 to the power of 32, one more than 32 bits can hold. Only "abc" starts
    // from a working camera and shows that its token and decoder are dropped; the others start
    // with none.
    for (const char* bad : {"abc", "", "-1", "4294967296"}) {
        tile.show(std::string(bad), LvLayer::preview);
        EXPECT_FALSE(tile.camera()) << bad;
        EXPECT_FALSE(tile.token()) << bad;
        EXPECT_FALSE(tile.hasDecoder()) << bad;
    }
    LiveViewTile view(*device.engine);
    view.setCameraId("7");
    // Layer names are matched with their case, so "FULL" leaves the view at preview and only
    // "full" changes it.
    view.setLayer("FULL");
    EXPECT_EQ(view.renderView().layer(), LvLayer::preview);
    view.setLayer("full");
    EXPECT_EQ(view.renderView().layer(), LvLayer::full);
    EXPECT_EQ(view.renderView().camera(), 7U);
}

} // namespace
} // namespace tarn::liveview
