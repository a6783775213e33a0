#pragma once
// TarnBotAvatarView: the bot character as a view of the JavaScript layer,
// with six props that change its model only when their value differs.
#include <QPointer>

#include "bot/bot_view.h"
#include "host/module_definition.h"
#include "host/native_ui_view.h"

namespace tarn::bot {

class TarnBotAvatarView : public host::NativeUIView {
public:
    explicit TarnBotAvatarView(BotEnvironment& env = BotEnvironment::system());

    static void declare(host::ViewBuilder<TarnBotAvatarView>& v);

    const BotInputs& model() const { return model_; }
    // Writes that changed the model.
    int publishes() const { return publishes_; }
    BotCharacterWidget* character() const { return widget_; }

    void setShape(const std::string& raw);
    void setColor(const std::string& hex);
    void setMood(const std::string& raw);
    void setInteractive(bool interactive);
    void setMotion(const std::optional<std::string>& raw);
    void setTight(std::optional<bool> tight);

protected:
    QWidget* createWidget() override;

private:
    template <class T>
    void write(T BotInputs::*field, T value);

    BotEnvironment& env_;
    BotInputs model_;
    int publishes_ = 0;
    QPointer<BotCharacterWidget> widget_;
};

} // namespace tarn::bot
