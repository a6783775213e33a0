/*
 * Implements the primitive views on top of Qt widgets and declares them to JavaScript. Props
 * arrive through the setters registered in the module definition; a setter stores its value and,
 * if the widget already exists, updates it too, while createWidget builds a later widget from the
 * stored values. User actions go the other way, from a Qt signal through a weak reference to the
 * view and out as a dispatched event. The text input also keeps Qt focus and first-responder state
 * in step, and the scroll view puts its children into an inner content view.
 */
#include "host/host_views.h"

#include <QFocusEvent>
#include <QInputMethodEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>

#include <algorithm>
#include <cmath>

#include "core/json_fields.h"
#include "core/weak_ptr.h"

namespace tarn::host {

namespace {
// The length is passed explicitly, so a zero byte inside the text does not cut it short.
QString toQ(const std::string& s) { return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size())); }

// The line edit of a TextInputView: its focus is the view's first-responder
// state, and it knows while an input method composes.
class LineEdit : public QLineEdit {
public:
    explicit LineEdit(TextInputView* view) : view_(ui::Responder::weak(view)) {
        // Qt emits textEdited for the user's edits but not for setText, so a value set from
        // JavaScript does not come back as onChangeText.
        connect(this, &QLineEdit::textEdited, this, [this](const QString& text) {
            if (TextInputView* v = view_.get()) v->textEdited(text.toStdString());
        });
    }
    bool composing = false;

protected:
    void focusInEvent(QFocusEvent* e) override {
        QLineEdit::focusInEvent(e);
        // becomeFirstResponder may itself call setFocus, which lands here again; the
        // isFirstResponder test ends that circle. It matters just as much when the user clicks
        // into the field and Qt moves the focus first.
        if (TextInputView* v = view_.get(); v && !v->isFirstResponder()) v->becomeFirstResponder();
    }
    void focusOutEvent(QFocusEvent* e) override {
        QLineEdit::focusOutEvent(e);
        if (e->reason() == Qt::PopupFocusReason) return; // a pop-up takes the focus for a moment
        if (TextInputView* v = view_.get(); v && v->isFirstResponder()) v->resignFirstResponder();
    }
    void inputMethodEvent(QInputMethodEvent* e) override {
        // Set before the base class handles the event, because a commit can emit textEdited from
        // there and its receivers should see the new state. A preedit of "č" gives true; the
        // commit, with an empty preedit, gives false.
        composing = !e->preeditString().isEmpty();
        QLineEdit::inputMethodEvent(e);
    }

private:
    WeakPtr<TextInputView> view_;
};

// The scroll view's content: as wide as the view, as tall as its children.
// The margins of the viewport are the scroll view's insets.
class HostScrollArea : public QScrollArea {
public:
    using QScrollArea::setViewportMargins;
};

// Left, top and right are pinned but bottom is left open, so the width follows the scroll view and
// the height follows the children: twenty rows of 30 make 600, even in a view 100 high.
ui::FlexStyle contentStyle() {
    ui::FlexStyle s;
    s.position = ui::FlexPosition::Absolute;
    s.left = s.top = s.right = 0.0;
    return s;
}
} // namespace

// ---- Text

void TextView::setText(std::string text) {
    if (text == text_) return;
    text_ = std::move(text);
    if (hasWidget())
        if (auto* label = dynamic_cast<QLabel*>(ui::QtViewWidget::widget())) label->setText(toQ(text_));
    // A new text can need another size, so the layout has to measure again. The early return above
    // spares that work when nothing changed.
    setNeedsLayout();
}

QWidget* TextView::createWidget() {
    auto* label = new QLabel(toQ(text_));
    label->setWordWrap(true);
    label->setTextFormat(Qt::PlainText); // text from JavaScript is never markup
    return label;
}

// ---- Button

void ButtonView::setTitle(std::string title) {
    if (title == title_) return;
    title_ = std::move(title);
    if (hasWidget())
        if (auto* button = dynamic_cast<QPushButton*>(ui::QtViewWidget::widget())) button->setText(toQ(title_));
    setNeedsLayout();
}

// The name must be one of the events declared for "Button" in the module definition.
void ButtonView::pressed() const { dispatch("onPress", Json::object()); }

