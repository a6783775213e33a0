/*
 * Converts between a JSON list of text and mention nodes and a QTextDocument. parseNodes reads the
 * list, buildAttributedText fills the document from it, attributeRuns cuts the document back into
 * runs of equal format, and serializeDocument turns those into nodes again. What plain formatting
 * can't hold travels as custom properties on the character formats: a mention's username, name and
 * instance, and the original characters of a line break. Both directions need the same RichBase,
 * since a size or colour close to the base is left out when writing.
 */
#include "rich-text/rich_document.h"

#include <QGuiApplication>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>

#include "core/json_fields.h"

namespace tarn::richtext {

namespace {

bool isDocSpaceOrTab(char c) { return c == ' ' || c == '\t'; }

// Three digits are doubled, so "0AF" reads as "00AAFF". Eight digits are red, green, blue, alpha;
// with other lengths the lowest 24 bits are the colour and alpha is 1. The limit of 16 digits is
// what 64 bits hold at four bits a digit.
std::optional<RichColor> parseHexColor(std::string hex) {
    if (hex.size() == 3) hex = {hex[0], hex[0], hex[1], hex[1], hex[2], hex[2]};
    if (hex.empty() || hex.size() > 16) return std::nullopt;
    std::uint64_t value = 0;
    for (char c : hex) {
        int digit = 0;
        if (c >= '0' && c <= '9')
            digit = c - '0';
        else if (c >= 'a' && c <= 'f')
            digit = c - 'a' + 10;
        else if (c >= 'A' && c <= 'F')
            digit = c - 'A' + 10;
        else
            return std::nullopt;
        value = value << 4 | static_cast<std::uint64_t>(digit);
    }
    auto channel = [&](int shift) { return static_cast<double>((value >> shift) & 0xff) / 255.0; };
    if (hex.size() == 8) return RichColor{channel(24), channel(16), channel(8), channel(0)};
    return RichColor{channel(16), channel(8), channel(0), 1.0};
}

// Collects runs of digits and points; other characters only separate them. "rgba(255, 0, 0, 0.5)"
// gives 1, 0, 0 and alpha 0.5, which unlike the channels is not divided by 255. Nothing is clamped
// here: toQColor and docHexChannel deal with values out of range.
std::optional<RichColor> parseRgbColor(const std::string& text) {
    std::vector<double> numbers;
    std::string piece;
    auto flush = [&] {
        if (piece.empty()) return;
        // A lone point or "1.2.3" reads as nothing whole; such pieces are skipped.
        char* end = nullptr;
        const double v = std::strtod(piece.c_str(), &end);
        if (end == piece.c_str() + piece.size()) numbers.push_back(v);
        piece.clear();
    };
    for (char c : text) {
        if ((c >= '0' && c <= '9') || c == '.')
            piece += c;
        else
            flush();
    }
    // Takes in a last number that no separator follows.
    flush();
    if (numbers.size() < 3) return std::nullopt;
    return RichColor{numbers[0] / 255.0, numbers[1] / 255.0, numbers[2] / 255.0, numbers.size() > 3 ? numbers[3] : 1.0};
}

int docHexChannel(double component) {
    // NaN passes through clamp unchanged and has no meaningful rounding, so it is caught first.
    if (std::isnan(component)) return 0;
    return static_cast<int>(std::lround(std::clamp(component, 0.0, 1.0) * 255.0));
}

// False means only that the key is there with the wrong type, null included. A missing key is fine
// and leaves `out` unset, so callers can tell absent from false or 0.
template <class T>
bool readOptional(const Json& node, const char* key, std::optional<T>& out) {
    auto it = node.find(key);
    if (it == node.end()) return true;
    if constexpr (std::is_same_v<T, std::string>) {
        if (!it->is_string()) return false;
    } else if constexpr (std::is_same_v<T, bool>) {
        if (!it->is_boolean()) return false;
    } else {
        if (!it->is_number()) return false;
    }
    out = it->template get<T>();
    return true;
}

// The keys a text node writes; absent marks count as false, size as 0, colour as "".
bool sameDocMarks(const Json& a, const Json& b) {
    auto flag = [](const Json& n, const char* k) { return n.contains(k) && n[k].is_boolean() && n[k].get<bool>(); };
    // get throws on another type, so both nodes must come from textRunNode, which writes "sz" as a
    // number and "c" as a string.
    auto size = [](const Json& n) { return n.contains("sz") ? n["sz"].get<double>() : 0.0; };
    auto colour = [](const Json& n) { return n.contains("c") ? n["c"].get<std::string>() : std::string(); };
    return flag(a, "b") == flag(b, "b") && flag(a, "i") == flag(b, "i") && flag(a, "u") == flag(b, "u") &&
           size(a) == size(b) && colour(a) == colour(b);
}

// Writes only the marks that are set or differ from the base, which keeps plain text down to "t"
// and "s". The text comes from `written`, not `text`, so that breaks go out with their original
// characters.
Json textRunNode(const RichRun& run, const RichBase& base) {
    Json node = Json::object();
    node["t"] = "text";
    node["s"] = run.written.toStdString();
    const QTextCharFormat& f = run.format;
    if (f.hasProperty(QTextFormat::FontPointSize)) {
        const QFont font = f.font();
        if (font.bold()) node["b"] = true;
        if (font.italic()) node["i"] = true;
        const double size = f.fontPointSize();
        // Half a point of tolerance: with a base of 15, a size of 15.4 is left out and 16 is
        // written.
        if (std::abs(size - base.fontSize) > 0.5) node["sz"] = size;
    }
    if (f.hasProperty(QTextFormat::TextUnderlineStyle) && f.underlineStyle() != QTextCharFormat::NoUnderline)
        node["u"] = true;
    if (f.hasProperty(QTextFormat::ForegroundBrush)) {
        const QColor c = f.foreground().color();
        const QColor bc = base.color;
        // The tolerance of 0.01 is about 2.5 steps of 255, so a channel two steps off still counts
        // as the base colour and one three steps off does not.
        const bool near = c.isValid() && bc.isValid() && std::abs(c.redF() - bc.redF()) < 0.01 &&
                          std::abs(c.greenF() - bc.greenF()) < 0.01 && std::abs(c.blueF() - bc.blueF()) < 0.01;
        if (!near) node["c"] = hexString(c);
    }
    return node;
}

// The characters Qt's text engine turns into a block break.
bool isDocBreak(QChar c) {
    return c == u'\n' || c == u'\r' || c == QChar::ParagraphSeparator || c == QChar(0xfdd0) || c == QChar(0xfdd1);
}

// The length of the break starting at `i` ("\r\n" is one), 0 when there is none.
qsizetype docBreakAt(const QString& text, qsizetype i) {
    if (!isDocBreak(text[i])) return 0;
    return text[i] == u'\r' && i + 1 < text.size() && text[i + 1] == u'\n' ? 2 : 1;
}

// Inserts text, each break as a block whose break keeps what it was.
void insertDocText(QTextCursor& cursor, const QString& text, const QTextCharFormat& format) {
    qsizetype start = 0;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const qsizetype n = docBreakAt(text, i);
        if (n == 0) continue;
        cursor.insertText(text.mid(start, i - start), format);
        QTextCharFormat breakFormat = format;
        // "\n" is the default and gets no property; attributeRuns reads a missing one back as
        // "\n".
        if (const QString brk = text.mid(i, n); brk != u"\n") breakFormat.setProperty(kBreakProperty, brk);
        // The property sits on the new block's character format, so a break is described by the
        // block after it.
        cursor.insertBlock(cursor.blockFormat(), breakFormat);
        // Together with the loop's own step this passes the whole break: in "a\r\nb", i goes from
        // 1 to 2, then to 3, where start already stands.
        i += n - 1;
        start = i + 1;
    }
    cursor.insertText(text.mid(start), format);
}

} // namespace

