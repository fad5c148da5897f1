#pragma once

#include "core/panels/PanelColumn.h"

#include <QString>
#include <QVariant>

namespace qb {

// Sort column and direction as stored in the settings. Readers take whatever value
// the file holds (absent, boolean, integer, text, anything else) and never fail.
class PanelSortSettings {
public:
    static PanelColumn normalizeColumn(const QVariant& value);
    static bool normalizeDescending(const QVariant& value);
    static QString columnName(PanelColumn column);
};

} // namespace qb
