/*
 * Formats sync items as text and compares them by value. The value formatter takes its secrecy
 * flag from the caller, which lets the text of a change use it too.
 */
#include "core/sync/SyncItem.h"

#include "core/sync/SyncCategories.h"
#include "core/sync/SyncValues.h"

namespace qb {

QString syncValueText(const TomlValue& value, bool secret) {
    // Tested before secrecy, so a missing password prints as empty text and a present one as the
    // mask.
    if (value.isMissing())
        return QString();
    if (secret)
        return QStringLiteral("***");
    return SyncValues::canonical(value);
}

QString syncPlatformsText(const std::optional<QStringList>& platforms) {
    // No list prints as empty text, an empty list as "[]", which keeps the two cases apart.
    return platforms ? QLatin1Char('[') + platforms->join(QLatin1String(", ")) + QLatin1Char(']') : QString();
}

QString SyncItem::toString() const {
    return QStringLiteral("SyncItem { Key = %1, Category = %2, Value = %3, Platforms = %4, IsSecret = %5 }")
        .arg(key, SyncCategories::name(category), syncValueText(value, isSecret()),
             syncPlatformsText(platforms), isSecret() ? QStringLiteral("True") : QStringLiteral("False"));
}

bool SyncItem::operator==(const SyncItem& other) const {
    return key == other.key && category == other.category && SyncValues::identical(value, other.value) &&
           platforms == other.platforms;
}

} // namespace qb
