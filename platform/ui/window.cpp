/*
 * Ties a view tree to a scene, a root view controller, the keyboard focus and, when the
 * application has a window system, a desktop peer. The peer is made when the window is first shown
 * there and kept through later hiding, so the setters store their value and pass it on just when a
 * peer exists. Menu commands come in as actions: canPerformAction() says whether one is available,
 * and the handlers added in the constructor forward it to the focused responder's undo manager or
 * to the peer.
 */
#include "ui/window.h"

#include <algorithm>

#include "ui/application.h"
#include "ui/menu.h"
#include "ui/scene.h"
#include "ui/standard_actions.h"
#include "ui/undo_manager.h"
#include "ui/window_system.h"

namespace tarn::ui {

// The handlers look up the undo manager and the peer when they run, not here: the focus moves
// between calls, and no peer exists yet during construction.
Window::Window(WindowScene* scene) {
    setWindowScene(scene);
    addAction(kUndoAction, [this](const Command*) {
        if (UndoManager* um = firstResponderUndoManager()) um->undo();
    });
    addAction(kRedoAction, [this](const Command*) {
        if (UndoManager* um = firstResponderUndoManager()) um->redo();
    });
    addAction(kPerformMiniaturizeAction, [this](const Command*) {
        if (windowPeer_) windowPeer_->miniaturize();
    });
    addAction(kPerformZoomAction, [this](const Command*) {
        if (windowPeer_) windowPeer_->toggleZoom();
    });
    addAction(kToggleFullScreenAction, [this](const Command*) {
        if (windowPeer_) windowPeer_->toggleFullScreen();
    });
}

bool Window::canPerformAction(const Action& action, const Command* sender) const {
    if (action == kUndoAction || action == kRedoAction) {
        UndoManager* um = firstResponderUndoManager();
        return um && (action == kUndoAction ? um->canUndo() : um->canRedo());
    }
    if (action == kPerformMiniaturizeAction || action == kPerformZoomAction || action == kToggleFullScreenAction) {
        // A hidden window keeps its peer, so the peer alone does not show that the window is on
        // the desktop.
        if (windowPeer_ == nullptr || hidden_) return false;
        // What the window's scene allows (the About window: none of the three).
        SceneSizeRestrictions* r = scene_ ? scene_->sizeRestrictions() : nullptr;
        if (action == kToggleFullScreenAction) return !r || r->allowsFullScreen();
        // Equal limits fix the size and leave nothing to zoom to: 400 by 300 as both minimum and
        // maximum turns the command off.
        if (action == kPerformZoomAction) return !r || r->minimumSize() != r->maximumSize();
        SceneWindowingBehaviors* b = scene_ ? scene_->windowingBehaviors() : nullptr;
        return !b || b->isMiniaturizable();
    }
    return View::canPerformAction(action, sender);
}

// The application hears first, while the root and the peer still exist. The root view leaves the
// tree before the controller is released, because the controller owns that view and may outlive
// the window through another shared pointer.
Window::~Window() {
    if (Application* app = Application::shared()) app->windowGone(this);
    firstResponder_ = nullptr;
    if (root_) {
        if (root_->isViewLoaded()) root_->view().removeFromSuperview();
        root_.reset();
    }
    windowPeer_.reset();
    setWindowScene(nullptr);
}

void Window::setWindowScene(WindowScene* scene) {
    // Setting the same scene again must not list the window twice.
    if (scene_ == scene) return;
    if (scene_) {
        auto& ws = scene_->windows_;
        ws.erase(std::remove(ws.begin(), ws.end(), this), ws.end());
    }
    scene_ = scene;
    if (scene_) scene_->windows_.push_back(this);
}

UndoManager* Window::firstResponderUndoManager() const {
    // The window's own undoManager() is null, so focus on the window itself offers no undo, just
    // like no focus.
    return firstResponder_ && firstResponder_ != this ? firstResponder_->undoManager() : nullptr;
}

namespace {
void collectWindowKeyCommands(const View& v, std::vector<std::shared_ptr<KeyCommand>>& out) {
    // A hidden view cuts off its whole subtree, including subviews that are not hidden themselves.
    if (v.isHidden()) return;
    auto own = v.windowKeyCommands();
    out.insert(out.end(), own.begin(), own.end());
    for (const View* sub : v.subviews()) collectWindowKeyCommands(*sub, out);
}
} // namespace

std::vector<std::shared_ptr<KeyCommand>> Window::keyCommands() const {
    std::vector<std::shared_ptr<KeyCommand>> out;
    for (const View* sub : subviews()) collectWindowKeyCommands(*sub, out);
    return out;
}

// A shown window calls viewWillAppear() before the view joins the tree and viewDidAppear() after.
// In a hidden window neither runs here; setHidden(false) sends both later. Null just removes the
// old root.
void Window::setRootViewController(std::shared_ptr<ViewController> vc) {
    if (root_ == vc) return;
    if (root_ && root_->isViewLoaded()) root_->view().removeFromSuperview();
    root_ = std::move(vc);
    if (!root_) return;
    if (!hidden_) root_->viewWillAppear(false);
    root_->view().setLayoutStyle(FlexStyle::fill()); // the root fills the window
    addSubview(root_->view());
    if (!hidden_) root_->viewDidAppear(false);
}

void Window::setHidden(bool hidden) {
    // Without this return, a repeated call would send the appearance callbacks again.
    if (hidden_ == hidden) return;
    hidden_ = hidden;
    if (!hidden) {
        if (root_) root_->viewWillAppear(false);
        // With no window system the window still counts as shown, but has no peer. It gets one
        // when it is next hidden and shown again after a system is set.
        if (Application* app = Application::shared(); app && app->windowSystem()) showOnDesktop();
        if (root_) root_->viewDidAppear(false);
        return;
    }
    if (Application* app = Application::shared()) app->windowGone(this);
    if (windowPeer_) windowPeer_->hide();
}

void Window::makeKeyAndVisible() {
    // This does nothing for a window already visible, which is why a minimised one has to be
    // brought back separately.
    setHidden(false);
    // Visible means on screen: a minimised window comes back as it was and in front.
    if (windowPeer_) windowPeer_->deminiaturize();
    makeKey();
}

void Window::makeKey() {
    Application* app = Application::shared();
    if (!app) return;
    app->setKeyWindow(this);
    if (windowPeer_) windowPeer_->activate();
}

bool Window::isKeyWindow() const {
    Application* app = Application::shared();
    return app && app->keyWindow() == this;
}

void Window::setTitle(std::string title) {
    title_ = std::move(title);
    if (windowPeer_) windowPeer_->setTitle(title_);
}

void Window::setShowsMenuBar(bool on) {
    showsMenuBar_ = on;
    if (windowPeer_) windowPeer_->menuBarChanged();
}

void Window::sendTouchesBegan(const std::vector<Touch>& touches) {
    if (touches.empty()) return;
    // The first touch alone picks the path, whatever views the others name; without a view it
    // starts at the window.
    View* start = touches.front().view ? touches.front().view : this;
    if (start->window() != this) return;
    // Shared copies keep the recognizers alive and the loops valid if a handler changes the view
    // tree. The reset is a second pass, so each recognizer sees the touch before the first one is
    // set back.
    std::vector<std::shared_ptr<GestureRecognizer>> recognizers;
    for (View* v = start; v; v = v->superview())
        for (const auto& g : v->gestureRecognizers()) recognizers.push_back(g);
    for (const auto& g : recognizers) g->touchesBegan(touches);
    for (const auto& g : recognizers) g->setState(GestureRecognizer::State::Possible);
}

Responder* Window::nextResponder() const { return Application::shared(); }

void Window::showOnDesktop() {
    // Needs an application with a window system, which setHidden() checks before calling.
    if (!windowPeer_) windowPeer_ = Application::shared()->windowSystem()->makeWindowPeer(*this);
    windowPeer_->show();
}

} // namespace tarn::ui
