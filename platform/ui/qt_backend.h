#pragma once
// The Qt side of windows and of the application (key and mouse events,
// activation, the menu bars): the window system of the running program.
#include <QMainWindow>
#include <QObject>
#include <QPointer>

#include <map>
#include <memory>

#include "core/notification_center.h"
#include "core/weak_ptr.h"
#include "ui/desktop_window.h"
#include "ui/navigation_item.h"
#include "ui/window_system.h"

class QMenuBar;

namespace tarn::ui {

class Application;
class Window;
class NavigationTitleView;
class QtFrameView;
class QtTextFieldResponder;
class TitlebarContainer;
class TitlebarView;
class WindowButtonWidget;
class WindowDragArea;

// A shown window: frameless, with decorations of our own drawn in its
// title-bar container (the three window buttons; the title when shown), the
// menu bar beside them and the navigation item of the screen shown in it
// (its document's icon and title, and the title's menu). The window moves by
// its title bar and resizes by its edges.
class QtWindow : public QMainWindow,
                 public DesktopWindow,
                 DesktopWindow::Style,
                 DesktopWindow::ContentLayer,
                 DesktopWindow::Buttons,
                 DesktopWindow::Background {
public:
    // Height of the title bar while the window is not dressed otherwise.
    static constexpr int kTitlebarHeight = 52;
    static constexpr int kResizeBorder = 6;
    // How far along each edge from a corner a press resizes both ways.
    static constexpr int kCornerReach = 16;
    // Size of a new resizable window when the screen has room for it.
    static constexpr int kPreferredWidth = 1280;
    static constexpr int kPreferredHeight = 800;

    // Where a resizable window opens in a screen's free area: its preferred
    // size shrunk to fit, never below its minimum, centred (kept at the
    // area's top left when even the minimum does not fit).
    static QRect fitToScreen(const QRect& available, QSize preferred, QSize minimum);

    explicit QtWindow(Window& model);
    ~QtWindow() override;
    Window& model() { return model_; }
    QMenuBar* tarnMenuBar() const { return menuBar_; }

    // Size limits, title, buttons' availability from the window's scene.
    void applySceneSettings();
    // Places the menu bar beside the window buttons and the navigation title
    // (centred, or after the menu bar in the browser and editor styles), and
    // reshapes the corners.
    void layoutFrame();
    // Shows the navigation item the window's screens show now (navigationItemShownIn).
    void updateNavigationTitle();
    // Opens the shown item's title menu below its title, as a click on the title does.
    void openTitleMenu();
    // The title as the window shows it; null while it shows none.
    QWidget* navigationTitle() const;

    enum class Drag { None, Move, Resize };
    Drag drag() const { return drag_; }
    // A press on the title bar or at an edge: the desktop moves or resizes
    // the window when it can, otherwise the window follows the mouse itself.
    void beginMove(QPoint globalPos);
    void beginResize(Qt::Edges edges, QPoint globalPos);
    // The window edges under a point in window coordinates; none inside or
    // while the size is fixed, maximised or full screen.
    Qt::Edges edgesAt(QPoint pos) const;
    // The resize cursor of the edges under a point, or the usual one.
    void showEdgeCursor(QPoint pos);

    // DesktopWindow
    std::optional<std::string> title() const override;
    DesktopWindow::Style* windowStyle() override { return this; }
    DesktopWindow::ContentLayer* contentLayer() override { return this; }
    DesktopWindow::Buttons* windowButtons() override { return this; }
    DesktopWindow::Background* windowBackground() override { return this; }

    FrameView* frameViewOf(QWidget* w);
    // The focused text field of a component, as the window's responder.
    QtTextFieldResponder& textField() { return *textField_; }

protected:
    void changeEvent(QEvent* e) override;
    void resizeEvent(QResizeEvent* e) override;
    void closeEvent(QCloseEvent* e) override;
    void showEvent(QShowEvent* e) override;
    void mouseMoveEvent(QMouseEvent* e) override;
    void mouseReleaseEvent(QMouseEvent* e) override;

private:
    // Style
    bool fullSizeContent() const override { return fullSize_; }
    void setFullSizeContent(bool on) override;
    bool titlebarAppearsTransparent() const override { return transparentTitlebar_; }
    void setTitlebarAppearsTransparent(bool on) override;
    // ContentLayer
    double cornerRadius() const override { return cornerRadius_; }
    void setCornerRadius(double radius) override;
    bool masksToBounds() const override { return masksToBounds_; }
    void setMasksToBounds(bool on) override;
    // Buttons
    FrameView* standardWindowButton(WindowButton which) override;
    // Background
    bool isOpaque() const override { return opaque_; }
    void setOpaque(bool on) override { opaque_ = on; }
    std::optional<Color> backgroundColor() const override { return backgroundColor_; }
    void setBackgroundColor(Color color) override;

    void updateContentMargins();
    // The dressing stood the buttons in a column taller than the title bar.
    bool buttonsInColumn() const;
    void updateMask();
    void toggleZoom();

    Window& model_;
    std::unique_ptr<QtTextFieldResponder> textField_;
    QMenuBar* menuBar_ = nullptr;
    TitlebarContainer* container_ = nullptr;
    TitlebarView* titlebarView_ = nullptr;
    WindowDragArea* dragArea_ = nullptr; // the title bar's band beside a narrow button container
    WindowButtonWidget* buttons_[3] = {};
    NavigationTitleView* navTitle_ = nullptr;
    NavigationItemStyle navStyle_ = NavigationItemStyle::Navigator;
    ObserverToken navObserver_;
    std::map<const QWidget*, std::unique_ptr<QtFrameView>> frameViews_;
    bool fullSize_ = false;
    bool transparentTitlebar_ = false;
    double cornerRadius_ = 0;
    bool masksToBounds_ = false;
    bool opaque_ = true;
    std::optional<Color> backgroundColor_;
    bool allowsFullScreen_ = true;
    bool placed_ = false;
    bool edgeCursor_ = false;
    Drag drag_ = Drag::None;
    Qt::Edges dragEdges_;
    QPoint dragStart_;
    QRect dragGeometry_;

    friend class NavigationTitleView;
    friend class TitlebarContainer;
    friend class TitlebarView;
    friend class WindowDragArea;
};

class QtApplicationHooks : public QObject, public WindowSystem {
public:
    explicit QtApplicationHooks(Application& app);
    ~QtApplicationHooks() override;
    std::unique_ptr<WindowPeer> makeWindowPeer(Window& window) override;
    void sceneDestroyed() override;
    void terminate() override;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    Application& app_;
    WeakPtrFactory<QtApplicationHooks> weakFactory_{this};
};

// The application shows its windows and menu bar with Qt from now on.
void useQtWindowSystem(Application& app);
// The Qt window of a window shown in the running program; none before it is first shown.
QtWindow* qtWindowOf(const Window& window);

} // namespace tarn::ui
