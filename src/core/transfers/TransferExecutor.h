#pragma once

#include "core/Progress.h"
#include "core/filesystems/IFileSystem.h"
#include "core/transfers/TransferOptions.h"
#include "core/transfers/TransferScan.h"
#include "core/transfers/TransferTargetException.h"

#include <memory>
#include <optional>
#include <vector>

namespace qb {

class DestinationEntryCache;
class IFileMinifier;
struct UnlistedItem;

// Carries out a copy or move of selected, scanned items from one file system to
// another. Items, directory children and files are handled one after another on the
// calling thread, except that the small files of a local directory copied to a local
// target are copied on a few threads of their own while the walk goes on (TransferContext
// keeps their order): results, byte reports and log lines come as a plain loop would give
// them, only later. Each selected item passes the ignore predicates,
// the target guard (same location, into itself) and, when asked, the creation of its
// destination's parent; then it is copied (TransferExecutorCopy.cpp) or moved
// (TransferExecutorMove.cpp), both through one walk of its tree (transferNode,
// transferDirectory) that hands each entry to the operation's own step. Every failure inside an item becomes
// a FailedTransfer and a "failed " line in the transfer log, and the run goes on; cancellation ends the run
// at once and is never a failure. With a target folder in the options, the run writes only while that
// folder is still the one recorded: it is checked before every item, and on the local disk right before
// every write (one status call; folders are then made one level at a time, never with their parents), and
// once it is not the run ends with TransferTargetFolderException, so that nothing lands where a vanished
// volume's folder used to be. Local sources are copied by the local file system (no file content passes
// through here), downloads to the local disk by the remote's direct download; copies between two other file
// systems pass through a private temporary local file, in two legs on one progress bar. Only file systems
// that offer nothing but whole reads or writes, and minification, hold one whole file
// in memory.
// A run into an archive (or an archive inside one) lands in its extracted tree: the
// archive chain is written back once at the end of the run, and a move removes its
// sources only after that, so what the run reports is in the archive file; a failed
// write-back keeps every source and reports each changed item failed. A move out of
// an archive writes that archive back after its removals. Each write-back is a full
// repack of every level it changed.
class TransferExecutor {
public:
    static constexpr qint64 minificationLimit = 33554432;

    // Null file systems are argument errors naming "sourceFileSystem" and
    // "targetFileSystem". Cancellation raises OperationCanceled; what was written
    // stays written.
    static CopyExecutionResult execute(TransferOperation operation, const FileSystemPtr& sourceFileSystem,
                                       const QList<TransferItem>& items,
                                       const FileSystemPtr& targetFileSystem, const TransferOptions& options,
                                       const ProgressSink<TransferProgress>& progress,
                                       const CancellationToken& token);
    // One entry (file or tree) with a fresh guard; the resolver is used as given and
    // destination parents are not created. A guard problem is raised.
    static CopyExecutionResult copy(const FileSystemPtr& sourceFileSystem, const QString& sourcePath,
                                    const FileSystemPtr& targetFileSystem, const QString& targetPath,
                                    const TransferOptions& options,
                                    const ProgressSink<TransferProgress>& progress,
                                    const std::optional<FileEntry>& sourceEntry,
                                    const CancellationToken& token);
    // Whether copying a local source to a local target would land on or in itself.
    static std::optional<TransferTargetProblem> findLocalTargetProblem(const QString& sourcePath,
                                                                       const QString& targetPath,
                                                                       const CancellationToken& token);
    // The conflict rule for an existing destination file under strategy.
    static bool shouldSkipExistingDestination(CopyConflictStrategy strategy, IFileSystem& sourceFileSystem,
                                              const QString& sourcePath, IFileSystem& targetFileSystem,
                                              const QString& targetPath, DestinationEntryCache* cache,
                                              const CancellationToken& token);
    // Creates the parent of destinationPath when missing (one call, for the parent
    // itself); an existing parent that is no directory is an IoError "Not a directory: ".
    static void ensureDestinationParent(IFileSystem* targetFileSystem, const QString& destinationPath,
                                        const CancellationToken& token);
    // Nothing while folder is still the folder recorded: on the local disk the same
    // device and inode (a folder that cannot even be looked at is left to the writes,
    // which say why), elsewhere still a folder (a failure to ask is left to them too).
    // Otherwise TransferTargetFolderException.
    static void requireTargetFolder(IFileSystem& targetFileSystem, const TransferTargetFolder& folder,
                                    const CancellationToken& token);
    // Asks the resolver until it gives an answer other than Cancel, then repeats that
    // answer for the rest of the run.
    static ConflictResolver rememberFirstAnswer(const ConflictResolver& resolver);
    // The error's message, or its type's name when the message is empty.
    static QString errorMessage(const std::exception& error);
    // The rename namespace is shared by two local file systems, or by one instance.
    static bool shareRenameNamespace(const IFileSystem& first, const IFileSystem& second);

private:
    class TransferContext;
    // An item copied or moved into an archive's tree, waiting for the tree to be written
    // back: a move's source removals are held in its context until then.
    struct HeldItem {
        TransferItem item;
        CopyExecutionResult result;
        std::unique_ptr<TransferContext> context;
    };

