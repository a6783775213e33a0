#pragma once
// TarnSharedFiles: what the JavaScript layer shares with the widget host.
// Writes the snapshot text unparsed (atomically, 0600), tells the host to
// reload, lists and empties "SharedImages", and relays widget actions and
// refreshes through the action host. Nothing here throws: every function
// falls back (false, an empty list, "[]").
#include <QString>

#include <memory>

#include "host/native_module.h"
#include "widgetbridge/widget_action_host.h"
#include "widgetbridge/widget_image_cache.h"

namespace tarn::widgets {

class TarnSharedFilesModule : public host::NativeModule {
public:
    explicit TarnSharedFilesModule(WidgetActionHost& host = WidgetActionHost::shared(), WidgetImageFetch images = {});
    ~TarnSharedFilesModule() override;
    host::ModuleDefinition definition() override;

private:
    WidgetActionHost& host_;
    WidgetImageFetch images_;
    std::shared_ptr<WidgetActionHost::EventTarget> events_;
};

// The module's file work, callable without JavaScript. A snapshot over the
// widgets' cap is not written (false, and the reason logged).
bool writeWidgetSnapshot(const std::string& text);
std::vector<std::string> sharedImageUris();
void clearSharedImages();
// Whether the widget host program is installed beside this one.
bool widgetsEmbedded();
// Starts the widget host program with its gallery (a running one opens its
// own and the start ends); false when it is not there or cannot be started.
bool openWidgetGallery();
bool openWidgetGallery(const QString& program);

} // namespace tarn::widgets
