#pragma once
// A native view that is also a view of the window system: it takes part in
// the responder chain (focus, key presses, actions) and is shown by its
// ui::View widget.
#include "host/native_module.h"
#include "ui/view.h"

namespace tarn::host {

class NativeUIView : public ui::View, public NativeView {
public:
    QWidget* widget() override { return ui::View::widget(); }
};

} // namespace tarn::host
