/*
 * Turns mDNS results into one list of hubs for a document. start opens a browser for each service
 * type; each result set goes to onResults, which filters it, replaces that transport's half of the
 * results, merges both halves by hub id and reports the list if it differs from the last one. This
 * state sits in a block guarded by one mutex, and the browser callbacks hold it weakly, so a
 * result that comes after the LvDiscovery is gone is dropped. lvAdvertiseHub is the publishing
 * side and uses the same service types.
 */
#include "transport/lv_discovery.h"

#include <algorithm>
#include <set>

#include "core/logger.h"
#include "transport/lv_identifiers.h"

namespace tarn::liveview {
namespace {

const Logger& discoveryLog() {
    static const Logger logger("cz.tarn.app", "liveview");
    return logger;
}

struct Accepted {
    LvServiceEndpoint endpoint;
    std::string documentKey;
};

} // namespace

// Addresses are compared in order, so the same set in another order counts as a change and makes
// onResults report again.
bool LvServiceEndpoint::operator==(const LvServiceEndpoint& o) const {
    if (serviceName != o.serviceName || addresses.size() != o.addresses.size()) return false;
    for (std::size_t i = 0; i < addresses.size(); ++i)
        if (addresses[i].host() != o.addresses[i].host() || addresses[i].port() != o.addresses[i].port()) return false;
    return true;
}

bool lvIsHubServiceName(std::string_view name) { return name.size() == 16 && !lvContainsNonHex(name); }

// Shared ownership lets a callback that has locked its weak pointer finish even if the LvDiscovery
// is destroyed meanwhile. The mutex guards browsers, results, documentId and lastPublished; the
// three callables are set in the constructor, before a browser exists, and are read without it.
struct LvDiscovery::Shared {
    ChangeFn onChange;
    ErrorFn onError;
    LocalAddressesFn localIPv6;
    mutable std::mutex mutex;
    std::vector<std::unique_ptr<net::MdnsHandle>> browsers;
    std::map<std::string, Accepted> results[2]; // quic, tcp
    // Empty while nothing is browsed for; onResults then drops what arrives.
    std::optional<std::string> documentId;
    std::vector<LvDiscoveredHub> lastPublished;

