#pragma once
// The host's primitive views for JavaScript, around which the modules' views
// sit: a container ("View"), text ("Text"), a push button ("Button"), a
// single-line text input ("TextInput") and a scroll view ("ScrollView").
// Each takes the layout style and children like every view.
#include <memory>
#include <string>
#include <utility>

#include "host/module_definition.h"
#include "host/native_module.h"
#include "host/native_ui_view.h"

class QLabel;

namespace tarn::host {

class ContainerView : public NativeUIView {};

class TextView : public NativeUIView {
public:
    void setText(std::string text);
    const std::string& text() const { return text_; }

protected:
    QWidget* createWidget() override;

private:
    std::string text_;
};

// A push button with a title; a click, or Space while it has the focus,
// sends `onPress`. A mouse click leaves the focus where it was.
class ButtonView : public NativeUIView {
public:
    void setTitle(std::string title);
    const std::string& title() const { return title_; }
    void pressed() const;

protected:
    QWidget* createWidget() override;

private:
    std::string title_;
};

class TextInputView : public NativeUIView, public ui::TextInput {
public:
    // Props.
    void setValue(const std::string& value);
    void setPlaceholder(const std::string& placeholder);
    // Passwords and passes: the text is shown as dots.
    void setSecureTextEntry(bool secure);
    std::string value() const;

    bool canBecomeFirstResponder() const override { return true; }
    bool becomeFirstResponder() override;
    bool resignFirstResponder() override;
    bool hasMarkedText() const override;

    // The user changed the text: `onChangeText` {"text"}.
    void textEdited(const std::string& text) const;

protected:
    QWidget* createWidget() override;

private:
    std::string value_;
    std::string placeholder_;
    bool secure_ = false;
};

// Children scroll vertically inside; they are laid out as wide as the view
// and as tall as they need.
class ScrollView : public NativeUIView {
public:
    ScrollView();
    ~ScrollView() override;

protected:
    Expected<void, ModuleError> insertChildView(NativeUIView& child, std::size_t index) override;
    void removeChildView(NativeUIView& child) override;

public:
    ui::View& content() { return *content_; }
    // Room kept clear at the top and bottom of the visible area, outside
    // which the content scrolls.
    void setViewportInsets(double top, double bottom);
    std::pair<double, double> viewportInsets() const { return insets_; }

protected:
    QWidget* createWidget() override;
    void adoptSubviewWidget(ui::View& subview, QWidget* widget) override;
    void placeSubviewWidget(ui::View& subview, QWidget* widget, const ui::Rect& frame) override;

private:
    std::unique_ptr<ui::View> content_;
    std::pair<double, double> insets_{0, 0};
};

// The module that declares them ("HostViews").
class HostViewsModule : public NativeModule {
public:
    ModuleDefinition definition() override;
};

} // namespace tarn::host
