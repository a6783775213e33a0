#include "host/js_runtime.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QScreen>
#include <QThread>
#include <QTimer>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <future>
#include <mutex>
#include <sstream>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "core/check.h"
#include "core/json_fields.h"
#include "core/logger.h"
#include "core/scheduler.h"
#include "core/utf.h"
#include "host/js_bridge.h"
#include "host/js_queue.h"
#include "host/js_values.h"

// Exported by the engine without a public header: the execution time limit
// of a context group (its callback runs on the JavaScript thread and may stop
// the running script), the heap's figures and a collection done at once.
extern "C" {
typedef bool (*JSShouldTerminateCallback)(JSContextRef ctx, void* context);
void JSContextGroupSetExecutionTimeLimit(JSContextGroupRef group, double limit, JSShouldTerminateCallback callback,
                                         void* context);
void JSGlobalContextSetUnhandledRejectionCallback(JSGlobalContextRef ctx, JSObjectRef function, JSValueRef* exception);
JSObjectRef JSGetMemoryUsageStatistics(JSContextRef ctx);
void JSSynchronousGarbageCollectForDebugging(JSContextRef ctx);
}

// The engine's timers (its collector's among them) run on the glib context
// of the thread that made them, which Qt's event loops dispatch. One of
// them, the memory-pressure handler's, belongs to the engine's main run
// loop, which is the application's main thread only when that thread is the
// first to set the engine up; otherwise a late collection dereferences null.
namespace WTF {
void initializeMainThread();
} // namespace WTF

namespace tarn::host {

extern const char* const kJsPrelude;

namespace {
const Logger& hostLog() {
    static const Logger l("cz.tarn.app", "host");
    return l;
}
const Logger& jsLog() {
    static const Logger l("cz.tarn.app", "js");
    return l;
}

// How often a long call into JavaScript is looked at: at most this long
// apart, and no closer than the shortest look.
constexpr double kWatchdogTick = 0.1;
constexpr double kShortestLook = 0.001;
// Filled typed arrays grow the heap at memory speed; the next look comes
// while the room left could not yet be filled at this rate, or at the rate
// last seen when that was faster.
constexpr double kFastestGrowth = 8.0 * (1u << 30);

double threadCpuSeconds() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

// The function's name for a refusal, cut short: the names are JavaScript's too.
std::string calleeName(const std::string& module, const std::string& function) {
    return module.substr(0, 64) + "." + function.substr(0, 64);
}

// Read when the watchdog looks, not at every call: the descriptor is kept open.
std::size_t residentBytes() {
    static const int statm = ::open("/proc/self/statm", O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    char text[128];
    const ssize_t n = statm >= 0 ? ::pread(statm, text, sizeof text - 1, 0) : -1;
    if (n <= 0) return 0;
    text[n] = '\0';
    unsigned long size = 0, resident = 0;
    if (std::sscanf(text, "%lu %lu", &size, &resident) != 2) return 0;
    return resident * static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
}

const ModuleError kViewPropsTooLarge{"ERR_ARGUMENTS", "Vlastnosti pohledu jsou příliš velké."};
const ModuleError kNotConvertible{"ERR_ARGUMENT_TYPE", "Argumenty nelze převést na JSON."};

// The bridge's native functions: one class whose objects carry the method.
struct BridgeFunction {
    JsBridge* bridge;
    JsBridge::Method method;
};

JSValueRef callBridgeFunction(JSContextRef ctx, JSObjectRef function, JSObjectRef, size_t argc, const JSValueRef argv[],
                              JSValueRef* exception) {
    auto* f = static_cast<BridgeFunction*>(JSObjectGetPrivate(function));
    if (!f) return JSValueMakeUndefined(ctx);
    JSValueRef r = (f->bridge->*(f->method))(argc, argv, exception);
    return r ? r : JSValueMakeUndefined(ctx);
}

void finalizeBridgeFunction(JSObjectRef function) { delete static_cast<BridgeFunction*>(JSObjectGetPrivate(function)); }

JSClassRef bridgeFunctionClass() {
    static JSClassRef cls = [] {
        JSClassDefinition def = kJSClassDefinitionEmpty;
        def.className = "TarnNativeFunction";
        def.callAsFunction = callBridgeFunction;
        def.finalize = finalizeBridgeFunction;
        return JSClassCreate(&def);
    }();
    return cls;
}
} // namespace

// Shared between the main thread and the JavaScript thread.
struct JsContext {
    JsQueue queue;
    JsBridge* bridge = nullptr;         // touched on the JavaScript thread only
    std::function<void()> requestFrame; // set before the engine starts; posts to the main thread

