/*
 * Renders a classified line as one string, with its spans in stored order.
 */
#include "core/markdown/MarkdownLine.h"

#include <QStringList>

namespace qb {

QString MarkdownLine::toString() const {
    QStringList spanTexts;
    for (const MarkdownSpan& span : spans_)
        spanTexts.append(span.toString());
    // The qb:: is needed, because inside this member the plain name toString finds the member and
    // hides the free functions.
    return QStringLiteral("MarkdownLine { Kind = ") + qb::toString(kind_) + QStringLiteral(", Level = ") +
           QString::number(level_) + QStringLiteral(", QuoteDepth = ") + QString::number(quoteDepth_) +
           QStringLiteral(", FenceInfo = ") + fenceInfo_ + QStringLiteral(", Spans = [") +
           spanTexts.join(QStringLiteral(", ")) + QStringLiteral("] }");
}

} // namespace qb
