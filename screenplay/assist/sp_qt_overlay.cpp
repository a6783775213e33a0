/*
 * Keeps the note bubble and the accessory bar in place over an editor. The host's observer says
 * where the bubble goes and when it hides. Focus and size events, seen through an event filter on
 * the editor's widget and viewport, lead to placeBar, which also gives the keyboard tracker the
 * bar's frame or none. The callbacks capture a bare this, so the destructor clears them before it
 * deletes the widgets.
 */
#include "assist/sp_qt_overlay.h"

#include <QAbstractScrollArea>
#include <QEvent>
#include <QTimer>

#include "assist/sp_qt_accessory.h"
#include "assist/sp_qt_note_bubble.h"
#include "assist/sp_qt_pill.h"
#include "editor/tarn_screenplay_view.h"

namespace tarn {

SPAssistOverlay::SPAssistOverlay(SPLayoutHost& host, SPQtKeyboardTracker& tracker) : host_(host), tracker_(tracker) {
    QWidget* w = host.widget();
    parent_ = w;
    // In a scroll area the text is shown in the viewport, so widgets that float over it belong
    // there.
    if (auto* area = qobject_cast<QAbstractScrollArea*>(w)) parent_ = area->viewport();
    note_ = new SPQtNoteBubble(parent_);
    note_->hide();
    host.setNoteBubbleObserver([this](bool hidden, const SPRect& frame) { noteBubble(hidden, frame); });
    if (TarnScreenplayView* editor = host.editorView()) {
        SPAccessoryModel& model = editor->smart().accessoryModel();
        bar_ = new SPAccessoryContainer(model, parent_);
        bar_->hide();
        model.onChange = [this] {
            if (bar_) bar_->bar()->modelChanged();
        };
    }
    placeLater_ = new QTimer(this);
    placeLater_->setSingleShot(true);
    connect(placeLater_, &QTimer::timeout, this, [this] { placeBar(); });
    if (w) w->installEventFilter(this);
    if (parent_ && parent_ != w) parent_->installEventFilter(this);
    placeBar();
}

SPAssistOverlay::~SPAssistOverlay() {
    host_.setNoteBubbleObserver({});
    if (TarnScreenplayView* editor = host_.editorView()) editor->smart().accessoryModel().onChange = {};
    if (QWidget* w = host_.widget()) w->removeEventFilter(this);
    // The parent widget owns both and may have deleted them already; the guarded pointers are then
    // null and delete does nothing.
    delete note_.data();
    delete bar_.data();
}

void SPAssistOverlay::noteBubble(bool hidden, const SPRect& frame) {
    if (!note_) return;
    if (hidden) return note_->hide();
    if (TarnScreenplayView* editor = host_.editorView()) note_->setModel(editor->smart().noteModel());
    note_->setGeometry(QRect(int(frame.x), int(frame.y), int(frame.width), int(frame.height)));
    note_->show();
    note_->raise();
}

void SPAssistOverlay::placeBar() {
    if (!bar_ || !parent_) return;
    const bool editing = host_.isFirstResponder() && host_.isEditable();
    if (!editing) {
        bar_->hide();
        tracker_.setFrame(std::nullopt);
        return;
    }
    const SPSize v = host_.viewSize();
    // In a view 500 high the bar covers 444 to 500.
    const SPRect frame{0, v.height - 56, v.width, 56};
    bar_->setGeometry(QRect(0, int(frame.y), int(frame.width), 56));
    bar_->show();
    bar_->raise();
    tracker_.setFrame(frame);
}

bool SPAssistOverlay::eventFilter(QObject*, QEvent* event) {
    switch (event->type()) {
    case QEvent::FocusIn:
    case QEvent::FocusOut:
        // The editor learns of the focus after this filter.
        placeLater_->start(0);
        break;
    case QEvent::Resize: placeBar(); break;
    default: break;
    }
    // The filter only watches: false lets the event go on to the widget.
    return false;
}

} // namespace tarn
