/*
 * Turns drags over one widget into two events. A drag that enters with an audio file starts a
 * hover, leaving or dropping ends it, and a drop hands the first audio file to the worker of
 * copies_. The worker makes the copy and posts its outcome to the main thread, where the widget
 * and its view are touched again.
 */
#include "audio/tarn_audio_drop_view.h"

#include <QDragEnterEvent>
#include <QDragLeaveEvent>
#include <QDragMoveEvent>
#include <QDropEvent>
#include <QMimeData>
#include <QPainter>
#include <QPen>
#include <QPointer>
#include <QUrl>
#include <QWidget>

#include "audio/audio_drop.h"
#include "core/json_fields.h"
#include "core/scheduler.h"

namespace tarn::audio {

namespace {
std::vector<fs::path> localFiles(const QMimeData* data) {
    std::vector<fs::path> out;
    if (!data) return out;
    for (const QUrl& u : data->urls())
        if (u.isLocalFile()) out.emplace_back(u.toLocalFile().toStdString());
    return out;
}
} // namespace

class TarnAudioDropView::DropWidget : public QWidget {
public:
    explicit DropWidget(TarnAudioDropView& view) : view_(view) { setAcceptDrops(true); }

protected:
    // Where to drop: the host's style draws no borders, so the area marks itself.
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        QColor ink = palette().color(QPalette::WindowText);
        ink.setAlphaF(0.45f);
        QPen pen(ink, 1.5, Qt::DashLine);
        // Dash lengths count in pen widths: 6 and 4 at a width of 1.5 give dashes of 9 and gaps of
        // 6.
        pen.setDashPattern({6, 4});
        painter.setPen(pen);
        painter.setBrush(Qt::NoBrush);
        // Half the pen, 0.75, falls outside the path; the inset of 1 keeps it from being clipped
        // at the widget's edge.
        painter.drawRoundedRect(QRectF(rect()).adjusted(1, 1, -1, -1), 8, 8);
    }
    void dragEnterEvent(QDragEnterEvent* e) override {
        // Returns before hovering_ is set, so a drag without audio reports nothing when it leaves.
        if (!firstAudioFile(localFiles(e->mimeData()))) return e->ignore();
        e->setDropAction(Qt::CopyAction);
        e->accept();
        hovering_ = true;
        view_.dispatch("onDropHover", Json{{"active", true}});
    }
    void dragMoveEvent(QDragMoveEvent* e) override {
        e->setDropAction(Qt::CopyAction);
        e->accept();
    }
    void dragLeaveEvent(QDragLeaveEvent* e) override {
        e->accept();
        endHover();
    }
    void dropEvent(QDropEvent* e) override {
        auto file = firstAudioFile(localFiles(e->mimeData()));
        // Comes before the outcome is known, so the inactive report goes out ahead of onDropAudio
        // and also when the drop is refused.
        endHover();
        if (!file) return e->ignore();
        e->setDropAction(Qt::CopyAction);
        e->accept();
        const std::string name = dropDisplayName(*file);
        QPointer<DropWidget> self(this);
        // The task takes copies of the path and the name, as the event is gone by the time it
        // runs, and leaves self alone until it is back on the main thread.
        view_.copies_.post([self, source = *file, name] {
            auto copied = copyIntoLocalDirectory(source);
            Json payload = copied ? Json{{"uri", fileURL(*copied)}, {"name", name}}
                                  : Json{{"uri", ""}, {"name", name}, {"error", std::string(rawValue(copied.error()))}};
            // Queued to the main thread; dropped when the view is gone by then.
            onMain([self, payload] {
                if (self) self->view_.dispatch("onDropAudio", payload);
            });
        });
    }

private:
    // Leave and drop both end here; the flag lets one hover send one closing report.
    void endHover() {
        if (!hovering_) return;
        hovering_ = false;
        view_.dispatch("onDropHover", Json{{"active", false}});
    }
    TarnAudioDropView& view_;
    bool hovering_ = false;
};

TarnAudioDropView::TarnAudioDropView() : widget_(std::make_unique<DropWidget>(*this)) {}

// The body runs before the members are destroyed, so widget_ still exists while the worker is
// being shut down.
TarnAudioDropView::~TarnAudioDropView() { copies_.shutdown(); }

QWidget* TarnAudioDropView::widget() { return widget_.get(); }

} // namespace tarn::audio
