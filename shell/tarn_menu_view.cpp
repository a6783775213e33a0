/*
 * Gives menu items key commands and turns a fired command back into an item press. buildElement
 * stores this view's random token and the item's id in the command's property list. That list
 * returns either directly, through the selector action, or through the notification; both paths
 * end in handleMenuKeyCommand, which drops a list carrying another token.
 */
#include "shell/tarn_menu_view.h"

#include <QUuid>

#include "core/json_fields.h"
#include "shell/app_delegate.h"
#include "ui/application.h"

namespace tarn::shell {

TarnMenuView::TarnMenuView() : keyToken_(QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper().toStdString()) {
    addAction(kMenuKeyCommandSelector, [this](const ui::Command* sender) {
        std::any list;
        if (sender && !sender->propertyList->is_null()) list = *sender->propertyList;
        handleMenuKeyCommand(list);
    });
    // Delivery is queued on the main queue, so it may run after the view is destroyed; the weak
    // pointer then yields null.
    keyObserver_ = NotificationCenter::defaultCenter().addObserver(
        kMenuKeyCommandNotification, Delivery::MainQueue, [weak = ui::Responder::weak(this)](const Notification& n) {
            if (auto* self = weak.get()) self->handleMenuKeyCommand(n.object);
        });
}

TarnMenuView::~TarnMenuView() = default;

void TarnMenuView::handleMenuKeyCommand(const std::any& propertyList) {
    const Json* list = std::any_cast<Json>(&propertyList);
    if (!list || !list->is_object()) return;
    // Checking every value first lets the string reads below run without throwing: {"t": token,
    // "id": 5} is dropped here.
    for (const auto& [k, v] : list->items())
        if (!v.is_string()) return;
    auto t = list->find("t");
    if (t == list->end() || t->get<std::string>() != keyToken_) return;
    auto id = list->find("id");
    if (id == list->end()) return;
    reportPress(id->get<std::string>());
}

ui::MenuElementPtr TarnMenuView::buildElement(const host::MenuActionRecord& a) {
    if (!a.subactions.empty()) return buildPlainElement(a); // children come back through here
    const Json& d = *a.description;
    auto keyInput = d.find("keyInput");
    auto id = d.find("id");
    if (keyInput == d.end() || !keyInput->is_string() || keyInput->get<std::string>().empty() || id == d.end() ||
        !id->is_string())
        return buildPlainElement(a);
    auto input = ui::menuKeyInput(keyInput->get<std::string>());
    // A name that menuKeyInput doesn't know, such as "F5", or an application without the
    // delegate's action leaves the item plain.
    if (!input || !ui::menuKeyCommandsAvailable()) return buildPlainElement(a);
    auto mods = d.find("keyModifiers");
    ui::KeyModifierFlags flags = mods != d.end() ? ui::menuKeyModifiers(*mods) : 0;
    auto command = ui::makeKeyCommand(a.title, a.image, kMenuKeyCommandSelector, *input, flags,
                                      Json{{"t", keyToken_}, {"id", id->get<std::string>()}});
    command->attributes = a.attributes;
    command->state = a.state;
    if (!a.subtitle.empty()) command->subtitle = a.subtitle;
    return command;
}

} // namespace tarn::shell
