/*
 * Turns TXT strings into a key-value record, and imitates mDNS inside the process, with no network
 * traffic. Browsers and services sit in one registry under a mutex, shared by the FakeMdns and the
 * handles it gives out, so a handle may outlive the FakeMdns. Each change to a type's services or
 * injected results ends in notify, which posts the full current set to that type's browsers on
 * their own queues. Destroying a handle withdraws its browser or service.
 */
#include "net/mdns.h"

#include <mutex>

namespace tarn::net {

// Splits at the first '=' only: "a=1=2" gives key a with value 1=2, "flag" gives an empty value,
// and "=x" is skipped for want of a key. When a key repeats, the first one wins. The size check
// counts "a=1" as 4 bytes and accepts a total exactly at the limit.
std::optional<TxtRecord> parseTxtRecord(const std::vector<std::string>& strings) {
    std::size_t total = 0;
    for (const auto& s : strings) total += s.size() + 1; // each string has a length byte
    if (total > kMaxTxtRecordSize) return std::nullopt;
    TxtRecord out;
    for (const auto& s : strings) {
        const auto eq = s.find('=');
        std::string key = s.substr(0, eq);
        if (key.empty()) continue;
        out.try_emplace(std::move(key), eq == std::string::npos ? std::string() : s.substr(eq + 1));
    }
    return out;
}

struct FakeMdns::Registry {
    struct Browser {
        std::string type;
        // Not owned: the queue must live until the browser's handle is gone.
        TaskQueue* queue;
        std::shared_ptr<ResultsFn> onResults; // reset when the browser goes
        std::shared_ptr<StateFn> onState;
    };
    struct Service {
        std::string name, type, domain;
        std::uint16_t port;
        TxtRecord txt;
    };
    std::mutex mutex;
    std::uint64_t nextId = 1;
    std::map<std::uint64_t, Browser> browsers;
    std::map<std::uint64_t, Service> services;
    std::map<std::string, std::vector<MdnsResult>> injected;

    std::vector<MdnsResult> resultsLocked(const std::string& type) {
        // An injected set replaces the published services altogether, even when it is empty.
        if (auto it = injected.find(type); it != injected.end()) return it->second;
        std::vector<MdnsResult> out;
        for (const auto& [id, s] : services) {
            if (s.type != type) continue;
            out.push_back(MdnsResult{s.name, s.type, s.domain, s.txt, {*SocketAddress::parse("127.0.0.1", s.port)}});
        }
        return out;
    }
    // Every browser of the type gets the current set, on its queue.
    void notify(const std::string& type) {
        // The set is read and posted under one lock, so of two notifies at once the older set
        // cannot be queued last. The mutex is not recursive: post must not run the work inline, or
        // a callback that uses the fake would lock it again.
        std::lock_guard lock(mutex);
        auto results = resultsLocked(type);
        for (auto& [id, b] : browsers) {
            if (b.type != type) continue;
            // The task holds only a weak reference, so results still queued when the browser goes
            // are dropped.
            std::weak_ptr<ResultsFn> fn = b.onResults;
            b.queue->post([fn, results] {
                if (auto f = fn.lock()) (*f)(results);
            });
        }
    }
};

namespace {

class FakeHandle final : public MdnsHandle {
public:
    FakeHandle(std::shared_ptr<FakeMdns::Registry> registry, std::uint64_t id, bool service, std::string type)
        : registry_(std::move(registry)), id_(id), service_(service), type_(std::move(type)) {}
    ~FakeHandle() override {
        {
            std::lock_guard lock(registry_->mutex);
            if (service_) {
                registry_->services.erase(id_);
                registry_->injected.erase(type_);
            } else {
                registry_->browsers.erase(id_);
            }
        }
        // Comes after the lock's scope has ended, since notify takes the same mutex.
        if (service_) registry_->notify(type_);
    }

private:
    std::shared_ptr<FakeMdns::Registry> registry_;
    std::uint64_t id_;
    bool service_;
    std::string type_;
};

} // namespace

FakeMdns::FakeMdns() : registry_(std::make_shared<Registry>()) {}
FakeMdns::~FakeMdns() = default;

std::unique_ptr<MdnsHandle> FakeMdns::browse(const std::string& type, const std::string&, TaskQueue& queue,
                                             ResultsFn onResults, StateFn onState) {
    std::uint64_t id = 0;
    {
        std::lock_guard lock(registry_->mutex);
        id = registry_->nextId++;
        registry_->browsers[id] = Registry::Browser{type, &queue, std::make_shared<ResultsFn>(std::move(onResults)),
                                                    std::make_shared<StateFn>(std::move(onState))};
    }
    auto handle = std::make_unique<FakeHandle>(registry_, id, false, type);
    // Posts to all browsers of the type, not just the new one, and sends an empty set too. The
    // callback may run on its queue before browse has returned the handle.
    registry_->notify(type);
    return handle;
}

std::unique_ptr<MdnsHandle> FakeMdns::publish(const std::string& name, const std::string& type,
                                              const std::string& domain, std::uint16_t port, const TxtRecord& txt,
                                              TaskQueue& queue, StateFn onState) {
    std::uint64_t id = 0;
    {
        std::lock_guard lock(registry_->mutex);
        id = registry_->nextId++;
        registry_->services[id] = Registry::Service{name, type, domain, port, txt};
        // Publishing ends an earlier deliver() for this type, so browsers see the real services
        // again.
        registry_->injected.erase(type);
    }
    // Posted ahead of notify, so a browser on the same queue gets its results after this ready. It
    // is not tied to the handle and runs even if that is already gone.
    queue.post([fn = std::move(onState)] {
        if (fn) fn(MdnsState::ready, {});
    });
    auto handle = std::make_unique<FakeHandle>(registry_, id, true, type);
    registry_->notify(type);
    return handle;
}

void FakeMdns::deliver(const std::string& type, std::vector<MdnsResult> results) {
    {
        std::lock_guard lock(registry_->mutex);
        // Stays in force, for later browsers as well, until a service of this type is published or
        // withdrawn.
        registry_->injected[type] = std::move(results);
    }
    registry_->notify(type);
}

void FakeMdns::failBrowsers(const std::string& type, const std::string& error) {
    std::lock_guard lock(registry_->mutex);
    for (auto& [id, b] : registry_->browsers) {
        if (b.type != type) continue;
        // The browser stays registered after the failure and goes on getting results until its
        // handle is destroyed.
        std::weak_ptr<StateFn> fn = b.onState;
        b.queue->post([fn, error] {
            if (auto f = fn.lock(); f && *f) (*f)(MdnsState::failed, error);
        });
    }
}

std::size_t FakeMdns::browserCount() const {
    std::lock_guard lock(registry_->mutex);
    return registry_->browsers.size();
}

} // namespace tarn::net
