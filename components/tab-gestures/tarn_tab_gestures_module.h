#pragma once
// TarnTabGestures: long presses on the tabs whose titles JavaScript claims
// with "attach". A press held on a claimed tab of any tab bar reports
// "onTabLongPress" {title, index}; on any other tab the press is refused.
#include <memory>
#include <set>
#include <string>

#include "host/module_definition.h"
#include "host/native_module.h"

namespace tarn::components {

class TabPressWatcher;

class TarnTabGesturesModule : public host::NativeModule {
public:
    // How long a tab must be held, and how far the pointer may wander meanwhile.
    static constexpr double kHoldSeconds = 0.5;
    static constexpr double kSlopPoints = 10;

    TarnTabGesturesModule();
    ~TarnTabGesturesModule() override;

    host::ModuleDefinition definition() override;
    const std::set<std::string>& claimedTitles() const { return claimedTitles_; }

private:
    std::set<std::string> claimedTitles_;
    std::unique_ptr<TabPressWatcher> watcher_;
};

} // namespace tarn::components