    void post(std::function<void()> fn) { queue.post(std::move(fn)); }
};

namespace {
// Settles on the JavaScript thread; the value crosses as it is, bytes and all.
Promise promiseFor(const std::shared_ptr<JsContext>& ctx, int id) {
    return Promise([ctx, id](bool ok, const Json& value, const ModuleError& error) {
        ctx->post([ctx, id, ok, value = Json(value), error]() mutable {
            if (ctx->bridge) ctx->bridge->settle(id, ok, value, error);
        });
    });
}
} // namespace

// ---- bridge (JavaScript thread)

// One call into JavaScript; the outermost one starts the watchdog's clock.
struct JsBridge::Entry {
    JsBridge& b;
    Entry(JsBridge& bridge, const char* where) : b(bridge) {
        if (b.depth_++ == 0) {
            b.started_ = std::chrono::steady_clock::now();
            b.entryName_ = where;
        }
    }
    ~Entry() {
        if (--b.depth_ != 0) return;
        if (b.stoppedForHeap_) {
            b.stoppedForHeap_ = false;
            JSGarbageCollect(b.ctx_); // what the stopped call held is garbage now
        }
    }
    Entry(const Entry&) = delete;
    Entry& operator=(const Entry&) = delete;
};

JsBridge::JsBridge(std::shared_ptr<JsContext> ctx, std::shared_ptr<ModuleHost> host, JSRuntimeLimits limits)
    : shared_(std::move(ctx)), host_(std::move(host)), limits_(limits) {
    group_ = JSContextGroupCreate();
    ctx_ = JSGlobalContextCreateInGroup(group_, nullptr);
    JSStringRef name = JSStringCreateWithUTF8CString("Tarn");
    JSGlobalContextSetName(ctx_, name);
    JSStringRelease(name);
    takeEngineFigure(ctx_, static_cast<double>(residentBytes()));
    armWatchdog(heapFigure_);
}

JsBridge::~JsBridge() {
    for (auto& [id, timer] : timers_) delete timer;
    timers_.clear();
    for (JSObjectRef fn : {settleFn_, emitFn_, timerFn_, frameFn_})
        if (fn) JSValueUnprotect(ctx_, fn);
    JSGlobalContextRelease(ctx_);
    JSContextGroupRelease(group_);
}

bool JsBridge::shouldTerminate(JSContextRef ctx, void* self) {
    auto* b = static_cast<JsBridge*>(self);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - b->started_).count();
    // The heap first: one huge native allocation can take longer than the
    // call may run, and then the time is its effect, not its cause.
    // The engine's own figure moves only when its collector runs, so the heap
    // is taken as that figure and all the process grew by since, read only
    // here (more than JavaScript's share when other threads grew too). Only
    // when that passes the limit is the engine asked for an exact one, after
    // a collection of its own, and the count starts again from it. What
    // other threads give back lowers the base, so it never hides growth.
    const double limit = static_cast<double>(b->limits_.heapBytes);
    const double resident = static_cast<double>(residentBytes());
    b->residentAtFigure_ = std::min(b->residentAtFigure_, resident);
    double heap = b->estimatedHeap(resident);
    if (heap > limit) {
        JSSynchronousGarbageCollectForDebugging(ctx);
        b->takeEngineFigure(ctx, static_cast<double>(residentBytes()));
        heap = b->heapFigure_;
        if (heap > limit) {
            jsLog().error("JavaScript překročil limit paměti (", static_cast<long long>(heap / 1048576), " MiB z ",
                          b->limits_.heapBytes / 1048576, " MiB): ", b->entryName_, " byl zastaven.");
            b->stoppedForHeap_ = true;
            b->lookedAtBytes_ = -1;
            return true;
        }
    }
    if (seconds > b->limits_.callSeconds) {
        jsLog().error("JavaScript neodpověděl: ", b->entryName_, " běžel déle než ", b->limits_.callSeconds,
                      " s a byl zastaven.");
        return true;
    }
    // The engine looks again only when asked anew.
    b->armWatchdog(heap);
    return false;
}

double JsBridge::estimatedHeap(double resident) const {
    return std::max(0.0, heapFigure_ + (resident - residentAtFigure_));
}

void JsBridge::takeEngineFigure(JSContextRef ctx, double resident) {
    // The capacity counts what the heap holds outside itself (typed arrays) too.
    JSObjectRef stats = JSGetMemoryUsageStatistics(ctx);
    heapFigure_ = JSValueToNumber(ctx, jsProperty(ctx, stats, "heapCapacity"), nullptr);
    residentAtFigure_ = resident;
}

void JsBridge::armWatchdog(double heapBytes) {
    const double cpu = threadCpuSeconds();
    double rate = kFastestGrowth;
    if (lookedAtBytes_ >= 0 && cpu > lookedAtCpu_)
        rate = std::max(rate, (heapBytes - lookedAtBytes_) / (cpu - lookedAtCpu_));
    lookedAtBytes_ = heapBytes;
    lookedAtCpu_ = cpu;
    // Half the time the room left would last: the look after it still comes before the bound.
    const double room = std::max(0.0, static_cast<double>(limits_.heapBytes) - heapBytes);
    const double look = std::clamp(room / rate / 2, kShortestLook, kWatchdogTick);
    JSContextGroupSetExecutionTimeLimit(group_, std::min(look, limits_.callSeconds), &shouldTerminate, this);
}

JSObjectRef JsBridge::makeFunction(Method method) {
    return JSObjectMake(ctx_, bridgeFunctionClass(), new BridgeFunction{this, method});
}

bool JsBridge::start(const char* prelude) {
    JSObjectRef bridge = JSObjectMake(ctx_, nullptr, nullptr);
    const std::pair<const char*, Method> methods[] = {
        {"describe", &JsBridge::describe},
        {"constant", &JsBridge::constant},
        {"callSync", &JsBridge::callSync},
        {"callAsync", &JsBridge::callAsync},
        {"createView", &JsBridge::createView},
        {"setProps", &JsBridge::setProps},
        {"callView", &JsBridge::callView},
        {"mountView", &JsBridge::mountView},
        {"destroyView", &JsBridge::destroyView},
        {"insertChild", &JsBridge::insertChild},
        {"removeChild", &JsBridge::removeChild},
        {"startTimer", &JsBridge::startTimer},
        {"stopTimer", &JsBridge::stopTimer},
        {"requestFrame", &JsBridge::requestFrame},
        {"listenerAdded", &JsBridge::listenerAdded},
        {"listenerRemoved", &JsBridge::listenerRemoved},
        {"log", &JsBridge::log},
    };
    for (const auto& [name, method] : methods) setJsProperty(ctx_, bridge, name, makeFunction(method));
    JSObjectRef global = JSContextGetGlobalObject(ctx_);
    setJsProperty(ctx_, global, "__tarnBridge", bridge);
    JSGlobalContextSetUnhandledRejectionCallback(ctx_, makeFunction(&JsBridge::unhandledRejection), nullptr);

    JSValueRef error = nullptr;
    evaluate(prelude, "tarn-prelude.js", &error, "prelude");
    // The prelude's entry points, kept from the collector for the bridge's life.
    auto keep = [&](const char* name) -> JSObjectRef {
        JSValueRef fn = jsProperty(ctx_, global, name);
        if (!JSValueIsObject(ctx_, fn)) return nullptr;
        JSValueProtect(ctx_, fn);
        return const_cast<JSObjectRef>(fn);
    };
    settleFn_ = keep("__tarnSettle");
    emitFn_ = keep("__tarnEmit");
    timerFn_ = keep("__tarnTimer");
    frameFn_ = keep("__tarnFrame");
    return !error && settleFn_ && emitFn_ && timerFn_ && frameFn_;
}

namespace {

// Anonymous pages, unmapped when dropped; empty when mapping failed.
class Pages {
public:
    explicit Pages(std::size_t bytes) : size_(bytes) {
        if (bytes == 0) return;
        void* p = ::mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (p != MAP_FAILED) data_ = p;
    }
    ~Pages() { reset(); }
    Pages(const Pages&) = delete;
    Pages& operator=(const Pages&) = delete;
    void reset() {
        if (data_) ::munmap(data_, size_);
        data_ = nullptr;
    }
    void* data() const { return data_; }
    bool ok() const { return data_ || size_ == 0; }

private:
    void* data_ = nullptr;
    std::size_t size_ = 0;
};

} // namespace

bool JsBridge::evaluateFile(const std::filesystem::path& file, JSValueRef* error, const char* where) {
    // A bundle carrying a long script is megabytes: no more than one copy of
    // it is alive here at a time besides the engine's.
    JSStringRef script = nullptr;
    {
        // Not blocking: a FIFO is refused below instead of waiting for a writer.
        const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
        if (fd < 0) return false;
        struct stat st {};
        if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
            ::close(fd);
            return false;
        }
        const auto size = static_cast<std::size_t>(st.st_size);
        Pages bytes(size);
        std::size_t got = 0;
        while (bytes.data() && got < size) {
            const ssize_t n = ::read(fd, static_cast<char*>(bytes.data()) + got, size - got);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break; // a file cut short runs as far as it was read
            got += static_cast<std::size_t>(n);
        }
        ::close(fd);
        if (!bytes.ok()) return false;
        // Never more UTF-16 units than UTF-8 bytes.
        Pages units(got * sizeof(char16_t));
        if (!units.ok()) return false;
        auto* u = static_cast<char16_t*>(units.data());
        const std::size_t count =
            got == 0 ? 0 : utf8ToUtf16(std::string_view(static_cast<const char*>(bytes.data()), got), u);
        bytes.reset();
        script = JSStringCreateWithCharacters(reinterpret_cast<const JSChar*>(u), count);
    }
    runScript(script, file.string(), error, where, false);
    return true;
}

