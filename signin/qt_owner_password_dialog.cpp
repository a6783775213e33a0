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
    setWindowModality(parent ? Qt::WindowModal : Qt::ApplicationModal);
    auto* column = new QVBoxLayout(this);
    auto* heading = new QLabel(QStringLiteral("Ověřte heslo svého účtu"), this);
    QFont bold = heading->font();
    bold.setBold(true);
    heading->setFont(bold);
    column->addWidget(heading);
    const QString account = user.empty() ? QString() : QStringLiteral(" (účet „%1“)").arg(QString::fromStdString(user));
    auto* reason = new QLabel(QStringLiteral("Zamčený Tarn se odemyká heslem, kterým se přihlašujete do systému%1. "
                                             "Zadejte ho, ať je jisté, že jím Tarn půjde odemknout.")
                                  .arg(account),
                              this);
    reason->setTextFormat(Qt::PlainText);
    reason->setWordWrap(true);
    reason->setMinimumWidth(360);
    column->addWidget(reason);
    password_ = new QLineEdit(this);
    makeSecretField(password_);
    password_->setPlaceholderText(QStringLiteral("Heslo"));
    password_->setAccessibleName(QStringLiteral("Heslo"));
    column->addWidget(password_);
    message_ = new QLabel(this);
    message_->setTextFormat(Qt::PlainText);
    message_->setWordWrap(true);
    message_->hide();
    column->addWidget(message_);
    busy_ = new QProgressBar(this);
    busy_->setRange(0, 0);
    busy_->setFormat(QStringLiteral("Ověřuji heslo…"));
    busy_->setTextVisible(true);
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

void QtOwnerPasswordDialog::setChecking(bool on) {
    checking_ = on;
    password_->setEnabled(!on);
    confirm_->setEnabled(!on);
    busy_->setVisible(on);
    if (!on) password_->setFocus(Qt::OtherFocusReason);
}

void QtOwnerPasswordDialog::setMessage(const std::string& message) {
    message_->setText(QString::fromStdString(message));
    message_->setVisible(!message.empty());
}

// The dialog stays open until the password is accepted or the owner gives up;
// the handlers are copied first, as either may close it.
void QtOwnerPasswordDialog::accept() {
    if (checking_) return;
    std::string password = takeSecret(password_);
    if (auto submit = onSubmit) {
        submit(std::move(password));
    } else {
        wipeSecret(password);
    }
}

void QtOwnerPasswordDialog::reject() {
    if (auto cancel = onCancel) cancel();
}

} // namespace tarn::signin
