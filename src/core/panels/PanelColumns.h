#pragma once

#include "core/panels/PanelColumn.h"

#include <QList>
#include <QString>

namespace qb {

class PanelColumns {
public:
    static const QList<PanelColumn>& all();
    // "file_table.name" and its kin; an unknown column is ArgumentOutOfRangeException.
    static QString headerKey(PanelColumn column);
    // The one error every column lookup raises for a value outside the enumeration.
    [[noreturn]] static void throwUnknown(PanelColumn column);
};

} // namespace qb
