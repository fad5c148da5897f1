#pragma once

#include "core/compare/DirectoryDifference.h"
#include "core/filesystems/FileEntry.h"

#include <QList>
#include <QString>
#include <QStringList>

namespace qb {

// One copy of a synchronisation: the entry of the source side and where it goes.
struct DirectorySyncItem {
    QString relativePath;
    CompareSide source = CompareSide::Left;
    FileEntry entry;
    QString destinationPath;
    bool replaces = false; // an entry at the destination is overwritten

    bool operator==(const DirectorySyncItem&) const = default;
    QString toString() const;
};

enum class DirectorySyncSkipReason { TypeMismatch = 0, NoNewerVersion = 1 };

struct DirectorySyncSkip {
    QString relativePath;
    DirectorySyncSkipReason reason = DirectorySyncSkipReason::TypeMismatch;

    bool operator==(const DirectorySyncSkip&) const = default;
    QString toString() const;
};

// What a synchronisation of selected paths would do; every list in processing order.
struct DirectorySyncPlan {
    QList<DirectorySyncItem> items;
    QList<DirectorySyncSkip> skipped;
    QStringList nothingToDo;

    // The items copied from that side, in plan order.
    QList<DirectorySyncItem> from(CompareSide side) const;

    bool operator==(const DirectorySyncPlan&) const = default;
    QString toString() const;
};

struct DirectoryDeleteItem {
    QString relativePath;
    FileEntry entry; // as found when planning; a link is marked as not a directory

    bool operator==(const DirectoryDeleteItem&) const = default;
    QString toString() const;
};

struct DirectoryDeletePlan {
    QList<DirectoryDeleteItem> items;
    QStringList missing;

    bool operator==(const DirectoryDeletePlan&) const = default;
    QString toString() const;
};

// A planner's progress: the path in hand (number from 1) of total, and that path.
struct DirectoryPlanProgress {
    int number = 0;
    int total = 0;
    QString relativePath;

    bool operator==(const DirectoryPlanProgress&) const = default;
};

} // namespace qb
