#pragma once

#include "core/CancellationToken.h"
#include "core/Progress.h"
#include "core/filesystems/FileSystemValues.h"
#include "core/filesystems/LocalFileIo.h"

#include <QDateTime>
#include <QHash>
#include <QList>
#include <QSet>
#include <QStringList>
#include <optional>

namespace qb {

// How an extraction behaves beyond what it extracts: where its byte progress goes
// (done and total in the reader's own measure), and how much free space the target
// volume must keep, so that a decompression bomb stops long before the disk is full.
struct ArchiveExtractionOptions {
    static constexpr qint64 defaultMinimumFreeBytes = 256ll * 1024 * 1024;

    ProgressSink<BytesProgress> progress;
    qint64 minimumFreeBytes = defaultMinimumFreeBytes;
    // For a caller that syncs the tree once it is written: each file's writeback starts
    // while the rest is still being unpacked, so that the sync finds little left to write.
    bool startWriteback = false;
};

// The one place every archive reader writes through, so that all of them apply the
// same rules: names pass ArchivePaths::safeRelativePath, only directories and regular
// files are made (never through a symbolic link found on the way), every buffer
// checks the token and, every few MiB, the free space of the target volume, and a
// file written twice is noted, since the tree keeps only the last of its entries. Times and
// permission bits are put back when the reader has them; directory times last,
// since writing their children changes them. The open file closes with the target
// however the extraction ends, so a failed or cancelled one holds nothing open once
// its caller has removed the half-written tree. Costs one lstat per new directory and
// one statvfs per 8 MiB written.
class ArchiveExtractionTarget {
public:
    ArchiveExtractionTarget(QString root, QString archiveName, CancellationToken token,
                            ArchiveExtractionOptions options = {});

    const QString& root() const { return root_; }
    // The relative path an entry name maps to; empty means the entry is skipped.
    // Refused names throw InvalidArchiveException::forEntryPath.
    static QString relativePathOf(const QString& entryName);

    void addDirectory(const QString& relative, const QString& entryName,
                      const std::optional<QDateTime>& modified, std::optional<quint32> mode);
    // Creates (or truncates) the file; data then goes through write() until endFile().
    void beginFile(const QString& relative, const QString& entryName);
    void write(const char* data, qint64 size);
    // Writes at an offset inside the current file, for readers that skip holes.
    void writeAt(qint64 offset, const char* data, qint64 size);
    void endFile(const std::optional<QDateTime>& modified, std::optional<quint32> mode);
    // An entry the tree cannot hold (links, devices, FIFOs); kept for the caller.
    void skip(const QString& entryName);
    // Applies the directory times and modes collected on the way.
    void finish();

    void setTotal(qint64 total) { total_ = total; }
    void reportDone(qint64 done);
    // Before anything is written: the volume must hold bytes more and keep its reserve.
    void reserve(qint64 bytes);
    // What a repack of the tree would lose: the entries it cannot hold, then one line
    // for each path that several file entries share (the tree keeps the last of them).
    QStringList skipped() const;

private:
    void ensureDirectories(const QString& relative, const QString& entryName);
    void checkSpace(qint64 coming);
    [[noreturn]] void throwNoSpace() const;
    void closeFile();

    struct PendingDirectory {
        QString path;
        std::optional<QDateTime> modified;
        std::optional<quint32> mode;
    };

    QString root_;
    QString archiveName_;
    CancellationToken token_;
    ArchiveExtractionOptions options_;
    QSet<QString> knownDirectories_;
    QList<PendingDirectory> directories_;
    QStringList skipped_;
    // The entry name each file was first written for, and the files written more than
    // once with that name and their number of entries, in the order they were met.
    QHash<QString, QString> files_;
    struct Shared {
        QString entryName;
        int count = 0;
    };
    QHash<QString, Shared> shared_;
    QStringList sharedOrder_;
    QString filePath_;
    LocalFileIo::Descriptor file_;
    qint64 total_ = 0;
    qint64 written_ = 0;
    qint64 sinceSpaceCheck_ = 0;
    qint64 sinceWriteback_ = 0;
};

} // namespace qb
