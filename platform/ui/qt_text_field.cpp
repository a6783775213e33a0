/*
 * Lets a plain Qt editor stand in the window's responder chain while it has the focus. focusIn()
 * records the field and its host view and then asks to become first responder; focusOut() undoes
 * that. In between, composing() keeps the marked-text state, and the chain goes on through the
 * host view.
 */
#include "ui/qt_text_field.h"

#include <QAbstractSpinBox>
#include <QComboBox>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QTextEdit>

#include "ui/qt_view.h"
#include "ui/window.h"

namespace tarn::ui {

bool editsText(const QWidget* w) {
    if (auto* e = qobject_cast<const QLineEdit*>(w)) return !e->isReadOnly();
    if (auto* e = qobject_cast<const QTextEdit*>(w)) return !e->isReadOnly();
    if (auto* e = qobject_cast<const QPlainTextEdit*>(w)) return !e->isReadOnly();
    if (auto* e = qobject_cast<const QAbstractSpinBox*>(w)) return !e->isReadOnly();
    if (auto* e = qobject_cast<const QComboBox*>(w)) return e->isEditable();
    return false;
}

QtTextFieldResponder::~QtTextFieldResponder() {
    if (isFirstResponder()) window_.clearFirstResponder();
}

void QtTextFieldResponder::focusIn(QWidget* w) {
    if (!editsText(w)) return;
    View* host = viewOfWidget(w);
    // Outside the views (an overlay of the window's own), or a view that is a text input itself.
    if (!host || host->window() != &window_ || dynamic_cast<TextInput*>(host)) return;
    field_ = w;
    // Held weakly: once the view is gone, nextResponder() falls back to the window.
    host_ = Responder::weak(host);
    composing_ = false;
    // Comes last because canBecomeFirstResponder() tests field_.
    becomeFirstResponder();
}

void QtTextFieldResponder::focusOut(QWidget* w, Qt::FocusReason reason) {
    // A late focus-out from an earlier field must not end the present one.
    if (!field_ || w != field_.data()) return;
    if (reason == Qt::PopupFocusReason) return; // a pop-up takes the focus for a moment
    field_ = nullptr;
    composing_ = false;
    if (isFirstResponder()) resignFirstResponder();
}

void QtTextFieldResponder::composing(QWidget* w, bool on) {
    if (field_ && w == field_.data()) composing_ = on;
}

Responder* QtTextFieldResponder::nextResponder() const {
    if (View* host = host_.get()) return host;
    return &window_;
}

} // namespace tarn::ui
