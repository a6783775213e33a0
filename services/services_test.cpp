/*
 * Tests the device service modules: alarms, app attestation, weather, the language model and
 * address search. Most modules are registered in a real host runtime and called from JavaScript,
 * with results gathered in a script variable that the test waits on, while the helpers behind them
 * are called directly. Fakes replace the platform services and record what reached them, so a test
 * can also prove that a bad call was stopped earlier. The chat tests involve more than one thread;
 * the address search runs on a virtual clock and moves only when the test advances it.
 */
#include <QCoreApplication>

#include <atomic>
#include <thread>

#include <gtest/gtest.h>

#include "core/json_fields.h"
#include "core/logger.h"
#include "core/scheduler.h"
#include "host/js_runtime.h"
#include "host/module_registry.h"
#include "host/test_modules.h"
#include "host/wrong_type_test_support.h"
#include "services/address_search.h"
#include "services/ai_module.h"
#include "services/alarm_module.h"
#include "services/app_attest.h"
#include "services/services_test_support.h"
#include "services/weather.h"

namespace tarn::services {
namespace {

using testing::ServicesRuntime;

// ---- alarm and App Attest -------------------------------------------------

struct FakeAttestService : AppAttestService {
    // Counts requests that got through the module's own checks, which is how the test shows that
    // bad hashes are turned away before the service is asked.
    std::atomic<int> calls{0};
    Bytes lastHash;
    // The error generateAssertion answers with. Code 3 reaches JavaScript as ERR_INVALID_KEY.
    AttestServiceError next{true, 3, "neznámý klíč"};
    bool isSupported() override { return true; }
    void generateKey(std::function<void(Expected<std::string, AttestServiceError>)> done) override {
        ++calls;
        done(std::string("klic-1"));
    }
    void attestKey(const std::string&, const Bytes& hash,
                   std::function<void(Expected<Bytes, AttestServiceError>)> done) override {
        ++calls;
        lastHash = hash;
        // These bytes encode to "+/8A" in standard base64. The URL-safe alphabet would give
        // "-_8A", so the choice of alphabet is tested as well.
        done(Bytes{0xfb, 0xff, 0x00});
    }
    void generateAssertion(const std::string&, const Bytes&,
                           std::function<void(Expected<Bytes, AttestServiceError>)> done) override {
        ++calls;
        done(unexpected(next));
    }
};

TEST(DeviceServices, AlarmAndAppAttestThroughTheHost) {
    auto attest = std::make_shared<FakeAttestService>();
    ServicesRuntime r;
    r.registry.registerModule<TarnAlarmModule>("TarnAlarm");
    r.registry.registerModule("TarnAppAttest", [attest] { return std::make_unique<TarnAppAttestModule>(attest); });
    r.start();
    // 44 base64 characters with one "=" decode to 32 bytes, the length of a SHA-256 hash.
    const std::string zeros = "AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA=";
    // The five bad hashes cover separate cases. Text ending in "==" or without padding cannot
    // decode to 32 bytes, as 32 leaves a remainder of 2 when divided by 3; the others are empty,
    // outside the alphabet, or broken by a newline. Cancelling an empty or unknown alarm must not
    // throw, or the script would not reach 'ok'.
    ASSERT_EQ(r.eval("var A = Tarn.modules.TarnAlarm, T = Tarn.modules.TarnAppAttest, out = {};"
                     "A.schedule('x', 1.5, 'y').catch(e => out.schedule = e.name + '|' + e.message);"
                     "A.requestPermission().then(v => out.perm = v); A.cancel(''); A.cancel('nikdy');"
                     "T.attestKey('k', '" +
                     zeros +
                     "').then(v => out.attest = v);"
                     "T.generateAssertion('k', '" +
                     zeros +
                     "').catch(e => out.assertion = e.name + '|' + e.code);"
                     "out.bad = [];"
                     "for (const h of ['AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA==', "
                     "'AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA', '', '!!!', "
                     "'AAAAAAAAAAAAAAAAAAAAAA\\nAAAAAAAAAAAAAAAAAAAAA=']) "
                     "T.attestKey('k', h).catch(e => out.bad.push(e.name + '|' + e.code + '|' + e.message)); 'ok'"),
              "ok");
    ASSERT_TRUE(r.waitFor("out.schedule !== undefined && out.perm !== undefined && out.attest !== undefined && "
                          "out.assertion !== undefined && out.bad.length === 5"));
    EXPECT_EQ(r.eval("out.schedule"), "Unavailable|Systémové budíky (AlarmKit) nejsou na této platformě dostupné");
    EXPECT_EQ(r.eval("out.perm"), "denied");
    EXPECT_EQ(r.eval("out.attest"), "+/8A");
    EXPECT_EQ(attest->lastHash, AppAttestService::Bytes(32, 0));
    EXPECT_EQ(r.eval("out.assertion"), "AppAttestError|ERR_INVALID_KEY");
    EXPECT_EQ(r.eval("out.bad.every(b => b === 'AppAttestInvalidInput|ERR_INVALID_INPUT|"
                     "clientDataHash musí být base64 SHA-256 (32 bajtů).')"),
              "true");
    // The two calls are the one good attestKey and generateAssertion.
    EXPECT_EQ(attest->calls.load(), 2); // the five bad hashes never reached the service

    struct Case {
        AttestServiceError in;
        const char* code;
    };
    // The code is looked up only when the first field is true: 1 gives ERR_UNSUPPORTED there, but
    // ERR_UNKNOWN when the field is false. Numbers without a meaning of their own, such as 0 and
    // 9, also give ERR_UNKNOWN.
    for (const Case& c : {Case{{true, 1, ""}, "ERR_UNSUPPORTED"}, Case{{true, 2, ""}, "ERR_INVALID_INPUT"},
                          Case{{true, 4, ""}, "ERR_SERVER_UNAVAILABLE"}, Case{{true, 0, ""}, "ERR_UNKNOWN"},
                          Case{{true, 9, ""}, "ERR_UNKNOWN"}, Case{{false, 1, ""}, "ERR_UNKNOWN"}})
        EXPECT_EQ(appAttestError(c.in).code, c.code);

    // The desktop's service.
    UnsupportedAppAttestService none;
    EXPECT_FALSE(none.isSupported());
    std::string code;
    // The answer has to come before generateKey returns, since code is read on the next line.
    none.generateKey([&](Expected<std::string, AttestServiceError> k) { code = appAttestError(k.error()).code; });
    EXPECT_EQ(code, "ERR_UNSUPPORTED");
}

// ---- weather ----------------------------------------------------------------

// Every function of these modules declares its arguments' types: a call
// with another type is refused before any service is asked.
TEST(DeviceServices, WrongTypesAreRefusedForEveryFunction) {
    using host::test::expectWrongTypesRefused;
    const Json a = Json::array();
    // A row usually spoils a single argument and keeps the others valid, so that the refusal can
    // be put down to that argument. Here the number arrives as the string "60".
    expectWrongTypesRefused(TarnAlarmModule().definition(), {
                                                                {"", "schedule", Json::array({"a", "60", "Budík"})},
                                                                {"", "cancel", Json::array({1})},
                                                            });
    // An entry's index has to be a whole number: 0.5 is refused just like the string "0".
    expectWrongTypesRefused(TarnAddressSearchModule().definition(), {
                                                                        {"", "setQuery", Json::array({a})},
                                                                        {"", "resolve", Json::array({"0"})},
                                                                        {"", "resolve", Json::array({0.5})},
                                                                    });
    // The tool list must be a real array, not its JSON text "[]", and a tool's answer must be a
    // string, not an object.
    expectWrongTypesRefused(TarnAIModule().definition(),
                            {
                                {"", "supportsLanguage", Json::array({1})},
                                {"", "generate", Json::array({"Ahoj", 5})},
                                {"", "chat", Json::array({"s1", "Ahoj", "Buď stručný.", "[]"})},
                                {"", "resolveToolCall", Json::array({"c1", Json::object()})},
                                {"", "cancelChat", Json::array({false})},
                            });
    expectWrongTypesRefused(TarnAppAttestModule().definition(), {
                                                                    {"", "attestKey", Json::array({"key", 3})},
                                                                    {"", "generateAssertion", Json::array({a, "hash"})},
                                                                });
    expectWrongTypesRefused(TarnWeatherModule().definition(),
                            {
                                {"", "fetchJSON", Json::array({"50.08", 14.42})},
                                {"", "fetchHours", Json::array({50.08, 14.42, 0, "2026-01-02"})},
                            });
}

TEST(DeviceServices, WeatherChecksDatesAndRecords) {
    struct Window {
        double lat, lng;
        const char *start, *end, *want;
    };
    // Every ordered comparison with NaN is false, so a range check written as "less than minimum
    // or greater than maximum" would let it through.
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // An empty want means the window is accepted. The edges 90 and -180 are valid, and coordinates
    // are checked before dates, as "x" and "y" still give the coords error. Three days is the
    // longest window; one second more is refused, and so is an empty one. Offsets count:
    // 01:00+02:00 is 23:00Z the day before, so it ends before it starts, while 03:00+02:00 is
    // 01:00Z and passes. The last row is well ordered and two hours long, yet its start in July
    // 2021 is refused.
    for (const Window& w : {
             Window{90, -180, "2025-06-01T00:00:00Z", "2025-06-04T00:00:00Z", ""},
             Window{90.0001, 0, "2025-06-01T00:00:00Z", "2025-06-02T00:00:00Z", "bad_request: coords"},
             Window{nan, 0, "2025-06-01T00:00:00Z", "2025-06-02T00:00:00Z", "bad_request: coords"},
             Window{0, 180.5, "x", "y", "bad_request: coords"},
             Window{0, 0, "2025-06-01T00:00:00.250Z", "2025-06-01T01:00:00+02:00", "bad_request: window"},
             Window{0, 0, "2025-06-01T00:00:00.250Z", "2025-06-01T03:00:00+02:00", ""},
             Window{0, 0, "2025-06-01 00:00:00Z", "2025-06-02T00:00:00Z", "bad_request: iso"},
             Window{0, 0, "2025-02-29T00:00:00Z", "2025-03-02T00:00:00Z", "bad_request: iso"},
             Window{0, 0, "2025-06-01T00:00:00Z", "2025-06-04T00:00:01Z", "bad_request: window"},
             Window{0, 0, "2025-06-01T00:00:00Z", "2025-06-01T00:00:00Z", "bad_request: window"},
             Window{0, 0, "2021-07-31T23:00:00Z", "2021-08-01T01:00:00Z", "bad_request: window"},
         }) {
        auto r = weatherWindow(w.lat, w.lng, w.start, w.end);
        EXPECT_EQ(r ? std::string() : r.error().message, w.want) << w.start << " " << w.end;
    }
    EXPECT_EQ(*parseWeatherIso("2021-08-01T00:00:00Z"), 1627776000);
    // A fraction of a second is dropped, not rounded up.
    EXPECT_EQ(weatherIso(1627776000.7), "2021-08-01T00:00:00Z");
    EXPECT_EQ(weatherRound(12.34567), 12.346);
    // Halves round away from zero: -0.0005 is -0.5 thousandths and becomes -1 thousandth. Three
    // decimals are the default; with 2, 49.995 becomes 50.
    EXPECT_EQ(weatherRound(-0.0005), -0.001);
    EXPECT_EQ(weatherRound(49.995, 2), 50.0);

    const double start = 1750000000, end = start + 7200;
    std::vector<WeatherHour> hours;
    // The times sit on both sides of each border. The first is one second too early and the last
    // falls on the excluded end, so the records are those of start - 3600, start and end - 1, in
    // that order.
    for (double t : {start - 3601, start - 3600, start, end - 1, end}) {
        WeatherHour h;
        h.time = t;
        h.tempC = 12.34567;
        // The hour at start has a negative amount and no kind, which must come out as 0 and
        // "clear". The unlisted kind "drizzle" becomes the general "precipitation".
        h.precipMm = t == start ? -1 : 0.5;
        h.precipKind = t == start ? "" : t == end - 1 ? "drizzle" : "snow";
        hours.push_back(h);
    }
    const Json records = weatherHourRecords(hours, start, end);
    ASSERT_EQ(records.size(), 3u); // [start − 1 h, end)
    EXPECT_EQ(records[0]["time"], weatherIso(start - 3600));
    EXPECT_EQ(records[1]["precipIntensityMmH"], 0.0);
    EXPECT_EQ(records[1]["precipType"], "clear");
    EXPECT_EQ(records[2]["precipType"], "precipitation");
    EXPECT_EQ(records[0]["tempC"], 12.346);

    WeatherForecast f;
    // Hour i begins at start - 5400 + 3600 * i. Hour 0 is over by start, and hour 1 began 1800
    // seconds before it and is still running, so it comes first. Of the 29 hours left 24 are kept,
    // and of the 12 days 10.
    for (int i = 0; i < 30; ++i)
        f.hours.push_back(WeatherHour{start - 5400 + i * 3600.0, 1, "sun.max", "Clear", 0, 0, "", 0, 0, 0});
    for (int i = 0; i < 12; ++i)
        f.days.push_back(
            WeatherDay{start + i * 86400.0, 1, 2, "s", "c", 0, std::nullopt, start, std::nullopt, std::nullopt, "Nov"});
    Json doc = Json::parse(weatherForecastJSON(f, start));
    EXPECT_EQ(doc["hourly"].size(), 24u);
    EXPECT_EQ(doc["hourly"][0]["time"], weatherIso(start - 1800)); // began less than an hour ago
    EXPECT_EQ(doc["daily"].size(), 10u);
    // A value that is not known stays in the document as null, so a reader finds the key either
    // way.
    EXPECT_TRUE(doc["current"]["windGust"].is_null());
    EXPECT_TRUE(doc["sun"]["sunrise"].is_null());
    EXPECT_EQ(doc["moon"]["phase"], "Nov");
    // Sun and moon are taken from the days, so without days both keys are missing, while "daily"
    // remains.
    f.days.clear();
    doc = Json::parse(weatherForecastJSON(f, start));
    EXPECT_FALSE(doc.contains("sun"));
    EXPECT_FALSE(doc.contains("moon"));
    EXPECT_TRUE(doc.contains("daily"));

    // The desktop has no weather service: upstream for hours, the provider's own error otherwise.
    ServicesRuntime r;
    r.registry.registerModule<TarnWeatherModule>("TarnWeather");
    r.start();
    // The first call has a valid window and so gets past the checks to the service. In the second
    // the coordinates are refused before the dates 'a' and 'b' are looked at.
    ASSERT_EQ(r.eval("var W = Tarn.modules.TarnWeather, out = {};"
                     "W.fetchHours(50.08, 14.42, '2025-06-01T00:00:00Z', '2025-06-01T06:00:00Z')"
                     ".catch(e => out.hours = e.name + '|' + e.code + '|' + e.message);"
                     "W.fetchHours(NaN, 14.42, 'a', 'b').catch(e => out.nan = e.message);"
                     "W.fetchJSON(50, 14).catch(e => out.json = e.code); 'ok'"),
              "ok");
    ASSERT_TRUE(r.waitFor("out.hours !== undefined && out.nan !== undefined && out.json !== undefined"));
    EXPECT_EQ(r.eval("out.hours"), "TarnWeather|E_WEATHER_UPSTREAM|upstream");
    EXPECT_EQ(r.eval("out.nan"), "bad_request: coords");
    EXPECT_EQ(r.eval("out.json"), "ERR_UNAVAILABLE");
}

// ---- language model ---------------------------------------------------------

// Streams the scripted snapshots; a snapshot "tool:<name>" calls that tool and streams its answer.
struct ScriptedModel : LanguageModel {
    // Guards next, which the test replaces while a chat may be reading it on another thread.
    std::mutex mutex;
    std::vector<std::string> next;
    void setScript(std::vector<std::string> s) {
        std::lock_guard lock(mutex);
        next = std::move(s);
    }
    std::atomic<int> toolsSeen{0};
    std::string availability() override { return "modelNotReady"; }
    bool supportsLocale(const std::string& id) override { return id == "cs_CZ"; }
    Expected<std::string, host::ModuleError> generate(const std::string& prompt,
                                                      const std::optional<std::string>& instructions) override {
        if (prompt == "fail") return unexpected(host::ModuleError{"E_MODEL", "selhalo", "GenerationError"});
        return prompt + "|" + instructions.value_or("<none>");
    }
    Expected<std::string, AIFailure> chat(const AIChatRun& run) override {
        // Tools with a bad schema are left out before the run starts, and this count lets the test
        // see it.
        toolsSeen = static_cast<int>(run.tools.size());
        std::vector<std::string> script;
        {
            std::lock_guard lock(mutex);
            // Works on a copy, so a new script affects later chats and never the one in progress.
            script = next;
        }
        std::string text;
        for (const auto& step : script) {
            // Cancelling is cooperative: the flag is looked at before each step, so a run
            // cancelled during a tool call stops at the step after it.
            if (*run.cancelled) return unexpected(AIFailure{AIFailureKind::Cancelled, ""});
            if (step.rfind("tool:", 0) == 0) {
                for (const auto& t : run.tools)
                    if (t.name == step.substr(5)) text += t.call(R"({"kde":"Praha"})");
            } else if (step == "wait") {
                while (!*run.cancelled) std::this_thread::sleep_for(std::chrono::milliseconds(2));
                return unexpected(AIFailure{AIFailureKind::Cancelled, ""});
            } else if (step == "rate") {
                return unexpected(AIFailure{AIFailureKind::RateLimited, ""});
            } else {
                text += step;
            }
            run.snapshot(text);
        }
        return text;
    }
};

TEST(DeviceServices, ToolSchemasAndCodeWords) {
    // A parameter without a description gets no "description" key, and only required ones are
    // listed under "required".
    auto s = aiToolSchema({"pocasi", "", {{"kde", "Město", true}, {"kdy", "", false}}});
    ASSERT_TRUE(s);
    EXPECT_EQ(json::dumpJson((*s)["properties"]),
              R"({"kde":{"type":"string","description":"Město"},"kdy":{"type":"string"}})");
    EXPECT_EQ(json::dumpJson((*s)["required"]), R"(["kde"])");
    // A schema is refused for a tool without a name and for two parameters that share one, as they
    // would claim the same property.
    EXPECT_FALSE(aiToolSchema({"", "", {}}));
    EXPECT_FALSE(aiToolSchema({"x", "", {{"a", "", true}, {"a", "", false}}}));
    const std::pair<AIFailureKind, const char*> words[] = {
        {AIFailureKind::ContextWindow, "context"},   {AIFailureKind::AssetsUnavailable, "assets"},
        {AIFailureKind::Guardrail, "guardrail"},     {AIFailureKind::UnsupportedLanguage, "language"},
        {AIFailureKind::RateLimited, "rateLimited"}, {AIFailureKind::OtherGeneration, "generation"},
        {AIFailureKind::Cancelled, "cancelled"},     {AIFailureKind::Other, "unknown"}};
    // The word is what JavaScript receives as the message of a failed chat, as with "rateLimited"
    // further down.
    for (const auto& [k, w] : words) EXPECT_EQ(aiErrorCode(k), w);
}

TEST(DeviceServices, ChatStreamsCallsToolsAndCancels) {
    auto model = std::make_shared<ScriptedModel>();
    ServicesRuntime r;
    r.registry.registerModule("TarnAI", [model] { return std::make_unique<TarnAIModule>(model); });
    r.start();
    ScopedLogCapture logs;
    EXPECT_EQ(r.eval("Tarn.modules.TarnAI.isAvailable()"), "false");
    EXPECT_EQ(r.eval("Tarn.modules.TarnAI.availabilityReason()"), "modelNotReady");
    EXPECT_EQ(r.eval("Tarn.modules.TarnAI.supportsLanguage('cs_CZ')"), "true");

    // Three snapshots, each the whole text so far; a tool round trip in between.
    model->setScript({"Ahoj", "tool:pocasi", " konec"});
    // The listener answers the call twice; the second answer, 'znovu', must not show up in the
    // text. The tool without a name is dropped with a log message, and the chat goes on with the
    // other one.
    ASSERT_EQ(r.eval(R"(var AI = Tarn.modules.TarnAI, out = {}, chunks = [], calls = [];
        AI.addListener('onChunk', e => chunks.push(e.requestId + ':' + e.text));
        AI.addListener('onToolCall', e => { calls.push(e); AI.resolveToolCall(e.callId, 'slunečno'); AI.resolveToolCall(e.callId, 'znovu'); });
        AI.generate('p', '').then(v => out.gen = v);
        AI.generate('fail', null).catch(e => out.genErr = e.name + '|' + e.code);
        AI.chat('r1', 'Jak je?', '', [{name: 'pocasi', description: 'Počasí', params: [{name: 'kde', required: true}]},
                                       {name: '', description: 'bez jména'}]).then(v => out.chat = v); 'ok')"),
              "ok");
    ASSERT_TRUE(r.waitFor("out.chat !== undefined && out.gen !== undefined && out.genErr !== undefined"));
    EXPECT_EQ(r.eval("out.chat"), "Ahojslunečno konec");
    EXPECT_EQ(r.eval("chunks.join(',')"), "r1:Ahoj,r1:Ahojslunečno,r1:Ahojslunečno konec");
    // A call id is the request id, a colon and 36 characters, which ties the call to its chat.
    EXPECT_EQ(r.eval("calls.length === 1 && calls[0].name === 'pocasi' && calls[0].args === '{\"kde\":\"Praha\"}' "
                     "&& /^r1:[0-9A-F-]{36}$/.test(calls[0].callId)"),
              "true");
    EXPECT_EQ(model->toolsSeen.load(), 1);
    EXPECT_EQ(logs.count("Nástroj  má neplatné schéma"), 1u);
    EXPECT_EQ(r.eval("out.gen"), "p|<none>"); // "" is no instructions
    EXPECT_EQ(r.eval("out.genErr"), "GenerationError|E_MODEL");

    // A failure gives its code word; cancel while a tool call waits answers it and ends the run.
    model->setScript({"rate"});
    ASSERT_EQ(r.eval("AI.chat('r2', 'x', '', []).catch(e => out.rate = e.name + '|' + e.message); 'ok'"), "ok");
    ASSERT_TRUE(r.waitFor("out.rate !== undefined"));
    EXPECT_EQ(r.eval("out.rate"), "TarnAIError|rateLimited");
    // The script ends in "wait", so this chat can end only by being cancelled.
    model->setScript({"tool:pocasi", "wait"});
    ASSERT_EQ(r.eval(R"(calls = []; AI.removeAllListeners && 0;
        var waiting = AI.addListener('onToolCall', e => out.waitingCall = e.callId);
        AI.chat('r3', 'x', '', [{name: 'pocasi'}]).catch(e => out.cancelled = e.message); 'ok')"),
              "ok");
    ASSERT_TRUE(r.waitFor("out.waitingCall !== undefined"));
    // A request id that only starts with "r3" leaves it alone; "r3" itself answers it.
    ASSERT_EQ(r.eval("AI.cancelChat('r'); AI.cancelChat('r3:'); 'ok'"), "ok");
    // That something does not happen cannot be waited for, so a mistaken cancel gets 50 ms to show
    // itself.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(r.eval("out.cancelled === undefined"), "true");
    ASSERT_EQ(r.eval("AI.cancelChat('r3'); 'ok'"), "ok");
    ASSERT_TRUE(r.waitFor("out.cancelled !== undefined"));
    EXPECT_EQ(r.eval("out.cancelled"), "cancelled");

    // A second chat of one id ends the first.
    model->setScript({"wait"});
    ASSERT_EQ(r.eval("AI.chat('dup', 'a', '', []).catch(e => out.first = e.message); 'ok'"), "ok");
    // Gives the first chat time to copy its "wait" script. If the script were replaced sooner,
    // that chat would stream the second text and finish normally instead of being cancelled.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    model->setScript({"druhý"});
    ASSERT_EQ(r.eval("AI.chat('dup', 'b', '', []).then(v => out.second = v); 'ok'"), "ok");
    ASSERT_TRUE(r.waitFor("out.first !== undefined && out.second !== undefined"));
    EXPECT_EQ(r.eval("out.first + '|' + out.second"), "cancelled|druhý");

    // Teardown with a tool call pending ends promptly.
    model->setScript({"tool:pocasi", "konec"});
    ASSERT_EQ(r.eval("out.waitingCall = undefined; AI.chat('r4', 'x', '', [{name: 'pocasi'}]); 'ok'"), "ok");
    ASSERT_TRUE(r.waitFor("out.waitingCall !== undefined"));
    // Destroys the runtime while the test still holds the model. Nothing is asserted afterwards: a
    // teardown that blocked would show up as a test that never ends.
    r.rt.reset();
}

TEST(DeviceServices, ToolCallsWaitOnlyWithinTheirLimit) {
    ToolCallBridge bridge;
    // Nobody resolves this call, so it gives up at its limit and returns the same value as a
    // cancelled one.
    EXPECT_EQ(bridge.call(
                  "a:1", [] {}, 0.05),
              ToolCallBridge::kCancelled);
    std::string got;
    std::thread t([&] {
        // The answer comes from inside the callback, before the call has begun to wait. For it to
        // count, the id must be registered before the callback runs, and no lock that resolve
        // needs may be held meanwhile.
        got = bridge.call(
            "a:2", [&] { bridge.resolve("a:2", "hotovo"); }, 5);
    });
    // After the join got can be read without a lock.
    t.join();
    EXPECT_EQ(got, "hotovo");
    bridge.resolve("a:2", "pozdě"); // no longer waiting: ignored
}

// ---- address search ---------------------------------------------------------

struct FakeCompleter : SearchCompleter {
    // Records what was asked and never answers by itself; the test supplies suggestions through
    // update.
    std::vector<std::string> fragments;
    void setQueryFragment(const std::string& f) override { fragments.push_back(f); }
};
struct FakeGeocoder : Geocoder {
    std::vector<std::string> asked;
    // Keeps the callbacks so that the test decides when an answer arrives. As cancel does nothing,
    // an answer to an outdated query can still be delivered.
    std::vector<std::function<void(std::vector<Placemark>)>> answers;
    void cancel() override {}
    void geocode(const std::string& a, std::function<void(std::vector<Placemark>)> done) override {
        asked.push_back(a);
        answers.push_back(std::move(done));
    }
};
struct FakeLocalSearch : LocalSearch {
    void search(const SearchCompletion& c,
                std::function<void(std::optional<std::pair<double, double>>)> done) override {
        // Answers at once: nothing for the title "Nic", and a fixed coordinate for any other.
        done(c.title == "Nic" ? std::nullopt : std::optional(std::pair(50.0, 14.0)));
    }
};

TEST(DeviceServices, AddressSearchDebouncesMergesAndResolves) {
    VirtualClock clock;
    ScopedMainQueue use(clock);
    auto completer = std::make_unique<FakeCompleter>();
    auto geocoder = std::make_unique<FakeGeocoder>();
    // The helper takes ownership of the fakes below, so these plain pointers are valid only as
    // long as it lives.
    auto* c = completer.get();
    auto* g = geocoder.get();
    SearchHelper helper(std::move(completer), std::move(geocoder), std::make_unique<FakeLocalSearch>());
    std::vector<std::string> published;
    helper.onResults = [&](const Json& p) { published.push_back(json::dumpJson(p)); };

    // A query of nothing but white space publishes an empty list at once, without the clock
    // moving.
    helper.setQuery("  \n ");
    EXPECT_EQ(published, std::vector<std::string>{"[]"});
    // Each query comes 0.3 after the one before, too soon for a lookup, and restarts the wait. The
    // 0.06 added below brings the last one to 0.36, and a single lookup goes out, with the spaces
    // trimmed.
    for (const char* q : {"Vino", "Vinoh", "Vinohr", "Vinohra", " Vinohrady "}) {
        helper.setQuery(q);
        clock.advance(0.3);
    }
    EXPECT_EQ(helper.lastQuery(), "Vinohrady");
    EXPECT_TRUE(g->asked.empty());
    clock.advance(0.06);
    EXPECT_EQ(g->asked, std::vector<std::string>{"Vinohrady"});
    EXPECT_EQ(c->fragments.back(), "Vinohrady");

    c->update(std::vector<SearchCompletion>{{"Vinohradská", "Praha"}, {"Nic", ""}});
    Placemark street{"Vinohradská", std::nullopt, std::nullopt, "Praha", "120 00", "Česko", std::pair(50.07, 14.44)};
    Placemark dup;
    dup.thoroughfare = "VINOHRADSKÁ";
    dup.locality = "praha";
    Placemark bare;
    bare.country = "Česko";
    // Only the first four places count, so the second street is cut off. The duplicate goes as
    // well, which leaves the empty place, the bare one and one street behind the two suggestions.
    // That street stays because its subtitle differs from the suggestion's.
    g->answers[0]({Placemark{{}, {}, {}, {}, {}, {}, {}}, dup, bare, street, street});
    clock.runPending();
    // The geocoded duplicate of a suggestion (case aside) is dropped; a bare place takes the query as its title.
    ASSERT_FALSE(published.empty());
    const Json last = Json::parse(published.back());
    ASSERT_EQ(last.size(), 5u); // 2 suggestions, 3 of the first 4 places
    EXPECT_EQ(last[1]["title"], "Nic");
    EXPECT_EQ(last[2]["title"], "Vinohrady");
    EXPECT_EQ(last[3]["subtitle"], "Česko");
    EXPECT_EQ(geoHitOf(street, "q").subtitle, "120 00, Praha, Česko");

    std::vector<Json> places;
    // The list holds entries 0 to 4, so -1 and 5 are out of range and give null instead of an
    // error. Entry 1 is in range, but its search finds nothing.
    for (long long i : {-1LL, 0LL, 1LL, 5LL}) helper.resolveEntry(i, [&](const Json& p) { places.push_back(p); });
    ASSERT_EQ(places.size(), 4u);
    EXPECT_TRUE(places[0].is_null());
    EXPECT_EQ(places[1]["address"], "Vinohradská, Praha");
    EXPECT_TRUE(places[2].is_null()); // the search found nothing
    EXPECT_TRUE(places[3].is_null());

    // A 3-character query clears geocoded places; a late answer for an old query is dropped.
    helper.setQuery("Vinohrady 2");
    clock.advance(0.4);
    helper.setQuery("Vin");
    ASSERT_EQ(g->answers.size(), 2u);
    // Answers the lookup for "Vinohrady 2" after the query has become "Vin". If it were accepted,
    // the street would appear in the list published by the update below.
    g->answers[1]({street});
    clock.runPending();
    c->update(std::vector<SearchCompletion>{});
    EXPECT_EQ(published.back(), "[]");
    // The text has four code points and seven UTF-8 bytes but counts as 3, so the minimum query
    // length is not reached any sooner by accents.
    EXPECT_EQ(graphemeCount("Šíp\u0301"), 3u); // a combining accent is one character with its letter
}

} // namespace
} // namespace tarn::services
