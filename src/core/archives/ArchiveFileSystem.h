#pragma once

#include "core/archives/ArchiveFormat.h"
#include "core/archives/ArchiveTypes.h"
#include "core/archives/ArchiveWorkFolder.h"
#include "core/filesystems/IFileSystem.h"

#include <functional>
#include <memory>
#include <optional>

namespace qb {

class LocalFileSystem;

// An archive browsed and changed as a directory tree. Opening copies the archive
// from whatever file system holds it into a private work directory
// ("quillbarrow-archive-" + 32 hex digits, mode 0700) and extracts all of it into
// "content" there; every operation then runs on that tree through a local file
// system, and nothing is written back until writeBack() (a transfer into or out of the
// archive calls it at the end of its run) or close(true) finds a change: the tree is
// packed into the local copy, which replaces the archive in its file system. So
// opening costs a full copy and extraction, browsing costs what local browsing costs,
// and each commit a full repack. 7z, RAR, bz2 and xz open read-only.
//
// The work directory carries the marks of ArchiveWorkFolder (a lock held while open,
// where the archive came from, whether the tree holds changes the archive lacks), so a
// directory that an abnormal end left behind is found and written back at the next
// start (adopt) instead of being lost or removed unseen.
class ArchiveFileSystem : public ILocalFileTransferFileSystem,
                          public IDisplayPathFileSystem,
                          public IContainedFileSystem {
public:
    // Gives the password for the request, or nothing when the user cancels.
    using PasswordCallback = std::function<std::optional<QString>(const ArchivePasswordRequest& request,
                                                                  const CancellationToken& token)>;
    // Asked before a commit would leave out entries the tree could not hold (links,
    // devices, FIFOs); true rewrites the archive without them.
    using LossyCommitConfirmation =
        std::function<bool(const QString& archiveName, const QStringList& dropped)>;

    // Blocking; run it off the UI thread. progress receives the fetched bytes, then the
    // extraction's. A failure or cancellation removes the work directory.
    static std::shared_ptr<ArchiveFileSystem>
    open(const FileSystemPtr& sourceFileSystem, const QString& sourcePath,
         const std::optional<QString>& displayName, const ProgressSink<BytesProgress>& progress,
         const CancellationToken& token, const std::optional<QString>& temporaryRoot = {},
         const PasswordCallback& passwordCallback = {},
         const LossyCommitConfirmation& confirmLossyCommit = {});
    // Takes over a work directory an ended process left (claimed by findLeft) as an
    // open, changed archive of sourceFileSystem at the recorded path, so that closing it
    // with commit writes it back. An encrypted zip asks for its password again, tested
    // against the copy of the archive kept beside the tree. Blocking.
    static std::shared_ptr<ArchiveFileSystem> adopt(const ArchiveWorkFolder::Left& left,
                                                    const FileSystemPtr& sourceFileSystem,
                                                    const CancellationToken& token,
                                                    const PasswordCallback& passwordCallback = {},
                                                    const LossyCommitConfirmation& confirmLossyCommit = {});
    ~ArchiveFileSystem() override;
    ArchiveFileSystem(const ArchiveFileSystem&) = delete;
    ArchiveFileSystem& operator=(const ArchiveFileSystem&) = delete;

    // Commits when asked and changed, then removes the work directory. A failed commit
    // changes nothing and leaves the archive open, so the user can correct the tree.
    void close(bool commit, const CancellationToken& token) override;
    void writeBack(const CancellationToken& token) override;
    // Marks the archive closed and deletes the work directory; never commits.
    void cleanup() override;
    void abandon() override;

    const FileSystemPtr& sourceFileSystem() const override { return source_; }
    const QString& sourcePath() const override { return sourcePath_; }
    const QString& displayName() const override { return displayName_; }
    const ArchiveFormat& format() const { return format_; }
    const QString& workDirectory() const { return workDirectory_; }
    bool isChanged() const override { return changed_; }
    bool isClosed() const override { return closed_; }
    // Entries of the archive the extracted tree does not hold.
    const QStringList& droppedEntries() const { return dropped_; }

    QChar separator() const override { return QLatin1Char('/'); }
    // The extracted tree drops links and keeps no owners; only formats we can write
    // back may be changed.
    FileSystemCapabilities capabilities() const override { return {.writable = format_.canCreate}; }
    using IFileSystem::list;
    QList<FileEntry> list(const QString& path, bool showHidden, const CancellationToken& token) override;
    QList<FileEntry> list(const QString& path, bool showHidden, const ProgressSink<qint64>& counted,
                          const CancellationToken& token) override;
    StrictListing listStrict(const QString& path, bool showHidden, const ProgressSink<qint64>& counted,
                             const CancellationToken& token) override;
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

    void uploadLocalFile(const QString& localPath, const QString& path,
                         const ProgressSink<BytesProgress>& progress,
                         const CancellationToken& token) override;
    void downloadToLocalFile(const QString& path, const QString& localPath,
                             const ProgressSink<BytesProgress>& progress,
                             const CancellationToken& token) override;

    bool hasVirtualParent(const QString& path) const override;
    QString displayPath(const QString& path) const override;
    QString parseDisplayPath(const QString& text) const override;

private:
    // workDirectory empty: a new one under temporaryRoot.
    ArchiveFileSystem(FileSystemPtr source, QString sourcePath, QString displayName, ArchiveFormat format,
                      const QString& temporaryRoot, LossyCommitConfirmation confirmLossyCommit,
                      const QString& workDirectory = {});
    void askForPassword(const PasswordCallback& callback, const CancellationToken& token);
    // Before a change of the tree: the work directory says it holds what the archive lacks.
    void noteChange();
    void commit(const CancellationToken& token);
    QString toLocal(const QString& archivePath) const;
    void checkWritable(const QString& path) const;
    QList<FileEntry> mapped(const QString& path, QList<FileEntry> entries) const;
    template <typename Work> auto onTree(const QString& path, Work&& work) const;

    FileSystemPtr source_;
    QString sourcePath_;
    QString displayName_;
    ArchiveFormat format_;
    LossyCommitConfirmation confirmLossyCommit_;
    std::shared_ptr<LocalFileSystem> local_;
    QString workDirectory_;
    QString contentDirectory_;
    QString localCopy_;
    std::optional<ZipEncryptionKey> zipKey_;
    QStringList dropped_;
    std::shared_ptr<ArchiveWorkFolder> workFolder_;
    bool unsavedMarked_ = false;
    bool changed_ = false;
    bool closed_ = false;
};

} // namespace qb
