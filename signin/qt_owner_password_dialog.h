#pragma once
// Before the app lock goes on, the owner types the account's password once,
// so the system shows it opens the lock: a small window-modal dialog with
// the field, the reason for it, the answer of the last try and a busy line
// while the system checks.
#include <QDialog>

#include <functional>
#include <string>

class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;

namespace tarn::signin {

class QtOwnerPasswordDialog final : public QDialog {
public:
    QtOwnerPasswordDialog(QWidget* parent, const std::string& user);

    // Each entered password (the empty one too), and giving up.
    std::function<void(std::string password)> onSubmit;
    std::function<void()> onCancel;

    void setChecking(bool on);
    void setMessage(const std::string& message);

    QLineEdit* passwordField() const { return password_; }
    QPushButton* confirmButton() const { return confirm_; }
    QPushButton* cancelButton() const { return cancel_; }
    QLabel* messageLabel() const { return message_; }

    void accept() override;
    void reject() override;

private:
    QLineEdit* password_ = nullptr;
    QLabel* message_ = nullptr;
    QProgressBar* busy_ = nullptr;
    QPushButton* confirm_ = nullptr;
    QPushButton* cancel_ = nullptr;
    bool checking_ = false;
};

} // namespace tarn::signin