QColor RichColor::toQColor() const {
    QColor c;
    // setRgbF accepts channels outside 0 to 1 as extended RGB but needs alpha within that range,
    // so only alpha is clamped, and NaN counts as opaque.
    c.setRgbF(static_cast<float>(r), static_cast<float>(g), static_cast<float>(b),
              static_cast<float>(std::isnan(a) ? 1.0 : std::clamp(a, 0.0, 1.0)));
    return c;
}

// Only the prefix after trimming decides the form, and it is case-sensitive. Anything else gives
// nothing, for which buildAttributedText uses the base colour.
std::optional<RichColor> parseColor(const std::string& text) {
    std::size_t from = 0, to = text.size();
    while (from < to && isDocSpaceOrTab(text[from])) ++from;
    while (to > from && isDocSpaceOrTab(text[to - 1])) --to;
    const std::string t = text.substr(from, to - from);
    if (t.starts_with('#')) return parseHexColor(t.substr(1));
    if (t.starts_with("rgb")) return parseRgbColor(t);
    return std::nullopt;
}

std::string hexString(double r, double g, double b) {
    // Exactly "#", six digits and the closing null; docHexChannel keeps each value within 0 to
    // 255, so two digits are enough.
    char out[8];
    std::snprintf(out, sizeof out, "#%02X%02X%02X", docHexChannel(r), docHexChannel(g), docHexChannel(b));
    return out;
}

