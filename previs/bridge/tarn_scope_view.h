#pragma once
// TarnScopeView: the waveform scope of a scene view's camera look. It
// follows the scope hub's frames under its key while it is in a window,
// shows those of its mode ("luma" or "rgb") stretched to its bounds, and
// keeps a spoken summary of the clipping, renewed at most once a second.
#include <QPointer>

#include <optional>
#include <string>

#include "host/module_definition.h"
#include "host/native_ui_view.h"
#include "post/scope_hub.h"

namespace tarn::previs {

class ScopePlotWidget;

class TarnScopeView final : public host::NativeUIView {
public:
    TarnScopeView();
    ~TarnScopeView() override;

    static void declare(host::ViewBuilder<TarnScopeView>& v);

    void setScopeKey(const std::optional<std::string>& key);
    void setMode(const std::optional<std::string>& mode);
    void setLang(const std::optional<std::string>& lang) { lang_ = lang; }

    const std::optional<std::string>& scopeKey() const { return scopeKey_; }
    const std::string& mode() const { return mode_; }
    bool subscribed() const { return token_.has_value(); }
    int subscribes() const { return subscribes_; }
    int unsubscribes() const { return unsubscribes_; }
    int framesDrawn() const { return framesDrawn_; }
    bool hasPicture() const;
    // The spoken summary (the plot's accessible description).
    const std::string& summary() const { return summary_; }
    bool czech() const;

    void draw(const ScopeFrame& frame);
    void didMoveToWindow() override;

protected:
    QWidget* createWidget() override;

private:
    void subscribe();
    void unsubscribe();
    void clearPlot();

    QPointer<ScopePlotWidget> plot_;
    std::optional<std::string> scopeKey_;
    std::string mode_ = "luma";
    std::optional<std::string> lang_;
    std::optional<ScopeHub::Token> token_;
    std::optional<std::string> subscribedKey_;
    double lastA11yAt_ = 0;
    bool spokeOnce_ = false;
    std::string summary_;
    int subscribes_ = 0;
    int unsubscribes_ = 0;
    int framesDrawn_ = 0;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

} // namespace tarn::previs
