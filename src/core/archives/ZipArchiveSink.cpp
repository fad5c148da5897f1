/*
 * Writes plain zip entries by handing each call straight to a ZipContainerWriter, which does the
 * packing, the ordering and the error handling.
 */
#include "core/archives/ZipArchiveSink.h"

namespace qb {

// Passing std::nullopt as the key makes the writer take its unencrypted branch for files.
ZipArchiveSink::ZipArchiveSink(QIODevice* output, ArchiveCompressionLevel level,
                               const QString& temporaryDirectory, CancellationToken token)
    : writer_(output, std::nullopt, level, temporaryDirectory, std::move(token)) {}

void ZipArchiveSink::addDirectory(const QString& name, const std::optional<QDateTime>& modified,
                                  quint32 externalAttributes) {
    writer_.addDirectory(name, modified, externalAttributes);
}

void ZipArchiveSink::addFile(const QString& name, const std::optional<QDateTime>& modified, QIODevice& data,
                             quint32 externalAttributes) {
    writer_.addFile(name, modified, data, externalAttributes);
}

void ZipArchiveSink::finish() {
    writer_.finish();
}

} // namespace qb
