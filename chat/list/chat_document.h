#pragma once
// The chat list document: one JSON text from the JavaScript layer with the
// filter chips, rows, the groups of expandable rows, fixed texts and colours.
// Decoding is strict: one missing or mistyped required key anywhere fails the
// whole document. Optionals may be absent or null and are left out when
// written. The records compare and hash over every field in order.
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json_fwd.h"

namespace tarn::chat {

struct ChatFilterData {
    std::string id;
    std::string label;
    bool active = false;

    bool operator==(const ChatFilterData&) const = default;
    static json::JsonResult<ChatFilterData> fromJson(const Json& j, const std::string& path);
    json::JsonResult<Json> toJson() const;
};

struct ChatMenuItemData {
    std::string id;
    std::string title;
    std::optional<std::string> sf;
    bool destructive = false;
    std::optional<std::string> group;

    bool operator==(const ChatMenuItemData&) const = default;
    static json::JsonResult<ChatMenuItemData> fromJson(const Json& j, const std::string& path);
    json::JsonResult<Json> toJson() const;
};

struct ChatAvatarData {
    std::string shape;
    std::optional<std::string> url;
    std::optional<std::string> initials;
    std::optional<std::vector<std::string>> palette;
    std::optional<std::string> bg;
    std::optional<std::string> botShape;
    std::optional<std::string> botColor;
    std::optional<std::string> botMood;

    bool operator==(const ChatAvatarData&) const = default;
    static json::JsonResult<ChatAvatarData> fromJson(const Json& j, const std::string& path);
    json::JsonResult<Json> toJson() const;
};

struct ChatRowData {
    std::string id;
    std::string name;
    std::optional<std::string> when;
    std::optional<std::string> subtitle;
    bool chip = false;
    std::int64_t unread = 0;
    bool pinned = false;
    bool muted = false;
    ChatAvatarData avatar;
    bool expandable = false;
    std::vector<ChatMenuItemData> menu;

    bool operator==(const ChatRowData&) const = default;
    static json::JsonResult<ChatRowData> fromJson(const Json& j, const std::string& path);
    json::JsonResult<Json> toJson() const;
};

struct ChatGroupData {
    std::string header;
    bool loading = false;
    std::vector<ChatRowData> rows;
    std::optional<std::string> aiHeader;
    std::optional<std::vector<ChatRowData>> aiRows;

    bool operator==(const ChatGroupData&) const = default;
    static json::JsonResult<ChatGroupData> fromJson(const Json& j, const std::string& path);
    json::JsonResult<Json> toJson() const;
};

struct ChatPaletteData {
    std::string text;
    std::string text2;
    std::string text3;
    std::string badge;
    std::string chipBg;
    std::string chipBorder;
    std::string groupBg;
    std::string groupBorder;
    std::string rowHighlight;

    bool operator==(const ChatPaletteData&) const = default;
    static json::JsonResult<ChatPaletteData> fromJson(const Json& j, const std::string& path);
    json::JsonResult<Json> toJson() const;
};

using ChatGroups = std::map<std::string, ChatGroupData>;

// No equality of its own: the view compares only `groups` of two documents.
struct ChatListData {
    std::vector<ChatFilterData> filters;
    std::string requestsLabel;
    std::int64_t requestsCount = 0;
    std::vector<ChatRowData> rows;
    ChatGroups groups;
    std::optional<std::string> emptyText;
    std::string loadingText;
    std::string expandLabel;
    std::string collapseLabel;
    ChatPaletteData palette;

    static json::JsonResult<ChatListData> fromJson(const Json& j, const std::string& path);
    json::JsonResult<Json> toJson() const;
};

// Parses and decodes UTF-8 JSON text. The error names a path and a reason,
// never the text itself.
json::JsonResult<ChatListData> decodeChatListData(std::string_view utf8);

// Hashes over every field in declaration order (for sets and diffing).
std::size_t chatHash(const ChatFilterData& v);
std::size_t chatHash(const ChatMenuItemData& v);
std::size_t chatHash(const ChatAvatarData& v);
std::size_t chatHash(const ChatRowData& v);
std::size_t chatHash(const ChatGroupData& v);
std::size_t chatHash(const ChatPaletteData& v);

// sRGB, each channel 0 to 1.
struct ChatColor {
    double r = 0;
    double g = 0;
    double b = 0;
    double a = 1;
    bool operator==(const ChatColor&) const = default;
};

// "#RRGGBB" or "#RRGGBBAA", trimmed, "#" and a leading "+" optional; anything
// else gives no colour.
std::optional<ChatColor> chatColor(const std::optional<std::string>& hex);
std::optional<ChatColor> chatColor(std::string_view hex);

// The drawable palette: each text read with chatColor, else its fallback
// (the label colour of the scheme, the system blue, or clear).
struct Palette {
    ChatColor text, text2, text3, badge, chipBg, chipBorder, groupBg, groupBorder, rowHighlight;
    bool operator==(const Palette&) const = default;
};
Palette resolvePalette(const ChatPaletteData& data, bool dark);

// Context-menu items cut into sections: the key is "__danger" for a
// destructive item, else its group (or ""); a change of key starts a section.
std::vector<std::vector<ChatMenuItemData>> chatMenuSections(const std::vector<ChatMenuItemData>& items);

} // namespace tarn::chat
