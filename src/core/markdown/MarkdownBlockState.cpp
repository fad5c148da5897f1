/*
 * Writes the block state and the line classification of the Markdown code as one-line texts of
 * named values, and provides the shared starting state. Both toString methods use the two helpers,
 * so characters and flags look the same in either text.
 */
#include "core/markdown/MarkdownBlockState.h"

namespace qb {

namespace {

QString charText(QChar c) {
    // A null QChar would put an invisible NUL into the text, so it is written as a backslash and a
    // zero.
    return c.isNull() ? QStringLiteral("\\0") : QString(c);
}
QString boolText(bool value) {
    return value ? QStringLiteral("True") : QStringLiteral("False");
}

} // namespace

const MarkdownBlockState& MarkdownBlockState::initial() {
    // Built on the first call and kept until the program ends, so callers may hold the reference;
    // being const, it cannot be changed through it.
    static const MarkdownBlockState state;
    return state;
}

QString MarkdownBlockState::toString() const {
    // Concatenated rather than filled in with arg(): an info word may hold "%1".
    return QStringLiteral("MarkdownBlockState { FenceChar = ") + charText(fenceChar) +
           QStringLiteral(", FenceLength = ") + QString::number(fenceLength) +
           QStringLiteral(", FenceQuote = ") + QString::number(fenceQuote) +
           QStringLiteral(", FenceStart = ") + QString::number(fenceStart) +
           QStringLiteral(", FenceInfo = ") + fenceInfo + QStringLiteral(", FrontMatter = ") +
           boolText(frontMatter) + QStringLiteral(", TableStart = ") + QString::number(tableStart) +
           QStringLiteral(", TableColumns = ") + QString::number(tableColumns) +
           QStringLiteral(", HeaderCells = ") + QString::number(headerCells) +
           QStringLiteral(", Paragraph = ") + boolText(paragraph) + QStringLiteral(", InFence = ") +
           boolText(inFence()) + QStringLiteral(", InTable = ") + boolText(inTable()) + QStringLiteral(" }");
}

QString MarkdownClassification::toString() const {
    // The qb:: prefix is needed because inside this member the plain name toString finds the
    // class's own method, which takes no argument.
    return QStringLiteral("MarkdownClassification { Kind = ") + qb::toString(kind) +
           QStringLiteral(", QuoteDepth = ") + QString::number(quoteDepth) + QStringLiteral(", Level = ") +
           QString::number(level) + QStringLiteral(", FenceChar = ") + charText(fenceChar) +
           QStringLiteral(", FenceLength = ") + QString::number(fenceLength) +
           QStringLiteral(", FenceInfo = ") + fenceInfo + QStringLiteral(", Cells = ") +
           QString::number(cells) + QStringLiteral(", Paragraph = ") + boolText(paragraph) +
           QStringLiteral(" }");
}

} // namespace qb
