#pragma once
#include <QMainWindow>
#include <QVBoxLayout>

#include "host/module_host.h"

namespace tarn {

// The main window: JavaScript places its views in the content area.
class MainWindow : public QMainWindow, public host::RootViewContainer {
public:
    MainWindow();
    void mount(host::NativeView& view) override;
    void unmount(host::NativeView& view) override;

private:
    QVBoxLayout* layout_ = nullptr;
};

} // namespace tarn