JSValueRef JsBridge::evaluate(const std::string& code, const std::string& sourceUrl, JSValueRef* error,
                              const char* where, bool quiet) {
    return runScript(makeJsString(code), sourceUrl, error, where, quiet);
}

JSValueRef JsBridge::runScript(JSStringRef script, const std::string& sourceUrl, JSValueRef* error, const char* where,
                               bool quiet) {
    JSStringRef url = makeJsString(sourceUrl);
    JSValueRef exception = nullptr;
    JSValueRef result = nullptr;
    {
        Entry entry(*this, where);
        result = JSEvaluateScript(ctx_, script, nullptr, url, 1, &exception);
    }
    JSStringRelease(script);
    JSStringRelease(url);
    if (exception && !quiet) reportException(exception, where);
    if (error) *error = exception;
    return exception ? nullptr : result;
}

void JsBridge::call(JSObjectRef fn, std::size_t argc, const JSValueRef argv[], const char* where) {
    if (!fn) return;
    JSValueRef exception = nullptr;
    {
        Entry entry(*this, where);
        JSObjectCallAsFunction(ctx_, fn, nullptr, argc, argv, &exception);
    }
    if (exception) reportException(exception, where);
}

void JsBridge::reportException(JSValueRef exception, const char* where) {
    std::ostringstream place;
    // A module's rejection is an Error made natively: it has no source, and its
    // missing sourceURL must not read as a file named "undefined".
    JSValueRef url = jsProperty(ctx_, exception, "sourceURL");
    const std::string file = JSValueIsString(ctx_, url) ? jsValueText(ctx_, url) : std::string();
    JSValueRef line = jsProperty(ctx_, exception, "line");
    if (!file.empty() || JSValueIsNumber(ctx_, line)) {
        place << " (" << (file.empty() ? "?" : file);
        if (JSValueIsNumber(ctx_, line)) place << ":" << jsValueText(ctx_, line);
        JSValueRef column = jsProperty(ctx_, exception, "column");
        if (JSValueIsNumber(ctx_, column)) place << ":" << jsValueText(ctx_, column);
        place << ")";
    }
    JSValueRef stackValue = jsProperty(ctx_, exception, "stack");
    const std::string stack = JSValueIsString(ctx_, stackValue) ? jsValueText(ctx_, stackValue) : std::string();
    jsLog().error("Chyba v JavaScriptu (", where, "): ", jsValueText(ctx_, exception), place.str(),
                  stack.empty() ? "" : "\n", stack);
}

