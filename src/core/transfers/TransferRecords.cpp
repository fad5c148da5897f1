/*
 * Writes the transfer records as text and sums the results of a run's parts. Both add and merge
 * leave their operands alone and return a new value, so a caller has to store what they return.
 */
#include "core/transfers/TransferRecords.h"

#include <QStringList>

namespace qb {

QString CopyConflict::toString() const {
    // One arg call with both paths fills the places in a single pass, so a "%2" inside the source
    // path stays as it is.
    return QStringLiteral("CopyConflict { SourcePath = %1, DestinationPath = %2 }")
        .arg(sourcePath, destinationPath);
}

QString FailedTransfer::toString() const {
    return QStringLiteral("FailedTransfer { SourcePath = %1, DestinationPath = %2, Error = %3 }")
        .arg(sourcePath, destinationPath, error);
}

QString TransferProgress::toString() const {
    return QStringLiteral("TransferProgress { SourcePath = %1, Transferred = %2, Total = %3 }")
        .arg(sourcePath)
        .arg(transferred)
        .arg(total);
}

MinificationTotals MinificationTotals::add(const MinificationTotals& other) const {
    // The values go in by position and must follow the order of the members: {2, 100, 60, 1} plus
    // {1, 50, 40, 0} gives {3, 150, 100, 1}.
    return MinificationTotals{files + other.files, originalBytes + other.originalBytes,
                              minifiedBytes + other.minifiedBytes, unchanged + other.unchanged};
}

QString MinificationTotals::toString() const {
    return QStringLiteral(
               "MinificationTotals { Files = %1, OriginalBytes = %2, MinifiedBytes = %3, Unchanged = %4, "
               "Any = %5 }")
        .arg(files)
        .arg(originalBytes)
        .arg(minifiedBytes)
        .arg(unchanged)
        .arg(any() ? QStringLiteral("True") : QStringLiteral("False"));
}

// Built on the first call and kept until the program ends, so the reference may be held; C++ makes
// this initialization thread-safe.
const CopyExecutionResult& CopyExecutionResult::empty() {
    static const CopyExecutionResult value;
    return value;
}

CopyExecutionResult CopyExecutionResult::merge(const CopyExecutionResult& other) const {
    // A field added to the result has to be merged here too, or it falls back to its default
    // whenever parts are combined.
    CopyExecutionResult result;
    result.changed = changed || other.changed;
    result.copiedFiles = copiedFiles + other.copiedFiles;
    result.createdDirectories = createdDirectories + other.createdDirectories;
    result.skippedConflicts = skippedConflicts + other.skippedConflicts;
    result.minification = minification.add(other.minification);
    // With failures on both sides, this side's come first, so merging in run order keeps the list
    // in run order.
    if (other.failedFiles.isEmpty())
        result.failedFiles = failedFiles;
    else if (failedFiles.isEmpty())
        result.failedFiles = other.failedFiles;
    else
        result.failedFiles = failedFiles + other.failedFiles;
    return result;
}

QString CopyExecutionResult::toString() const {
    QStringList failures;
    for (const FailedTransfer& failure : failedFiles)
        failures.append(failure.toString());
    // Each arg call takes the lowest places still open, so the values must follow in the order of
    // their numbers; the two-text call fills %5 and %6.
    return QStringLiteral("CopyExecutionResult { Changed = %1, CopiedFiles = %2, CreatedDirectories = %3, "
                          "SkippedConflicts = %4, FailedFiles = [%5], Minification = %6, CopiedItems = %7 }")
        .arg(changed ? QStringLiteral("True") : QStringLiteral("False"))
        .arg(copiedFiles)
        .arg(createdDirectories)
        .arg(skippedConflicts)
        .arg(failures.join(QStringLiteral(", ")), minification.toString())
        .arg(copiedItems());
}

} // namespace qb