std::string hexString(const QColor& color) {
    if (!color.isValid()) return hexString(0, 0, 0);
    // Extended RGB stays as it is and is clamped per channel later; other models, such as HSV, are
    // converted first.
    const QColor rgb = color.spec() == QColor::Rgb || color.spec() == QColor::ExtendedRgb ? color : color.toRgb();
    return hexString(rgb.redF(), rgb.greenF(), rgb.blueF());
}

// All or nothing: one element that isn't an object, lacks a string "t" or has a field of the wrong
// type empties the whole result. Unknown keys are ignored, and an unknown "t" is kept, which
// buildAttributedText then treats as text.
std::vector<RichNodeIn> parseNodes(const std::string& text) {
    auto parsed = json::parseJson(text);
    if (!parsed || !parsed.value().is_array()) return {};
    std::vector<RichNodeIn> nodes;
    for (const Json& n : parsed.value()) {
        if (!n.is_object()) return {};
        auto t = n.find("t");
        if (t == n.end() || !t->is_string()) return {};
        RichNodeIn node;
        node.t = t->get<std::string>();
        if (!readOptional(n, "s", node.s) || !readOptional(n, "b", node.b) || !readOptional(n, "i", node.i) ||
            !readOptional(n, "u", node.u) || !readOptional(n, "sz", node.sz) || !readOptional(n, "c", node.c) ||
            !readOptional(n, "name", node.name) || !readOptional(n, "username", node.username))
            return {};
        nodes.push_back(std::move(node));
    }
    return nodes;
}

QFont RichBase::systemFont(double pointSize) const {
    QFont font = QGuiApplication::font();
    font.setBold(false);
    font.setItalic(false);
    font.setUnderline(false);
    // Qt requires a point size above 0; zero, negative and NaN sizes all fail the comparison and
    // become 15.
    font.setPointSizeF(pointSize > 0 ? pointSize : 15);
    return font;
}

QTextCharFormat RichBase::attributes() const {
    QTextCharFormat f;
    f.setFont(systemFont(fontSize));
    f.setForeground(color);
    return f;
}

QTextCharFormat RichBase::mentionStyle() const {
    QTextCharFormat f;
    QFont font = systemFont(fontSize);
    font.setBold(true);
    f.setFont(font);
    f.setForeground(systemBlue());
    return f;
}

QColor systemBlue() { return QColor(0, 122, 255); }

// serializeDocument calls this again to see whether a mention still shows its name, so the same
// name must always give the same text. "A\r\nB" becomes "@A", one line separator and "B".
QString mentionText(const QString& name) {
    QString shown = QStringLiteral("@");
    shown.reserve(name.size() + 1);
    for (qsizetype i = 0; i < name.size(); ++i) {
        const qsizetype n = docBreakAt(name, i);
        if (n == 0) {
            shown += name[i];
            continue;
        }
        shown += QChar::LineSeparator; // a break inside one run: a block break would cut the mention in two
        i += n - 1;
    }
    return shown;
}

// The instance keeps two adjacent mentions of the same user apart: without it their formats would
// be equal and they would merge into one run.
QTextCharFormat mentionFormat(const RichBase& base, const QString& name, const QString& username, int instance) {
    QTextCharFormat f = base.mentionStyle();
    f.setProperty(kMentionProperty, username);
    f.setProperty(kMentionNameProperty, name);
    f.setProperty(kMentionInstanceProperty, instance);
    return f;
}

std::optional<QString> mentionOf(const QTextCharFormat& format) {
    const QVariant v = format.property(kMentionProperty);
    // The type is tested rather than the text, so a mention with an empty username is still a
    // mention, while a format without the property is not.
    if (v.typeId() != QMetaType::QString) return std::nullopt;
    return v.toString();
}

