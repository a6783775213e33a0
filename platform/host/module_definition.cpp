/*
 * Checks the values JavaScript passes against their declared types and keeps the tables that
 * describe a native module. A call's JSON array goes through checkArgs, which answers an Args with
 * one entry per declared argument, or a Czech refusal; the Args accessors then read it by
 * position, with a plain default for a value of another type. An asynchronous result goes back
 * through a Promise, whose copies share one State and settle it once. The ModuleDefinition setters
 * return the definition itself so that calls chain.
 */
#include "host/module_definition.h"

#include <algorithm>
#include <cmath>

#include "core/json_fields.h"
#include "host/native_module.h"

namespace tarn::host {

const char* argTypeName(ArgType t) {
    switch (t) {
    case ArgType::Any: return "hodnota";
    case ArgType::String: return "text";
    case ArgType::Number: return "číslo";
    case ArgType::Integer: return "celé číslo";
    case ArgType::Bool: return "logická hodnota";
    case ArgType::Object: return "objekt";
    case ArgType::Array: return "pole";
    case ArgType::StringArray: return "pole textů";
    case ArgType::Bytes: return "pole bajtů";
    }
    return "?";
}

bool argMatches(ArgType t, const Json& v) {
    switch (t) {
    case ArgType::Any: return true;
    case ArgType::String: return v.is_string();
    case ArgType::Number: return v.is_number();
    // The same decoding as in Args::integer, so a value accepted here is one that accessor can
    // read.
    case ArgType::Integer: return json::decodeValue<std::int64_t>(v, "").has_value();
    case ArgType::Bool: return v.is_boolean();
    case ArgType::Object: return v.is_object();
    case ArgType::Array: return v.is_array();
    // An empty array passes, since all_of is true of no items.
    case ArgType::StringArray:
        return v.is_array() && std::all_of(v.begin(), v.end(), [](const Json& item) { return item.is_string(); });
    case ArgType::Bytes: return v.is_binary();
    }
    return false;
}

bool propAccepts(const PropDefinition& prop, const Json& value) {
    return (prop.nullable && value.is_null()) || argMatches(prop.type, value);
}

Json bytesValue(std::vector<std::uint8_t> bytes, BytesKind kind) {
    return Json::binary(std::move(bytes), static_cast<std::uint8_t>(kind));
}

// The subtype is compared as a number before the cast, so an unknown one does not become a kind
// without a name: 7 is Float32, 9 is ArrayBuffer, and 12 falls back to Uint8. The test needs
// ArrayBuffer to stay the last kind.
BytesKind bytesKind(const Json& value) {
    if (!value.is_binary() || !value.get_binary().has_subtype()) return BytesKind::Uint8;
    const auto subtype = value.get_binary().subtype();
    return subtype <= static_cast<std::uint64_t>(BytesKind::ArrayBuffer) ? static_cast<BytesKind>(subtype)
                                                                         : BytesKind::Uint8;
}

Args::Args(Json array) : values_(std::move(array)) {}

std::size_t Args::size() const { return values_->size(); }

bool Args::isNull(std::size_t i) const { return (*this)[i].is_null(); }

// Past the end this answers one shared null, so the accessors below need no range check and fall
// to their defaults.
const Json& Args::operator[](std::size_t i) const {
    static const Json null;
    return i < values_->size() ? (*values_)[i] : null;
}

std::string Args::string(std::size_t i) const {
    const Json& v = (*this)[i];
    return v.is_string() ? v.get<std::string>() : std::string();
}

double Args::number(std::size_t i) const {
    const Json& v = (*this)[i];
    return v.is_number() ? v.get<double>() : 0.0;
}

std::int64_t Args::integer(std::size_t i) const {
    auto r = json::decodeValue<std::int64_t>((*this)[i], "");
    return r ? *r : 0;
}

bool Args::boolean(std::size_t i) const {
    const Json& v = (*this)[i];
    return v.is_boolean() && v.get<bool>();
}

// The reference points into this Args or to the shared empty vector, so copy the bytes to keep
// them longer than the Args.
const std::vector<std::uint8_t>& Args::bytes(std::size_t i) const {
    static const std::vector<std::uint8_t> none;
    const Json& v = (*this)[i];
    return v.is_binary() ? v.get_binary() : none;
}

Expected<Args, ModuleError> checkArgs(const std::string& function, const std::vector<ArgSpec>& specs,
                                      const Json& args) {
    if (!args.is_array())
        return unexpected(ModuleError{"ERR_ARGUMENTS", "Funkce " + function + " dostala neplatné argumenty."});
    // Too many arguments are refused here; too few are judged one by one below.
    if (args.size() > specs.size())
        return unexpected(ModuleError{"ERR_ARGUMENTS", "Funkce " + function + " přijímá nejvýše " +
                                                           std::to_string(specs.size()) + " argumentů, dostala " +
                                                           std::to_string(args.size()) + "."});
    Json out = Json::array();
    // The loop runs over the specs, not the arguments, so the result has an entry for each
    // declared one and an omitted optional argument reads as null.
    for (std::size_t i = 0; i < specs.size(); ++i) {
        const Json v = i < args.size() ? args[i] : Json();
        // Nullable means passed but possibly null: with nullableArg(Number), [] is refused as
        // missing and [null] is accepted, while optionalArg takes both. A plain Any may be omitted
        // too.
        const bool missing = i >= args.size() && specs[i].nullable;
        if (v.is_null()) {
            if (missing || (!specs[i].optional && !specs[i].nullable && specs[i].type != ArgType::Any))
                return unexpected(ModuleError{"ERR_ARGUMENTS", "Funkce " + function + ": chybí argument " +
                                                                   std::to_string(i + 1) + " (" +
                                                                   argTypeName(specs[i].type) + ")."});
        } else if (!argMatches(specs[i].type, v)) {
            return unexpected(ModuleError{"ERR_ARGUMENT_TYPE",
                                          "Funkce " + function + ": argument " + std::to_string(i + 1) + " má být " +
                                              argTypeName(specs[i].type) + ", je " + json::typeName(v) + "."});
        }
        out.push_back(v);
    }
    return Args(std::move(out));
}

// Shared by the copies of one Promise. The destructor runs when the last copy goes and rejects
// unless a result was already delivered, so a function that drops its Promise on some path still
// answers.
struct Promise::State {
    std::atomic<bool> done{false};
    Settler settler;
    ~State() {
        if (!done.exchange(true) && settler)
            settler(false, Json(), ModuleError{"ERR_UNSETTLED", "Nativní funkce skončila bez výsledku."});
    }
};

Promise::Promise(Settler settler) : state_(std::make_shared<State>()) { state_->settler = std::move(settler); }

void Promise::resolve() const { resolve(Json()); }

void Promise::resolve(const Json& value) const {
    // The exchange lets exactly one caller through, even when two threads settle at once; later
    // calls are ignored without an error.
    if (state_->done.exchange(true)) return;
    state_->settler(true, value, ModuleError{});
}

void Promise::reject(ModuleError error) const {
    if (state_->done.exchange(true)) return;
    state_->settler(false, Json(), error);
}

bool Promise::settled() const { return state_->done.load(); }

// The first declaration wins when a name was given twice.
const PropDefinition* ViewDefinition::prop(const std::string& n) const {
    for (const auto& [name, def] : props)
        if (name == n) return &def;
    return nullptr;
}

ModuleDefinition::ModuleDefinition(std::string name) : name_(std::move(name)), constants_(Json::object()) {}

ModuleDefinition& ModuleDefinition::constant(std::string name, Json value) {
    (*constants_)[std::move(name)] = std::move(value);
    return *this;
}

// Only stored here; ModuleHost::constant runs it.
ModuleDefinition& ModuleDefinition::lazyConstant(std::string name, std::function<Json()> compute) {
    lazyConstants_[std::move(name)] = std::move(compute);
    return *this;
}

ModuleDefinition& ModuleDefinition::function(std::string name, std::vector<ArgSpec> args, SyncFunction fn) {
    FunctionDefinition d;
    d.args = std::move(args);
    d.sync = std::move(fn);
    // Synchronous and asynchronous functions share one map, so declaring a name again replaces the
    // earlier function of either kind.
    functions_[std::move(name)] = std::move(d);
    return *this;
}

ModuleDefinition& ModuleDefinition::asyncFunction(std::string name, std::vector<ArgSpec> args, AsyncFunction fn,
                                                  Queue queue) {
    FunctionDefinition d;
    d.args = std::move(args);
    d.async = true;
    d.queue = queue;
    d.asyncFn = std::move(fn);
    functions_[std::move(name)] = std::move(d);
    return *this;
}

ModuleDefinition& ModuleDefinition::onStartObserving(std::function<void()> fn) {
    startObserving_ = std::move(fn);
    return *this;
}

ModuleDefinition& ModuleDefinition::onStopObserving(std::function<void()> fn) {
    stopObserving_ = std::move(fn);
    return *this;
}

ModuleDefinition& ModuleDefinition::onStartObserving(const std::string& event, std::function<void()> fn) {
    startObservingEvent_[event] = std::move(fn);
    return *this;
}

ModuleDefinition& ModuleDefinition::onStopObserving(const std::string& event, std::function<void()> fn) {
    stopObservingEvent_[event] = std::move(fn);
    return *this;
}

// The null turns into an empty std::function, which the caller must test before running.
std::function<void()> ModuleDefinition::startObserving(const std::string& event) const {
    auto it = startObservingEvent_.find(event);
    return it == startObservingEvent_.end() ? nullptr : it->second;
}

std::function<void()> ModuleDefinition::stopObserving(const std::string& event) const {
    auto it = stopObservingEvent_.find(event);
    return it == stopObservingEvent_.end() ? nullptr : it->second;
}

ModuleDefinition& ModuleDefinition::events(std::vector<std::string> names) {
    events_.insert(events_.end(), names.begin(), names.end());
    return *this;
}

// The pointer leads into the map and stays good while other functions are added, but not past the
// definition's own life.
const FunctionDefinition* ModuleDefinition::function(const std::string& n) const {
    auto it = functions_.find(n);
    return it == functions_.end() ? nullptr : &it->second;
}

// Points into a vector: adding another view afterwards may move it, so look views up once the
// definition is complete.
const ViewDefinition* ModuleDefinition::view(const std::string& n) const {
    for (const auto& v : views_)
        if (v.name == n) return &v;
    return nullptr;
}

bool ModuleDefinition::hasEvent(const std::string& n) const {
    for (const auto& e : events_)
        if (e == n) return true;
    return false;
}

} // namespace tarn::host
