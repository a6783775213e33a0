#pragma once
// Windows: the root of a view tree, with a root view controller and the
// keyboard focus (first responder). A window belongs to a window scene.
// In the running program a shown window has a peer of the window system
// (a desktop window with the menu bar).
#include <memory>
#include <string>

#include "ui/view.h"
#include "ui/view_controller.h"

namespace tarn::ui {

class WindowPeer;
class WindowScene;

class Window : public View {
public:
    explicit Window(WindowScene* scene = nullptr);
    ~Window() override;

    WindowScene* windowScene() const { return scene_; }
    void setWindowScene(WindowScene* scene);

    ViewController* rootViewController() const { return root_.get(); }
    // The root controller's view fills the window; when the window is shown,
    // the controller is told its view will appear.
    void setRootViewController(std::shared_ptr<ViewController> vc);

    bool isHidden() const { return hidden_; }
    void setHidden(bool hidden);
    // Shows the window and makes it the key window.
    void makeKeyAndVisible();
    void makeKey();
    bool isKeyWindow() const;

    const std::string& title() const { return title_; }
    void setTitle(std::string title);

    // Whether the shown window carries the application's menu bar (the main window does).
    bool showsMenuBar() const { return showsMenuBar_; }
    void setShowsMenuBar(bool on);

    Responder* firstResponder() const { return firstResponder_; }
    void clearFirstResponder() { firstResponder_ = nullptr; }

    // A touch began in the window: every gesture recognizer from the touched
    // view up to the window sees it, then each goes back to its possible state.
    void sendTouchesBegan(const std::vector<Touch>& touches);

    Window* window() const override { return const_cast<Window*>(this); }
    // The window-wide key commands of the shown views in it, in tree order.
    std::vector<std::shared_ptr<KeyCommand>> keyCommands() const override;
    Responder* nextResponder() const override;
    UndoManager* undoManager() const override { return nullptr; }
    // Undo and Redo while the first responder's undo manager can; the window
    // commands while the window is shown on the desktop.
    bool canPerformAction(const Action& action, const Command* sender) const override;

    // The desktop's window once the window has been shown in the running program.
    WindowPeer* windowPeer() const { return windowPeer_.get(); }

private:
    friend class Responder;
    friend class Application;
    friend class WindowScene;
    void setFirstResponder(Responder* r) { firstResponder_ = r; }
    void showOnDesktop();
    UndoManager* firstResponderUndoManager() const;

    WindowScene* scene_ = nullptr;
    std::shared_ptr<ViewController> root_;
    bool hidden_ = true;
    std::string title_;
    bool showsMenuBar_ = true;
    Responder* firstResponder_ = nullptr;
    std::unique_ptr<WindowPeer> windowPeer_;
};

} // namespace tarn::ui
