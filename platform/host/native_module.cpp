/*
 * Delivers the events of module instances and native views to the sink set on them, and drops them
 * while there is none. A module's sink is shared under a mutex, while a view keeps a plain one
 * without a lock.
 */
#include "host/native_module.h"

#include "core/json_fields.h"
#include "core/logger.h"

namespace tarn::host {

void NativeModule::sendEvent(const std::string& event) const { sendEvent(event, Json::object()); }

void NativeModule::sendEvent(const std::string& event, const Json& payload) const {
    std::shared_ptr<EventSink> sink;
    {
        std::lock_guard lock(sinkMutex_);
        sink = sink_;
    }
    // The sink runs outside the lock, so it may itself call setEventSink; the local shared pointer
    // keeps it alive if it is replaced meanwhile.
    if (sink && *sink) (*sink)(event, payload);
}

void NativeModule::setEventSink(EventSink sink) {
    std::lock_guard lock(sinkMutex_);
    sink_ = std::make_shared<EventSink>(std::move(sink));
}

void NativeView::dispatch(const std::string& event) const { dispatch(event, Json::object()); }

void NativeView::dispatch(const std::string& event, const Json& payload) const {
    if (sink_) sink_(event, payload);
}

Expected<void, ModuleError> NativeView::insertChild(NativeView&, std::size_t) {
    return unexpected(ModuleError{"ERR_CHILD", "Tento pohled nemůže mít potomky."});
}

} // namespace tarn::host
