/*
 * Draws the widgets' symbols and app icons, and loads their pictures. Symbols are SVG outlines in
 * a table; a request for a name and colour turns the outline into a renderer, which stays in a
 * cache for later draws. An app icon goes from its key to a symbol and two gradient colours, then
 * through the same symbol drawing in white on a rounded tile. Pictures take a separate path: a
 * check of the name, a size-limited read, then decoding from memory.
 */
#include "widgethost/wq_icons.h"

#include <QBuffer>
#include <QByteArray>
#include <QImageReader>
#include <QLinearGradient>
#include <QPainterPath>
#include <QSvgRenderer>

#include <map>
#include <memory>
#include <mutex>

#include "core/app_paths.h"
#include "widgetcore/widget_actions.h"

namespace tarn::widgets {

namespace {

// 24 × 24 outlines; "C" stands for the colour.
const std::map<std::string, std::string, std::less<>>& wqIconPaths() {
    // Built on the first call and not changed afterwards, so lookups need no lock. The transparent
    // comparator finds a string_view without making a std::string. The centre of mappin has a
    // fixed colour and stays dark whatever the tint.
    static const std::map<std::string, std::string, std::less<>> paths = {
        {"checkmark",
         R"(<path d="M4 12.5l5 5L20 6.5" fill="none" stroke="C" stroke-width="3" stroke-linecap="round" stroke-linejoin="round"/>)"},
        {"ellipsis",
         R"(<circle cx="5" cy="12" r="2.2" fill="C"/><circle cx="12" cy="12" r="2.2" fill="C"/><circle cx="19" cy="12" r="2.2" fill="C"/>)"},
        {"exclamationmark",
         R"(<path d="M12 4v10" stroke="C" stroke-width="3.2" stroke-linecap="round"/><circle cx="12" cy="19.5" r="2" fill="C"/>)"},
        {"sparkles", R"(<path d="M10 2l2 6 6 2-6 2-2 6-2-6-6-2 6-2zM18 14l1 3 3 1-3 1-1 3-1-3-3-1 3-1z" fill="C"/>)"},
        {"calendar",
         R"(<rect x="3" y="5" width="18" height="16" rx="3" fill="none" stroke="C" stroke-width="2"/><path d="M3 10h18M8 3v4M16 3v4" stroke="C" stroke-width="2" stroke-linecap="round"/>)"},
        {"video.fill",
         R"(<rect x="2" y="6" width="14" height="12" rx="3" fill="C"/><path d="M17 10l5-3v10l-5-3z" fill="C"/>)"},
        {"person.fill",
         R"(<circle cx="12" cy="8" r="4.5" fill="C"/><path d="M3.5 21c0-4.5 4-7 8.5-7s8.5 2.5 8.5 7z" fill="C"/>)"},
        {"film",
         R"(<rect x="3" y="3" width="18" height="18" rx="2.5" fill="none" stroke="C" stroke-width="2"/><path d="M7 3v18M17 3v18M3 8h4M3 16h4M17 8h4M17 16h4" stroke="C" stroke-width="2"/>)"},
        {"clock",
         R"(<circle cx="12" cy="12" r="9" fill="none" stroke="C" stroke-width="2"/><path d="M12 7v5l3 2" fill="none" stroke="C" stroke-width="2" stroke-linecap="round"/>)"},
        {"bubble.left.fill",
         R"(<path d="M4 4h16a2 2 0 012 2v9a2 2 0 01-2 2H10l-5 4v-4H4a2 2 0 01-2-2V6a2 2 0 012-2z" fill="C"/>)"},
        {"doc.text",
         R"(<path d="M6 2h8l5 5v14a1 1 0 01-1 1H6a1 1 0 01-1-1V3a1 1 0 011-1z" fill="none" stroke="C" stroke-width="2"/><path d="M8 12h8M8 16h8" stroke="C" stroke-width="2"/>)"},
        {"building.2",
         R"(<path d="M3 21V7l7-4v18M10 21V9h11v12M3 21h18" fill="none" stroke="C" stroke-width="2" stroke-linejoin="round"/>)"},
        {"bell.fill",
         R"(<path d="M12 2a6 6 0 016 6v5l2 4H4l2-4V8a6 6 0 016-6zM9.5 19h5a2.5 2.5 0 01-5 0z" fill="C"/>)"},
        {"folder.fill", R"(<path d="M2 6a2 2 0 012-2h6l2 2h8a2 2 0 012 2v10a2 2 0 01-2 2H4a2 2 0 01-2-2z" fill="C"/>)"},
        {"creditcard",
         R"(<rect x="2" y="5" width="20" height="14" rx="2.5" fill="none" stroke="C" stroke-width="2"/><path d="M2 10h20" stroke="C" stroke-width="2.5"/>)"},
        {"video",
         R"(<rect x="2" y="6" width="14" height="12" rx="3" fill="none" stroke="C" stroke-width="2"/><path d="M17 10l5-3v10l-5-3z" fill="none" stroke="C" stroke-width="2" stroke-linejoin="round"/>)"},
        {"person.2",
         R"(<circle cx="9" cy="8" r="3.5" fill="C"/><path d="M2 20c0-4 3-6 7-6s7 2 7 6z" fill="C"/><circle cx="17" cy="9" r="3" fill="C" fill-opacity="0.7"/><path d="M17 14c3 0 5 2 5 5h-4.5c0-2-.8-3.6-2.3-4.8z" fill="C" fill-opacity="0.7"/>)"},
        {"megaphone",
         R"(<path d="M3 10v4l3 .5V9.5zM6 9.5l12-5v15l-12-5zM8 15l1.5 5h3L11 15.5" fill="none" stroke="C" stroke-width="2" stroke-linejoin="round"/>)"},
        {"mappin",
         R"(<path d="M12 2a7 7 0 017 7c0 5-7 13-7 13S5 14 5 9a7 7 0 017-7z" fill="C"/><circle cx="12" cy="9" r="2.5" fill="#000" fill-opacity="0.35"/>)"},
    };
    return paths;
}

// Parsing an SVG costs more than drawing it; renderers are kept by name and colour.
QSvgRenderer* wqIconRenderer(std::string_view name, const QColor& color) {
    static std::mutex mutex;
    static std::map<std::string, std::unique_ptr<QSvgRenderer>> cache;
    const auto& paths = wqIconPaths();
    auto it = paths.find(name);
    if (it == paths.end()) return nullptr;
    // The alpha is part of the key because it is built into the SVG: clock in opaque white gives
    // clock|#ffffffff, and half-transparent white gets an entry of its own.
    std::string key = std::string(name) + "|" + color.name(QColor::HexArgb).toStdString();
    std::lock_guard lock(mutex);
    // A new key inserts a null pointer, which marks the renderer as still to be built.
    auto& r = cache[key];
    if (!r) {
        std::string body = it->second;
        const std::string fill = color.name(QColor::HexRgb).toStdString();
        // Searching with the quotes would leave a C curve command in path data alone. After a
        // replacement the position moves past the new text: seven characters of #rrggbb and two
        // quotes.
        for (std::size_t pos = 0; (pos = body.find("\"C\"", pos)) != std::string::npos; pos += fill.size() + 2)
            body.replace(pos, 3, "\"" + fill + "\"");
        // The fill holds red, green and blue only, so the alpha goes on the root element. It
        // combines with opacities inside a symbol, such as the 0.7 in person.2.
        std::string svg = R"(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 24 24" opacity=")" +
                          std::to_string(color.alphaF()) + "\">" + body + "</svg>";
        r = std::make_unique<QSvgRenderer>(QByteArray::fromStdString(svg));
    }
    // The cache keeps ownership. Entries are not erased here and a map does not move its values,
    // so the pointer stays valid while other symbols are added.
    return r.get();
}

// The symbol must name an entry of wqIconPaths, or drawSymbol falls back to its dot. The colours
// are the two ends of the tile's vertical gradient.
struct WqAppIconLook {
    const char* symbol;
    QColor top, bottom;
};

WqAppIconLook wqAppIconLook(std::string_view key) {
    // Some keys share a look: tasks and ukoly both give the checkmark on blue. To keep such a pair
    // alike, change both entries.
    static const std::map<std::string, WqAppIconLook, std::less<>> looks = {
        {"notifications", {"bell.fill", QColor("#FF9F0A"), QColor("#FF6B00")}},
        {"projects", {"folder.fill", QColor("#5E5CE6"), QColor("#3A38B8")}},
        {"shoot-day", {"film", QColor("#FF453A"), QColor("#B3261E")}},
        {"shifts", {"clock", QColor("#FF375F"), QColor("#B0203F")}},
        {"tasks", {"checkmark", QColor("#0A84FF"), QColor("#0057B8")}},
        {"calendar", {"calendar", QColor("#FF3B30"), QColor("#C21F16")}},
        {"meetings", {"video.fill", QColor("#30D158"), QColor("#1E8E3C")}},
        {"chats", {"bubble.left.fill", QColor("#64D2FF"), QColor("#1C8FD0")}},
        {"finance", {"creditcard", QColor("#FFD60A"), QColor("#C99A00")}},
        {"org-today", {"building.2", QColor("#BF5AF2"), QColor("#7D2FB0")}},
        // The keys the widgets name.
        {"ukoly", {"checkmark", QColor("#0A84FF"), QColor("#0057B8")}},
        {"smeny", {"clock", QColor("#FF375F"), QColor("#B0203F")}},
        {"meetingy", {"video.fill", QColor("#30D158"), QColor("#1E8E3C")}},
        {"kalendar", {"calendar", QColor("#FF3B30"), QColor("#C21F16")}},
        {"chaty", {"bubble.left.fill", QColor("#64D2FF"), QColor("#1C8FD0")}},
        {"rozpocet", {"creditcard", QColor("#FFD60A"), QColor("#C99A00")}},
        {"plan", {"film", QColor("#FF453A"), QColor("#B3261E")}},
    };
    auto it = looks.find(key);
    if (it != looks.end()) return it->second;
    // An unknown key still gets a complete icon, so callers need no check of their own.
    return {"sparkles", QColor("#2C6E8F"), QColor("#123247")};
}

} // namespace

bool hasSymbol(std::string_view name) { return wqIconPaths().count(name) > 0; }

void drawSymbol(QPainter& p, std::string_view name, const QRectF& rect, const QColor& color) {
    const double side = std::min(rect.width(), rect.height());
    // The largest centred square: a rectangle of 40 by 24 at the origin gives a side of 24 and a
    // box from x 8 to x 32.
    const QRectF box(rect.center().x() - side / 2, rect.center().y() - side / 2, side, side);
    if (QSvgRenderer* r = wqIconRenderer(name, color)) {
        r->render(&p, box);
        return;
    }
    // The name is not in the table. The dot's radius is a fifth of the side, so a side of 24 gives
    // a dot 9.6 across.
    p.save();
    p.setPen(Qt::NoPen);
    p.setBrush(color);
    p.drawEllipse(box.center(), side * 0.2, side * 0.2);
    p.restore();
}

void drawAppIcon(QPainter& p, std::string_view key, const QRectF& rect, bool onPhoto) {
    WqAppIconLook look = wqAppIconLook(key);
    if (!onPhoto) {
        // Desaturated: the icon's lightness, its colour gone.
        look.top = QColor::fromHslF(0, 0, look.top.lightnessF());
        // For notifications the lightness is about 0.52 at the top and 0.5 at the bottom; the
        // factor takes the bottom to 0.4, so the two greys still differ visibly.
        look.bottom = QColor::fromHslF(0, 0, look.bottom.lightnessF() * 0.8f);
    }
    p.save();
    QPainterPath clip;
    // The corners scale with the icon: a width of 60 gives a radius of about 13.4.
    const double radius = rect.width() * 0.2237;
    clip.addRoundedRect(rect, radius, radius);
    QLinearGradient g(rect.topLeft(), rect.bottomLeft());
    g.setColorAt(0, look.top);
    g.setColorAt(1, look.bottom);
    p.fillPath(clip, g);
    // An inset of 22 percent on each side leaves the symbol 56 percent of the tile, 33.6 out of
    // 60.
    drawSymbol(p, look.symbol,
               rect.adjusted(rect.width() * 0.22, rect.height() * 0.22, -rect.width() * 0.22, -rect.height() * 0.22),
               Qt::white);
    p.restore();
}

std::optional<QImage> widgetImage(const std::optional<std::string>& name) {
    // The emptiness test must come before front(). A slash or a leading dot is turned down, which
    // covers a/b.png, .. and hidden files.
    if (!name || name->empty() || name->find('/') != std::string::npos || name->front() == '.') return std::nullopt;
    auto dir = sharedContainer();
    if (!dir) return std::nullopt;
    // Read whole first: opened by a decoder, a FIFO or a device would hold the GUI thread.
    auto bytes = readFile(*dir / "WidgetImages" / *name, kMaxWidgetImageBytes);
    if (!bytes) return std::nullopt;
    // fromRawData does not copy, so bytes has to outlive data, the buffer and the reader. The
    // decoded image has pixels of its own and can be returned.
    QByteArray data = QByteArray::fromRawData(bytes->data(), static_cast<qsizetype>(bytes->size()));
    QBuffer buffer(&data);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer);
    // Applies the orientation stored in the file, which the reader would otherwise leave to the
    // caller.
    reader.setAutoTransform(true);
    QImage img = reader.read();
    if (img.isNull()) return std::nullopt;
    return img;
}

} // namespace tarn::widgets
