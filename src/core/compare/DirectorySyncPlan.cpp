/*
 * Prints the plans for synchronising and deleting, and picks one side's copies out of a
 * synchronisation plan. An item's text includes its whole entry, while a plan's text gives only
 * the sizes of its lists. All methods are const and work on the object's own fields, so they can
 * be called at any point without changing a plan.
 */
#include "core/compare/DirectorySyncPlan.h"

namespace qb {

namespace {

QString flag(bool value) {
    return value ? QStringLiteral("True") : QStringLiteral("False");
}

// Any value other than Left reads as "Right"; the same two-way choice is made for the skip reason
// below.
QString sideName(CompareSide side) {
    return side == CompareSide::Left ? QStringLiteral("Left") : QStringLiteral("Right");
}

} // namespace

QString DirectorySyncItem::toString() const {
    return QStringLiteral("DirectorySyncItem { RelativePath = %1, Source = %2, Entry = %3, DestinationPath = "
                          "%4, Replaces = %5 }")
        .arg(relativePath, sideName(source), entry.toString(), destinationPath, flag(replaces));
}

QString DirectorySyncSkip::toString() const {
    return QStringLiteral("DirectorySyncSkip { RelativePath = %1, Reason = %2 }")
        .arg(relativePath, reason == DirectorySyncSkipReason::TypeMismatch
                               ? QStringLiteral("TypeMismatch")
                               : QStringLiteral("NoNewerVersion"));
}

// Returns copies in a new list, so the plan stays whole; the list is empty when nothing is copied
// from that side.
QList<DirectorySyncItem> DirectorySyncPlan::from(CompareSide side) const {
    QList<DirectorySyncItem> chosen;
    for (const DirectorySyncItem& item : items) {
        if (item.source == side)
            chosen.append(item);
    }
    return chosen;
}

QString DirectorySyncPlan::toString() const {
    return QStringLiteral("DirectorySyncPlan { Items = %1, Skipped = %2, NothingToDo = %3 }")
        .arg(QString::number(items.size()), QString::number(skipped.size()),
             QString::number(nothingToDo.size()));
}

QString DirectoryDeleteItem::toString() const {
    return QStringLiteral("DirectoryDeleteItem { RelativePath = %1, Entry = %2 }")
        .arg(relativePath, entry.toString());
}

QString DirectoryDeletePlan::toString() const {
    return QStringLiteral("DirectoryDeletePlan { Items = %1, Missing = %2 }")
        .arg(QString::number(items.size()), QString::number(missing.size()));
}

} // namespace qb
