#pragma once
// The rich-text editor on Qt's text engine: a QTextEdit that grows with its
// content instead of scrolling, loads its document once, reports the whole
// document after a pause in editing, takes formatting and mentions as
// commands and deletes a mention as one unit. Events leave through the
// callbacks; the module view forwards them to JavaScript.
#include <functional>
#include <optional>
#include <string>
#include <utility>

#include <QTextEdit>

#include "core/task_handle.h"
#include "rich-text/rich_document.h"

namespace tarn::richtext {

// The "mark" object of a command; an absent key leaves that property alone.
struct MarkPatch {
    std::optional<bool> b{}, i{}, u{};
    std::optional<double> sz{};
    std::optional<std::string> c{};
};

class RichTextEditor : public QTextEdit {
public:
    static constexpr double kDocChangeDelay = 0.25;

    explicit RichTextEditor(QWidget* parent = nullptr);
    ~RichTextEditor() override;

    std::function<void(const std::string& doc)> onDocChange;
    std::function<void(double height)> onHeight;
    std::function<void(bool active, const std::string& query)> onMention;
    std::function<void(const std::string& doc)> onDone;
    // The editor took or lost the keyboard focus (the view's first-responder state).
    std::function<void(bool focused)> onFocusChange;

    // Props.
    void setInitial(const std::string& json);
    void setFontSize(double points);
    void setTextColor(const std::string& text);
    void setScheme(const std::string& scheme);
    void setAutoFocus(bool on) { autoFocus_ = on; }
    void setAllowMentions(bool on) { allowMentions_ = on; }
    void applyCommand(const std::string& json);

    void applyMark(const MarkPatch& patch);
    void insertMention(const QString& name, const QString& username);
    // The view entered or left a window: focuses once when asked to.
    void movedToWindow(bool inWindow);

    const RichBase& base() const { return base_; }
    std::optional<std::string> document() const { return serializeDocument(*QTextEdit::document(), base_); }
    bool darkScheme() const { return dark_; }
    bool composing() const { return composing_; }
    QColor tintColor() const { return dark_ ? Qt::white : Qt::black; }
    // A change waiting out its pause is reported now.
    void flushDocChange();
    // The height the content needs at the current width.
    double contentHeight() const;
    void reportHeight();

protected:
    void keyPressEvent(QKeyEvent* e) override;
    void focusInEvent(QFocusEvent* e) override;
    void focusOutEvent(QFocusEvent* e) override;
    void inputMethodEvent(QInputMethodEvent* e) override;
    void insertFromMimeData(const QMimeData* source) override;
    void resizeEvent(QResizeEvent* e) override;

private:
    void textDidChange();
    void scheduleDocChange();
    void emitDone();
    // Text typed or pasted beside a mention is plain: the typing format never carries a mention.
    void keepTypingPlain();
    void typePlain(const std::function<void()>& type);
    void detectMention();
    void reportMention(bool active, const QString& query);
    // The whole-mention rule for deleting [from, to); true when it deleted a wider range itself.
    bool deleteWholeMentions(int from, int to);
    std::pair<int, int> wholeMentionRange(int from, int to) const;
    QTextCharFormat formatAt(int position) const;
    bool startHasTrait(bool bold, int position) const;
    int textLength() const;

    RichBase base_;
    bool autoFocus_ = false;
    bool allowMentions_ = false;
    bool didSetInitial_ = false;
    bool didFocus_ = false;
    bool dark_ = false;
    bool composing_ = false;
    bool editing_ = false; // programmatic changes report themselves
    long long lastSeq_ = -1;
    int insertedMentions_ = 0; // negative instances: loaded mentions count up from 1
    double lastHeight_ = -1;
    std::optional<std::pair<int, int>> pendingMentionRange_; // location, length
    TaskHandle changeDebounce_;
    bool lastMentionActive_ = false;
    QString lastMentionQuery_;
};

} // namespace tarn::richtext
