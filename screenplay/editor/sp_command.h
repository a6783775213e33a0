#pragma once
// The command the JavaScript layer sends through the view function `command`.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json_fields.h"
#include "document/sp_element.h"

namespace tarn {

struct SPNoteIn {
    std::optional<std::string> id, color, text, by, at;
};

struct SPCommand {
    std::string kind;
    std::optional<std::string> type;
    std::optional<std::string> mark;
    std::optional<std::string> color;
    std::optional<std::string> action;
    std::optional<bool> on;
    std::optional<double> size; // may be non-finite
    std::optional<std::string> align;
    std::optional<SPNoteIn> note;
    std::optional<std::string> afterId;
    std::optional<std::vector<SPElement>> elements; // the entries that decoded
    std::optional<std::string> elementId;
    std::optional<std::int64_t> offset;
    std::optional<bool> select;
};

// Missing or null optional keys are absent; a present value of the wrong
// type fails the whole command; unknown keys are ignored.
json::JsonResult<SPCommand> spDecodeCommand(std::string_view jsonText);

} // namespace tarn
