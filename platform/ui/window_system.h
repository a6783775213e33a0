#pragma once
// What the window-system model asks of the desktop that shows it. The model
// (views, windows, the application) keeps no widget of its own: a backend
// makes a peer for each view and window it shows and the model tells the
// peer what changed. The running program's backend is Qt (ui/qt_view.h,
// ui/qt_backend.h); without one the model runs headless.
#include <memory>
#include <optional>
#include <string>

#include "ui/geometry.h"

namespace tarn::ui {

class DesktopWindow;
class View;
class ViewBackend;
class Window;

// What shows one view. Its subviews' peers come from the same backend.
class ViewPeer {
public:
    virtual ~ViewPeer() = default;
    virtual ViewBackend& backend() const = 0;
    // False once the desktop has destroyed what showed the view; the view then gets a new peer when asked.
    virtual bool alive() const = 0;
    // Takes a subview's peer in and places it at the subview's frame (this view's coordinates).
    virtual void adoptSubview(View& subview, ViewPeer& peer) = 0;
    virtual void placeSubview(View& subview, ViewPeer& peer, const Rect& frame) = 0;
    // Whether `peer` was taken in by this one (and not moved elsewhere since).
    virtual bool holds(const ViewPeer& peer) const = 0;
    // Leaves the peer that took it in, hidden; nothing when it is in none.
    virtual void detach() = 0;
    virtual void setVisible(bool visible) = 0;
    // In front of its siblings, when it is in a superview's peer.
    virtual void raise() = 0;
    virtual Size size() const = 0;
    // The view controller's insets, kept clear by the peer's own content.
    virtual void setContentInsets(const EdgeInsets& insets) = 0;
    virtual void setAppearance(const std::optional<Color>& background, double alpha) = 0;
    // A peer that shows content of its own measures it for the layout; a
    // plain one is sized by the layout alone.
    virtual bool measuresContent() const = 0;
    virtual Size measure(double availableWidth) const = 0;
};

class ViewBackend {
public:
    virtual ~ViewBackend() = default;
    virtual std::unique_ptr<ViewPeer> makePeer(View& view) = 0;
};

// What shows one window on the desktop.
class WindowPeer {
public:
    virtual ~WindowPeer() = default;
    virtual void show() = 0;
    virtual void hide() = 0;
    virtual void miniaturize() = 0;
    // Maximised and back.
    virtual void toggleZoom() = 0;
    virtual void toggleFullScreen() = 0;
    // A minimised window comes back as it was and in front; nothing otherwise.
    virtual void deminiaturize() = 0;
    // Raised and given the keyboard unless it has it.
    virtual void activate() = 0;
    virtual void raise() = 0;
    virtual void setTitle(const std::string& title) = 0;
    // Whether the window shows the menu bar changed.
    virtual void menuBarChanged() = 0;
    // Size limits, title and buttons' availability from the window's scene.
    virtual void applySceneSettings() = 0;
    virtual DesktopWindow& desktopWindow() = 0;
};

class WindowSystem {
public:
    virtual ~WindowSystem() = default;
    virtual std::unique_ptr<WindowPeer> makeWindowPeer(Window& window) = 0;
    // A scene went away: the program ends when no window is left.
    virtual void sceneDestroyed() = 0;
    virtual void terminate() = 0;
};

} // namespace tarn::ui
