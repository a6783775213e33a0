#pragma once
// The ten widgets' faces on the view layer, built from their view models
// (widget_models.h) and the shared pieces, and their declarations: kind,
// gallery name and description, sizes and background tint.
#include <cstdint>
#include <string>
#include <vector>

#include "widgethost/widget_text.h"
#include "widgethost/wq_faces.h"

namespace tarn::widgets {

// The ten declarations, in the bundle's order.
std::vector<WidgetFace> widgetDeclarations();

WNodePtr tasksView(const TarnEntry& entry, TarnSize size);
WNodePtr shiftsView(const TarnEntry& entry, TarnSize size);
WNodePtr meetingsView(const TarnEntry& entry, TarnSize size);
WNodePtr calendarView(const TarnEntry& entry, TarnSize size);
WNodePtr notificationsView(const TarnEntry& entry, TarnSize size);
WNodePtr chatsView(const TarnEntry& entry, TarnSize size);
WNodePtr financeView(const TarnEntry& entry, TarnSize size);
WNodePtr projectsView(const TarnEntry& entry, TarnSize size);
WNodePtr shootDayView(const TarnEntry& entry, TarnSize size);
WNodePtr orgTodayView(const TarnEntry& entry, TarnSize size);

// A calendar item as a tinted block: roomy (time, title, sub) or one line.
WNodePtr eventBlock(const std::string& title, const std::string& time, const std::string& sub, const WColor& color,
                    bool roomy);
// A row's link, except in the small size, where taps go to the widget.
WNodePtr eventLink(const std::string& url, bool small, WNodePtr content);

// An integer as the current locale writes it.
std::string localeInteger(std::int64_t n);
// The whole face opens `route` where no inner target was tapped.
WNodePtr widgetURL(WNodePtr face, const std::string& route);

} // namespace tarn::widgets
