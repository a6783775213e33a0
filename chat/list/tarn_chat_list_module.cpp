/*
 * Builds the host's description of the module by registering its one view type, which declares its
 * own props and events.
 */
#include "list/tarn_chat_list_module.h"

#include "list/tarn_chat_list_view.h"

namespace tarn::chat {

host::ModuleDefinition TarnChatListModule::definition() {
    host::ModuleDefinition d("TarnChatList");
    d.view<TarnChatListView>("TarnChatListView",
                             [](host::ViewBuilder<TarnChatListView>& v) { TarnChatListView::declare(v); });
    return d;
}

} // namespace tarn::chat
