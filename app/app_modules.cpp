/*
 * Fills one registry with what the application's JavaScript can require by name, on top of the
 * host's own packages. A module is registered either by its type alone or through a factory
 * lambda, used where the instance needs parts chosen here: a menu view, an editor platform or the
 * updater's version data. Beside the modules, app delegate subscribers go into the list that
 * belongs to the same registry. The sequence carries meaning, because the scene module shares a
 * view name with a component and has to come after it. One step reaches beyond the registry: it
 * sets the process-wide scene capture service.
 */
#include "app_modules.h"

#include "assist/sp_assist_services.h"
#include "audio/tarn_audio_module.h"
#include "bot/tarn_bot_avatar_module.h"
#include "bridge/export_capture_service.h"
#include "bridge/tarn_scene3d_module.h"
#include "capture/tarn_camera_module.h"
#include "context-menu/tarn_context_menu_view.h"
#include "core/json_fields.h"
#include "editor/sp_qt_pasteboard.h"
#include "editor/tarn_screenplay_module.h"
#include "engine/tarn_live_view_module.h"
#include "host/menu_view.h"
#include "host/native_ui_view.h"
#include "lan/tarn_lan_module.h"
#include "list/tarn_chat_list_module.h"
#include "mesh-gradient/tarn_mesh_gradient_view.h"
#include "multi-date-picker/tarn_multi_date_picker_view.h"
#include "orb/tarn_orb_view.h"
#include "rich-text/tarn_rich_text_module.h"
#include "scroll-edge/scroll_edge.h"
#include "services/address_search.h"
#include "services/ai_module.h"
#include "services/alarm_module.h"
#include "services/app_attest.h"
#include "services/photo_picker.h"
#include "services/updater.h"
#include "services/vision.h"
#include "services/voice.h"
#include "services/weather.h"
#include "settings-list/tarn_settings_list_module.h"
#include "shell/tarn_caller_id_module.h"
#include "shell/tarn_handoff_module.h"
#include "shell/tarn_keys_module.h"
#include "shell/tarn_menu_view.h"
#include "shell/tarn_orientation_module.h"
#include "showcase/tarn_auth_showcase_module.h"
#include "signin/tarn_app_lock_module.h"
#include "signin/tarn_apple_button_module.h"
#include "signin/tarn_passkey_module.h"
#include "tab-gestures/tarn_tab_gestures_module.h"
#include "timecode/tarn_timecode_module.h"
#include "title-menu/tarn_drop_zone_view.h"
#include "title-menu/tarn_nav_style_view.h"
#include "title-menu/tarn_title_menu_view.h"
#include "ui/application.h"
#include "variable-blur/tarn_variable_blur_view.h"
#include "view-modifiers/view_modifiers.h"
#include "widgetbridge/tarn_shared_files_module.h"

