/*
 * Renders a table's position and column alignments as one string.
 */
#include "core/markdown/MarkdownTable.h"

#include <QStringList>

namespace qb {

QString MarkdownTable::toString() const {
    QStringList names;
    for (MarkdownAlignment alignment : alignments)
        names.append(qb::toString(alignment));
    // Each arg call fills the lowest marker left, so the calls must stay in the order %1 to %5.
    return QStringLiteral(
               "MarkdownTable { HeaderLine = %1, LastLine = %2, Alignments = [%3], DelimiterLine = %4, "
               "ColumnCount = %5 }")
        .arg(headerLine)
        .arg(lastLine)
        .arg(names.join(QStringLiteral(", ")))
        .arg(delimiterLine())
        .arg(columnCount());
}

} // namespace qb
