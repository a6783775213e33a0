#pragma once
// TarnKeys: the keyboard and menu bridge. JavaScript stores the menu model,
// the overlay flag and its shortcut lists through it, and hears the shell's
// menu commands and close requests as events. It also declares the key views.
#include "core/notification_center.h"
#include "host/native_module.h"

namespace tarn::shell {

inline constexpr const char* kShortcutNotification = "cz.tarn.shortcut";
inline constexpr const char* kSemaforVerticalNotification = "TarnSemaforVertical";
inline constexpr const char* kActiveShortcutsKey = "cz.tarn.activeShortcuts";
inline constexpr const char* kOrgShortcutsKey = "cz.tarn.orgShortcuts";
inline constexpr std::size_t kMaxOrgShortcuts = 9;

class TarnKeysModule : public host::NativeModule {
public:
    host::ModuleDefinition definition() override;

    // Observing the shell's notifications while JavaScript listens. Starting
    // again without stopping keeps the observers there are.
    void startObserving();
    void stopObserving();
    bool isObserving() const { return closeObserver_.active(); }

private:
    void forward(const char* event, const Notification& n) const;

    ObserverToken closeObserver_;
    ObserverToken shortcutObserver_;
    ObserverToken menuObserver_;
};

} // namespace tarn::shell
