#pragma once
// Document sync with the JavaScript layer: the document it is known to have,
// the tail metadata, the notes and the element ids; the load that merges an
// incoming document with local edits; the incremental read-back of the text;
// and the reports and passes that follow loads and edits (selection, history
// state, highlights, dual-dialogue sides, typing attributes).
#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "document/sp_dual.h"
#include "document/sp_ids.h"
#include "document/sp_para_meta.h"
#include "editor/sp_props.h"
#include "editor/sp_view_part.h"
#include "text/text_storage.h"

namespace tarn {

// The paragraph at a position: start, length with its line feed, content
// length without it, and its metadata (the tail metadata when empty).
struct SPCaretParagraph {
    std::int64_t caret = 0;
    std::int64_t start = 0;
    std::int64_t length = 0;
    std::int64_t contentLength = 0;
    std::optional<SPParaMeta> meta;

    text::TextRange range() const { return {start, length}; }
    text::TextRange content() const { return {start, contentLength}; }
};

class SPDocumentSync final : public SPViewPart {
public:
    SPDocumentSync(SPEditor& view, SPIdGenerator ids);

    // Starts the empty document and follows the text's edits for the read-back.
    void start();

    void loadDocument(const SPSharedText& json);
    // The incoming list, cleaned, ids repaired. With `sameAsKnown`, a list
    // equal to the known one is not built: the flag is set and the list is empty.
    std::optional<std::vector<SPElement>> decodeIncomingElements(const SPSharedText& json, bool* sameAsKnown = nullptr);

    SPCaretParagraph paragraphAt(std::int64_t position) const;
    SPCaretParagraph caretParagraph() const;
    std::optional<SPParaMeta> spCaretParaMeta() const;
    std::optional<std::int64_t> offsetOfElement(const std::string& id) const;
    // Keeps the tail metadata consistent with the text's end.
    void ensureTail();

    // The document read back from the text, re-reading only the paragraphs
    // changed since the last read; equal to spReadElements of the text.
    std::vector<SPElement> readElements();
    // The same read-back without a copy; valid until the next edit or read.
    const std::vector<SPElement>& readBack();
    // Paragraphs the last readElements read from the text.
    std::size_t lastReadParagraphs() const { return readCache_.lastRead; }
    // Paragraphs every read-back so far read from the text.
    std::uint64_t paragraphsRead() const { return paragraphsRead_; }
    // Forgets the read-back (after ids were renewed in place).
    void dropReadBack() { readCache_.valid = false; }
    // Forgets the last load's text: the next load reads every element.
    void forgetLoadedText() { lastText_ = LastText{}; }
    // Elements the last load read from its text, not found by their bytes.
    std::size_t lastLoadReadElements() const { return lastLoadRead_; }
    // Whether two elements of the read-back share an id.
    bool readBackRepeatsIds();
    // While one lives, the text's attribute edits only restyle: they write
    // back the tags they read, so the read-back keeps what it read.
    class RestyleScope {
    public:
        explicit RestyleScope(SPDocumentSync& sync) : sync_(sync), was_(sync.restyling_) { sync.restyling_ = true; }
        ~RestyleScope() { sync_.restyling_ = was_; }
        RestyleScope(const RestyleScope&) = delete;
        RestyleScope& operator=(const RestyleScope&) = delete;

    private:
        SPDocumentSync& sync_;
        bool was_;
    };

    void renderHighlights();
    // A report the same as the last one sent is sent again only when asked,
    // or once after forgetReports() (an undo or redo): each typed key
    // otherwise reported one selection twice and an unchanged history.
    void reportSelection(bool evenUnchanged = false);
    void reportHistoryState(bool evenUnchanged = false);
    void forgetReports();
    void refreshDualSides(const std::vector<SPElement>& elements);
    void syncTypingAttributes();
    // The selected text with line feeds for line breaks, cut at a limit.
    std::u16string selectedText(std::int64_t limit) const;

    // --- The document's state.
    const std::vector<SPElement>& known() const { return known_; }
    void setKnown(std::vector<SPElement> elements) {
        known_ = std::move(elements);
        knownSame_.tracked = false;
        lastText_.head = lastText_.tail = 0;
    }
    // The longest equal prefix of `known` and the read-back and, after it,
    // the longest equal suffix; only what the read-back replaced since the
    // last patch is compared.
    std::pair<std::size_t, std::size_t> knownEqualEnds();
    // `known` becomes the read-back, whose middle between the equal ends is all that differs.
    void adoptReadBackAsKnown(std::size_t head, std::size_t tail);
    std::optional<SPParaMeta>& tail() { return tail_; }
    const std::optional<SPParaMeta>& tail() const { return tail_; }
    // Any caller may change the bodies, so the read-back compares them again.
    SPNotesDictionary& notes() {
        ++notesVersion_;
        return notes_;
    }
    const SPNotesDictionary& notes() const { return notes_; }
    SPIdGenerator& ids() { return ids_; }
    bool hasLoaded() const { return hasLoaded_; }
    // Loads that changed the text.
    std::uint64_t textLoads() const { return textLoads_; }

private:
    void noteTextEdit(const text::TextStorage::EditInfo& info);

