/*
 * Carries pasteboard items to and from a QClipboard, translating between byte strings keyed by
 * type name and Qt's QMimeData. Plain text goes through Qt's text accessors in both directions,
 * while other types are stored and looked up as raw bytes under their own name. Reads ask the
 * clipboard afresh each time, and a null clipboard reads as empty.
 */
#include "editor/sp_qt_pasteboard.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QMimeData>

#include "editor/sp_qt_layout_host.h"

namespace tarn {

SPQtPasteboard::SPQtPasteboard() : clipboard_(QGuiApplication::clipboard()) {}

void SPQtPasteboard::setItem(const SPPasteboardItem& item) {
    if (!clipboard_) return;
    auto* mime = new QMimeData;
    for (const auto& [type, bytes] : item) {
        if (type == kSPPlainTextType)
            mime->setText(QString::fromUtf8(bytes.data(), qsizetype(bytes.size())));
        else
            mime->setData(QString::fromStdString(type), QByteArray(bytes.data(), qsizetype(bytes.size())));
    }
    // The clipboard takes ownership of mime and drops its previous content, so all types of an
    // item have to travel in this one object.
    clipboard_->setMimeData(mime);
}

// nullopt means the type is absent; a type present with zero bytes gives an empty string.
std::optional<std::string> SPQtPasteboard::data(const std::string& type) const {
    if (type == kSPPlainTextType) return string();
    const QMimeData* mime = clipboard_ ? clipboard_->mimeData() : nullptr;
    const QString format = QString::fromStdString(type);
    if (!mime || !mime->hasFormat(format)) return std::nullopt;
    const QByteArray bytes = mime->data(format);
    return std::string(bytes.constData(), std::size_t(bytes.size()));
}

std::optional<std::string> SPQtPasteboard::string() const {
    const QMimeData* mime = clipboard_ ? clipboard_->mimeData() : nullptr;
    if (!mime || !mime->hasText()) return std::nullopt;
    return mime->text().toStdString();
}

bool SPQtPasteboard::hasStrings() const {
    const QMimeData* mime = clipboard_ ? clipboard_->mimeData() : nullptr;
    return mime && mime->hasText();
}

bool SPQtPasteboard::contains(const std::string& type) const {
    if (type == kSPPlainTextType) return hasStrings();
    const QMimeData* mime = clipboard_ ? clipboard_->mimeData() : nullptr;
    return mime && mime->hasFormat(QString::fromStdString(type));
}

SPEditorPlatform spQtEditorPlatform() {
    SPEditorPlatform p;
    p.host = std::make_unique<SPQtLayoutHost>();
    p.pasteboard = std::make_shared<SPQtPasteboard>();
    return p;
}

} // namespace tarn
