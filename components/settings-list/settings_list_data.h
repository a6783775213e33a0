#pragma once
// The settings list's document (strict: one bad element refuses all of it),
// its colour texts, the search filter and the observable model the view
// draws from. No Qt.
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json_fwd.h"

namespace tarn::components {

struct RowMenuOption {
    std::string id;
    std::string title;
    std::optional<std::string> sfSymbol;
    bool selected = false;
    bool operator==(const RowMenuOption&) const = default;
    static json::JsonResult<RowMenuOption> fromJson(const Json& j, const std::string& path);
};

struct RowMenu {
    std::vector<RowMenuOption> options;
    bool operator==(const RowMenu&) const = default;
    static json::JsonResult<RowMenu> fromJson(const Json& j, const std::string& path);
};

struct SettingsRowData {
    std::string id;
    std::string title;
    std::optional<std::string> subtitle;
    std::optional<std::string> sfSymbol;
    std::optional<std::string> iconBg;
    std::optional<std::string> iconTint;
    std::string accessory;
    std::optional<std::string> value;
    bool destructive = false;
    std::optional<RowMenu> menu;
    bool operator==(const SettingsRowData&) const = default;
    static json::JsonResult<SettingsRowData> fromJson(const Json& j, const std::string& path);

    // A pull-down of options rather than a button.
    bool isMenuRow() const { return accessory == "menu" && menu.has_value(); }
};

struct SettingsSectionData {
    std::string id;
    std::optional<std::string> header;
    std::optional<std::string> footer;
    std::vector<SettingsRowData> rows;
    bool operator==(const SettingsSectionData&) const = default;
    static json::JsonResult<SettingsSectionData> fromJson(const Json& j, const std::string& path);
};

struct SettingsListData {
    std::vector<SettingsSectionData> sections;
    static json::JsonResult<SettingsListData> fromJson(const Json& j, const std::string& path);
};

json::JsonResult<SettingsListData> decodeSettingsListData(std::string_view utf8);

// sRGB, each channel 0 to 1.
struct HexColor {
    double r = 0;
    double g = 0;
    double b = 0;
    double a = 1;
    bool operator==(const HexColor&) const = default;
};

// "#RRGGBB" or "#RRGGBBAA" (the "#" optional, white space around ignored).
std::optional<HexColor> colorFromHex(const std::optional<std::string>& text);

// The sections whose rows match the search text: title, subtitle and the
// section's header, lower-cased, contain the trimmed, lower-cased query.
std::vector<SettingsSectionData> filteredSections(const std::vector<SettingsSectionData>& sections,
                                                  std::string_view searchText);

class SettingsListModel {
public:
    const std::vector<SettingsSectionData>& sections() const { return sections_; }
    const std::string& accentHex() const { return accentHex_; }
    const std::string& schemeName() const { return schemeName_; }
    const std::string& searchPlaceholder() const { return searchPlaceholder_; }
    bool searchEnabled() const { return searchEnabled_; }
    const std::string& searchText() const { return searchText_; }

    // False when the text does not decode; the sections stay as they were.
    bool applyData(std::string_view utf8);
    void setAccentHex(const std::string& v) { assign(accentHex_, v); }
    void setSchemeName(const std::string& v) { assign(schemeName_, v); }
    void setSearchPlaceholder(const std::string& v) { assign(searchPlaceholder_, v); }
    void setSearchEnabled(bool v) { assign(searchEnabled_, v); }
    void setSearchText(const std::string& v) { assign(searchText_, v); }

    bool lightScheme() const { return schemeName_ == "light"; }
    std::vector<SettingsSectionData> visibleSections() const { return filteredSections(sections_, searchText_); }

    std::function<void(const std::string& rowId)> onPressRow;
    std::function<void(const std::string& rowId, const std::string& optionId)> onSelectMenuOption;
    // Observers: called after every change of an observed field.
    std::function<void()> onChange;

private:
    template <class T>
    void assign(T& field, const T& v) {
        if (field == v) return;
        field = v;
        if (onChange) onChange();
    }

    std::vector<SettingsSectionData> sections_;
    std::string accentHex_ = "#FFFFFF";
    std::string schemeName_ = "dark";
    std::string searchPlaceholder_ = "Hledat";
    bool searchEnabled_ = true;
    std::string searchText_;
};

} // namespace tarn::components
