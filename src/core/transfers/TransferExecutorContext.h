#pragma once

#include "core/transfers/DestinationEntryCache.h"
#include "core/transfers/TransferExecutor.h"
#include "core/transfers/TransferTargetGuard.h"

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
    };
    QList<PendingRemoval> removals;

    bool hasIgnorePredicates() const { return options.ignore || options.destinationIgnore; }
    TransferLog& log() const;
    // The destination predicate first; the source one only when that says no.
    bool isIgnored(const QString& sourcePath, const QString& destinationPath) const;
    // Byte reports of one file, passed on unthrottled on the reporting thread.
    ProgressSink<BytesProgress> fileProgress(const QString& sourcePath) const;
    CopyExecutionResult failedResult(const QString& sourcePath, const QString& destinationPath,
                                     const std::exception& error) const;
    CopyExecutionResult failedResult(const QString& sourcePath, const QString& destinationPath,
                                     const QString& error) const;
    CopyExecutionResult specialFileResult(const QString& sourcePath, const QString& destinationPath) const;
    void notMinified(const QString& sourcePath, const QString& destinationPath, const QString& reason) const;
    // A step that failed without failing the file (its modification time, say).
    void warning(const QString& what, const QString& sourcePath, const QString& destinationPath,
                 const QString& reason) const;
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
