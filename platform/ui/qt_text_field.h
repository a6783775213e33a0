#pragma once
// A Qt text field that a component shows inside its view (a search field, a
// calendar's year): while it has the focus it stands in the window's
// responder chain as its first responder and a text input, so its keys reach
// it as they reach the host's own text input, ahead of key views and key
// commands. Fields that are views of their own are text inputs already.
#include <QPointer>
#include <QWidget>

#include "core/weak_ptr.h"
#include "ui/view.h"

namespace tarn::ui {

class Window;

// Whether `w` edits text: a line or text edit, a spin box or an editable
// combo box that is not read-only.
bool editsText(const QWidget* w);

class QtTextFieldResponder final : public Responder, public TextInput {
public:
    explicit QtTextFieldResponder(Window& window) : window_(window) {}
    ~QtTextFieldResponder() override;

    // Qt's focus moved into or out of a widget of the window.
    void focusIn(QWidget* w);
    void focusOut(QWidget* w, Qt::FocusReason reason);
    // An input method composes in `w`, or stopped.
    void composing(QWidget* w, bool on);
    QWidget* field() const { return field_; }

    Responder* nextResponder() const override;
    Window* responderWindow() const override { return &window_; }
    bool canBecomeFirstResponder() const override { return field_ != nullptr; }
    bool hasMarkedText() const override { return composing_; }

private:
    Window& window_;
    QPointer<QWidget> field_;
    WeakPtr<View> host_; // the view the field is shown in
    bool composing_ = false;
};

} // namespace tarn::ui