namespace tarn {

// The names given here are the ones scripts use, as in Tarn.requireModule('TarnKeys') or
// 'TarnSettingsList.TarnSettingsListView', so renaming a string breaks its callers without a
// compile error.
void registerAppModules(host::ModuleRegistry& registry) {
    host::registerHostPackages(registry);
    registry.registerModule<shell::TarnKeysModule>("TarnKeys");
    // The host's menu package, with the shell's key commands in its menus.
    registry.registerModule("MenuView", [] {
        // Two factories are nested: the outer one makes the package module, and the inner one is
        // handed to it for making views. The inner one returns the shell's TarnMenuView, which is
        // how that view gets into a host package that is given only a callable.
        return std::make_unique<host::MenuPackageModule>([] { return std::make_unique<shell::TarnMenuView>(); });
    });
    // Editor views on the Qt text view and the desktop clipboard, with the writing assistance.
    registry.registerModule("TarnScreenplay", [] {
        return std::make_unique<TarnScreenplayModule>([] {
            // The platform is built inside the inner lambda, so each call starts from a fresh Qt
            // platform and sets the assistance on that copy before returning it.
            SPEditorPlatform p = spQtEditorPlatform();
            p.assist = spAssistServices();
            return p;
        });
    });
    registry.registerModule<shell::TarnHandoffModule>("TarnHandoff");
    // The subscriber is created apart from its module and gets no reference to it. The shared
    // pointer passed here is the only one this function makes, so the registry's list decides how
    // long the subscriber lives.
    host::subscribersOf(registry).add(std::make_shared<shell::TarnHandoffAppDelegateSubscriber>());
    registry.registerModule<shell::TarnCallerIdModule>("TarnCallerId");
    registry.registerModule<shell::TarnOrientationModule>("TarnOrientation");
    registry.registerModule<audio::TarnAudioModule>("TarnAudio");
    host::subscribersOf(registry).add(std::make_shared<shell::TarnOrientationAppDelegateSubscriber>());
    registry.registerModule<lan::TarnLanModule>("TarnLan");
    registry.registerModule<timecode::TarnTimecodeModule>("TarnTimecode");
    host::subscribersOf(registry).add(std::make_shared<timecode::TarnTimecodeAppDelegateSubscriber>());
    registry.registerModule<camera::TarnCameraModule>("TarnCamera");
    registry.registerModule<liveview::TarnLiveViewModule>("TarnLiveView");
    // No lock state is passed in here, while the lock tests register this same name with a factory
    // that supplies their own TarnAppLockState.
    registry.registerModule<signin::TarnAppLockModule>("TarnAppLock");
    registry.registerModule<widgets::TarnSharedFilesModule>("TarnSharedFiles");
    host::subscribersOf(registry).add(std::make_shared<widgets::TarnSharedFilesAppDelegateSubscriber>());
    host::subscribersOf(registry).add(std::make_shared<signin::TarnAppLockAppDelegateSubscriber>());
    registry.registerModule<signin::TarnAppleButtonModule>("TarnAppleButton");
    registry.registerModule<signin::TarnPasskeyModule>("TarnPasskey");
    registry.registerModule<showcase::TarnAuthShowcaseModule>("TarnAuthShowcase");
    registry.registerModule<services::TarnAlarmModule>("TarnAlarm");
    registry.registerModule<services::TarnAppAttestModule>("TarnAppAttest");
    registry.registerModule<services::TarnAIModule>("TarnAI");
    registry.registerModule<services::TarnAddressSearchModule>("TarnAddressSearch");
    registry.registerModule<services::TarnWeatherModule>("TarnWeather");
    registry.registerModule<services::TarnPhotoPickerModule>("TarnPhotoPicker");
    registry.registerModule<services::TarnVoiceModule>("TarnVoice");
    registry.registerModule<services::TarnVisionModule>("TarnVision");
    registry.registerModule("TarnUpdater", [] {
        services::UpdaterOptions options;
        // The application is looked up when the factory is called, not while modules are being
        // registered. If there is none by then, the options keep their defaults and the module is
        // still created.
        if (auto* app = ui::Application::shared()) {
            const Json& info = app->infoDictionary();
            auto text = [&](const char* key, std::string& out) {
                // Writes only when the key exists and holds a string. A build stored as the number
                // 42, for example, is skipped and leaves options.build at its default, with no
                // conversion and no exception from get.
                if (auto it = info.find(key); it != info.end() && it->is_string()) out = it->get<std::string>();
            };
            text("CFBundleShortVersionString", options.version);
            text("CFBundleVersion", options.build);
        }
        return std::make_unique<services::TarnUpdaterModule>(std::move(options));
    });
    registry.registerModule<richtext::TarnRichTextModule>("TarnRichText");
    registry.registerModule<chat::TarnChatListModule>("TarnChatList");
    registry.registerModule<bot::TarnBotAvatarModule>("TarnBotAvatar");
    registry.registerModule<components::TarnSettingsListModule>("TarnSettingsList");
    registry.registerModule<components::TarnMultiDatePickerModule>("TarnMultiDatePicker");
    registry.registerModule<components::TarnMeshGradientModule>("TarnMeshGradient");
    registry.registerModule<components::TarnVariableBlurModule>("TarnVariableBlur");
    registry.registerModule<components::TarnContextMenuModule>("TarnContextMenu");
    registry.registerModule<components::TarnTitleMenuModule>("TarnTitleMenu");
    registry.registerModule<components::TarnDropZoneModule>("TarnDropZone");
    registry.registerModule<components::TarnNavStyleModule>("TarnNavStyle");
    registry.registerModule<components::TarnTabGesturesModule>("TarnTabGestures");
    registry.registerModule<components::TarnOrbModule>("TarnOrb");
    registry.registerModule<components::TarnScrollEdgeModule>("TarnScrollEdge");
    registry.registerModule<components::TarnSwiftUIModifiersModule>("TarnSwiftUIModifiers");
    // Takes the whole registry instead of a module name, and runs once the host packages and the
    // components above are registered but before the scene module is.
    components::addAccessibilityIdentifierProp(registry);
    host::subscribersOf(registry).add(std::make_shared<components::TarnLargeTitleAppDelegateSubscriber>());
    // After the components: a bare "TarnContextMenuView" stays theirs; the scene's is
    // "TarnScene3D.TarnContextMenuView".
    previs::SceneCaptureService::setShared(&previs::ExportCaptureService::instance());
    registry.registerModule<previs::TarnScene3DModule>("TarnScene3D");
}

} // namespace tarn
