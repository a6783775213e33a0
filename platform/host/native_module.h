#pragma once
// Base classes of module instances and native views. Both are plain C++
// objects: tests create them directly and read their events through a sink.
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "core/json_fwd.h"
#include "host/module_definition.h"

namespace tarn::host {

using EventSink = std::function<void(const std::string& event, const Json& payload)>;

class NativeModule {
public:
    virtual ~NativeModule() = default;
    // Built once per instance; lambdas may capture `this`.
    virtual ModuleDefinition definition() = 0;
    // The host is going (main thread): end long waits now, before the host waits for background work.
    virtual void willTearDown() {}

    // Sends an event to JavaScript listeners (any thread); the payload is an empty object unless given.
    void sendEvent(const std::string& event) const;
    void sendEvent(const std::string& event, const Json& payload) const;
    void setEventSink(EventSink sink);

private:
    mutable std::mutex sinkMutex_;
    std::shared_ptr<EventSink> sink_;
};

class NativeView {
public:
    virtual ~NativeView() = default;

    // Sends a view event (main thread); the payload is an empty object unless given.
    void dispatch(const std::string& event) const;
    void dispatch(const std::string& event, const Json& payload) const;
    void setEventSink(EventSink sink) { sink_ = std::move(sink); }

    // JavaScript's children (main thread): only containers take them.
    virtual Expected<void, ModuleError> insertChild(NativeView& child, std::size_t index);
    virtual void removeChild(NativeView& child) { (void)child; }
    // A mounted root, a tab or a column fills what holds it.
    virtual void setFillsContainer(bool fills) { (void)fills; }
    // The view is going, or the runtime that shows it stops (main thread):
    // what it holds back for JavaScript (a change waiting out its pause) is sent now.
    virtual void flushPending() {}

    // What a package keeps with the view and lets go with it.
    std::shared_ptr<void>& packageData() { return packageData_; }

private:
    EventSink sink_;
    std::shared_ptr<void> packageData_;
};

} // namespace tarn::host
