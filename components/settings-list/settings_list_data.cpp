/*
 * Turns the JSON text of a settings list into typed sections and rows, parses hex colours and
 * filters rows by a search query. Decoding runs from decodeSettingsListData through a set of
 * record tables that pair JSON keys with struct fields, one table for each level of the document.
 * SettingsListModel::applyData takes over a document only when all of it decoded, then tells its
 * observer. The colour and filter functions keep no state and depend on their arguments alone.
 */
#include "settings-list/settings_list_data.h"

#include <QString>

#include "core/json_fields.h"
#include "core/json_record.h"
#include "core/logger.h"

namespace tarn::components {
namespace {

// A required key that is missing or of the wrong type refuses the document. An optional one may be
// absent or null, but a wrong type there refuses it too.
constexpr auto kSettingsOption = json::record(
    json::required("id", &RowMenuOption::id), json::required("title", &RowMenuOption::title),
    json::optional("sfSymbol", &RowMenuOption::sfSymbol), json::required("selected", &RowMenuOption::selected));

constexpr auto kSettingsMenu = json::record(json::required("options", &RowMenu::options));

// The accessory is plain text at this stage: a row that says "menu" but brings no menu still
// decodes, and isMenuRow then treats it as a button.
constexpr auto kSettingsRow = json::record(
    json::required("id", &SettingsRowData::id), json::required("title", &SettingsRowData::title),
    json::optional("subtitle", &SettingsRowData::subtitle), json::optional("sfSymbol", &SettingsRowData::sfSymbol),
    json::optional("iconBg", &SettingsRowData::iconBg), json::optional("iconTint", &SettingsRowData::iconTint),
    json::required("accessory", &SettingsRowData::accessory), json::optional("value", &SettingsRowData::value),
    json::required("destructive", &SettingsRowData::destructive), json::optional("menu", &SettingsRowData::menu));

constexpr auto kSettingsSection = json::record(
    json::required("id", &SettingsSectionData::id), json::optional("header", &SettingsSectionData::header),
    json::optional("footer", &SettingsSectionData::footer), json::required("rows", &SettingsSectionData::rows));

constexpr auto kSettingsList = json::record(json::required("sections", &SettingsListData::sections));

// Spelled out so that the result depends neither on the locale nor on whether char is signed, as
// isspace would.
bool settingsIsSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

int settingsHexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Base-16 digits with one optional sign, as standard unsigned parsing reads
// them: a minus is only good for zero, and more than 64 bits is no number.
std::optional<std::uint64_t> settingsParseHex(std::string_view text) {
    bool negative = false;
    if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
        negative = text.front() == '-';
        text.remove_prefix(1);
    }
    if (text.empty()) return std::nullopt;
    std::uint64_t value = 0;
    for (char c : text) {
        const int d = settingsHexDigit(c);
        // The top four bits are tested before the shift would push them out. Sixteen digits of F
        // fit; a seventeenth digit is refused. Leading zeros use up nothing.
        if (d < 0 || value >> 60 != 0) return std::nullopt;
        value = value << 4 | static_cast<std::uint64_t>(d);
    }
    if (negative && value != 0) return std::nullopt;
    return value;
}

// Goes through QString because lower-casing has to work beyond ASCII: "Č" becomes "č". Diacritics
// are kept.
std::string settingsLower(std::string_view text) {
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())).toLower().toStdString();
}

} // namespace

json::JsonResult<RowMenuOption> RowMenuOption::fromJson(const Json& j, const std::string& p) {
    return kSettingsOption.read(j, p);
}
json::JsonResult<RowMenu> RowMenu::fromJson(const Json& j, const std::string& p) { return kSettingsMenu.read(j, p); }
json::JsonResult<SettingsRowData> SettingsRowData::fromJson(const Json& j, const std::string& p) {
    return kSettingsRow.read(j, p);
}
json::JsonResult<SettingsSectionData> SettingsSectionData::fromJson(const Json& j, const std::string& p) {
    return kSettingsSection.read(j, p);
}
json::JsonResult<SettingsListData> SettingsListData::fromJson(const Json& j, const std::string& p) {
    return kSettingsList.read(j, p);
}

json::JsonResult<SettingsListData> decodeSettingsListData(std::string_view utf8) {
    auto parsed = json::parseJson(utf8);
    // Text that is not JSON stops here; a wrong shape is found by the record tables afterwards.
    if (!parsed) return unexpected(std::move(parsed).error());
    return SettingsListData::fromJson(*parsed, "");
}

std::optional<HexColor> colorFromHex(const std::optional<std::string>& text) {
    if (!text) return std::nullopt;
    std::string_view hex(*text);
    while (!hex.empty() && settingsIsSpace(hex.front())) hex.remove_prefix(1);
    while (!hex.empty() && settingsIsSpace(hex.back())) hex.remove_suffix(1);
    // Takes off one "#" only; a second one is no hex digit and fails in the parser.
    if (!hex.empty() && hex.front() == '#') hex.remove_prefix(1);
    if (hex.empty()) return std::nullopt;
    const auto value = settingsParseHex(hex);
    if (!value) return std::nullopt;
    // The length counts what was parsed, sign included: "+1E90FF" is seven.
    auto byte = [&](int shift) { return static_cast<double>((*value >> shift) & 0xFF) / 255.0; };
    // "1E90FF" gives 30, 144 and 255, each divided by 255, and is opaque. With eight digits
    // everything moves up a byte and the lowest one is alpha: "1E90FF80" has alpha 128 / 255.
    if (hex.size() == 6) return HexColor{byte(16), byte(8), byte(0), 1.0};
    if (hex.size() == 8) return HexColor{byte(24), byte(16), byte(8), byte(0)};
    return std::nullopt;
}

std::vector<SettingsSectionData> filteredSections(const std::vector<SettingsSectionData>& sections,
                                                  std::string_view searchText) {
    // Spaces and tabs only: a new line stays part of the query.
    while (!searchText.empty() && (searchText.front() == ' ' || searchText.front() == '\t'))
        searchText.remove_prefix(1);
    while (!searchText.empty() && (searchText.back() == ' ' || searchText.back() == '\t')) searchText.remove_suffix(1);
    // A blank query returns the list untouched, sections without rows included; a real query drops
    // those.
    if (searchText.empty()) return sections;
    const std::string query = settingsLower(searchText);
    std::vector<SettingsSectionData> out;
    for (const auto& section : sections) {
        // Copied whole and then emptied of rows, so that the id, header and footer survive the
        // filter.
        SettingsSectionData kept = section;
        kept.rows.clear();
        const std::string header = section.header.value_or(std::string());
        for (const auto& row : section.rows) {
            // The header is part of every row's text, so a match there keeps the whole section.
            // The parts are joined by spaces and a query may span them: title "Wi-Fi" with
            // subtitle "Home" matches "fi home".
            const std::string text =
                settingsLower(row.title + " " + row.subtitle.value_or(std::string()) + " " + header);
            if (text.find(query) != std::string::npos) kept.rows.push_back(row);
        }
        if (!kept.rows.empty()) out.push_back(std::move(kept));
    }
    return out;
}

bool SettingsListModel::applyData(std::string_view utf8) {
    auto decoded = decodeSettingsListData(utf8);
    if (!decoded) {
        static const Logger log("cz.tarn", "SettingsList");
        log.error("Dekódování settings dat selhalo: ", privateValue(decoded.error().describe()));
        return false;
    }
    // Every good document is a change, even one equal to the last.
    sections_ = std::move(decoded)->sections;
    if (onChange) onChange();
    return true;
}

} // namespace tarn::components
