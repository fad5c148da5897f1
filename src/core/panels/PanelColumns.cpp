/*
 * Holds the fixed column list and the translation key of each column's header. A new column must
 * be added both to the list and to the switch, or it is missing from the first and throws in the
 * second.
 */
#include "core/panels/PanelColumns.h"

#include "core/Exception.h"

namespace qb {

const QList<PanelColumn>& PanelColumns::all() {
    static const QList<PanelColumn> columns = {PanelColumn::Name, PanelColumn::Size, PanelColumn::Modified,
                                               PanelColumn::Permissions};
    return columns;
}

void PanelColumns::throwUnknown(PanelColumn column) {
    throw ArgumentOutOfRangeException(QStringLiteral("column"), QString::number(static_cast<int>(column)),
                                      QStringLiteral("Nieznana kolumna panelu."));
}

QString PanelColumns::headerKey(PanelColumn column) {
    switch (column) {
    case PanelColumn::Name:
        return QStringLiteral("file_table.name");
    case PanelColumn::Size:
        return QStringLiteral("file_table.size");
    case PanelColumn::Modified:
        return QStringLiteral("file_table.modified");
    case PanelColumn::Permissions:
        return QStringLiteral("file_table.permissions");
    }
    // Reached when an integer outside the enumeration was cast to PanelColumn. As throwUnknown is
    // [[noreturn]], no return value is needed after it.
    throwUnknown(column);
}

} // namespace qb
