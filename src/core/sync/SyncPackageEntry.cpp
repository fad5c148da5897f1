/*
 * Reads the carried category name as a known category when asked, prints an entry with password
 * values masked, and compares two entries field by field.
 */
#include "core/sync/SyncPackageEntry.h"

#include "core/sync/SyncCategories.h"
#include "core/sync/SyncItem.h"
#include "core/sync/SyncValues.h"

namespace qb {

std::optional<SyncCategory> SyncPackageEntry::category() const {
    SyncCategory parsed = SyncCategory::Connections;
    // An unknown name is reported through the return value; the category set above is only a
    // placeholder then and is not returned.
    if (!SyncCategories::tryParse(categoryName, parsed))
        return std::nullopt;
    return parsed;
}

QString SyncPackageEntry::toString() const {
    // Mask by the key's kind as well: an entry of an unknown category may still carry one.
    const bool secret = category() == SyncCategory::Passwords || key.startsWith(QLatin1String("password/"));
    const std::optional<SyncCategory> parsed = category();
    // The arg() call with several arguments fills all markers in one pass, so a key that contains
    // text such as %2 is not expanded again.
    return QStringLiteral("SyncPackageEntry { Key = %1, CategoryName = %2, Version = %3, Deleted = %4, "
                          "Platforms = %5, Value = %6, Category = %7 }")
        .arg(key, categoryName, version.toString(),
             deleted ? QStringLiteral("True") : QStringLiteral("False"), syncPlatformsText(platforms),
             syncValueText(value, secret), parsed ? SyncCategories::name(*parsed) : QString());
}

bool SyncPackageEntry::operator==(const SyncPackageEntry& other) const {
    // The category is compared as carried text, not as parsed, so entries with two different
    // unknown names are not equal.
    return key == other.key && categoryName == other.categoryName && version == other.version &&
           deleted == other.deleted && platforms == other.platforms &&
           SyncValues::identical(value, other.value);
}

} // namespace qb
