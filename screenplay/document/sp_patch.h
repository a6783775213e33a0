#pragma once
// Three-way merge of an incoming document, and the patch sent back.
#include <optional>
#include <string>
#include <vector>

#include "core/json_fwd.h"
#include "document/sp_element.h"

namespace tarn {

struct SPPatch {
    std::vector<SPElement> upserts;
    std::vector<std::string> removedIds;
    std::optional<std::vector<std::string>> order;
    std::optional<std::string> typingTag;

    bool operator==(const SPPatch&) const = default;
    // Whether there is anything to send.
    bool isEmpty() const { return upserts.empty() && removedIds.empty() && !order; }
    json::JsonResult<Json> toJson() const;
};

std::vector<SPElement> spMergeElements(const std::vector<SPElement>& local, const std::vector<SPElement>& base,
                                       const std::vector<SPElement>& incoming);
SPPatch spDiffElements(const std::vector<SPElement>& oldElements, const std::vector<SPElement>& newElements);

} // namespace tarn
