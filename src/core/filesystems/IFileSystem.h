#pragma once

#include "core/CancellationToken.h"
#include "core/Progress.h"
#include "core/filesystems/FileEntry.h"
#include "core/filesystems/FileSystemCapabilities.h"
#include "core/filesystems/FileSystemValues.h"
#include "core/filesystems/FileVersion.h"

#include <QByteArray>
#include <QList>
#include <QStringList>
#include <memory>
#include <optional>

namespace qb {

// An entry that a strict listing saw but could not describe, so it is not among the
// listing's entries: a symbolic link whose target is missing or loops, or an entry
// whose facts could not be read. reason is the text a failure of the entry shows.
struct UnlistedEntry {
    QString name;
    QString path;
    QString reason;
    bool operator==(const UnlistedEntry&) const = default;
};

// The entries of a strict listing, and the entries it had to leave out.
struct StrictListing {
    QList<FileEntry> entries;
    QList<UnlistedEntry> unlisted;
    bool operator==(const StrictListing&) const = default;
};

// The one interface over every file system: local disk, SFTP, FTP, archives and
// paired computers. Paths are texts in the file system's own syntax. Every operation
// but separator, parent and join blocks and takes a cancellation token; callers run
// them off the UI thread. Failures are FileSystemException; cancellation is
// OperationCanceled and never wrapped.
//
// list is overloaded (plain and counting): an implementation that overrides one of
// them writes `using IFileSystem::list;` so that the other stays visible.
class IFileSystem {
public:
    virtual ~IFileSystem() = default;

    virtual QChar separator() const = 0;
    // What this file system can do; constant for the life of the instance.
    virtual FileSystemCapabilities capabilities() const = 0;

    // The entries of a directory, in the file system's own order.
    virtual QList<FileEntry> list(const QString& path, bool showHidden, const CancellationToken& token) = 0;
    // As the plain form; after each entry added, counted receives the number listed
    // so far. The default forwards to the plain form and reports nothing.
    virtual QList<FileEntry> list(const QString& path, bool showHidden, const ProgressSink<qint64>& counted,
                                  const CancellationToken& token);

    // For the transfer engine and the statistics: as the counting form, but a directory
    // that cannot be read fails with AccessDenied instead of listing as empty, and the
    // entries the listing leaves out (dangling or looping links) come back as unlisted,
    // so that the caller records a failure rather than silently copying less. The
    // default forwards to the counting form, for file systems whose listings leave
    // nothing out and fail loudly.
    virtual StrictListing listStrict(const QString& path, bool showHidden,
                                     const ProgressSink<qint64>& counted, const CancellationToken& token);
    // The strict listing with hidden entries that a transfer walks: names, paths, types,
    // link targets and file sizes are given; times, permissions, owners and groups may
    // be absent, which lets a local disk skip a status call per subdirectory and the
    // time-zone work per entry. The default is the full strict listing.
    virtual StrictListing listForTransfer(const QString& path, const CancellationToken& token);
    // A first listing for a panel that shows names before the rest: the strict listing's
    // entries with only what the directory itself records (name, path, kind, hidden flag,
    // link text and its target's kind), sizes 0 and no time, permissions or owners;
    // unreadable directories fail as in listStrict. Nothing where that would cost as much
    // as the full listing (the default): the caller then lists in full.
    virtual std::optional<StrictListing> listNames(const QString& path, bool showHidden,
                                                   const CancellationToken& token);
    // The full entries, as listStrict gives them, of entries of directory that listNames
    // gave, in their order; nothing for one that has gone since or cannot be described
    // any more. Without withTimes the entries may come without their modification times,
    // where leaving them out is much cheaper (the local disk). The default asks tryStat
    // for each.
    virtual QList<std::optional<FileEntry>> describeEntries(const QString& directory,
                                                            const QList<FileEntry>& entries, bool withTimes,
                                                            const CancellationToken& token);

    // Missing path: FileSystemException NotFound.
    virtual FileEntry stat(const QString& path, const CancellationToken& token) = 0;
    // Nothing when the path is missing; every other failure passes through.
    virtual std::optional<FileEntry> tryStat(const QString& path, const CancellationToken& token);

