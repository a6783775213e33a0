#pragma once
// TarnDropZoneView: wraps its JavaScript children in a drop target. Dropped
// files are copied into a private folder of the drop's own and reported
// with `onDropFiles` {files, skipped}; `onDropTarget` {active} follows a
// drag entering and leaving. With `enabled` false drags are declined.
#include <memory>

#include <QWidget>

#include "host/module_definition.h"
#include "host/native_module.h"
#include "host/native_ui_view.h"

class QMimeData;

namespace tarn::components {

class TarnDropZoneView : public host::NativeUIView {
public:
    TarnDropZoneView();
    ~TarnDropZoneView() override;

    static void declare(host::ViewBuilder<TarnDropZoneView>& v);

    bool enabled() const { return enabled_; }
    // Whether a drag carrying `data` is taken.
    bool canHandle(const QMimeData& data) const;
    void dragEntered();
    void dragExited();
    // Copies the files off the main thread; the report comes on the main queue.
    void performDrop(const QMimeData& data);

protected:
    QWidget* createWidget() override;

private:
    bool enabled_ = true;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

class TarnDropZoneModule : public host::NativeModule {
public:
    host::ModuleDefinition definition() override;
};

} // namespace tarn::components
