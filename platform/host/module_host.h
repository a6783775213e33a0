#pragma once
// The module instances and views of one JavaScript runtime, without the
// engine: the engine's bridge calls this, and so do C++ tests.
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "core/json_box.h"
#include "core/sequence_checker.h"
#include "core/serial_queue.h"
#include "core/thread_pool.h"
#include "host/module_definition.h"
#include "host/module_registry.h"
#include "host/native_module.h"

namespace tarn::host {

class RootViewContainer;

// Bounds on text from JavaScript, checked by the bridge before anything is
// parsed or copied: the JSON of one call's arguments (with the module and
// function names) or of one props update holds at most kMaxArgumentsLength
// UTF-16 units; more is refused with ERR_ARGUMENTS. A log line from
// JavaScript keeps its first kMaxLogLength units.
inline constexpr std::size_t kMaxArgumentsLength = std::size_t{16} << 20;
inline constexpr std::size_t kMaxLogLength = std::size_t{64} << 10;

// The refusal of arguments over kMaxArgumentsLength.
ModuleError argumentsTooLarge(const std::string& function);

class ModuleHost : public std::enable_shared_from_this<ModuleHost> {
public:
    struct Listener {
        std::function<void(const std::string& module, const std::string& event, const Json& payload)> moduleEvent;
        std::function<void(int viewId, const std::string& event, const Json& payload)> viewEvent;
    };

    // Creates one instance of every registered module. Whichever thread lets
    // go of the last reference, the host is destroyed on the main thread: it
    // joins its pool there, then releases views and modules.
    static std::shared_ptr<ModuleHost> create(ModuleRegistry& registry, Listener listener);
    ~ModuleHost();

    // What JavaScript needs to build its module objects.
    Json describe() const;

    NativeModule* module(const std::string& name) const;
    const ModuleDefinition* definition(const std::string& name) const;
    // `type` is a view name, or "Module.View" to pick the module when two declare the name.
    const ViewDefinition* viewDefinition(const std::string& type) const;

    // A lazy constant's value, worked out by its first reader and kept (the JavaScript thread).
    Expected<Json, ModuleError> constant(const std::string& module, const std::string& name);

    // On the calling thread (the JavaScript thread).
    Expected<Json, ModuleError> callSync(const std::string& module, const std::string& function, const Json& args);
    // Checks at once, then runs on the function's queue; the Promise settles from there.
    void callAsync(const std::string& module, const std::string& function, const Json& args, Promise promise);

    // JavaScript added or removed a listener of one of the module's events
    // (any thread); the module's observing hooks run on the main queue when
    // its count leaves or returns to zero, an event's own hooks when that
    // event's count does.
    void listenerAdded(const std::string& module, const std::string& event = {});
    void listenerRemoved(const std::string& module, const std::string& event = {});

    // Views live on the main thread; these are called there.
    // Props are taken, not copied: a document prop can be megabytes.
    Expected<void, ModuleError> createView(int id, const std::string& type, Json props);
    // Every setter in order, then the props-updated hook once; each value is
    // let go once set, before the hook (which may build a view's model from them).
    void setProps(int id, Json props);
    void callView(int id, const std::string& function, const Json& args, Promise promise);
    // The view first sends what it holds back.
    void destroyView(int id);
    // Every view sends what it holds back: the runtime is about to stop.
    void flushViews();
    NativeView* view(int id) const;
    // Whether `props` suit the view type: every key a declared prop or a
    // common one, with a value of its type. The error JavaScript throws otherwise.
    Expected<void, ModuleError> checkProps(const ViewDefinition& view, const Json& props) const;
    // JavaScript's children: `child` moves into `parent` at `index`.
    Expected<void, ModuleError> insertChild(int parent, int child, std::size_t index);
    void removeChild(int parent, int child);
    std::size_t viewCount() const { return views_.size(); }

    void setRoot(RootViewContainer* root) { root_ = root; }
    // The views leave the root, which the host no longer uses: the root's
    // owner is going, while the host may outlive it a moment (a pool task
    // holding it is let go on the main queue later).
    void leaveRoot();

    // The id of the first view `accept` takes; none when it takes none.
    std::optional<int> findView(const std::function<bool(NativeView&)>& accept) const;
    // The host's own events of every view (pointer events): sent whether or not the view declares them.
    void sendPointerEvent(int id, const std::string& event, const Json& payload);
    Expected<void, ModuleError> mountView(int id);

private:
    // One prop of `props`, as checkProps checks each.
    Expected<void, ModuleError> checkProp(const ViewDefinition& view, const std::string& key, const Json& value) const;
    ModuleHost() = default;
    struct Entry {
        std::string name;
        std::unique_ptr<NativeModule> instance;
        std::unique_ptr<ModuleDefinition> definition;
        std::unique_ptr<SerialQueue> serial; // on pool_
    };
    const Entry* entry(const std::string& name) const;

    void runHook(const std::string& module, const std::string& event, bool moduleEdge, bool eventEdge, bool start);
    const CommonViewProp* commonProp(const std::string& name) const;

    Listener listener_;
    ThreadPool pool_{"tarn-modules"}; // joined first when the host goes
    std::vector<Entry> modules_;
    std::mutex constantsMutex_;                 // held while a lazy constant is worked out: its readers wait for it
    std::map<std::string, JsonBox> lazyValues_; // "module\nname"
    std::mutex listenersMutex_;
    std::map<std::string, int> listeners_;
    struct ViewEntry {
        const ViewDefinition* def = nullptr;
        std::unique_ptr<NativeView> view;
    };
    std::map<int, ViewEntry> views_;
    std::vector<CommonViewProp> commonProps_;
    RootViewContainer* root_ = nullptr;
    TARN_SEQUENCE_CHECKER(jsSequence_); // synchronous calls: bound by the first one
};

// Where JavaScript places views: the main window's content.
class RootViewContainer {
public:
    virtual ~RootViewContainer() = default;
    virtual void mount(NativeView& view) = 0;
    virtual void unmount(NativeView& view) = 0;
    // Whether what is mounted can be seen now (animation frames wait while not).
    virtual bool isShowing() const { return true; }
};

} // namespace tarn::host
