/*
 * Computes the layout style of native views from several stored parts and ties JavaScript's
 * children to the ui::View tree. The style setters store their input and run applyStyle, which
 * rebuilds the whole style, so they can be called in any order. Environment values are looked up
 * through the superviews, so a changed value or a new parent restyles the subtree. A view that has
 * only a widget enters the tree through a WidgetHostView kept in its package data.
 */
#include "host/native_ui_view.h"

#include "core/json_fields.h"
#include "host/host_views.h"
#include "host/split_view_host.h"
#include "host/storage_module.h"
#include "host/view_modifiers.h"

#include <algorithm>

#include <QPointer>
#include <QResizeEvent>
#include <QWidget>

namespace tarn::host {

void NativeUIView::setStyleFromJs(const ui::FlexStyle& style, bool growGiven) {
    jsStyle_ = style;
    growGiven_ = growGiven;
    applyStyle();
}

void NativeUIView::setFillsContainer(bool fills) {
    fills_ = fills;
    applyStyle();
}

void NativeUIView::setFillsWhenUnsized(bool fills) {
    fillsWhenUnsized_ = fills;
    applyStyle();
}

void NativeUIView::applyStyle() {
    // Works on a copy, since jsStyle_ must stay as given: padding added to it directly would grow
    // with each call.
    ui::FlexStyle s = jsStyle_;
    // A width, height or basis turns off the filling of unsized views, but not that of fills_. A
    // given flexGrow, even 0, wins over both.
    const bool unsized = fillsWhenUnsized_ && !s.width && !s.height && !s.basis;
    if ((fills_ || unsized) && !growGiven_) s.grow = 1;
    if (unsized && s.alignSelf == ui::FlexAlign::Auto) s.alignSelf = ui::FlexAlign::Stretch;
    s.padding.top += addedPadding_.top;
    s.padding.right += addedPadding_.right;
    s.padding.bottom += addedPadding_.bottom;
    s.padding.left += addedPadding_.left;
    // A row of a scroll view follows the list metrics around it.
    auto* list = superview() ? dynamic_cast<ScrollView*>(superview()->superview()) : nullptr;
    if (list && &list->content() == superview()) {
        // The row height only raises the minimum: with 44 in the environment, a style minimum of
        // 20 becomes 44 and one of 60 stays. The insets replace the style's own padding instead,
        // and added padding still counts: an inset of 8 with 4 added gives 12.
        if (auto h = environmentValue(kMinListRowHeight)) s.minHeight = std::max(s.minHeight.value_or(0), *h);
        if (auto top = environmentValue(kListRowInsetTop)) s.padding.top = *top + addedPadding_.top;
        if (auto bottom = environmentValue(kListRowInsetBottom)) s.padding.bottom = *bottom + addedPadding_.bottom;
    }
    setLayoutStyle(s);
}

void NativeUIView::restyleTree(ui::View& root) {
    if (auto* v = dynamic_cast<NativeUIView*>(&root)) v->applyStyle();
    for (ui::View* sub : root.subviews()) restyleTree(*sub);
}

std::optional<double> NativeUIView::setEnvironmentValue(const std::string& key, std::optional<double> value) {
    std::optional<double> before;
    if (auto it = environment_.find(key); it != environment_.end()) before = it->second;
    if (value)
        environment_[key] = *value;
    else
        environment_.erase(key);
    // Passing the returned value back in later restores the earlier state, as an empty one erases
    // the entry.
    if (before != value) restyleTree(*this);
    return before;
}

std::optional<double> NativeUIView::environmentValue(const std::string& key) const {
    // Views on the way up that are not a NativeUIView carry no values and are passed over.
    for (const ui::View* v = this; v; v = v->superview())
        if (auto* n = dynamic_cast<const NativeUIView*>(v))
            if (auto it = n->environment_.find(key); it != n->environment_.end()) return it->second;
    return std::nullopt;
}

void NativeUIView::setAddedPadding(const ui::FlexEdges& padding) {
    addedPadding_ = padding;
    applyStyle();
}

void NativeUIView::setModifiers(std::vector<std::shared_ptr<ViewModifier>> modifiers) {
    // If two modifiers change the same thing, the later one saved what the earlier one had set, so
    // it must put that back before the earlier one restores the original.
    for (auto it = modifiers_.rbegin(); it != modifiers_.rend(); ++it) (*it)->undo(*this);
    modifiers_ = std::move(modifiers);
    for (auto& m : modifiers_) m->apply(*this);
}

QWidget* widgetOf(NativeView& view) {
    if (auto* v = dynamic_cast<NativeUIView*>(&view)) return v->widget();
    if (auto* v = dynamic_cast<NativeWidgetView*>(&view)) return v->widget();
    return nullptr;
}

NativeUIView& NativeUIView::viewFor(NativeView& view) {
    if (auto* v = dynamic_cast<NativeUIView*>(&view)) return *v;
    // The holder is made once, so repeated calls give the same view with the same superview. The
    // cast is unchecked: for a view that is no NativeUIView this slot must hold nothing but its
    // WidgetHostView.
    auto& data = view.packageData();
    if (!data) data = std::make_shared<WidgetHostView>(view);
    return *static_cast<WidgetHostView*>(data.get());
}

Expected<void, ModuleError> NativeUIView::insertChild(NativeView& child, std::size_t index) {
    NativeUIView& c = viewFor(child);
    // Tested before anything is inserted, since a cycle would make the walks up and down the tree
    // endless.
    if (&c == this || isDescendantOf(c))
        return unexpected(ModuleError{"ERR_CHILD", "Pohled nelze vložit do sebe ani do svého potomka."});
    auto inserted = insertChildView(c, index);
    restyleTree(c); // it now reads the environment here
    return inserted;
}

void NativeUIView::removeChild(NativeView& child) {
    NativeUIView& c = viewFor(child);
    removeChildView(c);
    // Once out, the child no longer finds the values and row metrics it took from here.
    restyleTree(c);
}

Expected<void, ModuleError> NativeUIView::insertChildView(NativeUIView& child, std::size_t index) {
    insertSubview(child, index);
    // Success is read from the child's superview, not from insertSubview.
    if (child.superview() != this) return unexpected(ModuleError{"ERR_CHILD", "Pohled nelze vložit sám do sebe."});
    return {};
}

void NativeUIView::removeChildView(NativeUIView& child) {
    // A child that has since moved to another parent stays there.
    if (child.superview() == this) child.removeFromSuperview();
}

void registerHostPackages(ModuleRegistry& registry) {
    registry.registerModule<HostViewsModule>("HostViews");
    registry.registerModule<NavigationPackageModule>("Navigation");
    registry.registerModule<StorageModule>("Storage");
    addViewModifiersProp(registry);
    registry.addCommonViewProp(CommonViewProp{"style",
                                              [](const Json& v) -> std::optional<std::string> {
                                                  // The check gives nothing for a style that parses
                                                  // and the parser's message for one that does not.
                                                  // The setter parses again and leaves the view's
                                                  // style alone on failure.
                                                  auto s = ui::parseFlexStyle(v);
                                                  if (s) return std::nullopt;
                                                  return s.error();
                                              },
                                              [](NativeView& view, const Json& v) {
                                                  auto s = ui::parseFlexStyle(v);
                                                  if (!s) return;
                                                  // A null flexGrow counts as not given, so a view
                                                  // that fills its container still grows.
                                                  const bool growGiven = v.is_object() && v.contains("flexGrow") &&
                                                                         !v["flexGrow"].is_null();
                                                  NativeUIView::viewFor(view).setStyleFromJs(*s, growGiven);
                                              }});
}

namespace {
// Holds one widget that it does not own, at its own size.
class HostingWidget : public QWidget {
public:
    explicit HostingWidget(QWidget* hosted) : hosted_(hosted) {
        if (hosted_) hosted_->setParent(this);
    }
    QSize sizeHint() const override { return hosted_ ? hosted_->sizeHint() : QSize(); }

protected:
    void resizeEvent(QResizeEvent* e) override {
        QWidget::resizeEvent(e);
        // There is no Qt layout here, so each resize has to hand the full area on to the hosted
        // widget.
        if (hosted_) hosted_->setGeometry(rect());
    }

private:
    // Clears itself if the hosted view destroys its widget first.
    QPointer<QWidget> hosted_;
};
} // namespace

WidgetHostView::~WidgetHostView() {
    // The widget belongs to the hosted view.
    if (!hasWidget()) return;
    // A QWidget deletes its children, so a widget still inside the HostingWidget is taken out; one
    // already moved to another parent is left alone.
    if (QWidget* w = widgetOf(view_); w && w->parentWidget() == ui::QtViewWidget::widget()) {
        w->hide();
        w->setParent(nullptr);
    }
}

QWidget* WidgetHostView::createWidget() {
    QWidget* hosted = widgetOf(view_);
    auto* w = new HostingWidget(hosted);
    // QWidget::setParent hides the widget it moves, so it has to be shown again.
    if (hosted) hosted->show();
    return w;
}

} // namespace tarn::host
