/*
 * Formats planned changes and password writes as text and compares changes by value. Stored
 * password values pass through a masking step on the way into the text.
 */
#include "core/sync/SyncChange.h"

#include "core/sync/SyncCategories.h"
#include "core/sync/SyncItem.h"
#include "core/sync/SyncValues.h"

namespace qb {

namespace {

QString kindName(SyncChangeKind kind) {
    switch (kind) {
    case SyncChangeKind::Added:
        return QStringLiteral("Added");
    case SyncChangeKind::Updated:
        return QStringLiteral("Updated");
    case SyncChangeKind::Deleted:
        return QStringLiteral("Deleted");
    case SyncChangeKind::LocalNewer:
        return QStringLiteral("LocalNewer");
    }
    // An unknown kind prints as its number, so formatting does not fail on it.
    return QString::number(int(kind));
}

} // namespace

QString SyncChange::toString() const {
    // The values go into one arg() call, which replaces the markers in a single pass, so a "%1"
    // inside a value stays as it is.
    return QStringLiteral("SyncChange { Incoming = %1, Kind = %2, Category = %3, LocalValue = %4, "
                          "SelectedByDefault = %5, Key = %6 }")
        .arg(incoming.toString(), kindName(kind), SyncCategories::name(category),
             syncValueText(localValue, category == SyncCategory::Passwords),
             selectedByDefault() ? QStringLiteral("True") : QStringLiteral("False"), key());
}

// The key and the default selection follow from incoming and kind, so they need no comparison of
// their own.
bool SyncChange::operator==(const SyncChange& other) const {
    return incoming == other.incoming && kind == other.kind && category == other.category &&
           SyncValues::identical(localValue, other.localValue);
}

QString SyncPasswordChange::toString() const {
    // The mask is the same for an empty password, so the text does not reveal that the write is a
    // removal.
    return QStringLiteral(
               "SyncPasswordChange { ConnectionName = %1, Password = %2, Entry = %3, Forced = %4 }")
        .arg(connectionName, QStringLiteral("***"), entry.toString(),
             forced ? QStringLiteral("True") : QStringLiteral("False"));
}

} // namespace qb
