/*
 * Builds the card that tells about a character or location named in the script, and decides when
 * it comes and goes. The free functions turn an entity's data into the card's texts, the view lays
 * those texts out and fades them, and the controller follows the pointer. A pointer move goes
 * through hover to hit, which finds the name under it; the name is tinted at once and the card
 * opens after a delay, through show and positionCard. The tinted name (hoverRange_) and the card's
 * own name (range_) are kept apart, and closing depends on comparing them. Delayed steps check the
 * state again when they fire, because the pointer, the text or the card may have changed
 * meanwhile.
 */
#include "assist/sp_qt_cards.h"

#include <QAbstractScrollArea>
#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QLabel>
#include <QLocale>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QPropertyAnimation>
#include <QPushButton>
#include <QUrl>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

#include "assist/sp_qt_motion.h"
#include "assist/sp_qt_photo.h"
#include "assist/sp_qt_symbols.h"
#include "assist/sp_smart_text.h"
#include "core/scheduler.h"
#include "core/utf.h"
#include "editor/tarn_screenplay_view.h"
#include "images/remote_image_loader.h"
#include "ui/idiom.h"

namespace tarn {

namespace {

// An empty string counts as missing, so a blank field adds no empty row to the card.
bool present(const std::optional<std::string>& s) { return s && !s->empty(); }

// The search goes on behind the inserted text, so a value that itself contains the placeholder is
// not replaced again. The searched text must not be empty, or the loop would never end.
void replaceAll(std::string& s, const std::string& what, const std::string& with) {
    for (std::size_t at = s.find(what); at != std::string::npos; at = s.find(what, at + with.size()))
        s.replace(at, what.size(), with);
}

QString qs(const std::string& s) { return QString::fromStdString(s); }

// The location's photo across the card, 16 : 9.
class Banner final : public QWidget {
public:
    Banner(const std::string& url, QWidget* parent) : QWidget(parent) {
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
        // The image may arrive after the banner is gone, so the callback holds a QPointer and
        // checks it before touching the widget. A null image leaves the plain placeholder in
        // place.
        QPointer<Banner> self(this);
        load_ = images::RemoteImageLoader::shared().load(url, QSize(640, 360), [self](const QImage& img) {
            if (!self || img.isNull()) return;
            self->image_ = img;
            self->update();
        });
    }
    ~Banner() override {
        if (load_) load_->cancel();
    }
    bool hasHeightForWidth() const override { return true; }
    // Height follows from the width at 16 : 9 and is rounded: a 292-point banner is 164.25, so 164
    // high. 292 is what a 320-point card leaves between its two 14-point margins.
    int heightForWidth(int w) const override { return int(std::lround(w * 9.0 / 16.0)); }
    QSize sizeHint() const override { return {292, heightForWidth(292)}; }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        QPainterPath clip;
        clip.addRoundedRect(QRectF(rect()), 14, 14);
        p.setClipPath(clip);
        if (image_.isNull()) {
            QColor c = palette().color(QPalette::WindowText);
            c.setAlphaF(0.08);
            p.fillRect(rect(), c);
            return;
        }
        // The image is scaled to cover the whole banner and centred, and the rounded clip cuts off
        // the rest. A square image in a 292 x 164 banner is drawn 292 x 292 from y = -64.
        const QSizeF s = QSizeF(image_.size()).scaled(QSizeF(size()), Qt::KeepAspectRatioByExpanding);
        p.drawImage(QRectF((width() - s.width()) / 2, (height() - s.height()) / 2, s.width(), s.height()), image_);
    }

private:
    QImage image_;
    std::shared_ptr<images::ImageLoad> load_;
};

// A capsule button that paints itself whole. The prominent form has a blue fill with white ink,
// the other a faint fill with dimmed ink. Without text it shows its symbol alone, centred.
class SymbolButton final : public QPushButton {
public:
    SymbolButton(QString symbol, QString text, bool prominent, QWidget* parent)
        : QPushButton(text, parent), symbol_(std::move(symbol)), prominent_(prominent) {
        setCursor(Qt::PointingHandCursor);
        setFlat(true);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const QRectF r = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
        QPainterPath shape;
        shape.addRoundedRect(r, r.height() / 2, r.height() / 2);
        QColor ink = palette().color(QPalette::WindowText);
        if (prominent_) {
            p.fillPath(shape, QColor(0, 122, 255));
            ink = Qt::white;
        } else {
            QColor c = ink;
            c.setAlphaF(0.08);
            p.fillPath(shape, c);
            ink.setAlphaF(0.6);
        }
        if (text().isEmpty()) {
            spDrawSymbol(p, QRectF(r.center().x() - 6, r.center().y() - 6, 12, 12), symbol_, ink);
            return;
        }
        QFont f = font();
        f.setWeight(QFont::DemiBold);
        p.setFont(f);
        const QFontMetricsF m(f);
        // Symbol (16), gap (6) and text are centred as one group, so the text starts 22 points
        // after x. Its rectangle is the full group width, which leaves more room than the measured
        // text needs.
        const double w = 16 + 6 + m.horizontalAdvance(text());
        const double x = r.center().x() - w / 2;
        spDrawSymbol(p, QRectF(x, r.center().y() - 8, 16, 16), symbol_, ink);
        p.setPen(ink);
        p.drawText(QRectF(x + 22, r.top(), w, r.height()), Qt::AlignLeft | Qt::AlignVCenter, text());
    }

private:
    QString symbol_;
    bool prominent_;
};

// Makes one text row of the card: scale multiplies the default font size and alpha dims the
// palette's text colour. One line means no wrapping; a larger maxLines wraps and caps the height,
// so longer text is cut off.
QLabel* label(const std::string& text, double scale, bool bold, double alpha, int maxLines, QWidget* parent) {
    auto* l = new QLabel(qs(text), parent);
    QFont f = l->font();
    f.setPointSizeF(f.pointSizeF() * scale);
    if (bold) f.setWeight(QFont::DemiBold);
    l->setFont(f);
    l->setWordWrap(maxLines != 1);
    QPalette pal = l->palette();
    QColor c = pal.color(QPalette::WindowText);
    c.setAlphaF(float(alpha));
    pal.setColor(QPalette::WindowText, c);
    l->setPalette(pal);
    // Names and descriptions come from the user's data; as plain text, anything in them that looks
    // like markup is shown literally.
    l->setTextFormat(Qt::PlainText);
    if (maxLines > 1) l->setMaximumHeight(int(std::ceil(QFontMetricsF(f).lineSpacing() * maxLines)) + 1);
    return l;
}

} // namespace

