#pragma once

#include "core/filesystems/IFileSystem.h"
#include "core/filesystems/LocalFileIo.h"

#include <functional>

namespace qb {

class MountTable;

// How a writer fills a file: the write chunk, and whether writes go through to the
// server (network volumes).
struct LocalOutputOptions {
    qint64 bufferSize = 262144;
    bool writeThrough = false;
    bool operator==(const LocalOutputOptions&) const = default;
};

// The IFileSystem over the computer's own disk. Calls block on the caller's thread
// (callers run them on the pool), hold no state but the mount table, and map
// platform errors through LocalErrors with the operation's first path. Every file is
// written atomically: a hidden sibling ".name.<16 hex>.tmp" created with
// O_EXCL|O_NOFOLLOW, filled through that descriptor, given the replaced file's
// permission bits and renamed over the target; a copy of a small file to a new target
// is filled unnamed and linked in instead (unnamedTemporaryLimit). Local copies use copy_file_range,
// falling back to a read/write loop (256 KiB, 1 MiB write-through on network
// volumes); copies to other file systems use their direct upload when they have one.
class LocalFileSystem : public IFileSystem {
public:
    static constexpr qint64 readBufferSize = 262144;
    static constexpr qint64 localWriteBufferSize = 262144;
    static constexpr qint64 networkWriteBufferSize = 1048576;
    static constexpr int temporaryNameAttempts = 100;
    // Copies of files up to this size into a new target fill a file without a name and
    // link it in once whole: one directory change instead of a sibling's creation and
    // rename, which is most of what a small file costs. Larger copies keep the named
    // sibling, which a start after a crash finds and removes.
    static constexpr qint64 unnamedTemporaryLimit = 1048576;

    // Fills the temporary file through its open descriptor.
    using DescriptorWriter =
        std::function<void(int fd, const QString& temporaryPath, const LocalOutputOptions& options,
                           const CancellationToken& token)>;
    // Opens and fills the temporary file by its path.
    using PathWriter = std::function<void(const QString& temporaryPath)>;

    LocalFileSystem();
    explicit LocalFileSystem(MountTable& mounts);

    QChar separator() const override { return QLatin1Char('/'); }
    FileSystemCapabilities capabilities() const override;
    using IFileSystem::list;
    QList<FileEntry> list(const QString& path, bool showHidden, const CancellationToken& token) override;
    QList<FileEntry> list(const QString& path, bool showHidden, const ProgressSink<qint64>& counted,
                          const CancellationToken& token) override;
    StrictListing listStrict(const QString& path, bool showHidden, const ProgressSink<qint64>& counted,
                             const CancellationToken& token) override;
    StrictListing listForTransfer(const QString& path, const CancellationToken& token) override;
    // Names and kinds from the directory stream: a status call only for links, names
    // the stream gives no type for, and the first name (whether the directory may be
    // searched at all).
    std::optional<StrictListing> listNames(const QString& path, bool showHidden,
                                           const CancellationToken& token) override;
    // One status call per entry, relative to the directory opened once.
    QList<std::optional<FileEntry>> describeEntries(const QString& directory, const QList<FileEntry>& entries,
                                                    bool withTimes, const CancellationToken& token) override;
    FileEntry stat(const QString& path, const CancellationToken& token) override;
    std::optional<FileEntry> tryStat(const QString& path, const CancellationToken& token) override;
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

    // The entries of a directory, hidden ones included, with only the facts detail asks
    // for (LocalFileIo::buildLeanEntry), for walks that would otherwise spend most of
    // their time in status calls and owner-name lookups. Fails as list does; Full gives
    // what list gives.
    QList<FileEntry> listWithDetail(const QString& path, EntryDetail detail, const CancellationToken& token);
    // The same at the strictness of listStrict: a directory that cannot be read or
    // searched fails, and links that lead nowhere come back as unlisted.
    StrictListing listStrictWithDetail(const QString& path, EntryDetail detail,
                                       const CancellationToken& token);

    bool isSameMountPoint(const QString& a, const QString& b, const CancellationToken& token);
    void writeAtomically(const QString& path, const DescriptorWriter& writer, const CancellationToken& token);
    void writeAtomically(const QString& path, const PathWriter& writer, const CancellationToken& token);
    LocalOutputOptions outputOptions(const QString& path);

private:
    // Strict when unlisted is given: unreadable directories fail and the entries left
    // out are added to it. With sizesOnly, entries carry what listForTransfer promises.
    QList<FileEntry> listing(const QString& path, bool showHidden, const ProgressSink<qint64>& counted,
                             QList<UnlistedEntry>* unlisted, bool sizesOnly, const CancellationToken& token);
    // listWithDetail's body; strict as listing is when unlisted is given.
    QList<FileEntry> leanListing(const QString& path, EntryDetail detail, QList<UnlistedEntry>* unlisted,
                                 const CancellationToken& token);
    bool sameMountPoint(const QString& a, const QString& b);
    // unnamed: a new target on a local volume may be filled as a file without a name
    // (O_TMPFILE), linked in under the target's name once whole.
    void atomicWrite(const QString& path, const DescriptorWriter& writer, bool keepOpen, bool unnamed,
                     const CancellationToken& token);
    // The unnamed form of a new target's write; false when the volume cannot make such a
    // file, before anything was written.
    bool writeUnnamed(const QString& target, const QByteArray& directoryBytes,
                      const std::optional<QString>& directoryToMake, const DescriptorWriter& writer,
                      const LocalOutputOptions& options, const CancellationToken& token);
    void copyOpenFileLocally(LocalFileIo::Descriptor in, qint64 length, const QString& source,
                             const QString& destination, const ProgressSink<BytesProgress>& progress,
                             const CancellationToken& token);
    void copyFileLocally(const QString& source, const QString& destination,
                         const ProgressSink<BytesProgress>& progress, const CancellationToken& token);
    void copyDirectoryLocally(const QString& source, const QString& destination,
                              const ProgressSink<BytesProgress>& progress, const CancellationToken& token);
    // copyDirectoryLocally's walk; its small files are copied on the tree's overlapped
    // threads (OverlappedCopies) while it goes on.
    struct TreeCopy;
    void copyTreeLocally(const QString& source, const QString& destination, TreeCopy& tree,
                         const CancellationToken& token);
    void copyFileTo(const QString& source, IFileSystem& destination, const QString& destinationPath,
                    const ProgressSink<BytesProgress>& progress, const CancellationToken& token);
    void copyDirectoryTo(const QString& source, IFileSystem& destination, const QString& destinationPath,
                         const ProgressSink<BytesProgress>& progress, const CancellationToken& token);

    MountTable* mounts_;
};

} // namespace qb
