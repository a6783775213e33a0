// The caret and the keys: moving and blinking the caret, word and line edges,
// and the keys typed into the text view.
#include "editor/sp_qt_layout_host.h"

#include <QGuiApplication>
#include <QKeyEvent>
#include <QStyleHints>

#include <algorithm>
#include <cmath>

#include "editor/sp_qt_layout_common.h"
#include "editor/sp_qt_text_actions.h"
#include "editor/tarn_screenplay_view.h"
#include "ui/qt_keys.h"
#include "ui/standard_actions.h"

namespace tarn {

using text::TextRange;
using namespace spqt;

void SPQtLayoutHost::afterInput() {
    // The editor may be gone after an action that closed it.
    if (editor_) editor_->geometry().scrollSelectionToVisible();
    // The content's new size now, with the scroll: the scroll bar changes
    // once, in the same repaint.
    if (contentReport_.isActive()) {
        contentReport_.stop();
        reportContentSize();
    }
    restartBlink();
}

void SPQtLayoutHost::restartBlink() {
    caretOn_ = true;
    // The desktop's flash time (0: a caret that does not blink).
    const int flash = QGuiApplication::styleHints()->cursorFlashTime();
    if (widget_ && firstResponder_ && flash > 0)
        blink_.start(flash / 2, widget_);
    else
        blink_.stop();
    // A selection shown or to be shown is drawn again whole; a caret alone
    // moves, and the text under it is the edit's to repaint.
    const text::TextRange sel = editor_ ? editor_->textView().selectedRange() : text::TextRange{};
    if (sel.length > 0 || selectionPainted_.length > 0) {
        if (widget_) widget_->viewport()->update();
        return;
    }
    updateCaret();
}

void SPQtLayoutHost::updateCaret() {
    if (!widget_) return;
    const text::TextRange sel = editor_ ? editor_->textView().selectedRange() : text::TextRange{};
    const auto c = sel.length == 0 && !transition_ ? caretRect(sel.location) : std::nullopt;
    if (!c) return widget_->viewport()->update();
    // Where it was drawn last, and where it goes, a pixel around for the antialiased edges.
    if (!caretPainted_.isEmpty()) widget_->viewport()->update(caretPainted_);
    widget_->viewport()->update(
        contentToWidget().mapRect(QRectF(c->x, c->y, 2, c->height)).toAlignedRect().adjusted(-1, -1, 1, 1));
}

void SPQtLayoutHost::moveCaret(std::int64_t to, bool extend) {
    if (!editor_) return;
    SPTextView& tv = editor_->textView();
    const TextRange sel = tv.selectedRange();
    if (!extend) {
        anchor_ = to;
        tv.select({to, 0});
    } else {
        if (anchor_ < 0) anchor_ = sel.location;
        tv.select({std::min(anchor_, to), std::abs(to - anchor_)});
    }
    editor_->geometry().scrollSelectionToVisible();
    restartBlink();
}

void SPQtLayoutHost::handleKey(QKeyEvent* e) {
    if (!editor_ || !storage_) return e->ignore();
    const ui::Key key = ui::keyFromQt(*e);
    // The text view's key commands (the window system has had them first when it runs).
    for (const auto& kc : editor_->keyCommands()) {
        if (!kc->matches(key) || !spCanPerformTextViewAction(editor_, kc->action)) continue;
        spPerformTextViewAction(editor_, kc->action, kc.get());
        afterInput();
        return e->accept();
    }
    SPTextView& tv = editor_->textView();
    const TextRange sel = tv.selectedRange();
    const bool shift = e->modifiers() & Qt::ShiftModifier;
    const bool ctrl = e->modifiers() & Qt::ControlModifier;
    auto perform = [&](const char* action) {
        if (spCanPerformTextViewAction(editor_, action)) spPerformTextViewAction(editor_, action, nullptr);
        afterInput();
        e->accept();
    };
    if (e->matches(QKeySequence::Copy)) return perform(ui::kCopyAction);
    if (e->matches(QKeySequence::Cut)) return editable_ ? perform(ui::kCutAction) : e->accept();
    if (e->matches(QKeySequence::Paste)) return perform(ui::kPasteAction);
    if (e->matches(QKeySequence::SelectAll)) {
        tv.select({0, storage_->length()});
        anchor_ = 0;
        return e->accept();
    }
    if (ctrl && e->key() == Qt::Key_B) return perform(ui::kToggleBoldfaceAction);
    if (ctrl && e->key() == Qt::Key_I) return perform(ui::kToggleItalicsAction);
    if (ctrl && e->key() == Qt::Key_U) return perform(ui::kToggleUnderlineAction);

    const std::int64_t head = anchor_ >= 0 && sel.length > 0 && anchor_ == sel.location ? sel.end() : sel.location;
    if (anchor_ < 0 || sel.length == 0) anchor_ = sel.location;
    auto moveTo = [&](std::int64_t to) {
        to = std::clamp<std::int64_t>(to, 0, storage_->length());
        if (!shift && sel.length > 0 && (e->key() == Qt::Key_Left || e->key() == Qt::Key_Right))
            to = e->key() == Qt::Key_Left ? sel.location : sel.end();
        moveCaret(to, shift);
        e->accept();
    };
    // Read by character: the whole string would be flattened again after every edit.
    auto step = [&](std::int64_t at, int dir) {
        std::int64_t n = at + dir;
        // Never between the halves of a surrogate pair.
        if (n > 0 && n < storage_->length() && QChar::isLowSurrogate(storage_->characterAt(n))) n += dir;
        return n;
    };
    switch (e->key()) {
    case Qt::Key_Left: return moveTo(ctrl ? wordEdge(head, -1) : step(head, -1));
    case Qt::Key_Right: return moveTo(ctrl ? wordEdge(head, 1) : step(head, 1));
    case Qt::Key_Up: return moveTo(verticalNeighbour(head, -1));
    case Qt::Key_Down: return moveTo(verticalNeighbour(head, 1));
    case Qt::Key_Home: return moveTo(ctrl ? 0 : lineEdge(head, false));
    case Qt::Key_End: return moveTo(ctrl ? storage_->length() : lineEdge(head, true));
    case Qt::Key_PageUp:
        return moveTo(closestPosition({containerInsets_.left, offset_.y - viewSize().height / 2}).value_or(0));
    case Qt::Key_PageDown:
        return moveTo(
            closestPosition({containerInsets_.left, offset_.y + viewSize().height * 1.5}).value_or(storage_->length()));
    default: break;
    }
    if (!editable_) return e->ignore();
    if (e->key() == Qt::Key_Backspace && !(ctrl && sel.length == 0)) {
        tv.deleteBackward();
        afterInput();
        return e->accept();
    }
    if (e->key() == Qt::Key_Backspace) { // Ctrl: the word before the caret
        const std::int64_t from = wordEdge(sel.location, -1);
        if (from < sel.location) tv.replace({from, sel.location - from}, u"");
        afterInput();
        return e->accept();
    }
    if (e->key() == Qt::Key_Delete) {
        const std::int64_t to = ctrl ? wordEdge(sel.location, 1) : step(sel.location, 1);
        if (sel.length > 0)
            tv.replace(sel, u"");
        else if (sel.location < storage_->length())
            tv.replace({sel.location, to - sel.location}, u"");
        afterInput();
        return e->accept();
    }
    if (e->key() == Qt::Key_Return || e->key() == Qt::Key_Enter) {
        tv.insertText(u"\n");
        afterInput();
        return e->accept();
    }
    const QString typed = e->text();
    if (!typed.isEmpty() && !ctrl && !(e->modifiers() & Qt::MetaModifier) && typed.at(0).isPrint()) {
        tv.insertText(std::u16string(reinterpret_cast<const char16_t*>(typed.utf16()), typed.size()));
        afterInput();
        return e->accept();
    }
    e->ignore();
}

std::int64_t SPQtLayoutHost::lineEdge(std::int64_t offset, bool end) const {
    layoutIfNeeded();
    const std::size_t k = paragraphAt(offset);
    shape(k);
    Para& p = paras_[k];
    const std::int64_t start = startOf(k);
    QTextLine line = p.layout->lineForTextPosition(int(offset - start));
    if (!line.isValid()) return end ? start + p.length : start;
    std::int64_t e = start + line.textStart() + (end ? line.textLength() : 0);
    // A wrapped line ends before its hanging space.
    if (end && e > start && e < start + p.length) --e;
    return std::min(e, start + p.length);
}

std::int64_t SPQtLayoutHost::wordEdge(std::int64_t offset, int direction) const {
    const std::int64_t n = storage_->length();
    offset = std::clamp<std::int64_t>(offset, 0, n);
    auto at = [&](std::int64_t i) { return storage_->characterAt(i); };
    auto inWord = [&](std::int64_t i) {
        const QChar c(at(i));
        return c.isLetterOrNumber() || c.isMark() || c.isSurrogate() || c == u'_' || c == u'\'' || c == u'\u2019';
    };
    // The spaces and punctuation first, then the word; a paragraph's end is a word of its own.
    std::int64_t i = offset;
    if (direction < 0) {
        if (i > 0 && at(i - 1) == u'\n') return i - 1;
        while (i > 0 && !inWord(i - 1) && at(i - 1) != u'\n') --i;
        while (i > 0 && inWord(i - 1)) --i;
    } else {
        if (i < n && at(i) == u'\n') return i + 1;
        while (i < n && !inWord(i) && at(i) != u'\n') ++i;
        while (i < n && inWord(i)) ++i;
    }
    return i;
}

std::int64_t SPQtLayoutHost::verticalNeighbour(std::int64_t offset, int direction) const {
    auto c = caretRect(offset);
    if (!c) return offset;
    auto at = closestPosition({c->x, direction < 0 ? c->y - 1 : c->maxY() + 1});
    if (direction < 0 && c->y <= containerInsets_.top + 0.5) return 0;
    return at.value_or(offset);
}

} // namespace tarn
