#pragma once
// Base classes of module instances and native views. Both are plain C++
// objects: tests create them directly and read their events through a sink.
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "core/json_fields.h"
#include "host/module_definition.h"

class QWidget;

namespace tarn::host {

using EventSink = std::function<void(const std::string& event, const Json& payload)>;

class NativeModule {
public:
    virtual ~NativeModule() = default;
    // Built once per instance; lambdas may capture `this`.
    virtual ModuleDefinition definition() = 0;

    // Sends an event to JavaScript listeners (any thread).
    void sendEvent(const std::string& event, Json payload = Json::object()) const;
    void setEventSink(EventSink sink);

private:
    mutable std::mutex sinkMutex_;
    std::shared_ptr<EventSink> sink_;
};

class NativeView {
public:
    virtual ~NativeView() = default;
    // The Qt widget that shows this view, if any; the view owns it.
    virtual QWidget* widget() { return nullptr; }

    // Sends a view event (main thread).
    void dispatch(const std::string& event, Json payload = Json::object()) const;
    void setEventSink(EventSink sink) { sink_ = std::move(sink); }

private:
    EventSink sink_;
};

} // namespace tarn::host
