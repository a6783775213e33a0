/*
 * Turns browse and publish requests into objects of the Avahi client library, which runs its
 * callbacks on an event thread of its own. Every request becomes an Op in the map of a shared
 * Core, and startOp gives it a browser or an entry group once the daemon runs. Browser events lead
 * to resolvers, resolved services gather in the Op, and each change posts the complete set to the
 * caller's queue. When the daemon goes away the Avahi objects are dropped but the Ops stay, so its
 * return starts them again. The poll lock guards the map and the Ops; Avahi's callbacks already
 * run with it held.
 */
#include "net/mdns_avahi.h"

#include <avahi-client/client.h>
#include <avahi-client/lookup.h>
#include <avahi-client/publish.h>
#include <avahi-common/error.h>
#include <avahi-common/thread-watch.h>

#include <map>
#include <tuple>

namespace tarn::net {
namespace {

// One browse or publish request, kept for as long as its handle lives. Its address is handed to
// Avahi as the callbacks' user data, so it sits behind a shared_ptr in Core::ops and must not
// move.
struct Op {
    bool isBrowse = true;
    std::string name, type, domain;
    std::uint16_t port = 0;
    TxtRecord txt;
    // A bare pointer, used from Avahi's thread as well: the queue has to outlive the request.
    TaskQueue* queue = nullptr;
    // These two are held by shared_ptr so that posted tasks can keep only weak references;
    // resetting them silences whatever still waits in the queue.
    std::shared_ptr<Mdns::ResultsFn> onResults;
    std::shared_ptr<Mdns::StateFn> onState;
    AvahiServiceBrowser* browser = nullptr;
    AvahiEntryGroup* group = nullptr;
    // Resolved services by (interface, protocol, name).
    std::map<std::tuple<int, int, std::string>, MdnsResult> found;
};

// Posts instead of calling, since this mostly runs on Avahi's thread under the poll lock. The task
// looks the callback up only when it runs, so a handle destroyed in the meantime means no call; an
// empty callback is skipped.
void report(Op& op, MdnsState state, const std::string& error) {
    std::weak_ptr<Mdns::StateFn> fn = op.onState;
    op.queue->post([fn, state, error] {
        if (auto f = fn.lock(); f && *f) (*f)(state, error);
    });
}

// The complete current set, one result per name, its addresses merged.
void publishResults(Op& op) {
    // The same service seen over IPv4 and IPv6 on interface 2 has two entries in `found`, both
    // named "a". The first gives the result its type, domain and TXT record, the second adds only
    // its addresses, so browsers get a single "a" with two addresses. When one entry goes, "a"
    // stays with the address of the other.
    std::map<std::string, MdnsResult> byName;
    for (const auto& [key, r] : op.found) {
        auto [it, added] = byName.try_emplace(r.name, r);
        if (!added) it->second.addresses.insert(it->second.addresses.end(), r.addresses.begin(), r.addresses.end());
    }
    std::vector<MdnsResult> results;
    results.reserve(byName.size());
    for (auto& [name, r] : byName) results.push_back(std::move(r));
    std::weak_ptr<Mdns::ResultsFn> fn = op.onResults;
    op.queue->post([fn, results = std::move(results)] {
        if (auto f = fn.lock()) (*f)(results);
    });
}

} // namespace

// Shared by the AvahiMdns object and its handles, so the connection and its thread last until the
// last of them is gone.
struct AvahiMdns::Core {
    AvahiThreadedPoll* poll = nullptr;
    AvahiClient* client = nullptr;
    bool running = false; // poll lock
    std::uint64_t nextId = 1;
    std::map<std::uint64_t, std::shared_ptr<Op>> ops; // poll lock

    // The thread stops first, so no callback can run while the client is taken down; the client
    // goes before the poll object it is attached to.
    ~Core() {
        if (poll) avahi_threaded_poll_stop(poll);
        if (client) avahi_client_free(client);
        if (poll) avahi_threaded_poll_free(poll);
    }

    std::string clientError() const { return avahi_strerror(avahi_client_errno(client)); }

    // Poll lock held.
    void startOp(Op& op) {
        // Without a daemon the request just stays in `ops`; onClient calls again for each one when
        // the daemon runs. The checks for an existing browser or group below make repeated calls
        // harmless.
        if (!running || !client) return;
        if (op.isBrowse) {
            if (op.browser) return;
            op.browser =
                avahi_service_browser_new(client, AVAHI_IF_UNSPEC, AVAHI_PROTO_UNSPEC, op.type.c_str(),
                                          op.domain.c_str(), static_cast<AvahiLookupFlags>(0), &Core::onBrowse, &op);
            // A browse counts as ready as soon as the browser exists, before any service is found.
            // A publish is ready only later, when onGroup hears that the group is established.
            report(op, op.browser ? MdnsState::ready : MdnsState::failed, op.browser ? std::string() : clientError());
            return;
        }
        if (op.group) return;
        op.group = avahi_entry_group_new(client, &Core::onGroup, &op);
        if (!op.group) {
            report(op, MdnsState::failed, clientError());
            return;
        }
        // A null list is Avahi's empty list, and each added pair returns the new head, which must
        // replace the old one. The list remains ours after the service is added, hence the free
        // below.
        AvahiStringList* list = nullptr;
        for (const auto& [key, value] : op.txt) list = avahi_string_list_add_pair(list, key.c_str(), value.c_str());
        const int rc = avahi_entry_group_add_service_strlst(op.group, AVAHI_IF_UNSPEC, AVAHI_PROTO_UNSPEC,
                                                            static_cast<AvahiPublishFlags>(0), op.name.c_str(),
                                                            op.type.c_str(), op.domain.c_str(), nullptr, op.port, list);
        avahi_string_list_free(list);
        if (rc < 0 || avahi_entry_group_commit(op.group) < 0) report(op, MdnsState::failed, avahi_strerror(rc));
    }