JSValueRef JsBridge::makeError(const ModuleError& error) {
    JSValueRef message = makeJsStringValue(ctx_, error.message);
    JSObjectRef e = JSObjectMakeError(ctx_, 1, &message, nullptr);
    setJsProperty(ctx_, e, "code", makeJsStringValue(ctx_, error.code));
    if (!error.name.empty()) setJsProperty(ctx_, e, "name", makeJsStringValue(ctx_, error.name));
    return e;
}

bool JsBridge::readValue(JSValueRef value, bool list, std::size_t budget, const std::string& callee, Json& out,
                         JSValueRef* exception) {
    ValueReader reader{ctx_, budget, std::nullopt};
    if (!list && JSValueIsUndefined(ctx_, value))
        out = Json::object();
    else
        out = list ? reader.readList(value) : reader.read(value);
    if (!reader.refusal) return true;
    if (*reader.refusal == ValueRefusal::TooLarge)
        *exception = makeError(callee.empty() ? kViewPropsTooLarge : argumentsTooLarge(callee));
    else
        *exception = makeError(kNotConvertible);
    return false;
}

JSValueRef JsBridge::argAt(std::size_t argc, const JSValueRef argv[], std::size_t i) const {
    return i < argc ? argv[i] : JSValueMakeUndefined(ctx_);
}
double JsBridge::numberArg(std::size_t argc, const JSValueRef argv[], std::size_t i) const {
    const double d = JSValueToNumber(ctx_, argAt(argc, argv, i), nullptr);
    return std::isfinite(d) ? d : 0;
}
int JsBridge::intArg(std::size_t argc, const JSValueRef argv[], std::size_t i) const {
    const double d = numberArg(argc, argv, i);
    return d > 2e9 ? 2000000000 : d < -2e9 ? -2000000000 : static_cast<int>(d);
}
std::string JsBridge::stringArg(std::size_t argc, const JSValueRef argv[], std::size_t i) const {
    return jsValueText(ctx_, argAt(argc, argv, i));
}

