#pragma once
// The host menu package's menu view with key commands: an action description
// that names "keyInput" (and "keyModifiers") becomes a key command whose
// property list names this view and the item. When any such command fires,
// the application delegate posts "cz.tarn.menuKeyCommand" and only the view
// that built it reports the item, as if it had been chosen.
#include <any>
#include <string>

#include "core/notification_center.h"
#include "host/menu_view.h"

namespace tarn::shell {

class TarnMenuView : public host::MenuView {
public:
    TarnMenuView();
    ~TarnMenuView() override;

    const std::string& keyToken() const { return keyToken_; }
    // Reports the item when the property list is {"t": this view's token, "id": text}.
    void handleMenuKeyCommand(const std::any& propertyList);

protected:
    ui::MenuElementPtr buildElement(const host::MenuActionRecord& action) override;

private:
    std::string keyToken_;
    ObserverToken keyObserver_;
};

} // namespace tarn::shell
