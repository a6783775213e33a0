#pragma once
// Context menus whose entries JavaScript decides when the menu opens. A
// view's controller makes a request id, asks JavaScript through its owner's
// callback, and waits (1.5 s at most) in the process-wide broker for the
// answer that resolveContextMenu brings; then it shows the answered tree.
// Key commands of these menus carry {"t": "tarn-ctx:<request id>", "id"} and
// are honoured while the request is live (open, or closed less than 5 s
// ago). Main thread only; every wait runs on the main queue's clock.
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "core/json_fwd.h"
#include "core/notification_center.h"
#include "core/task_handle.h"
#include "ui/geometry.h"
#include "ui/menu.h"
#include "wire/view_records.h"

namespace tarn::previs {

using MenuItems = std::vector<NativeMenuItem>;

class ContextMenuBroker {
public:
    // A menu stays answerable this long after it closed.
    static constexpr double kLiveAfterClose = 5.0;

    static ContextMenuBroker& shared();

    // Stores an empty entry under the id (replacing one of that id). An entry
    // whose menu never closes is forgotten `lifetime` seconds later.
    void begin(const std::string& id, double lifetime);
    // Calls `done` once with the items: at once when answered (or with none
    // when the id is unknown), else on the answer, on the timeout (empty) or
    // on a cancel (empty).
    void items(const std::string& id, double timeout, std::function<void(MenuItems)> done);
    void resolve(const std::string& id, MenuItems items);
    void timeOut(const std::string& id);
    void cancel(const std::string& id);
    // The menu closed: the entry goes kLiveAfterClose seconds from now.
    void closed(const std::string& id);

    bool holds(const std::string& id) const { return pending_.count(id) != 0; }
    std::size_t size() const { return pending_.size(); }

private:
    struct Pending {
        std::optional<MenuItems> items;
        std::vector<std::function<void(MenuItems)>> waiters;
        TaskHandle timer;
        TaskHandle expiry;
    };
    std::map<std::string, Pending> pending_;
};

// The object a menu is about; no id: the empty background.
struct ContextMenuTarget {
    std::optional<std::string> id;
};

class ContextMenuController {
public:
    static constexpr const char* kRequestTagPrefix = "tarn-ctx:";

    ContextMenuController();
    ~ContextMenuController();
    ContextMenuController(const ContextMenuController&) = delete;
    ContextMenuController& operator=(const ContextMenuController&) = delete;

    bool isEnabled = true;
    bool allowsTouchLongPress = true;
    const double timeout = 1.5;
    // None: no menu at that point. Unset: a menu anywhere, about nothing.
    std::function<std::optional<ContextMenuTarget>(ui::Point)> target;
    std::function<void(const std::string& requestId, const std::optional<std::string>& targetId, ui::Point at)>
        onRequest;
    std::function<void(const std::string& requestId, const std::string& itemId)> onAction;
    // Shows the built menu at the point; `closed` must run once it is gone.
    std::function<void(ui::MenuPtr menu, ui::Point at, std::function<void()> closed)> present;

    // A secondary click (or a touch long press) at a point: makes the request,
    // asks JavaScript once and shows what the broker answers. Answers the
    // request id, none when no menu opens.
    std::optional<std::string> open(ui::Point at, bool touchLongPress = false);

    const std::set<std::string>& liveRequests() const { return liveRequests_; }
    int requestsSent() const { return requestsSent_; }

    // Elements of an answered tree: groups split by separatorBefore, paths
    // "0", "2.1" for entries without an id.
    std::vector<ui::MenuElementPtr> makeElements(const MenuItems& items, const std::string& parentPath,
                                                 const std::string& requestId, const std::string& tag);
    ui::MenuElementPtr makeElement(const NativeMenuItem& item, const std::string& path, const std::string& requestId,
                                   const std::string& tag);

    // The views' tarnMenuKeyCommand: action.
    void handleKeyCommand(const ui::Command* sender);
    // A fired command's property list; reports it when its request is live.
    void handlePropertyList(const Json& list);

private:
    void closed(const std::string& requestId);

    std::set<std::string> liveRequests_;
    std::map<std::string, TaskHandle> forgetting_;
    int requestsSent_ = 0;
    ObserverToken keyObserver_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

// A text-to-text dictionary, or none.
std::optional<std::map<std::string, std::string>> textDictionary(const Json& list);

} // namespace tarn::previs