    // Poll lock held. Frees the Avahi objects but leaves the Op usable: with both pointers null,
    // startOp can begin anew. Browsers that had results are told of an empty set.
    static void stopOp(Op& op) {
        if (op.browser) avahi_service_browser_free(op.browser);
        if (op.group) avahi_entry_group_free(op.group);
        op.browser = nullptr;
        op.group = nullptr;
        if (!op.found.empty()) {
            op.found.clear();
            publishResults(op);
        }
    }

    static void onClient(AvahiClient* c, AvahiClientState state, void* userdata) {
        auto* core = static_cast<Core*>(userdata);
        if (!core->client) core->client = c; // the first call comes from inside avahi_client_new
        if (state == AVAHI_CLIENT_S_RUNNING) {
            core->running = true;
            // Starts what was requested before the daemon appeared and restarts what was stopped
            // when it went away.
            for (auto& [id, op] : core->ops) core->startOp(*op);
        } else if (state == AVAHI_CLIENT_FAILURE || state == AVAHI_CLIENT_CONNECTING) {
            // The daemon went away: what it held is gone; it comes back with the daemon.
            core->running = false;
            // The Ops remain in the map for the next running state. A browser with results gets
            // its empty set posted before the waiting state.
            for (auto& [id, op] : core->ops) {
                stopOp(*op);
                report(*op, MdnsState::waiting, avahi_strerror(avahi_client_errno(c)));
            }
        }
    }

    static void onBrowse(AvahiServiceBrowser* b, AvahiIfIndex interface, AvahiProtocol protocol,
                         AvahiBrowserEvent event, const char* name, const char* type, const char* domain,
                         AvahiLookupResultFlags, void* userdata) {
        auto* op = static_cast<Op*>(userdata);
        switch (event) {
        case AVAHI_BROWSER_NEW:
            // One resolution per appearance; freed in its callback.
            avahi_service_resolver_new(avahi_service_browser_get_client(b), interface, protocol, name, type, domain,
                                       AVAHI_PROTO_UNSPEC, static_cast<AvahiLookupFlags>(0), &Core::onResolve, op);
            break;
        case AVAHI_BROWSER_REMOVE:
            // The key is the one onResolve stored under. A service that vanishes before it was
            // resolved has no entry, so nothing is posted for it.
            if (op->found.erase({interface, protocol, name}) > 0) publishResults(*op);
            break;
        case AVAHI_BROWSER_FAILURE:
            report(*op, MdnsState::failed, avahi_strerror(avahi_client_errno(avahi_service_browser_get_client(b))));
            break;
        default: break;
        }
    }

    static void onResolve(AvahiServiceResolver* r, AvahiIfIndex interface, AvahiProtocol protocol,
                          AvahiResolverEvent event, const char* name, const char* type, const char* domain, const char*,
                          const AvahiAddress* a, std::uint16_t port, AvahiStringList* txt, AvahiLookupResultFlags,
                          void* userdata) {
        auto* op = static_cast<Op*>(userdata);
        // A resolution can end after stopOp has freed the browser; its answer is then dropped, as
        // it would put a service back into a set already emptied.
        if (event == AVAHI_RESOLVER_FOUND && a && op->browser) {
            char text[AVAHI_ADDRESS_STR_MAX] = {};
            avahi_address_snprint(text, sizeof text, a);
            std::string host = text;
            // A link-local IPv6 address means nothing without its interface, so the index is added
            // as the scope: fe80::1 seen on interface 3 becomes "fe80::1%3".
            if (a->proto == AVAHI_PROTO_INET6 && host.rfind("fe80", 0) == 0) host += "%" + std::to_string(interface);
            std::vector<std::string> strings;
            // TXT strings are taken by length, as they may hold zero bytes.
            for (AvahiStringList* s = txt; s; s = avahi_string_list_get_next(s))
                strings.emplace_back(reinterpret_cast<const char*>(avahi_string_list_get_text(s)),
                                     avahi_string_list_get_size(s));
            MdnsResult result{name, type, domain, parseTxtRecord(strings), {}};
            // With an address that does not parse, the service is still listed, only without
            // addresses.
            if (auto address = SocketAddress::parse(host, port)) result.addresses.push_back(*address);
            op->found[{interface, protocol, name}] = std::move(result);
            publishResults(*op);
        }
        avahi_service_resolver_free(r);
    }

