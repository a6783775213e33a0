#pragma once
// The shared pieces every widget face is built from: frames, header, lists
// and the gate; pictures, pills and rows; the action controls.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "widgethost/widget_snapshot.h"
#include "widgethost/widget_text.h"
#include "widgethost/widget_timeline.h"
#include "widgethost/wq_view.h"

namespace tarn::widgets {

// Padded by the content margin on all edges (none with `bleed`).
WNodePtr tarnFrame(WNodePtr content, bool bleed);
// Padded by the content margin on the chosen edges only.
WNodePtr tarnInset(WNodePtr content, bool top, bool leading, bool bottom, bool trailing);
WNodePtr appIcon(const std::string& key, double size, bool onPhoto);
WNodePtr header(const std::string& icon, const std::string& title, const std::optional<std::string>& trailing);
WNodePtr emptyBody(const std::string& text);
WNodePtr moreLine(const std::string& text);
WNodePtr hairline(double inset);
WNodePtr rowLink(const std::string& url, WNodePtr content);

using MoreText = std::function<std::string(std::int64_t)>;
// As many rows per column as the height allows, then the overflow line.
WNodePtr fitList(std::size_t count, std::int64_t total, MoreText more, int limit, double spacing, bool showsMore,
                 int columns, std::function<WNodePtr(std::size_t)> row);
// A header and one or two rows, the hidden count as its trailing text.
WNodePtr mediumList(const std::string& icon, const std::string& title, std::size_t count, std::int64_t total,
                    MoreText more, double spacing, std::function<WNodePtr(std::size_t)> row);
// The widget's body only with a snapshot, signed in and unlocked; otherwise
// the lock notice or the sign-in prompt.
WNodePtr guarded(const TarnEntry& entry, const std::optional<std::string>& icon,
                 std::function<std::string(const WText&)> title, std::function<std::int64_t(const TarnSnapshot&)> count,
                 std::function<WNodePtr(const TarnSnapshot&, const WText&)> content);

WNodePtr infoPill(const std::string& text, const std::optional<WColor>& color);
WNodePtr photoPill(const std::string& text);
WNodePtr titleBlock(const std::string& info, const std::string& title, const std::string& sub,
                    const std::optional<WColor>& color, bool tight);
WNodePtr cover(const WRef* ref, double radius);
WNodePtr thumb(const WRef* ref, const std::optional<std::string>& img, const std::string& symbol, double radius = 6);
WNodePtr avatar(const WChat& chat, const WRef* ref, double height);
WNodePtr artRow(const WRef* ref, const std::optional<std::string>& img, const std::string& symbol,
                const std::string& info, const std::string& title, const std::string& sub,
                const std::optional<WColor>& color, bool tight, const std::optional<std::string>& badge, double width);
WNodePtr banner(const WRef& ref, const std::optional<std::string>& icon, const std::string& pill,
                const std::optional<std::string>& more);

WNodePtr actionPill(const std::string& symbol, const std::string& text, bool prominent);
WNodePtr taskRing(const std::string& column, std::optional<ActionPhase> phase, double size);
WNodePtr confirmButton(const TarnEntry& entry, const std::string& kind, const std::string& item, const std::string& rev,
                       const std::string& label, const std::string& doneLabel, const WText& w, bool compact);
WNodePtr taskCheck(const TarnEntry& entry, const WTask& task, double size);

// The container background behind a face.
void paintBackground(QPainter& p, const TarnBackground& background, const QRectF& rect);

} // namespace tarn::widgets
