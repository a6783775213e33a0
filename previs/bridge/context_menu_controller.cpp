/*
 * Opens context menus whose items arrive asynchronously from whoever answers a request. Opening a
 * menu registers a fresh id with a shared broker, announces it through a callback, then waits for
 * the items until an answer or a timeout. The answer becomes a tree of native menu elements, which
 * is presented. A choice travels back with the request id, either straight from a command's
 * handler or through a key command's property list. Broker and controller keep separate lifetimes
 * for an id, so a choice arriving shortly after the menu closes can still be matched.
 */
#include "bridge/context_menu_controller.h"

#include <QUuid>

#include "core/json_box.h"
#include "core/scheduler.h"
#include "shell/app_delegate.h"
#include "ui/application.h"
#include "ui/key_input.h"

namespace tarn::previs {

ContextMenuBroker& ContextMenuBroker::shared() {
    static ContextMenuBroker broker;
    return broker;
}

// Reusing an id first answers the old entry's waiters with an empty list, then starts a fresh
// entry. The entry must exist before items() or resolve() is called, as neither creates one.
void ContextMenuBroker::begin(const std::string& id, double lifetime) {
    cancel(id);
    Pending& p = pending_[id];
    p.expiry = afterOnMain(lifetime, [this, id] { cancel(id); });
}

// Calls done at once, inside this call, when the id is unknown (empty list) or already resolved
// (stored list). Otherwise the callback is queued until resolve(), timeOut() or cancel().
void ContextMenuBroker::items(const std::string& id, double timeout, std::function<void(MenuItems)> done) {
    auto it = pending_.find(id);
    if (it == pending_.end()) return done({});
    if (it->second.items) return done(*it->second.items);
    it->second.waiters.push_back(std::move(done));
    // The first waiter sets the deadline for all. If one waits 5 s and another joins 3 s later,
    // both are answered at the 5 s mark.
    if (!it->second.timer.pending()) it->second.timer = afterOnMain(timeout, [this, id] { timeOut(id); });
}

void ContextMenuBroker::resolve(const std::string& id, MenuItems items) {
    auto it = pending_.find(id);
    if (it == pending_.end()) return;
    // Waiters are moved out before being run because one may call back into the broker and change
    // pending_. The loop passes the local items for the same reason, not the stored copy.
    auto waiters = std::move(it->second.waiters);
    it->second.waiters.clear();
    it->second.items = items;
    it->second.timer.cancel();
    for (auto& w : waiters) w(items);
}

// A timeout counts as an empty answer and is stored like one, so later items() calls get the empty
// list immediately.
void ContextMenuBroker::timeOut(const std::string& id) {
    auto it = pending_.find(id);
    if (it != pending_.end() && !it->second.items) resolve(id, {});
}

void ContextMenuBroker::cancel(const std::string& id) {
    auto it = pending_.find(id);
    if (it == pending_.end()) return;
    auto waiters = std::move(it->second.waiters);
    // Erased before the waiters run, so a waiter that asks again for this id finds it gone.
    pending_.erase(it);
    for (auto& w : waiters) w({});
}

// Replaces the expiry set by begin(), so the entry lasts kLiveAfterClose from now.
void ContextMenuBroker::closed(const std::string& id) {
    auto it = pending_.find(id);
    if (it == pending_.end()) return;
    it->second.expiry = afterOnMain(kLiveAfterClose, [this, id] { cancel(id); });
}

// All or nothing: {"t":"a","id":"b"} converts, but {"t":"a","id":1} gives nullopt because one
// value isn't a string. An empty object gives an empty map.
std::optional<std::map<std::string, std::string>> textDictionary(const Json& list) {
    if (!list.is_object()) return std::nullopt;
    std::map<std::string, std::string> out;
    for (const auto& [k, v] : list.items()) {
        if (!v.is_string()) return std::nullopt;
        out[k] = v.get<std::string>();
    }
    return out;
}

ContextMenuController::ContextMenuController() {
    keyObserver_ = NotificationCenter::defaultCenter().addObserver(
        shell::kMenuKeyCommandNotification, Delivery::MainQueue,
        [this, alive = std::weak_ptr<bool>(alive_)](const Notification& n) {
            // The weak pointer is tested before this is touched, since a queued notification may
            // be delivered after the controller is destroyed.
            if (alive.expired()) return;
            if (const Json* list = std::any_cast<Json>(&n.object)) handlePropertyList(*list);
        });
}

ContextMenuController::~ContextMenuController() { alive_.reset(); }

// Returns the request id, or nullopt if the menu is refused. Without a target callback the menu
// opens with no target id; with one, a point that yields no target refuses it.
std::optional<std::string> ContextMenuController::open(ui::Point at, bool touchLongPress) {
    if (!isEnabled) return std::nullopt;
    if (touchLongPress && !allowsTouchLongPress) return std::nullopt;
    std::optional<std::string> targetId;
    if (target) {
        auto t = target(at);
        if (!t) return std::nullopt;
        targetId = t->id;
    }
    const std::string requestId = QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper().toStdString();
    auto& broker = ContextMenuBroker::shared();
    // A menu that never closes is still forgotten once its wait and live window are over.
    broker.begin(requestId, timeout + ContextMenuBroker::kLiveAfterClose);
    liveRequests_.insert(requestId);
    forgetting_[requestId] = afterOnMain(timeout + ContextMenuBroker::kLiveAfterClose,
                                         [this, requestId] { liveRequests_.erase(requestId); });
    ++requestsSent_;
    // Runs after the broker entry exists, so the receiver may resolve the request right here. The
    // items() call below then finds the stored answer and presents the menu before open() returns.
    if (onRequest) onRequest(requestId, targetId, at);
    std::weak_ptr<bool> alive = alive_;
    broker.items(requestId, timeout, [this, alive, requestId, at](MenuItems items) {
        if (alive.expired()) return;
        const std::string tag = kRequestTagPrefix + requestId;
        auto elements = makeElements(items, "", requestId, tag);
        // With nothing to show, the request is treated as a menu that has just closed.
        if (elements.empty() || !present) return closed(requestId);
        forgetting_.erase(requestId); // live while the menu is open
        present(ui::makeMenu("", "", "", 0, std::move(elements)), at, [this, alive, requestId] {
            if (!alive.expired()) closed(requestId);
        });
    });
    return requestId;
}

void ContextMenuController::closed(const std::string& requestId) {
    ContextMenuBroker::shared().closed(requestId);
    // Assigning here replaces an earlier timer for the id, so the live window is counted from the
    // close.
    forgetting_[requestId] = afterOnMain(ContextMenuBroker::kLiveAfterClose, [this, requestId] {
        liveRequests_.erase(requestId);
        forgetting_.erase(requestId);
    });
}

// Splits items into groups at separators. For A, B with separatorBefore, and C, the groups are [A]
// and [B, C], returned as two inline menus. A single group is returned flat, without a wrapper.
std::vector<ui::MenuElementPtr> ContextMenuController::makeElements(const MenuItems& items,
                                                                    const std::string& parentPath,
                                                                    const std::string& requestId,
                                                                    const std::string& tag) {
    std::vector<std::vector<ui::MenuElementPtr>> groups(1);
    for (std::size_t i = 0; i < items.size(); ++i) {
        // A separator on the first item opens no new group, as the current one is still empty.
        if (items[i].separatorBefore.value_or(false) && !groups.back().empty()) groups.emplace_back();
        // Paths use the index in the item list, regardless of grouping: the first child of the
        // third item is "2.0".
        const std::string path = parentPath.empty() ? std::to_string(i) : parentPath + "." + std::to_string(i);
        groups.back().push_back(makeElement(items[i], path, requestId, tag));
    }
    std::erase_if(groups, [](const auto& g) { return g.empty(); });
    if (groups.empty()) return {};
    if (groups.size() == 1) return std::move(groups.front());
    std::vector<ui::MenuElementPtr> out;
    out.reserve(groups.size());
    for (auto& g : groups) out.push_back(ui::makeMenu("", "", "", ui::MenuOption::DisplayInline, std::move(g)));
    return out;
}

ui::MenuElementPtr ContextMenuController::makeElement(const NativeMenuItem& item, const std::string& path,
                                                      const std::string& requestId, const std::string& tag) {
    const std::string image = item.sfSymbol.value_or("");
    // An item with children becomes a submenu, and its id, checked, disabled, destructive and key
    // settings are not used. An empty children list leaves it an ordinary command.
    if (item.children && !item.children->empty()) {
        auto menu =
            ui::makeMenu(item.title, image, "", item.inline_.value_or(false) ? ui::MenuOption::DisplayInline : 0,
                         makeElements(*item.children, path, requestId, tag));
        menu->subtitle = item.subtitle.value_or("");
        return menu;
    }
    int attributes = 0;
    if (item.destructive.value_or(false)) attributes |= ui::MenuAttribute::Destructive;
    if (item.disabled.value_or(false)) attributes |= ui::MenuAttribute::Disabled;
    const std::string identifier = item.id.value_or(path);
    const auto state = item.checked.value_or(false) ? ui::MenuElementState::On : ui::MenuElementState::Off;
    if (item.keyInput && ui::menuKeyCommandsAvailable()) {
        if (auto input = ui::menuKeyInput(*item.keyInput)) {
            Json mods = Json::array();
            for (const auto& m : item.keyModifiers.value_or(std::vector<std::string>{})) mods.push_back(m);
            // The property list carries the tag and identifier as strings, the form
            // textDictionary() accepts, so handlePropertyList() can recover the request. If the
            // key has no mapping, the item falls through to a plain command.
            auto command = ui::makeKeyCommand(item.title, image, ui::kMenuKeyCommandAction, *input,
                                              ui::menuKeyModifiers(mods), Json{{"t", tag}, {"id", identifier}});
            command->attributes = attributes;
            command->state = state;
            if (item.subtitle && !item.subtitle->empty()) command->subtitle = *item.subtitle;
            return command;
        }
    }
    auto action = ui::makeCommand(item.title, image, ui::Action{});
    action->subtitle = item.subtitle.value_or("");
    action->attributes = attributes;
    action->state = state;
    // Reported even after the request left the live set.
    action->handler = [report = onAction, requestId, identifier] {
        if (report) report(requestId, identifier);
    };
    return action;
}

void ContextMenuController::handleKeyCommand(const ui::Command* sender) {
    const Json list = sender ? *sender->propertyList : Json();
    if (auto dict = textDictionary(list)) {
        auto t = dict->find("t");
        // rfind with position 0 matches only at the start, making this a prefix test.
        if (t != dict->end() && t->second.rfind(kRequestTagPrefix, 0) == 0) return handlePropertyList(list);
    }
    // Another menu's command: its owner hears it through the notification.
    std::any object;
    // A null list leaves the object empty, which the observer's any_cast turns into a null pointer
    // and ignores.
    if (!list.is_null()) object = list;
    NotificationCenter::defaultCenter().post(shell::kMenuKeyCommandNotification, nullptr, std::move(object));
}

// Reached both directly and from the notification. Lists lacking either key, carrying another
// prefix or naming a request not live in this controller are dropped, so a controller reports only
// its own requests.
void ContextMenuController::handlePropertyList(const Json& list) {
    auto dict = textDictionary(list);
    if (!dict) return;
    auto t = dict->find("t");
    auto id = dict->find("id");
    if (t == dict->end() || id == dict->end() || t->second.rfind(kRequestTagPrefix, 0) != 0) return;
    const std::string requestId = t->second.substr(std::string(kRequestTagPrefix).size());
    if (!liveRequests_.count(requestId)) return;
    if (onAction) onAction(requestId, id->second);
}

} // namespace tarn::previs
