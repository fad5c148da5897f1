#pragma once

#include "core/filesystems/OverlappedCopies.h"
#include "core/transfers/DestinationEntryCache.h"
#include "core/transfers/TransferExecutor.h"
#include "core/transfers/TransferTargetGuard.h"

#include <deque>
#include <memory>
#include <vector>

namespace qb {

class TransferLog;

// The state of one selected item: the run's options and guard, a fresh destination
// cache, how many directory children the ignore predicates have left out so far, and
// the source removals a move holds back until the whole item has been copied. Also
// the one place where failures and warnings become records and log lines.
class TransferExecutor::TransferContext {
public:
    TransferContext(ProgressSink<TransferProgress> progress, const TransferOptions& options,
                    TransferTargetGuard& guard)
        : progress(std::move(progress)), options(options), guard(guard) {}

    ProgressSink<TransferProgress> progress;
    const TransferOptions& options;
    DestinationEntryCache cache;
    TransferTargetGuard& guard;
    qint32 ignoredCount = 0;

    // What a move removes from the source once the item has been copied without a
    // failure, in the order it was copied: directories after their contents.
    enum class RemovalKind { File, Link, Directory };
    struct PendingRemoval {
        RemovalKind kind;
        QString sourcePath;
        QString targetPath;
        // The copied files the entry counts as in the result (a link to a directory
        // counts as a directory, a directory as none).
        qint32 files = 0;
    };
    QList<PendingRemoval> removals;

    bool hasIgnorePredicates() const { return options.ignore || options.destinationIgnore; }
    // The run has a target folder and writes to the local disk: each write checks the
    // folder first, and folders are made one level at a time.
    bool writesBelowTargetFolder(const IFileSystem& target) const;
    TransferLog& log() const;
    // The destination predicate first; the source one only when that says no.
    bool isIgnored(const QString& sourcePath, const QString& destinationPath) const;
    // Byte reports of one file, passed on unthrottled on the reporting thread.
    ProgressSink<BytesProgress> fileProgress(const QString& sourcePath) const;
    // The failure records and log lines below first finish the started copies, whose
    // results come before the failure's.
    CopyExecutionResult failedResult(const QString& sourcePath, const QString& destinationPath,
                                     const std::exception& error);
    CopyExecutionResult failedResult(const QString& sourcePath, const QString& destinationPath,
                                     const QString& error);
    CopyExecutionResult specialFileResult(const QString& sourcePath, const QString& destinationPath);
    void notMinified(const QString& sourcePath, const QString& destinationPath, const QString& reason);
    // A step that failed without failing the file (its modification time, say).
    void warning(const QString& what, const QString& sourcePath, const QString& destinationPath,
                 const QString& reason);

    // Small local files copied on threads of their own while the walk goes on
    // (TransferExecutor::startCopy), oldest first. They are finished in that order
    // before anything else of the walk is logged or reported, so that log lines and byte
    // reports come as a plain loop gives them, only later. The results of finished ones
    // wait in finished: they join the walk's results with its next failure (which comes
    // after them) or at the item's end, so that failures keep their order too.
    struct StartedCopy {
        FileSystemPtr target;
        QString sourcePath;
        QString targetPath;
        // Settled without a copy: a skipped conflict, or the conflict check's failure.
        std::optional<CopyExecutionResult> settled;
        std::optional<QString> failure;
        // What the copying thread leaves for the walk to pass on.
        struct Outcome {
            std::vector<BytesProgress> reports;
            std::optional<QString> timeFailure;
        };
        std::shared_ptr<Outcome> outcome;
        OverlappedCopies::Ticket ticket;
    };
    // Set for the items of a copy: a move looks at the failures of what it copied before
    // it removes a source, so it copies every file in its turn.
    bool overlapsFiles = false;
    std::deque<StartedCopy> started;
    CopyExecutionResult finished = CopyExecutionResult::empty();
    // Finishes the oldest started copies until at most keep are left.
    void finishStarted(size_t keep = 0);
    // Every started copy finished, and their results handed over.
    CopyExecutionResult takeFinished();
    // The threads of the started copies, made with the first.
    OverlappedCopies& overlapped();

private:
    void finishOldest();
    CopyExecutionResult recordFailure(const QString& sourcePath, const QString& destinationPath,
                                      const QString& error) const;
    void logWarning(const QString& what, const QString& sourcePath, const QString& destinationPath,
                    const QString& reason) const;

    // The last member: the copies given to its threads have ended before the rest goes.
    std::unique_ptr<OverlappedCopies> overlapped_;
};

// A result that changed the destination, with its counts of copied files and
// created directories.
inline CopyExecutionResult changedResult(qint32 copiedFiles, qint32 createdDirectories) {
    CopyExecutionResult result;
    result.changed = true;
    result.copiedFiles = copiedFiles;
    result.createdDirectories = createdDirectories;
    return result;
}

} // namespace qb
