#pragma once

#include "core/markdown/MarkdownSpan.h"

#include <QList>
#include <QStringList>
#include <algorithm>

namespace qb::testing {

// Spans as "Kind start-end", with "=target" for a span that has a target and "#column"
// for the kinds that carry one, joined by "|" in the order a line keeps them.
inline QString describeSpans(QList<MarkdownSpan> spans) {
    std::stable_sort(spans.begin(), spans.end(), [](const MarkdownSpan& a, const MarkdownSpan& b) {
        if (a.start != b.start)
            return a.start < b.start;
        if ((a.length == 0) != (b.length == 0))
            return a.length == 0;
        return a.length > b.length;
    });
    QStringList parts;
    for (const MarkdownSpan& span : spans) {
        QString text = toString(span.kind) + QStringLiteral(" %1-%2").arg(span.start).arg(span.end());
        if (!span.target.isNull())
            text += u'=' + span.target;
        if (span.kind == MarkdownSpanKind::QuoteMarker || span.kind == MarkdownSpanKind::Indent ||
            span.kind == MarkdownSpanKind::CellBoundary)
            text += QStringLiteral("#%1").arg(span.column);
        parts.append(text);
    }
    return parts.join(u'|');
}

} // namespace qb::testing
