#pragma once
// The editor view's props as one staged record, compared as a whole at commit.
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "document/sp_pagination.h"

namespace tarn {

// A document text held by the staged props, the committed ones and the last
// load at once: one copy however many hold it, compared by its content.
class SPSharedText {
public:
    SPSharedText() = default;
    SPSharedText(std::string text) : text_(std::make_shared<const std::string>(std::move(text))) {}
    SPSharedText(const char* text) : SPSharedText(std::string(text)) {}

    const std::string& str() const;
    bool operator==(const SPSharedText& o) const { return text_ == o.text_ || str() == o.str(); }

private:
    std::shared_ptr<const std::string> text_;
};

struct SPProps {
    SPSharedText elementsJson;
    std::string revision;
    std::string layoutJson;
    std::string smartTypeJson;
    SPPageFormat format = SPPageFormat::a4;
    double zoom = 1.0; // unclamped; the commit clamps it
    bool readOnly = false;
    std::string colorScheme = "dark";
    SPViewMode viewMode = SPViewMode::pages;
    double insetTop = 0;
    double insetBottom = 0;
    double insetLeft = 0;
    double insetRight = 0;
    bool typeShortcutsInMenu = false;
    std::vector<std::string> highlightIds;
    bool quoteEnabled = false;

    // Field by field; doubles numerically, so a NaN never equals anything.
    bool operator==(const SPProps&) const = default;

    // What changed since `previous`, for the commit's log line; a caller that
    // compared the document texts already says whether they are the same.
    std::string changes(const std::optional<SPProps>& previous, std::optional<bool> sameElements = std::nullopt) const;

    bool isLight() const { return colorScheme == "light"; }
};

// Prop conversions: only the exact names select the other case.
SPPageFormat spFormatFromProp(std::string_view text);
SPViewMode spViewModeFromProp(std::string_view text);

// A number in its shortest decimal form with at least one fraction digit ("1.0", "0.25").
std::string spShortNumber(double v);

} // namespace tarn
