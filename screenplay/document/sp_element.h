#pragma once
// Screenplay element records as they cross the JavaScript boundary.
// Offsets are UTF-16 code units of the element's text; ranges are half-open.
#include <array>
#include <concepts>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json_fwd.h"

namespace tarn {

struct SPParaMeta;

// The order is fixed: it is also a one-byte code and the style-table index.
enum class SPElementType : std::uint8_t { scene, action, character, parenthetical, dialogue, transition, shot, text };
inline constexpr std::array<SPElementType, 8> kSPElementTypes = {
    SPElementType::scene,    SPElementType::action,     SPElementType::character, SPElementType::parenthetical,
    SPElementType::dialogue, SPElementType::transition, SPElementType::shot,      SPElementType::text};

std::string_view rawName(SPElementType type);
// Exact name to case.
std::optional<SPElementType> spElementTypeFromRaw(std::string_view name);
// Lenient: "cut" → transition, "silence" → parenthetical, exact names, anything else (or none) → action.
SPElementType spParseElementType(std::string_view name);
SPElementType spParseElementType(const std::string* name);

enum class SPAlign : std::uint8_t { left, center, right };
std::string_view rawName(SPAlign align);
std::optional<SPAlign> spAlignFromRaw(std::string_view name);

enum class SPQuick : std::uint8_t { cut, silence };
std::string_view rawName(SPQuick quick);
std::optional<SPQuick> spQuickFromRaw(std::string_view name);
// The inserted paragraph: transition "STŘIH:" or parenthetical "(ticho)".
SPElementType spQuickType(SPQuick quick);
std::string_view spQuickText(SPQuick quick);
// Where the caret goes inside the inserted text.
std::int64_t spQuickCaretOffset(SPQuick quick);

struct SPLink {
    std::string kind;
    std::string id;
    std::string name;

    bool operator==(const SPLink&) const = default;
    static json::JsonResult<SPLink> fromJson(const Json& v, const std::string& path);
    json::JsonResult<Json> toJson() const;
    // kind, U+001F, id, U+001F, name: how paragraph attributes keep a link.
    std::string joined() const;
    // Exactly three parts and a non-empty id, else none.
    static std::optional<SPLink> fromJoined(std::string_view joined);
};

// An optional field kept apart from its element, used as std::optional is:
// lists of elements (the document, its read-back) are long and most elements
// have none of these fields, so one without costs a pointer, not the value's room.
template <class T>
class SPOptionalBox {
public:
    SPOptionalBox() = default;
    SPOptionalBox(std::nullopt_t) {}
    template <class U = T>
        requires std::constructible_from<T, U&&> &&(!std::same_as<std::remove_cvref_t<U>, SPOptionalBox>)&&(
            !std::same_as<std::remove_cvref_t<U>, std::nullopt_t>)&&(!std::same_as<std::remove_cvref_t<U>,
                                                                                   std::optional<T>>)
            SPOptionalBox(U&& v)
            : p_(std::make_unique<T>(std::forward<U>(v))) {}
        SPOptionalBox(const std::optional<T>& o) : p_(o ? std::make_unique<T>(*o) : nullptr) {}
        SPOptionalBox(const SPOptionalBox& o) : p_(o.p_ ? std::make_unique<T>(*o.p_) : nullptr) {}
        SPOptionalBox(SPOptionalBox&&) noexcept = default;
        SPOptionalBox& operator=(const SPOptionalBox& o) {
            if (this != &o) p_ = o.p_ ? std::make_unique<T>(*o.p_) : nullptr;
            return *this;
        }
        SPOptionalBox& operator=(SPOptionalBox&&) noexcept = default;
        SPOptionalBox& operator=(std::nullopt_t) {
            p_.reset();
            return *this;
        }
        ~SPOptionalBox() = default;

        bool has_value() const { return p_ != nullptr; }
        explicit operator bool() const { return p_ != nullptr; }
        T& operator*() { return *p_; }
        const T& operator*() const { return *p_; }
        T* operator->() { return p_.get(); }
        const T* operator->() const { return p_.get(); }
        template <class U>
        T value_or(U&& fallback) const {
            return p_ ? *p_ : static_cast<T>(std::forward<U>(fallback));
        }
        template <class... A>
        T& emplace(A&&... args) {
            p_ = std::make_unique<T>(std::forward<A>(args)...);
            return *p_;
        }
        void reset() { p_.reset(); }
        operator std::optional<T>() const { return p_ ? std::optional<T>(*p_) : std::nullopt; }

