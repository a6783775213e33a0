#pragma once
// mDNS on the system's Avahi daemon (libavahi-client). Without a running
// daemon nothing fails: browsing and publishing begin once it appears.
#include <memory>

#include "net/mdns.h"

namespace tarn::net {

class AvahiMdns final : public Mdns {
public:
    // Nothing when Avahi's event thread cannot start.
    static std::unique_ptr<AvahiMdns> create();
    ~AvahiMdns() override;

    std::unique_ptr<MdnsHandle> browse(const std::string& type, const std::string& domain, TaskQueue& queue,
                                       ResultsFn onResults, StateFn onState) override;
    std::unique_ptr<MdnsHandle> publish(const std::string& name, const std::string& type, const std::string& domain,
                                        std::uint16_t port, const TxtRecord& txt, TaskQueue& queue,
                                        StateFn onState) override;

    // Whether the daemon is reachable now.
    bool running() const;

    struct Core;

private:
    explicit AvahiMdns(std::shared_ptr<Core> core);
    std::shared_ptr<Core> core_;
};

} // namespace tarn::net
