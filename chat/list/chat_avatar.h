#pragma once
// Avatars of the chat list, drawn at a size: photos or initials in a circle
// or rounded square, 16:9 covers (picture, else mesh gradient, else flat
// colour) and the bot character. Pictures come from the chat's image loader
// and are never decoded while painting.
#include <QImage>
#include <QRectF>
#include <QSizeF>

#include <functional>
#include <memory>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include "bot/bot_animation.h"
#include "bot/bot_environment.h"
#include "list/chat_document.h"

class QPainter;

namespace tarn::images {
class RemoteImageLoader;
class ImageLoad;
} // namespace tarn::images

namespace tarn::chat {

// The cover's frame for an avatar of `size`: 16:9 at 0.7 × size high.
QSizeF chatCoverSize(double size);
// Radius of a rounded-square avatar.
double chatSquareRadius(double size);
// The mesh colours of a cover: the readable entries in order, when 9 or more are given.
std::optional<std::vector<ChatColor>> chatCoverMeshColors(const ChatAvatarData& avatar);
// The cover mesh rendered into a picture of `pixels`.
QImage chatCoverMesh(const std::vector<ChatColor>& colors, QSize pixels);

// The image loader of the chat list: http and https, 2xx only, bodies capped
// at 12 MiB, 400 pictures within a byte budget.
images::RemoteImageLoader& chatImageLoader();

class ChatAvatarPainter {
public:
    // `repaint` is called when a picture arrived.
    ChatAvatarPainter(std::function<void()> repaint, bot::BotEnvironment& env);
    ~ChatAvatarPainter();

    // Draws the avatar centred in `frame` (a size × size square); `seconds`
    // is the animation time of bot characters, each keyed by `key` (its row).
    void paint(QPainter& p, const QRectF& frame, const ChatAvatarData& avatar, double size, double dpr, double seconds,
               const std::string& key);
    // Whether bots hold still (low power, reduced motion).
    bool botsStill() const;

    // Bots drawn in the last frames, so the owner knows whether to animate.
    bool paintedBot() const { return paintedBot_; }
    void resetPaintedBot() { paintedBot_ = false; }

private:
    QImage picture(const std::string& url, QSize pixels);
    // The bot character: its shape, colour and mood with their defaults, calm, tight, not interactive.
    void paintBot(QPainter& p, const QRectF& frame, const ChatAvatarData& avatar, double seconds,
                  const std::string& key);
    const QImage& mesh(const std::vector<ChatColor>& colors, QSize pixels);

    std::function<void()> repaint_;
    std::unordered_map<std::string, std::shared_ptr<images::ImageLoad>> loading_;
    std::set<std::string> failed_; // not retried while this painter lives
    std::unordered_map<std::string, QImage> meshes_;
    bool paintedBot_ = false;
    bot::BotEnvironment& env_;
    std::unordered_map<std::string, std::unique_ptr<bot::BotCharacterDriver>> drivers_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

} // namespace tarn::chat
