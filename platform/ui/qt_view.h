#pragma once
// Views shown with Qt: each view is shown by a QWidget made on first use, by
// default a plain one whose subviews' widgets sit at their frames and which
// offers the view's context menu.
#include <QWidget>

#include "ui/geometry.h"

namespace tarn::ui {

class View;
class ViewBackend;

// Mixed into a view that shows itself with a widget of its own (a text
// field, a tab bar, a hosted widget).
class QtViewWidget {
public:
    virtual ~QtViewWidget() = default;
    // The widget that shows this view, made on first use.
    QWidget* widget();
    bool hasWidget() const;

protected:
    // Makes the widget; by default the plain one. The layout measures any
    // other widget by its size hint.
    virtual QWidget* createWidget();
    // Takes a subview's widget in (by default as a child of this view's widget) and places it at its frame.
    virtual void adoptSubviewWidget(View& subview, QWidget* widget);
    virtual void placeSubviewWidget(View& subview, QWidget* widget, const Rect& frame);

private:
    friend class QtViewBackend;
    friend class QtViewPeer;
    View& view() const;
};

// The backend that shows views with widgets.
ViewBackend& qtViewBackend();
// The widget that shows `view`, made on first use together with its subviews' widgets.
QWidget* widgetOf(View& view);
bool hasWidget(const View& view);
// The view that `widget`, or the nearest of its parents that shows one, shows.
View* viewOfWidget(const QWidget* widget);

} // namespace tarn::ui
