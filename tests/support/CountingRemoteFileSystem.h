/*
 * Wraps an in-memory file system and counts listings, lookups and renames on their way to it. The
 * other operations, such as reads, writes, copies and deletions, are forwarded uncounted. Results
 * and errors are those of the wrapped object, so a test sees ordinary file system behaviour and
 * can compare the counters before and after the code it checks.
 */
#pragma once

#include "support/MemoryFileSystem.h"

#include <QHash>

namespace qb::test {

// An in-memory file system that says it is remote (it marks
// IDirectoryEntryCacheFileSystem, as SFTP and FTP do) and counts what it is asked, so
// that tests can see how often a destination directory is listed or stat'ed.
class CountingRemoteFileSystem : public IDirectoryEntryCacheFileSystem {
public:
    using IFileSystem::list;

    // Public, so a test can prepare or inspect files here directly without changing the counters.
    MemoryFileSystem memory;
    // Keyed by the path exactly as the caller wrote it, so "/a" and "/a/" would be counted apart.
    // The counters are plain values without a lock, so calls from several threads at once need
    // outside synchronisation.
    QHash<QString, int> listings;
    // One shared total for stat, exists and isDirectory: asking each of them once adds three.
    int stats = 0;
    int renames = 0;

    QChar separator() const override { return memory.separator(); }
    FileSystemCapabilities capabilities() const override { return memory.capabilities(); }
    QList<FileEntry> list(const QString& path, bool showHidden, const CancellationToken& token) override {
        // Counted before forwarding, so a listing that fails counts too; a path's first listing
        // starts from the zero that QHash inserts.
        ++listings[path];
        return memory.list(path, showHidden, token);
    }
    FileEntry stat(const QString& path, const CancellationToken& token) override {
        ++stats;
        return memory.stat(path, token);
    }
    void createDirectory(const QString& path, const CancellationToken& token) override {
        memory.createDirectory(path, token);
    }
    void deletePath(const QString& path, const CancellationToken& token) override {
        memory.deletePath(path, token);
    }
    void rename(const QString& from, const QString& to, const CancellationToken& token) override {
        ++renames;
        memory.rename(from, to, token);
    }
    void copy(const QString& sourcePath, const std::shared_ptr<IFileSystem>& destination,
              const QString& destinationPath, const ProgressSink<BytesProgress>& progress,
              const CancellationToken& token) override {
        // The wrapped object is the source of the copy, so any calls it makes on itself bypass the
        // counters here.
        memory.copy(sourcePath, destination, destinationPath, progress, token);
    }
    QByteArray readFile(const QString& path, const ProgressSink<BytesProgress>& progress,
                        const CancellationToken& token) override {
        return memory.readFile(path, progress, token);
    }
    QByteArray readFileRange(const QString& path, qint64 offset, qint32 count,
                             const CancellationToken& token) override {
        return memory.readFileRange(path, offset, count, token);
    }
    void writeFile(const QString& path, const QByteArray& data, const ProgressSink<BytesProgress>& progress,
                   const CancellationToken& token) override {
        memory.writeFile(path, data, progress, token);
    }
    void setModifiedTime(const QString& path, const QDateTime& time,
                         const CancellationToken& token) override {
        memory.setModifiedTime(path, time, token);
    }
    bool exists(const QString& path, const CancellationToken& token) override {
        ++stats;
        return memory.exists(path, token);
    }
    bool isDirectory(const QString& path, const CancellationToken& token) override {
        ++stats;
        return memory.isDirectory(path, token);
    }
    QString parent(const QString& path) const override { return memory.parent(path); }
    QString join(const QString& basePath, const QStringList& names) const override {
        return memory.join(basePath, names);
    }
};

} // namespace qb::test
