// Document sync with the JavaScript layer: the load that merges an incoming
// document with local edits, and the reports and passes that follow it.
#include <algorithm>
#include <unordered_set>

#include "core/utf.h"
#include "document/sp_build.h"
#include "editor/tarn_screenplay_view.h"

namespace tarn {

using text::TextRange;

namespace {

// Counted in UTF-16 units, as selectedText() cuts before the conversion to UTF-8; the reported
// string can therefore take more bytes than this.
constexpr std::int64_t kSPReportedTextLimit = 4000;

} // namespace

// Describes the paragraph around a position, which is first clamped to the document. length
// includes the line terminator and contentLength does not. An empty final paragraph takes its
// metadata from tail_, as it has no characters to carry attributes.
SPCaretParagraph TarnScreenplayView::paragraphAt(std::int64_t position) const {
    const text::TextStorage& s = textView_.storage();
    SPCaretParagraph p;
    p.caret = std::clamp<std::int64_t>(position, 0, s.length());
    const TextRange para = spParagraphAt(p.caret, s.string());
    p.start = para.location;
    p.length = para.length;
    p.contentLength = spParagraphContent(para, s.string()).length;
    p.meta = para.length > 0 ? SPParaMeta::fromAttributes(s.attributes(para.location)) : tail_;
    return p;
}

SPCaretParagraph TarnScreenplayView::caretParagraph() const {
    return paragraphAt(textView_.selectedRange().location);
}

std::optional<SPParaMeta> TarnScreenplayView::spCaretParaMeta() const { return caretParagraph().meta; }

// Returns nothing when the JSON cannot be decoded, which makes loadDocument() leave the document
// as it is. An empty string fails without an error in the log.
std::optional<std::vector<SPElement>> TarnScreenplayView::decodeIncomingElements(const std::string& json) {
    auto decoded = spDecodeElements(json);
    if (!decoded) {
        if (!json.empty()) log().error("Nelze přečíst elementsJson, dokument se nemění: ", decoded.error().describe());
        return std::nullopt;
    }
    std::vector<SPElement> out;
    out.reserve(decoded->size());
    std::unordered_set<std::string> seen;
    for (const SPElement& e : *decoded) {
        SPElement clean = e.sanitized();
        // Merging and caret restoring find elements by id, so ids must be present and unique. The
        // first holder keeps its id and a later duplicate gets a new one: "a", "a", "b" becomes
        // "a", a fresh id, "b".
        if (clean.id.empty() || seen.count(clean.id)) clean.id = ids_.nextElementId();
        seen.insert(clean.id);
        out.push_back(std::move(clean));
    }
    return out;
}

// Merges the incoming document with local edits and replaces just the span of paragraphs that
// differs. The order matters: notes are taken in first, the caret and scroll position are saved
// before the text changes, and tail_, history, caret and reports are settled after it.
void TarnScreenplayView::loadDocument(const std::string& json) {
    auto decoded = decodeIncomingElements(json);
    if (!decoded) return;
    std::vector<SPElement> incoming = std::move(*decoded);
    // An empty document still needs one element to hold the caret, so it becomes a single empty
    // scene.
    if (incoming.empty()) {
        SPElement scene;
        scene.id = ids_.nextElementId();
        scene.type = "scene";
        incoming.push_back(std::move(scene));
    }
    // Notes are added or overwritten here and not removed. This must precede the read-back and the
    // building of new text, as both are given notes_.
    for (const SPElement& e : incoming) {
        if (!e.notes) continue;
        for (const SPNote& n : *e.notes) {
            notes_[n.id] = SPNoteMeta{n.color, n.text, n.by, n.at};
            styler_.noteColors[n.id] = n.color;
        }
    }

    text::TextStorage& storage = textView_.storage();
    // Each local element with the paragraph it was read from: a paragraph
    // without metadata is no element and must not shift the others. Read
    // with the incoming note bodies, it is the read-back from here on; the
    // replacement below marks what it changes.
    const SPReadBack local = spReadElementsWithRanges(storage, tail_, notes_);
    readCache_ = ReadCache{true, local.elements, local.ranges, storage.length(), false, 0, 0, local.elements.size()};
    // known_ is still the document from the previous load and serves as the common base for
    // telling local changes from incoming ones. It may be replaced only after the merge.
    const std::vector<SPElement> merged = spMergeElements(local.elements, known_, incoming);
    known_ = incoming;
    if (merged == local.elements) return;

    std::optional<std::string> caretElement;
    std::int64_t caretOffset = 0;
    {
        // The caret is remembered as an element id and an offset, because absolute positions shift
        // when text before it changes.
        const SPCaretParagraph p = caretParagraph();
        if (p.meta) caretElement = p.meta->id;
        caretOffset = textView_.selectedRange().location - p.start;
    }
    const double rememberedY = host_->contentOffset().y;
    const bool wasLoaded = hasLoaded_;
    hasLoaded_ = true;

    const std::size_t localCount = local.elements.size();
    const std::size_t mergedCount = merged.size();
    // m counts equal elements from the front and h from the back. Local A, B, C against merged A,
    // X, C gives m = 1 and h = 1, so X alone is rebuilt.
    std::size_t m = 0;
    while (m < localCount && m < mergedCount && local.elements[m] == merged[m]) ++m;
    std::size_t h = 0;
    // Subtracting m keeps the two runs from overlapping. For local A, A and merged A, m is 1 and h
    // must stay 0, or the same element would be counted twice.
    while (h < localCount - m && h < mergedCount - m &&
           local.elements[localCount - 1 - h] == merged[mergedCount - 1 - h])
        ++h;
    const std::vector<SPElement> fresh(merged.begin() + static_cast<std::ptrdiff_t>(m),
                                       merged.end() - static_cast<std::ptrdiff_t>(h));

    const std::int64_t length = storage.length();
    // Starts at the first differing paragraph, or at the end of the text when all local elements
    // are kept.
    std::int64_t start = m < localCount ? local.ranges[m].location : (m == 0 ? 0 : length);
    std::int64_t end = length;
    text::AttributedString replacement;
    std::optional<SPParaMeta> newTail;
    bool touchesTail = true;
    auto appendFresh = [&](bool lineFeedAfterLast) {
        for (std::size_t i = 0; i < fresh.size(); ++i)
            replacement.append(
                spAttributedElement(fresh[i], lineFeedAfterLast || i + 1 < fresh.size(), notes_, styler_));
    };
    // An empty last element contributes no characters, so its metadata has to be carried
    // separately into tail_.
    auto tailOfLastFresh = [&] {
        if (!fresh.empty() && fresh.back().text.empty()) newTail = fresh.back().sanitized().paraMeta();
    };

    if (m > 0 && m == localCount && h == 0) {
        // Pure append after the last paragraph.
        const auto ranges = spParagraphRanges(storage.string());
        const TextRange last = ranges.back();
        const std::optional<SPParaMeta> meta =
            last.length > 0 ? SPParaMeta::fromAttributes(storage.attributes(last.location)) : tail_;
        if (!meta) return;
        start = end = length;
        // This line feed ends the paragraph that used to be last, so it carries that paragraph's
        // attributes and not those of the element that follows.
        replacement.append(u"\n", styler_.attributes(*meta, SPMark{}, std::nullopt));
        appendFresh(false);
        tailOfLastFresh();
    } else if (h == 0 && !fresh.empty()) {
        appendFresh(false);
        tailOfLastFresh();
    } else if (h == 0) {
        // Elements were removed from the end and none added. The line feed before them goes as
        // well, or an extra empty paragraph would remain: in "A\nB" with B removed, start moves
        // from 2 to 1 and leaves "A".
        start = std::max<std::int64_t>(0, start - 1);
    } else {
        // Kept paragraphs follow, so the replacement stops where the first of them begins and each
        // new element needs its own line feed. The document's end is unchanged, and so is tail_.
        end = local.ranges[localCount - h].location;
        appendFresh(true);
        touchesTail = false;
    }

    const TextRange replaced{start, end - start};
    {
        text::TextStorage::Transaction t(storage);
        storage.replaceCharacters(replaced, replacement);
        styler_.refreshTextParagraphStyles(storage, {start, replacement.length()});
    }
    if (touchesTail) {
        tail_ = newTail;
        const std::u16string& s = storage.string();
        // Covers a removal that leaves an empty element last. For "A", "" and "C" with C removed,
        // the text becomes "A\n" and the empty element survives only as tail_.
        if (!tail_ && !merged.empty() && merged.back().text.empty() && (s.empty() || s.back() == u'\n'))
            tail_ = merged.back().sanitized().paraMeta();
    }
    ensureTail();
    ++textLoads_;
    log().debug("Změna z JS: ", replaced.location, "+", replaced.length, " → ", replacement.length(),
                ", historie smazána");

    SPUndoManager& history = textView_.history();
    // Recorded steps describe the text before the replacement, so undo cannot reach back past a
    // load that changed the document. The typing run is ended with them, and the new state is
    // reported.
    history.removeAllActions();
    history.clearRetained();
    typingRun_.reset();
    reportHistoryState();

    // The fallback is the start of the change, used when the caret's element is gone.
    std::int64_t caret = std::min(storage.length(), start);
    if (caretElement) {
        for (const TextRange& para : spParagraphRanges(storage.string())) {
            const auto meta = para.length > 0 ? SPParaMeta::fromAttributes(storage.attributes(para.location)) : tail_;
            if (meta && meta->id == *caretElement) {
                const std::int64_t content = spParagraphContent(para, storage.string()).length;
                // The element may have become shorter: an offset of 7 in a text that now has 4
                // units puts the caret at 4.
                caret = para.location + std::clamp<std::int64_t>(caretOffset, 0, content);
                break;
            }
        }
    }
    textView_.setSelectedRange({caret, 0});

    const double top = host_->contentInset().top;
    const double x = host_->contentOffset().x;
    // The first load that changes the text starts at the top, just below the inset. Later ones
    // keep the reader's vertical position.
    host_->setContentOffset({x, wasLoaded ? std::max(rememberedY, -top) : -top}, false);

    // A difference means that local edits survived the merge, so the JavaScript side has to be
    // sent a patch.
    if (merged != incoming) schedulePatch();

    if (entityCards_) {
        entityCards_->lastTextChange = mainQueue().now();
        entityCards_->clearHover();
        if (entityCards_->isShowing()) entityCards_->dismiss();
    }
    refreshDualSides(spReadElements(storage, tail_, notes_));
    reportVisibleElement(true);
    updatePageViews();
    // Comes before reportSelection(), which reads typingMark_ when nothing is selected.
    syncTypingAttributes();
    reportSelection();
}

// Marks the content of paragraphs whose id is in highlightIds, without their line terminators. The
// host is called even with an empty list, so clearing the ids reaches it too.
void TarnScreenplayView::renderHighlights() {
    if (!host_->hasTextLayout()) return;
    std::vector<TextRange> ranges;
    const text::TextStorage& storage = textView_.storage();
    const std::unordered_set<std::string> ids(props_.highlightIds.begin(), props_.highlightIds.end());
    if (!ids.empty() && storage.length() > 0) {
        for (const TextRange& para : spParagraphRanges(storage.string())) {
            const auto meta = para.length > 0 ? SPParaMeta::fromAttributes(storage.attributes(para.location)) : tail_;
            if (!meta || !ids.count(meta->id)) continue;
            const TextRange content = spParagraphContent(para, storage.string());
            if (content.length > 0) ranges.push_back(content);
        }
    }
    host_->setHighlights(ranges, text::Color::rgb8(255, 204, 0, 0.3));
}

// Recomputes the sides of dual dialogue and restyles just the paragraphs whose side changed.
void TarnScreenplayView::refreshDualSides(const std::vector<SPElement>& elements) {
    std::vector<SPDualItem> items;
    items.reserve(elements.size());
    for (const SPElement& e : elements)
        items.push_back(SPDualItem{e.id, spParseElementType(std::string_view(e.type)), e.dual == true,
                                   e.pageBreak == true});
    SPDualSides sides = spDualSides(items);
    if (sides == styler_.dualSides) return;
    std::unordered_set<std::string> changed;
    for (const auto& [id, side] : sides) {
        auto it = styler_.dualSides.find(id);
        if (it == styler_.dualSides.end() || it->second != side) changed.insert(id);
    }
    // The loop above finds new and altered sides, this one those that disappeared. Going from {a,
    // b} to {a, c} with a unchanged yields b and c.
    for (const auto& [id, side] : styler_.dualSides)
        if (!sides.count(id)) changed.insert(id);
    // Stored before restyling, which works with the styler's current state.
    styler_.dualSides = std::move(sides);
    restyleParagraphs(changed);
}

// Makes the next typed character match its surroundings. Inside a paragraph it takes the mark of
// the character before the caret, at the start that of the character after it. In an empty
// paragraph neither applies, and typingMark_ keeps its value.
void TarnScreenplayView::syncTypingAttributes() {
    const text::TextStorage& storage = textView_.storage();
    const SPCaretParagraph p = caretParagraph();
    if (!p.meta) return;
    const std::int64_t caret = textView_.selectedRange().location;
    const std::int64_t length = storage.length();
    if (caret > p.start && caret <= length) {
        typingMark_ = spMarkFromAttributes(storage.attributes(caret - 1));
    } else if (caret == p.start && p.length > 0 && caret < length &&
               storage.string()[static_cast<std::size_t>(caret)] != u'\n') {
        typingMark_ = spMarkFromAttributes(storage.attributes(caret));
    }
    const std::int64_t size = spTextSize(p.range(), storage, *p.meta);
    textView_.setTypingAttributes(styler_.typingAttributes(*p.meta, typingMark_, size));
}

std::u16string TarnScreenplayView::selectedText(std::int64_t limit) const {
    const TextRange sel = textView_.selectedRange();
    std::u16string t = textView_.storage().string().substr(static_cast<std::size_t>(sel.location),
                                                           static_cast<std::size_t>(sel.length));
    if (static_cast<std::int64_t>(t.size()) > limit) {
        // Never end between the two halves of a surrogate pair.
        std::size_t cut = static_cast<std::size_t>(limit);
        // Reading t[cut] is in range because the text is longer than the limit here. With a limit
        // of 4000 and a pair at 3999 and 4000, the cut moves to 3999.
        if (cut > 0 && t[cut - 1] >= 0xD800 && t[cut - 1] <= 0xDBFF && t[cut] >= 0xDC00 && t[cut] <= 0xDFFF) --cut;
        t.resize(cut);
    }
    std::replace(t.begin(), t.end(), char16_t(0x2028), u'\n');
    return t;
}

// Sends the selection and its formatting to JavaScript, then updates the accessory bar. Offsets
// are relative to their paragraph, not to the document.
void TarnScreenplayView::reportSelection() {
    const text::TextStorage& storage = textView_.storage();
    const std::u16string& s = storage.string();
    const TextRange sel = textView_.selectedRange();
    const SPCaretParagraph p = caretParagraph();
    if (!p.meta) return;

    Json payload = Json::object();
    payload["elementId"] = p.meta->id;
    payload["start"] = sel.location - p.start;
    payload["activeType"] = std::string(rawName(p.meta->type));
    const std::int64_t end = sel.location + sel.length;
    const SPCaretParagraph e = paragraphAt(end);
    if (e.start == p.start) {
        payload["end"] = end - p.start;
    } else {
        // For a selection across paragraphs, end stops at the first one's content and the real end
        // is given separately. With paragraphs at 10 (content 5) and 16, selecting 12 to 18
        // reports start 2, end 5 and endOffset 2.
        payload["end"] = p.contentLength;
        if (e.meta && !e.meta->id.empty()) {
            payload["endElementId"] = e.meta->id;
            payload["endOffset"] = end - e.start;
        }
    }

    SPMark marks = typingMark_;
    std::optional<std::int64_t> size = typingMark_.size;
    std::optional<std::string> color = typingMark_.color;
    if (sel.length > 0) {
        // A style counts as on only if all the selected runs have it, so the flags start as true
        // and are narrowed run by run. A lone line feed is skipped so that its attributes do not
        // switch a style off.
        marks.b = marks.i = marks.u = marks.x = true;
        storage.enumerateAttributes(sel, [&](const text::AttrDict& attrs, TextRange run) {
            if (run.length == 1 && s[static_cast<std::size_t>(run.location)] == u'\n') return;
            const SPMark m = spMarkFromAttributes(attrs);
            marks.b = marks.b && m.b;
            marks.i = marks.i && m.i;
            marks.u = marks.u && m.u;
            marks.x = marks.x && m.x;
        });
        size.reset();
        color.reset();
        // Size and colour cannot be combined like the flags, so the first selected character
        // stands for the whole selection.
        if (sel.location < storage.length()) {
            const SPMark first = spMarkFromAttributes(storage.attributes(sel.location));
            size = first.size;
            color = first.color;
        }
    }
    const bool isText = p.meta->type == SPElementType::text;
    payload["text"] = sel.length > 0 ? utf16ToUtf8(selectedText(kSPReportedTextLimit)) : std::string();
    Json m = Json::object();
    m["b"] = marks.b;
    m["i"] = marks.i;
    m["u"] = marks.u;
    m["x"] = marks.x;
    // Size and colour are reported for text paragraphs; other types get the normal size and null.
    m["size"] = isText && size ? *size : kSPNormalTextSize;
    m["color"] = isText && color ? Json(*color) : Json(nullptr);
    payload["marks"] = std::move(m);
    payload["align"] = p.meta->align ? std::string(rawName(*p.meta->align)) : std::string();
    payload["pageBreak"] = p.meta->pageBreak;
    dispatch("onEditorSelection", std::move(payload));

    accessoryModel_.setType(p.meta->type);
    bool available = false, on = false;
    // The dual switch is offered when the paragraph's run has a partner for it, and shown as on
    // when that pairing already exists.
    if (auto run = dualRunAt(sel.location)) {
        if (auto partner = spDualPartner(run->items, run->index)) {
            available = true;
            on = !partner->isNew;
        }
    }
    accessoryModel_.setDualAvailable(available);
    accessoryModel_.setDualOn(on);
}

void TarnScreenplayView::reportHistoryState() {
    SPUndoManager& history = textView_.history();
    dispatch("onHistoryChange", Json{{"canUndo", history.canUndo()}, {"canRedo", history.canRedo()}});
}

} // namespace tarn
