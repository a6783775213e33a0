// Document sync with the JavaScript layer: the load that merges an incoming
// document with local edits, the incremental read-back, and the reports and
// passes that follow loads and edits.
#include "editor/sp_document_sync.h"

#include <algorithm>
#include <unordered_set>

#include "core/check.h"
#include "core/utf.h"
#include "document/sp_build.h"
#include "document/sp_json.h"
#include "editor/sp_editor.h"

namespace tarn {

using text::TextRange;

namespace {

constexpr std::int64_t kSPReportedTextLimit = 4000;

// Whether the element was read with note bodies other than today's.
bool notesChanged(const SPElement& e, const SPNotesDictionary& notes) {
    if (!e.notes) return false;
    for (const SPNote& n : *e.notes) {
        const auto it = notes.find(n.id);
        const SPNoteMeta now = it != notes.end() ? it->second : SPNoteMeta{"yellow", "", std::nullopt, std::nullopt};
        if (n.color != now.color || n.text != now.text || n.by != now.by || n.at != now.at) return true;
    }
    return false;
}

// Whether the bytes of one element read as `e`.
[[maybe_unused]] bool readsAs(std::string_view bytes, const SPElement& e) {
    auto list = spDecodeElements("[" + std::string(bytes) + "]");
    return list && list->size() == 1 && list->front() == e;
}

} // namespace

SPDocumentSync::SPDocumentSync(SPEditor& view, SPIdGenerator ids) : SPViewPart(view), ids_(std::move(ids)) {}

void SPDocumentSync::start() {
    textView().storage().addObserver(
        [this](const text::TextStorage&, const text::TextStorage::EditInfo& info) { noteTextEdit(info); });
    tail_ = spNewParaMeta(ids_, SPElementType::scene);
    textView().setTypingAttributes(styler().typingAttributes(*tail_, SPMark{}, kSPNormalTextSize));
    known_ = spReadElements(textView().storage(), tail_, notes_);
}

SPCaretParagraph SPDocumentSync::paragraphAt(std::int64_t position) const {
    const text::TextStorage& s = textView().storage();
    SPCaretParagraph p;
    p.caret = std::clamp<std::int64_t>(position, 0, s.length());
    const TextRange para = spParagraphAt(p.caret, s);
    p.start = para.location;
    p.length = para.length;
    p.contentLength = spParagraphContent(para, s).length;
    p.meta = para.length > 0 ? SPParaMeta::fromAttributes(s.attributes(para.location)) : tail_;
    return p;
}

SPCaretParagraph SPDocumentSync::caretParagraph() const { return paragraphAt(textView().selectedRange().location); }

std::optional<SPParaMeta> SPDocumentSync::spCaretParaMeta() const { return caretParagraph().meta; }

std::optional<std::vector<SPElement>> SPDocumentSync::decodeIncomingElements(const SPSharedText& text,
                                                                             bool* sameAsKnown) {
    const std::string& json = text.str();
    if (sameAsKnown) *sameAsKnown = false;
    std::vector<SPElement> out;
    renamedIds_.clear();
    cleaned_.clear();
    // How many elements read so far equal the known ones at their places and
    // are not copied yet: an echo of the known document builds no list.
    std::size_t equal = 0;
    bool read = false;
    // Where each element lies in this text, and whether it is what `known`
    // will hold (neither cleaned nor given a new id).
    std::vector<LastText::Span> spans;
    const auto changed = [&](std::size_t i) {
        if (i < spans.size()) spans[i].asRead = false;
    };
    {
        // The element of the last text that `known[i]` is as it was read, if any.
        const LastText& last = lastText_;
        const auto lastElementFor = [&](std::size_t i) -> std::optional<std::size_t> {
            if (i >= known_.size()) return std::nullopt;
            const std::size_t fromEnd = known_.size() - i;
            const std::size_t k = i < last.head ? i : fromEnd <= last.tail ? last.spans.size() - fromEnd : SIZE_MAX;
            if (k == SIZE_MAX || !last.spans[k].asRead) return std::nullopt;
            return k;
        };
        // The buffer of the text before the last, kept for its room.
        spans = std::move(spareSpans_);
        spans.clear();
        spans.reserve(known_.size() + 1);
        lastLoadRead_ = 0;
        SPElementsReader reader(json);
        SPElement e;
        int got = 0;
        bool roomForAll = false;
        echoNotes_.clear();
        while ((got = reader.seekElement()) > 0) {
            const std::size_t i = equal + out.size();
            const std::size_t from = reader.offset();
            // The same bytes as that element of the last text: `known[i]` without reading them.
            const auto k = lastElementFor(i);
            if (k && reader.skipElement(std::string_view(last.text.str())
                                            .substr(last.spans[*k].from, last.spans[*k].to - last.spans[*k].from))) {
                TARN_DCHECK(readsAs(std::string_view(json).substr(from, reader.offset() - from), known_[i]));
                const bool notes = last.spans[*k].notes;
                spans.push_back({from, reader.offset(), notes, true});
                if (!out.empty()) {
                    out.push_back(known_[i]);
                    continue;
                }
                if (notes) echoNotes_.push_back(i);
                ++equal;
                continue;
            }
            if ((got = reader.next(e)) < 0) break;
            ++lastLoadRead_;
            spans.push_back({from, reader.offset(), e.notes.has_value(), true});
            // An element equal to the one known at its place was cleaned when it came: an echo is not cleaned again.
            const bool same = i < known_.size() && e == known_[i];
            if (same && out.empty()) {
                if (e.notes) echoNotes_.push_back(i);
                ++equal;
                continue;
            }
            if (out.empty()) {
                out.reserve(std::max(known_.size(), equal + 1));
                out.assign(known_.begin(), known_.begin() + static_cast<std::ptrdiff_t>(equal));
                equal = 0;
            }
            if (out.size() == out.capacity() && !roomForAll) {
                // Past the known list's size (a first load): room for as many
                // elements as the text has objects, so none is moved again;
                // never more than a short element's bytes allow, whatever the
                // text's braces.
                roomForAll = true;
                const auto objects = static_cast<std::size_t>(std::count(json.begin(), json.end(), '{'));
                out.reserve(std::max(out.capacity() * 2, std::min(objects, json.size() / 16)));
            }
            if (same) {
                out.push_back(std::move(e));
                continue;
            }
            // A clean element is as it was read: the next load may find it by its bytes.
            SPElement clean = e.sanitized();
            if (!(clean == e)) {
                changed(i);
                noteCleaned(i, e, clean);
            }
            out.push_back(std::move(clean));
        }
        read = got == 0;
        if (!read) {
            out.clear();
            equal = 0;
        }
    }
    // `known` becomes the list returned: the text is kept (shared, not
    // copied) with where its elements lie, for the next load to find them again.
    const auto remember = [&](std::size_t count) {
        if (!read) {
            lastText_ = LastText{};
            return;
        }
        lastText_.text = text;
        spareSpans_ = std::move(lastText_.spans);
        lastText_.spans = std::move(spans);
        lastText_.head = lastText_.tail = count;
    };
    if (!read) {
        auto decoded = spDecodeElements(json, known_.size());
        if (!decoded) {
            if (!json.empty())
                log().error("Nelze přečíst elementsJson, dokument se nemění: ", decoded.error().describe());
            return std::nullopt;
        }
        out = std::move(*decoded);
        lastLoadRead_ = out.size();
        for (std::size_t i = 0; i < out.size(); ++i) {
            if (i < known_.size() && out[i] == known_[i]) continue;
            SPElement clean = out[i].sanitized();
            noteCleaned(i, out[i], clean);
            out[i] = std::move(clean);
        }
    }
    // Ids empty or seen before are renewed; an echo of known ids that are all
    // fine stays the known list itself.
    const bool echo = out.empty() && equal > 0 && equal == known_.size();
    const auto idsUnique = [](const std::vector<SPElement>& list) {
        std::unordered_set<std::string_view> seen;
        seen.reserve(list.size());
        for (const SPElement& e : list)
            if (e.id.empty() || !seen.insert(e.id).second) return false;
        return true;
    };
    // Known as the read-back, the read-back's id counts tell without a pass.
    const bool knownIsReadBack =
        echo && readCache_.valid && readBack().size() == known_.size() && knownEqualEnds().first == known_.size();
    const bool knownIdsUnique = knownIsReadBack
                                    ? readCache_.repeatedIds == 0 && !readCache_.idCounts.count(std::string())
                                    : echo && idsUnique(known_);
    if (echo && sameAsKnown && knownIdsUnique) {
        *sameAsKnown = true;
        remember(known_.size());
        return out;
    }
    if (out.empty() && equal > 0) out.assign(known_.begin(), known_.begin() + static_cast<std::ptrdiff_t>(equal));
    // The list never grows here, so the ids seen so far are read in place.
    std::unordered_set<std::string_view> seen;
    seen.reserve(out.size());
    for (std::size_t i = 0; i < out.size(); ++i) {
        SPElement& e = out[i];
        TARN_DCHECK(e == e.sanitized());
        if (e.id.empty() || seen.count(e.id)) {
            renamedIds_.emplace_back(i, std::move(e.id));
            e.id = ids_.nextElementId();
            changed(i);
        }
        seen.insert(e.id);
    }
    remember(out.size());
    // Room was made for as many elements as the text has objects, links and
    // notes among them: the list is kept as the known document, without it.
    if (out.capacity() - out.size() > out.size() / 8) out.shrink_to_fit();
    return out;
}

void SPDocumentSync::loadDocument(const SPSharedText& json) {
    // The same list as the known one is not built: `known` is the incoming document.
    bool sameAsKnown = false;
    auto decoded = decodeIncomingElements(json, &sameAsKnown);
    if (!decoded) return;
    std::vector<SPElement> incoming = std::move(*decoded);
    const bool addedScene = !sameAsKnown && incoming.empty();
    if (addedScene) {
        SPElement scene;
        scene.id = ids_.nextElementId();
        scene.type = "scene";
        incoming.push_back(std::move(scene));
    }
    // An echo names the known elements with notes; no pass over the others.
    const auto withNotes = [&](auto&& each) {
        if (sameAsKnown) {
            for (std::size_t i : echoNotes_) each(known_[i]);
        } else {
            for (const SPElement& e : incoming) each(e);
        }
    };
    withNotes([&](const SPElement& e) {
        if (!e.notes) return;
        for (const SPNote& n : *e.notes) {
            // Only a body that changed makes the read-back compare note bodies
            // again; one as it was is compared in place, nothing copied.
            const auto it = notes_.find(n.id);
            if (it == notes_.end() || it->second.color != n.color || it->second.text != n.text ||
                it->second.by != n.by || it->second.at != n.at) {
                notes_[n.id] = SPNoteMeta{n.color, n.text, n.by, n.at};
                ++notesVersion_;
            }
            const auto color = styler().noteColors.find(n.id);
            if (color == styler().noteColors.end())
                styler().noteColors.emplace(n.id, n.color);
            else if (color->second != n.color)
                color->second = n.color;
        }
    });

    text::TextStorage& storage = textView().storage();
    // Each local element with the paragraph it was read from: a paragraph
    // without metadata is no element and must not shift the others. The
    // read-back re-reads only what changed since the last read and the
    // elements whose note bodies the incoming document changed; its lists
    // stay as they are until the next read, the replacement below only marks
    // what it changes.
    readBack();
    struct {
        const std::vector<SPElement>& elements;
        const std::vector<TextRange>& ranges;
    } local{readCache_.elements, readCache_.ranges};
    // Without local edits the incoming document is the merge: it is not copied.
    // The read-back's tracked ends say so without comparing every element.
    const bool unedited = local.elements.size() == known_.size() && knownEqualEnds().first == known_.size();
    if (sameAsKnown) {
        if (unedited) {
            // An echo of the read-back: nothing to load, nothing to send.
            knownSame_.all();
            return;
        }
        incoming = known_;
    }
    const std::vector<SPElement> mergedStore =
        unedited ? std::vector<SPElement>{} : spMergeElements(local.elements, known_, incoming);
    known_ = std::move(incoming);
    if (addedScene || !renamedIds_.empty() || !cleaned_.empty()) sendRepairs(addedScene);
    const std::vector<SPElement>& merged = unedited ? known_ : mergedStore;
    const bool echo = merged == local.elements;
    // An echo of the read-back leaves nothing to send: the next patch compares only what changes after it.
    const bool knownIsReadBack = echo && (unedited || known_ == local.elements);
    knownSame_.tracked = false;
    if (knownIsReadBack) knownSame_.all();
    if (echo) return;

    std::optional<std::string> caretElement;
    std::int64_t caretOffset = 0;
    {
        const SPCaretParagraph p = caretParagraph();
        if (p.meta) caretElement = p.meta->id;
        caretOffset = textView().selectedRange().location - p.start;
    }
    const double rememberedY = host().contentOffset().y;
    const bool wasLoaded = hasLoaded_;
    hasLoaded_ = true;

    const std::size_t localCount = local.elements.size();
    const std::size_t mergedCount = merged.size();
    std::size_t m = 0;
    while (m < localCount && m < mergedCount && local.elements[m] == merged[m]) ++m;
    std::size_t h = 0;
    while (h < localCount - m && h < mergedCount - m &&
           local.elements[localCount - 1 - h] == merged[mergedCount - 1 - h])
        ++h;
    std::vector<SPElement> fresh(merged.begin() + static_cast<std::ptrdiff_t>(m),
                                 merged.end() - static_cast<std::ptrdiff_t>(h));

    const std::int64_t length = storage.length();
    std::int64_t start = m < localCount ? local.ranges[m].location : (m == 0 ? 0 : length);
    std::int64_t end = length;
    text::AttributedString replacement;
    std::optional<SPParaMeta> newTail;
    bool touchesTail = true;
    auto appendFresh = [&](bool lineFeedAfterLast) {
        for (std::size_t i = 0; i < fresh.size(); ++i) {
            const std::int64_t at = replacement.length();
            spAppendAttributedElement(replacement, fresh[i], lineFeedAfterLast || i + 1 < fresh.size(), notes_,
                                      styler());
            // A text paragraph's style follows its text sizes: set while the paragraph is at hand.
            if (spParseElementType(std::string_view(fresh[i].type)) == SPElementType::text)
                styler().refreshTextParagraphStyles(replacement, {at, replacement.length() - at});
        }
    };
    auto tailOfLastFresh = [&] {
        if (!fresh.empty() && fresh.back().text.empty()) newTail = fresh.back().sanitized().paraMeta();
    };

    // The replacement's paragraphs before the first fresh one: the line feed of a pure append.
    std::size_t piecesBefore = 0;
    if (m > 0 && m == localCount && h == 0) {
        // Pure append after the last paragraph.
        piecesBefore = 1;
        const auto ranges = spParagraphRanges(storage);
        const TextRange last = ranges.back();
        const std::optional<SPParaMeta> meta =
            last.length > 0 ? SPParaMeta::fromAttributes(storage.attributes(last.location)) : tail_;
        if (!meta) return;
        start = end = length;
        replacement.append(u"\n", styler().attributes(*meta, SPMark{}, std::nullopt));
        appendFresh(false);
        tailOfLastFresh();
    } else if (h == 0 && !fresh.empty()) {
        appendFresh(false);
        tailOfLastFresh();
    } else if (h == 0) {
        start = std::max<std::int64_t>(0, start - 1);
    } else {
        end = local.ranges[localCount - h].location;
        appendFresh(true);
        touchesTail = false;
    }

    const TextRange replaced{start, end - start};
    {
        text::TextStorage::Transaction t(storage);
        storage.replaceCharacters(replaced, replacement);
        // The fresh paragraphs have their styles; the one the replacement
        // begins in may be an earlier paragraph that it ends or joins.
        styler().refreshTextParagraphStyles(storage, {start, 0});
    }
    // Where each fresh element's paragraph content lies: the read-back after
    // the load takes the elements from here instead of reading them again.
    loaded_.clear();
    if (readCache_.valid && !fresh.empty()) {
        std::vector<TextRange> contents;
        contents.reserve(fresh.size() + piecesBefore);
        std::int64_t at = 0;
        const std::int64_t n = replacement.length();
        while (contents.size() < fresh.size() + piecesBefore) {
            // Found in place: the replacement is not made contiguous for this.
            std::int64_t lf = replacement.find(u'\n', at);
            if (lf < 0) lf = n;
            contents.push_back({start + at, lf - at});
            if (lf >= n) break;
            at = lf + 1;
        }
        if (contents.size() == fresh.size() + piecesBefore) {
            contents.erase(contents.begin(), contents.begin() + static_cast<std::ptrdiff_t>(piecesBefore));
            loaded_.elements = std::move(fresh);
            loaded_.contents = std::move(contents);
        }
    }
    if (touchesTail) {
        tail_ = newTail;
        const std::int64_t n = storage.length();
        if (!tail_ && !merged.empty() && merged.back().text.empty() && (n == 0 || storage.characterAt(n - 1) == u'\n'))
            tail_ = merged.back().sanitized().paraMeta();
    }
    ensureTail();
    ++textLoads_;
    log().debug("Změna z JS: ", replaced.location, "+", replaced.length, " → ", replacement.length(),
                ", historie smazána");

    SPUndoManager& history = textView().history();
    history.removeAllActions();
    history.clearRetained();
    typing().endTypingRun();
    reportHistoryState(true);

    std::int64_t caret = std::min(storage.length(), start);
    if (caretElement) {
        // The read-back has each element with its paragraph: the text's
        // attributes are not read paragraph by paragraph to find it.
        const std::vector<SPElement>& now = readBack();
        for (std::size_t i = 0; i < now.size(); ++i) {
            if (now[i].id != *caretElement) continue;
            const TextRange para = readCache_.ranges[i];
            const std::int64_t content = spParagraphContent(para, storage).length;
            caret = para.location + std::clamp<std::int64_t>(caretOffset, 0, content);
            break;
        }
    }
    textView().setSelectedRange({caret, 0});

    const double top = host().contentInset().top;
    const double x = host().contentOffset().x;
    host().setContentOffset({x, wasLoaded ? std::max(rememberedY, -top) : -top}, false);

    if (!unedited && merged != known_) patches().schedulePatch();

    smart().textChanged();
    refreshDualSides(readBack());
    patches().reportVisibleElement(true);
    geometry().updatePageViews();
    syncTypingAttributes();
    reportSelection(true);
}

void SPDocumentSync::noteCleaned(std::size_t index, const SPElement& came, const SPElement& clean) {
    if (clean == came) return;
    // A false flag or an empty list left out says the same: not told, so a
    // JavaScript layer that writes them out again never gets the same repair back.
    SPElement said = came;
    if (said.pageBreak == false) said.pageBreak.reset();
    if (said.dual == false) said.dual.reset();
    if (said.spans && said.spans->empty()) said.spans.reset();
    if (said.notes && said.notes->empty()) said.notes.reset();
    if (!(said == clean)) cleaned_.emplace_back(index, came);
}

void SPDocumentSync::sendRepairs(bool addedScene) {
    // JavaScript's copy is the list as it came; `known` the list as repaired.
    std::vector<SPElement> sent;
    if (!addedScene) {
        sent = known_;
        for (auto& [index, came] : cleaned_)
            if (index < sent.size()) sent[index] = std::move(came);
        for (const auto& [index, id] : renamedIds_)
            if (index < sent.size()) sent[index].id = id;
    }
    const SPPatch patch = spDiffElements(sent, known_);
    renamedIds_.clear();
    cleaned_.clear();
    log().debug("Dokument z JS opraven (",
                addedScene ? "prázdný seznam" : "chybějící nebo opakovaná id, vyčištěné prvky", "), posílám opravu");
    if (!patch.isEmpty()) patches().sendPatch(patch);
}

void SPDocumentSync::renderHighlights() {
    if (!host().hasTextLayout()) return;
    std::vector<TextRange> ranges;
    const text::TextStorage& storage = textView().storage();
    const std::unordered_set<std::string> ids(props().highlightIds.begin(), props().highlightIds.end());
    if (!ids.empty() && storage.length() > 0) {
        for (const TextRange& para : spParagraphRanges(storage)) {
            const auto meta = para.length > 0 ? SPParaMeta::fromAttributes(storage.attributes(para.location)) : tail_;
            if (!meta || !ids.count(meta->id)) continue;
            const TextRange content = spParagraphContent(para, storage);
            if (content.length > 0) ranges.push_back(content);
        }
    }
    host().setHighlights(ranges, text::Color::rgb8(255, 204, 0, 0.3));
}

namespace {

SPDualItem dualItem(const SPElement& e) {
    return SPDualItem{e.id, spParseElementType(std::string_view(e.type)), e.dual == true, e.pageBreak == true};
}

// Dialogue blocks and their pairing never reach past an element of another kind.
bool inDialogue(const SPDualItem& item) {
    return item.type == SPElementType::character || item.type == SPElementType::parenthetical ||
           item.type == SPElementType::dialogue;
}

} // namespace

void SPDocumentSync::refreshDualSides(const std::vector<SPElement>& elements) {
    const bool readBackItself = readCache_.valid && &elements == &readCache_.elements;
    if (readBackItself && dualSame_.tracked && readCache_.repeatedIds == 0) {
        // Only the run of dialogue around what changed since the last pass is paired again.
        const std::size_t had = dualItems_.size(), now = elements.size();
        const std::size_t head = std::min({dualSame_.head, had, now});
        const std::size_t tail = std::min({dualSame_.tail, had - head, now - head});
        std::size_t lo = head;
        while (lo > 0 && inDialogue(dualItems_[lo - 1])) --lo;
        std::size_t more = 0;
        while (more < tail && inDialogue(dualItems_[had - tail + more])) ++more;
        const std::size_t oldEnd = had - tail + more, newEnd = now - tail + more;
        std::vector<SPDualItem> window;
        window.reserve(newEnd - lo);
        for (std::size_t k = lo; k < newEnd; ++k) window.push_back(dualItem(elements[k]));
        SPDualSides& sides = styler().dualSides;
        SPDualSides before;
        for (std::size_t k = lo; k < oldEnd; ++k)
            if (auto it = sides.find(dualItems_[k].id); it != sides.end()) {
                before.insert(*it);
                sides.erase(it);
            }
        SPDualSides after = spDualSides(window);
        std::unordered_set<std::string> changed;
        for (const auto& [id, side] : before)
            if (auto it = after.find(id); it == after.end() || it->second != side) changed.insert(id);
        for (const auto& [id, side] : after)
            if (auto it = before.find(id); it == before.end() || it->second != side) changed.insert(id);
        sides.insert(after.begin(), after.end());
        // The items follow the elements: replaced in place, only a changed count moves the rest.
        const std::size_t oldCount = oldEnd - lo, newCount = newEnd - lo;
        const std::size_t common = std::min(oldCount, newCount);
        for (std::size_t k = 0; k < common; ++k) dualItems_[lo + k] = std::move(window[k]);
        const auto at = dualItems_.begin() + static_cast<std::ptrdiff_t>(lo + common);
        if (oldCount > common)
            dualItems_.erase(at, at + static_cast<std::ptrdiff_t>(oldCount - common));
        else
            dualItems_.insert(at, std::make_move_iterator(window.begin() + static_cast<std::ptrdiff_t>(common)),
                              std::make_move_iterator(window.end()));
        dualSame_.all();
        // The pairs that changed lie in the window, whose paragraphs the read-back has.
        if (!changed.empty())
            geometry().restyleParagraphs(changed, std::span(elements).subspan(lo, newEnd - lo),
                                         std::span(readCache_.ranges).subspan(lo, newEnd - lo));
        return;
    }
    std::vector<SPDualItem> items;
    items.reserve(elements.size());
    for (const SPElement& e : elements) items.push_back(dualItem(e));
    SPDualSides sides = spDualSides(items);
    dualItems_ = std::move(items);
    dualSame_.tracked = false;
    if (readBackItself) dualSame_.all();
    if (sides == styler().dualSides) return;
    std::unordered_set<std::string> changed;
    for (const auto& [id, side] : sides) {
        auto it = styler().dualSides.find(id);
        if (it == styler().dualSides.end() || it->second != side) changed.insert(id);
    }
    for (const auto& [id, side] : styler().dualSides)
        if (!sides.count(id)) changed.insert(id);
    styler().dualSides = std::move(sides);
    if (readBackItself)
        geometry().restyleParagraphs(changed, elements, readCache_.ranges);
    else
        geometry().restyleParagraphs(changed);
}

void SPDocumentSync::syncTypingAttributes() {
    const text::TextStorage& storage = textView().storage();
    const SPCaretParagraph p = caretParagraph();
    if (!p.meta) return;
    const std::int64_t caret = textView().selectedRange().location;
    const std::int64_t length = storage.length();
    if (caret > p.start && caret <= length) {
        typing().typingMark() = spMarkFromAttributes(storage.attributes(caret - 1));
    } else if (caret == p.start && p.length > 0 && caret < length && storage.characterAt(caret) != u'\n') {
        typing().typingMark() = spMarkFromAttributes(storage.attributes(caret));
    }
    const std::int64_t size = spTextSize(p.range(), storage, *p.meta);
    textView().setTypingAttributes(styler().typingAttributes(*p.meta, typing().typingMark(), size));
    // Run after every change, undo and load: the tail may have taken another type.
    host().refreshEmptyLastParagraph();
}

std::u16string SPDocumentSync::selectedText(std::int64_t limit) const {
    const TextRange sel = textView().selectedRange();
    std::u16string t = textView().storage().text(sel);
    if (static_cast<std::int64_t>(t.size()) > limit) {
        // Never end between the two halves of a surrogate pair.
        std::size_t cut = static_cast<std::size_t>(limit);
        if (cut > 0 && t[cut - 1] >= 0xD800 && t[cut - 1] <= 0xDBFF && t[cut] >= 0xDC00 && t[cut] <= 0xDFFF) --cut;
        t.resize(cut);
    }
    std::replace(t.begin(), t.end(), char16_t(0x2028), u'\n');
    return t;
}

void SPDocumentSync::reportSelection(bool evenUnchanged) {
    const text::TextStorage& storage = textView().storage();
    const text::TextStorage& s = storage;
    const TextRange sel = textView().selectedRange();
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
        payload["end"] = p.contentLength;
        if (e.meta && !e.meta->id.empty()) {
            payload["endElementId"] = e.meta->id;
            payload["endOffset"] = end - e.start;
        }
    }

