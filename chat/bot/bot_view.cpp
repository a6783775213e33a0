/*
 * Draws the bot character and decides when it moves. The widget gets a frame from its driver,
 * keeps it in frame_ and paints that kept frame, so a repaint by itself does not advance the
 * animation. Changes of inputs, environment or visibility end in reconsider(), which joins or
 * leaves the shared ticker. Painting takes the body from a cache of pictures where pose and size
 * allow it, else it draws the whole frame. Tickers and cache are process-wide and have no locks,
 * so this code belongs on the GUI thread.
 */
#include "bot/bot_view.h"

#include <QFontMetricsF>
#include <QGuiApplication>
#include <QLinearGradient>
#include <QMouseEvent>
#include <QPainter>
#include <QRadialGradient>
#include <QScreen>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <list>
#include <map>
#include <memory>
#include <random>
#include <unordered_map>

namespace tarn::bot {
namespace {

// Copying a std::function copies its closure; behind a shared pointer, copies draw from one engine
// instead of each repeating the same sequence.
std::function<double()> botViewUniform() {
    auto engine = std::make_shared<std::mt19937_64>(std::random_device{}());
    return [engine] { return std::uniform_real_distribution<double>(0.0, 1.0)(*engine); };
}

// One timer per frame interval for every character that ticks at it, so
// many avatars repaint together, once per frame.
class BotTicker {
public:
    // Makes a ticker at the first request for an interval and then keeps it, so the returned
    // reference stays valid.
    static BotTicker& at(int ms) {
        static std::map<int, std::unique_ptr<BotTicker>> tickers;
        auto& t = tickers[ms];
        if (!t) t.reset(new BotTicker(ms));
        return *t;
    }
    void add(BotCharacterWidget* w) {
        members_.push_back(w);
        if (!timer_.isActive()) timer_.start();
    }
    void remove(BotCharacterWidget* w) {
        members_.erase(std::remove(members_.begin(), members_.end(), w), members_.end());
        if (members_.empty()) timer_.stop();
    }

private:
    explicit BotTicker(int ms) {
        timer_.setTimerType(Qt::PreciseTimer);
        timer_.setInterval(ms);
        // The loop runs over a copy because remove() would invalidate iterators into members_.
        // Each pointer is looked up in the live list before use, so a widget that left or was
        // destroyed during this round is skipped without being touched.
        QObject::connect(&timer_, &QTimer::timeout, [this] {
            const auto members = members_; // a tick may pause a member
            for (auto* w : members)
                if (std::find(members_.begin(), members_.end(), w) != members_.end()) w->tick();
        });
    }
    QTimer timer_;
    std::vector<BotCharacterWidget*> members_;
};

QColor botViewAlpha(QColor c, double opacity) {
    c.setAlphaF(static_cast<float>(opacity));
    return c;
}

} // namespace

bool botStill(const BotRunInputs& in) { return in.motion == BotMotion::none || in.reduceMotion || in.lowPower; }

// A still character is always paused too, but not the reverse: an inactive application stops the
// timer without making the character still, and reconsider() relies on that difference.
bool botPaused(const BotRunInputs& in) { return botStill(in) || !in.appActive || in.background || !in.onScreen; }

QRectF botViewBox(bool tight) { return tight ? QRectF(-2, -4, 104, 110) : QRectF(-12, -16, 124, 132); }

// A rate of 1 Hz or less counts as unknown and becomes 60. Then 1000 / 60 = 16.67 is floored to
// 16, and 1000 / 120 to 8. Calm raises 16 to 34 but leaves a 20 Hz display at its own 50.
int botFrameIntervalMs(BotMotion motion, double displayHz) {
    const double hz = displayHz > 1 ? displayHz : 60;
    const int display = std::max(1, static_cast<int>(std::floor(1000.0 / hz)));
    return motion == BotMotion::calm ? std::max(display, 34) : display;
}

void drawBotFrame(QPainter& p, const BotFrame& f, const BotShapeGeometry& g, const BotResolvedPalette& pal,
                  const QRectF& box, const QSizeF& size, BotLayers layers) {
    // One scale for both axes keeps the proportions, and spare room is split evenly. The tight box
    // in a 208 × 110 view gives s = min(2, 1) = 1, ox = 52 + 2 = 54 and oy = 4, so design x = 50
    // lands at 104, the middle.
    const double s = std::min(size.width() / box.width(), size.height() / box.height());
    // The negated test also catches NaN; an empty size gives 0. Leaving before save() keeps the
    // painter's state balanced.
    if (!(s > 0) || !std::isfinite(s)) return;
    const double ox = (size.width() - box.width() * s) / 2 - box.x() * s;
    const double oy = (size.height() - box.height() * s) / 2 - box.y() * s;
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);

