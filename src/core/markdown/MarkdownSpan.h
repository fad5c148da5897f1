#pragma once

#include "core/markdown/MarkdownKinds.h"

#include <QString>

namespace qb {

// A run of characters of one line and what they are. Spans may overlap (a Bold span
// inside a Link span); the view combines them.
struct MarkdownSpan {
    int start = 0;
    int length = 0;
    MarkdownSpanKind kind = MarkdownSpanKind::Markup;
    // Link: the destination; WikiLink: the page name; Image: the source or file name;
    // Entity: the decoded text; null for every other kind.
    QString target;
    // QuoteMarker: index of the marker; Indent: visual width; CellBoundary: index of the
    // cell that follows; 0 otherwise.
    int column = 0;

    int end() const { return start + length; }

    QString toString() const;
    bool operator==(const MarkdownSpan&) const = default;
};

} // namespace qb
