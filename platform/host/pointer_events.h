#pragma once
// The host's global switch for pointer events. While it is on, every root
// view the host starts gets a pointer handler beside its touch handler:
// touches, mouse and pen presses, moves and hovering over the root view
// reach the JavaScript view under them as the view events "onPointerDown",
// "onPointerMove", "onPointerUp", "onPointerCancel", "onPointerEnter" and
// "onPointerLeave", whether or not the view declares them.
#include <QObject>
#include <QPointer>
#include <QWidget>

#include <memory>
#include <optional>
#include <string>

#include "core/json_fwd.h"

namespace tarn::host {

class ModuleHost;

void setPointerEventsEnabled(bool on);
bool pointerEventsEnabled();

inline constexpr const char* kPointerDown = "onPointerDown";
inline constexpr const char* kPointerMove = "onPointerMove";
inline constexpr const char* kPointerUp = "onPointerUp";
inline constexpr const char* kPointerCancel = "onPointerCancel";
inline constexpr const char* kPointerEnter = "onPointerEnter";
inline constexpr const char* kPointerLeave = "onPointerLeave";

// Watches the window that shows `root` (wherever it is placed later) and
// hands the pointer input inside `root` to the host's views.
class PointerHandler : public QObject {
public:
    PointerHandler(QWidget* root, std::weak_ptr<ModuleHost> host);
    ~PointerHandler() override;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    struct Pointer {
        int id;
        const char* type; // "mouse", "pen", "touch"
        QPointF windowPos;
        int button;  // the button that changed, -1 for none
        int buttons; // the buttons held
        double pressure;
        bool primary = true;
    };
    void send(const char* event, const Pointer& p, std::optional<int> target = std::nullopt);
    std::optional<int> viewAt(QPointF windowPos) const;
    void hover(const Pointer& p);
    // The widget showing view `id` while it is inside the root view; none once it left.
    QWidget* shownWidget(int id) const;
    bool insideRoot(const QWidget* w) const;
    void setHovered(std::optional<int> id);

    QPointer<QWidget> root_;
    std::weak_ptr<ModuleHost> host_;
    std::optional<int> hovered_; // the view the mouse is over
    QPointer<QWidget> hoveredWidget_;
    QMetaObject::Connection hoveredGone_;
};

} // namespace tarn::host
