#pragma once
// TarnLan: JavaScript's way to a transfer server on the local network
// (probe, chunk upload, download, cancel by id) and to the kind of
// interface in use. Failures reach JavaScript as "TarnLanError" with an
// "E_LAN_" code and a Czech message.
#include <functional>
#include <memory>
#include <string>

#include "core/event_bridge.h"
#include "core/thread_pool.h"
#include "host/native_module.h"
#include "lan/lan_core.h"

namespace tarn::lan {

// Where the engine's progress reports and interface changes go; the module
// attaches itself while it lives, so late reports are dropped.
struct LanEventTarget {
    std::function<void(const std::string&, const Json&)> send;
};
using LanEventBridge = EventBridge<LanEventTarget>;

class TarnLanModule : public host::NativeModule {
public:
    TarnLanModule(); // watches the system's interfaces
    explicit TarnLanModule(std::unique_ptr<LanPathSource> source);
    // Detaches first, then shuts the engine down: nothing is sent afterwards.
    ~TarnLanModule() override;
    host::ModuleDefinition definition() override;

    LanCore& core() { return *core_; }

private:
    void probe(const host::Args& a, host::Promise p);
    void uploadChunk(const host::Args& a, host::Promise p);
    void download(const host::Args& a, host::Promise p);
    void startInterfaceEvents();

    ThreadPool pathQueue_{"lan.path", 1}; // one thread: the watcher's serial queue
    std::shared_ptr<LanEventBridge> bridge_ = std::make_shared<LanEventBridge>();
    std::shared_ptr<LanEventTarget> target_;
    std::unique_ptr<LanCore> core_;
};

} // namespace tarn::lan
