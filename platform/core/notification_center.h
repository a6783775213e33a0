#pragma once
// In-process notifications: a name, an optional sending object and user info
// as JSON. Observers run in registration order, at once on the posting thread
// or later on the main queue.
#include <any>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "core/json_box.h"
#include "core/json_fwd.h"

namespace tarn {

struct Notification {
    std::string name;
    std::any object;              // what the notification is about (a string, a box, ...)
    JsonBox userInfo;             // null when absent
    const void* sender = nullptr; // identity used to filter observers
};

enum class Delivery { Immediate, MainQueue };

class NotificationCenter;

// Unregisters its observer when destroyed; detach() keeps it for the process.
class ObserverToken {
public:
    ObserverToken() = default;
    ~ObserverToken() { reset(); }
    ObserverToken(ObserverToken&& o) noexcept : center_(std::move(o.center_)), id_(o.id_) { o.id_ = 0; }
    ObserverToken& operator=(ObserverToken&& o) noexcept;
    ObserverToken(const ObserverToken&) = delete;
    ObserverToken& operator=(const ObserverToken&) = delete;

    void reset();
    void detach() {
        center_.reset();
        id_ = 0;
    }
    bool active() const { return id_ != 0; }

private:
    friend class NotificationCenter;
    struct Shared;
    ObserverToken(std::weak_ptr<Shared> c, std::uint64_t id) : center_(std::move(c)), id_(id) {}
    std::weak_ptr<Shared> center_;
    std::uint64_t id_ = 0;
};

class NotificationCenter {
public:
    using Handler = std::function<void(const Notification&)>;

    NotificationCenter();
    ~NotificationCenter();
    NotificationCenter(const NotificationCenter&) = delete;
    NotificationCenter& operator=(const NotificationCenter&) = delete;

    static NotificationCenter& defaultCenter();

    // An empty name observes every notification; a null sender any sender.
    [[nodiscard]] ObserverToken addObserver(std::string name, Delivery delivery, Handler handler,
                                            const void* sender = nullptr);
    void post(Notification n);
    void post(std::string name);
    void post(std::string name, Json userInfo, std::any object = {}, const void* sender = nullptr);

    std::size_t observerCount(const std::string& name) const;

private:
    friend class ObserverToken;
    std::shared_ptr<ObserverToken::Shared> shared_;
};

} // namespace tarn
