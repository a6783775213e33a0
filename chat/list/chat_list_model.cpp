/*
 * Keeps the chat list's document, scheme and open rows, and passes the user's actions on to
 * callbacks. A new document runs through decoding, applyDecoded and setData, and every write
 * reaches changed() after the members are set, so a listener reads the new state. Callbacks are
 * optional, and an unset one is skipped.
 */
#include "list/chat_list_model.h"

#include "core/logger.h"

namespace tarn::chat {

ChatListModel::Applied ChatListModel::applyData(std::string_view utf8) {
    return applyDecoded(decodeChatListData(utf8));
}

ChatListModel::Applied ChatListModel::applyDecoded(json::JsonResult<ChatListData> decoded, bool current) {
    if (!decoded) {
        // The reason names a key path, never the text: the document holds message subtitles.
        static const Logger log("cz.tarn", "ChatList");
        log.error("Dekódování dat seznamu chatů selhalo: ", decoded.error().describe());
        return Applied::Failed;
    }
    if (!current) return Applied::Superseded;
    // Compared before setData overwrites the old groups; with no document stored yet there is
    // nothing to compare, so the first one does not animate.
    const bool animated = data_.has_value() && data_->groups != decoded->groups;
    setData(std::move(decoded).value(), animated);
    return animated ? Applied::Animated : Applied::Plain;
}

void ChatListModel::setData(ChatListData data, bool animated) {
    data_ = std::move(data);
    changed(animated);
}

void ChatListModel::setScheme(std::string_view scheme) {
    const bool dark = scheme != "light";
    if (dark == dark_) return;
    dark_ = dark;
    changed(false);
}

void ChatListModel::setExpanded(std::set<std::string> ids) {
    if (ids == expanded_) return;
    expanded_ = std::move(ids);
    changed(false);
}

void ChatListModel::tapRow(const ChatRowData& row) {
    if (!row.expandable) {
        if (onSelectRow) onSelectRow(row.id);
        return;
    }
    // erase returns 1 if the row was open, which closes it, and 0 if it was not, and then the id
    // is inserted.
    if (!expanded_.erase(row.id)) expanded_.insert(row.id);
    changed(true);
    // The ids go out in the set's sorted order, not in the order of opening.
    if (onExpandedChange) onExpandedChange(std::vector<std::string>(expanded_.begin(), expanded_.end()));
}

void ChatListModel::menuAction(const std::string& rowId, const std::string& actionId) const {
    if (onMenuAction) onMenuAction(rowId, actionId);
}

void ChatListModel::selectGroupRow(const std::string& rowId) const {
    if (onSelectRow) onSelectRow(rowId);
}

void ChatListModel::selectFilter(const std::string& filterId) const {
    if (onSelectFilter) onSelectFilter(filterId);
}

void ChatListModel::pressRequests() const {
    if (onPressRequests) onPressRequests();
}

} // namespace tarn::chat
