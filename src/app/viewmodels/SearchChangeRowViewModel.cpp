/*
 * Formats the size and time of a found file for display and renders a copy request as text.
 */
#include "app/viewmodels/SearchChangeRowViewModel.h"

#include "app/viewmodels/SearchFormats.h"

namespace qb {

QString SearchChangeRowViewModel::sizeText() const {
    return SearchFormats::formatSize(change.entry.size);
}

QString SearchChangeRowViewModel::modifiedText() const {
    return SearchFormats::formatModified(change.entry.modified);
}

QString SearchChangesCopyRequest::toString() const {
    QStringList items;
    for (const SearchChangeItem& change : changes)
        items << change.toString();
    // Both values go into one arg() call, so a "%2" inside a file name is not taken for a
    // placeholder.
    return QStringLiteral("SearchChangesCopyRequest { Changes = [%1], DisplayChanges = %2 }")
        .arg(items.join(QStringLiteral(", ")),
             displayChanges ? QStringLiteral("True") : QStringLiteral("False"));
}

} // namespace qb
