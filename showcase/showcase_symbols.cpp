/*
 * Paints small named symbols into slide rectangles from SVG outlines held in a fixed table. A call
 * to symbol() goes to showcaseSymbolRenderer(), which looks up the outline, writes the colour into
 * it and keeps the parsed renderer for the next call with the same name and colour.
 * showcaseHasSymbol() reads the same table, so a name it confirms is one that symbol() finds. The
 * renderers are shared by the slide painters and stay owned by the cache, so a caller gets a plain
 * pointer it must not delete.
 */
#include <QSvgRenderer>

#include <map>
#include <memory>

#include "showcase/showcase_paint.h"

namespace tarn::showcase {

namespace {

// 24 × 24 outlines, "C" standing for the colour.
const std::map<std::string, std::string, std::less<>>& showcaseSymbolPaths() {
    // The placeholder is the letter with its double quotes, as in fill="C", because a bare C is
    // also the curve command inside path data such as message.fill's. Parts written as #fff or
    // #000 keep that colour whatever tint is asked for, for example the tick on
    // checkmark.seal.fill. A new outline has to fit the 24 × 24 box, since the wrapper's viewBox
    // is fixed.
    static const std::map<std::string, std::string, std::less<>> paths = {
        {"checkmark",
         R"(<path d="M4 12.5l5 5L20 6.5" fill="none" stroke="C" stroke-width="3" stroke-linecap="round" stroke-linejoin="round"/>)"},
        {"ellipsis",
         R"(<circle cx="5" cy="12" r="2" fill="C"/><circle cx="12" cy="12" r="2" fill="C"/><circle cx="19" cy="12" r="2" fill="C"/>)"},
        {"clock",
         R"(<circle cx="12" cy="12" r="9" fill="none" stroke="C" stroke-width="2.2"/><path d="M12 7v5l3 2" fill="none" stroke="C" stroke-width="2.2" stroke-linecap="round"/>)"},
        {"film",
         R"(<rect x="3" y="3" width="18" height="18" rx="2.5" fill="none" stroke="C" stroke-width="2"/><path d="M7 3v18M17 3v18M3 8h4M3 16h4M17 8h4M17 16h4" stroke="C" stroke-width="2"/>)"},
        {"sun.max.fill",
         R"(<circle cx="12" cy="12" r="4.5" fill="C"/><path d="M12 1.5v3M12 19.5v3M1.5 12h3M19.5 12h3M4.6 4.6l2.1 2.1M17.3 17.3l2.1 2.1M4.6 19.4l2.1-2.1M17.3 6.7l2.1-2.1" stroke="C" stroke-width="2" stroke-linecap="round"/>)"},
        {"sparkles", R"(<path d="M10 2l2 6 6 2-6 2-2 6-2-6-6-2 6-2zM18 14l1 3 3 1-3 1-1 3-1-3-3-1 3-1z" fill="C"/>)"},
        {"arrow.up.circle.fill",
         R"(<circle cx="12" cy="12" r="10.5" fill="C"/><path d="M12 17V7M7.5 11.5L12 7l4.5 4.5" fill="none" stroke="#fff" stroke-width="2.4" stroke-linecap="round" stroke-linejoin="round"/>)"},
        {"plus", R"(<path d="M12 4v16M4 12h16" stroke="C" stroke-width="2.6" stroke-linecap="round"/>)"},
        {"house.fill", R"(<path d="M12 3l9 8h-2.5v9.5h-5v-6h-3v6h-5V11H3z" fill="C"/>)"},
        {"message.fill",
         R"(<path d="M12 3c5.2 0 9.5 3.6 9.5 8s-4.3 8-9.5 8c-1 0-2-.1-2.9-.4L4 21l1.3-4.1C3.6 15.4 2.5 13.3 2.5 11c0-4.4 4.3-8 9.5-8z" fill="C"/>)"},
        {"folder.fill", R"(<path d="M2 6a2 2 0 012-2h6l2 2h8a2 2 0 012 2v10a2 2 0 01-2 2H4a2 2 0 01-2-2z" fill="C"/>)"},
        {"person.2.fill",
         R"(<circle cx="8.5" cy="8" r="3.5" fill="C"/><path d="M1.5 19c0-3.6 3.1-5.5 7-5.5s7 1.9 7 5.5z" fill="C"/><circle cx="16.5" cy="8.5" r="3" fill="C"/><path d="M17 13.6c3.3.2 5.5 2 5.5 5.4H17z" fill="C"/>)"},
        {"checkmark.seal.fill",
         R"(<path d="M12 1.5l2.6 2 3.2-.3 1 3.1 2.9 1.5-.9 3.2.9 3.2-2.9 1.5-1 3.1-3.2-.3-2.6 2-2.6-2-3.2.3-1-3.1L2.3 14.2l.9-3.2-.9-3.2 2.9-1.5 1-3.1 3.2.3z" fill="C"/><path d="M7.8 12.2l2.8 2.8 5.6-5.8" fill="none" stroke="#fff" stroke-width="2.2" stroke-linecap="round" stroke-linejoin="round"/>)"},
        {"chevron.down",
         R"(<path d="M5 9l7 7 7-7" fill="none" stroke="C" stroke-width="2.8" stroke-linecap="round" stroke-linejoin="round"/>)"},
        {"arrow.up",
         R"(<path d="M12 20V5M5.5 11.5L12 5l6.5 6.5" fill="none" stroke="C" stroke-width="2.6" stroke-linecap="round" stroke-linejoin="round"/>)"},
        {"xmark", R"(<path d="M6 6l12 12M18 6L6 18" stroke="C" stroke-width="2.6" stroke-linecap="round"/>)"},
        {"doc.text",
         R"(<path d="M6 2h8l5 5v14a1 1 0 01-1 1H6a1 1 0 01-1-1V3a1 1 0 011-1z" fill="none" stroke="C" stroke-width="2"/><path d="M8 12h8M8 16h8" stroke="C" stroke-width="2"/>)"},
        {"waveform",
         R"(<path d="M3 12h1M6.5 8v8M10 4v16M13.5 7v10M17 10v4M20.5 11v2" stroke="C" stroke-width="2.2" stroke-linecap="round"/>)"},
        {"play.fill", R"(<path d="M7 4.5v15l12.5-7.5z" fill="C"/>)"},
        {"mappin",
         R"(<path d="M12 2a7 7 0 017 7c0 5-7 13-7 13S5 14 5 9a7 7 0 017-7z" fill="C"/><circle cx="12" cy="9" r="2.5" fill="#000" fill-opacity="0.35"/>)"},
        {"checkmark.circle.fill",
         R"(<circle cx="12" cy="12" r="10" fill="C"/><path d="M7.5 12.3l3 3 6-6.3" fill="none" stroke="#fff" stroke-width="2.2" stroke-linecap="round" stroke-linejoin="round"/>)"},
        {"arrow.up.and.down.and.arrow.left.and.right",
         R"(<path d="M12 2v20M2 12h20M9 5l3-3 3 3M9 19l3 3 3-3M5 9l-3 3 3 3M19 9l3 3-3 3" fill="none" stroke="C" stroke-width="2" stroke-linecap="round" stroke-linejoin="round"/>)"},
        {"backward.fill", R"(<path d="M11 6v12L2.5 12zM21 6v12l-8.5-6z" fill="C"/>)"},
        {"forward.fill", R"(<path d="M13 6v12l8.5-6zM3 6v12l8.5-6z" fill="C"/>)"},
        {"speaker.wave.2.fill",
         R"(<path d="M3 9h4l5-4v14l-5-4H3z" fill="C"/><path d="M15.5 9a4 4 0 010 6M18 6.5a7.5 7.5 0 010 11" fill="none" stroke="C" stroke-width="2" stroke-linecap="round"/>)"},
        {"bubble.left.fill",
         R"(<path d="M4 4h16a2 2 0 012 2v9a2 2 0 01-2 2H10l-5 4v-4H4a2 2 0 01-2-2V6a2 2 0 012-2z" fill="C"/>)"},
        {"calendar",
         R"(<rect x="3" y="5" width="18" height="16" rx="3" fill="none" stroke="C" stroke-width="2"/><path d="M3 10h18M8 3v4M16 3v4" stroke="C" stroke-width="2" stroke-linecap="round"/>)"},
    };
    return paths;
}

// Parsing costs more than drawing: renderers are kept by name and colour (main thread only).
QSvgRenderer* showcaseSymbolRenderer(const std::string& name, const QColor& color) {
    // Nothing is ever removed, so the cache grows by one renderer for each distinct name and
    // colour. Map nodes do not move on insertion, and each renderer sits behind a unique_ptr, so
    // pointers handed out earlier stay valid when new symbols are added.
    static std::map<std::string, std::unique_ptr<QSvgRenderer>> cache;
    const auto& paths = showcaseSymbolPaths();
    auto it = paths.find(name);
    // Leaving before the cache is touched keeps unknown names from adding empty entries to it.
    if (it == paths.end()) return nullptr;
    // The key holds the colour with its alpha (#AARRGGBB), since two tints that differ just in
    // opacity need different SVG text. operator[] inserts a null pointer for a new key, and that
    // null is what the next test takes as "not parsed yet".
    auto& r = cache[name + "|" + color.name(QColor::HexArgb).toStdString()];
    if (!r) {
        std::string body = it->second;
        const std::string fill = color.name(QColor::HexRgb).toStdString();
        // Each hit swaps the three characters "C" for a quoted colour such as "#ff9500", nine
        // characters long. The position then moves on by fill.size() + 2 = 9, just past the
        // inserted text, so the search resumes behind it and ends when no placeholder is left.
        for (std::size_t pos = 0; (pos = body.find("\"C\"", pos)) != std::string::npos; pos += fill.size() + 2)
            body.replace(pos, 3, "\"" + fill + "\"");
        // The fill above was written without alpha, so the alpha goes here, as the opacity of the
        // root element: an alpha of 128 out of 255 becomes about 0.501961. Placed there it applies
        // to the fixed white and black parts as well as to the tinted ones.
        const std::string svg = R"(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 24 24" opacity=")" +
                                std::to_string(color.alphaF()) + "\">" + body + "</svg>";
        r = std::make_unique<QSvgRenderer>(QByteArray::fromStdString(svg));
    }
    return r.get();
}

} // namespace

// Names are compared exactly, including case and dots.
bool showcaseHasSymbol(const std::string& name) { return showcaseSymbolPaths().count(name) > 0; }

void SlidePainter::symbol(const std::string& name, const QRectF& r, const QColor& c) {
    // An unknown name leaves the place empty, as the system does.
    QSvgRenderer* renderer = showcaseSymbolRenderer(name, c);
    if (!renderer) return;
    // The outline box is square, so the drawing takes the largest centred square instead of
    // stretching: a 40 × 20 rectangle gives a side of 20, starting 10 in from the left edge.
    const double side = std::min(r.width(), r.height());
    renderer->render(&p_, QRectF(r.center().x() - side / 2, r.center().y() - side / 2, side, side));
}

} // namespace tarn::showcase