// --- Texts.

std::string spCardKindLabel(const SPEntityCardContent& c) {
    return c.hit.kind == SPEntityKind::character ? c.labels.character : c.labels.location;
}

// The linked entity's name wins over the name found in the text. Upper-casing works on UTF-16,
// hence the conversion there and back.
std::string spCardDisplayName(const SPEntityCardContent& c) {
    return utf16ToUtf8(spUpperCz(utf8ToUtf16(c.hit.entity ? c.hit.entity->name : c.hit.name)));
}

// The order matters: setContent draws the first row larger and darker than those after it. An
// entity without an id counts as unlinked, just like no entity at all, and gets the "not in" note
// last.
std::vector<std::string> spCardSubtitles(const SPEntityCardContent& c) {
    std::vector<std::string> out;
    const auto& e = c.hit.entity;
    const bool unlinked = !e || !e->id;
    if (c.hit.kind == SPEntityKind::character) {
        if (e && present(e->actor)) {
            std::string plays = c.labels.plays;
            replaceAll(plays, "{actor}", *e->actor);
            out.push_back(plays);
        }
        if (e && present(e->role)) out.push_back(*e->role);
        if (unlinked) out.push_back(c.labels.notInCast);
    } else {
        if (e && present(e->address)) out.push_back(*e->address);
        if (unlinked) out.push_back(c.labels.notInLocations);
    }
    return out;
}

std::string spPluralForm(std::int64_t n, const std::vector<std::string>& forms) {
    if (forms.empty()) return {};
    // Forms are ordered one, two to four, all other counts: 1 takes the first, 3 the second, 0, 5
    // and 22 the third. With fewer forms the last one stands in, so 5 with two forms takes the
    // second.
    const std::size_t index = n == 1 ? 0 : (n >= 2 && n <= 4 ? 1 : 2);
    std::string form = forms[std::min(index, forms.size() - 1)];
    replaceAll(form, "{n}", QLocale().toString(qlonglong(n)).toStdString());
    return form;
}

std::string spCardStatsLine(const SPEntityCardContent& c) {
    std::string line = spPluralForm(c.stats.scenes, c.labels.scenes);
    if (c.hit.kind == SPEntityKind::character) line += " · " + spPluralForm(c.stats.lines, c.labels.lines);
    return line;
}

