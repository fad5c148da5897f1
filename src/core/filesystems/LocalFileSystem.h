#pragma once

#include "core/filesystems/FileStamp.h"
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
// written through a hidden sibling ".name.<16 hex>.tmp" created with O_EXCL|O_NOFOLLOW
// and filled through that descriptor; a copy of a small file to a new target is filled
// unnamed and linked in instead (unnamedTemporaryLimit). What then takes the target's
// place depends on who writes:
// - a copy (copy, replaceFile, writeAtomically) renames the sibling over the target,
//   after giving it the replaced file's permission bits: a new file takes the name;
// - a save of the file's content (writeFile, saveFile, saveAtomically) keeps the file:
//   the sibling is renamed over it only once it carries the file's owner, group, every
//   mode bit and its extended attributes and ACLs (LocalFileIdentity) and the file has
//   no other hard link; otherwise its content is written into the file itself behind a
//   backup copy (LocalInPlaceWrite).
// A symbolic link is written through: its final target gets the content, the link stays.
// Local copies clone, use copy_file_range or read ahead (LocalDataCopy), falling back to
// a read/write loop (256 KiB, 1 MiB write-through on network volumes); copies to other
// file systems use their direct upload when they have one.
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
    // Called with the state of the file a save is about to write over (none when nothing
    // is there) once the new content is whole, just before it takes the file's place; a
    // throw stops the save and leaves the file as it was.
    using SaveCheck = std::function<void(const std::optional<FileStamp>& current)>;

    // While one lives on a thread, the atomic writes of every LocalFileSystem on that
    // thread make no missing parent folder: a write whose folder is missing fails with
    // NotFound instead. The transfer engine holds one around each copy into a folder that
    // must not be made again on the disk beneath once its volume has gone.
    class ExistingParentsOnly {
    public:
        ExistingParentsOnly();
        ~ExistingParentsOnly();
        ExistingParentsOnly(const ExistingParentsOnly&) = delete;
        ExistingParentsOnly& operator=(const ExistingParentsOnly&) = delete;

    private:
        bool previous_;
    };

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
    // Keeps the file and changes its content (see the class comment).
    void writeFile(const QString& path, const QByteArray& data, const ProgressSink<BytesProgress>& progress,
                   const CancellationToken& token) override;
    void setModifiedTime(const QString& path, const QDateTime& time, const CancellationToken& token) override;
    bool exists(const QString& path, const CancellationToken& token) override;
    // The FileStamp of the file (links followed) with its size and modification time.
    std::optional<FileVersion> version(const QString& path, const CancellationToken& token) override;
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
    // The whole content as a copy writes it: a new file takes the name of one that is there.
    void replaceFile(const QString& path, const QByteArray& data, const ProgressSink<BytesProgress>& progress,
                     const CancellationToken& token);
    // The write of a copy on any file system: replaceFile on the local disk, writeFile
    // elsewhere.
    static void writeCopy(IFileSystem& fileSystem, const QString& path, const QByteArray& data,
                          const ProgressSink<BytesProgress>& progress, const CancellationToken& token);
    // writeFile for a save of the user's: check runs just before the new content takes the
    // file's place, the new content reaches the disk before that (fsync), and the saved
    // file's state comes back, to check the next save against.
    FileStamp saveFile(const QString& path, const QByteArray& data, const SaveCheck& check,
                       const ProgressSink<BytesProgress>& progress, const CancellationToken& token);
    // Copies write so: the sibling replaces the target.
    void writeAtomically(const QString& path, const DescriptorWriter& writer, const CancellationToken& token);
    void writeAtomically(const QString& path, const PathWriter& writer, const CancellationToken& token);
    // A save whose writer fills the sibling itself (and flushes it): the file is kept as
    // writeFile keeps it, checked as saveFile checks it.
    FileStamp saveAtomically(const QString& path, const DescriptorWriter& writer, const SaveCheck& check,
                             const CancellationToken& token);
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
    // How one atomic write goes.
    struct AtomicWrite {
        // The writer fills the open sibling; otherwise it opens it by its path.
        bool keepOpen = true;
        // A new target on a local volume may be filled as a file without a name
        // (O_TMPFILE), linked in under the target's name once whole.
        bool unnamed = false;
        // The file keeps its identity (a save); otherwise a new file takes its name. The
        // three below apply to such saves alone.
        bool keepFile = false;
        // The new content reaches the disk before it takes the file's place.
        bool flush = false;
        const SaveCheck* check = nullptr;
        // Set to the written file's state.
        FileStamp* saved = nullptr;
    };
    void atomicWrite(const QString& path, const DescriptorWriter& writer, const AtomicWrite& how,
                     const CancellationToken& token);
    // The sibling's content into the file: renamed over it once it carries the file's
    // identity, else written into the file in place (true). Sets how.saved.
    bool keepFileWith(const QString& target, const QByteArray& temporary, int filled,
                      const QByteArray& directoryBytes, const LocalOutputOptions& options,
                      const AtomicWrite& how);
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
