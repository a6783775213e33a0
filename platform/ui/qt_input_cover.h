#pragma once
// Whatever locks or hides the application (the app lock's shield) stands in
// front of every input path: pointer, keys, menus, shortcuts and the
// JavaScript host's own handlers. The cover registers here and every path
// asks here before it hands input on, so none keeps a filter of its own.
class QObject;
class QWidget;

namespace tarn::ui {

class InputCover {
public:
    virtual ~InputCover() = default;
    // Whether the cover stands in front of the application now.
    virtual bool covering() const = 0;
    // Whether `widget` belongs to the cover itself (its fields and buttons
    // and the pop-ups they open): the only input that passes while it covers.
    virtual bool isPartOfCover(const QWidget* widget) const = 0;
};

// The application's cover; null takes it away. Main thread; the cover stays
// alive until it is taken away. While one is set, keys, clicks, wheels,
// shortcuts and drops sent to any other widget or action go nowhere, and
// assistive technologies neither read nor operate what it covers.
void setInputCover(InputCover* cover);
InputCover* inputCover();

// The cover calls this each time it starts or stops covering: what it covers
// leaves the accessible tree, or comes back, and file dialogs opened
// meanwhile are Qt's own, which the cover can stand in front of.
void inputCoverChanged();
// The cover calls this after adding a part of its own (a new shield).
void inputCoverGrew(QWidget* part);

// Whether input meant for `target` must go nowhere: a cover stands in front
// of the application and `target` is not part of it. No target stands for
// the application itself: its responders, key commands and menu commands.
bool inputBlocked(const QObject* target = nullptr);

} // namespace tarn::ui
