#pragma once

#include "core/archives/IZipEntrySink.h"
#include "core/archives/ZipContainerWriter.h"

namespace qb {

// A zip whose file entries are all encrypted, with WinZip AES (AE-2, 256-bit) or
// ZipCrypto; directories are plain. finish() writes the central directory and the
// end records and flushes the output; the caller owns and closes the output, and
// discards it when a call fails (it then has no central directory).
class EncryptedZipWriter : public IZipEntrySink {
public:
    EncryptedZipWriter(QIODevice* output, const ZipEncryptionKey& key, ArchiveCompressionLevel level,
                       const QString& temporaryDirectory, CancellationToken token = {});

    void addDirectory(const QString& name, const std::optional<QDateTime>& modified,
                      quint32 externalAttributes) override;
    void addFile(const QString& name, const std::optional<QDateTime>& modified, QIODevice& data,
                 quint32 externalAttributes) override;
    void finish();

    const QList<ZipContainerWriter::Record>& records() const { return writer_.records(); }

private:
    static const ZipEncryptionKey& checked(const ZipEncryptionKey& key);
    ZipContainerWriter writer_;
};

} // namespace qb
