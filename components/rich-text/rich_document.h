#pragma once
// The rich-text document exchanged with JavaScript: a flat JSON list of text
// runs with inline marks and mention runs, read into a QTextDocument and
// written back from it. Colours arrive as "#hex" or "rgb(…)" text and leave
// as "#RRGGBB".
#include <optional>
#include <string>
#include <vector>

#include <QColor>
#include <QFont>
#include <QTextCharFormat>

#include "core/json_fwd.h"

class QTextDocument;

namespace tarn::richtext {

// A colour as read from text; components are not clamped ("rgb(300,0,0)").
struct RichColor {
    double r = 0, g = 0, b = 0, a = 1;
    QColor toQColor() const;
};

std::optional<RichColor> parseColor(const std::string& text);
// "#RRGGBB"; each channel clamped to 0…255 so it always takes two digits.
std::string hexString(double r, double g, double b);
std::string hexString(const QColor& color);

struct RichNodeIn {
    std::string t;
    std::optional<std::string> s;
    std::optional<bool> b, i, u;
    std::optional<double> sz;
    std::optional<std::string> c;
    std::optional<std::string> name, username;
};

// Empty on any failure: one bad node drops the whole document.
std::vector<RichNodeIn> parseNodes(const std::string& json);

// The values every conversion is made with: the editor's base font size and colour.
struct RichBase {
    double fontSize = 15;
    QColor color;
    QFont systemFont(double pointSize) const;
    QTextCharFormat attributes() const;   // base font and colour
    QTextCharFormat mentionStyle() const; // bold base font, system blue
};

// The property of a character format that marks a mention; its value is the username.
inline constexpr int kMentionProperty = QTextFormat::UserProperty + 0x7a1; // "tarnMention"
std::optional<QString> mentionOf(const QTextCharFormat& format);
// A mention's name as it arrived (its line breaks are shown as line separators
// inside the run), and which mention it is, so that two side by side stay two.
inline constexpr int kMentionNameProperty = QTextFormat::UserProperty + 0x7a2;
inline constexpr int kMentionInstanceProperty = QTextFormat::UserProperty + 0x7a3;
// On a block break (the block's character format): the break as it arrived
// ("\r", "\r\n", U+2029, …) when it was no line feed.
inline constexpr int kBreakProperty = QTextFormat::UserProperty + 0x7a4;
// The mention style with the mention's properties; `instance` tells apart equal mentions side by side.
QTextCharFormat mentionFormat(const RichBase& base, const QString& name, const QString& username, int instance);
// "@" and the name, each line break in it shown as one line separator.
QString mentionText(const QString& name);

// The platform's system blue, the colour of mentions.
QColor systemBlue();

// Replaces the document's text with the nodes.
void buildAttributedText(QTextDocument& doc, const std::vector<RichNodeIn>& nodes, const RichBase& base);

// The document as JSON text; none when it cannot be written (no report is sent then).
std::optional<std::string> serializeDocument(const QTextDocument& doc, const RichBase& base);
// Writes a node list; none when the writer refuses it (text that is not UTF-8).
std::optional<std::string> writeDocument(const Json& nodes);

// One run of equal formatting, in document positions; "\n" stands for a block
// break in `text`, and the break as it is written back in `written`.
struct RichRun {
    int start = 0;
    QString text;
    QTextCharFormat format;
    QString written;
};
std::vector<RichRun> attributeRuns(const QTextDocument& doc);

} // namespace tarn::richtext
