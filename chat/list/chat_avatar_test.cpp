/*
 * Checks the avatar geometry and colour rules as plain numbers, then paints several kinds of
 * avatar into a small transparent image and reads single pixels. The data is built by hand and
 * names no url, so no picture is loaded. The painter holds the test environment by reference, so a
 * change to the environment is seen by the same painter.
 */
#include "list/chat_avatar.h"

#include <QImage>
#include <QPainter>
#include <gtest/gtest.h>

namespace tarn::chat {
namespace {

// Answers with fixed values except for low, which a test can switch while a painter is using it.
class ChatStillEnvironment : public bot::BotEnvironment {
public:
    bool lowPower() const override { return low; }
    bool reduceMotion() const override { return false; }
    bool appActive() const override { return true; }
    bool background() const override { return false; }
    bool low = false;
};

ChatAvatarData chatAvatarCover(std::vector<std::string> palette, std::optional<std::string> bg = std::nullopt) {
    ChatAvatarData a;
    a.shape = "cover";
    a.palette = std::move(palette);
    a.bg = std::move(bg);
    return a;
}

TEST(ChatAvatar, CoverGeometryAndMeshColours) {
    const QSizeF cover = chatCoverSize(48);
    EXPECT_NEAR(cover.width(), 59.733, 1e-3);
    EXPECT_NEAR(cover.height(), 33.6, 1e-9);
    EXPECT_NEAR(chatSquareRadius(48), 10.7376, 1e-9);

    const std::vector<std::string> eight(8, "#FF0000");
    EXPECT_FALSE(chatCoverMeshColors(chatAvatarCover(eight)));
    std::vector<std::string> twelve(12, "#FF0000");
    // The tenth entry is green, so a red last colour shows that the list was cut after nine.
    twelve[9] = "#00FF00";
    auto colors = chatCoverMeshColors(chatAvatarCover(twelve));
    ASSERT_TRUE(colors);
    EXPECT_EQ(colors->size(), 9u);
    EXPECT_EQ(colors->back(), (ChatColor{1, 0, 0, 1}));
    // Unreadable entries are dropped, in order.
    std::vector<std::string> mixed{"#FF0000", "bad",     "#00FF00", "#0000FF", "",
                                   "#FFFFFF", "#000000", "#FF00FF", "#00FFFF", "x"};
    colors = chatCoverMeshColors(chatAvatarCover(mixed));
    ASSERT_TRUE(colors);
    // Ten entries pass the count, then "bad", the empty one and "x" are dropped; green moves up
    // from index 2 to 1.
    EXPECT_EQ(colors->size(), 7u);
    EXPECT_EQ((*colors)[1], (ChatColor{0, 1, 0, 1}));
}

TEST(ChatAvatar, EveryKindDrawsWhereItShould) {
    ChatStillEnvironment env;
    ChatAvatarPainter painter([] {}, env);
    // The frame is centred at 30, 30. A cover of size 48 then spans about 0.1 to 59.9 across and
    // 13.2 to 46.8 down, so of the pixels probed below y 17 falls inside it and y 8 above it.
    auto draw = [&](const ChatAvatarData& a) {
        QImage image(60, 60, QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::transparent);
        QPainter p(&image);
        painter.paint(p, QRectF(6, 6, 48, 48), a, 48, 1, 0, "row");
        return image;
    };
    // A cover of 9 colours is a mesh 59.7 × 33.6, centred: its top-left is red, its corners outside are empty.
    std::vector<std::string> nine(9, "#0000FF");
    nine[0] = "#FF0000";
    QImage cover = draw(chatAvatarCover(nine));
    EXPECT_GT(cover.pixelColor(3, 17).red(), 150);
    EXPECT_GT(cover.pixelColor(3, 17).red(), cover.pixelColor(3, 17).blue());
    EXPECT_EQ(cover.pixelColor(30, 8).alpha(), 0) << "above the 16:9 frame";
    EXPECT_GT(cover.pixelColor(56, 40).blue(), 200);
    // Eight colours: the flat background instead.
    cover = draw(chatAvatarCover(std::vector<std::string>(8, "#FF0000"), "#00FF00"));
    EXPECT_GT(cover.pixelColor(30, 30).green(), 200);
    EXPECT_LT(cover.pixelColor(30, 30).red(), 50);

    ChatAvatarData circle;
    circle.shape = "someday";
    circle.bg = "#FF0000";
    QImage round = draw(circle);
    EXPECT_GT(round.pixelColor(30, 30).red(), 200);
    // The point lies about 28 from the centre, beyond the radius of 24; the rounded square, with a
    // corner radius of 10.7, still covers it.
    EXPECT_EQ(round.pixelColor(10, 10).alpha(), 0) << "outside the circle";
    circle.shape = "square";
    EXPECT_GT(draw(circle).pixelColor(10, 10).red(), 200) << "inside the rounded square";

    ChatAvatarData none;
    none.shape = "none";
    EXPECT_EQ(draw(none).pixelColor(30, 30).alpha(), 0);

    ChatAvatarData bot;
    bot.shape = "bot";
    bot.botColor = "#FF3B30";
    painter.resetPaintedBot();
    const QImage drawn = draw(bot);
    EXPECT_TRUE(painter.paintedBot());
    EXPECT_GT(drawn.pixelColor(30, 40).red(), 200);
    EXPECT_FALSE(painter.botsStill());
    env.low = true;
    EXPECT_TRUE(painter.botsStill());
}

} // namespace
} // namespace tarn::chat