    // holdRemovals: a move leaves its sources for the caller to remove.
    static CopyExecutionResult transferItem(TransferOperation operation, const FileSystemPtr& source,
                                            const QString& sourcePath, const FileSystemPtr& target,
                                            const QString& destinationPath, const FileEntry& entry,
                                            TransferContext& context, bool ensureParents, bool holdRemovals,
                                            const CancellationToken& token);
    // Writes the target's archive chain back, then removes a move's held sources; when the
    // writing fails every changed item is reported failed, and every source stays.
    static CopyExecutionResult finishIntoContained(TransferOperation operation, const FileSystemPtr& source,
                                                   const FileSystemPtr& target, std::vector<HeldItem>& held,
                                                   const CancellationToken& token);
    static CopyExecutionResult writeBackMovedFrom(const FileSystemPtr& source,
                                                  const QList<TransferItem>& items,
                                                  CopyExecutionResult result, const TransferOptions& options,
                                                  const CancellationToken& token);
    static QString writeBackFailure(const FileSystemPtr& fileSystem, const std::exception& error);
    static std::optional<CopyExecutionResult>
    resolveAndMaybeSkip(const FileSystemPtr& source, const QString& sourcePath, const FileSystemPtr& target,
                        const QString& targetPath, TransferContext& context, const CancellationToken& token);
    // resolveAndMaybeSkip without its failure record: a failed check throws.
    static std::optional<CopyExecutionResult>
    settleConflict(const FileSystemPtr& source, const QString& sourcePath, const FileSystemPtr& target,
                   const QString& targetPath, TransferContext& context, const CancellationToken& token);

    // requireTargetFolder on the local disk: one status call by path, made right before
    // each write below the folder (a folder made, a file copied or renamed, a link placed).
    static void requireLocalTargetFolder(const TransferTargetFolder& folder);
    // One local folder whose parent must exist; an existing folder is fine.
    static void makeLocalDirectory(const QString& path);
    // The folders from below the target folder down to directory, one level at a time;
    // nothing for a directory that does not lie below it.
    static void makeFoldersBelowTargetFolder(const TransferTargetFolder& folder, const QString& directory);
    // One entry below a selected item (or the item itself), copied or moved: the ignore
    // rules, special files and the target guard first, then the operation's own step.
    // nestedCheck: the entry's parent existed already, so the guard looks again here.
    static CopyExecutionResult transferNode(TransferOperation operation, const FileSystemPtr& source,
                                            const QString& sourcePath, const FileSystemPtr& target,
                                            const QString& targetPath, const std::optional<FileEntry>& entry,
                                            bool nestedCheck, TransferContext& context,
                                            const CancellationToken& token);
    // The walk of one directory, the same for both operations: its strict listing, the
    // destination directory made or checked, then each child through transferNode and
    // each child the listing could not describe as the operation treats it.
    static CopyExecutionResult transferDirectory(TransferOperation operation, const FileSystemPtr& source,
                                                 const QString& sourcePath, const FileSystemPtr& target,
                                                 const QString& targetPath, TransferContext& context,
                                                 const CancellationToken& token);
    static std::optional<CopyExecutionResult>
    prepareDirectoryTarget(const QString& sourcePath, const FileSystemPtr& target, const QString& targetPath,
                           bool skipWhenMissing, TransferContext& context, const CancellationToken& token);

