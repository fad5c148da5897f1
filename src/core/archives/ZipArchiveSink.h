#pragma once

#include "core/archives/IZipEntrySink.h"
#include "core/archives/ZipContainerWriter.h"

namespace qb {

// The sink of unencrypted zips: stored or raw-deflated entries with Zip64 where
// needed, in the same layout as the encrypted writer minus the cipher. finish()
// writes the central directory; the caller owns and closes the output.
class ZipArchiveSink : public IZipEntrySink {
public:
    ZipArchiveSink(QIODevice* output, ArchiveCompressionLevel level, const QString& temporaryDirectory,
                   CancellationToken token = {});

    void addDirectory(const QString& name, const std::optional<QDateTime>& modified,
                      quint32 externalAttributes) override;
    void addFile(const QString& name, const std::optional<QDateTime>& modified, QIODevice& data,
                 quint32 externalAttributes) override;
    void finish();

private:
    ZipContainerWriter writer_;
};

} // namespace qb
