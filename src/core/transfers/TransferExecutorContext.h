#pragma once

#include "core/transfers/DestinationEntryCache.h"
#include "core/transfers/TransferExecutor.h"
#include "core/transfers/TransferTargetGuard.h"

namespace qb {

class TransferLog;

// The state of one selected item: the run's options and guard, a fresh destination
// cache, and how many directory children the ignore predicates have left out so far.
// Also the one place where failures become records and log lines.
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