    // The results are taken as the whole current set of one transport: a hub absent from them
    // loses that transport, and leaves the list if the other half lacks it too.
    void onResults(int index, const std::vector<net::MdnsResult>& found) {
        // Called before the lock is taken, so the supplied function never runs under the mutex.
        const auto local = localIPv6();
        std::vector<LvDiscoveredHub> list;
        {
            std::lock_guard lock(mutex);
            if (!documentId) return;
            std::map<std::string, Accepted> accepted;
            for (const auto& r : found) {
                if (!lvIsHubServiceName(r.name) || !r.txt || !lvTXTMatchesDocument(*r.txt, *documentId)) continue;
                LvServiceEndpoint endpoint{r.name, {}};
                for (const auto& a : r.addresses)
                    if (lvIsLocalHost(lvHostFromText(a.host()), local)) endpoint.addresses.push_back(a);
                if (endpoint.addresses.empty()) continue; // nothing to connect to on this network
                accepted[r.name] = Accepted{std::move(endpoint), r.txt->at("d")};
            }
            results[index] = std::move(accepted);
            // The set joins the ids of both halves and sorts them, so the order of arrival cannot
            // make an equal list look changed.
            std::set<std::string> ids;
            for (const auto& m : results)
                for (const auto& [id, a] : m) ids.insert(id);
            for (const auto& id : ids) {
                LvDiscoveredHub hub{id, {}, std::nullopt, std::nullopt};
                if (auto q = results[0].find(id); q != results[0].end()) {
                    hub.quic = q->second.endpoint;
                    hub.documentKey = q->second.documentKey;
                }
                if (auto t = results[1].find(id); t != results[1].end()) {
                    hub.tcp = t->second.endpoint;
                    // When a hub has both transports, the key from quic stands.
                    if (!hub.quic) hub.documentKey = t->second.documentKey;
                }
                list.push_back(std::move(hub));
            }
            if (list == lastPublished) return;
            // Stored before the callback runs, so hub() already finds the new entries from inside
            // onChange.
            lastPublished = list;
        }
        // Outside the lock, because a callback that calls hub() takes the same non-recursive
        // mutex.
        onChange(list);
    }
};

LvDiscovery::LvDiscovery(net::Mdns& mdns, TaskQueue& queue, ChangeFn onChange, ErrorFn onError,
                         LocalAddressesFn localIPv6)
    : mdns_(mdns), queue_(queue), shared_(std::make_shared<Shared>()) {
    shared_->onChange = std::move(onChange);
    shared_->onError = std::move(onError);
    shared_->localIPv6 = std::move(localIPv6);
}

// The handles are swapped out under the lock but destroyed after it is released. Clearing
// documentId makes an onResults still waiting for the mutex return without a report. Unlike stop,
// this reports no empty list.
LvDiscovery::~LvDiscovery() {
    std::vector<std::unique_ptr<net::MdnsHandle>> browsers;
    {
        std::lock_guard lock(shared_->mutex);
        browsers.swap(shared_->browsers);
        shared_->documentId.reset();
    }
}

void LvDiscovery::start(std::string_view documentId) {
    stop();
    shared_->onChange({});
    std::vector<std::unique_ptr<net::MdnsHandle>> browsers;
    const std::string types[2] = {std::string(kLvServiceTypeQuicName), std::string(kLvServiceTypeTcpName)};
    {
        std::lock_guard lock(shared_->mutex);
        // Set before browsing begins, since a result that reaches the queue while the loop still
        // runs would be dropped without a document.
        shared_->documentId = lvLowercased(documentId);
    }
    for (int index = 0; index < 2; ++index) {
        std::weak_ptr<Shared> weak = shared_;
        const char* name = index == 0 ? "quic" : "tcp";
        browsers.push_back(mdns_.browse(
            types[index], std::string(kLvServiceDomainName), queue_,
            [weak, index](const std::vector<net::MdnsResult>& found) {
                if (auto s = weak.lock()) s->onResults(index, found);
            },
            [weak, name](net::MdnsState state, const std::string& error) {
                if (state != net::MdnsState::failed && state != net::MdnsState::waiting) return;
                if (error.empty()) return;
                discoveryLog().notice("Live View: hledání hubu (", name, "): ", error);
                // There is no local-network permission to be refused here; nothing more to report.
                (void)weak;
            }));
    }
    std::lock_guard lock(shared_->mutex);
    // If a stop cleared the document while the browsers were being opened, the handles are not
    // kept. They go with the local vector, after the lock, which was declared later, is released.
    if (shared_->documentId) shared_->browsers = std::move(browsers);
}

void LvDiscovery::stop() {
    std::vector<std::unique_ptr<net::MdnsHandle>> browsers;
    bool hadHubs = false;
    {
        std::lock_guard lock(shared_->mutex);
        browsers.swap(shared_->browsers);
        shared_->results[0].clear();
        shared_->results[1].clear();
        shared_->documentId.reset();
        // Read before the clear: the empty list goes out only if hubs had been listed.
        hadHubs = !shared_->lastPublished.empty();
        shared_->lastPublished.clear();
    }
    // The browsers end before the empty list is reported, and outside the lock, which a running
    // onResults may be waiting for.
    browsers.clear();
    if (hadHubs) shared_->onChange({});
}

std::optional<LvDiscoveredHub> LvDiscovery::hub(std::string_view hubId) const {
    std::lock_guard lock(shared_->mutex);
    for (const auto& h : shared_->lastPublished)
        if (h.hubId == hubId) return h;
    return std::nullopt;
}

// Returns zero to two handles, quic first. Both share one state callback, whose arguments do not
// tell which advertisement it hears about.
std::vector<std::unique_ptr<net::MdnsHandle>> lvAdvertiseHub(net::Mdns& mdns, const std::string& hubId,
                                                             const net::TxtRecord& txt, std::uint16_t quicPort,
                                                             std::uint16_t tcpPort, TaskQueue& queue,
                                                             net::Mdns::StateFn onState) {
    std::vector<std::unique_ptr<net::MdnsHandle>> out;
    net::Mdns::StateFn logState = [](net::MdnsState state, const std::string& error) {
        if (state == net::MdnsState::failed) discoveryLog().error("Live View: hub nejde ohlásit: ", error);
    };
    if (onState) logState = std::move(onState);
    if (quicPort != 0)
        out.push_back(mdns.publish(hubId, std::string(kLvServiceTypeQuicName), std::string(kLvServiceDomainName),
                                   quicPort, txt, queue, logState));
    if (tcpPort != 0)
        out.push_back(mdns.publish(hubId, std::string(kLvServiceTypeTcpName), std::string(kLvServiceDomainName),
                                   tcpPort, txt, queue, logState));
    return out;
}

} // namespace tarn::liveview
