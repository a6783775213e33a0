#pragma once
// What the chat list shows and what the user did, on the main thread: the
// current document, the scheme, the open rows and the callbacks the view
// turns into events. Writes that change nothing notify no one.
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "list/chat_document.h"

namespace tarn::chat {

// The spring of opening a row and of a document whose groups changed.
struct ChatSpring {
    double response = 0.32;
    double dampingFraction = 0.85;
};

class ChatListModel {
public:
    enum class Applied { Failed, Superseded, Plain, Animated };

    const std::optional<ChatListData>& data() const { return data_; }
    bool dark() const { return dark_; }
    const std::set<std::string>& expanded() const { return expanded_; }

    // Decodes and stores a document; a failure logs one line that names only
    // the decoder's reason and keeps the current document. A document whose
    // groups differ from the current one's is stored with the spring.
    Applied applyData(std::string_view utf8);
    // The same for a document decoded elsewhere; one that is no longer the
    // latest (`current` false) is logged when it failed and otherwise dropped.
    Applied applyDecoded(json::JsonResult<ChatListData> decoded, bool current = true);
    void setData(ChatListData data, bool animated);
    // Dark for every value but exactly "light".
    void setScheme(std::string_view scheme);
    void setExpanded(std::set<std::string> ids);

    // The user's actions, as the screen reports them.
    void tapRow(const ChatRowData& row);
    void menuAction(const std::string& rowId, const std::string& actionId) const;
    void selectGroupRow(const std::string& rowId) const;
    void selectFilter(const std::string& filterId) const;
    void pressRequests() const;

    std::function<void(const std::string&)> onSelectRow;
    std::function<void(const std::vector<std::string>&)> onExpandedChange;
    std::function<void(const std::string&, const std::string&)> onMenuAction;
    std::function<void(const std::string&)> onSelectFilter;
    std::function<void()> onPressRequests;

    // Told after every change that notifies; `animated` when it runs inside the spring.
    std::function<void(bool animated)> onChange;

private:
    void changed(bool animated) const {
        if (onChange) onChange(animated);
    }

    std::optional<ChatListData> data_;
    bool dark_ = true;
    std::set<std::string> expanded_;
};

} // namespace tarn::chat
