#pragma once
// Internal: the Qt side of windows and of the application (key and mouse
// events, activation, the menu bars).
#include <QMainWindow>
#include <QObject>

#include <memory>

namespace tarn::ui {

class Application;
class Window;

class QtWindow : public QMainWindow {
public:
    explicit QtWindow(Window& model);
    ~QtWindow() override;
    Window& model() { return model_; }

protected:
    void changeEvent(QEvent* e) override;
    void resizeEvent(QResizeEvent* e) override;
    void closeEvent(QCloseEvent* e) override;

private:
    Window& model_;
};

class QtApplicationHooks : public QObject {
public:
    explicit QtApplicationHooks(Application& app);
    ~QtApplicationHooks() override;
    // A scene went away: the program ends when no window is left.
    void sceneDestroyed();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    Application& app_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

} // namespace tarn::ui
