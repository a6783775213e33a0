/*
 * A QTextEdit that edits a rich-text document and reports through callbacks: the JSON document,
 * the content height, an open "@" query, focus, and the end of editing. Changes come from
 * commands, decoded by applyCommand, and from user input through the event overrides. Code that
 * edits the document sets editing_ so that the signal handlers stand aside, then makes its own
 * reports once. Document reports wait in changeDebounce_ and collapse into one, while emitDone
 * cancels the waiting one and sends at once. typePlain and deleteWholeMentions keep mentions from
 * growing or being cut in half.
 */
#include "rich-text/rich_text_editor.h"

#include <QAbstractTextDocumentLayout>
#include <QGuiApplication>
#include <QInputMethodEvent>
#include <QKeyEvent>
#include <QMimeData>
#include <QPalette>
#include <QPointer>
#include <QTextBlock>
#include <QTextCursor>

#include <algorithm>
#include <cmath>

#include "core/json_fields.h"
#include "core/scheduler.h"

namespace tarn::richtext {

namespace {

QColor editorLabelColor() { return QGuiApplication::palette().color(QPalette::WindowText); }

// Reads the optional keys of a command's "mark"; false when one has the wrong type.
bool readEditorMark(const Json& j, MarkPatch& out) {
    if (!j.is_object()) return false;
    // An absent key succeeds and leaves the optional empty, which is not the same as false:
    // {"b":false} removes bold, {} leaves it alone. A JSON null counts as a wrong type.
    auto flag = [&](const char* k, std::optional<bool>& v) {
        auto it = j.find(k);
        if (it == j.end()) return true;
        if (!it->is_boolean()) return false;
        v = it->get<bool>();
        return true;
    };
    if (!flag("b", out.b) || !flag("i", out.i) || !flag("u", out.u)) return false;
    if (auto it = j.find("sz"); it != j.end()) {
        if (!it->is_number()) return false;
        out.sz = it->get<double>();
    }
    if (auto it = j.find("c"); it != j.end()) {
        if (!it->is_string()) return false;
        out.c = it->get<std::string>();
    }
    return true;
}

// A format without a font stands for the system font at the base size.
void ensureEditorFont(QTextCharFormat& f, const RichBase& base) {
    // The point size is the sign that a format carries a font, here and in startHasTrait, so
    // family and size are filled in together.
    if (f.hasProperty(QTextFormat::FontPointSize)) return;
    const QFont font = base.systemFont(base.fontSize);
    f.setFontFamilies(font.families());
    f.setFontPointSize(font.pointSizeF());
}

} // namespace

RichTextEditor::RichTextEditor(QWidget* parent) : QTextEdit(parent) {
    base_.color = editorLabelColor();
    setFrameShape(QFrame::NoFrame);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // Pasted text comes in plain, without formats that the JSON could not carry.
    setAcceptRichText(false);
    setAutoFillBackground(false);
    viewport()->setAutoFillBackground(false);
    // With no margin the reported height is that of the text alone.
    QTextEdit::document()->setDocumentMargin(0);
    setCurrentCharFormat(base_.attributes());
    connect(this, &QTextEdit::textChanged, this, [this] { textDidChange(); });
    // keepTypingPlain runs even during edits made by code, so a setTextCursor there can change the
    // typing format. Query detection waits until such an edit is over.
    connect(this, &QTextEdit::cursorPositionChanged, this, [this] {
        keepTypingPlain();
        if (!editing_) detectMention();
    });
    connect(this, &QTextEdit::selectionChanged, this, [this] {
        if (!editing_) detectMention();
    });
}

RichTextEditor::~RichTextEditor() {
    // The places that call these test them for null, so emptying them turns a late report into
    // nothing.
    onDocChange = nullptr;
    onHeight = nullptr;
    onMention = nullptr;
    onDone = nullptr;
    onFocusChange = nullptr;
}

// Qt counts the final block's separator as a character: an empty document has a count of 1 and a
// length of 0.
int RichTextEditor::textLength() const { return QTextEdit::document()->characterCount() - 1; }

void RichTextEditor::setInitial(const std::string& json) {
    if (didSetInitial_) return;
    didSetInitial_ = true;
    // Keeps textDidChange quiet, so loading does not send the document back as a change.
    editing_ = true;
    // Loading is no edit: an undo must never take the loaded document away.
    QTextDocument* d = QTextEdit::document();
    d->setUndoRedoEnabled(false);
    buildAttributedText(*d, parseNodes(json), base_);
    d->setUndoRedoEnabled(true);
    QTextCursor end(d);
    end.movePosition(QTextCursor::End);
    setTextCursor(end);
    editing_ = false;
    // Placing the caret can take over the format of the last loaded character; typing starts in
    // the base style instead.
    setCurrentCharFormat(base_.attributes());
    reportHeight();
}

// Text already in the document keeps the size it was built with, so the base size belongs before
// setInitial.
void RichTextEditor::setFontSize(double points) {
    if (!std::isfinite(points) || points <= 0) return;
    base_.fontSize = points;
    setCurrentCharFormat(base_.attributes());
}

void RichTextEditor::setTextColor(const std::string& text) {
    auto colour = parseColor(text);
    // Text that parseColor refuses, such as "red", falls back to the palette's colour.
    base_.color = colour ? colour->toQColor() : editorLabelColor();
    setCurrentCharFormat(base_.attributes());
}

void RichTextEditor::setScheme(const std::string& scheme) {
    dark_ = scheme == "dark";
    QPalette p = palette();
    const QColor tint = tintColor();
    p.setColor(QPalette::Text, tint); // the caret
    QColor selection = tint;
    // Partly transparent, so the selection tints the background behind the text.
    selection.setAlphaF(0.3f);
    p.setColor(QPalette::Highlight, selection);
    p.setColor(QPalette::HighlightedText, dark_ ? Qt::white : Qt::black);
    setPalette(p);
}

void RichTextEditor::applyCommand(const std::string& json) {
    auto parsed = json::parseJson(json);
    if (!parsed || !parsed.value().is_object()) return;
    const Json& j = parsed.value();
    auto seq = j.find("seq");
    auto kind = j.find("kind");
    if (seq == j.end() || !seq->is_number_integer() || kind == j.end() || !kind->is_string()) return;
    std::optional<MarkPatch> mark;
    // Both payloads are checked before the kind is looked at: a malformed "mark" refuses even a
    // "focus" command. Nothing has been changed by then and the sequence number is not used up.
    if (auto it = j.find("mark"); it != j.end()) {
        MarkPatch m;
        if (!readEditorMark(*it, m)) return;
        mark = m;
    }
    std::optional<std::pair<QString, QString>> mention;
    if (auto it = j.find("mention"); it != j.end()) {
        if (!it->is_object()) return;
        auto name = it->find("name");
        auto username = it->find("username");
        if (name == it->end() || !name->is_string() || username == it->end() || !username->is_string()) return;
        mention = {QString::fromStdString(name->get<std::string>()),
                   QString::fromStdString(username->get<std::string>())};
    }
    const long long s = seq->get<long long>();
    // Compares for equality, not order: 7 after 7 is dropped, 5 after 7 runs.
    if (s == lastSeq_) return;
    // Stored before the command runs, since focus and blur call back to the owner, which may
    // deliver the same command again.
    lastSeq_ = s;
    const std::string k = kind->get<std::string>();
    if (k == "mark") {
        if (mark) applyMark(*mark);
    } else if (k == "insertMention") {
        if (mention) insertMention(mention->first, mention->second);
    } else if (k == "focus") {
        setFocus(Qt::OtherFocusReason);
    } else if (k == "blur") {
        // Losing the focus leads through focusOutEvent to onFocusChange(false) and emitDone.
        if (hasFocus()) clearFocus();
    }
}

void RichTextEditor::textDidChange() {
    if (editing_) return;
    scheduleDocChange();
    detectMention();
    reportHeight();
}

void RichTextEditor::scheduleDocChange() {
    // Each edit restarts the wait, so a burst of typing gives one report, kDocChangeDelay after
    // its last edit.
    changeDebounce_.cancel();
    QPointer<RichTextEditor> self(this);
    changeDebounce_ = afterOnMain(kDocChangeDelay, [self] {
        if (!self) return;
        // The class's own document() gives the JSON text; Qt's document is reached as
        // QTextEdit::document().
        auto doc = self->document();
        if (doc && self->onDocChange) self->onDocChange(*doc);
    });
}

// Sends now what the timer would send later, and does nothing when no change is waiting.
void RichTextEditor::flushDocChange() {
    if (!changeDebounce_.pending()) return;
    changeDebounce_.cancel();
    auto doc = document();
    if (doc && onDocChange) onDocChange(*doc);
}

void RichTextEditor::emitDone() {
    // onDone carries the newest text, so the waiting report would only repeat it afterwards.
    changeDebounce_.cancel();
    // A document that cannot be written is not sent: "[]" would save an empty document over the real one.
    auto doc = document();
    if (doc && onDone) onDone(*doc);
}

double RichTextEditor::contentHeight() const {
    QTextDocument* d = QTextEdit::document();
    // The height depends on where lines wrap, so the layout must have the viewport's width.
    // Setting it just when it differs spares a needless layout.
    if (std::abs(d->textWidth() - viewport()->width()) > 0.01) d->setTextWidth(viewport()->width());
    return d->documentLayout()->documentSize().height();
}

void RichTextEditor::reportHeight() {
    // Without a width there is no wrapping to measure.
    if (width() <= 0) return;
    const double h = std::ceil(contentHeight());
    if (std::abs(h - lastHeight_) > 0.5) {
        // Stored before the callback: if the owner resizes the widget in it, resizeEvent comes
        // back here and finds the height unchanged. Heights are rounded up, so going from 37.2 to
        // 37.9 stays 38 and is not reported.
        lastHeight_ = h;
        if (onHeight) onHeight(h);
    }
}

void RichTextEditor::resizeEvent(QResizeEvent* e) {
    // Qt's handler goes first so that the height is measured at the new width.
    QTextEdit::resizeEvent(e);
    reportHeight();
}

void RichTextEditor::focusInEvent(QFocusEvent* e) {
    QTextEdit::focusInEvent(e);
    if (onFocusChange) onFocusChange(true);
}

void RichTextEditor::focusOutEvent(QFocusEvent* e) {
    QTextEdit::focusOutEvent(e);
    // Switching windows or opening a popup does not end editing.
    if (e->reason() == Qt::ActiveWindowFocusReason || e->reason() == Qt::PopupFocusReason) return;
    if (onFocusChange) onFocusChange(false);
    emitDone();
}

void RichTextEditor::inputMethodEvent(QInputMethodEvent* e) {
    composing_ = !e->preeditString().isEmpty();
    // With nothing committed, no characters enter the document's text, so the typing format does
    // not matter yet.
    if (e->commitString().isEmpty()) {
        QTextEdit::inputMethodEvent(e);
        return;
    }
    typePlain([&] { QTextEdit::inputMethodEvent(e); });
}

void RichTextEditor::movedToWindow(bool inWindow) {
    // The automatic focus happens once; a later move to another window does not take the focus
    // again.
    if (!inWindow || !autoFocus_ || didFocus_) return;
    didFocus_ = true;
    QPointer<RichTextEditor> self(this);
    // Posted for a later turn of the main loop, by which time the widget may be gone, hence the
    // QPointer.
    onMain([self] {
        if (self) self->setFocus(Qt::OtherFocusReason);
    });
}

QTextCharFormat RichTextEditor::formatAt(int position) const {
    const QTextBlock block = QTextEdit::document()->findBlock(position);
    if (!block.isValid()) return {};
    // A block's last position is its break, whose format Qt keeps as the next block's character
    // format. In "ab\ncd" the first block has length 3, so position 2 answers with the format of
    // the block "cd". After the last block the result is an empty format.
    if (position == block.position() + block.length() - 1) return block.next().charFormat();
    for (auto it = block.begin(); !it.atEnd(); ++it) {
        const QTextFragment f = it.fragment();
        if (position >= f.position() && position < f.position() + f.length()) return f.charFormat();
    }
    return {};
}

bool RichTextEditor::startHasTrait(bool bold, int position) const {
    // Outside the text, or on a format without a font, the trait counts as absent, so a toggle
    // there switches it on.
    if (position < 0 || position >= textLength()) return false;
    const QTextCharFormat f = formatAt(position);
    if (!f.hasProperty(QTextFormat::FontPointSize)) return false;
    return bold ? f.font().bold() : f.fontItalic();
}

void RichTextEditor::applyMark(const MarkPatch& patch) {
    QTextCursor selection = textCursor();
    const int from = selection.selectionStart();
    const int to = selection.selectionEnd();
    std::optional<QColor> colour;
    // A colour that cannot be read is ignored while the other marks in the patch still apply.
    if (patch.c)
        if (auto parsed = parseColor(*patch.c)) colour = parsed->toQColor();

    if (from == to) {
        // A caret: only what is typed next changes; bold is set, never toggled.
        QTextCharFormat f = currentCharFormat();
        ensureEditorFont(f, base_);
        if (patch.b) f.setFontWeight(*patch.b ? QFont::Bold : QFont::Normal);
        if (patch.i) f.setFontItalic(*patch.i);
        if (patch.u) f.setUnderlineStyle(*patch.u ? QTextCharFormat::SingleUnderline : QTextCharFormat::NoUnderline);
        if (patch.sz && std::isfinite(*patch.sz) && *patch.sz > 0) f.setFontPointSize(*patch.sz);
        if (colour) f.setForeground(*colour);
        setCurrentCharFormat(f);
        return;
    }

    QTextDocument* d = QTextEdit::document();
    // Applies a change run by run, so that making mixed text bold keeps its different sizes and
    // its mention properties. Runs are clipped to the selection: 3 to 8 over runs 0–5 and 5–10
    // changes 3–5 and 5–8. They are read afresh on each call, so a second mark builds on the
    // result of the first.
    auto eachStretch = [&](const std::function<void(QTextCharFormat&)>& change) {
        QTextCursor c(d);
        for (const RichRun& run : attributeRuns(*d)) {
            const int a = std::max(from, run.start);
            const int b = std::min(to, run.start + static_cast<int>(run.text.size()));
            if (a >= b) continue;
            QTextCharFormat f = run.format;
            change(f);
            c.setPosition(a);
            c.setPosition(b, QTextCursor::KeepAnchor);
            c.setCharFormat(f);
        }
    };
    // A mark sets whole formats, the selected line breaks' too: they keep the break they were.
    std::vector<std::pair<int, QVariant>> breaks;
    // A break sits one position before the block it opens, so the walk starts at the block after
    // the selection's start. With "ab", a break and "cd" selected from 0 to 4, the second block
    // begins at 3 and its break at 2 is recorded.
    for (QTextBlock b = d->findBlock(from).next(); b.isValid() && b.position() - 1 < to; b = b.next())
        if (const QVariant v = b.charFormat().property(kBreakProperty); v.isValid())
            breaks.emplace_back(b.position() - 1, v);
    editing_ = true;
    QTextCursor batch(selection); // an undo puts the caret back where it was
    batch.beginEditBlock();
    if (patch.b) {
        // The first selected character decides for the whole selection: with b true, bold followed
        // by plain becomes plain, and plain followed by bold becomes bold. With b false the result
        // is plain either way.
        const bool on = *patch.b && !startHasTrait(true, from);
        eachStretch([&](QTextCharFormat& f) {
            ensureEditorFont(f, base_);
            f.setFontWeight(on ? QFont::Bold : QFont::Normal);
        });
    }
    if (patch.i) {
        const bool on = *patch.i && !startHasTrait(false, from);
        eachStretch([&](QTextCharFormat& f) {
            ensureEditorFont(f, base_);
            f.setFontItalic(on);
        });
    }
    if (patch.u) {
        const QTextCharFormat start = from < textLength() ? formatAt(from) : QTextCharFormat();
        // An explicit NoUnderline counts the same as no underline property.
        const bool underlined = start.hasProperty(QTextFormat::TextUnderlineStyle) &&
                                start.underlineStyle() != QTextCharFormat::NoUnderline;
        const bool on = *patch.u && !underlined;
        eachStretch([&](QTextCharFormat& f) {
            f.setUnderlineStyle(on ? QTextCharFormat::SingleUnderline : QTextCharFormat::NoUnderline);
        });
    }
    // Size and colour are set as given; they do not toggle.
    if (patch.sz && std::isfinite(*patch.sz) && *patch.sz > 0) {
        eachStretch([&](QTextCharFormat& f) {
            ensureEditorFont(f, base_);
            f.setFontPointSize(*patch.sz);
        });
    }
    if (colour) eachStretch([&](QTextCharFormat& f) { f.setForeground(*colour); });
    for (const auto& [at, brk] : breaks) {
        QTextCursor c(d);
        c.setPosition(at);
        c.setPosition(at + 1, QTextCursor::KeepAnchor);
        // Read after the marks were applied, so the break keeps its new weight, size or colour and
        // gets just its kBreakProperty back.
        QTextCharFormat f = d->findBlock(at + 1).charFormat(); // the break's own format
        f.setProperty(kBreakProperty, brk);
        c.setCharFormat(f);
    }
    batch.endEditBlock();
    setTextCursor(selection);
    editing_ = false;
    // The change signals were ignored while editing_ was set, so the reports are made here.
    scheduleDocChange();
    reportHeight();
}

void RichTextEditor::insertMention(const QString& name, const QString& username) {
    QTextCursor sel = textCursor();
    int location = sel.selectionStart();
    int length = sel.selectionEnd() - sel.selectionStart();
    // An open query takes precedence over the selection: for "@ja" at position 5 the range is {5,
    // 3}, and the "@" is replaced too.
    if (pendingMentionRange_) std::tie(location, length) = *pendingMentionRange_;
    const int n = textLength();
    // The range was recorded earlier and may reach past the end by now: with 6 characters, {5, 3}
    // shrinks to {5, 1}.
    location = std::min(location, n);
    length = std::max(0, std::min(length, n - location));

    const QString mention = mentionText(name);
    editing_ = true;
    QTextCursor c(QTextEdit::document());
    // An edit block remembers where its cursor stood for the undo's caret: at the replaced text's end.
    c.setPosition(location);
    c.setPosition(location + length, QTextCursor::KeepAnchor);
    c.beginEditBlock();
    // The space first, then the mention before it: Qt merges typing into an
    // edit block that ends with an insert in the typing's format right before
    // it, and typing after a mention is an undo step of its own.
    c.insertText(QStringLiteral(" "), base_.attributes());
    // Inserting the space moved the cursor behind it; the mention has to go in front.
    c.setPosition(location);
    // The counter moves on with each insert, so the same person mentioned twice in a row stays two
    // mentions.
    c.insertText(mention, mentionFormat(base_, name, username, --insertedMentions_));
    c.endEditBlock();
    QTextCursor caret(QTextEdit::document());
    // Behind the space: "@Jana" inserted at 5 puts the caret at 11.
    caret.setPosition(location + static_cast<int>(mention.size()) + 1);
    setTextCursor(caret);
    editing_ = false;
    setCurrentCharFormat(base_.attributes());
    // Closes the query by hand, as detectMention was held back during the edit.
    pendingMentionRange_.reset();
    reportMention(false, {});
    if (!hasFocus()) setFocus(Qt::OtherFocusReason);
    scheduleDocChange();
    reportHeight();
}

void RichTextEditor::keepTypingPlain() {
    const QTextCursor c = textCursor();
    // Typing over a selection is typePlain's concern.
    if (c.hasSelection()) return;
    QTextCharFormat f = c.charFormat();
    // Qt types in the format of the character before the caret (after it at a
    // line's start): next to a mention that would grow the mention.
    if (mentionOf(f)) {
        setCurrentCharFormat(base_.attributes());
    } else if (f.hasProperty(kBreakProperty)) {
        f.clearProperty(kBreakProperty); // a line break typed here is a line feed
        setCurrentCharFormat(f);
    }
}

// Runs `type`, one of Qt's own input handlers, so that its text does not join a neighbouring
// mention. It must insert before it returns: the edit block that makes removal and typing one undo
// step closes right after it.
void RichTextEditor::typePlain(const std::function<void()>& type) {
    QTextCursor c = textCursor();
    if (!c.hasSelection() || !mentionOf(c.charFormat())) {
        keepTypingPlain();
        type();
        return;
    }
    // Typing over a selection takes the format beside its caret end, a mention's here:
    // the selection goes first, in the same undo step, and the typing is plain.
    c.beginEditBlock();
    c.removeSelectedText();
    // The widget's cursor has to follow the removal, because keepTypingPlain and Qt's handler both
    // work from it.
    setTextCursor(c);
    keepTypingPlain();
    type();
    c.endEditBlock();
}

void RichTextEditor::insertFromMimeData(const QMimeData* source) {
    typePlain([&] { QTextEdit::insertFromMimeData(source); });
}

void RichTextEditor::detectMention() {
    if (!allowMentions_ || textCursor().hasSelection()) {
        // Reports the end of a query just when one was open.
        if (pendingMentionRange_) {
            pendingMentionRange_.reset();
            reportMention(false, {});
        }
        return;
    }
    QTextDocument* d = QTextEdit::document();
    const int caret = textCursor().position();
    int at = -1;
    // Walks back from the caret to an "@" or white space; a block break counts as white space, so
    // a query stays on its line. In "hi @ja" with the caret at 6, the "@" is at 3, the range is
    // {3, 3} and the query "ja". A bare "@" opens an empty query.
    for (int k = caret - 1; k >= 0; --k) {
        const QChar ch = d->characterAt(k);
        if (ch == '@') {
            at = k;
            break;
        }
        if (ch.isSpace()) break;
    }
    // Only an "@" that starts a word opens a query (not one inside an e-mail address).
    if (at >= 0 && (at == 0 || d->characterAt(at - 1).isSpace())) {
        QTextCursor q(d);
        q.setPosition(at + 1);
        q.setPosition(caret, QTextCursor::KeepAnchor);
        pendingMentionRange_ = std::make_pair(at, caret - at);
        reportMention(true, q.selectedText());
        return;
    }
    pendingMentionRange_.reset();
    reportMention(false, {});
}

void RichTextEditor::reportMention(bool active, const QString& query) {
    // One keystroke can raise the text, cursor and selection signals together; the repeats stop
    // here.
    if (active == lastMentionActive_ && query == lastMentionQuery_) return;
    lastMentionActive_ = active;
    lastMentionQuery_ = query;
    if (onMention) onMention(active, query.toStdString());
}

// Widens a range so that it covers completely each mention it overlaps, and returns it unchanged
// when it cuts none.
std::pair<int, int> RichTextEditor::wholeMentionRange(int from, int to) const {
    if (from >= to) return {from, to};
    // Spans over which the mention attribute keeps one value, one mention each (two side by side stay two).
    struct Span {
        int start, end;
        std::optional<QString> user;
        QVariant instance;
    };
    std::vector<Span> spans;
    for (const RichRun& run : attributeRuns(*QTextEdit::document())) {
        const int end = run.start + static_cast<int>(run.text.size());
        auto user = mentionOf(run.format);
        const QVariant instance = run.format.property(kMentionInstanceProperty);
        // One mention can consist of several runs, for instance after part of it was made bold.
        // Adjacent runs with the same username and instance are joined again.
        if (!spans.empty() && spans.back().user == user && spans.back().instance == instance &&
            spans.back().end == run.start)
            spans.back().end = end;
        else
            spans.push_back({run.start, end, user, instance});
    }
    int a = from, b = to;
    for (const Span& s : spans) {
        // Touching is not overlapping: for a mention at 5–10, the range 10–11 stays as it is,
        // while 8–12 becomes 5–12.
        if (!s.user || s.end <= from || s.start >= to) continue;
        a = std::min(a, s.start);
        b = std::max(b, s.end);
    }
    return {a, b};
}

bool RichTextEditor::deleteWholeMentions(int from, int to) {
    const auto [a, b] = wholeMentionRange(from, to);
    // False tells the caller to let Qt delete as usual, also when the range covers a mention
    // exactly.
    if (a == from && b == to) return false;
    editing_ = true;
    QTextCursor c(QTextEdit::document());
    c.setPosition(a);
    c.setPosition(b, QTextCursor::KeepAnchor);
    c.beginEditBlock();
    c.removeSelectedText();
    c.endEditBlock();
    editing_ = false;
    QTextCursor caret(QTextEdit::document());
    caret.setPosition(a);
    setTextCursor(caret);
    scheduleDocChange();
    reportHeight();
    return true;
}

void RichTextEditor::keyPressEvent(QKeyEvent* e) {
    // A copy: moving it works out what the key would delete without moving the visible caret.
    QTextCursor c = textCursor();
    bool deletes = true;
    if (!c.hasSelection()) {
        // The word deletions are tested before the bare key, since Ctrl+Backspace also reports
        // Key_Backspace.
        if (e->matches(QKeySequence::DeleteStartOfWord))
            c.movePosition(QTextCursor::PreviousWord, QTextCursor::KeepAnchor);
        else if (e->matches(QKeySequence::DeleteEndOfWord))
            c.movePosition(QTextCursor::NextWord, QTextCursor::KeepAnchor);
        else if (e->key() == Qt::Key_Backspace)
            c.movePosition(QTextCursor::PreviousCharacter, QTextCursor::KeepAnchor);
        else if (e->matches(QKeySequence::Delete))
            c.movePosition(QTextCursor::NextCharacter, QTextCursor::KeepAnchor);
        else
            deletes = false;
    } else {
        deletes = e->key() == Qt::Key_Backspace || e->matches(QKeySequence::Delete) ||
                  e->matches(QKeySequence::DeleteStartOfWord) || e->matches(QKeySequence::DeleteEndOfWord);
    }
    // Backspace right after a mention at 5–10 selects 9–10, which widens to 5–10, so the whole
    // mention goes. At the document's start the range is empty and the key passes on to Qt.
    if (deletes && !isReadOnly() && deleteWholeMentions(c.selectionStart(), c.selectionEnd())) {
        e->accept();
        return;
    }
    if (c.hasSelection() && !isReadOnly() && e->matches(QKeySequence::Cut)) {
        // Cutting part of a mention cuts all of it.
        const auto [a, b] = wholeMentionRange(c.selectionStart(), c.selectionEnd());
        c.setPosition(a);
        c.setPosition(b, QTextCursor::KeepAnchor);
        // Just the selection is widened here; Qt's handler below does the cutting.
        setTextCursor(c);
    }
    // Text, not a shortcut (Ctrl+Alt stands for AltGr on some keyboards).
    const QString typed = e->text();
    const Qt::KeyboardModifiers mods = e->modifiers();
    const bool shortcut = (mods & (Qt::ControlModifier | Qt::MetaModifier)) && !(mods & Qt::AltModifier);
    // Control characters such as Return's are not printable and take the ordinary path below.
    if (!isReadOnly() && !shortcut && !typed.isEmpty() && typed.front().isPrint()) {
        typePlain([&] { QTextEdit::keyPressEvent(e); });
        return;
    }
    QTextEdit::keyPressEvent(e);
}

} // namespace tarn::richtext
