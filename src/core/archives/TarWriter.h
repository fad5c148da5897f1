#pragma once

#include "core/archives/ArchiveTypes.h"

#include <QDateTime>
#include <QString>
#include <memory>

class QIODevice;

namespace qb {

// Writes a PAX tar into a new file, plain or compressed: gzip at the deflate level
// of the compression level, bzip2, or xz through our liblzma writer (so a missing
// liblzma is "error.archive_xz_unavailable" as everywhere else). Entries are written
// as they come through libarchive; memory is its block buffer plus one 128 KiB copy
// buffer. close() must be called for a complete archive; destroying the writer
// unclosed leaves an unfinished file for the caller to remove.
class TarWriter {
public:
    TarWriter(const QString& path, ArchiveCompression compression, ArchiveCompressionLevel level);
    ~TarWriter();
    TarWriter(const TarWriter&) = delete;
    TarWriter& operator=(const TarWriter&) = delete;

    void addDirectory(const QString& name, const QDateTime& modified, quint32 permissions);
    // The size is the device's size(); exactly that many bytes are stored.
    void addFile(const QString& name, const QDateTime& modified, quint32 permissions, QIODevice& data);
    // Reads kind, permissions, owner, times and link target of the local path itself
    // (links are stored as links). Entries of other kinds are left out: answers false.
    bool addFromDisk(const QString& localPath, const QString& name);
    void close();

private:
    struct Impl;
    std::unique_ptr<Impl> d_;
};

} // namespace qb