QWidget* ButtonView::createWidget() {
    auto* button = new QPushButton(toQ(title_));
    // Tab reaches it; a click does not take the focus from the view that has it.
    button->setFocusPolicy(Qt::TabFocus);
    // Otherwise Enter in a dialog could press this button while another widget has the focus.
    button->setAutoDefault(false);
    // The lambda holds the view weakly, so a click that arrives after the view is gone does
    // nothing.
    QObject::connect(button, &QPushButton::clicked, button, [self = ui::Responder::weak(this)] {
        if (ButtonView* v = self.get()) v->pressed();
    });
    return button;
}

// ---- TextInput

std::string TextInputView::value() const {
    // The widget's text is the current one: typing does not update value_, which holds only the
    // last value set from code. The const_cast is there because this method is const and the
    // widget is reached through a non-const object.
    if (hasWidget())
        if (auto* edit = dynamic_cast<QLineEdit*>(const_cast<TextInputView*>(this)->ui::QtViewWidget::widget()))
            return edit->text().toStdString();
    return value_;
}

void TextInputView::setValue(const std::string& value) {
    value_ = value;
    if (!hasWidget()) return;
    auto* edit = dynamic_cast<QLineEdit*>(ui::QtViewWidget::widget());
    // QLineEdit::setText moves the cursor to the end and clears the undo history. Skipping an
    // equal text lets JavaScript hand back what it has just received without disturbing someone
    // typing in the middle.
    if (edit && edit->text() != toQ(value)) edit->setText(toQ(value));
}

void TextInputView::setPlaceholder(const std::string& placeholder) {
    placeholder_ = placeholder;
    if (!hasWidget()) return;
    if (auto* edit = dynamic_cast<QLineEdit*>(ui::QtViewWidget::widget())) edit->setPlaceholderText(toQ(placeholder));
}

void TextInputView::setSecureTextEntry(bool secure) {
    secure_ = secure;
    if (!hasWidget()) return;
    if (auto* edit = dynamic_cast<QLineEdit*>(ui::QtViewWidget::widget()))
        edit->setEchoMode(secure ? QLineEdit::Password : QLineEdit::Normal);
}

bool TextInputView::becomeFirstResponder() {
    // The base class decides first; if it refuses, the Qt focus stays where it is.
    if (!NativeUIView::becomeFirstResponder()) return false;
    if (hasWidget() && !ui::QtViewWidget::widget()->hasFocus())
        ui::QtViewWidget::widget()->setFocus(Qt::OtherFocusReason);
    return true;
}

bool TextInputView::resignFirstResponder() {
    // Read before the base call, which may change it. The Qt focus is given up only if this view
    // really was the first responder.
    const bool wasFirst = isFirstResponder();
    if (!NativeUIView::resignFirstResponder()) return false;
    // clearFocus leads to focusOutEvent, which finds the view already resigned and does not call
    // back.
    if (wasFirst && hasWidget() && ui::QtViewWidget::widget()->hasFocus()) ui::QtViewWidget::widget()->clearFocus();
    return true;
}

bool TextInputView::hasMarkedText() const {
    if (!hasWidget()) return false;
    // The cast is to LineEdit, not QLineEdit, since only that class tracks composing.
    auto* edit = dynamic_cast<LineEdit*>(const_cast<TextInputView*>(this)->ui::QtViewWidget::widget());
    return edit && edit->composing;
}

void TextInputView::textEdited(const std::string& text) const { dispatch("onChangeText", Json{{"text", text}}); }

QWidget* TextInputView::createWidget() {
    auto* edit = new LineEdit(this);
    edit->setText(toQ(value_));
    edit->setPlaceholderText(toQ(placeholder_));
    // Normal is the default echo mode, so only a secure field needs the call.
    if (secure_) edit->setEchoMode(QLineEdit::Password);
    return edit;
}

// ---- ScrollView

ScrollView::ScrollView() : content_(std::make_unique<ui::View>()) {
    content_->setLayoutStyle(contentStyle());
    addSubview(*content_);
}

ScrollView::~ScrollView() = default;