    static void onGroup(AvahiEntryGroup*, AvahiEntryGroupState state, void* userdata) {
        auto* op = static_cast<Op*>(userdata);
        if (state == AVAHI_ENTRY_GROUP_ESTABLISHED) report(*op, MdnsState::ready, {});
        if (state == AVAHI_ENTRY_GROUP_COLLISION) report(*op, MdnsState::failed, "service name collision");
        if (state == AVAHI_ENTRY_GROUP_FAILURE) report(*op, MdnsState::failed, "registration failed");
    }
};

namespace {

class AvahiHandle final : public MdnsHandle {
public:
    AvahiHandle(std::shared_ptr<AvahiMdns::Core> core, std::uint64_t id) : core_(std::move(core)), id_(id) {}
    // Callbacks are reset before stopOp, so the empty set it may post, and anything posted
    // earlier, finds no one to call. A callback already running on the queue holds its own
    // reference and finishes. The poll lock may not be taken on Avahi's own thread, so handles
    // must be destroyed elsewhere.
    ~AvahiHandle() override {
        avahi_threaded_poll_lock(core_->poll);
        if (auto it = core_->ops.find(id_); it != core_->ops.end()) {
            auto op = it->second;
            op->onResults.reset();
            op->onState.reset();
            AvahiMdns::Core::stopOp(*op);
            core_->ops.erase(it);
        }
        avahi_threaded_poll_unlock(core_->poll);
    }

private:
    std::shared_ptr<AvahiMdns::Core> core_;
    std::uint64_t id_;
};

} // namespace

std::unique_ptr<AvahiMdns> AvahiMdns::create() {
    auto core = std::make_shared<Core>();
    core->poll = avahi_threaded_poll_new();
    if (!core->poll) return nullptr;
    // The poll thread is not running yet, so onClient's first call, made from inside
    // avahi_client_new, needs no lock.
    int error = 0;
    // Waits for a daemon that is not there yet instead of failing.
    AvahiClient* client = avahi_client_new(avahi_threaded_poll_get(core->poll), AVAHI_CLIENT_NO_FAIL, &Core::onClient,
                                           core.get(), &error);
    if (!client) {
        // onClient may have stored the pointer already; left there, ~Core would free the client a
        // second time.
        core->client = nullptr; // freed by avahi_client_new itself
        return nullptr;
    }
    core->client = client;
    if (avahi_threaded_poll_start(core->poll) < 0) return nullptr;
    return std::unique_ptr<AvahiMdns>(new AvahiMdns(std::move(core)));
}

AvahiMdns::AvahiMdns(std::shared_ptr<Core> core) : core_(std::move(core)) {}
AvahiMdns::~AvahiMdns() = default;

// A snapshot: the daemon may come or go right after the lock is released.
bool AvahiMdns::running() const {
    avahi_threaded_poll_lock(core_->poll);
    const bool r = core_->running;
    avahi_threaded_poll_unlock(core_->poll);
    return r;
}

std::unique_ptr<MdnsHandle> AvahiMdns::browse(const std::string& type, const std::string& domain, TaskQueue& queue,
                                              ResultsFn onResults, StateFn onState) {
    auto op = std::make_shared<Op>();
    op->type = type;
    op->domain = domain;
    op->queue = &queue;
    op->onResults = std::make_shared<ResultsFn>(std::move(onResults));
    op->onState = std::make_shared<StateFn>(std::move(onState));
    // From here on Avahi's thread can see the Op, so it is filled in completely beforehand.
    // Entering it and starting it under one lock keeps a change of the daemon's state from falling
    // in between.
    avahi_threaded_poll_lock(core_->poll);
    const std::uint64_t id = core_->nextId++;
    core_->ops[id] = op;
    core_->startOp(*op);
    avahi_threaded_poll_unlock(core_->poll);
    return std::make_unique<AvahiHandle>(core_, id);
}

std::unique_ptr<MdnsHandle> AvahiMdns::publish(const std::string& name, const std::string& type,
                                               const std::string& domain, std::uint16_t port, const TxtRecord& txt,
                                               TaskQueue& queue, StateFn onState) {
    auto op = std::make_shared<Op>();
    op->isBrowse = false;
    op->name = name;
    op->type = type;
    op->domain = domain;
    op->port = port;
    op->txt = txt;
    op->queue = &queue;
    // Stays empty and is never called: a publish has no browser, so its `found` never fills.
    op->onResults = std::make_shared<ResultsFn>();
    op->onState = std::make_shared<StateFn>(std::move(onState));
    avahi_threaded_poll_lock(core_->poll);
    const std::uint64_t id = core_->nextId++;
    core_->ops[id] = op;
    core_->startOp(*op);
    avahi_threaded_poll_unlock(core_->poll);
    return std::make_unique<AvahiHandle>(core_, id);
}

} // namespace tarn::net