        friend bool operator==(const SPOptionalBox& a, const SPOptionalBox& b) {
            return a.p_ ? b.p_ && *a.p_ == *b.p_ : !b.p_;
        }
        friend bool operator==(const SPOptionalBox& a, std::nullopt_t) { return !a.p_; }
        friend bool operator==(const SPOptionalBox& a, const std::optional<T>& b) {
            return a.p_ ? b && *a.p_ == *b : !b;
        }
        template <class U>
            requires(!std::same_as<U, SPOptionalBox> && !std::same_as<U, std::nullopt_t> &&
                     !std::same_as<U, std::optional<T>> && requires(const T& t, const U& u) { t == u; })
        friend bool operator==(const SPOptionalBox& a, const U& v) { return a.p_ && *a.p_ == v; }

    private:
        std::unique_ptr<T> p_;
};

struct SPSpan {
    std::int64_t s = 0;
    std::int64_t e = 0;
    std::optional<bool> b;
    std::optional<bool> i;
    std::optional<bool> u;
    std::optional<std::string> hl;
    std::optional<bool> strike;
    std::optional<std::int64_t> size;
    std::optional<std::string> color;

    bool operator==(const SPSpan&) const = default;
    static json::JsonResult<SPSpan> fromJson(const Json& v, const std::string& path);
    json::JsonResult<Json> toJson() const;
};

struct SPNote {
    std::string id;
    std::int64_t s = 0;
    std::int64_t e = 0;
    std::string color;
    std::string text;
    std::optional<std::string> by;
    std::optional<std::string> at;

    bool operator==(const SPNote&) const = default;
    static json::JsonResult<SPNote> fromJson(const Json& v, const std::string& path);
    json::JsonResult<Json> toJson() const;
};

struct SPElement {
    std::string id;
    std::string type = "action"; // as received; one of the eight names after sanitizing
    std::string text;            // UTF-8
    SPOptionalBox<std::string> align;
    SPOptionalBox<std::vector<SPSpan>> spans;
    SPOptionalBox<std::vector<SPNote>> notes;
    std::optional<bool> pageBreak;
    std::optional<bool> dual;
    SPOptionalBox<SPLink> link;

    bool operator==(const SPElement&) const = default;
    // Lenient: only a value that is not an object fails; each key falls back on its own.
    static json::JsonResult<SPElement> fromJson(const Json& v, const std::string& path);
    json::JsonResult<Json> toJson() const;

    // `cleanTextUtf16`, when given, receives the cleaned text as UTF-16.
    SPElement sanitized(std::u16string* cleanTextUtf16 = nullptr) const;
    // The same for a caller that has the text as UTF-16 already; `text` must
    // be the UTF-8 form of `textUtf16`.
    SPElement sanitized(std::u16string textUtf16, std::u16string* cleanTextUtf16 = nullptr) const;
    SPParaMeta paraMeta() const; // in document/sp_para_meta.h
};

// The formatting of one character.
struct SPMark {
    bool b = false;
    bool i = false;
    bool u = false;
    std::optional<std::string> hl;
    bool x = false;
    std::optional<std::int64_t> size; // absent: the normal 12
    std::optional<std::string> color; // palette light value

    bool operator==(const SPMark&) const = default;
    bool isDefault() const { return !b && !i && !u && !hl && !x && !size && !color; }
};

std::vector<SPMark> spMarksFromSpans(const std::vector<SPSpan>& spans, std::int64_t length, bool isText);
std::optional<std::vector<SPSpan>> spSpansFromMarks(const std::vector<SPMark>& marks);

bool spIsWellFormedUtf8(std::string_view text);
// Bytes of the well-formed multi-byte sequence at text[i], or 0 when there is none.
std::size_t spUtf8SequenceLength(std::string_view text, std::size_t i);

inline constexpr std::int64_t kSPMinTextSize = 8;
inline constexpr std::int64_t kSPMaxTextSize = 36;
inline constexpr std::int64_t kSPNormalTextSize = 12;

} // namespace tarn
