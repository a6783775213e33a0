#pragma once
// The passkey sheet over one of the app's windows (the key's PIN, go on or
// cancel) and the app's windows as the ceremony's scenes: each top-level
// window is a scene of its own.
#include <QPointer>

#include <memory>

#include "signin/passkey_fido.h"

class QDialog;

namespace tarn::signin {

std::vector<PasskeyScene> qtPasskeyScenes();

class QtPasskeySheet final : public PasskeySheet {
public:
    ~QtPasskeySheet() override;
    void show(const PasskeyWindow& window, bool registration, const std::string& rpId, Answer answer) override;
    void close() override;

private:
    QPointer<QDialog> dialog_;
    std::shared_ptr<bool> closedByUs_ = std::make_shared<bool>(false);
};

} // namespace tarn::signin
