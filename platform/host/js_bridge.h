#pragma once
// Internal: the object JavaScript's prelude talks to, on JavaScriptCore.
// Lives on the JavaScript thread, with the engine's context.
#include <JavaScriptCore/JavaScript.h>

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>

#include "core/json_fwd.h"
#include "host/js_queue.h"
#include "host/js_runtime.h"
#include "host/module_definition.h"

class QObject;
class QTimer;

namespace tarn::host {

// The JavaScript thread as the context's queue sees it: tasks run in the
// thread of `anchor`, which lives there.
JsThreadTarget threadTargetOf(QObject* anchor);

class ModuleHost;

struct JsContext; // shared between threads; see js_runtime.cpp

class JsBridge {
public:
    JsBridge(std::shared_ptr<JsContext> ctx, std::shared_ptr<ModuleHost> host, JSRuntimeLimits limits);
    ~JsBridge();
    JsBridge(const JsBridge&) = delete;
    JsBridge& operator=(const JsBridge&) = delete;

    // Runs the prelude; false when it failed (logged).
    bool start(const char* prelude);
    // Runs script text as one call into JavaScript; the completion value, or
    // the exception in `error` (logged as `where` unless `quiet`).
    JSValueRef evaluate(const std::string& code, const std::string& sourceUrl, JSValueRef* error, const char* where,
                        bool quiet = false);
    // The same for a bundle file, read and converted in pages of their own:
    // megabytes freed in this thread's heap would stay with the process.
    // False when the file cannot be read (nothing runs then).
    bool evaluateFile(const std::filesystem::path& file, JSValueRef* error, const char* where);
    JSGlobalContextRef context() const { return ctx_; }

    // JavaScript-thread side of settling, emitting, timers and frames.
    void settle(int promiseId, bool ok, Json& value, const ModuleError& error);
    void emitEvent(const std::string& key, Json& payload);
    void runFrame(double timestampMs);

    // The bridge's functions as JavaScript calls them.
    using Method = JSValueRef (JsBridge::*)(std::size_t argc, const JSValueRef argv[], JSValueRef* exception);

private:
    // Runs and releases `script`.
    JSValueRef runScript(JSStringRef script, const std::string& sourceUrl, JSValueRef* error, const char* where,
                         bool quiet);
    JSValueRef describe(std::size_t, const JSValueRef[], JSValueRef*);
    JSValueRef constant(std::size_t argc, const JSValueRef argv[], JSValueRef* exception);
    JSValueRef callSync(std::size_t argc, const JSValueRef argv[], JSValueRef* exception);
    JSValueRef callAsync(std::size_t argc, const JSValueRef argv[], JSValueRef* exception);
    JSValueRef createView(std::size_t argc, const JSValueRef argv[], JSValueRef* exception);
    JSValueRef setProps(std::size_t argc, const JSValueRef argv[], JSValueRef* exception);
    JSValueRef callView(std::size_t argc, const JSValueRef argv[], JSValueRef* exception);
    JSValueRef mountView(std::size_t argc, const JSValueRef argv[], JSValueRef* exception);
    JSValueRef destroyView(std::size_t argc, const JSValueRef argv[], JSValueRef* exception);
    JSValueRef insertChild(std::size_t argc, const JSValueRef argv[], JSValueRef* exception);
    JSValueRef removeChild(std::size_t argc, const JSValueRef argv[], JSValueRef* exception);
    JSValueRef startTimer(std::size_t argc, const JSValueRef argv[], JSValueRef* exception);
    JSValueRef stopTimer(std::size_t argc, const JSValueRef argv[], JSValueRef* exception);
    JSValueRef requestFrame(std::size_t argc, const JSValueRef argv[], JSValueRef* exception);
    JSValueRef listenerAdded(std::size_t argc, const JSValueRef argv[], JSValueRef* exception);
    JSValueRef listenerRemoved(std::size_t argc, const JSValueRef argv[], JSValueRef* exception);
    JSValueRef log(std::size_t argc, const JSValueRef argv[], JSValueRef* exception);
    JSValueRef unhandledRejection(std::size_t argc, const JSValueRef argv[], JSValueRef* exception);

    JSObjectRef makeFunction(Method method);
    // Calls a function of the prelude as one call into JavaScript; errors are logged.
    void call(JSObjectRef fn, std::size_t argc, const JSValueRef argv[], const char* where);
    void reportException(JSValueRef exception, const char* where);
    // The module error JavaScript catches: an Error with `code` (and `name`).
    JSValueRef makeError(const ModuleError& error);
    // Reads the value JavaScript passed; the refusal goes to `exception`.
    bool readValue(JSValueRef value, bool list, std::size_t budget, const std::string& callee, Json& out,
                   JSValueRef* exception);
    struct ModuleCall;
    // A module function's name and arguments, within the size bound less the names.
    bool readCall(std::size_t argc, const JSValueRef argv[], ModuleCall& call, JSValueRef* exception);
    int intArg(std::size_t argc, const JSValueRef argv[], std::size_t i) const;
    double numberArg(std::size_t argc, const JSValueRef argv[], std::size_t i) const;
    std::string stringArg(std::size_t argc, const JSValueRef argv[], std::size_t i) const;
    JSValueRef argAt(std::size_t argc, const JSValueRef argv[], std::size_t i) const;

    // The watchdog: every call into JavaScript is timed and the heap looked at.
    static bool shouldTerminate(JSContextRef ctx, void* bridge);
    // Asks the engine to look again after a while of the thread's time: the
    // sooner, the less room the heap has left and the faster it grew.
    void armWatchdog(double heapBytes);
    double estimatedHeap(double resident) const;
    void takeEngineFigure(JSContextRef ctx, double resident);
    struct Entry;

    std::shared_ptr<JsContext> shared_;
    std::shared_ptr<ModuleHost> host_;
    JSRuntimeLimits limits_;
    JSContextGroupRef group_ = nullptr;
    JSGlobalContextRef ctx_ = nullptr;
    JSObjectRef settleFn_ = nullptr, emitFn_ = nullptr, timerFn_ = nullptr, frameFn_ = nullptr; // protected
    int depth_ = 0;                                 // calls into JavaScript in progress
    std::chrono::steady_clock::time_point started_; // of the outermost one
    const char* entryName_ = "";
    bool stoppedForHeap_ = false;
    double lookedAtBytes_ = -1; // the heap at the watchdog's last look
    double lookedAtCpu_ = 0;    // the thread's time then, in seconds
    // The heap as the engine last counted it exactly, and the least the
    // process's resident size was seen at since: the heap is taken as grown
    // by what the process grew by over that.
    double heapFigure_ = 0;
    double residentAtFigure_ = 0;
    int nextViewId_ = 1;
    std::map<int, QTimer*> timers_; // owned, on the JavaScript thread
};

} // namespace tarn::host
