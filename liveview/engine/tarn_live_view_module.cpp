/*
 * Exposes the live view engine to a host as the module TarnLiveView. Calls arrive through the
 * lambdas registered in definition(): they check identifiers, hand the work to the engine or the
 * Sony camera helpers, and answer with a value or by settling a promise. Events go the other way:
 * the constructor installs handlers on the engine's event sink that turn sessions, hubs and
 * failures into JSON and send them through a shared Bridge, which the destructor empties.
 * Functions that change saved cameras share the serial queue, and some of them block there until
 * the engine has finished, so they must not run on the engine's own queue.
 */
#include "engine/tarn_live_view_module.h"

#include <algorithm>
#include <future>
#include <mutex>

#include "core/json_fields.h"
#include "engine/lv_capture_source.h"
#include "engine/lv_engine.h"
#include "engine/lv_qt_views.h"
#include "transport/lv_identifiers.h"
#include "transport/lv_sanitize_text.h"

namespace tarn::liveview {

namespace {

using host::arg;
using host::ArgType;
using host::nullableArg;
using host::optionalArg;

// Third field of the errors built here, so a failed argument check and a failure reported by the
// engine reach the caller under the same name.
constexpr const char* kLiveViewErrorName = "TarnLiveViewError";

// An absent value becomes an explicit null instead of a missing key, so a reader of the snapshot
// finds the same keys whether or not the value is known.
Json moduleOptional(const std::optional<std::string>& v) { return v ? Json(*v) : Json(nullptr); }
Json moduleOptional(const std::optional<double>& v) { return v ? Json(*v) : Json(nullptr); }

// The lambda takes unsigned char because std::tolower is undefined for negative values, which a
// plain char can hold for non-ASCII bytes.
std::string moduleLower(std::string s) {
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return s;
}

// Accepts the 8-4-4-4-12 text form: 36 characters, dashes at indexes 8, 13, 18 and 23, hex digits
// of either case elsewhere. Version and variant digits are not examined, so a UUID of all zeros
// passes, while one wrapped in braces has 38 characters and fails.
bool moduleIsUuid(const std::string& s) {
    if (s.size() != 36) return false;
    for (std::size_t i = 0; i < s.size(); ++i) {
        const char c = s[i];
        if (i == 8 || i == 13 || i == 18 || i == 23) {
            if (c != '-') return false;
        } else if (!std::isxdigit(static_cast<unsigned char>(c))) {
            return false;
        }
    }
    return true;
}

Error moduleNetwork(const char* message) { return Error{"E_LV_NETWORK", message, kLiveViewErrorName}; }

// A hub ID is 16 characters with no non-hex one among them; an empty string fails on its length.
// The word "self" passes only where the caller allows it: startSending does, connect does not.
Expected<void, Error> moduleHubId(const std::string& id, bool selfAllowed) {
    if (selfAllowed && id == "self") return {};
    if (id.size() != 16 || lvContainsNonHex(id)) return unexpected(moduleNetwork("Neplatné ID hubu"));
    return {};
}

// Bounds only the length, in bytes. An empty ID passes, and whether such a source exists is not
// decided here.
Expected<void, Error> moduleSourceId(const std::string& id) {
    if (id.size() > 256) return unexpected(Error{"E_LV_SOURCE", "Neplatný zdroj obrazu", kLiveViewErrorName});
    return {};
}

// Characters, not bytes, of UTF-8 text.
std::size_t moduleCharacters(const std::string& text) {
    // A UTF-8 continuation byte has the form 10xxxxxx, so masking it with 0xC0 gives 0x80;
    // counting the other bytes counts code points. For "č", bytes C4 8D, the first gives C0 and
    // counts, the second gives 80 and does not, so the result is 1. A combining mark counts as a
    // character of its own.
    return static_cast<std::size_t>(
        std::count_if(text.begin(), text.end(), [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
}

// An engine operation waited for, off the engine's queue.
std::optional<LvFailure> moduleWait(const std::function<void(LvEngine::Done)>& call) {
    // The promise sits behind a shared_ptr because a std::function must be copyable and
    // std::promise is not. The operation has to call its callback exactly once: a second set_value
    // throws, and a callback dropped without a call leaves get() waiting forever, since this frame
    // still owns the promise.
    auto result = std::make_shared<std::promise<std::optional<LvFailure>>>();
    auto future = result->get_future();
    call([result](std::optional<LvFailure> failure) { result->set_value(std::move(failure)); });
    return future.get();
}

// Only these four fields go out to the caller. The user name, the password and the remembered
// hosts stay behind, so keep them out when adding fields.
Json moduleSonyCamera(const SonyCameraCredentials& c) {
    return Json{{"cameraKey", c.cameraKey}, {"label", c.label}, {"model", c.model}, {"fingerprint", c.fingerprint}};
}

// moduleSonyAdd returns this for a login or fingerprint it turns down itself, before verifyCamera
// is called, so the caller gets the same hint about where the camera shows its login.
Error moduleSonyAuth() {
    return lvModuleError({"E_LV_SONY_AUTH", "Kamera odmítla jméno nebo heslo. Najdeš je v kameře v Network → Network "
                                            "Option → Access Authen. Info."});
}

// The ten steps of adding a camera; the first failure ends them.
Expected<Json, Error> moduleSonyAdd(LvEngine& engine, const LvSonyModuleSetup& sony, const host::Args& a) {
    // Argument order is host, user, password, fingerprint, label, account. The checks that need
    // only the arguments come first, then the engine, then the camera, and only a verified camera
    // is saved and started.
    const std::string user = a.string(1);
    const std::string password = a.string(2);
    const std::string fingerprint = a.string(3);
    const std::string account = a.string(5);
    auto checked = sony.link.requireHost(a.string(0));
    if (!checked) return unexpected(lvModuleError(checked.error()));
    // From here on the host is the value requireHost returned, not the raw argument.
    const std::string host = *checked;
    if (auto ok = lvRequireUUID(account, "uživatele"); !ok) return unexpected(ok.error());
    const auto userLength = moduleCharacters(user);
    const auto passwordLength = moduleCharacters(password);
    // The limits are in characters, not bytes: a user name of 64 times "č" is 128 bytes long and
    // passes, while 65 characters of any kind fail. Only the prefix of the fingerprint is tested
    // here; the rest goes to verifyCamera as given.
    if (userLength < 1 || userLength > 64 || passwordLength < 1 || passwordLength > 128 ||
        !fingerprint.starts_with("SHA256:"))
        return unexpected(moduleSonyAuth());
    // Asked before the login is used, so a refusal by the engine ends the call with no camera
    // verified and nothing saved.
    if (auto refused = moduleWait([&](auto done) { engine.requireSendingHub(std::move(done)); }))
        return unexpected(lvModuleError(*refused));
    auto info = LvSonySource::verifyCamera(host, user, password, fingerprint, sony.link.endpoints);
    if (!info) return unexpected(lvModuleError(info.error()));
    SonyCameraCredentials creds;
    // The key is built from the model and serial number the camera itself reported, not from its
    // host or label, so a camera that moves to another address does not need a new key.
    creds.cameraKey = SonyDeviceInfo::makeCameraKey(info->model, info->serial);
    // An empty label falls back to the reported model. That name also goes through the sanitizer,
    // because it comes from the network just as the label comes from the caller.
    creds.label = lvSanitizeText(a.string(4).empty() ? info->model : a.string(4), 80);
    creds.model = info->model;
    creds.user = user;
    creds.password = password;
    creds.fingerprint = fingerprint;
    // The host is remembered under the prefix of the current local network. When no prefix can be
    // found the map stays empty and the camera is saved all the same.
    if (auto network = SonyDiscovery::localPrefix(sony.link.discovery)) creds.lastHostByNetwork[*network] = host;
    // Saving comes before starting. If the source then fails to start, the caller gets that error
    // but the camera stays in the store and sonyList can show it.
    if (!SonyKeychain(sony.store()).save(creds, account))
        return unexpected(
            lvModuleError({"E_LV_SONY_FAILED", "Spojení s kamerou se nepovedlo (údaje se nepodařilo uložit)."}));
    if (auto failure = lvStartSonySourceAndWait(engine, creds, host, sony.link))
        return unexpected(lvModuleError(*failure));
    return moduleSonyCamera(creds);
}

// Settles a promise with an engine operation's outcome.
LvEngine::Done moduleSettle(host::Promise p) {
    // The callback owns the promise, so the function that began the operation can return at once.
    // Unlike moduleWait this holds no queue while the engine works, which also means that the next
    // function on that queue may start before the operation ends.
    return [p = std::move(p)](std::optional<LvFailure> failure) {
        if (failure) {
            p.reject(lvModuleError(*failure));
        } else {
            p.resolve();
        }
    };
}

// Here an unset value is left out instead of sent as null: a source without a position has no
// "position" key, and "continuity" appears only when it is true.
Json moduleSource(const LvSourceInfo& s) {
    Json j{{"id", s.id}, {"kind", std::string(rawValue(s.kind))}, {"name", s.name}};
    if (s.position) j["position"] = *s.position;
    if (s.continuity) j["continuity"] = true;
    return j;
}

} // namespace

// Code and message pass through unchanged; only the common error name is added.
Error lvModuleError(const LvFailure& failure) { return Error{failure.code, failure.message, kLiveViewErrorName}; }

// The label completes the Czech message and so has to be in the genitive: "projektu" gives
// "Neplatné ID projektu".
Expected<void, Error> lvRequireUUID(const std::string& text, const std::string& label) {
    if (text.size() > 64 || !moduleIsUuid(text))
        return unexpected(Error{"E_LV_NETWORK", "Neplatné ID " + label, kLiveViewErrorName});
    return {};
}

// Both getSession and the onSessionChanged event use this, so a change of keys here reaches
// callers through both ways.
Json lvSnapshotDictionary(const LvSessionSnapshot& s) {
    // Starts as an explicit array so that a session without cameras gives [] and not null; peers
    // and sonyStates are prepared the same way.
    Json cameras = Json::array();
    for (const auto& c : s.cameras)
        cameras.push_back({{"cameraId", c.cameraId},
                           {"peerId", c.peerId},
                           {"userId", c.userId},
                           {"deviceId", c.deviceId},
                           {"name", c.name},
                           {"title", moduleOptional(c.title)},
                           {"avatar", moduleOptional(c.avatar)},
                           {"sourceKind", c.sourceKind},
                           {"sourceKey", moduleOptional(c.sourceKey)},
                           {"label", c.label},
                           {"state", std::string(rawValue(c.state))},
                           {"lastFrameAt", moduleOptional(c.lastFrameAt)},
                           {"viewers", c.viewers},
                           {"width", c.width},
                           {"height", c.height},
                           {"fps", c.fps}});
    Json peers = Json::array();
    for (const auto& p : s.peers)
        peers.push_back({{"peerId", p.peerId},
                         {"userId", p.userId},
                         {"deviceId", p.deviceId},
                         {"name", p.name},
                         {"title", moduleOptional(p.title)},
                         {"avatar", moduleOptional(p.avatar)},
                         {"role", p.role},
                         {"kind", p.kind}});
    Json sony = Json::object();
    for (const auto& [key, state] : s.sonyStates) sony[key] = state;
    // "hub" and "error" are either whole objects or null, so a reader has to test them before
    // looking inside.
    return Json{{"role", std::string(rawValue(s.role))},
                {"isHub", s.isHub},
                {"isSending", s.isSending},
                {"sonyStates", sony},
                {"hub", s.hub
                            ? Json{{"hubId", s.hub->hubId}, {"name", s.hub->name}, {"fingerprint", s.hub->fingerprint}}
                            : Json(nullptr)},
                {"cameras", cameras},
                {"peers", peers},
                {"stats",
                 {{"rttMs", moduleOptional(s.stats.rttMs)},
                  {"upKbps", s.stats.upKbps},
                  {"downKbps", s.stats.downKbps},
                  {"droppedFrames", s.stats.droppedFrames},
                  {"cpu", moduleOptional(s.stats.cpu)}}},
                {"thermal", std::string(rawValue(s.thermal))},
                {"battery", moduleOptional(s.battery)},
                {"error", s.error ? Json{{"code", s.error->code}, {"message", s.error->message}} : Json(nullptr)},
                {"sendingSourceId", moduleOptional(s.sendingSourceId)},
                {"reconnecting", s.reconnecting},
                {"deviceId", s.deviceId}};
}

// The transport is written with the same words, "quic" and "tcp", that configure accepts as its
// second argument.
Json lvHubsDictionary(const std::vector<LvDiscoveredHub>& hubs) {
    Json list = Json::array();
    for (const auto& h : hubs)
        list.push_back({{"hubId", h.hubId}, {"documentKey", h.documentKey}, {"transport", h.quic ? "quic" : "tcp"}});
    return Json{{"hubs", list}};
}

// The module instance the engine's handlers reach, while it lives.
struct TarnLiveViewModule::Bridge {
    // Guards the pointer below, which is null until the constructor sets it and again once the
    // destructor has cleared it. The handlers hold the Bridge by shared_ptr, so it can outlive the
    // module.
    std::mutex mutex;
    TarnLiveViewModule* module = nullptr;
    void send(const std::string& event, const Json& payload) {
        TarnLiveViewModule* m = nullptr;
        {
            std::lock_guard lock(mutex);
            m = module;
        }
        // The module clears itself here before it goes; an event racing that is sent or dropped.
        if (m) m->sendEvent(event, payload);
    }
};

// Uses the process-wide engine and capture registry; the other constructor takes instances chosen
// by its caller.
TarnLiveViewModule::TarnLiveViewModule() : TarnLiveViewModule(LvEngine::shared(), LvCaptureRegistry::shared()) {}

TarnLiveViewModule::TarnLiveViewModule(LvEngine& engine, LvCaptureRegistry& captures, LvSonyModuleSetup sony)
    : engine_(engine),
      captures_(captures),
      sony_(std::make_shared<const LvSonyModuleSetup>(std::move(sony))),
      bridge_(std::make_shared<Bridge>()) {
    {
        // The pointer is set before the handlers are installed below, so even the first event
        // finds a module to send through.
        std::lock_guard lock(bridge_->mutex);
        bridge_->module = this;
    }
    LvEventSink::Handlers handlers;
    // The handlers capture the Bridge and not this, so a handler still held by the engine does not
    // keep a pointer to the module itself.
    handlers.onSession = [b = bridge_](const LvSessionSnapshot& s) {
        b->send("onSessionChanged", lvSnapshotDictionary(s));
    };
    handlers.onHubs = [b = bridge_](const std::vector<LvDiscoveredHub>& h) {
        b->send("onHubsChanged", lvHubsDictionary(h));
    };
    handlers.onError = [b = bridge_](const LvFailure& f) {
        b->send("onError", Json{{"code", f.code}, {"message", f.message}});
    };
    // The returned owner value is kept because the destructor needs it to tell the event sink
    // which handlers to clear.
    sinkOwner_ = engine_.events().install(std::move(handlers));
}

TarnLiveViewModule::~TarnLiveViewModule() {
    // The handlers are removed first and the pointer cleared after. An event that reaches
    // Bridge::send later finds null and is dropped.
    engine_.events().clear(sinkOwner_);
    std::lock_guard lock(bridge_->mutex);
    bridge_->module = nullptr;
}

// The lambdas capture the engine and the capture registry as raw pointers and the Sony setup as a
// shared pointer, never this. They can therefore be called without the module instance, but the
// engine and the registry must live as long as the definition and its views.
host::ModuleDefinition TarnLiveViewModule::definition() {
    host::ModuleDefinition d("TarnLiveView");
    LvEngine* e = &engine_;
    d.constant("available", true);
    // These names have to match the strings that the constructor's handlers pass to send.
    d.events({"onSessionChanged", "onHubsChanged", "onError"});

    d.function("configure", {arg(ArgType::Object), optionalArg(ArgType::String)},
               [e](const host::Args& a) -> Expected<Json, host::ModuleError> {
                   LvEngine::Keys keys;
                   // One error serves for every kind of malformed key. The engine is configured
                   // only after the loop, so a bad entry leaves its earlier settings untouched.
                   const Error bad{"E_LV_PASS_INVALID", "Veřejné klíče průkazů jsou neplatné", kLiveViewErrorName};
                   for (const auto& [kid, value] : a[0].items()) {
                       // The limit is tested before the entry is checked: with 20 keys the first
                       // 16 in iteration order are used, and a malformed seventeenth does not fail
                       // the call.
                       if (keys.size() == 16) break; // the rest are not looked at
                       // The order of the tests matters: contains needs an object to look into,
                       // and indexing a constant object requires that the key exists, so both come
                       // before the string checks.
                       if (kid.size() > 128 || !value.is_object() || value.empty() || !value.contains("x") ||
                           !value.contains("y") || !value["x"].is_string() || !value["y"].is_string())
                           return unexpected(bad);
                       keys.emplace_back(
                           kid, LvPassKeyCoordinates{value["x"].get<std::string>(), value["y"].get<std::string>()});
                   }
                   std::optional<LvTransport> force;
                   // Matching is exact. Null or any other text, "QUIC" included, leaves the
                   // transport unforced and is not an error.
                   if (!a.isNull(1) && a.string(1) == "quic") force = LvTransport::quic;
                   if (!a.isNull(1) && a.string(1) == "tcp") force = LvTransport::tcp;
                   if (auto done = e->configure(keys, force); !done) return unexpected(lvModuleError(done.error()));
                   return Json(nullptr);
               });
    d.asyncFunction(
        "getDeviceCertFingerprint", {arg(ArgType::String)},
        [e](const host::Args& a, host::Promise p) {
            if (auto ok = lvRequireUUID(a.string(0), "účtu"); !ok) return p.reject(ok.error());
            // The UUID check accepts digits of either case, so the ID is lowered to make both
            // spellings of one account ask for the same fingerprint.
            auto fingerprint = e->deviceFingerprint(moduleLower(a.string(0)));
            if (!fingerprint) return p.reject(lvModuleError(fingerprint.error()));
            p.resolve(Json(*fingerprint));
        },
        host::Queue::Background);
    std::shared_ptr<const LvSonyModuleSetup> sony = sony_;
    // On the serial queue with the saved cameras' functions, so none of them saves a camera after it.
    d.asyncFunction(
        "forgetAccountIdentity", {arg(ArgType::String)},
        [e, sony](const host::Args& a, host::Promise p) {
            if (auto ok = lvRequireUUID(a.string(0), "účtu"); !ok) return p.reject(ok.error());
            // Waits here instead of handing the promise to the engine, so the serial queue is held
            // until the identity has been dealt with and the next camera function cannot start in
            // between.
            auto failure = moduleWait([&](auto done) { e->forgetAccount(a.string(0), std::move(done)); });
            // The account's saved cameras, their passwords with them, go with its identity.
            SonyKeychain(sony->store()).removeAll(a.string(0));
            // The failure is looked at only now, so the account's saved cameras are removed even
            // when the engine could not forget the identity.
            if (failure) return p.reject(lvModuleError(*failure));
            p.resolve();
        },
        host::Queue::Serial);
    d.asyncFunction(
        "listSources", {},
        [](const host::Args&, host::Promise p) {
            Json list = Json::array();
            for (const auto& s : lvListVideoSources()) list.push_back(moduleSource(s));
            p.resolve(list);
        },
        host::Queue::Background);
    d.asyncFunction(
        "startHub",
        {arg(ArgType::String), arg(ArgType::String), arg(ArgType::String), arg(ArgType::String), arg(ArgType::String)},
        [e](const host::Args& a, host::Promise p) {
            // The document and project IDs are checked here; the other three strings go to the
            // engine as given.
            if (auto ok = lvRequireUUID(a.string(0), "dokumentu"); !ok) return p.reject(ok.error());
            if (auto ok = lvRequireUUID(a.string(1), "projektu"); !ok) return p.reject(ok.error());
            e->startHub(a.string(0), a.string(1), a.string(2), a.string(3), a.string(4), moduleSettle(std::move(p)));
        },
        host::Queue::Background);
    d.asyncFunction(
        "stopHub", {}, [e](const host::Args&, host::Promise p) { e->stopHub(moduleSettle(std::move(p))); },
        host::Queue::Background);
    // Returns as soon as the search has been started. The hubs found are not part of the answer;
    // they arrive through onHubsChanged.
    d.function("startDiscovery", {arg(ArgType::String)}, [e](const host::Args& a) -> Expected<Json, host::ModuleError> {
        if (auto ok = lvRequireUUID(a.string(0), "dokumentu"); !ok) return unexpected(ok.error());
        e->startDiscovery(a.string(0));
        return Json(nullptr);
    });
    d.function("stopDiscovery", {}, [e](const host::Args&) -> Expected<Json, host::ModuleError> {
        e->stopDiscovery();
        return Json(nullptr);
    });
    d.asyncFunction(
        "connect", {arg(ArgType::String), arg(ArgType::String), arg(ArgType::String)},
        [e](const host::Args& a, host::Promise p) {
            if (auto ok = lvRequireUUID(a.string(1), "projektu"); !ok) return p.reject(ok.error());
            // "self" is refused here, so connecting needs a real hub ID of 16 hex digits.
            if (auto ok = moduleHubId(a.string(0), false); !ok) return p.reject(ok.error());
            e->connect(a.string(0), a.string(1), a.string(2), moduleSettle(std::move(p)));
        },
        host::Queue::Background);
    d.asyncFunction(
        "disconnect", {}, [e](const host::Args&, host::Promise p) { e->disconnect(moduleSettle(std::move(p))); },
        host::Queue::Background);
    d.asyncFunction(
        "startSending",
        {arg(ArgType::String), arg(ArgType::String), arg(ArgType::String), arg(ArgType::String), arg(ArgType::String)},
        [e](const host::Args& a, host::Promise p) {
            if (auto ok = lvRequireUUID(a.string(1), "projektu"); !ok) return p.reject(ok.error());
            // Sending may name "self" in place of a hub ID, unlike connect.
            if (auto ok = moduleHubId(a.string(0), true); !ok) return p.reject(ok.error());
            if (auto ok = moduleSourceId(a.string(3)); !ok) return p.reject(ok.error());
            // The label is sanitized with the same limit of 80 as a saved camera's label. The
            // third argument is passed on without a check.
            e->startSending(a.string(0), a.string(1), a.string(2), a.string(3), lvSanitizeText(a.string(4), 80),
                            moduleSettle(std::move(p)));
        },
        host::Queue::Background);
    d.asyncFunction(
        "stopSending", {},
        [e](const host::Args&, host::Promise p) { e->stopSendingAndLeave(moduleSettle(std::move(p))); },
        host::Queue::Background);
    d.asyncFunction(
        "switchSource", {arg(ArgType::String)},
        [e](const host::Args& a, host::Promise p) {
            if (auto ok = moduleSourceId(a.string(0)); !ok) return p.reject(ok.error());
            e->switchSource(a.string(0), moduleSettle(std::move(p)));
        },
        host::Queue::Background);
    // Neither string is checked here, and the caller gets null as soon as the engine call returns.
    d.function("setSubscription", {arg(ArgType::String), arg(ArgType::String)},
               [e](const host::Args& a) -> Expected<Json, host::ModuleError> {
                   e->setSubscription(a.string(0), a.string(1));
                   return Json(nullptr);
               });
    // Reads and writes no saved camera, so it runs on the background queue and does not hold up
    // the serial functions during a scan.
    d.asyncFunction(
        "sonyScan", {},
        [sony](const host::Args&, host::Promise p) {
            Json list = Json::array();
            for (const auto& h : SonyDiscovery::scan(sony->link.scanSeconds, sony->link.discovery))
                list.push_back(Json{{"host", h.host},
                                    {"name", moduleOptional(h.name)},
                                    {"looksLikeSony", h.looksLikeSony()},
                                    {"sshOpen", h.sshOpen}});
            p.resolve(list);
        },
        host::Queue::Background);
    // sonyAdd wants a fingerprint from its caller, and for a camera not saved yet this is the
    // function that supplies one, so it is called first.
    d.asyncFunction(
        "sonyInspect", {arg(ArgType::String)},
        [sony](const host::Args& a, host::Promise p) {
            auto host = sony->link.requireHost(a.string(0));
            if (!host) return p.reject(lvModuleError(host.error()));
            auto look = lvSonyInspect(*host, sony->link);
            // Whatever made the inspection fail, the caller gets this one not-found error without
            // further detail.
            if (!look)
                return p.reject(lvModuleError({"E_LV_SONY_NOT_FOUND", "Kamera na této adrese neodpovídá. Je na stejné "
                                                                      "Wi-Fi a má zapnuté Remote Shooting?"}));
            Json methods = Json::array();
            for (const auto& m : look->methods) methods.push_back(m);
            p.resolve(Json{{"fingerprint", look->fingerprint}, {"methods", methods}});
        },
        host::Queue::Background);
    // Adding, removing and connecting the saved cameras (and forgetting the
    // account) run one at a time in call order: a scan never writes back a
    // camera removed or changed meanwhile.
    d.asyncFunction(
        "sonyAdd",
        {arg(ArgType::String), arg(ArgType::String), arg(ArgType::String), arg(ArgType::String), arg(ArgType::String),
         arg(ArgType::String)},
        [e, sony](const host::Args& a, host::Promise p) {
            // Blocks the serial queue through the checks, the talk with the camera, the save and
            // the start of the source.
            auto added = moduleSonyAdd(*e, *sony, a);
            if (!added) return p.reject(added.error());
            p.resolve(*added);
        },
        host::Queue::Serial);
    d.function("sonyList", {arg(ArgType::String)}, [sony](const host::Args& a) -> Expected<Json, host::ModuleError> {
        if (auto ok = lvRequireUUID(a.string(0), "uživatele"); !ok) return unexpected(ok.error());
        Json list = Json::array();
        // When nothing can be loaded the answer is an empty list, not an error.
        if (auto saved = SonyKeychain(sony->store()).loadAll(a.string(0)))
            for (const auto& c : *saved) list.push_back(moduleSonyCamera(c));
        return list;
    });
    d.asyncFunction(
        "sonyRemove", {arg(ArgType::String), arg(ArgType::String)},
        [e, sony](const host::Args& a, host::Promise p) {
            if (auto ok = lvRequireUUID(a.string(1), "uživatele"); !ok) return p.reject(ok.error());
            // The source is stopped before its credentials are deleted, and the outcome is
            // ignored, so a camera that was not running can still be removed. The caller gives the
            // camera key first and the account second, while the keychain takes them the other way
            // round.
            moduleWait([&](auto done) { e->stopSonySource(a.string(0), std::move(done)); });
            // The keychain builds no item name from a key that is not a camera key.
            SonyKeychain(sony->store()).remove(a.string(1), a.string(0));
            p.resolve();
        },
        host::Queue::Serial);
    d.asyncFunction(
        "sonyConnectSaved", {arg(ArgType::String)},
        [e, sony](const host::Args& a, host::Promise p) {
            if (auto ok = lvRequireUUID(a.string(0), "uživatele"); !ok) return p.reject(ok.error());
            // The promise resolves when the helper returns and carries no result for single
            // cameras; the session snapshot has their states under "sonyStates".
            lvSonyConnectSaved(*e, SonyKeychain(sony->store()), a.string(0), sony->link);
            p.resolve();
        },
        host::Queue::Serial);
    d.asyncFunction(
        "kickPeer", {arg(ArgType::String), optionalArg(ArgType::String)},
        [e](const host::Args& a, host::Promise p) {
            // Keeps a missing code apart from an empty one: null reaches the engine as no value,
            // "" as a code that is present.
            std::optional<std::string> code;
            if (!a.isNull(1)) code = a.string(1);
            e->kickPeer(a.string(0), code, moduleSettle(std::move(p)));
        },
        host::Queue::Background);
    // Lets a caller that begins listening late fetch the current state, in the same form as the
    // onSessionChanged payload.
    d.function("getSession", {}, [e](const host::Args&) -> Expected<Json, host::ModuleError> {
        return lvSnapshotDictionary(e->snapshot());
    });

    // A tile is built on the engine, whereas the local preview below needs only the capture
    // registry.
    d.view<LiveViewTile>(
        "LiveViewTile", [e] { return std::make_unique<LiveViewTile>(*e); },
        [](host::ViewBuilder<LiveViewTile>& v) { LiveViewTile::declare(v); });
    LvCaptureRegistry* captures = &captures_;
    d.view<LiveViewLocalPreview>(
        "LiveViewLocalPreview", [captures] { return std::make_unique<LiveViewLocalPreview>(*captures); },
        [](host::ViewBuilder<LiveViewLocalPreview>& v) { LiveViewLocalPreview::declare(v); });
    return d;
}

} // namespace tarn::liveview