    virtual void createDirectory(const QString& path, const CancellationToken& token) = 0;
    // Removes a directory with its contents, and a symbolic link itself, never its target.
    virtual void deletePath(const QString& path, const CancellationToken& token) = 0;
    virtual void rename(const QString& sourcePath, const QString& destinationPath,
                        const CancellationToken& token) = 0;
    // Copies a file or a whole tree to any file system; destination must be given.
    virtual void copy(const QString& sourcePath, const std::shared_ptr<IFileSystem>& destination,
                      const QString& destinationPath, const ProgressSink<BytesProgress>& progress,
                      const CancellationToken& token) = 0;
    virtual QByteArray readFile(const QString& path, const ProgressSink<BytesProgress>& progress,
                                const CancellationToken& token) = 0;
    // At most count bytes from offset; fewer at the end of the file, none past it.
    virtual QByteArray readFileRange(const QString& path, qint64 offset, qint32 count,
                                     const CancellationToken& token) = 0;
    // Creates or replaces the whole file.
    virtual void writeFile(const QString& path, const QByteArray& data,
                           const ProgressSink<BytesProgress>& progress, const CancellationToken& token) = 0;
    virtual void setModifiedTime(const QString& path, const QDateTime& time,
                                 const CancellationToken& token) = 0;
    virtual bool exists(const QString& path, const CancellationToken& token) = 0;
    // The state of the file at path as this file system can tell it (FileVersion), for a
    // save that must not write over what another program changed since the file was
    // read; nothing when there is no file. The default is the size and modification time
    // that tryStat gives.
    virtual std::optional<FileVersion> version(const QString& path, const CancellationToken& token);
    // True when the path is a directory, following links.
    virtual bool isDirectory(const QString& path, const CancellationToken& token) = 0;

    virtual QString parent(const QString& path) const = 0;
    virtual QString join(const QString& basePath, const QStringList& names) const = 0;
};

using FileSystemPtr = std::shared_ptr<IFileSystem>;

// Direct copies between a local file and this file system (remote, LAN, archive).
class ILocalFileTransferFileSystem : public virtual IFileSystem {
public:
    virtual void uploadLocalFile(const QString& localPath, const QString& path,
                                 const ProgressSink<BytesProgress>& progress,
                                 const CancellationToken& token) = 0;
    virtual void downloadToLocalFile(const QString& path, const QString& localPath,
                                     const ProgressSink<BytesProgress>& progress,
                                     const CancellationToken& token) = 0;
};

// File systems that show the user a path other than their internal one.
class IDisplayPathFileSystem : public virtual IFileSystem {
public:
    // True when going up from this path leaves the file system (an archive's root).
    virtual bool hasVirtualParent(const QString& path) const = 0;
    virtual QString displayPath(const QString& path) const = 0;
    // The inverse of displayPath; text without the display prefix comes back unchanged.
    virtual QString parseDisplayPath(const QString& text) const = 0;
};

// A file system whose whole content comes from one file of another file system (an
// archive opened from a panel): the file system and path of that file, and its life,
// since it holds a working copy of that file until it is closed.
class IContainedFileSystem : public virtual IFileSystem {
public:
    virtual const std::shared_ptr<IFileSystem>& sourceFileSystem() const = 0;
    virtual const QString& sourcePath() const = 0;
    // The name the user knows it by.
    virtual const QString& displayName() const = 0;
    // Commits when asked and changed, then lets the working copy go. A failed commit
    // leaves it open.
    virtual void close(bool commit, const CancellationToken& token) = 0;
    // Commits when changed and stays open: the file it came from then holds every change
    // made so far (for one nested in another, that other's working copy does). A failed
    // commit leaves it open and changed.
    virtual void writeBack(const CancellationToken& token) = 0;
    // Changes not yet committed.
    virtual bool isChanged() const = 0;
    // Marks it closed and lets the working copy go; never commits.
    virtual void cleanup() = 0;
    // Marks it closed and keeps the working copy where it is, with its changes, for the
    // next start to offer back: the end of a process that could not commit it.
    virtual void abandon() = 0;
    virtual bool isClosed() const = 0;
};

// Marks file systems where listing a parent once and answering existence questions
// from that listing is cheaper than asking per path (SFTP, FTP).
class IDirectoryEntryCacheFileSystem : public virtual IFileSystem {};

} // namespace qb
