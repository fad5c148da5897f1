#pragma once

#include "core/CancellationToken.h"
#include "core/filesystems/FileEntry.h"
#include "core/filesystems/FileSystemValues.h"
#include "core/transfers/TransferTargetException.h"

#include <QHash>
#include <QStringList>
#include <mutex>
#include <optional>

namespace qb {

class IFileSystem;

// The one place that decides whether a destination is its source ("same location")
// or lies inside it ("into itself"), and whether descending into a linked directory
// would loop or reach the destination. Between two local file systems it compares
// device and inode first and canonical paths (links resolved) second, so that a
// destination reached through a link, a case-insensitive volume or a hard link is
// judged by what it is; a paired computer answers for its own files; any other file
// system is compared by its path strings, and only against itself. One guard serves
// one scan, executor run or LAN request; its caches of canonical directories and
// directory identities only grow, and one lock guards them and the stack of entered
// links, never held across a probe.
class TransferTargetGuard {
public:
    explicit TransferTargetGuard(bool probeLocalFiles = true);

    // The problem of copying source to target, or nothing. Never throws for the pair;
    // the caller throws the answer when it wants to stop.
    std::optional<TransferTargetException>
    findProblem(IFileSystem& sourceFileSystem, const QString& sourcePath,
                const std::optional<FileEntry>& sourceEntry, IFileSystem& targetFileSystem,
                const QString& targetPath, const CancellationToken& token);
    LinkExpansion enterLink(IFileSystem& sourceFileSystem, const QString& linkPath,
                            IFileSystem& targetFileSystem, const QString& targetPath,
                            const CancellationToken& token);
    void leaveLink();
    // The local link check with the given entered positions instead of this guard's
    // stack; changes nothing but the caches. A paired computer's question lands here.
    FileSystemLinkCheck inspectLocalLink(const QString& linkPath,
                                         const std::optional<QString>& destinationPath,
                                         const QStringList& entered, const CancellationToken& token);
    static std::optional<TransferTargetException> exception(std::optional<TransferTargetProblem> problem,
                                                            const IFileSystem& sourceFileSystem,
                                                            const QString& sourcePath,
                                                            const std::optional<FileEntry>& sourceEntry,
                                                            const QString& targetPath);
    QStringList enteredPositions() const;

private:
    FileProbe probe(const QString& path, bool followLinks) const;
    std::optional<TransferTargetProblem> localProblem(const QString& sourcePath,
                                                      const std::optional<FileEntry>& sourceEntry,
                                                      const QString& targetPath);
    static std::optional<TransferTargetProblem> textProblem(const IFileSystem& fileSystem,
                                                            const QString& sourcePath,
                                                            const std::optional<FileEntry>& sourceEntry,
                                                            const QString& targetPath);
    bool isSameObject(const QString& source, const FileProbe& sourceProbe, const QString& target,
                      const FileProbe& targetProbe);
    bool areDistinctHardLinks(const QString& source, const FileProbe& sourceProbe, const QString& target);
    FileSystemLinkCheck checkLink(const QString& linkPath, const std::optional<QString>& destinationPath,
                                  const QStringList& entered);
    bool hasIdentityOnPath(const QString& path, bool includeSelf, const FileIdentity& identity);
    QString canonicalDirectory(const QString& directory);
    QString canonicalEntry(const QString& path);
    QString canonicalTarget(const QString& path, const FileProbe& probe);
    std::optional<FileIdentity> directoryIdentity(const QString& path);
    bool isLink(const QString& path) const;

    bool probeLocalFiles_;
    mutable std::mutex mutex_;
    QHash<QString, QString> canonicalDirectories_;
    QHash<QString, FileIdentity> directoryIdentities_;
    QStringList entered_;
};

} // namespace qb