    // Body space: fit, lift, then squash and tilt about (50, foot).
    const QTransform base = p.worldTransform();
    QTransform body;
    // QTransform applies the latest call to a point first, so read these upwards: foot to the
    // origin, squash, tilt, back again, lift, fit. Reordering them would move the point the body
    // squashes and tilts about.
    body.translate(ox, oy);
    body.scale(s, s);
    body.translate(0, f.pose.ty);
    body.translate(50, f.foot);
    body.rotate(f.pose.rot);
    body.scale(f.pose.sx, f.pose.sy);
    body.translate(-50, -f.foot);
    // setTransform() below replaces the painter's transform, so the caller's own one has to be
    // multiplied in here or it would be lost.
    body *= base;

    if (layers != BotLayers::face) {
        // 1. Shadow: a soft ellipse about (50, foot + 6), blurred by a fading edge of 4·s.
        {
            // Uses foot but not pose.ty, so the shadow stays on the ground while the body hops.
            const QPointF c(50 * s + ox, (f.foot + 6) * s + oy);
            const double rx = f.shadowRx * s, ry = 4.5 * s, blur = 4 * s;
            p.save();
            p.translate(c);
            p.scale(rx + blur, ry + blur);
            QRadialGradient shade(QPointF(0, 0), 1);
            // Radius, within the unit circle, up to which the shadow keeps its full strength. The
            // scale cancels out: (4.5 − 4) / (4.5 + 4) is about 0.06 at any size.
            const double solid = std::max(0.0, (ry - blur) / (ry + blur));
            shade.setColorAt(0, botViewAlpha(Qt::black, f.shadowOpacity));
            shade.setColorAt(solid, botViewAlpha(Qt::black, f.shadowOpacity));
            shade.setColorAt(0.5 * (1 + solid), botViewAlpha(Qt::black, f.shadowOpacity * 0.5));
            shade.setColorAt(1, botViewAlpha(Qt::black, 0));
            p.setBrush(shade);
            p.drawEllipse(QPointF(0, 0), 1, 1);
            p.restore();
        }

        // 2. Body: a radial gradient in the body's own unit square.
        p.save();
        p.setTransform(body);
        QRadialGradient fill(QPointF(0.36, 0.28), 0.82);
        fill.setColorAt(0, pal.base);
        fill.setColorAt(1, pal.bottom);
        QBrush bodyBrush(fill);
        bodyBrush.setTransform(g.boundsTransform);
        p.fillPath(g.outline, bodyBrush);

        // 3 and 4. Gloss band, then the rim inside the edge; both come cut to the outline.
        p.fillPath(g.glossInside, botViewAlpha(Qt::white, 0.16));
        QLinearGradient rim(QPointF(0, 0), QPointF(0.35, 1));
        rim.setColorAt(0, botViewAlpha(pal.rimTop, 0.35));
        rim.setColorAt(0.45, botViewAlpha(pal.rimTop, 0.08));
        rim.setColorAt(1, botViewAlpha(pal.rimBottom, 0.15));
        QBrush rimBrush(rim);
        rimBrush.setTransform(g.boundsTransform);
        p.fillPath(g.rimInside, rimBrush);
        p.restore();
    }
    if (layers != BotLayers::body) {
        // 5. Eyes, cut to domes when happy.
        p.save();
        p.setTransform(body);
        // The clip is in body space and ends at −20 + eyeY + 21.2 = eyeY + 1.2, which cuts the
        // eyes off flat just below their line.
        if (f.dome) p.setClipRect(QRectF(0, -20, 100, f.eyeY + 21.2));
        QPainterPath eyes;
        for (const BotEye& e : f.eyes) {
            QPainterPath one;
            one.addEllipse(QRectF(e.cx - e.rx, e.cy - e.ry, 2 * e.rx, 2 * e.ry));
            if (e.rot != 0) {
                QTransform turn;
                turn.translate(e.cx, e.cy);
                turn.rotate(e.rot);
                turn.translate(-e.cx, -e.cy);
                one = turn.map(one);
            }
            eyes.addPath(one);
        }
        // Under the default odd-even rule, eyes that overlap would leave a hole where they meet.
        eyes.setFillRule(Qt::WindingFill);
        p.fillPath(eyes, Qt::white);
        p.restore();

        // 6. Sleeping letters, in view-box coordinates.
        for (const BotSleepZ& z : f.sleepZ) {
            if (z.opacity <= 0.001) continue;
            p.save();
            p.setOpacity(p.opacity() * z.opacity);
            QFont font = p.font();
            font.setBold(true);
            font.setPixelSize(std::max(1, static_cast<int>(std::lround(z.size * s))));
            p.setFont(font);
            p.setPen(pal.base);
            p.drawText(QPointF(z.x * s + ox, z.y * s + oy), QStringLiteral("z"));
            p.restore();
        }
    }
    p.restore();
}

