#pragma once
// Document sync with the JavaScript layer: the document it is known to have,
// the tail metadata, the notes and the element ids; the load that merges an
// incoming document with local edits; the incremental read-back of the text;
// and the reports and passes that follow loads and edits (selection, history
// state, highlights, dual-dialogue sides, typing attributes).
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "document/sp_ids.h"
#include "document/sp_para_meta.h"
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
    SPDocumentSync(TarnScreenplayView& view, SPIdGenerator ids);

    // Starts the empty document and follows the text's edits for the read-back.
    void start();

    void loadDocument(const std::string& json);
    std::optional<std::vector<SPElement>> decodeIncomingElements(const std::string& json);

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
    // Forgets the read-back (after ids were renewed in place).
    void dropReadBack() { readCache_.valid = false; }

    void renderHighlights();
    void reportSelection();
    void reportHistoryState();
    void refreshDualSides(const std::vector<SPElement>& elements);
    void syncTypingAttributes();
    // The selected text with line feeds for line breaks, cut at a limit.
    std::u16string selectedText(std::int64_t limit) const;

    // --- The document's state.
    const std::vector<SPElement>& known() const { return known_; }
    void setKnown(std::vector<SPElement> elements) { known_ = std::move(elements); }
    std::vector<SPElement>& knownForUpdate() { return known_; }
    std::optional<SPParaMeta>& tail() { return tail_; }
    const std::optional<SPParaMeta>& tail() const { return tail_; }
    SPNotesDictionary& notes() { return notes_; }
    const SPNotesDictionary& notes() const { return notes_; }
    SPIdGenerator& ids() { return ids_; }
    bool hasLoaded() const { return hasLoaded_; }
    // Loads that changed the text.
    std::uint64_t textLoads() const { return textLoads_; }

private:
    void noteTextEdit(const text::TextStorage::EditInfo& info);

    std::optional<SPParaMeta> tail_;
    SPNotesDictionary notes_;
    SPIdGenerator ids_;
    std::vector<SPElement> known_;
    bool hasLoaded_ = false;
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
    };
    ReadCache readCache_;
};

} // namespace tarn
