#pragma once

#include "core/Progress.h"
#include "core/filesystems/IFileSystem.h"
#include "core/transfers/TransferOptions.h"
#include "core/transfers/TransferScan.h"

#include <memory>

namespace qb {

template <typename Listing> class DirectoryPrefetch;

class DestinationEntryCache;
class TransferTargetGuard;

// An entry a strict listing had to leave out (a dangling or looping link), with the
// destination it would have had: a failure of the transfer, never a silent gap.
struct UnlistedItem {
    UnlistedEntry entry;
    QString destinationPath;
    bool operator==(const UnlistedItem&) const = default;
};

// The children of a directory that a transfer takes, after the ignore predicates.
struct CopyChildren {
    QList<TransferItem> kept;
    QList<UnlistedItem> unlisted;
    // Children the predicates left out, listed and unlisted ones alike.
    qsizetype ignored = 0;
    // The directory had children before the predicates.
    bool listedAny = false;
};

// The preparation walk before a copy or move: in one pass it finds the destination
// files that already exist, the files to write with their sizes, the directories to
// enter and the entries visited, and refuses a selected item that would land on or
// inside itself. It honours the same ignore predicates as the executor, enters a
// linked directory only when the guard allows it, and reports every visited entry.
// Costs one listing per source directory and one existence question per file (on
// SFTP and FTP destinations one listing per destination directory instead).
class TransferScanner {
public:
    // Null file systems are argument errors naming "sourceFileSystem" and
    // "targetFileSystem". A selected item that lands on or in itself ends the scan
    // with the guard's TransferTargetException; cancellation ends it too.
    static TransferScan scan(const FileSystemPtr& sourceFileSystem, const QList<TransferItem>& items,
                             const FileSystemPtr& targetFileSystem,
                             const ProgressSink<TransferScanProgress>& progress, const PathPredicate& ignore,
                             const PathPredicate& destinationIgnore, const CancellationToken& token);

    // True when something other than a directory exists at the path.
    static bool destinationFileExists(IFileSystem& fileSystem, const QString& path,
                                      DestinationEntryCache* cache, const CancellationToken& token);
    static bool destinationExists(IFileSystem& fileSystem, const QString& path, DestinationEntryCache* cache,
                                  const CancellationToken& token);
    static bool destinationIsDirectory(IFileSystem& fileSystem, const QString& path,
                                       DestinationEntryCache* cache, const CancellationToken& token);

    // The children of a source directory (hidden ones included, in listing order) that
    // the predicates keep, each with its destination path.
    static QList<TransferItem> listCopyChildren(IFileSystem& sourceFileSystem, const QString& sourceDirectory,
                                                IFileSystem& destinationFileSystem,
                                                const QString& destinationDirectory,
                                                const PathPredicate& ignore,
                                                const PathPredicate& destinationIgnore,
                                                const CancellationToken& token);
    static QList<TransferItem> filterChildren(QList<FileEntry> children, IFileSystem& destinationFileSystem,
                                              const QString& destinationDirectory,
                                              const PathPredicate& ignore,
                                              const PathPredicate& destinationIgnore);
    // The strict listing of a source directory through the predicates: what the executor
    // copies, and what it must report as failed because the listing left it out.
    static CopyChildren strictCopyChildren(IFileSystem& sourceFileSystem, const QString& sourceDirectory,
                                           IFileSystem& destinationFileSystem,
                                           const QString& destinationDirectory, const PathPredicate& ignore,
                                           const PathPredicate& destinationIgnore,
                                           const CancellationToken& token);
    // Leaves out of children what the predicates match, counting it as ignored.
    static void applyPredicates(CopyChildren& children, const PathPredicate& ignore,
                                const PathPredicate& destinationIgnore);
    // The second half of strictCopyChildren, for a listing made elsewhere.
    static CopyChildren copyChildrenOf(StrictListing listing, IFileSystem& destinationFileSystem,
                                       const QString& destinationDirectory, const PathPredicate& ignore,
                                       const PathPredicate& destinationIgnore);

    // Lists a scan's next directories ahead of it, each with the destination its
    // children join, not yet filtered by ignore rules.
    using ChildrenPrefetch = DirectoryPrefetch<CopyChildren>;
    static constexpr int prefetchWindow = 48;
    static std::unique_ptr<ChildrenPrefetch> prefetchChildren(FileSystemPtr source, FileSystemPtr target,
                                                              const CancellationToken& token);

private:
    struct ScanState;
    static TransferScan scanItem(IFileSystem& sourceFileSystem, const TransferItem& item,
                                 IFileSystem& targetFileSystem,
                                 const ProgressSink<TransferScanProgress>& progress,
                                 const PathPredicate& ignore, const PathPredicate& destinationIgnore,
                                 TransferTargetGuard& guard, ChildrenPrefetch* prefetch,
                                 const CancellationToken& token);
    static void scanNode(IFileSystem& sourceFileSystem, const QString& sourcePath,
                         IFileSystem& targetFileSystem, const QString& destinationPath,
                         std::optional<FileEntry> entry, ScanState& state, const CancellationToken& token);
};

} // namespace qb
