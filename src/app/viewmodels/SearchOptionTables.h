#pragma once

#include "core/search/SearchCriteria.h"

#include <QList>

namespace qb {

// The values behind the file-search form's seven option lists, in list order. An index
// outside a table (-1 for no selection included) gives the table's first value, so a
// form never fails to make a criteria record.
class SearchOptionTables {
public:
    static const QList<TextMatchMode>& nameModes();
    static const QList<TextMatchMode>& extensionModes();
    static const QList<TextMatchMode>& contentModes();

    static TextMatchMode nameModeAt(int index);
    static TextMatchMode extensionModeAt(int index);
    static TextMatchMode contentModeAt(int index);
    static SearchEntryType typeAt(int index);
    static CompareOperator operatorAt(int index);
    static SizeUnit sizeUnitAt(int index);
    static HiddenFilter hiddenAt(int index);
};

} // namespace qb
