#pragma once
// TarnChatListView: the chat list of one JSON document. Props `data`,
// `scheme` and `initialExpanded`; the events `onSelectRow`,
// `onExpandedChange`, `onMenuAction`, `onSelectFilter`, `onPressRequests`.
// A document decodes on a worker (ten thousand rows take longer than a
// frame); the main thread only puts the result in place, and only the
// latest document set is shown.
#include <cstdint>
#include <memory>
#include <string>

#include <QPointer>

#include "core/task_queue.h"
#include "host/module_definition.h"
#include "host/native_ui_view.h"
#include "list/chat_list_model.h"
#include "list/chat_list_widget.h"

namespace tarn::chat {

class TarnChatListView : public host::NativeUIView {
public:
    TarnChatListView();
    // Decodes on `decodeQueue`, which must outlive the work posted there.
    explicit TarnChatListView(TaskQueue& decodeQueue);
    ~TarnChatListView() override;

    static void declare(host::ViewBuilder<TarnChatListView>& v);

    ChatListModel& model() { return *model_; }
    ChatListWidget* list() const { return list_; }

    void setData(std::string text);
    // A document set is still decoding.
    bool decoding() const { return decoding_ > 0; }
    void setInitialExpanded(const Json& ids);

protected:
    QWidget* createWidget() override;

private:
    // Shared with the widget, which its parent may delete before or after this view.
    std::shared_ptr<ChatListModel> model_ = std::make_shared<ChatListModel>();
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
    bool appliedInitialExpanded_ = false;
    TaskQueue& decodeQueue_;
    std::uint64_t dataGeneration_ = 0; // main thread, as decoding_
    int decoding_ = 0;
    QPointer<ChatListWidget> list_;
};

} // namespace tarn::chat
