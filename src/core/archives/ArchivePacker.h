#pragma once

#include "core/CancellationToken.h"
#include "core/archives/ArchiveFormat.h"
#include "core/archives/ArchiveTypes.h"

#include <QDateTime>
#include <optional>

class QIODevice;

namespace qb {

class IZipEntrySink;
class TarWriter;

// Packs a tree on the local disk into an archive of a creatable format: the archive
// file system's commit, and the pieces archive creation from panel entries shares
// (tar entries, a gzip stream, the time rules of zip and tar). The tree is read
// through the descriptors of the local file-system code, so names that are not
// UTF-8 survive; symbolic links are never followed into directories.
class ArchivePacker {
public:
    // zip with the key (plain without), gzip of the one file in the tree, or a tar in
    // the format's compression; always at the Normal level.
    static void writeFromDirectory(const ArchiveFormat& format, const QString& sourceDirectory,
                                   const QString& archivePath, const std::optional<ZipEncryptionKey>& zipKey,
                                   const CancellationToken& token = {});
    static void writeZipFromDirectory(const QString& sourceDirectory, const QString& archivePath,
                                      const std::optional<ZipEncryptionKey>& zipKey,
                                      const CancellationToken& token = {});
    static void writeTarFromDirectory(const QString& sourceDirectory, const QString& archivePath,
                                      ArchiveCompression compression, const CancellationToken& token = {});
    static void writeGzipFromDirectory(const QString& sourceDirectory, const QString& archivePath,
                                       const CancellationToken& token = {});

    // Files first (sorted by UTF-16 code units), then subdirectories depth first, each
    // directory entry before its content; the top directory gets none. Directories
    // and files keep their times and permission bits; links to directories are left
    // out, links to files stored as the files they name.
    static void walkZip(IZipEntrySink& sink, const QString& directory, const QString& prefix,
                        const CancellationToken& token = {});
    // The path as tar stores it (links as links) and, for a directory, all below it.
    static void addTarPath(TarWriter& writer, const QString& path, const QString& entryName,
                           const CancellationToken& token = {});
    // rwxr-xr-x directory and rw-r--r-- file entries, for sources that are not local.
    static void addTarDirectory(TarWriter& writer, const QString& entryName,
                                const std::optional<QDateTime>& time);
    static void addTarFile(TarWriter& writer, const QString& entryName, const std::optional<QDateTime>& time,
                           QIODevice& data);
    // Deflates the data into a new gzip file whose header names no file but keeps the
    // modification time, so that extracting it again gives the file its time back.
    static void writeGzip(QIODevice& data, const QString& archivePath, int deflateLevel,
                          const std::optional<QDateTime>& modified, const CancellationToken& token = {});
    // The permission bits of the file (links followed) with the regular-file type.
    static quint32 fileModeForZip(const QString& path);

    // Clamped into 1980..2107 without any time-zone conversion (zip has no zone);
    // fractions of a second dropped. The result keeps the input's kind of time (local, UTC or offset).
    static QDateTime zipTime(const std::optional<QDateTime>& time);
    // Whole seconds since the epoch, UTC; no time gives the epoch.
    static QDateTime tarTime(const std::optional<QDateTime>& time);
};

} // namespace qb
