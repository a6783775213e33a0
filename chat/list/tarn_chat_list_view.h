#pragma once
// TarnChatListView: the chat list of one JSON document. Props `data`,
// `scheme` and `initialExpanded`; the events `onSelectRow`,
// `onExpandedChange`, `onMenuAction`, `onSelectFilter`, `onPressRequests`.
#include <memory>

#include <QPointer>

#include "host/module_definition.h"
#include "host/native_ui_view.h"
#include "list/chat_list_model.h"
#include "list/chat_list_widget.h"

namespace tarn::chat {

class TarnChatListView : public host::NativeUIView {
public:
    TarnChatListView();
    ~TarnChatListView() override;

    static void declare(host::ViewBuilder<TarnChatListView>& v);

    ChatListModel& model() { return *model_; }
    ChatListWidget* list() const { return list_; }

    void setData(const std::string& text);
    void setInitialExpanded(const Json& ids);

protected:
    QWidget* createWidget() override;

private:
    // Shared with the widget, which its parent may delete before or after this view.
    std::shared_ptr<ChatListModel> model_ = std::make_shared<ChatListModel>();
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
    bool appliedInitialExpanded_ = false;
    QPointer<ChatListWidget> list_;
};

} // namespace tarn::chat
