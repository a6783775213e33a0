#pragma once
// TarnAppleButton: the sign-in button view and the app's language override.
// The credential is forwarded unchecked, with the nonce of its request.
#include <functional>
#include <memory>

#include <QPointer>

#include "host/native_module.h"
#include "host/native_ui_view.h"
#include "signin/apple_sign_in.h"
#include "signin/qt_apple_button.h"

namespace tarn::signin {

using AppleIdProviderSource = std::function<std::shared_ptr<AppleIdProvider>()>;

class TarnAppleSignInButtonView : public host::NativeUIView {
public:
    explicit TarnAppleSignInButtonView(std::shared_ptr<AppleIdProvider> provider);
    ~TarnAppleSignInButtonView() override;

    AppleButtonModel& model() { return *model_; }
    QtAppleButton* button() const { return button_; }

protected:
    QWidget* createWidget() override;

private:
    std::shared_ptr<AppleButtonModel> model_ = std::make_shared<AppleButtonModel>();
    std::shared_ptr<AppleIdProvider> provider_;
    // The model's callbacks hold this weakly: a late outcome after the view went does nothing.
    std::shared_ptr<TarnAppleSignInButtonView*> self_ = std::make_shared<TarnAppleSignInButtonView*>(this);
    QPointer<QtAppleButton> button_;
};

class TarnAppleButtonModule : public host::NativeModule {
public:
    explicit TarnAppleButtonModule(AppleIdProviderSource provider = {});
    host::ModuleDefinition definition() override;

private:
    AppleIdProviderSource provider_;
};

} // namespace tarn::signin