JSValueRef JsBridge::describe(std::size_t, const JSValueRef[], JSValueRef*) {
    Json d = host_->describe();
    return makeJsValue(ctx_, d);
}

JSValueRef JsBridge::constant(std::size_t argc, const JSValueRef argv[], JSValueRef* exception) {
    Expected<Json, ModuleError> r = host_->constant(stringArg(argc, argv, 0), stringArg(argc, argv, 1));
    if (!r) {
        *exception = makeError(r.error());
        return nullptr;
    }
    return makeJsValue(ctx_, *r);
}

struct JsBridge::ModuleCall {
    std::string module, function;
    Json args;
};

bool JsBridge::readCall(std::size_t argc, const JSValueRef argv[], ModuleCall& call, JSValueRef* exception) {
    call.module = stringArg(argc, argv, 0);
    call.function = stringArg(argc, argv, 1);
    const std::size_t names = call.module.size() + call.function.size();
    return readValue(argAt(argc, argv, 2), true, kMaxArgumentsLength - std::min(names, kMaxArgumentsLength),
                     calleeName(call.module, call.function), call.args, exception);
}

JSValueRef JsBridge::callSync(std::size_t argc, const JSValueRef argv[], JSValueRef* exception) {
    ModuleCall c;
    if (!readCall(argc, argv, c, exception)) return nullptr;
    Expected<Json, ModuleError> r = host_->callSync(c.module, c.function, c.args);
    if (!r) {
        *exception = makeError(r.error());
        return nullptr;
    }
    return makeJsValue(ctx_, *r);
}

JSValueRef JsBridge::callAsync(std::size_t argc, const JSValueRef argv[], JSValueRef* exception) {
    ModuleCall c;
    if (!readCall(argc, argv, c, exception)) return nullptr;
    host_->callAsync(c.module, c.function, c.args, promiseFor(shared_, intArg(argc, argv, 3)));
    return nullptr;
}

JSValueRef JsBridge::createView(std::size_t argc, const JSValueRef argv[], JSValueRef* exception) {
    const std::string type = stringArg(argc, argv, 0);
    Json props;
    if (!readValue(argAt(argc, argv, 1), false, kMaxArgumentsLength, {}, props, exception)) return nullptr;
    const ViewDefinition* def = host_->viewDefinition(type);
    if (!def) {
        ModuleError e{"ERR_NO_VIEW", "Neznámý typ pohledu " + type.substr(0, 64) + "."};
        hostLog().error(e.message);
        *exception = makeError(e);
        return nullptr;
    }
    if (auto ok = host_->checkProps(*def, props); !ok) {
        hostLog().error(ok.error().message);
        *exception = makeError(ok.error());
        return nullptr;
    }
    const int id = nextViewId_++;
    onMain([weak = std::weak_ptr<ModuleHost>(host_), id, type, props = std::move(props)]() mutable {
        if (auto h = weak.lock()) {
            auto r = h->createView(id, type, std::move(props));
            if (!r) hostLog().error("Pohled ", type, " nelze vytvořit: ", r.error().message);
        }
    });
    return JSValueMakeNumber(ctx_, id);
}