// With reduced motion the first value stays at 1 and just the opacity changes, over a shorter
// time.
SPCardMotion spCardMotion(bool appeared, bool reduceMotion) {
    if (reduceMotion) return {1, appeared ? 1.0 : 0.0, 150};
    return {appeared ? 1.0 : 0.2, appeared ? 1.0 : 0.0, 380};
}

// --- The card.

SPQtEntityCardView::SPQtEntityCardView(QWidget* parent) : QWidget(parent) {
    setAttribute(Qt::WA_TranslucentBackground);
    layout_ = new QVBoxLayout(this);
    layout_->setContentsMargins(14, 14, 14, 14);
    layout_->setSpacing(10);
    effect_ = new QGraphicsOpacityEffect(this);
    // The card starts fully transparent, so showing the widget reveals nothing until
    // setAppeared(true) fades it in.
    effect_->setOpacity(0);
    setGraphicsEffect(effect_);
    setAccessibleName(QStringLiteral("card"));
}

void SPQtEntityCardView::clear() {
    // Gone at once, deleted later: a button may be clearing its own card.
    for (QObject* o : children())
        if (auto* w = qobject_cast<QWidget*>(o)) {
            w->hide();
            // deleteLater leaves the old widgets among the children until the event loop runs. The
            // mark lets setContent, which shows every child at its end, pass over them.
            w->setProperty("spGone", true);
        }
    // takeAt hands each item to the caller, so it must be deleted here, after its contents. The
    // loops go as deep as setContent nests: the card's layout, the header, and the column of texts
    // inside it.
    while (QLayoutItem* item = layout_->takeAt(0)) {
        if (QWidget* w = item->widget())
            w->deleteLater();
        else if (QLayout* l = item->layout()) {
            while (QLayoutItem* inner = l->takeAt(0)) {
                if (QWidget* w = inner->widget())
                    w->deleteLater();
                else if (QLayout* l2 = inner->layout()) {
                    while (QLayoutItem* i2 = l2->takeAt(0)) {
                        if (i2->widget()) i2->widget()->deleteLater();
                        delete i2;
                    }
                }
                delete inner;
            }
        }
        delete item;
    }
    // The widgets live on until their deferred deletion, so the members are reset now to keep
    // later calls from reaching them.
    banner_ = photo_ = nullptr;
    open_ = close_ = nullptr;
    labels_.clear();
}

// Rebuilds the card from nothing each time; no content leaves it empty. The rows go into labels_
// from top to bottom, which is the order lines() returns.
void SPQtEntityCardView::setContent(const std::optional<SPEntityCardContent>& content) {
    clear();
    if (!content) return;
    const SPEntityCardContent& c = *content;
    const auto& e = c.hit.entity;
    const bool character = c.hit.kind == SPEntityKind::character;
    // Only a location with a photo address that parses strictly gets a banner. A character's photo
    // goes into the round picture in the header instead.
    if (!character && e && e->photo && QUrl(qs(*e->photo), QUrl::StrictMode).isValid() && !e->photo->empty()) {
        banner_ = new Banner(*e->photo, this);
        layout_->addWidget(banner_);
    }
    auto* header = new QHBoxLayout;
    header->setSpacing(12);
    if (character) {
        photo_ = new SPEntityPhoto(e ? e->photo : std::nullopt, e ? e->name : c.hit.name, SPEntityPhoto::Shape::circle,
                                   QSizeF(52, 52), this);
        header->addWidget(photo_, 0, Qt::AlignTop);
    }
    auto* texts = new QVBoxLayout;
    texts->setSpacing(2);
    labels_.push_back(label(spCardKindLabel(c), 0.85, true, 0.6, 1, this));
    labels_.push_back(label(spCardDisplayName(c), 1.15, true, 1, 2, this));
    const auto subs = spCardSubtitles(c);
    for (std::size_t i = 0; i < subs.size(); ++i)
        labels_.push_back(i == 0 ? label(subs[i], 1, false, 0.6, 2, this) : label(subs[i], 0.85, false, 0.4, 2, this));
    // At this point labels_ holds the kind, the name and the subtitles alone, since clear emptied
    // it. The description and the statistics are added later and go below the header, so this loop
    // must stay before them.
    for (QLabel* l : labels_) texts->addWidget(l);
    header->addLayout(texts, 1);
    close_ = new SymbolButton("xmark", {}, false, this);
    close_->setFixedSize(30, 30);
    close_->setAccessibleName(qs(c.labels.close));
    QObject::connect(close_, &QPushButton::clicked, this, [this] {
        if (onClose) onClose();
    });
    header->addWidget(close_, 0, Qt::AlignTop);
    layout_->addLayout(header);
    if (e && present(e->description)) {
        labels_.push_back(label(*e->description, 1, false, 1, 4, this));
        layout_->addWidget(labels_.back());
    }
    labels_.push_back(label(spCardStatsLine(c), 0.85, false, 0.6, 1, this));
    layout_->addWidget(labels_.back());
    if (c.canOpen) {
        open_ = new SymbolButton(character ? "person.crop.rectangle" : "mappin.and.ellipse",
                                 qs(character ? c.labels.openCast : c.labels.openLocation), true, this);
        open_->setMinimumHeight(36);
        QObject::connect(open_, &QPushButton::clicked, this, [this] {
            if (onOpen) onOpen();
        });
        layout_->addWidget(open_);
    }
    // Children added to a card that was shown before stay hidden until shown.
    for (QObject* o : children())
        if (auto* w = qobject_cast<QWidget*>(o); w && !w->property("spGone").toBool()) w->show();
}

