/*
 * Offers the Apple sign-in button to JavaScript as a native view. Props flow into the view's
 * AppleButtonModel, which it shares with the Qt button; the model's outcomes come back through
 * callbacks that the view dispatches as events. The callbacks reach the view only through a weak
 * pointer to self_, so the model may live longer than the view. The module also sets the app's
 * language and picks the credential provider for new views.
 */
#include "signin/tarn_apple_button_module.h"

#include "core/json_fields.h"

namespace tarn::signin {

TarnAppleSignInButtonView::TarnAppleSignInButtonView(std::shared_ptr<AppleIdProvider> provider)
    : provider_(std::move(provider)) {
    // Whatever lies behind the view shows through where the button itself paints nothing.
    setBackgroundColor(ui::Color::clear());
    setOpaque(false);
    // Capturing the view directly would leave a dangling pointer in a model that something else
    // still holds; capturing self_ strongly would keep the lock succeeding after the view is gone.
    std::weak_ptr<TarnAppleSignInButtonView*> weak = self_;
    model_->onSuccess = [weak](const Json& payload) {
        if (auto self = weak.lock()) (*self)->dispatch("onAppleSignIn", payload);
    };
    model_->onFailure = [weak](const std::string& code, const std::string& message) {
        if (auto self = weak.lock())
            (*self)->dispatch("onAppleSignInError", Json{{"code", code}, {"message", message}});
    };
    // The model can change before createWidget has run or after Qt deleted the button; button_ is
    // null in both cases and the change is dropped here.
    model_->onChange = [weak] {
        if (auto self = weak.lock())
            if ((*self)->button_) (*self)->button_->modelChanged();
    };
}

// Reset before any member is destroyed, so a callback fired while the members go already finds the
// view gone.
TarnAppleSignInButtonView::~TarnAppleSignInButtonView() { self_.reset(); }

QWidget* TarnAppleSignInButtonView::createWidget() {
    // The button gets the same model the props write to, so values set before the widget existed
    // are there when it is made.
    auto* b = new QtAppleButton(model_, provider_); // owned by ui::View
    button_ = b;
    return b;
}

TarnAppleButtonModule::TarnAppleButtonModule(AppleIdProviderSource provider) : provider_(std::move(provider)) {
    // An empty source, the default, is replaced here, so provider_ can be called later without a
    // check.
    if (!provider_) provider_ = [] { return std::make_shared<UnavailableAppleIdProvider>(); };
}

host::ModuleDefinition TarnAppleButtonModule::definition() {
    using host::ArgType;
    // Makes a prop handler out of a model setter: cornerRadius 8 calls setCornerRadius(8.0), and
    // null calls it with 0.0.
    auto numberProp = [](void (AppleButtonModel::*set)(double)) {
        // NaN arrives as null and takes 0, as the prop rule says; other types are refused by the host.
        return [set](TarnAppleSignInButtonView& v, const Json& j) {
            (v.model().*set)(j.is_number() ? j.get<double>() : 0.0);
        };
    };
    // The view factory keeps its own copy of the provider source and calls it for each view, so
    // the source decides whether views share a provider.
    return host::ModuleDefinition("TarnAppleButton")
        .asyncFunction("setAppLanguage", {host::optionalArg(ArgType::String)},
                       [](const host::Args& a, host::Promise p) {
                           // A missing argument or null stays an empty optional, which
                           // setAppLanguage can tell from an empty string.
                           std::optional<std::string> language;
                           if (a.size() > 0 && a[0].is_string()) language = a[0].get<std::string>();
                           setAppLanguage(language);
                           p.resolve();
                       })
        .view<TarnAppleSignInButtonView>(
            "TarnAppleSignInButtonView",
            [provider = provider_] { return std::make_unique<TarnAppleSignInButtonView>(provider()); },
            [numberProp](host::ViewBuilder<TarnAppleSignInButtonView>& v) {
                // These names must match the ones dispatched in the view's constructor.
                v.events({"onAppleSignIn", "onAppleSignInError"})
                    .prop("nonce", ArgType::String,
                          [](TarnAppleSignInButtonView& view, const Json& j) {
                              // Null becomes an empty string, so taking the prop away also clears
                              // the nonce set earlier.
                              view.model().setNonce(j.is_string() ? j.get<std::string>() : "");
                          })
                    .prop("appearance", ArgType::String,
                          [](TarnAppleSignInButtonView& view, const Json& j) {
                              view.model().setAppearance(j.is_string() ? j.get<std::string>() : "");
                          })
                    .prop("cornerRadius", host::optionalArg(ArgType::Number),
                          numberProp(&AppleButtonModel::setCornerRadius))
                    .prop("disabled", ArgType::Bool,
                          [](TarnAppleSignInButtonView& view, const Json& j) {
                              // The type is tested first because get<bool> throws on a value that
                              // is not a boolean; null therefore means enabled.
                              view.model().setDisabled(j.is_boolean() && j.get<bool>());
                          })
                    .prop("labelHeight", host::optionalArg(ArgType::Number),
                          numberProp(&AppleButtonModel::setLabelHeight));
            });
}

} // namespace tarn::signin