JSValueRef JsBridge::setProps(std::size_t argc, const JSValueRef argv[], JSValueRef* exception) {
    const int viewId = intArg(argc, argv, 0);
    Json props;
    if (!readValue(argAt(argc, argv, 2), false, kMaxArgumentsLength, {}, props, exception)) {
        hostLog().error("Vlastnosti pohledu ", viewId, " nelze použít");
        return nullptr;
    }
    if (const ViewDefinition* def = host_->viewDefinition(stringArg(argc, argv, 1))) {
        if (auto ok = host_->checkProps(*def, props); !ok) {
            hostLog().error(ok.error().message);
            *exception = makeError(ok.error());
            return nullptr;
        }
    }
    onMain([weak = std::weak_ptr<ModuleHost>(host_), viewId, props = std::move(props)]() mutable {
        if (auto h = weak.lock()) h->setProps(viewId, std::move(props));
    });
    return nullptr;
}

JSValueRef JsBridge::callView(std::size_t argc, const JSValueRef argv[], JSValueRef* exception) {
    const int viewId = intArg(argc, argv, 0);
    std::string fn = stringArg(argc, argv, 1);
    Json args;
    if (!readValue(argAt(argc, argv, 2), true, kMaxArgumentsLength - std::min(fn.size(), kMaxArgumentsLength),
                   fn.substr(0, 64), args, exception))
        return nullptr;
    onMain([weak = std::weak_ptr<ModuleHost>(host_), viewId, fn = std::move(fn), args = std::move(args),
            p = promiseFor(shared_, intArg(argc, argv, 3))] {
        if (auto h = weak.lock()) h->callView(viewId, fn, args, p);
    });
    return nullptr;
}

JSValueRef JsBridge::mountView(std::size_t argc, const JSValueRef argv[], JSValueRef*) {
    onMain([weak = std::weak_ptr<ModuleHost>(host_), viewId = intArg(argc, argv, 0),
            p = promiseFor(shared_, intArg(argc, argv, 1))] {
        auto h = weak.lock();
        if (!h) return;
        auto r = h->mountView(viewId);
        if (r)
            p.resolve();
        else
            p.reject(r.error());
    });
    return nullptr;
}

JSValueRef JsBridge::destroyView(std::size_t argc, const JSValueRef argv[], JSValueRef*) {
    onMain([weak = std::weak_ptr<ModuleHost>(host_), viewId = intArg(argc, argv, 0)] {
        if (auto h = weak.lock()) h->destroyView(viewId);
    });
    return nullptr;
}

JSValueRef JsBridge::insertChild(std::size_t argc, const JSValueRef argv[], JSValueRef*) {
    onMain([weak = std::weak_ptr<ModuleHost>(host_), parentId = intArg(argc, argv, 0), childId = intArg(argc, argv, 1),
            index = intArg(argc, argv, 2)] {
        auto h = weak.lock();
        if (!h) return;
        auto r = h->insertChild(parentId, childId, static_cast<std::size_t>(std::max(0, index)));
        if (!r) hostLog().error("Pohled ", childId, " nelze vložit do ", parentId, ": ", r.error().message);
    });
    return nullptr;
}

JSValueRef JsBridge::removeChild(std::size_t argc, const JSValueRef argv[], JSValueRef*) {
    onMain(
        [weak = std::weak_ptr<ModuleHost>(host_), parentId = intArg(argc, argv, 0), childId = intArg(argc, argv, 1)] {
            if (auto h = weak.lock()) h->removeChild(parentId, childId);
        });
    return nullptr;
}

JSValueRef JsBridge::requestFrame(std::size_t, const JSValueRef[], JSValueRef*) {
    if (shared_->requestFrame) shared_->requestFrame();
    return nullptr;
}

void JsBridge::runFrame(double timestampMs) {
    JSValueRef arg = JSValueMakeNumber(ctx_, timestampMs);
    call(frameFn_, 1, &arg, "requestAnimationFrame");
}

JSValueRef JsBridge::startTimer(std::size_t argc, const JSValueRef argv[], JSValueRef*) {
    const int timerId = intArg(argc, argv, 0);
    const double ms = numberArg(argc, argv, 1);
    const bool repeat = JSValueToBoolean(ctx_, argAt(argc, argv, 2));
    auto* timer = new QTimer();
    timer->setSingleShot(!repeat);
    QObject::connect(timer, &QTimer::timeout, timer, [this, timer, timerId, repeat] {
        if (!repeat) {
            timers_.erase(timerId);
            timer->deleteLater();
        }
        JSValueRef id = JSValueMakeNumber(ctx_, timerId);
        call(timerFn_, 1, &id, repeat ? "setInterval" : "setTimeout");
    });
    // A repeating timer of 0 ms would keep the JavaScript thread busy.
    const double floor = repeat ? 4 : 0;
    const double clamped = ms < floor ? floor : (ms > 2e9 ? 2e9 : ms);
    timer->start(static_cast<int>(clamped));
    if (auto old = timers_.find(timerId); old != timers_.end()) delete old->second;
    timers_[timerId] = timer;
    return nullptr;
}

