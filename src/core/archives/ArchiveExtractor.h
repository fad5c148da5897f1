#pragma once

#include "core/CancellationToken.h"
#include "core/archives/ArchiveExtractionTarget.h"
#include "core/archives/ArchiveFormat.h"
#include "core/archives/EncryptedZipReader.h"

#include <exception>
#include <memory>
#include <optional>

namespace qb {

// Writes the whole content of a local archive file into a directory. Zips go through
// our own reader (with or without a key); tar in every compression, single gz, bz2
// and xz files, 7z and RAR through libarchive. Every reader writes through one
// ArchiveExtractionTarget, so the path rule, the link refusal, the space check and
// cancellation are the same for all. Blocking; callers run it on a worker task.
class ArchiveExtractor {
public:
    // Returns the names of the entries the tree could not hold (links, devices,
    // FIFOs) and a line for each name several file entries share, which a later repack
    // would drop. Damaged data is InvalidArchiveException "error.archive_corrupt";
    // local failures are FileSystemException.
    static QStringList extract(const ArchiveFormat& format, const QString& archivePath,
                               const QString& targetDirectory, const QString& displayName,
                               const std::optional<ZipEncryptionKey>& zipKey, const CancellationToken& token,
                               const ArchiveExtractionOptions& options = {});
    // Our zip reader on the archive when any entry is encrypted; nothing otherwise.
    static std::unique_ptr<EncryptedZipReader> openEncryptedZip(const QString& archivePath,
                                                                const QString& displayName);
    static bool isCorruptData(const std::exception& error);
};

} // namespace qb
