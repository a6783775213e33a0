/*
 * Turns a Qt drag and drop into JavaScript events and copies the dropped files on a worker thread.
 * DropZoneWidget receives Qt's events and forwards them to the view that made it, which decides
 * through enabled_ whether a drag is taken. performDrop collects the paths on the calling thread
 * and hands them to the pool, and the result returns through onMain. The worker touches only its
 * own captured data, and alive_ is checked on the main queue before the view is used again.
 */
#include "title-menu/tarn_drop_zone_view.h"

#include <QDragEnterEvent>
#include <QDragLeaveEvent>
#include <QDragMoveEvent>
#include <QDropEvent>
#include <QMimeData>
#include <QUrl>

#include "core/app_paths.h"
#include "core/json_fields.h"
#include "core/logger.h"
#include "core/scheduler.h"
#include "core/thread_pool.h"
#include "title-menu/drop_files.h"

namespace tarn::components {
namespace {

const Logger& dropZoneLog() {
    static const Logger l("cz.tarn.app", "DropZone");
    return l;
}

// Copies run here so a large file never stalls the window.
ThreadPool& dropCopyPool() {
    static auto* pool = new ThreadPool("tarn-drops", 1); // lives as long as the process
    return *pool;
}

class DropZoneWidget : public QWidget {
public:
    explicit DropZoneWidget(TarnDropZoneView& view) : view_(view) { setAcceptDrops(true); }

protected:
    void dragEnterEvent(QDragEnterEvent* e) override {
        // Qt sends moves and the drop only to a widget that accepted the enter, so refusing here
        // declines the whole drag and leaves onDropTarget unsent.
        if (!view_.canHandle(*e->mimeData())) {
            e->ignore();
            return;
        }
        e->setDropAction(Qt::CopyAction);
        e->accept();
        view_.dragEntered();
    }
    void dragMoveEvent(QDragMoveEvent* e) override {
        // Copy while enabled, forbidden otherwise.
        if (view_.enabled()) {
            e->setDropAction(Qt::CopyAction);
            e->accept();
        } else {
            e->ignore();
        }
    }
    void dragLeaveEvent(QDragLeaveEvent* e) override {
        view_.dragExited();
        e->accept();
    }
    void dropEvent(QDropEvent* e) override {
        e->setDropAction(Qt::CopyAction);
        e->accept();
        view_.performDrop(*e->mimeData());
    }

private:
    TarnDropZoneView& view_;
};

} // namespace

TarnDropZoneView::TarnDropZoneView() = default;

// Dropping the only strong reference expires the weak copies held by pending drops, so their
// reports are discarded.
TarnDropZoneView::~TarnDropZoneView() { alive_.reset(); }

QWidget* TarnDropZoneView::createWidget() { return new DropZoneWidget(*this); } // owned by ui::View

bool TarnDropZoneView::canHandle(const QMimeData& data) const { return enabled_ && !data.formats().isEmpty(); }

void TarnDropZoneView::dragEntered() { dispatch("onDropTarget", Json{{"active", true}}); }

void TarnDropZoneView::dragExited() { dispatch("onDropTarget", Json{{"active", false}}); }

void TarnDropZoneView::performDrop(const QMimeData& data) {
    // Qt sends no leave event after a drop, so the target state is switched off here.
    dispatch("onDropTarget", Json{{"active", false}});
    // Each dropped address is an item; one that is no local file cannot be taken.
    std::vector<std::optional<std::filesystem::path>> sources;
    // A file and a web link give one path and one nullopt, keeping two entries; dragged plain text
    // gives an empty list, though canHandle accepts it.
    for (const QUrl& url : data.urls())
        sources.push_back(url.isLocalFile() ? std::optional(std::filesystem::path(url.toLocalFile().toStdString()))
                                            : std::nullopt);
    std::weak_ptr<bool> alive = alive_;
    dropCopyPool().post([this, alive, sources = std::move(sources)] {
        DropResult result;
        if (auto root = AppPaths::temporary()) {
            sweepOldDropFolders(*root);
            result = copyDroppedFiles(sources, *root);
        } else {
            dropZoneLog().error("Složka pro přetažené soubory chybí: ", root.error().message);
            // With no folder to copy into, the whole drop counts as skipped: three addresses give
            // skipped 3.
            result.skipped = static_cast<int>(sources.size());
        }
        onMain([this, alive, payload = dropResultJson(result)] {
            if (alive.expired()) return; // the view went before the copies were done
            dispatch("onDropFiles", payload);
            dispatch("onDropTarget", Json{{"active", false}}); // the drag session has ended
        });
    });
}

void TarnDropZoneView::declare(host::ViewBuilder<TarnDropZoneView>& v) {
    // Only an explicit false disables the zone; null or another non-boolean value turns it on.
    v.events({"onDropTarget", "onDropFiles"})
        .prop("enabled", host::ArgType::Bool,
              [](TarnDropZoneView& view, const Json& j) { view.enabled_ = !j.is_boolean() || j.get<bool>(); });
}

host::ModuleDefinition TarnDropZoneModule::definition() {
    host::ModuleDefinition d("TarnDropZone");
    d.view<TarnDropZoneView>("TarnDropZoneView",
                             [](host::ViewBuilder<TarnDropZoneView>& v) { TarnDropZoneView::declare(v); });
    return d;
}

} // namespace tarn::components
