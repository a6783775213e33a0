/*
 * Gives the host tests a module and a view that exercise plain and asynchronous calls, byte
 * arrays, props and events, and two helpers that wait for results. TestModule's definition binds
 * script names to lambdas, and CountingView records what the prop setters and the update callback
 * did, which its snapshot function reports back. evalScript hands code to the runtime and lets
 * waitUntil run the Qt event loop until the answer lands or the time is up.
 */
#pragma once
// Small modules used by the host tests.
#include <QCoreApplication>
#include <QElapsedTimer>

#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <utility>

#include "core/json_fields.h"
#include "core/scheduler.h"
#include "host/js_runtime.h"
#include "host/native_module.h"

namespace tarn::host::test {

// The title and count setters also add their name to appliedInPass. Nothing here empties that
// list, so it grows over passes unless a test clears it.
class CountingView : public NativeView {
public:
    std::string title;
    std::optional<std::string> subtitle; // null clears it
    std::int64_t count = 0;
    int passes = 0;
    std::vector<std::string> appliedInPass;
    std::thread::id lastThread;
    // A tap held back, sent when the view goes or the runtime stops.
    std::optional<std::string> held;
    void flushPending() override {
        // The exchange empties held before dispatch is called, so a second flush, even one started
        // by the event itself, sends nothing.
        if (held) dispatch("onTapped", Json{{"title", *std::exchange(held, std::nullopt)}});
    }
};

class TestModule : public NativeModule {
public:
    std::atomic<int> pings{0};
    ModuleDefinition definition() override {
        // The ping lambda captures this, so the module must outlive calls made through its
        // definition.
        return ModuleDefinition("TestModule")
            .constant("version", "1.0")
            .function("add", {arg(ArgType::Number), arg(ArgType::Number)},
                      [](const Args& a) -> Expected<Json, ModuleError> { return a.number(0) + a.number(1); })
            .function("fail", {},
                      [](const Args&) -> Expected<Json, ModuleError> {
                          return unexpected(ModuleError{"E_TEST", "Něco se pokazilo."});
                      })
            .function("ping", {arg(ArgType::Integer)},
                      [this](const Args& a) -> Expected<Json, ModuleError> {
                          ++pings;
                          sendEvent("onPing", Json{{"n", a.integer(0)}});
                          return nullptr;
                      })
            .asyncFunction("echo", {arg(ArgType::String)},
                           [](const Args& a, Promise p) {
                               // No queue is named for this function, so the suffix tells where
                               // such a call runs: "a" comes back as "a@main" or "a@other".
                               bool main = mainQueue().isMainThread();
                               p.resolve(a.string(0) + (main ? "@main" : "@other"));
                           })
            .asyncFunction("reject", {}, [](const Args&, Promise p) { p.reject("E_ASYNC", "Odmítnuto."); })
            // The bytes of a typed array as numbers, with their kind.
            .function("bytesOf", {arg(ArgType::Bytes)},
                      [](const Args& a) -> Expected<Json, ModuleError> {
                          Json out = Json::array();
                          for (std::uint8_t b : a.bytes(0)) out.push_back(b);
                          // The kind travels as its enum number, the same number makeBytes takes,
                          // so a test can send an array round and compare.
                          return Json{{"kind", static_cast<int>(bytesKind(a[0]))}, {"bytes", out}};
                      })
            // `count` bytes 0, 1, 2… resolved as a typed array of `kind`.
            .asyncFunction(
                "makeBytes", {arg(ArgType::Integer), arg(ArgType::Integer)},
                [](const Args& a, Promise p) {
                    // The count must not be negative, as the cast to size_t would make -1 a huge
                    // length.
                    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(a.integer(0)));
                    // Values wrap after 255: in an array of 300 bytes, the byte at 256 is 0 and
                    // the last is 43.
                    for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>(i);
                    p.resolve(bytesValue(std::move(bytes), static_cast<BytesKind>(a.integer(1))));
                },
                Queue::Background)
            .asyncFunction("forget", {}, [](const Args&, Promise) {})
            .events({"onPing"})
            .view<CountingView>("CountingView", [](ViewBuilder<CountingView>& v) {
                v.events({"onTapped"})
                    .prop("title", ArgType::String,
                          [](CountingView& view, const Json& j) {
                              view.title = j.get<std::string>();
                              view.appliedInPass.push_back("title");
                          })
                    .prop("count", ArgType::Integer,
                          [](CountingView& view, const Json& j) {
                              view.count = j.get<std::int64_t>();
                              view.appliedInPass.push_back("count");
                          })
                    .prop("subtitle", optionalArg(ArgType::String),
                          [](CountingView& view, const Json& j) {
                              // optionalArg admits null as well, so the type is checked before the
                              // text is read.
                              view.subtitle = j.is_string() ? std::optional(j.get<std::string>()) : std::nullopt;
                          })
                    .onPropsUpdated([](CountingView& view) {
                        ++view.passes;
                        view.lastThread = std::this_thread::get_id();
                    })
                    .asyncFunction("snapshot", {}, [](CountingView& view, const Args&, Promise p) {
                        // The event is sent before the promise resolves, so both paths can be
                        // checked with one call.
                        view.dispatch("onTapped", Json{{"title", view.title}});
                        p.resolve(Json{{"title", view.title},
                                       {"count", view.count},
                                       {"passes", view.passes},
                                       {"main", mainQueue().isMainThread()}});
                    });
            });
    }
};

// Runs the Qt event loop until `done` or the time limit.
template <class F>
bool waitUntil(F done, int ms = 5000) {
    QElapsedTimer t;
    t.start();
    while (!done()) {
        // done is asked before the time is, so a condition that already holds succeeds even with a
        // limit of 0.
        if (t.elapsed() > ms) return false;
        // Returns at once when no event is pending, so the loop polls done rather than sleeping. A
        // handler that runs long delays the time check.
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }
    return true;
}

// Evaluates script text and waits for its value as text: "ERROR:<message>"
// when it throws or rejects, "ERROR:timeout" when nothing comes in time.
inline std::string evalScript(JSRuntime& rt, const std::string& code, int ms = 20000) {
    // Shared: an answer that comes after the time limit lands here, not in a gone frame.
    auto out = std::make_shared<std::optional<Expected<std::string, ModuleError>>>();
    // The result is written and polled without a lock, so the callback must arrive on the thread
    // that runs the event loop here.
    rt.evaluate(code, [out](Expected<std::string, ModuleError> r) { *out = std::move(r); });
    if (!waitUntil([&] { return out->has_value(); }, ms)) return "ERROR:timeout";
    return **out ? (*out)->value() : "ERROR:" + (*out)->error().message;
}

} // namespace tarn::host::test
