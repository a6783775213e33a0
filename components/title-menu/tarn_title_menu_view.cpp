/*
 * Attaches a menu provider and document properties to the host's navigation item, and detaches
 * them when the view leaves the window. The two are refreshed differently: the provider reads
 * menuTitle_ and items_ each time it is called, while title and icon changes are pushed at once
 * through applyDocumentProperties, which does nothing without a host. Choices made in the menu and
 * key commands carrying keyToken_ both end in select, which reports the id to JavaScript.
 * Callbacks hold the view weakly because they can outlive it.
 */
#include "title-menu/tarn_title_menu_view.h"

#include <QUrl>

#include "context-menu/menu_items.h"
#include "core/json_fields.h"
#include "images/remote_image_loader.h"
#include "title-menu/host_controller.h"
#include "ui/navigation_item.h"

namespace tarn::components {

TarnTitleMenuView::TarnTitleMenuView() : items_(Json::array()), keyToken_(newMenuKeyToken()) {
    // Only needs to be in the window's view tree. Not hidden: the window offers
    // the key commands of its shown views only, and this one has no content to show.
    setUserInteractionEnabled(false);
    keyObserver_ = observeMenuKeyCommands(keyToken_, [weak = ui::Responder::weak(this)](const std::string& id) {
        if (auto* self = weak.get()) self->select(id);
    });
}

TarnTitleMenuView::~TarnTitleMenuView() {
    if (iconLoad_) iconLoad_->cancel();
}

void TarnTitleMenuView::select(const std::string& id) { dispatch("onMenuSelect", Json{{"id", id}}); }

void TarnTitleMenuView::didMoveToWindow() {
    NativeUIView::didMoveToWindow();
    if (window()) {
        ui::ViewController* host = findHostController(*this);
        if (!host) return;
        host_ = ui::Responder::weak(host);
        host->navigationItem().setTitleMenuProvider([weak = ui::Responder::weak(this)](
                                                        const std::vector<ui::MenuElementPtr>& suggested) {
            auto* self = weak.get();
            // The navigation item can keep this provider after the view is gone; the menu then
            // holds just the suggested elements.
            if (!self) return ui::makeMenu("", "", "", 0, suggested);
            MenuSelect onSelect = [weak](const std::string& id) {
                if (auto* view = weak.get()) view->select(id);
            };
            return ui::makeMenu(self->menuTitle_, "", "", 0, menuElements(*self->items_, self->keyToken_, onSelect));
        });
        applyDocumentProperties();
        return;
    }
    if (auto* host = host_.get()) {
        // Both are cleared without asking who set them last, so properties put there by other code
        // go too.
        host->navigationItem().setTitleMenuProvider(nullptr);
        host->navigationItem().setDocumentProperties(std::nullopt);
    }
    host_.reset();
}

std::vector<std::shared_ptr<ui::KeyCommand>> TarnTitleMenuView::windowKeyCommands() const {
    if (!host_.get()) return {}; // no title menu shown, none of its keys
    MenuSelect onSelect = [weak = ui::Responder::weak(const_cast<TarnTitleMenuView*>(this))](const std::string& id) {
        if (auto* view = weak.get()) view->select(id);
    };
    // Built from the same items and token as the title menu, so both report alike; the title is
    // left blank because only the key commands are taken out.
    return ui::keyCommandsOf(*ui::makeMenu("", "", "", 0, menuElements(*items_, keyToken_, onSelect)));
}

void TarnTitleMenuView::applyDocumentProperties() {
    auto* host = host_.get();
    if (!host) return;
    ui::DocumentProperties props{documentTitle_, {}};
    if (!icon_.isNull()) props.icon = icon_;
    host->navigationItem().setDocumentProperties(std::move(props));
}

void TarnTitleMenuView::setDocumentTitle(std::string title) {
    documentTitle_ = std::move(title);
    applyDocumentProperties();
}

void TarnTitleMenuView::setIconUri(std::optional<std::string> uri) {
    if (uri == iconUri_) return; // none again, or the same address: nothing to load
    iconUri_ = uri;
    // The running load is cancelled before the new address is examined, so clearing the address
    // stops it too.
    if (iconLoad_) iconLoad_->cancel();
    iconLoad_.reset();
    const QUrl parsed = uri ? QUrl(QString::fromStdString(*uri), QUrl::StrictMode) : QUrl();
    // An address without a scheme counts as none: title.png parses as a relative URL, yet clears
    // the icon and starts no load.
    if (!uri || !parsed.isValid() || parsed.scheme().isEmpty()) {
        icon_ = QImage();
        applyDocumentProperties();
        return;
    }
    // The old icon stays until this one arrives; a newer address drops it.
    ++iconLoads_;
    iconLoad_ = images::RemoteImageLoader::shared().load(
        *uri, QSize(), [weak = ui::Responder::weak(this), started = *uri](const QImage& image) {
            auto* self = weak.get();
            // Drops a late result: if A was asked for and then B, iconUri_ is B when A arrives,
            // and A is ignored.
            if (!self || self->iconUri_ != started) return;
            self->icon_ = image;
            // A 60 by 45 pixel image then measures 20 by 15 in device-independent units.
            if (!self->icon_.isNull()) self->icon_.setDevicePixelRatio(3.0);
            self->applyDocumentProperties();
        });
}

void TarnTitleMenuView::declare(host::ViewBuilder<TarnTitleMenuView>& v) {
    using host::ArgType;
    v.events({"onMenuSelect"})
        .prop("documentTitle", ArgType::String,
              [](TarnTitleMenuView& view, const Json& j) {
                  view.setDocumentTitle(j.is_string() ? j.get<std::string>() : std::string());
              })
        .prop("menuTitle", ArgType::String,
              [](TarnTitleMenuView& view, const Json& j) {
                  // Stored without a push, since the provider reads it at the next opening; items
                  // works the same way, with a non-array becoming an empty list.
                  view.menuTitle_ = j.is_string() ? j.get<std::string>() : std::string();
              })
        .prop("iconUri", host::optionalArg(ArgType::String),
              [](TarnTitleMenuView& view, const Json& j) {
                  view.setIconUri(j.is_string() ? std::optional(j.get<std::string>()) : std::nullopt);
              })
        .prop("items", ArgType::Array,
              [](TarnTitleMenuView& view, const Json& j) { view.items_ = j.is_array() ? j : Json::array(); });
}

host::ModuleDefinition TarnTitleMenuModule::definition() {
    host::ModuleDefinition d("TarnTitleMenu");
    d.view<TarnTitleMenuView>("TarnTitleMenuView",
                              [](host::ViewBuilder<TarnTitleMenuView>& v) { TarnTitleMenuView::declare(v); });
    return d;
}

} // namespace tarn::components
