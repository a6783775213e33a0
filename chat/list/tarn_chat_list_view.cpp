/*
 * Connects the host to the chat list: props go in, and the model's callbacks go out as events.
 * setData queues a document's text and sees that a task is posted; the task decodes off the main
 * thread and hands the outcome through onMain to landDecoded, which gives it to the model. The
 * worker shares PendingDocuments with the view under its lock, while the counters stay on the main
 * thread. Tasks can outlast the view, so they share ownership of the pending texts and check
 * `alive` before touching the view.
 */
#include "list/tarn_chat_list_view.h"

#include <algorithm>

#include "core/json_fields.h"
#include "core/scheduler.h"
#include "core/thread_pool.h"

namespace tarn::chat {

namespace {
// Views made by the default constructor share this queue. The pool is never deleted, so the queue
// references held by posted tasks stay valid.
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
    // `list_` is null before createWidget and again once the widget is deleted, so such changes
    // reach only the model.
    model_->onChange = [this, alive](bool animated) {
        if (!alive.expired() && list_) list_->modelChanged(animated);
    };
}

TarnChatListView::~TarnChatListView() {
    // The widget may keep the model alive after this, so the callbacks must already find `alive`
    // expired.
    alive_.reset();
    model_->onChange = {};
    std::lock_guard lock(pending_->lock);
    pending_->texts.clear(); // nobody is left to show them
}

QWidget* TarnChatListView::createWidget() {
    auto* list = new ChatListWidget(model_); // owned by ui::View
    list_ = list;
    return list;
}

void TarnChatListView::setData(std::string text) {
    ++decoding_;
    bool post = false;
    {
        std::lock_guard lock(pending_->lock);
        pending_->texts.emplace_back(++dataGeneration_, std::move(text));
        // Only the call that turns `draining` on posts a task; later texts are found by the task
        // already under way. The post waits until the lock is released, because decodeNewest takes
        // the same lock.
        post = !std::exchange(pending_->draining, true);
    }
    if (post)
        decodeQueue_.post([&queue = decodeQueue_, pending = pending_, alive = std::weak_ptr<bool>(alive_), this] {
            decodeNewest(queue, pending, alive, this);
        });
}

void TarnChatListView::decodeNewest(TaskQueue& queue, std::shared_ptr<PendingDocuments> pending,
                                    std::weak_ptr<bool> alive, TarnChatListView* view) {
    std::pair<std::uint64_t, std::string> job;
    {
        std::lock_guard lock(pending->lock);
        // The destructor may have emptied the list after this task was posted.
        if (pending->texts.empty()) {
            pending->draining = false;
            return;
        }
        job = std::move(pending->texts.back());
        pending->texts.pop_back();
    }
    auto decoded = std::make_shared<json::JsonResult<ChatListData>>(decodeChatListData(job.second));
    std::size_t dropped = 0;
    bool more = false;
    {
        std::lock_guard lock(pending->lock);
        // What was set before a document that decodes is never shown: dropped undecoded.
        if (*decoded) {
            auto& texts = pending->texts;
            // Generations rise towards the back, so a binary search finds the cut. If 3 decodes
            // while 1, 2 and 4 wait, 1 and 2 are dropped and 4 stays for the next round.
            const auto older =
                std::partition_point(texts.begin(), texts.end(), [&](const auto& t) { return t.first < job.first; });
            dropped = static_cast<std::size_t>(older - texts.begin());
            texts.erase(texts.begin(), older);
        }
        // Checked and cleared under one lock: otherwise setData could add a text in between, see
        // `draining` still set, post nothing and leave that text waiting.
        more = !pending->texts.empty();
        if (!more) pending->draining = false;
    }
    // `view` is touched only on the main thread, where it goes, and only while it lives.
    onMain([view, alive, generation = job.first, dropped, decoded] {
        if (alive.expired()) return;
        view->landDecoded(generation, dropped, std::move(*decoded));
    });
    if (more) queue.post([&queue, pending, alive, view] { decodeNewest(queue, pending, alive, view); });
}

void TarnChatListView::landDecoded(std::uint64_t generation, std::size_t dropped,
                                   json::JsonResult<ChatListData> decoded) {
    // One for this document plus those dropped with it: if 3 decodes and drops 1 and 2, the count
    // falls by 3. The minimum keeps the unsigned count from wrapping.
    decoding_ -= std::min(decoding_, 1 + dropped);
    // A failure is logged whenever it lands; a document older than the one shown is not shown.
    const bool newer = generation > shownGeneration_;
    // A failure leaves the shown generation alone, so with 1 shown and 3 failed, 2 still counts as
    // newer.
    if (model_->applyDecoded(std::move(decoded), newer) != ChatListModel::Applied::Failed && newer)
        shownGeneration_ = generation;
}

void TarnChatListView::setInitialExpanded(const Json& ids) {
    if (appliedInitialExpanded_) return;
    // Set before the value is looked at: a first value that is no array uses up the one chance and
    // opens nothing.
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
                  // A value that is not a string resets the scheme to empty, whereas `data`
                  // ignores one and keeps its document.
                  view.model().setScheme(j.is_string() ? j.get<std::string>() : std::string());
              })
        .prop("initialExpanded", ArgType::StringArray,
              [](TarnChatListView& view, const Json& j) { view.setInitialExpanded(j); });
}

} // namespace tarn::chat
