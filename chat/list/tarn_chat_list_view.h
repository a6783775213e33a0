#pragma once
// TarnChatListView: the chat list of one JSON document. Props `data`,
// `scheme` and `initialExpanded`; the events `onSelectRow`,
// `onExpandedChange`, `onMenuAction`, `onSelectFilter`, `onPressRequests`.
// A document decodes on a worker (ten thousand rows take longer than a
// frame); the main thread only puts the result in place. Of documents set
// in a row the newest is decoded first and the older ones are dropped once
// it decodes; only when it fails is the one before it tried, and so on.
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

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

    // Documents set and not yet decoded, shared with the decoding worker; the
    // lock is held only to take or drop texts.
    struct PendingDocuments {
        std::mutex lock;
        std::vector<std::pair<std::uint64_t, std::string>> texts; // oldest first
        bool draining = false;                                    // a decode task is posted
    };
    void setInitialExpanded(const Json& ids);

protected:
    QWidget* createWidget() override;

private:
    // Decodes the newest pending document on the decode queue, then posts itself again while any is left.
    static void decodeNewest(TaskQueue& queue, std::shared_ptr<PendingDocuments> pending, std::weak_ptr<bool> alive,
                             TarnChatListView* view);
    void landDecoded(std::uint64_t generation, std::size_t dropped, json::JsonResult<ChatListData> decoded);

    // Shared with the widget, which its parent may delete before or after this view.
    std::shared_ptr<ChatListModel> model_ = std::make_shared<ChatListModel>();
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
    bool appliedInitialExpanded_ = false;
    TaskQueue& decodeQueue_;
    std::shared_ptr<PendingDocuments> pending_ = std::make_shared<PendingDocuments>();
    std::uint64_t dataGeneration_ = 0;  // main thread, as the two below
    std::uint64_t shownGeneration_ = 0; // of the document in the model
    std::size_t decoding_ = 0;          // documents set whose outcome has not landed
    QPointer<ChatListWidget> list_;
};

} // namespace tarn::chat
