/*
 * Decodes a document's JSON into elements and builds a QTextDocument from them, one block per
 * element. Paragraph measures come from SPStyler, and each stretch of text with equal marks goes
 * in with a single character format. On request the whole document is laid out too, and the
 * character count is returned.
 */
#include "sp_rich_text_reference.h"

#include <QAbstractTextDocumentLayout>
#include <QFont>
#include <QTextBlockFormat>
#include <QTextCharFormat>
#include <QTextCursor>
#include <QTextDocument>

#include <map>
#include <tuple>

#include "document/sp_json.h"
#include "document/sp_palette.h"
#include "document/sp_styler.h"

namespace tarn::bench {

int spLoadRichTextReference(const std::string& json, bool laidOut) {
    const SPStyler styler;
    std::vector<SPElement> elements;
    if (auto decoded = spDecodeElements(json)) {
        elements.reserve(decoded->size());
        for (const auto& e : *decoded) elements.push_back(e.sanitized());
    }
    QTextDocument doc;
    QTextCursor cursor(&doc);
    // One QFont per style and size, built on first use. Map entries do not move, so the references
    // handed out stay valid as others are added.
    std::map<std::tuple<bool, bool, int>, QFont> fonts;
    auto fontFor = [&](bool b, bool i, int size) -> const QFont& {
        auto [it, fresh] = fonts.try_emplace({b, i, size});
        if (fresh) {
            it->second = QFont("Courier Prime");
            it->second.setPixelSize(size);
            it->second.setBold(b);
            it->second.setItalic(i);
        }
        return it->second;
    };
    bool first = true;
    for (const SPElement& e : elements) {
        const SPParaMeta meta = e.paraMeta();
        const text::ParagraphStyle p = styler.paragraphStyle(meta, 12);
        QTextBlockFormat block;
        block.setLeftMargin(p.headIndent);
        // The tail indent is measured from the left edge, the margin from the right: at scale 1
        // the page is 816 wide, so an indent of 700 leaves 116.
        block.setRightMargin(std::max(0.0, 8.5 * 96 * styler.scale - p.tailIndent));
        block.setTopMargin(p.paragraphSpacingBefore);
        block.setLineHeight(p.minimumLineHeight, QTextBlockFormat::FixedHeight);
        block.setAlignment(p.alignment == text::TextAlignment::right    ? Qt::AlignRight
                           : p.alignment == text::TextAlignment::center ? Qt::AlignHCenter
                                                                        : Qt::AlignLeft);
        // A new document already has one empty block; inserting another for the first element
        // would leave a blank one on top.
        if (first)
            cursor.setBlockFormat(block);
        else
            cursor.insertBlock(block);
        first = false;
        QString t = QString::fromUtf8(e.text.data(), static_cast<qsizetype>(e.text.size()));
        // Inserted as it is, a newline would start a new block. The line separator breaks the line
        // within the block, and being one unit for one, keeps the marks' indexes right.
        t.replace(QChar('\n'), QChar(0x2028));
        const auto marks = e.spans ? spMarksFromSpans(*e.spans, t.size(), true) : std::vector<SPMark>{};
        qsizetype k = 0;
        while (k < t.size()) {
            // Starting one past k ensures progress: marks A, A, B give the runs 0–2 and 2–3.
            // Without marks, the whole text is one run.
            qsizetype end = k + 1;
            const SPMark m = marks.empty() ? SPMark{} : marks[static_cast<std::size_t>(k)];
            while (end < t.size() && (marks.empty() || marks[static_cast<std::size_t>(end)] == m)) ++end;
            QTextCharFormat f;
            f.setFont(fontFor(m.b, m.i, static_cast<int>(m.size.value_or(12) * styler.baseSize() / 12)));
            f.setForeground(QColor(22, 21, 15));
            if (m.u) f.setFontUnderline(true);
            if (m.x) f.setFontStrikeOut(true);
            if (auto hl = spHighlightColor(m.hl))
                f.setBackground(QColor::fromRgbF(static_cast<float>(hl->red), static_cast<float>(hl->green),
                                                 static_cast<float>(hl->blue), 0.38f));
            cursor.insertText(t.mid(k, end - k), f);
            k = end;
        }
    }
    if (laidOut) {
        doc.setDocumentMargin(0);
        doc.setTextWidth(8.5 * 96 * styler.scale);
        // The document layout lays every block out to report the size.
        if (doc.documentLayout()->documentSize().height() <= 0) return 0;
    }
    return doc.characterCount();
}

} // namespace tarn::bench