    // Copying.
    static CopyExecutionResult copyNode(const FileSystemPtr& source, const QString& sourcePath,
                                        const FileSystemPtr& target, const QString& targetPath,
                                        const std::optional<FileEntry>& entry, bool isDirectory,
                                        TransferContext& context, const CancellationToken& token);
    static CopyExecutionResult copyLinkedDirectory(const FileSystemPtr& source, const QString& sourcePath,
                                                   const FileSystemPtr& target, const QString& targetPath,
                                                   TransferContext& context, const CancellationToken& token);
    // A small file of a local directory copied to a local target: its conflict is settled
    // here and its bytes and time are copied on the context's threads while the walk goes
    // on (TransferContext::started). False for every other child, which the caller copies
    // as a node.
    static bool startCopy(const FileSystemPtr& source, const TransferItem& child, const FileSystemPtr& target,
                          TransferContext& context, const CancellationToken& token);
    // A logged failure for an entry the source listing had to leave out.
    static CopyExecutionResult unlistedFailure(const UnlistedItem& unlisted, TransferContext& context);
    static CopyExecutionResult copyFile(const FileSystemPtr& source, const QString& sourcePath,
                                        const std::optional<FileEntry>& entry, const FileSystemPtr& target,
                                        const QString& targetPath, TransferContext& context,
                                        const CancellationToken& token);
    // With a target folder on the local disk, checks it right before the write and makes
    // no missing parent folder while writing (LocalFileSystem::ExistingParentsOnly); a
    // write that fails because the folder went meanwhile ends the run.
    static void copyKnownFile(const FileSystemPtr& source, const QString& sourcePath,
                              const FileSystemPtr& target, const QString& targetPath,
                              const std::optional<TransferTargetFolder>& targetFolder,
                              const ProgressSink<BytesProgress>& progress, const CancellationToken& token);
    // The bytes of one file, by the copy path that fits the two file systems.
    static void copyFileBytes(const FileSystemPtr& source, const QString& sourcePath,
                              const FileSystemPtr& target, const QString& targetPath,
                              const ProgressSink<BytesProgress>& progress, const CancellationToken& token);
    static MinificationTotals copyMinifiedFile(const IFileMinifier& minifier, const FileSystemPtr& source,
                                               const QString& sourcePath,
                                               const std::optional<FileEntry>& entry,
                                               const FileSystemPtr& target, const QString& targetPath,
                                               TransferContext& context, const CancellationToken& token);
    // Why the source's time could not be read or given to the target; nothing when it was,
    // or when there is no time to give.
    static std::optional<QString> modifiedTimeFailure(IFileSystem& source, const QString& sourcePath,
                                                      const std::optional<FileEntry>& entry,
                                                      IFileSystem& target, const QString& targetPath,
                                                      const CancellationToken& token);
    // A time that cannot be read or set leaves a warning of the item; the copy stays.
    static void copyModifiedTime(IFileSystem& source, const QString& sourcePath,
                                 const std::optional<FileEntry>& entry, IFileSystem& target,
                                 const QString& targetPath, TransferContext& context,
                                 const CancellationToken& token);

    // Moving.
    static CopyExecutionResult moveNode(const FileSystemPtr& source, const QString& sourcePath,
                                        const FileSystemPtr& target, const QString& targetPath,
                                        const std::optional<FileEntry>& entry, bool isDirectory,
                                        TransferContext& context, const CancellationToken& token);
    // A child the listing could not describe: a local link (dangling, looping) is still
    // a link to move; anything else is a failure.
    static CopyExecutionResult moveUnlisted(const FileSystemPtr& source, const UnlistedItem& unlisted,
                                            const FileSystemPtr& target, TransferContext& context,
                                            const CancellationToken& token);
    static std::optional<CopyExecutionResult>
    moveByRenameIfPossible(const FileSystemPtr& source, const QString& sourcePath,
                           const FileSystemPtr& target, const QString& targetPath, bool isDirectory,
                           bool isLink, TransferContext& context, const CancellationToken& token);
    static CopyExecutionResult moveFile(const FileSystemPtr& source, const QString& sourcePath,
                                        const FileSystemPtr& target, const QString& targetPath,
                                        TransferContext& context, const CancellationToken& token);
    // A local source's link, moved as the link itself: re-created with its own text on a
    // local destination, refused as a failure elsewhere.
    static CopyExecutionResult moveLink(const FileSystemPtr& source, const QString& sourcePath,
                                        const FileSystemPtr& target, const QString& targetPath,
                                        bool isDirectory, TransferContext& context,
                                        const CancellationToken& token);
    static CopyExecutionResult moveLinkedDirectory(const FileSystemPtr& source, const QString& sourcePath,
                                                   const FileSystemPtr& target, const QString& targetPath,
                                                   TransferContext& context, const CancellationToken& token);
    // The removals a move held back, once its item was copied without a failure.
    static CopyExecutionResult removeMovedSources(IFileSystem& source, CopyExecutionResult result,
                                                  TransferContext& context, const CancellationToken& token);
    // The removals a move held back from an item with a failure: every entry copied is
    // then in both places, and becomes a failure of its own that says so (still counted
    // among those that reached the target).
    static CopyExecutionResult keepMovedSources(CopyExecutionResult result, TransferContext& context);
    static bool isVanishedMacOsMetadata(IFileSystem& fileSystem, const QString& path,
                                        const std::exception& error, const CancellationToken& token);
    static void removeEmptyDirectory(IFileSystem& fileSystem, const QString& path,
                                     const CancellationToken& token);
};

} // namespace qb
