/*
 * Checks the text forms that the rich-text conversions accept and produce: colours, node lists,
 * and the trip from JSON into a QTextDocument and back. roundTrip carries the whole path,
 * parseNodes to buildAttributedText to serializeDocument, against a fixed base so that the
 * expected strings do not depend on the machine's palette. The comparisons are exact, so key order
 * and number spelling in the JSON count too.
 */
#include "rich-text/rich_document.h"

#include <QApplication>
#include <QTextCursor>
#include <QTextDocument>

#include <cmath>

#include <gtest/gtest.h>

#include "core/json_fields.h"

namespace tarn::richtext {
namespace {

// Defaults are judged against these two values: a size of 15.4 is dropped from the output because
// it lies 0.4 from 15, and black because it is the base colour. Changing either one changes the
// expected strings below.
RichBase docBase() {
    RichBase b;
    b.fontSize = 15;
    b.color = QColor(0, 0, 0);
    return b;
}

std::string roundTrip(const std::string& in, const RichBase& base = docBase()) {
    QTextDocument doc;
    buildAttributedText(doc, parseNodes(in), base);
    return serializeDocument(doc, base).value_or("<none>");
}

TEST(RichDocument, ParseColorForms) {
    struct Case {
        const char* text;
        bool ok;
        double r, g, b, a;
    };
    // Channels are fractions of 1 while the cases are written in 8-bit values: 0xaa is 170, so
    // 170/255, about 0.667.
    const double k = 1.0 / 255.0;
    // Easily broken rules sit in these rows: five hex digits read as 01 23 45, eight put alpha
    // last (0x80 gives 128/255), a minus sign is skipped, a lone "." is no number, "rgb" is
    // case-sensitive, and spaces and tabs are trimmed but a line feed is not.
    for (const Case& c : {
             Case{"#abc", true, 0xaa * k, 0xbb * k, 0xcc * k, 1},
             Case{"#aabbcc", true, 0xaa * k, 0xbb * k, 0xcc * k, 1},
             Case{"#FF000080", true, 1, 0, 0, 128 * k},
             Case{"#12345", true, 0x01 * k, 0x23 * k, 0x45 * k, 1},
             Case{" \t#00ff00 \t", true, 0, 1, 0, 1},
             Case{"rgba(255, 0, 0, 0.5)", true, 1, 0, 0, 0.5},
             Case{"rgb(300,0,0)", true, 300 * k, 0, 0, 1},
             Case{"rgb(-10, 20, 30)", true, 10 * k, 20 * k, 30 * k, 1},
             Case{"rgb(1, ., 2, 3)", true, 1 * k, 2 * k, 3 * k, 1},
             Case{"#", false, 0, 0, 0, 0},
             Case{"#12g", false, 0, 0, 0, 0},
             Case{"#11223344556677889", false, 0, 0, 0, 0},
             Case{"red", false, 0, 0, 0, 0},
             Case{"rgb(1, 2)", false, 0, 0, 0, 0},
             Case{"RGB(1, 2, 3)", false, 0, 0, 0, 0},
             Case{"\n#fff", false, 0, 0, 0, 0},
         }) {
        auto colour = parseColor(c.text);
        ASSERT_EQ(colour.has_value(), c.ok) << c.text;
        // The zeros in the refused rows are fillers and are not compared.
        if (!colour) continue;
        EXPECT_NEAR(colour->r, c.r, 1e-9) << c.text;
        EXPECT_NEAR(colour->g, c.g, 1e-9) << c.text;
        EXPECT_NEAR(colour->b, c.b, 1e-9) << c.text;
        EXPECT_NEAR(colour->a, c.a, 1e-9) << c.text;
    }
}

TEST(RichDocument, HexStringClampsEachChannel) {
    EXPECT_EQ(hexString(1, 0, 0), "#FF0000");
    // 0.5 × 255 is 127.5, which rounds up to 128, written "80".
    EXPECT_EQ(hexString(0x12 / 255.0, 0xab / 255.0, 0.5), "#12AB80");
    // rgb(300,0,0) reads 300/255 for red; it must still be two digits.
    auto over = parseColor("rgb(300,0,0)");
    ASSERT_TRUE(over);
    EXPECT_EQ(hexString(over->r, over->g, over->b), "#FF0000");
    // NaN compares false with both bounds, so an ordinary clamp can let it through; here it must
    // come out as 00.
    EXPECT_EQ(hexString(-0.5, NAN, INFINITY), "#0000FF");
    EXPECT_EQ(hexString(QColor()), "#000000");
    EXPECT_EQ(hexString(QColor(0, 122, 255)), "#007AFF");
}

TEST(RichDocument, ParseNodesIsAllOrNothing) {
    // The mention has no "s" and the text no "name": apart from "t", keys may be absent.
    EXPECT_EQ(parseNodes(R"([{"t":"text","s":"a"},{"t":"mention","name":"Jana","username":"jana"}])").size(), 2u);
    // The fifth input has a good node before the bad one and must still give nothing, not a list
    // of one. Wrong types are not converted: "12" is no size.
    for (const char* bad : {"", "{}", "nope", R"([{"s":"a"}])", R"([{"t":"text","s":"a"},{"s":"b"}])",
                            R"([{"t":"text","b":"yes"}])", R"([{"t":"text","sz":"12"}])", R"([{"t":1}])", "[1]"})
        EXPECT_TRUE(parseNodes(bad).empty()) << bad;
}

TEST(RichDocument, RoundTrip) {
    struct Case {
        const char* in;
        const char* out;
    };
    // An empty or unreadable document comes back as one empty text node, not as "[]". A size is
    // written as a floating-point number, hence 16.0, and alpha is lost because the output has six
    // digits.
    for (const Case& c : {
             Case{"[]", R"([{"t":"text","s":""}])"},
             Case{"not json", R"([{"t":"text","s":""}])"},
             Case{R"([{"t":"text","s":"Ahoj"}])", R"([{"t":"text","s":"Ahoj"}])"},
             // False marks, a size within 0.5 of the base and the base colour are dropped.
             Case{R"([{"t":"text","s":"a","b":false,"i":false,"u":false,"sz":15.4,"c":"#000"}])",
                  R"([{"t":"text","s":"a"}])"},
             Case{R"j([{"t":"text","s":"a","c":"rgb(2,1,1)"}])j", R"([{"t":"text","s":"a"}])"},
             Case{R"([{"t":"text","s":"a","c":"#ff00007f"}])", R"([{"t":"text","s":"a","c":"#FF0000"}])"},
             Case{R"([{"t":"text","s":"a","c":"bogus"}])", R"([{"t":"text","s":"a"}])"},
             Case{R"([{"t":"text","s":"a","sz":16}])", R"([{"t":"text","s":"a","sz":16.0}])"},
             Case{R"([{"t":"text","s":"a","b":true,"i":true,"u":true}])",
                  R"([{"t":"text","s":"a","b":true,"i":true,"u":true}])"},
             // Equal neighbours merge, empty text goes, other types come back as text.
             Case{R"([{"t":"text","s":"a"},{"t":"txet","s":""},{"t":"paragraph","s":"b\nc"}])",
                  R"([{"t":"text","s":"ab\nc"}])"},
             Case{
                 R"([{"t":"text","s":"Ahoj "},{"t":"mention","name":"Jana","username":"jana"},{"t":"text","s":" !"}])",
                 R"([{"t":"text","s":"Ahoj "},{"t":"mention","name":"Jana","username":"jana"},{"t":"text","s":" !"}])"},
             Case{R"([{"t":"mention"}])", R"([{"t":"mention","name":"","username":""}])"},
             Case{R"([{"t":"text","s":"x","b":true},{"t":"text","s":"y"}])",
                  R"([{"t":"text","s":"x","b":true},{"t":"text","s":"y"}])"},
         }) {
        EXPECT_EQ(roundTrip(c.in), c.out) << c.in;
    }
}

// What was loaded and not edited is written back as it was: every kind of
// line break, breaks inside a mention's name, mentions side by side.
TEST(RichDocument, LineBreaksAndMentionNamesComeBackAsLoaded) {
    // Qt uses these two characters itself, U+2029 between blocks and U+2028 for a line break
    // inside one, so loaded ones are easily confused with its own.
    const std::string para = "\u2029", line = "\u2028";
    for (const Json& nodes : {
             Json::array({Json{{"t", "text"}, {"s", "a\rb\r\nc" + para + "d\ne\r\r\n\n"}}}),
             Json::array({Json{{"t", "text"}, {"s", "\r\n"}}}),
             Json::array({Json{{"t", "text"}, {"s", "x" + line + "y"}}}),
             Json::array({Json{{"t", "mention"}, {"name", "Jana\nNováková"}, {"username", "jana"}},
                          Json{{"t", "text"}, {"s", " a\r\n"}, {"b", true}},
                          Json{{"t", "mention"}, {"name", "R\r\nD" + para + "x\r"}, {"username", ""}}}),
             Json::array({Json{{"t", "mention"}, {"name", "Eva"}, {"username", "eva"}},
                          Json{{"t", "mention"}, {"name", "Eva"}, {"username", "eva"}}}),
         }) {
        // Going through the writer first puts the input in the writer's own spelling, so the
        // comparison can be byte for byte.
        const std::string text = writeDocument(nodes).value();
        EXPECT_EQ(roundTrip(text), text) << text;
    }
}

TEST(RichDocument, RunsTheFormatDoesNotCarryMerge) {
    // An underline style of 0 beside no underline attribute is one node.
    RichBase base = docBase();
    QTextDocument doc;
    buildAttributedText(doc, parseNodes(R"([{"t":"text","s":"ab"}])"), base);
    QTextCursor c(&doc);
    // Selects just the "b", so the document holds two differently formatted runs that must still
    // be written as one node.
    c.setPosition(1);
    c.setPosition(2, QTextCursor::KeepAnchor);
    QTextCharFormat f = c.charFormat();
    f.setUnderlineStyle(QTextCharFormat::NoUnderline);
    f.setFontLetterSpacing(120);
    c.setCharFormat(f);
    EXPECT_EQ(serializeDocument(doc, base), R"([{"t":"text","s":"ab"}])");
    // A run without font or colour writes no "b", "sz" or "c".
    QTextDocument bare;
    // An empty format has neither size nor foreground, so there is nothing to compare with the
    // base.
    QTextCursor(&bare).insertText("x", QTextCharFormat());
    EXPECT_EQ(serializeDocument(bare, base), R"([{"t":"text","s":"x"}])");
}

TEST(RichDocument, AWriteThatFailsIsNoDocument) {
    // The bytes 0xff and 0xfe cannot occur in UTF-8. The valid node after it shows that the bytes
    // cause the refusal, not the node's shape.
    Json nodes = Json::array({Json{{"t", "text"}, {"s", std::string("\xff\xfe")}}});
    EXPECT_FALSE(writeDocument(nodes).has_value());
    EXPECT_EQ(writeDocument(Json::array({Json{{"t", "text"}, {"s", ""}}})), R"([{"t":"text","s":""}])");
}

} // namespace
} // namespace tarn::richtext