    std::string lastSelection_;                        // the last selection report sent, as JSON
    std::optional<std::pair<bool, bool>> lastHistory_; // the last history state sent

    std::optional<SPParaMeta> tail_;
    SPNotesDictionary notes_;
    std::uint64_t notesVersion_ = 0;
    SPIdGenerator ids_;
    std::vector<SPElement> known_;
    bool hasLoaded_ = false;
    bool restyling_ = false;
    std::uint64_t paragraphsRead_ = 0;
    std::uint64_t textLoads_ = 0;
    // The last read-back, with each element's paragraph, and the span of
    // the text changed since (in today's coordinates).
    struct ReadCache {
        bool valid = false;
        std::vector<SPElement> elements;
        std::vector<text::TextRange> ranges; // as they were when read
        std::int64_t length = 0;             // of the text when read
        bool dirty = false;
        std::int64_t dirtyStart = 0, dirtyEnd = 0;
        std::size_t lastRead = 0;
        std::uint64_t notesVersion = 0; // of the bodies compared last
        // Each id's count among the elements, and how many ids count more than one.
        std::unordered_map<std::string, std::uint32_t> idCounts;
        std::size_t repeatedIds = 0;
        void countId(const std::string& id);
        void uncountId(const std::string& id);
    };
    ReadCache readCache_;
    // The elements a load has just written, each with where its paragraph's
    // content starts and its length: the next read-back takes them as they
    // are instead of reading their paragraphs. Any later edit drops them.
    struct Loaded {
        std::vector<SPElement> elements;
        std::vector<text::TextRange> contents;
        std::size_t next = 0;
        void clear() { *this = Loaded{}; }
    };
    Loaded loaded_;
    // The elements with notes in a list read as equal to the known one.
    std::vector<std::size_t> echoNotes_;
    // The text `known` was last read from, where each of its elements lies
    // and whether `known` holds it as read (neither cleaned nor given a new
    // id when it came), and how many of `known`'s first and last elements
    // are not replaced since: a load finds those elements by their bytes.
    struct LastText {
        struct Span {
            std::size_t from = 0, to = 0;
            bool notes = false;  // the element has notes
            bool asRead = false; // `known` holds the element as read
        };
        SPSharedText text;
        std::vector<Span> spans;
        std::size_t head = 0, tail = 0;
    };
    LastText lastText_;
    std::vector<LastText::Span> spareSpans_;
    std::size_t lastLoadRead_ = 0;
    // Ids the last decode gave in place of empty or repeated ones: the
    // element's index and the id it came with.
    std::vector<std::pair<std::size_t, std::string>> renamedIds_;
    // Elements the last decode cleaned in what they say (a type it does not
    // know, a flag or link their type does not take, ...): the element's
    // index and the element as it came.
    std::vector<std::pair<std::size_t, SPElement>> cleaned_;
    // Keeps the element as it came when cleaning changed what it says.
    void noteCleaned(std::size_t index, const SPElement& came, const SPElement& clean);
    // Tells JavaScript what a load repaired, so its copy is the editor's.
    void sendRepairs(bool addedScene);
    // The loaded element whose paragraph this is, taken out of the list; null when it must be read.
    SPElement* takeLoaded(text::TextRange paragraph, const SPParaMeta& meta);
    // How much of the read-back's front and back is as it was when a reader
    // last took all of it: the last patch (`known`) and the dual sides.
    struct Unchanged {
        bool tracked = false;
        std::size_t head = 0, tail = 0;
        void narrow(std::size_t h, std::size_t t) {
            head = std::min(head, h);
            tail = std::min(tail, t);
        }
        void all() { *this = Unchanged{true, SIZE_MAX, SIZE_MAX}; }
    };
    Unchanged knownSame_, dualSame_;
    // The items the dual sides were worked out from.
    std::vector<SPDualItem> dualItems_;
    void replaceDualSides(SPDualSides sides);
};

} // namespace tarn
