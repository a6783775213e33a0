#pragma once
// TarnSettingsListView: the settings list of one JSON document. Props
// `data`, `accent`, `scheme`, `searchPlaceholder`, `searchEnabled`; events
// `onPressRow` and `onSelectMenuOption`.
#include <memory>

#include <QPointer>

#include "host/module_definition.h"
#include "host/native_ui_view.h"
#include "settings-list/settings_list_data.h"
#include "settings-list/settings_list_widget.h"

namespace tarn::components {

class TarnSettingsListView : public host::NativeUIView {
public:
    TarnSettingsListView();
    ~TarnSettingsListView() override;

    static void declare(host::ViewBuilder<TarnSettingsListView>& v);

    SettingsListModel& model() { return *model_; }
    SettingsListWidget* list() const { return list_; }

protected:
    QWidget* createWidget() override;

private:
    // Shared with the widget, which its parent may delete before or after this view.
    std::shared_ptr<SettingsListModel> model_ = std::make_shared<SettingsListModel>();
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
    QPointer<SettingsListWidget> list_;
};

} // namespace tarn::components
