#pragma once
// DNS service discovery on the local link: browsing a service type (each
// report is the complete current set of resolved services) and publishing
// one. Backends: Avahi (mdns_avahi.h) and an in-process fake for tests.
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/expected.h"
#include "core/task_queue.h"
#include "net/socket_address.h"

namespace tarn::net {

using TxtRecord = std::map<std::string, std::string>;

// A TXT record is ignored beyond this many bytes of strings.
inline constexpr std::size_t kMaxTxtRecordSize = 1024;

// "key=value" strings as a record: a string without "=" is a key with an
// empty value, the first of repeated keys wins, an empty key is skipped.
// Nothing when the strings pass kMaxTxtRecordSize in all.
std::optional<TxtRecord> parseTxtRecord(const std::vector<std::string>& strings);

struct MdnsResult {
    std::string name; // the service instance name
    std::string type;
    std::string domain;
    std::optional<TxtRecord> txt;
    std::vector<SocketAddress> addresses; // resolved, with the service's port
};

enum class MdnsState { setup, ready, waiting, failed, cancelled };

// Stops browsing or withdraws the service when destroyed.
class MdnsHandle {
public:
    virtual ~MdnsHandle() = default;
};

class Mdns {
public:
    using ResultsFn = std::function<void(const std::vector<MdnsResult>&)>;
    using StateFn = std::function<void(MdnsState, const std::string& error)>;

    virtual ~Mdns() = default;
    // Callbacks run on `queue`.
    virtual std::unique_ptr<MdnsHandle> browse(const std::string& type, const std::string& domain, TaskQueue& queue,
                                               ResultsFn onResults, StateFn onState) = 0;
    virtual std::unique_ptr<MdnsHandle> publish(const std::string& name, const std::string& type,
                                                const std::string& domain, std::uint16_t port, const TxtRecord& txt,
                                                TaskQueue& queue, StateFn onState) = 0;
};

// In-process: what is published here is found by browsers here, at 127.0.0.1.
// Tests may also hand browsers result sets of their own.
class FakeMdns final : public Mdns {
public:
    FakeMdns();
    ~FakeMdns() override;
    std::unique_ptr<MdnsHandle> browse(const std::string& type, const std::string& domain, TaskQueue& queue,
                                       ResultsFn onResults, StateFn onState) override;
    std::unique_ptr<MdnsHandle> publish(const std::string& name, const std::string& type, const std::string& domain,
                                        std::uint16_t port, const TxtRecord& txt, TaskQueue& queue,
                                        StateFn onState) override;

    // Replaces every result of this type with `results` (until the next publish or withdraw).
    void deliver(const std::string& type, std::vector<MdnsResult> results);
    void failBrowsers(const std::string& type, const std::string& error);
    std::size_t browserCount() const;

    struct Registry;

private:
    std::shared_ptr<Registry> registry_;
};

} // namespace tarn::net
