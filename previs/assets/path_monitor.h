#pragma once
// Reports whether the network is usable and over which kinds of interface,
// once when started and again whenever that changes.
#include <functional>
#include <memory>
#include <vector>

namespace tarn::previs {

enum class InterfaceType { Wifi, Wired, Cellular, Other };

class PathMonitor {
public:
    // Called on the main queue.
    using Handler = std::function<void(bool satisfied, std::vector<InterfaceType> interfaces)>;

    virtual ~PathMonitor() = default;
    virtual void start(Handler handler) = 0;
};

// Watches the kernel's link and address changes (rtnetlink) on its own thread.
std::unique_ptr<PathMonitor> makeNetlinkPathMonitor();

} // namespace tarn::previs
