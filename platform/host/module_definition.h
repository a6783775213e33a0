#pragma once
// Declarative definition of a native module: constants, synchronous and
// asynchronous functions, events, and view types with props, a
// props-updated hook, view functions and view events.
#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/expected.h"
#include "core/json_box.h"
#include "core/json_fwd.h"

namespace tarn::host {

// A module error: a short upper-case code and a Czech message. JavaScript
// sees a rejected Promise (or a thrown Error) whose `code` is the code.
using ModuleError = tarn::Error;

// StringArray: an array whose every item is text; anything else in it refuses the whole value.
// Bytes: a typed array or ArrayBuffer, carried as bytes (see bytesValue).
enum class ArgType { Any, String, Number, Integer, Bool, Object, Array, StringArray, Bytes };

// What a typed array was in JavaScript. Bytes cross the bridge as a JSON
// binary value whose subtype is this kind, in the machine's byte order.
enum class BytesKind : std::uint8_t {
    Uint8,
    Int8,
    Uint8Clamped,
    Int16,
    Uint16,
    Int32,
    Uint32,
    Float32,
    Float64,
    ArrayBuffer
};

// A value JavaScript receives as a typed array of `kind` (an ArrayBuffer for that kind).
Json bytesValue(std::vector<std::uint8_t> bytes, BytesKind kind = BytesKind::Uint8);
// The kind of a binary value; Uint8 when it names none.
BytesKind bytesKind(const Json& value);

struct ArgSpec {
    ArgType type = ArgType::Any;
    bool optional = false; // missing, undefined or null is accepted
    bool nullable = false; // must be passed, but null is accepted (JavaScript's NaN arrives as null)
};

inline ArgSpec arg(ArgType t) { return {t, false, false}; }
inline ArgSpec optionalArg(ArgType t) { return {t, true, false}; }
inline ArgSpec nullableArg(ArgType t) { return {t, false, true}; }

const char* argTypeName(ArgType t);
bool argMatches(ArgType t, const Json& v);

// Checked arguments of one call. Accessors assume the declared types.
class Args {
public:
    explicit Args(Json array);
    std::size_t size() const;
    const Json& operator[](std::size_t i) const;
    bool isNull(std::size_t i) const;
    std::string string(std::size_t i) const;
    double number(std::size_t i) const;
    std::int64_t integer(std::size_t i) const;
    bool boolean(std::size_t i) const;
    // Empty unless the argument is bytes.
    const std::vector<std::uint8_t>& bytes(std::size_t i) const;
    const Json& all() const { return *values_; }

private:
    JsonBox values_;
};

// Validates `args` (a JSON array) against `specs`; the error is the one
// JavaScript receives for a bad call.
Expected<Args, ModuleError> checkArgs(const std::string& function, const std::vector<ArgSpec>& specs, const Json& args);

// Settles once, from any thread. Dropping the last copy unsettled rejects it,
// so JavaScript never waits forever.
class Promise {
public:
    using Settler = std::function<void(bool ok, const Json& value, const ModuleError& error)>;
    explicit Promise(Settler settler);
    void resolve() const; // with null
    void resolve(const Json& value) const;
    void reject(ModuleError error) const;
    void reject(std::string code, std::string message) const {
        reject(ModuleError{std::move(code), std::move(message)});
    }
    bool settled() const;

private:
    struct State;
    std::shared_ptr<State> state_;
};

// Where an asynchronous function runs. Background: the host's own thread
// pool. Serial: the module's serial queue on that pool, one call at a time in
// the order JavaScript made them.
enum class Queue { Main, Background, Serial };

using SyncFunction = std::function<Expected<Json, ModuleError>(const Args&)>;
using AsyncFunction = std::function<void(const Args&, Promise)>;

class NativeView;

struct FunctionDefinition {
    std::vector<ArgSpec> args;
    bool async = false;
    Queue queue = Queue::Main;
    SyncFunction sync;
    AsyncFunction asyncFn;
};

struct PropDefinition {
    ArgType type = ArgType::Any;
    bool nullable = false; // null (none, or JavaScript's NaN) is taken too
    std::function<void(NativeView&, const Json&)> set;
};

// Whether the host hands `value` to the prop's setter; any other value is refused and logged.
bool propAccepts(const PropDefinition& prop, const Json& value);

// A prop of every view, checked and applied by the package that gives it:
// `check` answers the Czech refusal of a value, none when it suits.
struct CommonViewProp {
    std::string name;
    std::function<std::optional<std::string>(const Json&)> check;
    std::function<void(NativeView&, const Json&)> set;
};

struct ViewFunctionDefinition {
    std::vector<ArgSpec> args;
    std::function<void(NativeView&, const Args&, Promise)> fn;
};

struct ViewDefinition {
    std::string name;
    std::function<std::unique_ptr<NativeView>()> factory;
    std::vector<std::string> events;
    std::vector<std::pair<std::string, PropDefinition>> props; // declaration order
    std::function<void(NativeView&)> propsUpdated;
    std::map<std::string, ViewFunctionDefinition> functions;

