/*
 * Turns a symbol name into a coloured square pixmap, using a built-in table of SVG outlines. A
 * lookup supplies the outline, which is wrapped into a complete SVG document and parsed once per
 * name; the kept renderer then draws it afresh at the requested size on each call. The outline
 * serves as a mask, and the colour is filled in through it afterwards. Names outside the table
 * give a null pixmap, which settingsHasSymbol() lets callers foresee.
 */
#include "settings-list/settings_symbols.h"

#include <QGuiApplication>
#include <QPainter>
#include <QSvgRenderer>

#include <cmath>

#include <map>
#include <memory>

namespace tarn::components {
namespace {

// 24 × 24 outlines in black; the colour is laid over them when drawn.
const std::map<std::string, std::string, std::less<>>& settingsSymbolPaths() {
    // Built on the first call and constant from then on. The values are bare shapes without the
    // svg element, which settingsSymbol() adds, and a new entry is at once known to both public
    // functions. Stroked shapes that enclose an area need fill="none", since SVG fills with black
    // by default and "checkmark" would turn into a solid triangle. Cut-outs such as the cross in
    // "xmark.circle.fill" rely on the even-odd rule. The widget asks for "magnifyingglass",
    // "xmark.circle.fill" and "chevron.right" by literal name, so removing one of them would leave
    // its place blank.
    static const std::map<std::string, std::string, std::less<>> paths = {
        {"magnifyingglass",
         R"(<circle cx="10.5" cy="10.5" r="6.5" fill="none" stroke="#000" stroke-width="2.4"/><path d="M15.5 15.5l5 5" stroke="#000" stroke-width="2.6" stroke-linecap="round"/>)"},
        {"xmark.circle.fill",
         R"(<path fill-rule="evenodd" d="M12 1.5a10.5 10.5 0 110 21 10.5 10.5 0 010-21zM8.3 6.9L6.9 8.3 10.6 12l-3.7 3.7 1.4 1.4 3.7-3.7 3.7 3.7 1.4-1.4-3.7-3.7 3.7-3.7-1.4-1.4-3.7 3.7z" fill="#000"/>)"},
        {"checkmark",
         R"(<path d="M4 12.5l5 5L20 6.5" fill="none" stroke="#000" stroke-width="3" stroke-linecap="round" stroke-linejoin="round"/>)"},
        {"chevron.right",
         R"(<path d="M9 4.5l7.5 7.5L9 19.5" fill="none" stroke="#000" stroke-width="3" stroke-linecap="round" stroke-linejoin="round"/>)"},
        {"person.fill",
         R"(<circle cx="12" cy="7.5" r="4.5" fill="#000"/><path d="M3.5 21c0-4.7 3.8-7.5 8.5-7.5s8.5 2.8 8.5 7.5z" fill="#000"/>)"},
        {"person.crop.circle",
         R"(<circle cx="12" cy="12" r="9.5" fill="none" stroke="#000" stroke-width="2"/><circle cx="12" cy="9.5" r="3.5" fill="#000"/><path d="M6 18.5c1.2-2.4 3.4-3.5 6-3.5s4.8 1.1 6 3.5" fill="none" stroke="#000" stroke-width="2"/>)"},
        {"globe",
         R"(<circle cx="12" cy="12" r="9.5" fill="none" stroke="#000" stroke-width="2"/><ellipse cx="12" cy="12" rx="4" ry="9.5" fill="none" stroke="#000" stroke-width="2"/><path d="M2.5 12h19M4 7h16M4 17h16" stroke="#000" stroke-width="1.8"/>)"},
        {"paintbrush",
         R"(<path d="M20.5 3.5c-3 1.2-7.2 5.3-9.6 8.4l1.7 1.7c3.1-2.4 7.2-6.6 8.4-9.6z" fill="#000"/><path d="M9.8 13.2c-2.4 0-4 1.6-4 3.8 0 1.2-.8 2.2-2.3 2.6 1 1.2 2.7 1.9 4.5 1.9 2.8 0 4.6-1.8 4.6-4.3z" fill="#000"/>)"},
        {"internaldrive",
         R"(<rect x="2.5" y="6" width="19" height="12" rx="2.5" fill="none" stroke="#000" stroke-width="2"/><path d="M2.5 13h19" stroke="#000" stroke-width="1.8"/><circle cx="17.5" cy="15.6" r="1.1" fill="#000"/>)"},
        {"flag",
         R"(<path d="M5 21V3.5M5 4.5h12.5l-2.5 4 2.5 4H5" fill="none" stroke="#000" stroke-width="2" stroke-linejoin="round" stroke-linecap="round"/>)"},
        {"bell.fill",
         R"(<path d="M12 2.5a6 6 0 016 6v4.5l2 3.5H4l2-3.5V8.5a6 6 0 016-6z" fill="#000"/><path d="M9.5 18.5a2.5 2.5 0 005 0z" fill="#000"/>)"},
        {"bell",
         R"(<path d="M12 3a5.5 5.5 0 015.5 5.5V13l2 3.5h-15l2-3.5V8.5A5.5 5.5 0 0112 3z" fill="none" stroke="#000" stroke-width="2" stroke-linejoin="round"/><path d="M9.5 18.5a2.5 2.5 0 005 0" fill="none" stroke="#000" stroke-width="2"/>)"},
        {"lock.fill",
         R"(<rect x="4.5" y="10.5" width="15" height="11" rx="2" fill="#000"/><path d="M8 10.5V7.5a4 4 0 018 0v3" fill="none" stroke="#000" stroke-width="2.2"/>)"},
        {"gearshape.fill",
         R"(<path fill-rule="evenodd" d="M10.3 2h3.4l.6 2.6 1.9.8 2.3-1.4 2.4 2.4-1.4 2.3.8 1.9 2.6.6v3.4l-2.6.6-.8 1.9 1.4 2.3-2.4 2.4-2.3-1.4-1.9.8-.6 2.6h-3.4l-.6-2.6-1.9-.8-2.3 1.4-2.4-2.4 1.4-2.3-.8-1.9-2.6-.6v-3.4l2.6-.6.8-1.9-1.4-2.3 2.4-2.4 2.3 1.4 1.9-.8zM12 8.5a3.5 3.5 0 100 7 3.5 3.5 0 000-7z" fill="#000"/>)"},
        {"envelope.fill",
         R"(<path d="M3 5.5h18a1 1 0 011 1v.6l-10 6.2L2 7.1v-.6a1 1 0 011-1z" fill="#000"/><path d="M2 9.4l10 6.2 10-6.2V17.5a1 1 0 01-1 1H3a1 1 0 01-1-1z" fill="#000"/>)"},
        {"key.fill",
         R"(<path fill-rule="evenodd" d="M8 4a6 6 0 015.7 7.9L22 20.2V22h-3.5v-2h-2v-2h-2l-2.6-2.6A6 6 0 118 4zM6.5 7.5a1.5 1.5 0 100 3 1.5 1.5 0 000-3z" fill="#000"/>)"},
        {"moon.fill", R"(<path d="M14.5 2.5A9.5 9.5 0 1021.5 16 8 8 0 0114.5 2.5z" fill="#000"/>)"},
        {"sun.max.fill",
         R"(<circle cx="12" cy="12" r="4.5" fill="#000"/><path d="M12 1.5v3M12 19.5v3M1.5 12h3M19.5 12h3M4.6 4.6l2.1 2.1M17.3 17.3l2.1 2.1M4.6 19.4l2.1-2.1M17.3 6.7l2.1-2.1" stroke="#000" stroke-width="2" stroke-linecap="round"/>)"},
        {"wifi",
         R"(<path d="M2.5 9a13.5 13.5 0 0119 0M5.5 12.5a9 9 0 0113 0M8.5 16a4.5 4.5 0 017 0" fill="none" stroke="#000" stroke-width="2.2" stroke-linecap="round"/><circle cx="12" cy="19" r="1.6" fill="#000"/>)"},
        {"trash",
         R"(<path d="M4 6.5h16M9.5 6.5V4h5v2.5M6 6.5l1 14h10l1-14" fill="none" stroke="#000" stroke-width="2" stroke-linejoin="round" stroke-linecap="round"/>)"},
        {"info.circle",
         R"(<circle cx="12" cy="12" r="9.5" fill="none" stroke="#000" stroke-width="2"/><path d="M12 11v6" stroke="#000" stroke-width="2.2" stroke-linecap="round"/><circle cx="12" cy="7.5" r="1.3" fill="#000"/>)"},
        {"questionmark.circle",
         R"(<circle cx="12" cy="12" r="9.5" fill="none" stroke="#000" stroke-width="2"/><path d="M9.3 9.3a2.8 2.8 0 115 1.7c-.9.8-2.3 1.3-2.3 3" fill="none" stroke="#000" stroke-width="2" stroke-linecap="round"/><circle cx="12" cy="17.3" r="1.2" fill="#000"/>)"},
        {"photo",
         R"(<rect x="2.5" y="4.5" width="19" height="15" rx="2.5" fill="none" stroke="#000" stroke-width="2"/><path d="M5 17l4.5-5 3.5 3.5 2.5-2.5L19 17z" fill="#000"/><circle cx="16" cy="9" r="1.6" fill="#000"/>)"},
        {"camera.fill",
         R"(<path fill-rule="evenodd" d="M8.5 4h7l1.5 2.5h3.5a1.5 1.5 0 011.5 1.5v10.5a1.5 1.5 0 01-1.5 1.5h-17A1.5 1.5 0 012 18.5V8a1.5 1.5 0 011.5-1.5H7zM12 9a4 4 0 100 8 4 4 0 000-8z" fill="#000"/>)"},
        {"calendar",
         R"(<rect x="3" y="5" width="18" height="16" rx="3" fill="none" stroke="#000" stroke-width="2"/><path d="M3 10h18M8 3v4M16 3v4" stroke="#000" stroke-width="2" stroke-linecap="round"/>)"},
        {"clock",
         R"(<circle cx="12" cy="12" r="9" fill="none" stroke="#000" stroke-width="2.2"/><path d="M12 7v5l3 2" fill="none" stroke="#000" stroke-width="2.2" stroke-linecap="round"/>)"},
        {"film",
         R"(<rect x="3" y="3" width="18" height="18" rx="2.5" fill="none" stroke="#000" stroke-width="2"/><path d="M7 3v18M17 3v18M3 8h4M3 16h4M17 8h4M17 16h4" stroke="#000" stroke-width="2"/>)"},
        {"folder.fill",
         R"(<path d="M2 6a2 2 0 012-2h6l2 2h8a2 2 0 012 2v10a2 2 0 01-2 2H4a2 2 0 01-2-2z" fill="#000"/>)"},
        {"person.2.fill",
         R"(<circle cx="8.5" cy="8" r="3.5" fill="#000"/><path d="M1.5 19c0-3.6 3.1-5.5 7-5.5s7 1.9 7 5.5z" fill="#000"/><circle cx="16.5" cy="8.5" r="3" fill="#000"/><path d="M17 13.6c3.3.2 5.5 2 5.5 5.4H17z" fill="#000"/>)"},
        {"arrow.right.square",
         R"(<rect x="3" y="3" width="18" height="18" rx="3" fill="none" stroke="#000" stroke-width="2"/><path d="M8 12h8M12.5 8.5L16 12l-3.5 3.5" fill="none" stroke="#000" stroke-width="2" stroke-linecap="round" stroke-linejoin="round"/>)"},
    };
    // The table is static, so the reference and iterators into it stay valid for later calls.
    return paths;
}

} // namespace

// The match is exact and case-sensitive, with no step down to a shorter name: "bell" is found,
// "bell.slash" is not.
bool settingsHasSymbol(const std::string& name) { return settingsSymbolPaths().count(name) > 0; }

// The size is in device-independent points, and the result is square. The pixmap itself is not
// cached, so calling this in a loop draws every time.
QPixmap settingsSymbol(const std::string& name, const QColor& color, int points) {
    const auto& paths = settingsSymbolPaths();
    auto it = paths.find(name);
    // Tested before the cache is touched, so unknown names add no entries and the cache cannot
    // outgrow the table. It also keeps a zero or negative size from reaching QPixmap.
    if (it == paths.end() || points <= 0) return {};
    // Parsing costs more than drawing: renderers are kept by name (main thread only).
    static std::map<std::string, std::unique_ptr<QSvgRenderer>, std::less<>> renderers;
    // On first use this inserts an empty pointer, filled just below; later calls find the parsed
    // renderer. Neither size nor colour belongs in the key, because the outline is scaled and
    // coloured only when drawn.
    auto& renderer = renderers[name];
    if (!renderer) {
        // The viewBox maps the 24-unit grid onto the target square: at 34 pixels one unit is about
        // 1.4 pixels wide, so stroke widths grow with the symbol.
        const std::string svg =
            R"(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 24 24">)" + it->second + "</svg>";
        renderer = std::make_unique<QSvgRenderer>(QByteArray::fromStdString(svg));
    }
    // The application reports the highest ratio among its screens, so the pixmap has enough pixels
    // for the sharpest one and is scaled down on the others.
    const qreal dpr = qGuiApp ? qGuiApp->devicePixelRatio() : 1.0;
    // Rounded up so that the image does not fall short of the requested size: 17 points at a ratio
    // of 1.5 give 25.5, hence 26 pixels.
    const int side = static_cast<int>(std::ceil(points * dpr));
    QPixmap out(side, side);
    // A new pixmap has undefined contents, and the colouring step below reads its alpha, so
    // leftovers would show up as coloured specks.
    out.fill(Qt::transparent);
    {
        // The inner scope ends the painter before the pixmap is changed and returned; a pixmap
        // should not be altered while it is being painted on.
        QPainter p(&out);
        p.setRenderHint(QPainter::Antialiasing);
        renderer->render(&p, QRectF(0, 0, side, side));
        // The outline's coverage, in the colour asked for.
        p.setCompositionMode(QPainter::CompositionMode_SourceIn);
        // Source-in multiplies the colour by the alpha already there. An edge pixel half covered
        // by the outline gets the colour at half strength, an empty pixel stays transparent, and
        // the black of the outline disappears. With a half-transparent colour the same edge ends
        // at about a quarter.
        p.fillRect(out.rect(), color);
    }
    // Set after drawing, because the code above counts in real pixels. With the ratio set earlier
    // the painter would scale by it too, and at 2.0 just the top left quarter of the symbol would
    // fit.
    out.setDevicePixelRatio(dpr);
    return out;
}

} // namespace tarn::components
