#pragma once
// The assistance's widgets on one editor beside the pill: the note bubble
// (in place of the editor's plain one) and the accessory bar, shown along
// the editor's bottom edge while it is being edited, where it stands in for
// the software keyboard.
#include <QObject>
#include <QPointer>
#include <QTimer>

#include "assist/sp_qt_accessory.h"
#include "assist/sp_qt_note_bubble.h"
#include "editor/sp_layout_host.h"

namespace tarn {

class SPQtKeyboardTracker;

class SPAssistOverlay final : public QObject {
public:
    SPAssistOverlay(SPLayoutHost& host, SPQtKeyboardTracker& tracker);
    ~SPAssistOverlay() override;

    SPQtNoteBubble* noteBubble() const { return note_; }
    SPAccessoryContainer* accessory() const { return bar_; }
    // Shows or hides the bar for the editing state and the view's size.
    void placeBar();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void noteBubble(bool hidden, const SPRect& frame);
    SPLayoutHost& host_;
    SPQtKeyboardTracker& tracker_;
    QPointer<QWidget> parent_;
    QPointer<SPQtNoteBubble> note_;
    QPointer<SPAccessoryContainer> bar_;
    QTimer* placeLater_ = nullptr;
};

} // namespace tarn
