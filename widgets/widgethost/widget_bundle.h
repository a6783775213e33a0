#pragma once
// The ten widget kinds the host offers, in the gallery's order. The host keeps
// placed widgets under these kinds; each widget declares its own.
#include <array>
#include <string_view>

namespace tarn::widgets {

inline constexpr std::string_view kKindPrefix = "cz.tarn.app.widget.";

inline constexpr std::array<std::string_view, 10> kWidgetKinds = {
    "cz.tarn.app.widget.notifications", "cz.tarn.app.widget.projects", "cz.tarn.app.widget.shoot-day",
    "cz.tarn.app.widget.shifts",        "cz.tarn.app.widget.tasks",    "cz.tarn.app.widget.calendar",
    "cz.tarn.app.widget.meetings",      "cz.tarn.app.widget.chats",    "cz.tarn.app.widget.finance",
    "cz.tarn.app.widget.org-today",
};

} // namespace tarn::widgets
