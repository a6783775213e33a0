#pragma once
// The widget snapshot's file in the shared folder: the app writes it, the
// widget host reads it, both under the same cap.
#include <cstddef>
#include <string_view>

namespace tarn::widgets {

inline constexpr std::string_view kSnapshotFile = "widget-data-v2.json";
// Far above what the app sends (a few items a list); a larger one is neither written nor read.
inline constexpr std::size_t kMaxSnapshotBytes = std::size_t{2} << 20;

} // namespace tarn::widgets