std::vector<std::string> SPQtEntityCardView::lines() const {
    std::vector<std::string> out;
    for (QLabel* l : labels_) out.push_back(l->text().toStdString());
    return out;
}

// Asks the layout, margins included, because wrapped text grows taller as the card gets narrower.
// When the layout has no such height, its size hint serves. positionCard relies on this to size
// the card before placing it.
int SPQtEntityCardView::heightForWidth(int width) const {
    const int h = layout_->hasHeightForWidth() ? layout_->totalHeightForWidth(width) : -1;
    return h >= 0 ? h : layout_->totalSizeHint().height();
}

double SPQtEntityCardView::opacity() const { return effect_->opacity(); }

void SPQtEntityCardView::setAppeared(bool appeared, double, double) {
    const SPCardMotion m = spCardMotion(appeared, spReduceMotion());
    if (fade_) fade_->stop();
    fade_ = new QPropertyAnimation(effect_, "opacity", this);
    fade_->setDuration(m.durationMs);
    fade_->setEasingCurve(QEasingCurve::OutCubic);
    fade_->setEndValue(m.opacity);
    fade_->start(QAbstractAnimation::DeleteWhenStopped);
}

void SPQtEntityCardView::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QPainterPath path;
    path.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 22, 22);
    QColor fill = palette().color(QPalette::Window);
    fill.setAlphaF(0.92);
    p.fillPath(path, fill);
    QColor line = palette().color(QPalette::WindowText);
    line.setAlphaF(0.16);
    p.setPen(QPen(line, 1));
    p.drawPath(path);
}

void SPQtEntityCardView::enterEvent(QEnterEvent*) {
    if (onHover) onHover(true);
}

void SPQtEntityCardView::leaveEvent(QEvent*) {
    if (onHover) onHover(false);
}

// A press on the card's body stays on the card, off the text it covers.
void SPQtEntityCardView::mousePressEvent(QMouseEvent* e) { e->accept(); }
void SPQtEntityCardView::mouseDoubleClickEvent(QMouseEvent* e) { e->accept(); }

// --- The controller.

SPQtEntityCardController::SPQtEntityCardController(SPLayoutHost& container, SPEntityCardHooks hooks)
    : SPEntityCardController(std::move(hooks)), container_(container) {
    QWidget* parent = container.widget();
    // In a scroll area the card must be a child of the viewport, because toView yields positions
    // with the scroll offset already taken off.
    if (auto* area = qobject_cast<QAbstractScrollArea*>(parent)) parent = area->viewport();
    view_ = new SPQtEntityCardView(parent);
    view_->hide();
    // These callbacks capture the controller, so the view must not outlive it; the destructor
    // deletes the view for that reason.
    view_->onClose = [this] { dismiss(); };
    view_->onOpen = [this] { open(); };
    view_->onHover = [this](bool over) { cardHover(over); };
    container_.setPointerClient(this);
}

