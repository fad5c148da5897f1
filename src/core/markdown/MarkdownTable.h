#pragma once

#include "core/markdown/MarkdownKinds.h"

#include <QList>
#include <QString>

namespace qb {

// Where one table of a markdown document lies and how its columns are aligned. Body
// rows may have more or fewer cells than the delimiter row.
struct MarkdownTable {
    int headerLine = 0;
    // The last row; the delimiter row when the table has no body rows.
    int lastLine = 0;
    // One per cell of the delimiter row.
    QList<MarkdownAlignment> alignments;

    int delimiterLine() const { return headerLine + 1; }
    int columnCount() const { return int(alignments.size()); }

    QString toString() const;
    bool operator==(const MarkdownTable&) const = default;
};

} // namespace qb
