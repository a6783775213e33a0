/*
 * Shows one entity's picture in a fixed frame and falls back to drawn initials or a symbol. The
 * constructor starts the load and keeps its handle, the load's callback stores the image and
 * requests a repaint, and paintEvent chooses between picture and fallback by whether image_ is
 * null. The destructor cancels a load through the same handle.
 */
#include "assist/sp_qt_photo.h"

#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QUrl>

#include <algorithm>

#include "assist/sp_qt_symbols.h"
#include "core/grapheme_count.h"
#include "images/remote_image_loader.h"

namespace tarn {

namespace {

std::string upper(const std::string& s) { return QString::fromStdString(s).toUpper().toStdString(); }

} // namespace

// "Anna Maria Nova" gives "AM", as words after the second are ignored; "Petr" gives "PE".
std::string spInitials(const std::string& name) {
    QStringList words;
    QString word;
    for (const QChar c : QString::fromStdString(name)) {
        if (c.isSpace()) {
            if (!word.isEmpty()) words.push_back(word);
            word.clear();
        } else {
            word.push_back(c);
        }
    }
    if (!word.isEmpty()) words.push_back(word);
    if (words.size() < 2) return upper(graphemePrefix(name, 2));
    return upper(graphemePrefix(words[0].toStdString(), 1) + graphemePrefix(words[1].toStdString(), 1));
}

SPEntityPhoto::SPEntityPhoto(std::optional<std::string> url, std::string name, Shape shape, QSizeF size,
                             QWidget* parent, images::RemoteImageLoader* loader)
    : QWidget(parent), url_(std::move(url)), name_(std::move(name)), shape_(shape), size_(size) {
    setFixedSize(size.toSize());
    setAttribute(Qt::WA_TranslucentBackground);
    // Without a usable address load_ stays null and the widget keeps its fallback drawing.
    if (!url_ || !QUrl(QString::fromStdString(*url_), QUrl::StrictMode).isValid() || url_->empty()) return;
    images::RemoteImageLoader& l = loader ? *loader : images::RemoteImageLoader::shared();
    // The callback may run after the widget is deleted; the QPointer then reads null and nothing
    // is touched.
    QPointer<SPEntityPhoto> self(this);
    load_ = l.load(*url_, size.toSize(), [self](const QImage& img) {
        if (!self || img.isNull()) return;
        self->image_ = img;
        self->update();
    });
}

SPEntityPhoto::~SPEntityPhoto() {
    if (load_) load_->cancel();
}

double SPEntityPhoto::cornerRadius(Shape shape, QSizeF size) {
    // A 48 × 27 wide frame gets 6.75; the cap of 8 takes over from a height of 32.
    return shape == Shape::wide ? std::min(size.height() * 0.25, 8.0) : size.height() * 0.5;
}

void SPEntityPhoto::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF r(QPointF(0, 0), size_);
    QPainterPath clip;
    clip.addRoundedRect(r, cornerRadius(), cornerRadius());
    p.setClipPath(clip);
    if (!image_.isNull()) {
        // Scaled to fill the frame, centred.
        const QSizeF s = QSizeF(image_.size()).scaled(r.size(), Qt::KeepAspectRatioByExpanding);
        p.drawImage(QRectF(r.center().x() - s.width() / 2, r.center().y() - s.height() / 2, s.width(), s.height()),
                    image_);
        return;
    }
    const QColor secondary = palette().color(QPalette::WindowText);
    p.fillRect(r, QColor(secondary.red(), secondary.green(), secondary.blue(), 28));
    QColor ink = secondary;
    ink.setAlphaF(0.6);
    const bool big = size_.height() > 40;
    if (shape_ == Shape::wide) {
        const double side = big ? 28 : 14;
        spDrawSymbol(p, QRectF(r.center().x() - side / 2, r.center().y() - side / 2, side, side), "mappin.and.ellipse",
                     ink);
        return;
    }
    QFont f = font();
    f.setPointSizeF(big ? 20 : f.pointSizeF() * 0.85);
    f.setWeight(QFont::DemiBold);
    p.setFont(f);
    p.setPen(ink);
    p.drawText(r, Qt::AlignCenter, QString::fromStdString(spInitials(name_)));
}

} // namespace tarn