namespace {

// Upright bodies by look, size and breath, bounded in bytes: the least
// recently drawn picture goes first when a new one would not fit.
class BotBodyCache {
public:
    // splice() moves the node without copying it, so the iterators in index_ stay valid. The
    // picture belongs to the cache, and a later add() may drop it.
    const QImage* find(const std::string& key) {
        auto it = index_.find(key);
        if (it == index_.end()) return nullptr;
        order_.splice(order_.begin(), order_, it->second);
        return &it->second->image;
    }
    // Call it only after find() has missed, so that a key has one entry. The loop also ends on an
    // empty list, so one picture over the budget would still be stored; the caller's limit of 1
    // MiB per picture prevents that.
    const QImage& add(std::string key, QImage image) {
        const std::size_t cost = costOf(key, image);
        while (!order_.empty() && bytes_ + cost > kBotBodyCacheBytes) {
            bytes_ -= costOf(order_.back().key, order_.back().image);
            // The index entry goes first, because its key is read from the node that pop_back()
            // destroys.
            index_.erase(order_.back().key);
            order_.pop_back();
        }
        order_.push_front({std::move(key), std::move(image)});
        index_[order_.front().key] = order_.begin();
        bytes_ += cost;
        return order_.front().image;
    }

private:
    struct Entry {
        std::string key;
        QImage image;
    };
    // The key twice (list and index) and the nodes count too, so many tiny views stay bounded.
    static std::size_t costOf(const std::string& key, const QImage& image) {
        return static_cast<std::size_t>(image.sizeInBytes()) + 2 * key.size() + 128;
    }
    std::list<Entry> order_; // most recently drawn first
    std::unordered_map<std::string, std::list<Entry>::iterator> index_;
    std::size_t bytes_ = 0;
};

BotBodyCache& botBodyCache() {
    static BotBodyCache cache; // the GUI thread's: views paint there
    return cache;
}

} // namespace

void drawBotFrameCached(QPainter& p, const BotFrame& f, const BotShapeGeometry& g, const BotResolvedPalette& pal,
                        const QRectF& box, const QSizeF& size, double dpr) {
    // Cached pictures hold no lift or tilt, so a pose with either is drawn in full.
    if (f.pose.ty != 0 || f.pose.rot != 0 || !(dpr > 0) || size.isEmpty()) return drawBotFrame(p, f, g, pal, box, size);
    // A view whose picture would pass the limit is drawn in full: it is never allocated.
    const double pixelsWide = std::ceil(size.width() * dpr), pixelsHigh = std::ceil(size.height() * dpr);
    // Computed in doubles, so a huge view cannot overflow. 512 × 512 × 4 = 1,048,576 bytes just
    // fits; one more column does not.
    if (!(pixelsWide * pixelsHigh * 4 <= static_cast<double>(kBotBodyPictureMaxBytes)))
        return drawBotFrame(p, f, g, pal, box, size);
    // Breathing squashes by about a percent: steps of a thousandth are finer than a pixel.
    const long sx = std::lround(f.pose.sx * 1000), sy = std::lround(f.pose.sy * 1000);
    // Upright and unlifted, the shadow follows sx alone.
    char key[192];
    // The geometry is known by its address, so it must stay alive and in place as long as the
    // cache is used. The pose enters in thousandths, 1.0124 as 1012, so neighbouring breathing
    // frames share one picture.
    std::snprintf(key, sizeof key, "%p/%x/%x/%x/%g/%gx%g@%g/%ld,%ld/%g/%g", static_cast<const void*>(&g),
                  pal.base.rgba(), pal.bottom.rgba(), pal.rimBottom.rgba(), box.width(), size.width(), size.height(),
                  dpr, sx, sy, f.foot, f.shadowOpacity);
    BotBodyCache& cache = botBodyCache();
    const QImage* body = cache.find(key);
    if (!body) {
        QImage image(QSize(static_cast<int>(pixelsWide), static_cast<int>(pixelsHigh)),
                     QImage::Format_ARGB32_Premultiplied);
        if (image.isNull()) return drawBotFrame(p, f, g, pal, box, size);
        image.setDevicePixelRatio(dpr);
        image.fill(Qt::transparent);
        QPainter ip(&image);
        // Drawn from the rounded pose in the key, so the picture does not depend on which matching
        // frame came first.
        BotFrame quantised = f;
        quantised.pose.sx = static_cast<double>(sx) / 1000;
        quantised.pose.sy = static_cast<double>(sy) / 1000;
        quantised.shadowRx = 28 * quantised.pose.sx;
        drawBotFrame(ip, quantised, g, pal, box, size, BotLayers::body);
        // The painter must let go of the image before it is moved into the cache.
        ip.end();
        body = &cache.add(key, std::move(image));
    }
    // The target is the logical size: a side of 33 × 1.25 = 41.25 pixels, stored as 42, is
    // squeezed back to fit.
    p.drawImage(QRectF(QPointF(0, 0), size), *body);
    drawBotFrame(p, f, g, pal, box, size, BotLayers::face);
}

