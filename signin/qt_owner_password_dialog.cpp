/*
 * Asks for the account password in a dialog and hands each entry to whoever set the handlers. The
 * constructor builds the widgets once. accept() empties the field through takeSecret and passes
 * the text to onSubmit, after which the owner of the dialog reports progress with setChecking and
 * setMessage. Neither accept() nor reject() calls the QDialog version, so a button press does not
 * hide the window by itself: closing is up to the handlers.
 */
#include "signin/qt_owner_password_dialog.h"

#include <QDialogButtonBox>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

#include "signin/owner_auth.h"
#include "signin/qt_secret_field.h"

namespace tarn::signin {

QtOwnerPasswordDialog::QtOwnerPasswordDialog(QWidget* parent, const std::string& user) : QDialog(parent) {
    setObjectName("TarnLockPasswordDialog");
    setWindowTitle(QStringLiteral("Zapnout zámek"));
    // Window-modal blocks just the parent's window; with no parent there is none to attach to, so
    // the whole application is blocked instead.
    setWindowModality(parent ? Qt::WindowModal : Qt::ApplicationModal);
    auto* column = new QVBoxLayout(this);
    auto* heading = new QLabel(QStringLiteral("Ověřte heslo svého účtu"), this);
    QFont bold = heading->font();
    bold.setBold(true);
    heading->setFont(bold);
    column->addWidget(heading);
    // For user "eva" the sentence gets " (účet „eva“)" in place of %1; for an empty name %1
    // becomes nothing and the sentence still reads well.
    const QString account = user.empty() ? QString() : QStringLiteral(" (účet „%1“)").arg(QString::fromStdString(user));
    auto* reason = new QLabel(QStringLiteral("Zamčený Tarn se odemyká heslem, kterým se přihlašujete do systému%1. "
                                             "Zadejte ho, ať je jisté, že jím Tarn půjde odemknout.")
                                  .arg(account),
                              this);
    // The account name is part of this text, so markup in it has to show as typed and not be
    // rendered.
    reason->setTextFormat(Qt::PlainText);
    reason->setWordWrap(true);
    reason->setMinimumWidth(360);
    column->addWidget(reason);
    password_ = new QLineEdit(this);
    makeSecretField(password_);
    password_->setPlaceholderText(QStringLiteral("Heslo"));
    password_->setAccessibleName(QStringLiteral("Heslo"));
    column->addWidget(password_);
    // One line for the answer or the check under way; it keeps its room, so the dialog never changes size.
    message_ = new QLabel(this);
    message_->setTextFormat(Qt::PlainText);
    message_->setWordWrap(true);
    message_->setMinimumHeight(2 * message_->fontMetrics().lineSpacing());
    message_->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    column->addWidget(message_);
    busy_ = new QProgressBar(this);
    // Equal bounds of 0 turn the bar into a moving indicator without a percentage, as the length
    // of the check is unknown.
    busy_->setRange(0, 0);
    busy_->setTextVisible(false);
    busy_->setMaximumHeight(6);
    // Layouts normally give away the room of a hidden widget; retaining it stops the buttons from
    // jumping when the bar appears.
    QSizePolicy keep = busy_->sizePolicy();
    keep.setRetainSizeWhenHidden(true);
    busy_->setSizePolicy(keep);
    busy_->hide();
    column->addWidget(busy_);
    auto* buttons = new QDialogButtonBox(this);
    confirm_ = buttons->addButton(QStringLiteral("Zapnout zámek"), QDialogButtonBox::AcceptRole);
    cancel_ = buttons->addButton(QStringLiteral("Zrušit"), QDialogButtonBox::RejectRole);
    confirm_->setDefault(true);
    connect(buttons, &QDialogButtonBox::accepted, this, &QtOwnerPasswordDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QtOwnerPasswordDialog::reject);
    column->addWidget(buttons);
    password_->setFocus(Qt::OtherFocusReason);
}

// Cancel stays enabled during a check, so the owner can still give up. Switching off leaves the
// message as it is, so the answer may be set before or after. The field is enabled before it gets
// the focus, since a disabled widget cannot take it.
void QtOwnerPasswordDialog::setChecking(bool on) {
    checking_ = on;
    password_->setEnabled(!on);
    confirm_->setEnabled(!on);
    busy_->setVisible(on);
    if (on) message_->setText(QStringLiteral("Ověřuji heslo…"));
    if (!on) password_->setFocus(Qt::OtherFocusReason);
}

void QtOwnerPasswordDialog::setMessage(const std::string& message) {
    message_->setText(QString::fromStdString(message));
}

// The dialog stays open until the password is accepted or the owner gives up;
// the handlers are copied first, as either may close it.
void QtOwnerPasswordDialog::accept() {
    // The field was emptied by the first submit, so a second one during the check would send an
    // empty password.
    if (checking_) return;
    std::string password = takeSecret(password_);
    if (auto submit = onSubmit) {
        submit(std::move(password));
    } else {
        // Nobody takes the text over here, and the string's destructor would free its memory
        // without clearing it.
        wipeSecret(password);
    }
}

// Esc and the window's close button also arrive here through QDialog, and a running check does not
// hold them back.
void QtOwnerPasswordDialog::reject() {
    if (auto cancel = onCancel) cancel();
}

} // namespace tarn::signin