SPQtEntityCardController::~SPQtEntityCardController() {
    // The container keeps a pointer to this controller, so it is unregistered before anything else
    // is taken down. A tint still on the text is removed too, as nothing would clear it
    // afterwards.
    container_.setPointerClient(nullptr);
    if (hoverRange_) container_.setForegroundTint(std::nullopt);
    delete view_.data();
}

bool SPQtEntityCardController::cardHidden() const { return !view_ || view_->isHidden(); }

// Turns text coordinates into those of the card's parent: add the text view's origin, subtract the
// scroll offset. A name at y 900, with the frame at 20 and scrolled by 700, is at 220.
SPRect SPQtEntityCardController::toView(const SPRect& r) const {
    const SPRect frame = container_.textViewFrame();
    return {r.x + frame.x - container_.horizontalOffset(), r.y + frame.y - container_.contentOffset().y, r.width,
            r.height};
}

// A name broken over lines has several rectangles, and any of them will do. The 4 points added on
// each side keep the tint from flickering at a name's edges.
bool SPQtEntityCardController::inside(SPPoint p, text::TextRange range) const {
    for (const SPRect& r : container_.textRects(range))
        if (p.x >= r.x - 4 && p.x <= r.maxX() + 4 && p.y >= r.y - 4 && p.y <= r.maxY() + 4) return true;
    return false;
}

std::optional<SPQtEntityCardController::Hit> SPQtEntityCardController::hit(SPPoint point) const {
    TarnScreenplayView* editor = container_.editorView();
    if (!editor || !hooks.paragraph) return std::nullopt;
    const auto index = container_.closestPosition(point);
    if (!index) return std::nullopt;
    const auto info = hooks.paragraph(*index);
    if (!info) return std::nullopt;
    // Only the paragraph is copied: a pointer moving over a long script must
    // not make the storage flatten (and keep) a copy of all of its text.
    const text::TextStorage& storage = editor->textView().storage();
    const text::TextRange content = info->contentRange;
    // The range comes from a hook, so it is checked against the storage's present length before
    // text is read with it.
    if (content.location < 0 || content.length < 0 || storage.length() < content.end()) return std::nullopt;
    std::u16string text = storage.text(content);
    // One code unit replaces one code unit, so offsets into the copy still match the storage.
    std::replace(text.begin(), text.end(), char16_t(0x2028), u'\n');
    const std::int64_t offset = std::clamp<std::int64_t>(*index - content.location, 0, content.length);
    const SPSmartSource source = hooks.source ? hooks.source() : SPSmartSource::empty();
    auto entity = spEntityHit(info->type, text, offset, source, info->link);
    if (!entity) return std::nullopt;
    // The entity's offsets count from the start of the paragraph: from 3 to 7 in a paragraph at
    // 100 becomes location 103, length 4.
    const text::TextRange range{content.location + entity->from, entity->to - entity->from};
    // The closest text position can lie some way from the pointer, for instance beside a short
    // line, so the pointer must also be within the name's rectangles.
    if (!inside(point, range)) return std::nullopt;
    return Hit{std::move(*entity), range};
}

// An unchanged range returns early and leaves the tint alone. The text's origin is noted with each
// change so that didScroll can tell whether the text has moved under the pointer since.
void SPQtEntityCardController::setHover(std::optional<text::TextRange> range) {
    if (range == hoverRange_) return;
    hoverRange_ = range;
    container_.setForegroundTint(range);
    hoverOrigin_ = container_.textViewOriginInWindow();
}

void SPQtEntityCardController::pointerLeft() {
    setHover(std::nullopt);
    openTask_.cancel();
    suppressedRange_.reset();
    if (isShowing() && openedByHover_ && !pointerOnCard_) scheduleClose();
}

// Runs for pointer moves over the text. Within the tinted name it returns at once, which spares
// the lookup and leaves a pending open to run its time.
void SPQtEntityCardController::hover(SPPoint point) {
    if (hoverRange_ && inside(point, *hoverRange_)) return;
    const auto h = hit(point);
    // A click suppresses the card for its name until the pointer reaches another name or none;
    // coming back later opens it again.
    if (suppressedRange_ && (!h || h->range != *suppressedRange_)) suppressedRange_.reset();
    setHover(h ? std::optional<text::TextRange>(h->range) : std::nullopt);
    if (!h) {
        openTask_.cancel();
        if (isShowing() && openedByHover_ && !pointerOnCard_) scheduleClose();
        return;
    }
    // The pointer is back on the name whose card is up: neither a card for another name nor the
    // planned close should go ahead.
    if (isShowing() && range_ == h->range) {
        openTask_.cancel();
        closeTask_.cancel();
        return;
    }
    // Moving to another name plans both a close in 0.3 s and an open in 0.15 s. The open normally
    // comes first and show cancels the close, so the card swaps its content without vanishing. If
    // the open is refused, the old card still closes.
    if (isShowing() && openedByHover_) scheduleClose();
    if (h->range != suppressedRange_) scheduleOpen(*h, isShowing() ? 0.15 : 0.4);
}

