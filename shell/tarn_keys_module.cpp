/*
 * Carries settings from JavaScript into UserDefaults and the shell's notifications back out as
 * events. A storing function compares its argument with what is stored and writes only a
 * difference; a new menu model or org shortcut list then also asks the main thread for a menu
 * rebuild. setSemaforVertical stores nothing and passes its flag on as a notification. In the
 * other direction, startObserving registers handlers on the main queue that turn notifications
 * into events, until stopObserving drops their tokens. The overlay flag joins the two directions:
 * setOverlayOpen writes it, and forward reads it back for the events it sends.
 */
#include "shell/tarn_keys_module.h"

#include "core/scheduler.h"
#include "core/user_defaults.h"
#include "shell/app_delegate.h"
#include "shell/editor_keys_view.h"
#include "shell/key_views.h"
#include "shell/menu_model.h"
#include "ui/application.h"

namespace tarn::shell {

namespace {
using host::ArgType;
using host::ModuleError;
using CallResult = Expected<Json, ModuleError>;

// The strings of a JavaScript array; an element of another type is an error.
Expected<std::vector<std::string>, ModuleError> strings(const Json& array, const char* function) {
    std::vector<std::string> out;
    for (const auto& e : array) {
        if (!e.is_string())
            return unexpected(
                ModuleError{"ERR_ARGUMENT_TYPE", std::string("Funkce ") + function + " čeká pole textů."});
        out.push_back(e.get<std::string>());
    }
    return out;
}

// Stores a value the JavaScript layer sent; the defaults' size bound is a
// bad argument of the calling function.
Expected<void, ModuleError> store(const char* key, Json value, const char* function) {
    // A refusal by update becomes ERR_ARGUMENTS with the bound in its text; the function name
    // serves only that message.
    if (UserDefaults::standard().update(key, std::move(value))) return {};
    return unexpected(ModuleError{"ERR_ARGUMENTS", std::string("Funkce ") + function +
                                                       " dostala příliš velký text (nejvýše " +
                                                       std::to_string(UserDefaults::kMaxValueBytes) + " bajtů)."});
}

// Lenient where strings() is strict: a missing key, a value that is no array and elements that are
// no strings are passed over. A missing key therefore equals an empty list, and storing [] over
// nothing counts as no change.
std::vector<std::string> storedStrings(const char* key) {
    std::vector<std::string> out;
    auto v = UserDefaults::standard().value(key);
    if (!v || !v->is_array()) return out;
    for (const auto& e : *v)
        if (e.is_string()) out.push_back(e.get<std::string>());
    return out;
}

void requestMenuRebuild() {
    // The application is looked up when the block runs, not when it is queued; if there is none by
    // then, the request is dropped.
    onMain([] {
        if (ui::Application* app = ui::Application::shared()) app->mainMenuSystem().setNeedsRebuild();
    });
}
} // namespace

host::ModuleDefinition TarnKeysModule::definition() {
    return host::ModuleDefinition("TarnKeys")
        .events({"onCloseRequest", "onShortcut", "onMenuAction"})
        .onStartObserving([this] { startObserving(); })
        .onStopObserving([this] { stopObserving(); })
        .function("setOverlayOpen", {host::arg(ArgType::Bool)},
                  [](const host::Args& a) -> CallResult {
                      // Stored (and so written) only when it changes.
                      UserDefaults::standard().set(kOverlayOpenKey, a.boolean(0));
                      return nullptr;
                  })
        .function("setActiveShortcuts", {host::arg(ArgType::Array)},
                  [](const host::Args& a) -> CallResult {
                      // Checked whole before anything is stored: ["a", 2] is refused and the old
                      // list stays.
                      auto ids = strings(a[0], "setActiveShortcuts");
                      if (!ids) return unexpected(ids.error());
                      // Order counts here: ["b","a"] after ["a","b"] is a change and is stored.
                      if (storedStrings(kActiveShortcutsKey) != *ids)
                          if (auto r = store(kActiveShortcutsKey, Json(*ids), "setActiveShortcuts"); !r)
                              return unexpected(r.error());
                      return nullptr;
                  })
        .function("setMenuModel", {host::arg(ArgType::String)},
                  [](const host::Args& a) -> CallResult {
                      std::string model = a.string(0);
                      // Nothing stored is not the same as an empty model, so a first call with ""
                      // still stores and rebuilds.
                      auto stored = UserDefaults::standard().string(kMenuModelKey);
                      if (stored && *stored == model) return nullptr;
                      if (auto r = store(kMenuModelKey, std::move(model), "setMenuModel"); !r)
                          return unexpected(r.error());
                      // Only after a successful store, so that the rebuild comes when the new
                      // model is already in place.
                      requestMenuRebuild();
                      return nullptr;
                  })
        .function("setSemaforVertical", {host::arg(ArgType::Bool)},
                  [](const host::Args& a) -> CallResult {
                      bool vertical = a.boolean(0);
                      // Captured by value, since the block can run after this call has returned.
                      onMain([vertical] {
                          NotificationCenter::defaultCenter().post(kSemaforVerticalNotification,
                                                                   Json{{"vertical", vertical}});
                      });
                      return nullptr;
                  })
        .function("setOrgShortcuts", {host::arg(ArgType::Array)},
                  [](const host::Args& a) -> CallResult {
                      auto ids = strings(a[0], "setOrgShortcuts");
                      if (!ids) return unexpected(ids.error());
                      // Cut before the comparison. The stored list is already cut, so an uncut
                      // list of twelve would look changed on every call and rebuild the menu each
                      // time.
                      if (ids->size() > kMaxOrgShortcuts) ids->resize(kMaxOrgShortcuts);
                      if (storedStrings(kOrgShortcutsKey) == *ids) return nullptr;
                      if (auto r = store(kOrgShortcutsKey, Json(*ids), "setOrgShortcuts"); !r)
                          return unexpected(r.error());
                      requestMenuRebuild();
                      return nullptr;
                  })
        .view<TarnKeysView>("TarnKeysView", [](host::ViewBuilder<TarnKeysView>& v) { TarnKeysView::declare(v); })
        .view<TarnEditorKeysView>("TarnEditorKeysView",
                                  [](host::ViewBuilder<TarnEditorKeysView>& v) { TarnEditorKeysView::declare(v); })
        .view<TarnReturnKeyView>("TarnReturnKeyView",
                                 [](host::ViewBuilder<TarnReturnKeyView>& v) { TarnReturnKeyView::declare(v); })
        .view<TarnSecondaryClickView>("TarnSecondaryClickView", [](host::ViewBuilder<TarnSecondaryClickView>& v) {
            TarnSecondaryClickView::declare(v);
        });
}

// isObserving looks at closeObserver_ alone, so the three tokens must be set and reset together.
// The handlers capture this, so the module must outlive their registration.
void TarnKeysModule::startObserving() {
    if (isObserving()) return; // never twice: every event would be sent twice
    auto& center = NotificationCenter::defaultCenter();
    closeObserver_ = center.addObserver(kCloseRequestNotification, Delivery::MainQueue, [this](const Notification& n) {
        // The kind when userInfo is no object or has no string "kind": a close request still
        // raises an event then, while forward drops what it can't read.
        std::string kind = "escape";
        if (n.userInfo->is_object())
            if (auto it = n.userInfo->find("kind"); it != n.userInfo->end() && it->is_string())
                kind = it->get<std::string>();
        sendEvent("onCloseRequest", Json{{"kind", kind}});
    });
    shortcutObserver_ = center.addObserver(kShortcutNotification, Delivery::MainQueue,
                                           [this](const Notification& n) { forward("onShortcut", n); });
    menuObserver_ = center.addObserver(kMenuActionNotification, Delivery::MainQueue,
                                       [this](const Notification& n) { forward("onMenuAction", n); });
}

// A notification posted but still queued does not reach its handler after this.
void TarnKeysModule::stopObserving() {
    closeObserver_.reset();
    shortcutObserver_.reset();
    menuObserver_.reset();
}

// Sends the event only when userInfo is an object with a string "id"; anything else is dropped
// silently. Only the id is passed on, so other fields of userInfo don't reach JavaScript.
void TarnKeysModule::forward(const char* event, const Notification& n) const {
    if (!n.userInfo->is_object()) return;
    auto it = n.userInfo->find("id");
    if (it == n.userInfo->end() || !it->is_string()) return;
    // The flag as it is now, not as it was when the command was chosen.
    sendEvent(event,
              Json{{"id", it->get<std::string>()}, {"overlay", UserDefaults::standard().boolValue(kOverlayOpenKey)}});
}

} // namespace tarn::shell
