#pragma once
// TarnLiveView: the JavaScript layer's way into the live view. Functions
// check their arguments in order, call the process's engine and turn its
// snapshots, hub lists and failures into plain dictionaries; every failure
// is a module error named "TarnLiveViewError" with the failure's code and
// Czech message. Each instance takes over the engine's event handlers with
// an owner token and gives them up only while they are still its own, so a
// reload finds the hub, the client and the sending still running.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "camlink/lv_sony_link.h"
#include "core/expected.h"
#include "core/json_fwd.h"
#include "host/native_module.h"
#include "transport/lv_discovery.h"
#include "transport/lv_failure.h"
#include "transport/lv_snapshot.h"

namespace tarn::liveview {

class LvEngine;
class LvCaptureRegistry;

Json lvSnapshotDictionary(const LvSessionSnapshot& snapshot);
Json lvHubsDictionary(const std::vector<LvDiscoveredHub>& hubs);
Error lvModuleError(const LvFailure& failure);
// "Neplatné ID " + label unless `text` is a UUID (either case) of at most 64 characters.
Expected<void, Error> lvRequireUUID(const std::string& text, const std::string& label);

// How the Sony functions reach cameras and keep their logins. Tests let
// loopback through the address check (`link.requireHost`, which gives the
// address the functions then connect to) and name the ports and interfaces.
struct LvSonyModuleSetup {
    LvSonyLinkOptions link;
    std::function<security::SecureStore()> store = [] { return security::SecureStore::standard(); };
};

class TarnLiveViewModule : public host::NativeModule {
public:
    explicit TarnLiveViewModule(LvEngine& engine, LvCaptureRegistry& captures, LvSonyModuleSetup sony = {});
    TarnLiveViewModule();
    ~TarnLiveViewModule() override;
    host::ModuleDefinition definition() override;

    struct Bridge;

private:
    LvEngine& engine_;
    LvCaptureRegistry& captures_;
    std::shared_ptr<const LvSonyModuleSetup> sony_;
    std::shared_ptr<Bridge> bridge_;
    std::uint64_t sinkOwner_ = 0;
};

} // namespace tarn::liveview
