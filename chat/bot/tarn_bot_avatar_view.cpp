/*
 * Connects props set from script to the bot widget. Each setter turns its raw value into a field
 * of model_ and hands it to write(), which skips equal values and passes real changes to the
 * widget. Until the widget exists, model_ alone holds the state; createWidget() then hands it over
 * whole.
 */
#include "bot/tarn_bot_avatar_view.h"

#include "core/json_fields.h"

namespace tarn::bot {

TarnBotAvatarView::TarnBotAvatarView(BotEnvironment& env) : env_(env) {
    setBackgroundColor(ui::Color::clear());
    setOpaque(false);
}

// Props may arrive before this runs, so the widget gets the whole model first; from here on
// write() forwards each change.
QWidget* TarnBotAvatarView::createWidget() {
    auto* w = new BotCharacterWidget(env_); // owned by ui::View
    w->setInputs(model_);
    widget_ = w;
    return w;
}

// The member pointer picks the field, so one comparison and one count serve all setters. The
// widget receives the complete inputs, not just the changed field.
template <class T>
void TarnBotAvatarView::write(T BotInputs::*field, T value) {
    if (model_.*field == value) return;
    model_.*field = std::move(value);
    ++publishes_;
    if (widget_) widget_->setInputs(model_);
}

// An unknown name sets the circle rather than keeping the earlier shape: after 'star', 'hexagon'
// gives a circle.
void TarnBotAvatarView::setShape(const std::string& raw) {
    write(&BotInputs::shape, botShapeFrom(raw).value_or(BotShapeKind::circle));
}

void TarnBotAvatarView::setColor(const std::string& hex) { write(&BotInputs::colorHex, hex); }

void TarnBotAvatarView::setMood(const std::string& raw) {
    write(&BotInputs::mood, botMoodFrom(raw).value_or(BotFaceMood::listening));
}

void TarnBotAvatarView::setInteractive(bool interactive) { write(&BotInputs::interactive, interactive); }

// Starts from full, so null and unknown names both end there, even if calm was set before.
void TarnBotAvatarView::setMotion(const std::optional<std::string>& raw) {
    // Here a name that is no motion moves fully; the chat list's avatars read it as calm.
    BotMotion motion = BotMotion::full;
    if (raw && *raw == "calm") motion = BotMotion::calm;
    if (raw && *raw == "none") motion = BotMotion::none;
    write(&BotInputs::motion, motion);
}

void TarnBotAvatarView::setTight(std::optional<bool> tight) { write(&BotInputs::tight, tight.value_or(false)); }

void TarnBotAvatarView::declare(host::ViewBuilder<TarnBotAvatarView>& v) {
    using host::ArgType;
    // An absent (null) shape, colour, mood or interactive leaves the model as it is.
    v.prop("shape", ArgType::String,
           [](TarnBotAvatarView& view, const Json& j) {
               if (j.is_string()) view.setShape(j.get<std::string>());
           })
        .prop("color", ArgType::String,
              [](TarnBotAvatarView& view, const Json& j) {
                  if (j.is_string()) view.setColor(j.get<std::string>());
              })
        .prop("mood", ArgType::String,
              [](TarnBotAvatarView& view, const Json& j) {
                  if (j.is_string()) view.setMood(j.get<std::string>());
              })
        .prop("interactive", ArgType::Bool,
              [](TarnBotAvatarView& view, const Json& j) {
                  if (j.is_boolean()) view.setInteractive(j.get<bool>());
              })
        // Optional props: null means absent and gives the default.
        .prop("motion", host::optionalArg(ArgType::String),
              [](TarnBotAvatarView& view, const Json& j) {
                  view.setMotion(j.is_string() ? std::optional(j.get<std::string>()) : std::nullopt);
              })
        .prop("tight", host::optionalArg(ArgType::Bool), [](TarnBotAvatarView& view, const Json& j) {
            view.setTight(j.is_boolean() ? std::optional(j.get<bool>()) : std::nullopt);
        });
}

} // namespace tarn::bot