void SPQtEntityCardController::scheduleOpen(Hit h, double delay) {
    openTask_ = afterOnMain(delay, [this, h = std::move(h)] {
        // The pointer may have moved on during the delay; the card opens only if the same name is
        // still tinted.
        if (hoverRange_ != h.range) return;
        // No card while the user is typing; the tint still shows.
        if (mainQueue().now() - lastTextChange <= 1.2) return;
        // Marked text is input still being composed, and a card would get in its way.
        if (container_.hasMarkedText()) return;
        show(h, true);
    });
}

void SPQtEntityCardController::scheduleClose() {
    // A close already planned keeps its time, so further pointer moves do not put it off.
    if (closeTask_.pending()) return;
    closeTask_ = afterOnMain(0.3, [this] {
        // Asked again after the delay: the card stays if the pointer has reached it or returned to
        // its name. The 0.3 s lets the pointer cross the gap between the two.
        if (openedByHover_ && !pointerOnCard_ && (!hoverRange_ || !range_ || *hoverRange_ != *range_)) dismiss();
    });
}

void SPQtEntityCardController::show(const Hit& h, bool byHover) {
    const SPSmartSource source = hooks.source ? hooks.source() : SPSmartSource::empty();
    const std::vector<SPPlain> elements = hooks.elements ? hooks.elements() : std::vector<SPPlain>{};
    SPEntityStats stats;
    const std::u16string name = utf8ToUtf16(h.entity.name);
    if (h.entity.kind == SPEntityKind::location)
        stats.scenes = spLocationScenes(elements, h.entity.entity, name);
    else
        stats = spCharacterStats(elements, name);
    const bool allowed = h.entity.kind == SPEntityKind::location ? source.canOpenLocations : source.canOpenCast;
    // The open button needs an entity with an id, which open() passes on, as well as permission
    // for that kind.
    const bool canOpen = h.entity.entity && h.entity.entity->id && allowed;
    // A previous card may still be closing. Its hide task would wipe the new content, so it is
    // cancelled before content_ and range_ are set.
    hideTask_.cancel();
    closeTask_.cancel();
    content_ = SPEntityCardContent{h.entity, stats, source.labels, canOpen};
    range_ = h.range;
    closing_ = false;
    openedByHover_ = byHover;
    shownAt = mainQueue().now();
    anim_.appeared = false;
    // Content goes in before positionCard, because the card's height is measured from it.
    view_->setContent(content_);
    view_->setAppeared(false, anim_.anchorX, anim_.anchorY);
    // The name is out of sight. content_ is already set and closing_ is false, so dismiss runs in
    // full and its delayed step clears the state again.
    if (!positionCard(true)) return dismiss();
    view_->show();
    view_->raise();
    appearTask_ = afterOnMain(0, [this] {
        if (!content_ || closing_) return;
        anim_.appeared = true;
        view_->setAppeared(true, anim_.anchorX, anim_.anchorY);
    });
}