    SPMark marks = typing().typingMark();
    std::optional<std::int64_t> size = typing().typingMark().size;
    std::optional<std::string> color = typing().typingMark().color;
    if (sel.length > 0) {
        marks.b = marks.i = marks.u = marks.x = true;
        storage.enumerateAttributes(sel, [&](const text::AttrDict& attrs, TextRange run) {
            if (run.length == 1 && s.characterAt(run.location) == u'\n') return;
            const SPMark m = spMarkFromAttributes(attrs);
            marks.b = marks.b && m.b;
            marks.i = marks.i && m.i;
            marks.u = marks.u && m.u;
            marks.x = marks.x && m.x;
        });
        size.reset();
        color.reset();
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
    m["size"] = isText && size ? *size : kSPNormalTextSize;
    m["color"] = isText && color ? Json(*color) : Json(nullptr);
    payload["marks"] = std::move(m);
    payload["align"] = p.meta->align ? std::string(rawName(*p.meta->align)) : std::string();
    payload["pageBreak"] = p.meta->pageBreak;
    std::string sent = payload.dump();
    if (evenUnchanged || sent != lastSelection_) {
        lastSelection_ = std::move(sent);
        view().dispatch("onEditorSelection", std::move(payload));
    }

    smart().accessoryModel().setType(p.meta->type);
    bool available = false, on = false;
    if (auto run = commands().dualRunAt(sel.location)) {
        if (auto partner = spDualPartner(run->items, run->index)) {
            available = true;
            on = !partner->isNew;
        }
    }
    smart().accessoryModel().setDualAvailable(available);
    smart().accessoryModel().setDualOn(on);
}

void SPDocumentSync::reportHistoryState(bool evenUnchanged) {
    SPUndoManager& history = textView().history();
    const std::pair<bool, bool> state{history.canUndo(), history.canRedo()};
    if (!evenUnchanged && lastHistory_ == state) return;
    lastHistory_ = state;
    view().dispatch("onHistoryChange", Json{{"canUndo", state.first}, {"canRedo", state.second}});
}

void SPDocumentSync::forgetReports() {
    lastSelection_.clear();
    lastHistory_.reset();
}

void SPDocumentSync::ensureTail() {
    const text::TextStorage& s = textView().storage();
    const std::int64_t length = s.length();
    if (length > 0 && s.characterAt(length - 1) != u'\n') {
        tail_.reset();
        return;
    }
    if (tail_) return;
    SPElementType type = SPElementType::scene;
    if (length > 0) {
        const auto before = paragraphAt(length - 1).meta;
        if (before) {
            switch (before->type) {
            case SPElementType::character:
            case SPElementType::parenthetical: type = SPElementType::dialogue; break;
            case SPElementType::transition: type = SPElementType::scene; break;
            default: type = before->type;
            }
        }
    }
    tail_ = spNewParaMeta(ids_, type);
}

void SPDocumentSync::noteTextEdit(const text::TextStorage::EditInfo& info) {
    if (restyling_ && !(info.mask & text::kEditedCharacters)) return;
    loaded_.clear();
    ReadCache& c = readCache_;
    if (!c.valid) return;
    // The edited span in today's coordinates, and where it ended before.
    const std::int64_t start = info.editedRange.location;
    const std::int64_t end = info.editedRange.end();
    const std::int64_t oldEnd = end - info.changeInLength;
    if (!c.dirty) {
        c.dirty = true;
        c.dirtyStart = start;
        c.dirtyEnd = end;
        return;
    }
    // The old span's end moves with the text after the edit.
    const std::int64_t de = c.dirtyEnd;
    c.dirtyStart = std::min(c.dirtyStart, start);
    c.dirtyEnd = std::max(de <= start ? de : de >= oldEnd ? de + info.changeInLength : end, end);
}

std::vector<SPElement> SPDocumentSync::readElements() { return readBack(); }

void SPDocumentSync::ReadCache::countId(const std::string& id) {
    if (++idCounts[id] == 2) ++repeatedIds;
}

void SPDocumentSync::ReadCache::uncountId(const std::string& id) {
    const auto it = idCounts.find(id);
    if (it == idCounts.end()) return;
    if (--it->second == 1) --repeatedIds;
    if (it->second == 0) idCounts.erase(it);
}

bool SPDocumentSync::readBackRepeatsIds() {
    readBack();
    return readCache_.repeatedIds > 0;
}

std::pair<std::size_t, std::size_t> SPDocumentSync::knownEqualEnds() {
    const std::vector<SPElement>& now = readBack();
    const std::size_t n = std::min(known_.size(), now.size());
    std::size_t m = knownSame_.tracked ? std::min(knownSame_.head, n) : 0;
    while (m < n && known_[m] == now[m]) ++m;
    std::size_t h = knownSame_.tracked ? std::min(knownSame_.tail, n - m) : 0;
    while (h < n - m && known_[known_.size() - 1 - h] == now[now.size() - 1 - h]) ++h;
    // Kept: the next call compares only what the read-back replaces after this one.
    knownSame_ = Unchanged{true, m, h};
    return {m, h};
}

void SPDocumentSync::adoptReadBackAsKnown(std::size_t head, std::size_t tail) {
    const std::vector<SPElement>& now = readBack();
    const std::size_t had = known_.size() - head - tail, fresh = now.size() - head - tail;
    const std::size_t common = std::min(had, fresh);
    for (std::size_t k = head; k < head + common; ++k) known_[k] = now[k];
    const auto at = known_.begin() + static_cast<std::ptrdiff_t>(head + common);
    if (had > common)
        known_.erase(at, at + static_cast<std::ptrdiff_t>(had - common));
    else
        known_.insert(at, now.begin() + static_cast<std::ptrdiff_t>(head + common),
                      now.end() - static_cast<std::ptrdiff_t>(tail));
    knownSame_.all();
    lastText_.head = std::min(lastText_.head, head);
    lastText_.tail = std::min(lastText_.tail, tail);
}

const std::vector<SPElement>& SPDocumentSync::readBack() {
    const text::TextStorage& storage = textView().storage();
    const std::int64_t length = storage.length();
    ReadCache& c = readCache_;
    if (!c.valid) {
        SPReadBack all = spReadElementsWithRanges(storage, tail_, notes_);
        c = ReadCache{};
        c.valid = true;
        c.elements = std::move(all.elements);
        c.ranges = std::move(all.ranges);
        c.length = length;
        c.lastRead = c.elements.size();
        paragraphsRead_ += c.lastRead;
        c.notesVersion = notesVersion_;
        for (const SPElement& e : c.elements) c.countId(e.id);
        knownSame_.tracked = false;
        dualSame_.tracked = false;
        return c.elements;
    }
    // Paragraphs wholly before or after the changed span read back as before;
    // the empty last paragraph is read again, since the tail changes by itself.
    // Only the last range can be empty, and the ranges follow each other, so
    // both ends are found by halving.
    const std::int64_t delta = length - c.length;
    const std::int64_t ds = c.dirty ? c.dirtyStart : length;
    const std::int64_t de = c.dirty ? c.dirtyEnd : length;
    const std::size_t n = c.elements.size();
    const auto before = [&](std::size_t i) { return c.ranges[i].length > 0 && c.ranges[i].end() < ds; };
    const auto after = [&](std::size_t i) { return c.ranges[i].length > 0 && c.ranges[i].location + delta > de; };
    std::size_t prefix = 0;
    for (std::size_t hi = n; prefix < hi;) {
        const std::size_t mid = prefix + (hi - prefix) / 2;
        if (before(mid))
            prefix = mid + 1;
        else
            hi = mid;
    }
    // An empty last paragraph (the tail) is never after the change; the
    // paragraphs before it may be, and then it alone is read again below
    // rather than every paragraph from the change down to it.
    const bool emptyTail =
        n > 0 && c.ranges[n - 1].length == 0 && tail_ && length > 0 && storage.characterAt(length - 1) == u'\n';
    const std::size_t searched = emptyTail ? n - 1 : n;
    std::size_t suffix = 0;
    if (searched > prefix && after(searched - 1)) {
        std::size_t lo = prefix, hi = searched - 1; // the first of the suffix lies in [lo, hi]
        while (lo < hi) {
            const std::size_t mid = lo + (hi - lo) / 2;
            if (after(mid))
                hi = mid;
            else
                lo = mid + 1;
        }
        suffix = n - lo;
    }
    const bool rereadTail = emptyTail && suffix > 0;
    const std::int64_t from = prefix > 0 ? c.ranges[prefix - 1].end() : 0;
    const std::int64_t to = suffix > 0 ? c.ranges[n - suffix].location + delta : length + 1;

    std::vector<SPElement> middle;
    std::vector<text::TextRange> middleRanges;
    middleRanges.reserve(loaded_.elements.size() + 2);
    // While every element is the load's own at its place, none is moved:
    // the load's list becomes the middle, as a large load reads back. An
    // element the load cannot vouch for is read into its place.
    Loaded& l = loaded_;
    std::size_t inPlace = 0;
    bool allInPlace = true;
    const auto settleInPlace = [&] {
        if (!allInPlace) return;
        allInPlace = false;
        middle.reserve(l.elements.size() + 2);
        for (std::size_t k = 0; k < inPlace; ++k) middle.push_back(std::move(l.elements[k]));
    };
    for (std::int64_t pos = from;;) {
        const text::TextRange r = spParagraphAt(pos, storage);
        if (r.location >= to) break;
        const auto meta = r.length > 0 ? SPParaMeta::fromAttributes(storage.attributes(r.location)) : tail_;
        if (meta) {
            SPElement* e = takeLoaded(r, *meta);
            TARN_DCHECK(!e || *e == spReadParagraph(storage, r, *meta, notes_));
            const bool slot = allInPlace && inPlace < l.elements.size() &&
                              (e ? e == &l.elements[inPlace]
                                 : l.next == inPlace && l.contents[inPlace] == spParagraphContent(r, storage));
            if (slot) {
                if (!e) l.elements[inPlace] = spReadParagraph(storage, r, *meta, notes_);
                ++inPlace;
            } else {
                settleInPlace();
                middle.push_back(e ? std::move(*e) : spReadParagraph(storage, r, *meta, notes_));
            }
            middleRanges.push_back(r);
        }
        if (r.length == 0 || (r.end() >= length && storage.characterAt(length - 1) != u'\n')) break;
        pos = r.end();
    }
    if (allInPlace && inPlace == l.elements.size())
        middle = std::move(l.elements);
    else
        settleInPlace();
    loaded_.clear();
    const std::size_t fresh = middle.size();
    if (delta != 0)
        for (std::size_t i = n - suffix; i < n; ++i) c.ranges[i].location += delta;
    // The middle is replaced in place; only a changed count moves the elements after it.
    const std::size_t had = n - suffix - prefix;
    const std::size_t common = std::min(had, fresh);
    // Elements read again as they were do not count as changed for the readers that track changes.
    std::size_t sameFront = 0;
    while (sameFront < common && middle[sameFront] == c.elements[prefix + sameFront]) ++sameFront;
    std::size_t sameBack = 0;
    while (sameBack < common - sameFront && middle[fresh - 1 - sameBack] == c.elements[prefix + had - 1 - sameBack])
        ++sameBack;
    if (sameFront < common || had != fresh) {
        knownSame_.narrow(prefix + sameFront, suffix + sameBack);
        dualSame_.narrow(prefix + sameFront, suffix + sameBack);
    }
    if (had == n) {
        // All of it read again (a large load's read-back): taken as it is.
        c.idCounts.clear();
        c.repeatedIds = 0;
        c.idCounts.reserve(fresh);
        c.elements = std::move(middle);
        c.ranges = std::move(middleRanges);
    } else {
        for (std::size_t k = prefix; k < prefix + had; ++k) c.uncountId(c.elements[k].id);
        for (std::size_t k = 0; k < common; ++k) {
            c.elements[prefix + k] = std::move(middle[k]);
            c.ranges[prefix + k] = middleRanges[k];
        }
        const auto at = static_cast<std::ptrdiff_t>(prefix + common);
        if (had > common) {
            const auto gone = static_cast<std::ptrdiff_t>(had - common);
            c.elements.erase(c.elements.begin() + at, c.elements.begin() + at + gone);
            c.ranges.erase(c.ranges.begin() + at, c.ranges.begin() + at + gone);
        } else if (fresh > common) {
            const auto from = static_cast<std::ptrdiff_t>(common);
            c.elements.insert(c.elements.begin() + at, std::make_move_iterator(middle.begin() + from),
                              std::make_move_iterator(middle.end()));
            c.ranges.insert(c.ranges.begin() + at, middleRanges.begin() + from, middleRanges.end());
        }
    }
    for (std::size_t k = prefix; k < prefix + fresh; ++k) c.countId(c.elements[k].id);
    c.length = length;
    c.dirty = false;
    c.lastRead = fresh;
    paragraphsRead_ += fresh;
    if (rereadTail) {
        const std::size_t last = c.elements.size() - 1;
        SPElement read = spReadParagraph(storage, text::TextRange{length, 0}, *tail_, notes_);
        c.ranges[last] = text::TextRange{length, 0};
        if (!(read == c.elements[last])) {
            c.uncountId(c.elements[last].id);
            c.elements[last] = std::move(read);
            c.countId(c.elements[last].id);
            knownSame_.narrow(last, 0);
            dualSame_.narrow(last, 0);
        }
        ++c.lastRead;
        ++paragraphsRead_;
    }
    // A note body is one for every paragraph carrying its id, so a change
    // made through one paragraph (or a load) changes the others' read-back.
    if (c.notesVersion == notesVersion_) return c.elements;
    c.notesVersion = notesVersion_;
    const std::size_t count = c.elements.size();
    for (std::size_t i = 0; i < count; ++i) {
        if ((i >= prefix && i < prefix + fresh) || !notesChanged(c.elements[i], notes_)) continue;
        const text::TextRange r = c.ranges[i];
        const auto meta = r.length > 0 ? SPParaMeta::fromAttributes(storage.attributes(r.location)) : tail_;
        if (!meta) continue;
        c.uncountId(c.elements[i].id);
        c.elements[i] = spReadParagraph(storage, r, *meta, notes_);
        c.countId(c.elements[i].id);
        knownSame_.narrow(i, count - 1 - i);
        dualSame_.narrow(i, count - 1 - i);
        ++c.lastRead;
        ++paragraphsRead_;
    }
    return c.elements;
}

SPElement* SPDocumentSync::takeLoaded(text::TextRange paragraph, const SPParaMeta& meta) {
    Loaded& l = loaded_;
    while (l.next < l.contents.size() && l.contents[l.next].location < paragraph.location) ++l.next;
    if (l.next >= l.contents.size()) return nullptr;
    const TextRange content = spParagraphContent(paragraph, textView().storage());
    if (!(l.contents[l.next] == content)) return nullptr;
    SPElement& e = l.elements[l.next];
    // Note bodies come from the shared dictionary, spans go through the
    // character marks and a link is kept joined in one attribute: such
    // elements are read from the text.
    const auto joinable = [](const std::string& part) { return part.find('\x1F') == std::string::npos; };
    if (e.id != meta.id || e.notes || e.spans ||
        (e.link && !(joinable(e.link->kind) && joinable(e.link->id) && joinable(e.link->name))))
        return nullptr;
    ++l.next;
    return &e;
}

std::optional<std::int64_t> SPDocumentSync::offsetOfElement(const std::string& id) const {
    const text::TextStorage& storage = textView().storage();
    for (const TextRange& para : spParagraphRanges(storage)) {
        const auto meta = para.length > 0 ? SPParaMeta::fromAttributes(storage.attributes(para.location)) : tail_;
        if (meta && meta->id == id) return para.location;
    }
    return std::nullopt;
}

} // namespace tarn
