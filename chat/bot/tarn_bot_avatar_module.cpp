/*
 * Registers the avatar view with the script host: one callback makes a view, the other declares
 * the props that scripts may set.
 */
#include "bot/tarn_bot_avatar_module.h"

#include "bot/tarn_bot_avatar_view.h"

namespace tarn::bot {

host::ModuleDefinition TarnBotAvatarModule::definition() {
    host::ModuleDefinition d("TarnBotAvatar");
    d.view<TarnBotAvatarView>(
        "TarnBotAvatarView", [] { return std::make_unique<TarnBotAvatarView>(); },
        [](host::ViewBuilder<TarnBotAvatarView>& v) { TarnBotAvatarView::declare(v); });
    return d;
}

} // namespace tarn::bot