Expected<void, ModuleError> ScrollView::insertChildView(NativeUIView& child, std::size_t index) {
    content_->insertSubview(child, index);
    // Success is read from the result: if the child did not end up under the content view, the
    // insertion was refused, as when a view would become its own ancestor.
    if (child.superview() != content_.get())
        return unexpected(ModuleError{"ERR_CHILD", "Pohled nelze vložit sám do sebe."});
    return {};
}

void ScrollView::removeChildView(NativeUIView& child) {
    // A child that has since moved to another parent is left there.
    if (child.superview() == content_.get()) child.removeFromSuperview();
}

QWidget* ScrollView::createWidget() {
    auto* area = new HostScrollArea();
    area->setWidgetResizable(false); // the layout sizes the content
    area->setFrameShape(QFrame::NoFrame);
    area->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // Insets set before the widget existed take effect here. Values are rounded to whole pixels,
    // so 10.5 becomes 11.
    area->setViewportMargins(0, static_cast<int>(std::lround(insets_.first)), 0,
                             static_cast<int>(std::lround(insets_.second)));
    return area;
}

void ScrollView::setViewportInsets(double top, double bottom) {
    // Negative insets count as zero: (-5, 20.4) is stored as (0, 20.4) and gives margins of 0 and
    // 20 pixels.
    insets_ = {std::max(0.0, top), std::max(0.0, bottom)};
    if (!hasWidget()) return;
    if (auto* area = dynamic_cast<HostScrollArea*>(ui::QtViewWidget::widget()))
        area->setViewportMargins(0, static_cast<int>(std::lround(insets_.first)), 0,
                                 static_cast<int>(std::lround(insets_.second)));
}

void ScrollView::adoptSubviewWidget(ui::View& subview, QWidget* widget) {
    auto* area = dynamic_cast<QScrollArea*>(ui::QtViewWidget::widget());
    if (&subview == content_.get() && area) {
        // The content must go in through setWidget, which ties it to the viewport and the scroll
        // bars; as an ordinary child it would not scroll. Other subviews take the base class's
        // path.
        if (area->widget() != widget) area->setWidget(widget);
        return;
    }
    NativeUIView::adoptSubviewWidget(subview, widget);
}

void ScrollView::placeSubviewWidget(ui::View& subview, QWidget* widget, const ui::Rect& frame) {
    if (&subview != content_.get()) return NativeUIView::placeSubviewWidget(subview, widget, frame);
    // Only the size: the scroll area moves the content while scrolling.
    const QSize size(static_cast<int>(std::lround(frame.size.width)), static_cast<int>(std::lround(frame.size.height)));
    if (widget->size() != size) widget->resize(size);
}

// ---- module

ModuleDefinition HostViewsModule::definition() {
    // Event names here must match those passed to dispatch, and the declared ArgType must match
    // the type the setter reads with get. A value of the wrong type is refused in JavaScript with
    // ERR_PROP_TYPE.
    return ModuleDefinition("HostViews")
        .view<ContainerView>("View", [](ViewBuilder<ContainerView>&) {})
        .view<TextView>("Text",
                        [](ViewBuilder<TextView>& v) {
                            v.prop("text", ArgType::String,
                                   [](TextView& view, const Json& j) { view.setText(j.get<std::string>()); });
                        })
        .view<ButtonView>("Button",
                          [](ViewBuilder<ButtonView>& v) {
                              v.events({"onPress"}).prop("title", ArgType::String, [](ButtonView& view, const Json& j) {
                                  view.setTitle(j.get<std::string>());
                              });
                          })
        .view<TextInputView>(
            "TextInput",
            [](ViewBuilder<TextInputView>& v) {
                v.events({"onChangeText"})
                    .prop("value", ArgType::String,
                          [](TextInputView& view, const Json& j) { view.setValue(j.get<std::string>()); })
                    .prop("placeholder", ArgType::String,
                          [](TextInputView& view, const Json& j) { view.setPlaceholder(j.get<std::string>()); })
                    .prop("secureTextEntry", ArgType::Bool,
                          [](TextInputView& view, const Json& j) { view.setSecureTextEntry(j.get<bool>()); });
            })
        .view<ScrollView>("ScrollView", [](ViewBuilder<ScrollView>&) {});
}

} // namespace tarn::host
