/*
 * Lets the passkey ceremony use Qt: it describes the application's top-level windows as scenes and
 * asks for the key's PIN in a dialog over one of them. Confirming passes the text to the Answer
 * and leaves the dialog open; closing by the user passes nullopt. The closedByUs_ flag, shared
 * with the dialog's handlers, keeps the Answer quiet once the sheet was closed from code.
 * passkeyCeremonyShared joins the two halves.
 */
#include "signin/qt_passkey_sheet.h"

#include <QApplication>
#include <QDialog>
#include <QDialogButtonBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>
#include <QWidget>

#include "signin/tarn_passkey_module.h"

namespace tarn::signin {

std::vector<PasskeyScene> qtPasskeyScenes() {
    std::vector<PasskeyScene> scenes;
    for (QWidget* w : QApplication::topLevelWidgets()) {
        // Qt lists menus and tooltips among the top-level widgets too, but they vanish by
        // themselves and cannot carry a dialog.
        if (!w->isWindow() || w->windowType() == Qt::Popup || w->windowType() == Qt::ToolTip) continue;
        PasskeyScene scene;
        const bool active = w->isActiveWindow();
        // The first match wins: a hidden window counts as Unattached even if it is also minimized,
        // and a minimized one is Background even if Qt calls it active.
        scene.state = !w->isVisible()    ? PasskeySceneState::Unattached
                      : w->isMinimized() ? PasskeySceneState::Background
                      : active           ? PasskeySceneState::ForegroundActive
                                         : PasskeySceneState::ForegroundInactive;
        const PasskeyWindow window{w, !w->isVisible(), !w->windowFlags().testFlag(Qt::WindowStaysOnTopHint)};
        if (active) scene.keyWindow = window;
        scene.windows.push_back(window);
        scenes.push_back(std::move(scene));
    }
    return scenes;
}

// A sheet destroyed with its dialog still open closes it without calling the Answer.
QtPasskeySheet::~QtPasskeySheet() { close(); }

void QtPasskeySheet::show(const PasskeyWindow& window, bool registration, const std::string& rpId, Answer answer) {
    // The handle must have started as a QWidget*, as qtPasskeyScenes stores it; a pointer to
    // another base of the widget would come back wrong through void*.
    auto* parent = static_cast<QWidget*>(const_cast<void*>(window.handle));
    auto* dialog = new QDialog(parent);
    // The dialog deletes itself once closed; dialog_ is a QPointer and turns null then, so a later
    // close() does not touch freed memory.
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setWindowTitle(registration ? "Nový passkey" : "Přihlášení passkeyem");
    auto* layout = new QVBoxLayout(dialog);
    layout->addWidget(new QLabel(QString::fromStdString(
        (registration ? "Vytvořit passkey pro " : "Přihlásit se passkeyem k ") + rpId +
        ".\nPřipojte bezpečnostní klíč, případně zadejte jeho PIN, a až klíč zabliká, dotkněte se ho.")));
    auto* pin = new QLineEdit;
    pin->setEchoMode(QLineEdit::Password);
    pin->setPlaceholderText("PIN klíče (nepovinný)");
    layout->addWidget(pin);
    auto* buttons = new QDialogButtonBox;
    auto* go = buttons->addButton("Pokračovat", QDialogButtonBox::AcceptRole);
    buttons->addButton("Zrušit", QDialogButtonBox::RejectRole);
    layout->addWidget(buttons);
    // The handlers hold the flag and the Answer by shared pointer and never the sheet itself,
    // which may be gone before the dialog is deleted.
    auto closedByUs = closedByUs_;
    auto shared = std::make_shared<Answer>(std::move(answer));
    QObject::connect(buttons, &QDialogButtonBox::accepted, dialog, [pin, go, shared] {
        // The disabled button marks the PIN as sent, so it goes out once. An empty field sends an
        // empty string, which is not the nullopt of a cancel.
        if (!go->isEnabled()) return;
        go->setEnabled(false);
        pin->setEnabled(false);
        std::string text = pin->text().toStdString();
        pin->clear();
        (*shared)(std::move(text));
    });
    // Closing ends in QDialog's finished signal, so this button, Esc and the window's close button
    // share the handler below.
    QObject::connect(buttons, &QDialogButtonBox::rejected, dialog, [dialog] { dialog->close(); });
    // The user closing the sheet before the request ended cancels it.
    QObject::connect(dialog, &QDialog::finished, dialog, [closedByUs, shared] {
        if (*closedByUs) return;
        *closedByUs = true;
        (*shared)(std::nullopt);
    });
    dialog_ = dialog;
    dialog->open();
}

// The flag must be set before the dialog closes, because finished is emitted during that call. It
// is never set back, so a sheet serves one request.
void QtPasskeySheet::close() {
    *closedByUs_ = true;
    if (dialog_) dialog_->close();
}

// Built on the first call and kept; the factory makes a new sheet, with a fresh flag, each time it
// is called.
PasskeyCeremony& passkeyCeremonyShared() {
    static PasskeyCeremony ceremony(
        std::make_shared<FidoPasskeyAuthenticator>([] { return std::make_unique<QtPasskeySheet>(); }), qtPasskeyScenes);
    return ceremony;
}

} // namespace tarn::signin
