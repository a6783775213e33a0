#pragma once
// Service discovery on this machine alone, for when no mDNS daemon answers:
// what one process publishes, every process of the same user on this
// machine finds, at 127.0.0.1. Each published service is a small file in a
// folder only the user may enter, locked by its publisher for as long as
// the service stands; a file whose lock is free was left by a process that
// ended, and goes. Browsers read the folder when it changes.
//
// The system's discovery (`makeSystemMdns`) is Avahi and this together:
// services are published to both, and a browser sees both sets, merged by
// name.
#include <filesystem>
#include <memory>

#include "net/mdns.h"

namespace tarn::net {

class MachineMdns final : public Mdns {
public:
    // `folder` is made (0700) when missing; one that is a link, another
    // user's, or open to others is not used: nothing is published or found.
    explicit MachineMdns(std::filesystem::path folder);
    ~MachineMdns() override;
    MachineMdns(const MachineMdns&) = delete;
    MachineMdns& operator=(const MachineMdns&) = delete;

    // "$XDG_RUNTIME_DIR/tarn-mdns", or "/tmp/tarn-mdns-UID" without a runtime folder.
    static std::filesystem::path defaultFolder();
    // Whether the folder could be used.
    bool usable() const;

    std::unique_ptr<MdnsHandle> browse(const std::string& type, const std::string& domain, TaskQueue& queue,
                                       ResultsFn onResults, StateFn onState) override;
    std::unique_ptr<MdnsHandle> publish(const std::string& name, const std::string& type, const std::string& domain,
                                        std::uint16_t port, const TxtRecord& txt, TaskQueue& queue,
                                        StateFn onState) override;

    struct Core;

private:
    std::shared_ptr<Core> core_;
};

// Several backends as one: a service goes to each; a browser gets the union
// of their current sets, one result per name with the addresses of all.
// A failure is reported once every backend has failed; other states pass.
class CombinedMdns final : public Mdns {
public:
    explicit CombinedMdns(std::vector<std::unique_ptr<Mdns>> backends);
    ~CombinedMdns() override;

    std::unique_ptr<MdnsHandle> browse(const std::string& type, const std::string& domain, TaskQueue& queue,
                                       ResultsFn onResults, StateFn onState) override;
    std::unique_ptr<MdnsHandle> publish(const std::string& name, const std::string& type, const std::string& domain,
                                        std::uint16_t port, const TxtRecord& txt, TaskQueue& queue,
                                        StateFn onState) override;

private:
    std::vector<std::unique_ptr<Mdns>> backends_;
};

// Avahi (when its event thread starts) and this machine's folder.
std::unique_ptr<Mdns> makeSystemMdns();

} // namespace tarn::net
