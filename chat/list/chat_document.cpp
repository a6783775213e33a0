/*
 * Turns the chat list's JSON text into typed records and back, and derives hashes, colours and
 * menu sections from them. One constexpr table per record ties JSON keys to members and serves
 * both directions; fromJson and toJson only hand over to it. The hash templates fold fields into
 * one seed and reach nested records through chatHash. A new field has to be added to the table and
 * to the hash list by hand, while a defaulted equality picks it up by itself. Colours pass through
 * decoding as plain text and are read later by chatColor.
 */
#include "list/chat_document.h"

#include <functional>

#include "core/json_fields.h"
#include "core/json_record.h"

namespace tarn::chat {
namespace {

constexpr auto kChatFilter =
    json::record(json::required("id", &ChatFilterData::id), json::required("label", &ChatFilterData::label),
                 json::required("active", &ChatFilterData::active));

constexpr auto kChatMenuItem = json::record(
    json::required("id", &ChatMenuItemData::id), json::required("title", &ChatMenuItemData::title),
    json::optional("sf", &ChatMenuItemData::sf), json::required("destructive", &ChatMenuItemData::destructive),
    json::optional("group", &ChatMenuItemData::group));

// Only shape is required, and its text is not checked here: an unknown name decodes and is painted
// as a circle.
constexpr auto kChatAvatar = json::record(
    json::required("shape", &ChatAvatarData::shape), json::optional("url", &ChatAvatarData::url),
    json::optional("initials", &ChatAvatarData::initials), json::optional("palette", &ChatAvatarData::palette),
    json::optional("bg", &ChatAvatarData::bg), json::optional("botShape", &ChatAvatarData::botShape),
    json::optional("botColor", &ChatAvatarData::botColor), json::optional("botMood", &ChatAvatarData::botMood));

constexpr auto kChatRow =
    json::record(json::required("id", &ChatRowData::id), json::required("name", &ChatRowData::name),
                 json::optional("when", &ChatRowData::when), json::optional("subtitle", &ChatRowData::subtitle),
                 json::required("chip", &ChatRowData::chip), json::required("unread", &ChatRowData::unread),
                 json::required("pinned", &ChatRowData::pinned), json::required("muted", &ChatRowData::muted),
                 json::required("avatar", &ChatRowData::avatar), json::required("expandable", &ChatRowData::expandable),
                 json::required("menu", &ChatRowData::menu));

// An absent aiRows and an empty list stay apart, in equality as well as in the hash.
constexpr auto kChatGroup =
    json::record(json::required("header", &ChatGroupData::header), json::required("loading", &ChatGroupData::loading),
                 json::required("rows", &ChatGroupData::rows), json::optional("aiHeader", &ChatGroupData::aiHeader),
                 json::optional("aiRows", &ChatGroupData::aiRows));

// Each key must hold a string, but whether it reads as a colour is settled later, in
// resolvePalette().
constexpr auto kChatPalette = json::record(
    json::required("text", &ChatPaletteData::text), json::required("text2", &ChatPaletteData::text2),
    json::required("text3", &ChatPaletteData::text3), json::required("badge", &ChatPaletteData::badge),
    json::required("chipBg", &ChatPaletteData::chipBg), json::required("chipBorder", &ChatPaletteData::chipBorder),
    json::required("groupBg", &ChatPaletteData::groupBg), json::required("groupBorder", &ChatPaletteData::groupBorder),
    json::required("rowHighlight", &ChatPaletteData::rowHighlight));

constexpr auto kChatList = json::record(
    json::required("filters", &ChatListData::filters), json::required("requestsLabel", &ChatListData::requestsLabel),
    json::required("requestsCount", &ChatListData::requestsCount), json::required("rows", &ChatListData::rows),
    json::required("groups", &ChatListData::groups), json::optional("emptyText", &ChatListData::emptyText),
    json::required("loadingText", &ChatListData::loadingText),
    json::required("expandLabel", &ChatListData::expandLabel),
    json::required("collapseLabel", &ChatListData::collapseLabel), json::required("palette", &ChatListData::palette));

// Order-dependent mixing, as boost's hash_combine.
void chatMix(std::size_t& seed, std::size_t value) {
    seed ^= value + 0x9e3779b97f4a7c15ULL + (seed << 6) + (seed >> 2);
}

template <class T>
void chatMixValue(std::size_t& seed, const T& value) {
    // A record type has a chatHash overload and is hashed by it; strings, numbers and bools go to
    // std::hash.
    if constexpr (requires { chatHash(value); })
        chatMix(seed, chatHash(value));
    else
        chatMix(seed, std::hash<T>{}(value));
}

template <class T>
void chatMixValue(std::size_t& seed, const std::vector<T>& values) {
    // The length goes in first, so that moving an item from one list to the next changes what is
    // mixed.
    chatMix(seed, values.size());
    for (const auto& v : values) chatMixValue(seed, v);
}

// Must follow the vector overload: for an optional list of strings the inner call finds only what
// is declared above, as std types bring no lookup into this namespace, and std::hash has no
// version for a vector of strings.
template <class T>
void chatMixValue(std::size_t& seed, const std::optional<T>& value) {
    // The flag keeps an absent value apart from an empty one: nothing mixes 0, an empty string
    // mixes 1 and then its hash.
    chatMix(seed, value.has_value() ? 1 : 0);
    if (value) chatMixValue(seed, *value);
}

template <class... T>
std::size_t chatHashOf(const T&... fields) {
    std::size_t seed = 0;
    (chatMixValue(seed, fields), ...);
    return seed;
}

bool chatIsSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

int chatHexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// The explicit string_view is needed: a std::string converts to both parameter types of chatColor,
// so a plain call would be ambiguous.
ChatColor chatOr(const std::string& text, ChatColor fallback) {
    return chatColor(std::string_view(text)).value_or(fallback);
}

} // namespace

json::JsonResult<ChatFilterData> ChatFilterData::fromJson(const Json& j, const std::string& p) {
    return kChatFilter.read(j, p);
}
json::JsonResult<Json> ChatFilterData::toJson() const { return kChatFilter.write(*this); }
json::JsonResult<ChatMenuItemData> ChatMenuItemData::fromJson(const Json& j, const std::string& p) {
    return kChatMenuItem.read(j, p);
}
json::JsonResult<Json> ChatMenuItemData::toJson() const { return kChatMenuItem.write(*this); }
json::JsonResult<ChatAvatarData> ChatAvatarData::fromJson(const Json& j, const std::string& p) {
    return kChatAvatar.read(j, p);
}
json::JsonResult<Json> ChatAvatarData::toJson() const { return kChatAvatar.write(*this); }
json::JsonResult<ChatRowData> ChatRowData::fromJson(const Json& j, const std::string& p) { return kChatRow.read(j, p); }
json::JsonResult<Json> ChatRowData::toJson() const { return kChatRow.write(*this); }
json::JsonResult<ChatGroupData> ChatGroupData::fromJson(const Json& j, const std::string& p) {
    return kChatGroup.read(j, p);
}
json::JsonResult<Json> ChatGroupData::toJson() const { return kChatGroup.write(*this); }
json::JsonResult<ChatPaletteData> ChatPaletteData::fromJson(const Json& j, const std::string& p) {
    return kChatPalette.read(j, p);
}
json::JsonResult<Json> ChatPaletteData::toJson() const { return kChatPalette.write(*this); }
json::JsonResult<ChatListData> ChatListData::fromJson(const Json& j, const std::string& p) {
    return kChatList.read(j, p);
}
json::JsonResult<Json> ChatListData::toJson() const { return kChatList.write(*this); }

// A parse error is passed on as it is; decoding starts with an empty path at the root.
json::JsonResult<ChatListData> decodeChatListData(std::string_view utf8) {
    auto parsed = json::parseJson(utf8);
    if (!parsed) return unexpected(std::move(parsed).error());
    return ChatListData::fromJson(*parsed, "");
}

std::size_t chatHash(const ChatFilterData& v) { return chatHashOf(v.id, v.label, v.active); }
std::size_t chatHash(const ChatMenuItemData& v) { return chatHashOf(v.id, v.title, v.sf, v.destructive, v.group); }
std::size_t chatHash(const ChatAvatarData& v) {
    return chatHashOf(v.shape, v.url, v.initials, v.palette, v.bg, v.botShape, v.botColor, v.botMood);
}
std::size_t chatHash(const ChatRowData& v) {
    return chatHashOf(v.id, v.name, v.when, v.subtitle, v.chip, v.unread, v.pinned, v.muted, v.avatar, v.expandable,
                      v.menu);
}
std::size_t chatHash(const ChatGroupData& v) { return chatHashOf(v.header, v.loading, v.rows, v.aiHeader, v.aiRows); }
std::size_t chatHash(const ChatPaletteData& v) {
    return chatHashOf(v.text, v.text2, v.text3, v.badge, v.chipBg, v.chipBorder, v.groupBg, v.groupBorder,
                      v.rowHighlight);
}

std::optional<ChatColor> chatColor(const std::optional<std::string>& hex) {
    if (!hex) return std::nullopt;
    return chatColor(std::string_view(*hex));
}

// Strips outer space, then one "#", then one "+", in that order, so "+#FF8800" is left with seven
// characters and gives no colour.
std::optional<ChatColor> chatColor(std::string_view hex) {
    while (!hex.empty() && chatIsSpace(hex.front())) hex.remove_prefix(1);
    while (!hex.empty() && chatIsSpace(hex.back())) hex.remove_suffix(1);
    if (!hex.empty() && hex.front() == '#') hex.remove_prefix(1);
    // A sign is no digit: "+FF8800" is six digits.
    if (!hex.empty() && hex.front() == '+') hex.remove_prefix(1);
    // At most eight digits get through, which is 32 bits, so the shifts below cannot overflow.
    if (hex.size() != 6 && hex.size() != 8) return std::nullopt;
    std::uint64_t value = 0;
    for (char c : hex) {
        const int d = chatHexDigit(c);
        if (d < 0) return std::nullopt;
        value = value << 4 | static_cast<std::uint64_t>(d);
    }
    // For "#FF8800" value is 0xFF8800: shift 16 gives 255, or 1.0, shift 8 gives 136, or 0.533,
    // and shift 0 gives 0. With eight digits alpha is the lowest byte and the others move up by 8.
    auto byte = [&](int shift) { return static_cast<double>((value >> shift) & 0xFF) / 255.0; };
    if (hex.size() == 6) return ChatColor{byte(16), byte(8), byte(0), 1.0};
    return ChatColor{byte(24), byte(16), byte(8), byte(0)};
}

Palette resolvePalette(const ChatPaletteData& d, bool dark) {
    const ChatColor label = dark ? ChatColor{1, 1, 1, 1} : ChatColor{0, 0, 0, 1};
    const ChatColor blue = dark ? ChatColor{10 / 255.0, 132 / 255.0, 1, 1} : ChatColor{0, 122 / 255.0, 1, 1};
    const ChatColor clear{0, 0, 0, 0};
    // The values are placed by position, in the order Palette declares them; all are ChatColor, so
    // a swapped pair would still compile. text2 and text3 fall back to the full label colour, not
    // a dimmer one.
    return Palette{chatOr(d.text, label),    chatOr(d.text2, label),       chatOr(d.text3, label),
                   chatOr(d.badge, blue),    chatOr(d.chipBg, clear),      chatOr(d.chipBorder, clear),
                   chatOr(d.groupBg, clear), chatOr(d.groupBorder, clear), chatOr(d.rowHighlight, clear)};
}

// Compares each key only with the one before, so a group that returns later gets a new section:
// items in a, a, b, a make three sections. No items give no sections.
std::vector<std::vector<ChatMenuItemData>> chatMenuSections(const std::vector<ChatMenuItemData>& items) {
    std::vector<std::vector<ChatMenuItemData>> sections;
    std::string lastKey;
    for (const auto& item : items) {
        // A destructive item goes by "__danger" even when it names a group.
        std::string key = item.destructive ? std::string("__danger") : item.group.value_or(std::string());
        // The empty test is needed because lastKey starts as "", the key of an item without a
        // group; without the test such a first item would call back() on an empty vector.
        if (sections.empty() || key != lastKey) sections.emplace_back();
        sections.back().push_back(item);
        lastKey = std::move(key);
    }
    return sections;
}

} // namespace tarn::chat