void buildAttributedText(QTextDocument& doc, const std::vector<RichNodeIn>& nodes, const RichBase& base) {
    doc.clear();
    QTextCursor cursor(&doc);
    // Groups all the insertions into one edit, so the document is updated once at the end.
    cursor.beginEditBlock();
    // clear leaves one empty block; giving it the base format means that a document without nodes
    // still has the right font and colour.
    cursor.setBlockCharFormat(base.attributes());
    cursor.setCharFormat(base.attributes());
    int index = 0;
    for (const RichNodeIn& node : nodes) {
        // Counts text nodes too; the number only has to differ between mentions.
        ++index;
        if (node.t == "mention") {
            const QString name = QString::fromStdString(node.name.value_or(""));
            cursor.insertText(mentionText(name),
                              mentionFormat(base, name, QString::fromStdString(node.username.value_or("")), index));
            continue;
        }
        const double size = node.sz.value_or(base.fontSize);
        QFont font = base.systemFont(size);
        font.setBold(node.b.value_or(false));
        font.setItalic(node.i.value_or(false));
        QTextCharFormat f;
        f.setFont(font);
        std::optional<RichColor> colour = node.c ? parseColor(*node.c) : std::nullopt;
        f.setForeground(colour ? colour->toQColor() : base.color);
        if (node.u.value_or(false)) f.setFontUnderline(true);
        insertDocText(cursor, QString::fromStdString(node.s.value_or("")), f);
    }
    cursor.endEditBlock();
}

// Walks the blocks in order and joins neighbours with equal formats. Each break counts as one
// character in `text`, which keeps run positions in step with the document, while `written` may
// hold two, as for "\r\n".
std::vector<RichRun> attributeRuns(const QTextDocument& doc) {
    std::vector<RichRun> runs;
    auto add = [&](int start, const QString& text, const QTextCharFormat& format, const QString& written) {
        if (text.isEmpty()) return;
        if (!runs.empty() && runs.back().format == format && runs.back().start + runs.back().text.size() == start) {
            runs.back().text += text;
            runs.back().written += written;
            return;
        }
        runs.push_back({start, text, format, written});
    };
    for (QTextBlock block = doc.begin(); block.isValid(); block = block.next()) {
        for (auto it = block.begin(); !it.atEnd(); ++it) {
            const QTextFragment fragment = it.fragment();
            if (fragment.isValid()) add(fragment.position(), fragment.text(), fragment.charFormat(), fragment.text());
        }
        const QTextBlock next = block.next();
        if (next.isValid()) {
            // The break between blocks is a character of the text; it never belongs to a mention.
            QTextCharFormat f = next.charFormat();
            // Read before the loop below clears it. With the custom properties gone, the break's
            // format can equal its neighbours' and join their run.
            const QVariant brk = f.property(kBreakProperty);
            for (int p : {kMentionProperty, kMentionNameProperty, kMentionInstanceProperty, kBreakProperty})
                f.clearProperty(p);
            // The break takes the position just before the next block: in "ab\ncd" the blocks
            // start at 0 and 3, and the break is at 2.
            add(next.position() - 1, QStringLiteral("\n"), f,
                brk.typeId() == QMetaType::QString ? brk.toString() : QStringLiteral("\n"));
        }
    }
    return runs;
}

std::optional<std::string> writeDocument(const Json& nodes) {
    try {
        // The strict handler throws on text that isn't valid UTF-8, and the caller then gets
        // nothing instead of altered text.
        return nodes.dump(-1, ' ', false, nlohmann::detail::error_handler_t::strict);
    } catch (const nlohmann::json::exception&) {
        return std::nullopt;
    }
}

std::optional<std::string> serializeDocument(const QTextDocument& doc, const RichBase& base) {
    Json out = Json::array();
    for (const RichRun& run : attributeRuns(doc)) {
        Json node;
        if (auto username = mentionOf(run.format)) {
            // The name as it arrived, unless the run no longer shows it.
            const QVariant arrived = run.format.property(kMentionNameProperty);
            QString name = run.text;
            // The shown text has line separators where the name had breaks, so the stored name is
            // preferred while both still match. After an edit the shown text counts, without its
            // "@".
            if (arrived.typeId() == QMetaType::QString && mentionText(arrived.toString()) == run.text)
                name = arrived.toString();
            else if (name.startsWith('@'))
                name.remove(0, 1);
            node = Json{{"t", "mention"}, {"name", name.toStdString()}, {"username", username->toStdString()}};
        } else {
            node = textRunNode(run, base);
        }
        const bool text = node["t"] == "text";
        if (text && node["s"].get_ref<const std::string&>().empty()) continue;
        // Runs can differ in ways that are not written, such as a size 0.3 points off the base;
        // their nodes then carry equal marks and become one.
        if (text && !out.empty() && out.back()["t"] == "text" && sameDocMarks(out.back(), node)) {
            out.back()["s"] = out.back()["s"].get<std::string>() + node["s"].get<std::string>();
            continue;
        }
        out.push_back(std::move(node));
    }
    // An empty document is written as one empty text node, so the list has at least one element.
    if (out.empty()) out.push_back(Json{{"t", "text"}, {"s", ""}});
    return writeDocument(out);
}

} // namespace tarn::richtext
