#pragma once
// TarnBotAvatar: one native view, the bot character; no constants, functions or events.
#include "host/native_module.h"

namespace tarn::bot {

class TarnBotAvatarModule : public host::NativeModule {
public:
    host::ModuleDefinition definition() override;
};

} // namespace tarn::bot
