#pragma once
// TarnChatList: one native view, the chat list; no constants, functions or events.
#include "host/native_module.h"

namespace tarn::chat {

class TarnChatListModule : public host::NativeModule {
public:
    host::ModuleDefinition definition() override;
};

} // namespace tarn::chat