JSValueRef JsBridge::stopTimer(std::size_t argc, const JSValueRef argv[], JSValueRef*) {
    auto it = timers_.find(intArg(argc, argv, 0));
    if (it == timers_.end()) return nullptr;
    it->second->stop();
    it->second->deleteLater();
    timers_.erase(it);
    return nullptr;
}

JSValueRef JsBridge::listenerAdded(std::size_t argc, const JSValueRef argv[], JSValueRef*) {
    host_->listenerAdded(stringArg(argc, argv, 0), stringArg(argc, argv, 1));
    return nullptr;
}

JSValueRef JsBridge::listenerRemoved(std::size_t argc, const JSValueRef argv[], JSValueRef*) {
    host_->listenerRemoved(stringArg(argc, argv, 0), stringArg(argc, argv, 1));
    return nullptr;
}

JSValueRef JsBridge::log(std::size_t argc, const JSValueRef argv[], JSValueRef*) {
    JSValueRef message = argAt(argc, argv, 1);
    JSStringRef text = JSValueToStringCopy(ctx_, message, nullptr);
    std::string out;
    if (text) {
        const std::size_t length = JSStringGetLength(text);
        const JSChar* chars = JSStringGetCharactersPtr(text);
        out =
            utf16ToUtf8(std::u16string_view(reinterpret_cast<const char16_t*>(chars), std::min(length, kMaxLogLength)));
        if (length > kMaxLogLength) out += "…";
        JSStringRelease(text);
    }
    const std::string level = stringArg(argc, argv, 0);
    if (level == "error")
        jsLog().error(out);
    else if (level == "warn")
        jsLog().notice(out);
    else if (level == "debug")
        jsLog().debug(out);
    else
        jsLog().info(out);
    return nullptr;
}

JSValueRef JsBridge::unhandledRejection(std::size_t argc, const JSValueRef argv[], JSValueRef*) {
    reportException(argAt(argc, argv, 1), "nezachycené odmítnutí Promise");
    return nullptr;
}

void JsBridge::settle(int promiseId, bool ok, Json& value, const ModuleError& error) {
    JSValueRef args[3] = {JSValueMakeNumber(ctx_, promiseId), JSValueMakeBoolean(ctx_, ok), nullptr};
    args[2] = ok ? makeJsValue(ctx_, value) : makeError(error);
    call(settleFn_, 3, args, "Promise");
}

void JsBridge::emitEvent(const std::string& key, Json& payload) {
    JSValueRef args[2] = {makeJsStringValue(ctx_, key), nullptr};
    args[1] = makeJsValue(ctx_, payload);
    call(emitFn_, 2, args, "událost");
}

// ---- runtime

struct JSRuntime::Impl {
    std::shared_ptr<JsContext> ctx = std::make_shared<JsContext>();
    std::shared_ptr<ModuleHost> host;
    QThread thread;
    QObject* anchor = nullptr; // JavaScript thread

    // Animation frames, on the main thread: one tick per display frame while
    // a frame is asked for and the window shows; none while it is hidden.
    RootViewContainer* root = nullptr;
    QTimer frameTimer;
    QElapsedTimer clock;
    bool framePending = false;

    static int frameInterval() {
        const QScreen* screen = QGuiApplication::primaryScreen();
        const double rate = screen && screen->refreshRate() >= 1 ? screen->refreshRate() : 60.0;
        return std::max(1, static_cast<int>(1000.0 / rate));
    }
    void startFrames() {
        framePending = true;
        if (!frameTimer.isActive()) frameTimer.start(frameInterval());
    }
    void frameTick() {
        if (!framePending) return frameTimer.stop();
        if (root && !root->isShowing()) {
            frameTimer.setInterval(kHiddenFrameCheck);
            return;
        }
        frameTimer.setInterval(frameInterval());
        framePending = false;
        const double now = static_cast<double>(clock.nsecsElapsed()) / 1e6;
        ctx->post([c = ctx, now] {
            if (c->bridge) c->bridge->runFrame(now);
        });
    }
    static constexpr int kHiddenFrameCheck = 250; // ms between looks at a hidden window
};

