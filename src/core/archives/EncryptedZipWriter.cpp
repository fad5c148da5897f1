/*
 * Puts a key check in front of writer_: construction fails without an encryption method and a
 * password, and after that every call is passed straight on, with no state or encryption handled
 * here.
 */
#include "core/archives/EncryptedZipWriter.h"

#include "core/Exception.h"

namespace qb {

// Returns the same reference it was given, so the check can run inside the constructor's
// initializer. A method with an empty password throws, and so does a password with method None.
const ZipEncryptionKey& EncryptedZipWriter::checked(const ZipEncryptionKey& key) {
    if (key.method == ArchiveEncryption::None || key.password.isEmpty())
        throw ArgumentException(QStringLiteral("key"),
                                QStringLiteral("Zaszyfrowany ZIP wymaga metody szyfrowania i hasła."));
    return key;
}

// checked() runs while the arguments are evaluated, so a bad key throws before writer_ is
// constructed with the output.
EncryptedZipWriter::EncryptedZipWriter(QIODevice* output, const ZipEncryptionKey& key,
                                       ArchiveCompressionLevel level, const QString& temporaryDirectory,
                                       CancellationToken token)
    : writer_(output, checked(key), level, temporaryDirectory, std::move(token)) {}

void EncryptedZipWriter::addDirectory(const QString& name, const std::optional<QDateTime>& modified,
                                      quint32 externalAttributes) {
    writer_.addDirectory(name, modified, externalAttributes);
}

void EncryptedZipWriter::addFile(const QString& name, const std::optional<QDateTime>& modified,
                                 QIODevice& data, quint32 externalAttributes) {
    writer_.addFile(name, modified, data, externalAttributes);
}

// Exceptions from writer_ reach the caller unchanged, as in the add methods.
void EncryptedZipWriter::finish() {
    writer_.finish();
}

} // namespace qb
