#pragma once
// The editor commands from the JavaScript layer and the menus: formatting,
// element types, dual dialogue, page breaks, navigation, element insertion,
// the screenplay clipboard, and note requests with the notes they attach.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "document/sp_dual.h"
#include "document/sp_edit.h"
#include "document/sp_element.h"
#include "editor/sp_view_part.h"
#include "text/attr_dict.h"
#include "text/attributed_string.h"

namespace tarn {

class SPEditorCommands final : public SPViewPart {
public:
    using SPViewPart::SPViewPart;

    // The view function `command`: decoded and dispatched; failures are logged.
    void runCommand(std::string_view json);

    // --- Formatting and element types.
    void applyElementType(SPElementType type);
    void applyMarkToggle(std::string_view mark);
    void applyHighlight(const std::optional<std::string>& name);
    void applyTextColor(const std::optional<std::string>& color);
    void applyTextSize(std::int64_t size);
    // No value removes the attribute.
    void applyTextElementAttribute(const text::AttrKey& key, const text::AttrValue* value,
                                   const std::string& actionName);
    void applyAlignment(std::optional<SPAlign> align);
    void applyDual(const std::string& elementId, std::optional<bool> on);
    void flipDualAtCaret();
    void flipPageBreak();
    struct SPDualRun {
        std::vector<SPDualItem> items;
        std::int64_t index = 0;
    };
    std::optional<SPDualRun> dualRunAt(std::int64_t position) const;
    // The selection, else the caret paragraph's content.
    std::optional<text::TextRange> noteTargetRange() const;

    // --- Element insertion and the clipboard.
    std::optional<SPEdit> anchoredInsertion(std::vector<SPElement> elements, std::optional<text::TextRange> anchor);
    void insertQuick(SPQuick quick);
    void insertElementList(const std::optional<std::string>& afterId, const std::vector<SPElement>& elements);
    void copySelection(bool cut);
    void pasteFromPasteboard();
    void pasteElements(const std::vector<SPElement>& elements);

    // --- Notes.
    void sendNoteRequest();
    void attachNote(const std::optional<std::string>& id, const std::string& color, const std::string& text,
                    const std::optional<std::string>& by, const std::optional<std::string>& at);
    std::optional<text::TextRange> pendingNoteRange() const;

private:
    // The range, and where it lay, when the note was requested.
    struct PendingNote {
        text::TextRange range;
        std::string elementId;
        std::int64_t start = 0;
        std::int64_t end = 0;
        std::uint64_t textLoads = 0;
    };
    std::optional<PendingNote> pendingNote_;
};

} // namespace tarn
