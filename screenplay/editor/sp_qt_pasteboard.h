#pragma once
// The general pasteboard on the desktop clipboard: plain text as text, and
// every other type (the screenplay's "cz.tarn.screenplay.elements") as data
// under its own name.
#include "editor/sp_pasteboard.h"
#include "editor/tarn_screenplay_view.h"

class QClipboard;

namespace tarn {

class SPQtPasteboard final : public SPPasteboard {
public:
    SPQtPasteboard(); // the application's clipboard
    explicit SPQtPasteboard(QClipboard* clipboard) : clipboard_(clipboard) {}

    void setItem(const SPPasteboardItem& item) override;
    std::optional<std::string> data(const std::string& type) const override;
    std::optional<std::string> string() const override;
    bool hasStrings() const override;
    bool contains(const std::string& type) const override;

private:
    QClipboard* clipboard_;
};

// What the editor views of the running program are built with: the Qt text
// view and the desktop clipboard.
SPEditorPlatform spQtEditorPlatform();

} // namespace tarn
