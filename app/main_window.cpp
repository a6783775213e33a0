/*
 * Builds a central widget with a margin-free vertical layout and moves the views' widgets in and
 * out of it.
 */
#include "main_window.h"

#include <QWidget>

namespace tarn {

MainWindow::MainWindow() {
    setWindowTitle("Tarn");
    resize(1280, 800);
    auto* content = new QWidget(this);
    layout_ = new QVBoxLayout(content);
    layout_->setContentsMargins(0, 0, 0, 0);
    setCentralWidget(content);
}

void MainWindow::mount(host::NativeView& view) {
    if (QWidget* w = view.widget()) {
        layout_->addWidget(w);
        w->show();
    }
}

void MainWindow::unmount(host::NativeView& view) {
    if (QWidget* w = view.widget()) {
        layout_->removeWidget(w);
        w->hide();
        // Being laid out made the content widget its parent; once detached, it is not deleted with
        // the window.
        w->setParent(nullptr);
    }
}

} // namespace tarn