// Places the card by the first line of its name and returns false when that line cannot be seen,
// which makes the callers dismiss the card.
bool SPQtEntityCardController::positionCard(bool updateAnchor) {
    if (!range_) return false;
    const std::vector<SPRect> rects = container_.textRects(*range_);
    if (rects.empty()) return false;
    const SPRect name = toView(rects.front());
    const SPInsets insets = hooks.insets ? hooks.insets() : SPInsets{};
    const double kb = hooks.keyboardTop ? hooks.keyboardTop() : 0;
    const SPSize size = container_.viewSize();
    if (name.maxY() <= insets.top) return false;
    // The visible area ends at the bottom inset or at the keyboard, whichever is higher up: height
    // 600, inset 20 and keyboard top 400 give 400.
    const double visibleBottom = std::min(size.height - insets.bottom, kb);
    if (name.minY() >= visibleBottom) return false;
    const double left = insets.left + 12, right = size.width - insets.right - 12;
    const bool compact = ui::currentIdiom() == ui::UserInterfaceIdiom::Phone;
    // The width fills the room between the 12-point margins, from 220 up to 320, or 360 on a
    // phone. A 300-point view without insets gives 276.
    const double width = std::min(std::max(right - left, 220.0), compact ? 360.0 : 320.0);
    const double height = std::ceil(double(view_->heightForWidth(int(width))));
    double y = name.maxY() + 8, anchorY = 0;
    // Below is preferred, with 8 points to the name and 8 to the edge: a name ending at 300 and a
    // card 200 high need a visible bottom of at least 516. Above is taken only if below fails and
    // above fits; if neither fits, the card stays below.
    const bool fitsBelow = visibleBottom - 8 >= name.maxY() + 8 + height;
    const bool fitsAbove = insets.top + 8 <= name.minY() - 8 - height;
    if (!fitsBelow && fitsAbove) {
        y = name.minY() - 8 - height;
        anchorY = 1;
    }
    // Centred on the name, then held within the margins. The right limit is applied last and wins
    // when the card is wider than the room.
    const double x = std::min(right - width, std::max(left, name.x + name.width / 2 - width / 2));
    frame_ = {std::round(x), std::round(std::max(insets.top + 4, y)), width, height};
    view_->setGeometry(QRect(int(frame_.x), int(frame_.y), int(frame_.width), int(frame_.height)));
    if (updateAnchor) {
        // The anchor is the name's centre as a fraction of the card's width: centre 172 on a card
        // at x 12, 320 wide, gives 0.5. Scrolling moves the card but keeps the anchor.
        anim_.anchorX = std::min(1.0, std::max(0.0, (name.x + name.width / 2 - x) / width));
        anim_.anchorY = anchorY;
    }
    return true;
}

// Pending opens and closes are dropped even when no card is up. A second call during closing stops
// there, so the hide is not put off. Content and range stay until the delayed step, which gives
// the fade something to show.
void SPQtEntityCardController::dismiss() {
    openTask_.cancel();
    closeTask_.cancel();
    if (!content_ || closing_) return;
    closing_ = true;
    anim_.appeared = false;
    appearTask_.cancel();
    view_->setAppeared(false, anim_.anchorX, anim_.anchorY);
    hideTask_ = afterOnMain(0.2, [this] {
        if (!closing_) return;
        view_->hide();
        content_.reset();
        range_.reset();
        closing_ = openedByHover_ = pointerOnCard_ = false;
        view_->setContent(std::nullopt);
    });
}

void SPQtEntityCardController::open() {
    if (!content_ || !content_->hit.entity || !content_->hit.entity->id) return;
    // Copied before dismiss, so that the hook's arguments do not depend on content_, which the
    // closing card will reset.
    const SPEntityKind kind = content_->hit.kind;
    const std::string id = *content_->hit.entity->id;
    dismiss();
    if (hooks.open) hooks.open(kind, id);
}

// Reaching the card cancels the planned close, so its buttons can be used. Leaving it plans a
// close only if hovering opened the card.
void SPQtEntityCardController::cardHover(bool over) {
    pointerOnCard_ = over;
    if (over)
        closeTask_.cancel();
    else if (openedByHover_)
        scheduleClose();
}

void SPQtEntityCardController::clicked(SPPoint point) {
    // A click in the text means editing: the waiting card is dropped, the name under the pointer
    // is suppressed, and an open card closes.
    openTask_.cancel();
    if (hoverRange_)
        suppressedRange_ = hoverRange_;
    else if (const auto h = hit(point))
        suppressedRange_ = h->range;
    else
        suppressedRange_.reset();
    if (isShowing()) dismiss();
}

void SPQtEntityCardController::clearHover() {
    openTask_.cancel();
    suppressedRange_.reset();
    if (!hoverRange_) return;
    container_.setForegroundTint(std::nullopt);
    hoverRange_.reset();
}

// The tint goes only if the text's origin really changed, since the pointer may then be over
// something else. An open card follows its name and closes once the name leaves the visible area.
void SPQtEntityCardController::didScroll() {
    if (hoverRange_) {
        const SPPoint origin = container_.textViewOriginInWindow();
        if (origin != hoverOrigin_) clearHover();
    }
    if (isShowing() && !positionCard(false)) dismiss();
}

} // namespace tarn
