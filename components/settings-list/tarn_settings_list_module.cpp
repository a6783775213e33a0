/*
 * Builds the definition that registers one native view type, leaving the view's own static declare
 * to fill in its props and events.
 */
#include "settings-list/tarn_settings_list_module.h"

#include "settings-list/tarn_settings_list_view.h"

namespace tarn::components {

host::ModuleDefinition TarnSettingsListModule::definition() {
    host::ModuleDefinition d("TarnSettingsList");
    d.view<TarnSettingsListView>("TarnSettingsListView",
                                 [](host::ViewBuilder<TarnSettingsListView>& v) { TarnSettingsListView::declare(v); });
    return d;
}

} // namespace tarn::components