// Members are initialised in the order the class declares them, so clock_ and elapsed_ are ready
// before driver_, and the comma expression starts elapsed_ before now() reads it. The closing
// reconsider() finds the widget off screen, so no timer starts until showEvent.
BotCharacterWidget::BotCharacterWidget(BotEnvironment& env, std::function<double()> clock,
                                       std::function<double()> uniform, QWidget* parent)
    : QWidget(parent),
      env_(env),
      clock_(std::move(clock)),
      driver_(uniform ? std::move(uniform) : botViewUniform(), (elapsed_.start(), now())) {
    setAttribute(Qt::WA_TranslucentBackground);
    setMouseTracking(true);
    token_ = env_.subscribe([this] { reconsider(); });
    reconsider();
}

// The ticker holds a raw pointer and the subscription captures this, so both must go before the
// object does.
BotCharacterWidget::~BotCharacterWidget() {
    tickEvery(0);
    env_.unsubscribe(token_);
}

void BotCharacterWidget::tickEvery(int ms) {
    if (ms == tickMs_) return;
    if (tickMs_ > 0) BotTicker::at(tickMs_).remove(this);
    tickMs_ = ms;
    if (tickMs_ > 0) BotTicker::at(tickMs_).add(this);
}

void BotCharacterWidget::tick() {
    step();
    update();
}

double BotCharacterWidget::now() const {
    return clock_ ? clock_() : static_cast<double>(elapsed_.nsecsElapsed()) / 1e9;
}

// Filled by position: this order must match BotRunInputs, where two swapped booleans would still
// compile.
BotRunInputs BotCharacterWidget::runInputs() const {
    return {inputs_.motion, env_.reduceMotion(), env_.lowPower(), env_.appActive(), env_.background(), onScreen_};
}

// Steps even while paused, so new inputs show at once instead of waiting for a stopped timer.
void BotCharacterWidget::setInputs(const BotInputs& inputs) {
    if (inputs == inputs_) return;
    inputs_ = inputs;
    step();
    reconsider();
    update();
}

void BotCharacterWidget::step() {
    frame_ = driver_.frame(now(), inputs_.shape, inputs_.mood, inputs_.motion, botStill(runInputs()),
                           inputs_.interactive, size());
    haveFrame_ = true;
}

void BotCharacterWidget::reconsider() {
    const BotRunInputs in = runInputs();
    if (botPaused(in)) {
        tickEvery(0);
        // A still character shows its static pose; a paused one keeps its last frame.
        if (botStill(in)) {
            step();
            update();
        }
        return;
    }
    const QScreen* screen = this->screen();
    const int interval = botFrameIntervalMs(inputs_.motion, screen ? screen->refreshRate() : 60);
    tickEvery(interval);
}

void BotCharacterWidget::paintEvent(QPaintEvent*) {
    // After show() a paint can come before the first tick, and the constructor steps only a still
    // character; this gives that paint a frame.
    if (!haveFrame_) step();
    QPainter p(this);
    BotResolvedPalette palette = driver_.palette(inputs_.colorHex, inputs_.mood);
    drawBotFrameCached(p, frame_, BotShapeGeometry::geometry(inputs_.shape), palette, botViewBox(inputs_.tight), size(),
                       devicePixelRatioF());
}

void BotCharacterWidget::showEvent(QShowEvent*) {
    onScreen_ = true;
    reconsider();
}

void BotCharacterWidget::hideEvent(QHideEvent*) {
    onScreen_ = false;
    reconsider();
}

void BotCharacterWidget::mouseMoveEvent(QMouseEvent* e) { driver_.pointer = e->position(); }

void BotCharacterWidget::leaveEvent(QEvent*) { driver_.pointer.reset(); }

} // namespace tarn::bot
