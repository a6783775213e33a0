#pragma once
// The general pasteboard as the editor uses it: one item with several
// representations, each under a type name.
#include <map>
#include <optional>
#include <string>

namespace tarn {

inline constexpr const char* kSPPlainTextType = "public.utf8-plain-text";
inline constexpr const char* kSPElementsType = "cz.tarn.screenplay.elements";

// Type name → bytes (UTF-8 for text types).
using SPPasteboardItem = std::map<std::string, std::string>;

class SPPasteboard {
public:
    virtual ~SPPasteboard() = default;
    // Replaces the pasteboard's items with this one.
    virtual void setItem(const SPPasteboardItem& item) = 0;
    virtual std::optional<std::string> data(const std::string& type) const = 0;
    // The text representation, if any.
    virtual std::optional<std::string> string() const = 0;
    virtual bool hasStrings() const = 0;
    virtual bool contains(const std::string& type) const = 0;
};

// A pasteboard held in memory: the tests', and the editor's until a toolkit provides one.
class SPMemoryPasteboard final : public SPPasteboard {
public:
    void setItem(const SPPasteboardItem& item) override { item_ = item; }
    std::optional<std::string> data(const std::string& type) const override;
    std::optional<std::string> string() const override { return data(kSPPlainTextType); }
    bool hasStrings() const override { return item_.count(kSPPlainTextType) > 0; }
    bool contains(const std::string& type) const override { return item_.count(type) > 0; }
    const SPPasteboardItem& item() const { return item_; }

private:
    SPPasteboardItem item_;
};

} // namespace tarn
