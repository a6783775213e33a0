#pragma once
// The desktop side of a shown window, as the window chrome reaches it: the
// window's own frame (title-bar containers, the three window buttons) and a
// few capabilities. A window may lack any capability; whoever dresses it
// skips the step that needs the missing one.
#include <memory>
#include <optional>
#include <string>

#include "core/weak_ptr.h"
#include "ui/geometry.h"

namespace tarn::ui {

// A view of the window's own frame. Frames are in the superview's
// coordinates, origin top left, y growing downward.
class FrameView {
public:
    virtual ~FrameView() = default;
    virtual std::string className() const = 0;
    // None for the frame's root.
    virtual FrameView* superview() const = 0;
    virtual std::optional<Rect> frame() const = 0;
    virtual void setFrame(const Rect& frame) = 0;
    // The view that takes a click at `point` (this view's coordinates); none outside.
    virtual FrameView* hitTest(Point point) = 0;
};

enum class WindowButton { Close = 0, Miniaturize = 1, Zoom = 2 };

class DesktopWindow {
public:
    virtual ~DesktopWindow() = default;

    // The title the window shows to the desktop; none when it has none to read.
    virtual std::optional<std::string> title() const = 0;

    struct Style {
        virtual ~Style() = default;
        // Content reaches under the title bar.
        virtual bool fullSizeContent() const = 0;
        virtual void setFullSizeContent(bool on) = 0;
        virtual bool titlebarAppearsTransparent() const = 0;
        virtual void setTitlebarAppearsTransparent(bool on) = 0;
    };
    struct ContentLayer {
        virtual ~ContentLayer() = default;
        virtual double cornerRadius() const = 0;
        virtual void setCornerRadius(double radius) = 0;
        virtual bool masksToBounds() const = 0;
        virtual void setMasksToBounds(bool on) = 0;
    };
    struct Buttons {
        virtual ~Buttons() = default;
        virtual FrameView* standardWindowButton(WindowButton which) = 0;
    };
    struct Background {
        virtual ~Background() = default;
        virtual bool isOpaque() const = 0;
        virtual void setOpaque(bool on) = 0;
        virtual std::optional<Color> backgroundColor() const = 0;
        virtual void setBackgroundColor(Color color) = 0;
    };

    virtual Style* windowStyle() { return nullptr; }
    virtual ContentLayer* contentLayer() { return nullptr; }
    virtual Buttons* windowButtons() { return nullptr; }
    virtual Background* windowBackground() { return nullptr; }

    // Reads null once the window is gone: lets others remember a window without keeping it.
    WeakPtr<DesktopWindow> weakPtr() const { return weakFactory_.getWeakPtr(); }

private:
    WeakPtrFactory<DesktopWindow> weakFactory_{this};
};

} // namespace tarn::ui
