// Shaping: the paragraph list kept in step with the storage's edits, and each
// paragraph's lines found by columns or with QTextLayout, its QTextLayout
// made when first drawn or hit.
#include "editor/sp_qt_layout_host.h"

#include <QGlyphRun>
#include <QRawFont>
#include <QTextLayout>

#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>
#include <utility>

#include "editor/sp_qt_layout_common.h"
#include "editor/tarn_screenplay_view.h"
#include "text/standard_attributes.h"

namespace tarn {

using text::TextRange;
using namespace spqt;

namespace {
// A font of the view at the page's own scale, `k` points of the view to one of the page.
text::Font atPageScale(const text::Font& f, double k) {
    if (k == 1) return f;
    text::Font page = f;
    page.size = std::round(f.size / k * 1024) / 1024;
    return page;
}
} // namespace

void SPQtLayoutHost::invalidateAll() {
    for (std::size_t i = 0; i < paras_.size(); ++i) paras_[i].dirty = true;
    markDirty(0, paras_.size());
    anyDirty_ = true;
    placeFrom_ = 0;
    tailKnown_ = false;
    if (widget_) widget_->viewport()->update();
}

void SPQtLayoutHost::noteEdit(const text::TextStorage::EditInfo& info) {
    anyDirty_ = true;
    // The layout pass that follows (at the latest the content size report)
    // asks for the repaint, once it knows where the edit left the lines.
    reportContentSizeLater();
    if (structureDirty_ || paras_.empty()) {
        structureDirty_ = true;
        if (widget_) widget_->viewport()->update();
        return;
    }
    const TextRange now = info.editedRange;
    const TextRange before{now.location, now.length - info.changeInLength};
    const std::size_t i = paragraphAt(before.location);
    const std::size_t j = paragraphAt(before.end());
    placeFrom_ = std::min(placeFrom_, i);
    // Where the touched paragraphs were drawn; never placed, they may be anywhere.
    if (edited_ && (i != j || edited_->para != &paras_[i])) {
        addDamage(edited_->top, edited_->bottom);
        edited_.reset();
    }
    if (j < unplaced_ && j < paras_.size() && paras_[i].placedAt >= 0) {
        const double top = paras_[i].placedAt, bottom = paras_[j].bottom + paras_[j].after;
        if (i != j || !holdEditedLines(i, before.location - startOf(i), top, bottom)) addDamage(top, bottom);
    } else {
        addDamage(-std::numeric_limits<double>::infinity(), std::numeric_limits<double>::infinity());
    }
    if (!(info.mask & text::kEditedCharacters)) {
        for (std::size_t k = i; k <= j && k < paras_.size(); ++k) paras_[k].dirty = true;
        markDirty(i, std::min(j + 1, paras_.size()));
        return;
    }
    // Split the changed stretch again; the paragraphs after it only move.
    const text::TextStorage& s = *storage_;
    const std::int64_t from = startOf(i);
    const std::int64_t to = startOf(j) + paras_[j].length + info.changeInLength;
    if (from < 0 || to < from || to > s.length()) {
        structureDirty_ = true;
        return;
    }
    std::vector<Para> fresh;
    std::int64_t start = from;
    for (std::int64_t k = from;; ++k) {
        if (k == to || s.characterAt(k) == u'\n') {
            Para p;
            p.start = start;
            p.length = k - start;
            fresh.push_back(std::move(p));
            start = k + 1;
            if (k == to) break;
        }
    }
    // The paragraphs the stretch still has keep their layout objects; only a
    // changed count moves the ones after it.
    const std::size_t had = j + 1 - i;
    if (edited_ && fresh.size() != had) {
        addDamage(edited_->top, edited_->bottom); // split or joined: its lines are others
        edited_.reset();
    }
    const std::int64_t change = info.changeInLength;
    if (fresh.size() != had) {
        if (unplaced_ > j)
            unplaced_ = unplaced_ + fresh.size() - had;
        else if (unplaced_ > i)
            unplaced_ = i;
        for (std::size_t& b : tailBreaks_) {
            if (b > j)
                b = b + fresh.size() - had;
            else if (b > i)
                b = i; // within the stretch, which is placed again
        }
    }
    // The paragraphs after the stretch move by the change: folded into the
    // pending shift, which starts right after the stretch (so the stretch's
    // starts are written as they are) and follows it to its new index below.
    // Typing on in one place costs nothing per later paragraph; an edit
    // elsewhere costs the paragraphs between the two.
    moveShiftTo(j + 1);
    shiftBy_ += change;
    const std::size_t common = std::min(had, fresh.size());
    for (std::size_t k = 0; k < common; ++k) {
        Para& p = paras_[i + k];
        p.start = fresh[k].start;
        p.length = fresh[k].length;
        p.dirty = true;
    }
    if (had > common) {
        for (std::size_t k = i + common; k < i + had; ++k)
            if (&paras_[k] == glyphsKept_) glyphsKept_ = nullptr;
        paras_.erase(i + common, i + had);
    } else
        paras_.insert(i + common, fresh, common);
    shiftFrom_ = i + fresh.size();
    if (shiftFrom_ >= paras_.size()) shiftBy_ = 0;
    const auto shift = [&](std::size_t& index) {
        if (index <= j) return;
        index = index + fresh.size() - had;
    };
    shift(dirtyLo_);
    shift(dirtyHi_);
    markDirty(i, i + fresh.size());
}

void SPQtLayoutHost::ParaList::insert(std::size_t at, std::vector<Para>& from, std::size_t skip) {
    std::vector<std::unique_ptr<Para>> made;
    made.reserve(from.size() - std::min(skip, from.size()));
    for (std::size_t k = skip; k < from.size(); ++k) made.push_back(std::make_unique<Para>(std::move(from[k])));
    items_.insert(items_.begin() + static_cast<std::ptrdiff_t>(at), std::make_move_iterator(made.begin()),
                  std::make_move_iterator(made.end()));
}

void SPQtLayoutHost::ParaList::erase(std::size_t first, std::size_t last) {
    items_.erase(items_.begin() + static_cast<std::ptrdiff_t>(first),
                 items_.begin() + static_cast<std::ptrdiff_t>(last));
}

bool SPQtLayoutHost::lineSpansOf(const Para& p, std::vector<std::pair<std::int64_t, std::int64_t>>& out) const {
    out.clear();
    std::int64_t at = 0;
    if (!p.columns.empty() && p.columns.size() == p.lines.size() &&
        std::all_of(p.columns.begin(), p.columns.end(), [](int c) { return c > 0; })) {
        for (const int c : p.columns) {
            out.emplace_back(at, c);
            at += c;
        }
        return true;
    }
    if (!p.shaped || !p.layout || p.layout->lineCount() != static_cast<int>(p.lines.size())) return false;
    for (int l = 0; l < p.layout->lineCount(); ++l)
        out.emplace_back(p.layout->lineAt(l).textStart(), p.layout->lineAt(l).textLength());
    return true;
}

bool SPQtLayoutHost::holdEditedLines(std::size_t index, std::int64_t at, double top, double bottom) const {
    if (edited_) {
        // Another edit in the same paragraph: the text before both is as it was.
        edited_->at = std::min(edited_->at, at);
        return true;
    }
    EditedLines e;
    e.para = &paras_[index];
    e.at = at;
    e.top = top;
    e.bottom = bottom;
    if (!preedit_.isEmpty() || !lineSpansOf(paras_[index], e.spans)) return false;
    e.lines = paras_[index].lines;
    edited_ = std::move(e);
    return true;
}

void SPQtLayoutHost::addEditedDamage(std::size_t first, std::size_t last, double& top) const {
    if (!edited_) return;
    const EditedLines e = std::move(*edited_);
    edited_.reset();
    std::vector<std::pair<std::int64_t, std::int64_t>> spans;
    const Para& p = paras_[first];
    if (first != last || e.para != &p || !preedit_.isEmpty() || !lineSpansOf(p, spans)) {
        addDamage(e.top, e.bottom);
        return;
    }
    // The lines before the edit that stand as they stood, with their text.
    std::size_t same = 0;
    while (same < spans.size() && same < e.spans.size() && spans[same] == e.spans[same] &&
           spans[same].first + spans[same].second < e.at && p.lines[same].x == e.lines[same].x &&
           p.lines[same].y == e.lines[same].y && p.lines[same].h == e.lines[same].h)
        ++same;
    if (same == 0) {
        addDamage(e.top, e.bottom);
        return;
    }
    const double was = same < e.lines.size() ? e.lines[same].y : e.bottom;
    const double now = same < p.lines.size() ? p.lines[same].y : p.bottom;
    const double from = std::min(was, now);
    addDamage(from, e.bottom);
    top = std::max(top, from);
}

void SPQtLayoutHost::markDirty(std::size_t from, std::size_t to) const {
    if (from >= to) return;
    if (dirtyLo_ >= dirtyHi_) {
        dirtyLo_ = from;
        dirtyHi_ = to;
    } else {
        dirtyLo_ = std::min(dirtyLo_, from);
        dirtyHi_ = std::max(dirtyHi_, to);
    }
}

void SPQtLayoutHost::rebuildParagraphs() {
    glyphsKept_ = nullptr;
    edited_.reset();
    paras_.clear();
    // Line feeds found in place: the text is not made contiguous for this.
    const std::int64_t n = storage_ ? storage_->length() : 0;
    std::size_t count = 1;
    for (std::int64_t lf = 0; n > 0 && (lf = storage_->find(u'\n', lf)) >= 0; ++lf) ++count;
    paras_.reserve(count);
    for (std::int64_t start = 0;;) {
        const std::int64_t lf = n > 0 ? storage_->find(u'\n', start) : -1;
        Para p;
        p.start = start;
        p.length = (lf < 0 ? n : lf) - start;
        paras_.push_back(std::move(p));
        if (lf < 0) break;
        start = lf + 1;
    }
    structureDirty_ = false;
    placeFrom_ = 0;
    unplaced_ = 0;
    tailKnown_ = false;
    tailBreaks_.clear();
    shiftBy_ = 0;
    shiftFrom_ = 0;
    dirtyLo_ = 0;
    dirtyHi_ = paras_.size();
}

std::size_t SPQtLayoutHost::paragraphAt(std::int64_t offset) const {
    if (paras_.empty()) return 0;
    // The last paragraph starting at or before the offset.
    std::size_t lo = 0, hi = paras_.size();
    while (lo < hi) {
        const std::size_t mid = lo + (hi - lo) / 2;
        if (offset < startOf(mid))
            hi = mid;
        else
            lo = mid + 1;
    }
    return lo == 0 ? 0 : lo - 1;
}

std::int64_t SPQtLayoutHost::startOf(std::size_t k) const {
    return paras_[k].start + (shiftBy_ != 0 && k >= shiftFrom_ ? shiftBy_ : 0);
}

void SPQtLayoutHost::moveShiftTo(std::size_t index) const {
    if (shiftBy_ != 0) {
        const std::size_t n = paras_.size();
        // Settled below the new start, or taken into the shift above it.
        for (std::size_t k = shiftFrom_; k < index && k < n; ++k) paras_[k].start += shiftBy_;
        for (std::size_t k = index; k < shiftFrom_ && k < n; ++k) paras_[k].start -= shiftBy_;
    }
    shiftFrom_ = index;
}

QFont SPQtLayoutHost::qtFont(const text::Font& font) const {
    auto key = std::make_tuple(font.family, font.size, font.bold, font.italic);
    auto it = fonts_.find(key);
    if (it != fonts_.end()) return it->second;
    // Measured at the layouts' 96 dots per inch.
    QFont f(QFont(QString::fromStdString(font.family)), layoutDevice());
    f.setPointSizeF(std::max(0.5, font.size * 0.75));
    f.setBold(font.bold);
    f.setItalic(font.italic);
    f.setHintingPreference(QFont::PreferNoHinting);
    f.setKerning(false);
    return fonts_.emplace(std::move(key), f).first->second;
}

double SPQtLayoutHost::pageScale() const {
    if (!editor_) return 1;
    const SPStyler& styler = editor_->styler();
    return styler.mode == SPViewMode::pages && styler.scale > 0 ? styler.scale : 1;
}

std::size_t SPQtLayoutHost::FormatKeyHash::operator()(const FormatKey& k) const {
    std::size_t h = 0;
    const auto mix = [&h](std::size_t v) { h ^= v + 0x9e3779b97f4a7c15ULL + (h << 6) + (h >> 2); };
    const auto color = [&](const std::optional<text::Color>& c) {
        mix(c.has_value());
        if (c)
            for (double v : {c->red, c->green, c->blue, c->alpha}) mix(std::hash<double>()(v));
    };
    mix(k.font.has_value());
    if (k.font) {
        mix(std::hash<std::string>()(k.font->family));
        mix(std::hash<double>()(k.font->size));
        mix(std::size_t(k.font->bold) | std::size_t(k.font->italic) << 1);
    }
    color(k.ink);
    color(k.background);
    color(k.underlineColor);
    mix(std::size_t(k.underline) | std::size_t(k.strikethrough) << 1);
    return h;
}

QTextCharFormat SPQtLayoutHost::charFormat(const text::AttrDict& a, double k) const {
    FormatKey key;
    if (const text::Font* font = a.font(text::kFontKey())) key.font = atPageScale(*font, k);
    if (const text::Color* c = a.color(text::kForegroundColorKey())) key.ink = *c;
    if (const text::Color* c = a.color(text::kBackgroundColorKey())) key.background = *c;
    key.underline = a.integer(text::kUnderlineStyleKey()).value_or(0) != 0;
    if (key.underline)
        if (const text::Color* c = a.color(text::kUnderlineColorKey())) key.underlineColor = *c;
    key.strikethrough = a.integer(text::kStrikethroughStyleKey()).value_or(0) != 0;
    if (auto it = formats_.find(key); it != formats_.end()) return it->second;
    QTextCharFormat f;
    if (key.font) f.setFont(qtFont(*key.font), QTextCharFormat::FontPropertiesAll);
    if (key.ink) f.setForeground(qc(*key.ink));
    if (key.background) f.setBackground(qc(*key.background));
    if (key.underline) {
        f.setFontUnderline(true);
        if (key.underlineColor) f.setUnderlineColor(qc(*key.underlineColor));
    }
    if (key.strikethrough) f.setFontStrikeOut(true);
    // Formats of a restyle at another scale are not asked for again.
    if (formats_.size() > 4096) formats_.clear();
    return formats_.emplace(std::move(key), f).first->second;
}

QString SPQtLayoutHost::paragraphText(std::size_t index) const {
    const Para& p = paras_[index];
    const TextRange range{startOf(index), p.length};
    // The display transform's capitals are drawn; the stored text stays as typed.
    std::optional<std::u16string> shown;
    if (editor_ && p.length > 0) shown = editor_->displayTransform().textOfParagraph(storage_, range);
    QString str =
        shown ? qs(*shown, 0, static_cast<std::int64_t>(shown->size())) : qs(storage_->text(range), 0, p.length);
    str.replace(QChar(0x2028), QChar::LineSeparator);
    return str;
}

text::AttrDict SPQtLayoutHost::emptyLastAttributes() const {
    // No characters carry its style: it is drawn as its own element, the same
    // after an edit as after a reload, and not as the caret's paragraph (the
    // typing attributes follow the caret).
    if (editor_ && editor_->document().tail())
        return editor_->styler().attributes(*editor_->document().tail(), SPMark{}, std::nullopt);
    if (editor_) return editor_->textView().typingAttributes();
    const std::int64_t length = storage_->length();
    return length > 0 ? storage_->attributes(length - 1) : text::AttrDict{};
}

void SPQtLayoutHost::refreshEmptyLastParagraph() {
    if (!storage_ || structureDirty_ || paras_.empty()) return;
    const std::size_t k = paras_.size() - 1;
    Para& p = paras_[k];
    if (p.length != 0 || p.dirty || emptyLastAttributes() == emptyLastLaidOut_) return;
    anyDirty_ = true;
    reportContentSizeLater();
    placeFrom_ = std::min(placeFrom_, k);
    if (k < unplaced_ && p.placedAt >= 0)
        addDamage(p.placedAt, p.bottom + p.after);
    else
        addDamage(-std::numeric_limits<double>::infinity(), std::numeric_limits<double>::infinity());
    p.dirty = true;
    markDirty(k, k + 1);
}

void SPQtLayoutHost::layoutParagraph(std::size_t index) const {
    ++built_;
    Para& p = paras_[index];
    const std::int64_t start = startOf(index);
    const TextRange range{start, p.length};
    QString str = paragraphText(index);

    text::AttrDict attrs;
    if (start < storage_->length())
        attrs = storage_->attributes(start);
    else
        attrs = emptyLastLaidOut_ = emptyLastAttributes();
    const text::ParagraphStyle* style = attrs.paragraphStyle(text::kParagraphStyleKey());
    const text::ParagraphStyle ps = style ? *style : text::ParagraphStyle{};

    // One run without decorations needs no formats: the paragraph's font and ink do.
    int runs = 0;
    text::AttrDict only;
    // Each run's font and attributes, in lists kept from paragraph to paragraph;
    // the dictionaries stay alive in the storage while the paragraph is laid out.
    std::vector<const text::Font*>& runFonts = runFonts_;
    std::vector<std::pair<TextRange, text::AttrDict>>& runAttrs = runAttrs_;
    runFonts.clear();
    runAttrs.clear();
    storage_->enumerateAttributes(range, [&](const text::AttrDict& a, TextRange run) {
        if (runs++ == 0) only = a;
        runAttrs.emplace_back(TextRange{run.location - start, run.length}, a);
        runFonts.push_back(a.font(text::kFontKey()));
    });
    const bool plain = runs <= 1 && !only.has(text::kBackgroundColorKey()) && !only.has(text::kUnderlineStyleKey()) &&
                       !only.has(text::kStrikethroughStyleKey());
    // Laid out at the page's own scale: k of the view's points to one of the layout's.
    const double k = pageScale();
    p.k = k;
    QList<QTextLayout::FormatRange> formats;
    if (!plain)
        for (const auto& [run, a] : runAttrs) formats.append({int(run.location), int(run.length), charFormat(a, k)});
    const text::AttrDict& fontAttrs = runs == 1 ? only : attrs;
    const text::Font* font = fontAttrs.font(text::kFontKey());
    const text::Font pageFont = atPageScale(font ? *font : text::Font{"Courier Prime", "", 16}, k);
    const QFont layoutFont = qtFont(pageFont);
    const text::Color* ink = fontAttrs.color(text::kForegroundColorKey());
    p.ink = ink ? qc(*ink) : QColor(22, 21, 15);

    const double width = containerSize_.width > 0 ? containerSize_.width : 1e6;
    const double right = (ps.tailIndent > 0 ? ps.tailIndent : width + ps.tailIndent) / k;
    const double firstLeft = ps.firstLineHeadIndent / k, left = ps.headIndent / k;
    // What the paragraph keeps of its style, whichever way its lines were found.
    const auto settle = [&] {
        p.positioned = false;
        p.dirty = false;
        p.before = onGrid(ps.paragraphSpacingBefore);
        p.after = onGrid(ps.paragraphSpacing);
        p.minLine = onGrid(ps.minimumLineHeight);
        p.maxLine = onGrid(ps.maximumLineHeight);
    };
    const auto atCaret = [&] {
        if (!editor_) return false;
        const std::int64_t caret = editor_->textView().selectedRange().location;
        return caret >= start && caret <= start + p.length;
    };
    const bool composing = !preedit_.isEmpty() && atCaret();
    if (byColumns_ && !composing && ps.lineBreakMode != text::LineBreakMode::byCharWrapping &&
        ps.alignment != text::TextAlignment::justified) {
        const auto key = std::make_tuple(pageFont.family, pageFont.size, pageFont.bold, pageFont.italic);
        if ((plain || runsShareFont(runFonts, font)) &&
            layoutByColumns(p, str, layoutFont, key, firstLeft, left, right)) {
            p.layout.reset();
            p.font = layoutFont;
            p.option = paragraphOption(ps);
            p.formats = plain ? QList<QTextLayout::FormatRange>() : std::move(formats);
            runAttrs.clear();
            settle();
            return;
        }
    }
    p.columns.clear();
    p.formats = {};

    // A paragraph laid out for the first time (most of a long script at
    // load, never drawn) keeps only what its QTextLayout is made of and its
    // lines, as one laid out by columns does: it is shaped the same way when
    // first drawn or hit. One already shaped, or the caret's, keeps its layout.
    const bool keep = p.layout || atCaret();
    std::optional<QTextLayout> scratch;
    if (keep && !p.layout) p.layout = std::make_unique<QTextLayout>(QString(), layoutFont, layoutDevice());
    if (!keep) scratch.emplace(QString(), layoutFont, layoutDevice());
    QTextLayout* layout = keep ? p.layout.get() : &*scratch;
    // Shaped here, it gives its glyphs up as any other paragraph does.
    layout->setCacheEnabled(false);
    if (glyphsKept_ == &p) glyphsKept_ = nullptr;
    layout->clearLayout();
    layout->setText(str);
    layout->setFont(layoutFont);
    layout->setFormats(plain ? QList<QTextLayout::FormatRange>() : formats);
    layout->setPreeditArea(-1, QString());

    layout->setTextOption(paragraphOption(ps));

    // The composition shows in the caret's paragraph.
    if (editor_ && !preedit_.isEmpty()) {
        const std::int64_t caret = editor_->textView().selectedRange().location;
        if (caret >= start && caret <= start + p.length) layout->setPreeditArea(int(caret - start), preedit_);
    }

    layout->beginLayout();
    for (bool first = true;; first = false) {
        QTextLine line = layout->createLine();
        if (!line.isValid()) break;
        const double x = first ? firstLeft : left;
        line.setLineWidth(std::max(1.0, right - x));
        line.setPosition(QPointF(x, 0));
    }
    layout->endLayout();
    const int lines = layout->lineCount();
    p.lines.resize(static_cast<std::size_t>(lines));
    for (int l = 0; l < lines; ++l) {
        const QTextLine line = layout->lineAt(l);
        Line& placed = p.lines[static_cast<std::size_t>(l)];
        placed.natural = onGrid(line.height() * k);
        // Unshaped, the exact indent: shaping sets the width from it, as here.
        placed.x = keep ? line.position().x() : l == 0 ? firstLeft : left;
    }
    p.shaped = keep;
    p.byWidth = !keep;
    if (!keep) {
        // Shaping lays each line out again at its width: the same breaks.
        p.columns.assign(static_cast<std::size_t>(lines), 0);
        p.lineWidth = right;
        p.font = layoutFont;
        p.option = paragraphOption(ps);
        p.formats = plain ? QList<QTextLayout::FormatRange>() : std::move(formats);
    }
    settle();
}

namespace {
// One line of a probe text at design metrics, as paragraphs are laid out.
QTextLine layOutProbe(QTextLayout& probe) {
    QTextOption option;
    option.setUseDesignMetrics(true);
    probe.setTextOption(option);
    probe.beginLayout();
    QTextLine line = probe.createLine();
    probe.endLayout();
    return line;
}
} // namespace

SPQtLayoutHost::Columns& SPQtLayoutHost::columnsFor(const QFont& font,
                                                    const std::tuple<std::string, double, bool, bool>& key) const {
    auto [it, fresh] = columns_.try_emplace(key);
    if (fresh) {
        QTextLayout probe(QStringLiteral("M"), font, layoutDevice());
        const QTextLine line = layOutProbe(probe);
        it->second.advance = int(std::lround(line.cursorToX(1) * 64));
        it->second.height = line.height();
    }
    return it->second;
}

bool SPQtLayoutHost::takesOneColumn(Columns& c, const QFont& font, char16_t ch) const {
    // Latin letters, digits, the space, the en dash (its break is checked by
    // the caller) and punctuation that never opens a break of its own, drawn
    // by the font itself at its fixed advance; anything else is shaped.
    const std::size_t slot = ch < 0x250 ? ch : ch == 0x2013 ? 0x250 : c.oneColumn.size();
    if (slot >= c.oneColumn.size()) return false;
    std::int8_t& known = c.oneColumn[slot];
    if (known >= 0) return known != 0;
    known = 0;
    static const std::u16string_view punctuation = u" .,:;!?'\"()&*@#";
    const QChar q(ch);
    if (ch != 0x2013 && !q.isLetterOrNumber() && punctuation.find(ch) == std::u16string_view::npos) return false;
    QTextLayout probe(QString(q), font, layoutDevice());
    const QTextLine line = layOutProbe(probe);
    const QGlyphRun run = probe.glyphRuns().value(0);
    known = run.glyphIndexes().size() == 1 && run.rawFont().familyName() == font.family() &&
            int(std::lround(line.cursorToX(1) * 64)) == c.advance;
    return known != 0;
}

bool SPQtLayoutHost::runsShareFont(const std::vector<const text::Font*>& runFonts, const text::Font* font) {
    // Runs that differ in decorations only (ink, highlight, underline) lay out
    // as one. Another face is shaped: the layout counts its columns otherwise.
    if (!font) return false;
    return std::all_of(runFonts.begin(), runFonts.end(), [&](const text::Font* f) { return f && *f == *font; });
}

bool SPQtLayoutHost::layoutByColumns(Para& p, const QString& str, const QFont& font,
                                     const std::tuple<std::string, double, bool, bool>& fontKey, double left0,
                                     double left, double right) const {
    Columns& c = columnsFor(font, fontKey);
    if (c.advance <= 0) return false;
    const auto n = static_cast<int>(str.size());
    for (int k = 0; k < n; ++k) {
        const char16_t ch = str[k].unicode();
        if (ch == QChar::LineSeparator) continue;
        // A dash or hyphen opens a break after it unless a space follows.
        if ((ch == u'-' || ch == u'\u2013') && k + 1 < n && str[k + 1] != QLatin1Char(' ')) return false;
        if (!takesOneColumn(c, font, ch)) return false;
    }
    // Greedy word wrap in the layout's own fixed point: a word goes on the
    // line while its end fits; spaces after it hang. A line whose first word
    // (with any spaces before it) does not fit takes as many characters as
    // fit, as the platform breaks it.
    std::vector<int> columns;
    int at = 0;
    bool forced = false; // the last line ended at a line separator
    do {
        const double w = std::max(1.0, right - (columns.empty() ? left0 : left));
        const auto fit = static_cast<std::int64_t>(w * 64);
        int end = at, cut = at;
        bool words = false; // a word stands on the line
        forced = false;
        while (end < n) {
            int wordEnd = end;
            while (wordEnd < n && str[wordEnd] != QLatin1Char(' ') && str[wordEnd] != QChar::LineSeparator) ++wordEnd;
            if (std::int64_t(wordEnd - at) * c.advance > fit) {
                if (!words) {
                    const auto fits = static_cast<int>(fit / c.advance);
                    if (at + fits <= end) return false; // spaces alone fill the line
                    cut = at + fits;
                }
                break;
            }
            words = words || wordEnd > end;
            while (wordEnd < n && str[wordEnd] == QLatin1Char(' ')) ++wordEnd;
            end = cut = wordEnd;
            if (wordEnd < n && str[wordEnd] == QChar::LineSeparator) {
                cut = wordEnd + 1;
                forced = true;
                break;
            }
        }
        columns.push_back(cut - at);
        at = cut;
    } while (at < n);
    if (forced) columns.push_back(0); // the empty line after a closing separator
    p.columns = std::move(columns);
    p.lineWidth = right;
    p.lines.assign(p.columns.size(), Line{});
    for (std::size_t l = 0; l < p.lines.size(); ++l) {
        p.lines[l].natural = onGrid(c.height * p.k);
        p.lines[l].x = l == 0 ? left0 : left;
    }
    p.shaped = false;
    p.byWidth = false;
    ++byColumnsBuilt_;
    return true;
}

std::size_t SPQtLayoutHost::paragraphsShaped() const {
    std::size_t n = 0;
    for (std::size_t i = 0; i < paras_.size(); ++i) n += paras_[i].layout ? 1 : 0;
    return n;
}

std::size_t SPQtLayoutHost::paragraphsKeepingGlyphs() const {
    std::size_t n = 0;
    for (std::size_t i = 0; i < paras_.size(); ++i) n += paras_[i].layout && paras_[i].layout->cacheEnabled() ? 1 : 0;
    return n;
}

void SPQtLayoutHost::keepGlyphs(Para& p, bool caretHere) const {
    p.layout->setCacheEnabled(caretHere);
    if (!caretHere || glyphsKept_ == &p) return;
    Para* was = std::exchange(glyphsKept_, &p);
    if (!was || !was->layout || !was->layout->cacheEnabled()) return;
    // Its lines go with its glyphs (an empty layout pass frees them): it is
    // shaped again from its columns when next drawn or hit.
    was->layout->setCacheEnabled(false);
    was->layout->beginLayout();
    was->layout->endLayout();
    was->shaped = false;
    was->positioned = false;
}

void SPQtLayoutHost::shape(std::size_t index) const {
    Para& p = paras_[index];
    if (p.shaped) return;
    p.shaped = true;
    if (!p.layout) {
        p.layout = std::make_unique<QTextLayout>(paragraphText(index), p.font, layoutDevice());
        // Laid out at its width, it was made with its font as given, not as the device resolves it.
        if (p.byWidth) p.layout->setFont(p.font);
        p.layout->setTextOption(p.option);
        if (!p.formats.isEmpty()) p.layout->setFormats(p.formats);
        p.formats = {};
    }
    const std::int64_t start = startOf(index);
    const std::int64_t caret = editor_ ? editor_->textView().selectedRange().location : -1;
    keepGlyphs(p, caret >= start && caret <= start + p.length);
    QTextLayout* layout = p.layout.get();
    layout->beginLayout();
    for (std::size_t l = 0; l < p.columns.size(); ++l) {
        QTextLine line = layout->createLine();
        if (!line.isValid()) break;
        const double left = p.lines[l].x;
        const double w = std::max(1.0, p.lineWidth - left);
        if (p.columns[l] == 0)
            line.setLineWidth(w);
        else
            line.setNumColumns(p.columns[l], w);
        line.setPosition(QPointF(left, 0));
    }
    layout->endLayout();
}

QString SPQtLayoutHost::displayedParagraph(std::int64_t offset) const {
    layoutIfNeeded();
    if (paras_.empty()) return {};
    const std::size_t k = paragraphAt(offset);
    shape(k);
    return paras_[k].layout->text();
}

std::vector<std::pair<int, int>> SPQtLayoutHost::lineSpans(std::int64_t offset) const {
    layoutIfNeeded();
    std::vector<std::pair<int, int>> out;
    if (paras_.empty()) return out;
    const std::size_t k = paragraphAt(offset);
    shape(k);
    const Para& p = paras_[k];
    for (int l = 0; l < p.layout->lineCount(); ++l)
        out.emplace_back(p.layout->lineAt(l).textStart(), p.layout->lineAt(l).textLength());
    return out;
}

} // namespace tarn
