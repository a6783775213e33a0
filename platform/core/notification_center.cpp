/*
 * Keeps a list of observers and calls those whose name and sender match a posted notification. The
 * list lives in a shared block that the center owns and tokens refer to weakly, so a token may
 * outlive its center. post() copies the matching entries under the lock and calls handlers after
 * releasing it. A per-observer flag, shared with those copies, lets a removal take effect on
 * deliveries already on their way.
 */
#include "core/notification_center.h"

#include <atomic>

#include "core/json_fields.h"
#include "core/scheduler.h"

namespace tarn {

struct ObserverToken::Shared {
    struct Entry {
        std::uint64_t id;
        std::string name;
        const void* sender;
        Delivery delivery;
        std::shared_ptr<NotificationCenter::Handler> handler;
        std::shared_ptr<std::atomic<bool>> alive;
    };
    mutable std::mutex mutex;
    std::uint64_t nextId = 1;
    std::vector<Entry> entries;

    void remove(std::uint64_t id) {
        std::lock_guard lock(mutex);
        for (auto it = entries.begin(); it != entries.end(); ++it) {
            if (it->id == id) {
                // Copies of this entry may be waiting in post() or on the main queue; clearing the
                // flag stops them, which erasing alone would not.
                it->alive->store(false);
                entries.erase(it);
                return;
            }
        }
    }
};

ObserverToken& ObserverToken::operator=(ObserverToken&& o) noexcept {
    if (this != &o) {
        // Removes the observer this token held before taking over the other one.
        reset();
        center_ = std::move(o.center_);
        id_ = o.id_;
        o.id_ = 0;
    }
    return *this;
}

void ObserverToken::reset() {
    if (id_ == 0) return;
    if (auto c = center_.lock()) c->remove(id_);
    center_.reset();
    id_ = 0;
}

NotificationCenter::NotificationCenter() : shared_(std::make_shared<ObserverToken::Shared>()) {}
NotificationCenter::~NotificationCenter() = default;

NotificationCenter& NotificationCenter::defaultCenter() {
    static NotificationCenter center;
    return center;
}

ObserverToken NotificationCenter::addObserver(std::string name, Delivery delivery, Handler handler,
                                              const void* sender) {
    std::lock_guard lock(shared_->mutex);
    std::uint64_t id = shared_->nextId++;
    shared_->entries.push_back({id, std::move(name), sender, delivery, std::make_shared<Handler>(std::move(handler)),
                                std::make_shared<std::atomic<bool>>(true)});
    return ObserverToken(shared_, id);
}

void NotificationCenter::post(Notification n) {
    std::vector<ObserverToken::Shared::Entry> matching;
    {
        // Handlers may add, remove or post again because none runs under this lock; an observer
        // added during delivery waits for the next post.
        std::lock_guard lock(shared_->mutex);
        for (const auto& e : shared_->entries) {
            if (!e.name.empty() && e.name != n.name) continue;
            if (e.sender && e.sender != n.sender) continue;
            matching.push_back(e);
        }
    }
    if (matching.empty()) return;
    // One read-only notification serves the matching handlers and stays alive for the queued ones
    // after post() returns.
    auto shared = std::make_shared<const Notification>(std::move(n));
    for (auto& e : matching) {
        // An observer removed by an earlier one in this same post is skipped.
        if (!e.alive->load()) continue;
        if (e.delivery == Delivery::Immediate) {
            (*e.handler)(*shared);
        } else {
            onMain([handler = e.handler, alive = e.alive, shared] {
                if (alive->load()) (*handler)(*shared);
            });
        }
    }
}

void NotificationCenter::post(std::string name) { post(std::move(name), nullptr); }

void NotificationCenter::post(std::string name, Json userInfo, std::any object, const void* sender) {
    post(Notification{std::move(name), std::move(object), std::move(userInfo), sender});
}

// Only an exact name counts: observers registered with an empty name, which match any post, are
// left out when a real name is asked for.
std::size_t NotificationCenter::observerCount(const std::string& name) const {
    std::lock_guard lock(shared_->mutex);
    std::size_t n = 0;
    for (const auto& e : shared_->entries)
        if (e.name == name) ++n;
    return n;
}

} // namespace tarn
