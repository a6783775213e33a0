#include "list/tarn_chat_list_view.h"

#include "core/json_fields.h"
#include "core/scheduler.h"
#include "core/thread_pool.h"

namespace tarn::chat {

namespace {
TaskQueue& chatDecodeQueue() {
    static auto* pool = new ThreadPool("chat-decode", 1); // lives as long as the process
    return *pool;
}
} // namespace

TarnChatListView::TarnChatListView() : TarnChatListView(chatDecodeQueue()) {}

TarnChatListView::TarnChatListView(TaskQueue& decodeQueue) : decodeQueue_(decodeQueue) {
    setBackgroundColor(ui::Color::clear());
    setOpaque(false);
    // The model holds the view weakly: an event after the view is gone sends nothing.
    std::weak_ptr<bool> alive = alive_;
    auto send = [this, alive](const char* event, Json payload) {
        if (alive.expired()) return;
        dispatch(event, payload);
    };
    model_->onSelectRow = [send](const std::string& id) { send("onSelectRow", Json{{"id", id}}); };
    model_->onExpandedChange = [send](const std::vector<std::string>& ids) {
        send("onExpandedChange", Json{{"ids", ids}});
    };
    model_->onMenuAction = [send](const std::string& rowId, const std::string& actionId) {
        send("onMenuAction", Json{{"rowId", rowId}, {"actionId", actionId}});
    };
    model_->onSelectFilter = [send](const std::string& key) { send("onSelectFilter", Json{{"key", key}}); };
    model_->onPressRequests = [send] { send("onPressRequests", Json::object()); };
    model_->onChange = [this, alive](bool animated) {
        if (!alive.expired() && list_) list_->modelChanged(animated);
    };
}

TarnChatListView::~TarnChatListView() {
    alive_.reset();
    model_->onChange = {};
}

QWidget* TarnChatListView::createWidget() {
    auto* list = new ChatListWidget(model_); // owned by ui::View
    list_ = list;
    return list;
}

void TarnChatListView::setData(std::string text) {
    const std::uint64_t generation = ++dataGeneration_;
    ++decoding_;
    std::weak_ptr<bool> alive = alive_;
    decodeQueue_.post([this, alive, generation, text = std::move(text)] {
        auto decoded = std::make_shared<json::JsonResult<ChatListData>>(decodeChatListData(text));
        // `this` is touched only on the main thread, where the view goes, and only while it lives.
        onMain([this, alive, generation, decoded] {
            if (alive.expired()) return;
            --decoding_;
            model_->applyDecoded(std::move(*decoded), generation == dataGeneration_);
        });
    });
}

void TarnChatListView::setInitialExpanded(const Json& ids) {
    if (appliedInitialExpanded_) return;
    appliedInitialExpanded_ = true;
    std::set<std::string> open;
    if (ids.is_array())
        for (const auto& id : ids)
            if (id.is_string()) open.insert(id.get<std::string>());
    model_->setExpanded(std::move(open));
}

void TarnChatListView::declare(host::ViewBuilder<TarnChatListView>& v) {
    using host::ArgType;
    v.events({"onSelectRow", "onExpandedChange", "onMenuAction", "onSelectFilter", "onPressRequests"})
        .prop("data", ArgType::String,
              [](TarnChatListView& view, const Json& j) {
                  if (j.is_string()) view.setData(j.get<std::string>());
              })
        .prop("scheme", ArgType::String,
              [](TarnChatListView& view, const Json& j) {
                  view.model().setScheme(j.is_string() ? j.get<std::string>() : std::string());
              })
        .prop("initialExpanded", ArgType::StringArray,
              [](TarnChatListView& view, const Json& j) { view.setInitialExpanded(j); });
}

} // namespace tarn::chat
