#pragma once

#include <QList>
#include <QString>

namespace qb {

enum class TransferOperation { Copy = 0, Move = 1 };

// What the executor does with a destination file that already exists.
enum class CopyConflictStrategy {
    Ask = 0,            // ask the resolver; without one skip; an answer of Ask overwrites
    OverwriteAll = 1,   // always replace
    OverwriteOlder = 2, // replace only when both times are known and the source is newer
    SkipDuplicates = 3, // skip every existing destination
    Cancel = 4,         // end the run as cancelled
};

// One existing destination file, shown in the conflict question.
struct CopyConflict {
    QString sourcePath;
    QString destinationPath;
    bool operator==(const CopyConflict&) const = default;
    QString toString() const;
};

// One item that failed; error is the message shown to the user.
struct FailedTransfer {
    QString sourcePath;
    QString destinationPath;
    QString error;
    bool operator==(const FailedTransfer&) const = default;
    QString toString() const;
};

// One progress report of the file being transferred.
struct TransferProgress {
    QString sourcePath;
    qint64 transferred = 0;
    qint64 total = 0;
    bool operator==(const TransferProgress&) const = default;
    QString toString() const;
};

// What minification did during a run.
struct MinificationTotals {
    qint32 files = 0;
    qint64 originalBytes = 0;
    qint64 minifiedBytes = 0;
    qint32 unchanged = 0;

    bool any() const { return files > 0 || unchanged > 0; }
    MinificationTotals add(const MinificationTotals& other) const;
    bool operator==(const MinificationTotals&) const = default;
    QString toString() const;
};

// The outcome of a run, of one item or of one entry; results of parts are merged.
struct CopyExecutionResult {
    bool changed = false;
    qint32 copiedFiles = 0;
    qint32 createdDirectories = 0;
    qint32 skippedConflicts = 0;
    // Implicitly shared: merging with a side that has no failures hands on the other
    // side's very list.
    QList<FailedTransfer> failedFiles;
    MinificationTotals minification;

    qint32 copiedItems() const { return copiedFiles + createdDirectories; }
    static const CopyExecutionResult& empty();
    CopyExecutionResult merge(const CopyExecutionResult& other) const;
    bool operator==(const CopyExecutionResult&) const = default;
    QString toString() const;
};

} // namespace qb
