#pragma once
// A native view that is also a view of the window system: it takes part in
// the responder chain (focus, key presses, actions) and is shown by its
// ui::View widget. JavaScript gives it a layout style and children.
#include <cstddef>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "host/module_registry.h"
#include "host/native_module.h"
#include "ui/flex_layout.h"
#include "ui/qt_view.h"
#include "ui/view.h"

namespace tarn::host {

class ViewModifier;

// Environment values the rows of a scroll view (the host's list) read.
inline constexpr const char* kMinListRowHeight = "minListRowHeight";
inline constexpr const char* kListRowInsetTop = "listRowInsetTop";
inline constexpr const char* kListRowInsetBottom = "listRowInsetBottom";

class NativeUIView : public ui::View, public NativeView, public ui::QtViewWidget {
public:
    // The style JavaScript gave (its "style" prop). A view that fills its
    // container (a mounted root, a tab, a column) grows to fill it unless
    // the style sets "flexGrow" itself.
    void setStyleFromJs(const ui::FlexStyle& style, bool growGiven);
    void setFillsContainer(bool fills) override;

    // The view of the window system that shows `view`: itself, or for a view
    // that has only a widget a holder kept with it.
    static NativeUIView& viewFor(NativeView& view);

    Expected<void, ModuleError> insertChild(NativeView& child, std::size_t index) final;
    void removeChild(NativeView& child) final;

    // A value the view gives itself and all views inside it, also those put
    // there later; none clears it. Returns the view's own value before.
    std::optional<double> setEnvironmentValue(const std::string& key, std::optional<double> value);
    // This view's value, else the nearest enclosing view's.
    std::optional<double> environmentValue(const std::string& key) const;

    // Padding added to the style's own (room a modifier reserves).
    void setAddedPadding(const ui::FlexEdges& padding);
    const ui::FlexEdges& addedPadding() const { return addedPadding_; }

    // The named modifiers on the view ("host/view_modifiers.h"): the ones it
    // had are undone, last first, then these are applied in order.
    void setModifiers(std::vector<std::shared_ptr<ViewModifier>> modifiers);

protected:
    // A view with no content to size it by (a split view, tabs) fills what
    // holds it, along both axes, until its style gives it a size or a grow.
    void setFillsWhenUnsized(bool fills);

    // JavaScript's children, in order. By default they are this view's
    // subviews; containers of other kinds place them elsewhere.
    virtual Expected<void, ModuleError> insertChildView(NativeUIView& child, std::size_t index);
    virtual void removeChildView(NativeUIView& child);

private:
    void applyStyle();
    // Styles again every view from `root` down, after an environment change.
    static void restyleTree(ui::View& root);
    ui::FlexStyle jsStyle_;
    ui::FlexEdges addedPadding_;
    std::map<std::string, double> environment_;
    std::vector<std::shared_ptr<ViewModifier>> modifiers_;
    bool growGiven_ = false;
    bool fills_ = false;
    bool fillsWhenUnsized_ = false;
};

// A native view shown by a Qt widget of its own rather than by a view of the
// window system; the tree shows it through a WidgetHostView.
class NativeWidgetView : public NativeView {
public:
    // The widget that shows this view; the view owns it.
    virtual QWidget* widget() = 0;
};

// The Qt widget that shows `view`, if any.
QWidget* widgetOf(NativeView& view);

// Shows a native view that has only a widget as a view of the tree.
class WidgetHostView : public NativeUIView {
public:
    explicit WidgetHostView(NativeView& view) : view_(view) {}
    ~WidgetHostView() override;
    NativeView& hosted() const { return view_; }

protected:
    QWidget* createWidget() override;

private:
    NativeView& view_;
};

// Registers the host's view packages: the primitive views ("HostViews"),
// the navigation package ("Navigation") and the "style" and "modifiers"
// props of every view.
void registerHostPackages(ModuleRegistry& registry);

} // namespace tarn::host
