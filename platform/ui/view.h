#pragma once
// Views: a tree of rectangles inside a window. Views do not own each other
// unless handed over with a unique_ptr; a view that goes away leaves its
// superview and its subviews. In the running program each view is shown by
// a peer of the window system's backend (ui/window_system.h), made on first use.
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "ui/flex_layout.h"
#include "ui/geometry.h"
#include "ui/responder.h"

namespace tarn::ui {

class GestureRecognizer;
class Interaction;
class Menu;
class View;
class ViewBackend;
class ViewController;
class ViewPeer;
class Window;

// Views that edit text; an input method may be composing (marked text).
class TextInput {
public:
    virtual ~TextInput() = default;
    virtual bool hasMarkedText() const = 0;
    // Keys the field keeps while it has the focus: they reach it ahead of
    // every key command but those that want priority over it.
    virtual bool editsWithKey(const Key& key) const { return isTextEditingKey(key); }
};

struct Touch {
    View* view = nullptr; // the view the touch landed in
    Point locationInWindow;
};

class GestureRecognizer {
public:
    enum class State { Possible, Began, Changed, Ended, Cancelled, Failed };
    virtual ~GestureRecognizer() = default;

    View* view() const { return view_; }
    State state() const { return state_; }
    void setState(State s) { state_ = s; }

    bool cancelsTouchesInView = true;
    bool delaysTouchesBegan = false;
    bool delaysTouchesEnded = true;

    virtual void touchesBegan(const std::vector<Touch>& touches) { (void)touches; }
    virtual bool shouldRecognizeSimultaneouslyWith(const GestureRecognizer& other) const {
        (void)other;
        return false;
    }

private:
    friend class View;
    View* view_ = nullptr;
    State state_ = State::Possible;
};

class Interaction {
public:
    virtual ~Interaction() = default;
    View* view() const { return view_; }

private:
    friend class View;
    View* view_ = nullptr;
};

class ContextMenuInteraction;

class ContextMenuInteractionDelegate {
public:
    virtual ~ContextMenuInteractionDelegate() = default;
    // The menu to show at `location` (view coordinates); none shows no menu.
    virtual std::shared_ptr<Menu> configurationForMenuAtLocation(ContextMenuInteraction& interaction,
                                                                 Point location) = 0;
};

class ContextMenuInteraction : public Interaction {
public:
    explicit ContextMenuInteraction(ContextMenuInteractionDelegate* delegate) : delegate_(delegate) {}
    ContextMenuInteractionDelegate* delegate() const { return delegate_; }

private:
    ContextMenuInteractionDelegate* delegate_; // not owned
};

class View : public Responder {
public:
    View();
    ~View() override;

    View* superview() const { return superview_; }
    const std::vector<View*>& subviews() const { return subviews_; }
    void addSubview(View& view);
    void addSubview(std::unique_ptr<View> view); // owned by this view from now on
    // Moves `view` here at `index` among the subviews (clamped to the end).
    void insertSubview(View& view, std::size_t index);
    void removeFromSuperview();

    // Layout: every view is a node of its tree's flex layout (ui/flex_layout.h);
    // a hidden view takes no space. The frames are applied to the peers
    // when the top view's peer is resized and after changes, once per turn
    // of the main queue.
    const FlexStyle& layoutStyle() const { return layout_.style(); }
    void setLayoutStyle(const FlexStyle& style);
    FlexNode& layoutNode() { return layout_; }
    // The view's content changed size: lays the tree out again later.
    void setNeedsLayout();
    // Lays the tree out now from the top view's peer size (nothing while it has no peer).
    void layoutIfNeeded();

    // The window the view is in (a window is in itself).
    virtual Window* window() const;
    // This view or one of its ancestors is `ancestor`.
    bool isDescendantOf(const View& ancestor) const;

    // Called on the view and its subviews when the window they are in changes.
    virtual void willMoveToWindow(Window* newWindow) { (void)newWindow; }
    virtual void didMoveToWindow() {}

    bool isUserInteractionEnabled() const { return userInteractionEnabled_; }
    void setUserInteractionEnabled(bool on) { userInteractionEnabled_ = on; }
    // In the superview's coordinates, y growing downward.
    const Rect& frame() const { return frame_; }
    void setFrame(Rect r) { frame_ = r; }
    Rect bounds() const { return Rect{{0, 0}, frame_.size}; }

    // Appearance. Setters are virtual so a subclass can follow every write.
    const std::optional<Color>& backgroundColor() const { return backgroundColor_; }
    virtual void setBackgroundColor(std::optional<Color> color);
    bool isOpaque() const { return opaque_; }
    virtual void setOpaque(bool opaque);
    double alpha() const { return alpha_; }
    virtual void setAlpha(double alpha);
    bool isHidden() const { return viewHidden_; }
    void setViewHidden(bool hidden);

    // The deepest view under `point` (this view's coordinates): subviews
    // front to back, skipping hidden, transparent and non-interactive ones;
    // none when the point is outside.
    virtual View* hitTest(Point point);
    // The view's class name without namespaces ("View", "TarnPassthroughNavigationBar").
    virtual std::string className() const;

    // Key commands the view offers to its whole window while it is shown there
    // (a menu's shortcuts work with the menu closed); the window puts them in
    // every responder chain that reaches it.
    virtual std::vector<std::shared_ptr<KeyCommand>> windowKeyCommands() const { return {}; }

    // The view controller whose root view this is, if any.
    ViewController* owningViewController() const { return controller_; }

    Responder* nextResponder() const override;
    Window* responderWindow() const override { return window(); }

    void addGestureRecognizer(std::shared_ptr<GestureRecognizer> g);
    void removeGestureRecognizer(GestureRecognizer& g);
    const std::vector<std::shared_ptr<GestureRecognizer>>& gestureRecognizers() const { return recognizers_; }
    void addInteraction(std::shared_ptr<Interaction> i);
    const std::vector<std::shared_ptr<Interaction>>& interactions() const { return interactions_; }

    // Asks the context-menu interactions for a menu at `location`; none when no menu is shown.
    std::shared_ptr<Menu> contextMenuAt(Point location);

    // What shows the view: made by `backend` on first use, with its subviews' peers.
    ViewPeer& loadPeer(ViewBackend& backend);
    // The peer while it is alive; none before the view is first shown.
    ViewPeer* peer() const;
    bool hasPeer() const { return peer() != nullptr; }

private:
    friend class ViewController;
    void attach(View& view);
    void notifyWillMove(Window* newWindow);
    void notifyDidMove();
    void resignFocusInside();
    void applyLayout();
    void restackPeers();

    View* superview_ = nullptr;
    std::vector<View*> subviews_;
    std::vector<std::unique_ptr<View>> owned_;
    void applyAppearanceToPeer();

    bool userInteractionEnabled_ = true;
    Rect frame_;
    std::optional<Color> backgroundColor_;
    bool opaque_ = true;
    double alpha_ = 1;
    bool viewHidden_ = false;
    ViewController* controller_ = nullptr;
    std::vector<std::shared_ptr<GestureRecognizer>> recognizers_;
    std::vector<std::shared_ptr<Interaction>> interactions_;
    std::unique_ptr<ViewPeer> peer_;
    FlexNode layout_;
    bool layoutScheduled_ = false;
};

// A view that handles the user's clicks itself (buttons, switches, fields).
class Control : public View {};

} // namespace tarn::ui
