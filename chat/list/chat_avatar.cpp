/*
 * Draws one chat-list avatar at a time into a painter the caller supplies. paint() picks a branch
 * by shape, sets the clip and asks picture() for an image; while there is none it draws initials,
 * a mesh or a flat colour. A finished load calls repaint_, so that the next paint can find the
 * image in the loader's cache. Meshes and bot drivers are kept per painter and dropped in bulk
 * past a limit, while the image loader is shared by the whole process.
 */
#include "list/chat_avatar.h"

#include <QFont>
#include <QFontMetricsF>
#include <QPainter>
#include <QPainterPath>

#include <algorithm>
#include <cmath>
#include <random>

#include "bot/bot_view.h"
#include "images/remote_image_loader.h"
#include "paint/mesh_gradient.h"

namespace tarn::chat {
namespace {

QColor chatAvatarQColor(const ChatColor& c) {
    return QColor::fromRgbF(static_cast<float>(c.r), static_cast<float>(c.g), static_cast<float>(c.b),
                            static_cast<float>(c.a));
}

QColor chatAvatarBackground(const ChatAvatarData& avatar) {
    if (auto c = chatColor(avatar.bg)) return chatAvatarQColor(*c);
    QColor grey(142, 142, 147);
    grey.setAlphaF(0.3f);
    return grey;
}

void chatAvatarInitials(QPainter& p, const QRectF& frame, const ChatAvatarData& avatar, double size) {
    p.fillRect(frame, chatAvatarBackground(avatar));
    const QString text = QString::fromStdString(avatar.initials.value_or(std::string()));
    if (text.isEmpty()) return;
    QFont font = p.font();
    font.setWeight(QFont::DemiBold);
    double px = std::max(1.0, 0.4 * size);
    font.setPixelSize(static_cast<int>(std::lround(px)));
    // Shrinks to half its size to fit.
    const double room = frame.width() * 0.9;
    // Measures at most four times, as text width need not scale exactly with pixel size. At size
    // 48 the text starts at 19 px with 43.2 of room; if it measures 60, px becomes 19.2 × 43.2 /
    // 60 = 13.8 and is floored to 13. px stops at 9.6, and text still too wide is left to the
    // clip.
    for (int i = 0; i < 4; ++i) {
        const double w = QFontMetricsF(font).horizontalAdvance(text);
        if (w <= room || px <= 0.2 * size) break;
        px = std::max(0.2 * size, px * room / w);
        font.setPixelSize(std::max(1, static_cast<int>(std::floor(px))));
    }
    p.setFont(font);
    p.setPen(Qt::white);
    p.drawText(frame, Qt::AlignCenter, text);
}

// The image must not be null, as its width and height are divisors; paint() checks that first. A
// 100 × 50 image in a 48 × 48 frame scales by max(0.48, 0.96) to 96 × 48, so 24 is cropped on
// either side.
void chatAvatarFillImage(QPainter& p, const QRectF& frame, const QImage& image) {
    // Fills the frame with the aspect kept; the clip crops the rest.
    const double scale = std::max(frame.width() / image.width(), frame.height() / image.height());
    const QSizeF shown(image.width() * scale, image.height() * scale);
    const QRectF target(frame.center().x() - shown.width() / 2, frame.center().y() - shown.height() / 2, shown.width(),
                        shown.height());
    p.drawImage(target, image);
}

} // namespace

QSizeF chatCoverSize(double size) {
    const double h = 0.7 * size;
    return {h * 16.0 / 9.0, h};
}

double chatSquareRadius(double size) { return 0.2237 * size; }

// The count of nine is taken before unreadable entries are dropped, so the result may hold fewer
// than nine colours or none; paint() tests for the empty case.
std::optional<std::vector<ChatColor>> chatCoverMeshColors(const ChatAvatarData& avatar) {
    if (!avatar.palette || avatar.palette->size() < 9) return std::nullopt;
    std::vector<ChatColor> colors;
    for (const auto& text : *avatar.palette)
        if (auto c = chatColor(std::string_view(text))) colors.push_back(*c);
    if (colors.size() > 9) colors.resize(9);
    return colors;
}

QImage chatCoverMesh(const std::vector<ChatColor>& colors, QSize pixels) {
    paint::MeshGradient mesh;
    mesh.points[4] = {0.62f, 0.48f};
    std::vector<paint::MeshColor> given;
    given.reserve(colors.size());
    for (const auto& c : colors)
        given.push_back(
            {static_cast<float>(c.r), static_cast<float>(c.g), static_cast<float>(c.b), static_cast<float>(c.a)});
    // Fewer readable colours than points repeat in order.
    mesh.colors = paint::meshColorsFrom(given);
    QImage image(pixels, QImage::Format_ARGB32_Premultiplied);
    // A null image has no pixels to write to, so it must not reach the rasterizer.
    if (image.isNull()) return image;
    paint::rasterizeMeshGradient(mesh, reinterpret_cast<std::uint32_t*>(image.bits()), image.width(), image.height(),
                                 static_cast<int>(image.bytesPerLine() / 4));
    return image;
}

images::RemoteImageLoader& chatImageLoader() {
    static images::RemoteImageLoader* loader = [] {
        images::LoaderLimits limits;
        limits.maxBodyBytes = 12u << 20;
        limits.cacheEntries = 400;
        limits.cacheBytes = 64u << 20;
        limits.decodeAllocationMiB = 128;
        return new images::RemoteImageLoader(limits); // lives as long as the process
    }();
    return *loader;
}

// Keeps a reference to env, which must outlive the painter.
ChatAvatarPainter::ChatAvatarPainter(std::function<void()> repaint, bot::BotEnvironment& env)
    : repaint_(std::move(repaint)), env_(env) {}

// Asks the environment on each call, so a switch to low power takes effect at the next paint.
bool ChatAvatarPainter::botsStill() const {
    return bot::botStill({bot::BotMotion::calm, env_.reduceMotion(), env_.lowPower(), true, false, true});
}

void ChatAvatarPainter::paintBot(QPainter& p, const QRectF& frame, const ChatAvatarData& avatar, double seconds,
                                 const std::string& key) {
    // An absent shape reads as "cloud", but a given name that botShapeFrom() does not know becomes
    // a circle.
    const auto shape = bot::botShapeFrom(avatar.botShape.value_or("cloud")).value_or(bot::BotShapeKind::circle);
    const auto mood = bot::botMoodFrom(avatar.botMood.value_or("listening")).value_or(bot::BotFaceMood::listening);
    const std::string colour = avatar.botColor.value_or("#0A84FF");
    // Rows long scrolled away start afresh.
    if (drivers_.size() > 512 && !drivers_.count(key)) drivers_.clear();
    // Taken after the clear, which would leave the reference dangling. A new key gives a null
    // slot, filled below.
    auto& driver = drivers_[key];
    if (!driver) {
        static std::mt19937_64 engine(std::random_device{}());
        driver = std::make_unique<bot::BotCharacterDriver>(
            [] { return std::uniform_real_distribution<double>(0.0, 1.0)(engine); }, seconds);
    }
    const bot::BotFrame f = driver->frame(seconds, shape, mood, bot::BotMotion::calm, botsStill(), false, frame.size());
    p.save();
    p.translate(frame.topLeft());
    bot::drawBotFrameCached(p, f, bot::BotShapeGeometry::geometry(shape), driver->palette(colour, mood),
                            bot::botViewBox(true), frame.size(), p.device() ? p.device()->devicePixelRatioF() : 1.0);
    p.restore();
}

// A callback that still comes after this finds alive_ expired and returns before it touches a
// member.
ChatAvatarPainter::~ChatAvatarPainter() {
    for (auto& [url, ticket] : loading_)
        if (ticket) ticket->cancel();
}

// Returns the cached picture or a null image, and starts a load unless the same url and size is
// already loading or has failed.
QImage ChatAvatarPainter::picture(const std::string& url, QSize pixels) {
    auto& loader = chatImageLoader();
    if (QImage hit = loader.cached(url, pixels); !hit.isNull()) return hit;
    const std::string key = url + "#" + std::to_string(pixels.width()) + "x" + std::to_string(pixels.height());
    if (failed_.count(key) || loading_.count(key)) return {};
    std::weak_ptr<bool> alive = alive_;
    auto ticket = loader.load(url, pixels, [this, alive, key](const QImage& image) {
        // Comes before any use of this. expired() does not keep the painter alive, so callback and
        // destructor must run on the same thread.
        if (alive.expired()) return;
        loading_.erase(key);
        if (image.isNull())
            failed_.insert(key);
        else if (repaint_)
            repaint_();
    });
    if (ticket) loading_[key] = std::move(ticket);
    return loader.cached(url, pixels);
}

// The reference lasts until a later call clears the map, so draw with it at once.
const QImage& ChatAvatarPainter::mesh(const std::vector<ChatColor>& colors, QSize pixels) {
    std::string key = std::to_string(pixels.width()) + "x" + std::to_string(pixels.height());
    // std::to_string keeps six decimals, enough to tell neighbouring channel values apart, as
    // 1/255 is about 0.0039.
    for (const auto& c : colors)
        key += ":" + std::to_string(c.r) + "," + std::to_string(c.g) + "," + std::to_string(c.b) + "," +
               std::to_string(c.a);
    auto it = meshes_.find(key);
    if (it == meshes_.end()) {
        if (meshes_.size() > 256) meshes_.clear();
        it = meshes_.emplace(key, chatCoverMesh(colors, pixels)).first;
    }
    return it->second;
}

void ChatAvatarPainter::paint(QPainter& p, const QRectF& frame, const ChatAvatarData& avatar, double size, double dpr,
                              double seconds, const std::string& key) {
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    // Rounds up to device pixels and never to zero: a 59.7 × 33.6 cover at a ratio of 2 asks for
    // 120 × 68.
    const auto pixelsOf = [dpr](const QSizeF& s) {
        return QSize(std::max(1, static_cast<int>(std::ceil(s.width() * dpr))),
                     std::max(1, static_cast<int>(std::ceil(s.height() * dpr))));
    };
    if (avatar.shape == "cover") {
        const QSizeF cover = chatCoverSize(size);
        const QRectF rect(frame.center().x() - cover.width() / 2, frame.center().y() - cover.height() / 2,
                          cover.width(), cover.height());
        QPainterPath clip;
        clip.addRoundedRect(rect, 6, 6);
        p.setClipPath(clip, Qt::IntersectClip);
        QImage image;
        // A url rules out the mesh: until its picture arrives, or if it failed, the flat
        // background shows even when a palette is given.
        if (avatar.url) image = picture(*avatar.url, pixelsOf(rect.size()));
        if (!image.isNull()) {
            chatAvatarFillImage(p, rect, image);
        } else if (auto colors = avatar.url ? std::nullopt : chatCoverMeshColors(avatar); colors && !colors->empty()) {
            p.drawImage(rect, mesh(*colors, pixelsOf(rect.size())));
        } else {
            p.fillRect(rect, chatAvatarBackground(avatar));
        }
    } else if (avatar.shape == "bot") {
        // Stays set until resetPaintedBot(), so one flag covers all avatars painted in between.
        paintedBot_ = true;
        paintBot(p, frame, avatar, seconds, key);
    } else if (avatar.shape != "none") {
        // A shape name that is not known lands here too and is clipped to a circle.
        QPainterPath clip;
        if (avatar.shape == "square" || avatar.shape == "icon")
            clip.addRoundedRect(frame, chatSquareRadius(size), chatSquareRadius(size));
        else
            clip.addEllipse(frame);
        p.setClipPath(clip, Qt::IntersectClip);
        QImage image;
        if (avatar.url) image = picture(*avatar.url, pixelsOf(frame.size()));
        if (!image.isNull())
            chatAvatarFillImage(p, frame, image);
        else
            chatAvatarInitials(p, frame, avatar, size);
    }
    p.restore();
}

} // namespace tarn::chat
