/*
 * Declares a file system double that a test fills through the add methods and then hands to code
 * working on the IFileSystem interface. Both sides use the same containers, so what that code
 * writes, renames or deletes shows up in the test's later calls. The containers have no lock, so
 * calls from several threads need outside ordering.
 */
#pragma once

#include "core/filesystems/IFileSystem.h"

#include <QHash>
#include <QMap>
#include <QSet>
#include <functional>

namespace qb::test {

// A small in-memory file system with "/" paths, for tests of code that walks or
// lists through IFileSystem. Failures can be injected per path.
class MemoryFileSystem : public virtual IFileSystem {
public:
    using IFileSystem::list;

    // Parents are not added: a test that wants "/a/b" reachable by walking from the root must add
    // "/a" as well.
    void addDirectory(const QString& path);
    void addFile(const QString& path, const QByteArray& content = {}, std::optional<QDateTime> modified = {});
    // A symbolic link entry; targetIsDir decides how it is counted, it is never followed.
    void addLink(const QString& path, const QString& target, bool targetIsDir);
    // The next operations on path throw this error.
    void failOn(const QString& path, std::function<void()> thrower) {
        // A second call for the same path replaces the first thrower. Only list, stat and the
        // reads consult it, copy included through its read of the source.
        failures_.insert(path, std::move(thrower));
    }
    int listCalls() const { return listCalls_; }

    QChar separator() const override { return QLatin1Char('/'); }
    // Matches the link entries that addLink() creates; the other capabilities keep their defaults.
    FileSystemCapabilities capabilities() const override { return {.symbolicLinks = true}; }
    QList<FileEntry> list(const QString& path, bool showHidden, const CancellationToken& token) override;
    FileEntry stat(const QString& path, const CancellationToken& token) override;
    void createDirectory(const QString& path, const CancellationToken& token) override;
    void deletePath(const QString& path, const CancellationToken& token) override;
    void rename(const QString& sourcePath, const QString& destinationPath,
                const CancellationToken& token) override;
    void copy(const QString& sourcePath, const std::shared_ptr<IFileSystem>& destination,
              const QString& destinationPath, const ProgressSink<BytesProgress>& progress,
              const CancellationToken& token) override;
    QByteArray readFile(const QString& path, const ProgressSink<BytesProgress>& progress,
                        const CancellationToken& token) override;
    QByteArray readFileRange(const QString& path, qint64 offset, qint32 count,
                             const CancellationToken& token) override;
    void writeFile(const QString& path, const QByteArray& data, const ProgressSink<BytesProgress>& progress,
                   const CancellationToken& token) override;
    void setModifiedTime(const QString& path, const QDateTime& time, const CancellationToken& token) override;
    bool exists(const QString& path, const CancellationToken& token) override;
    bool isDirectory(const QString& path, const CancellationToken& token) override;
    QString parent(const QString& path) const override;
    QString join(const QString& basePath, const QStringList& names) const override;

private:
    // Matches the exact path, so a failure set on a directory does not affect its children.
    void checkFailure(const QString& path);
    FileEntry& entryOrThrow(const QString& path);

    // Sorted by full path, which gives listings a repeatable order.
    QMap<QString, FileEntry> entries_;
    // Filled for files only; rename() has to move the bytes along with the entry.
    QHash<QString, QByteArray> contents_;
    QHash<QString, std::function<void()>> failures_;
    int listCalls_ = 0;
};

} // namespace qb::test