JSRuntime::JSRuntime(ModuleRegistry& registry, RootViewContainer* root, JSRuntimeLimits limits)
    : impl_(std::make_shared<Impl>()) {
    TARN_DCHECK_ON_MAIN_THREAD();
    static std::once_flag engineMain;
    std::call_once(engineMain, [] { WTF::initializeMainThread(); });
    auto ctx = impl_->ctx;
    // Events cross to the JavaScript thread as values, converted there.
    auto emitTo = [ctx](std::string key, const Json& payload) {
        ctx->post([ctx, key = std::move(key), payload = Json(payload)]() mutable {
            if (ctx->bridge) ctx->bridge->emitEvent(key, payload);
        });
    };
    ModuleHost::Listener listener;
    listener.moduleEvent = [emitTo](const std::string& m, const std::string& e, const Json& p) {
        emitTo("m:" + m + ":" + e, p);
    };
    listener.viewEvent = [emitTo](int id, const std::string& e, const Json& p) {
        emitTo("v:" + std::to_string(id) + ":" + e, p);
    };
    impl_->host = ModuleHost::create(registry, std::move(listener));
    impl_->host->setRoot(root);

    impl_->root = root;
    impl_->clock.start();
    impl_->frameTimer.setTimerType(Qt::PreciseTimer);
    QObject::connect(&impl_->frameTimer, &QTimer::timeout, [impl = impl_.get()] { impl->frameTick(); });
    ctx->requestFrame = [weak = std::weak_ptr<Impl>(impl_)] {
        onMain([weak] {
            if (auto impl = weak.lock()) impl->startFrames();
        });
    };

    impl_->thread.setObjectName("cz.tarn.app.js");
    impl_->anchor = new QObject();
    impl_->anchor->moveToThread(&impl_->thread);
    impl_->thread.start();
    ctx->queue.attach(threadTargetOf(impl_->anchor));
    ctx->post([ctx, host = impl_->host, limits] {
        auto* bridge = new JsBridge(ctx, host, limits);
        ctx->bridge = bridge;
        if (!bridge->start(kJsPrelude)) hostLog().fault("Úvodní skript JavaScriptu selhal");
    });
}

JSRuntime::~JSRuntime() {
    // What the views hold back reaches JavaScript ahead of the engine's end,
    // and what JavaScript hands on (a storage write) ahead of the host's.
    impl_->host->flushViews();
    impl_->frameTimer.stop();
    impl_->root = nullptr;
    // The engine and its bridge go on their own thread, before it ends.
    Impl* impl = impl_.get();
    std::promise<void> released;
    std::future<void> done = released.get_future();
    impl_->ctx->queue.post([impl, &released] {
        delete impl->ctx->bridge;
        impl->ctx->bridge = nullptr;
        released.set_value();
    });
    done.wait();
    impl_->ctx->queue.detach();
    QObject* anchor = impl_->anchor;
    impl_->thread.quit();
    impl_->thread.wait();
    delete anchor; // its thread has ended
    impl_->anchor = nullptr;
    // A pool task may still hold the host and let it go later, after the root is gone.
    impl_->host->leaveRoot();
    impl_->host.reset(); // views and modules go on the main thread
}

std::shared_ptr<ModuleHost> JSRuntime::host() const { return impl_->host; }

void JSRuntime::loadBundle(const std::filesystem::path& file, std::function<void(bool)> done) {
    auto finish = [done](bool ok) {
        if (done) onMain([done, ok] { done(ok); });
    };
    impl_->ctx->post([ctx = impl_->ctx, file, finish] {
        JSValueRef error = nullptr;
        if (!ctx->bridge || !ctx->bridge->evaluateFile(file, &error, "bundle")) {
            hostLog().error("JavaScript bundle nenalezen: ", file.string());
            return finish(false);
        }
        if (error) return finish(false);
        hostLog().info("JavaScript bundle proběhl: ", file.filename().string());
        finish(true);
    });
}

void JSRuntime::evaluate(std::string code, std::function<void(Expected<std::string, ModuleError>)> done) {
    impl_->ctx->post([ctx = impl_->ctx, code = std::move(code), done] {
        if (!ctx->bridge) return;
        JSContextRef c = ctx->bridge->context();
        JSValueRef error = nullptr;
        JSValueRef r = ctx->bridge->evaluate(code, "eval.js", &error, "eval", true);
        Expected<std::string, ModuleError> out = std::string();
        if (!error) {
            out = jsValueText(c, r);
        } else {
            JSValueRef code = jsProperty(c, error, "code");
            out = unexpected(
                ModuleError{JSValueIsString(c, code) ? jsValueText(c, code) : std::string(), jsValueText(c, error)});
        }
        if (done) onMain([done, out] { done(out); });
    });
}

} // namespace tarn::host
