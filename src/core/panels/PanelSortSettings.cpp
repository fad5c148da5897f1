/*
 * Translates between stored sort settings and the values the panel sorts by. Whatever is not
 * recognised becomes an ascending sort by name, and each text columnName writes is read back by
 * normalizeColumn as the same column.
 */
#include "core/panels/PanelSortSettings.h"

#include "core/panels/PanelColumns.h"

namespace qb {

PanelColumn PanelSortSettings::normalizeColumn(const QVariant& value) {
    if (!value.isValid())
        return PanelColumn::Name;
    switch (value.typeId()) {
    // A boolean picks between two columns only: true is Size, false is Name.
    case QMetaType::Bool:
        return value.toBool() ? PanelColumn::Size : PanelColumn::Name;
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::ULongLong: {
        bool ok = false;
        const qlonglong number = value.toLongLong(&ok);
        // The range is tested before the cast, so -1 or 7 gives Name and never an enumerator that
        // does not exist.
        return ok && number >= 0 && number <= 3 ? static_cast<PanelColumn>(number) : PanelColumn::Name;
    }
    case QMetaType::QString: {
        const QString text = value.toString().trimmed().toLower();
        if (text == QLatin1String("size"))
            return PanelColumn::Size;
        if (text == QLatin1String("modified") || text == QLatin1String("date"))
            return PanelColumn::Modified;
        if (text == QLatin1String("permissions") || text == QLatin1String("perms"))
            return PanelColumn::Permissions;
        // "name" itself ends here too, as does a number kept as text, such as "2".
        return PanelColumn::Name;
    }
    default:
        return PanelColumn::Name;
    }
}

// Only text counts: " DESC " is descending, while a boolean true, a number or "descending" is not.
bool PanelSortSettings::normalizeDescending(const QVariant& value) {
    return value.typeId() == QMetaType::QString && value.toString().trimmed().toLower() == QLatin1String("desc");
}

QString PanelSortSettings::columnName(PanelColumn column) {
    switch (column) {
    case PanelColumn::Name:
        return QStringLiteral("name");
    case PanelColumn::Size:
        return QStringLiteral("size");
    case PanelColumn::Modified:
        return QStringLiteral("modified");
    case PanelColumn::Permissions:
        return QStringLiteral("permissions");
    }
    PanelColumns::throwUnknown(column);
}

} // namespace qb
