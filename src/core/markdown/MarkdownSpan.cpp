/*
 * Renders a span as one string, adding the computed end.
 */
#include "core/markdown/MarkdownSpan.h"

namespace qb {

QString MarkdownSpan::toString() const {
    // End is exclusive: Start 3 and Length 4 print End 7. The target is inserted without quoting
    // or escaping.
    return QStringLiteral("MarkdownSpan { Start = ") + QString::number(start) +
           QStringLiteral(", Length = ") + QString::number(length) + QStringLiteral(", Kind = ") +
           qb::toString(kind) + QStringLiteral(", Target = ") + target + QStringLiteral(", Column = ") +
           QString::number(column) + QStringLiteral(", End = ") + QString::number(end()) +
           QStringLiteral(" }");
}

} // namespace qb
