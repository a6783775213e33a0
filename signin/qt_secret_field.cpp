#include "signin/qt_secret_field.h"

#include <QLineEdit>
#include <QStringEncoder>

#include <algorithm>
#include <cstring>

namespace tarn::signin {
namespace {

// Longer than any password typed; the buffer is 2 bytes a character.
constexpr int kSecretFieldChars = 1024;
// Past the standard library's inline buffer, so the text is on the heap.
constexpr qsizetype kSecretHeapBytes = 64;

// Empty, with room for the longest password: the field shares this buffer
// once the caller's copy is gone.
void resetSecretBuffer(QLineEdit* field) {
    QString room;
    room.reserve(kSecretFieldChars);
    field->setText(room);
}

} // namespace

void makeSecretField(QLineEdit* field) {
    field->setEchoMode(QLineEdit::Password);
    field->setMaxLength(kSecretFieldChars);
    resetSecretBuffer(field);
}

std::string takeSecret(QLineEdit* field) {
    const QString text = field->text(); // the field's own buffer, shared
    QStringEncoder utf8(QStringEncoder::Utf8);
    std::string secret(static_cast<std::size_t>(std::max(utf8.requiredSpace(text.size()), kSecretHeapBytes)), '\0');
    char* end = utf8.appendToBuffer(secret.data(), text);
    secret.resize(static_cast<std::size_t>(end - secret.data()));

    // The characters are written over in the buffer the field and this copy share.
    const qsizetype typed = text.size();
    if (typed > 0)
        explicit_bzero(const_cast<QChar*>(text.constData()), static_cast<std::size_t>(typed) * sizeof(QChar));
    // The undo steps keep each typed character: emptied, then written over by as many steps again.
    field->setText(QString());
    field->insert(QString(2 * typed + 2, QChar(u'\u2022')));
    resetSecretBuffer(field);
    return secret;
}

} // namespace tarn::signin