    const PropDefinition* prop(const std::string& n) const;
};

// Typed builder for one view type.
template <class V>
class ViewBuilder {
public:
    explicit ViewBuilder(ViewDefinition& d) : d_(d) {}

    ViewBuilder& events(std::vector<std::string> names) {
        d_.events.insert(d_.events.end(), names.begin(), names.end());
        return *this;
    }
    ViewBuilder& prop(std::string name, ArgType type, std::function<void(V&, const Json&)> set) {
        return prop(std::move(name), arg(type), std::move(set));
    }
    // An optional or nullable spec takes null besides its type.
    ViewBuilder& prop(std::string name, ArgSpec spec, std::function<void(V&, const Json&)> set) {
        d_.props.emplace_back(std::move(name), PropDefinition{spec.type, spec.optional || spec.nullable,
                                                              [set = std::move(set)](NativeView& v, const Json& j) {
                                                                  set(static_cast<V&>(v), j);
                                                              }});
        return *this;
    }
    ViewBuilder& onPropsUpdated(std::function<void(V&)> fn) {
        d_.propsUpdated = [fn = std::move(fn)](NativeView& v) { fn(static_cast<V&>(v)); };
        return *this;
    }
    // View functions are asynchronous and run on the main queue.
    ViewBuilder& asyncFunction(std::string name, std::vector<ArgSpec> args,
                               std::function<void(V&, const Args&, Promise)> fn) {
        d_.functions[std::move(name)] =
            ViewFunctionDefinition{std::move(args), [fn = std::move(fn)](NativeView& v, const Args& a, Promise p) {
                                       fn(static_cast<V&>(v), a, std::move(p));
                                   }};
        return *this;
    }

private:
    ViewDefinition& d_;
};

class ModuleDefinition {
public:
    explicit ModuleDefinition(std::string name);

    ModuleDefinition& constant(std::string name, Json value);
    // A constant worked out when JavaScript first reads it (once, on the
    // JavaScript thread), not when the module is described: for an answer
    // that needs an engine started, so an app that never asks starts none.
    ModuleDefinition& lazyConstant(std::string name, std::function<Json()> compute);
    // Runs on the JavaScript thread.
    ModuleDefinition& function(std::string name, std::vector<ArgSpec> args, SyncFunction fn);
    // Runs on `queue` (the main queue unless said otherwise); settles on the JavaScript thread.
    ModuleDefinition& asyncFunction(std::string name, std::vector<ArgSpec> args, AsyncFunction fn,
                                    Queue queue = Queue::Main);
    ModuleDefinition& events(std::vector<std::string> names);
    // Run on the main queue when JavaScript adds the first listener to any of
    // the module's events, and when it removes the last one.
    ModuleDefinition& onStartObserving(std::function<void()> fn);
    ModuleDefinition& onStopObserving(std::function<void()> fn);
    // The same for one event: its first listener comes, its last one goes.
    ModuleDefinition& onStartObserving(const std::string& event, std::function<void()> fn);
    ModuleDefinition& onStopObserving(const std::string& event, std::function<void()> fn);

    template <class V>
    ModuleDefinition& view(std::string name, std::function<void(ViewBuilder<V>&)> build) {
        ViewDefinition d;
        d.name = name;
        d.factory = [] { return std::unique_ptr<NativeView>(new V()); };
        ViewBuilder<V> b(d);
        build(b);
        views_.push_back(std::move(d));
        return *this;
    }
    template <class V>
    ModuleDefinition& view(std::string name, std::function<std::unique_ptr<V>()> factory,
                           std::function<void(ViewBuilder<V>&)> build) {
        ViewDefinition d;
        d.name = name;
        d.factory = [factory = std::move(factory)] { return std::unique_ptr<NativeView>(factory()); };
        ViewBuilder<V> b(d);
        build(b);
        views_.push_back(std::move(d));
        return *this;
    }

    const std::string& name() const { return name_; }
    const Json& constants() const { return *constants_; }
    const std::map<std::string, std::function<Json()>>& lazyConstants() const { return lazyConstants_; }
    const std::map<std::string, FunctionDefinition>& functions() const { return functions_; }
    const FunctionDefinition* function(const std::string& n) const;
    const std::vector<std::string>& events() const { return events_; }
    const std::vector<ViewDefinition>& views() const { return views_; }
    const ViewDefinition* view(const std::string& n) const;
    bool hasEvent(const std::string& n) const;
    const std::function<void()>& startObserving() const { return startObserving_; }
    const std::function<void()>& stopObserving() const { return stopObserving_; }
    // Empty when the event has no hook of its own.
    std::function<void()> startObserving(const std::string& event) const;
    std::function<void()> stopObserving(const std::string& event) const;

private:
    std::string name_;
    JsonBox constants_; // an object
    std::map<std::string, std::function<Json()>> lazyConstants_;
    std::map<std::string, FunctionDefinition> functions_;
    std::vector<std::string> events_;
    std::function<void()> startObserving_;
    std::function<void()> stopObserving_;
    std::map<std::string, std::function<void()>> startObservingEvent_;
    std::map<std::string, std::function<void()>> stopObservingEvent_;
    std::vector<ViewDefinition> views_;
};

} // namespace tarn::host
