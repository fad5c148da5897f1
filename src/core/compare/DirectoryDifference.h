#pragma once

#include <QList>
#include <QString>

namespace qb {

// What a directory compare tests besides presence and type.
struct DirectoryCompareOptions {
    bool recursive = true;
    bool compareSize = true;
    bool compareModified = true;
    bool compareContent = false;

    bool operator==(const DirectoryCompareOptions&) const = default;
    QString toString() const;
};

enum class DirectoryComparePhase { ScanLeft = 0, ScanRight = 1, Content = 2 };

// The directory being listed, or the file being read.
struct DirectoryCompareProgress {
    DirectoryComparePhase phase = DirectoryComparePhase::ScanLeft;
    QString path;

    bool operator==(const DirectoryCompareProgress&) const = default;
    QString toString() const;
};

enum class CompareSide { Left = 0, Right = 1 };

enum class DirectoryDifferenceKind {
    MissingLeft = 0,  // on the right only
    MissingRight = 1, // on the left only
    TypeMismatch = 2, // a directory on one side, something else on the other
    SizeMismatch = 3,
    ModifiedMismatch = 4,
    ContentMismatch = 5,
    ReadError = 6,
};

// One row of a compare: the "/"-separated path below both roots, what differs, and the
// value texts of each side (sizes, types, times, digests or an error message).
struct DirectoryDifference {
    QString relativePath;
    DirectoryDifferenceKind kind = DirectoryDifferenceKind::MissingLeft;
    QString leftValue;
    QString rightValue;

    bool operator==(const DirectoryDifference&) const = default;
    QString toString() const;
};

struct DirectoryCompareResult {
    QString leftPath;
    QString rightPath;
    QList<DirectoryDifference> differences; // by path, case-insensitively first

    bool operator==(const DirectoryCompareResult&) const = default;
    QString toString() const;
};

} // namespace qb

Q_DECLARE_TYPEINFO(qb::DirectoryDifference, Q_RELOCATABLE_TYPE);
