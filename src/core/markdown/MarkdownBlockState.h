#pragma once

#include "core/markdown/MarkdownKinds.h"

#include <QChar>
#include <QString>

namespace qb {

// The block state in force before a line: everything about the lines above it that
// decides how the line is classified. Fenced code, front matter, tables and setext
// headings live entirely in it, so any line can be classified from its stored state
// without looking at other lines.
struct MarkdownBlockState {
    // The fence character (backtick or tilde) of the open fenced block; NUL outside one.
    QChar fenceChar;
    int fenceLength = 0;
    // Quote markers in front of the opening fence.
    int fenceQuote = 0;
    // Line of the opening fence; -1 outside a fenced block.
    int fenceStart = -1;
    // Info word of the opening fence; null when it had none.
    QString fenceInfo;
    bool frontMatter = false;
    // Header line of the table being continued; -1 when none.
    int tableStart = -1;
    int tableColumns = 0;
    // Cell count of the previous line when that line could be a table header, else 0.
    int headerCells = 0;
    // The previous line was a plain paragraph line, so this one may be a setext underline.
    bool paragraph = false;

    bool inFence() const { return !fenceChar.isNull(); }
    bool inTable() const { return tableStart >= 0; }

    // The state before line 0.
    static const MarkdownBlockState& initial();

    QString toString() const;
    bool operator==(const MarkdownBlockState&) const = default;
};

// What the classifier says of one line. Fields not set by the rule that decided the
// line are zero, false or null.
struct MarkdownClassification {
    MarkdownLineKind kind = MarkdownLineKind::Paragraph;
    int quoteDepth = 0;
    // 1 to 6 for a heading; 1 ('=') or 2 ('-') for a setext underline.
    int level = 0;
    // Only for a fence opening: its character, run length and info word.
    QChar fenceChar;
    int fenceLength = 0;
    QString fenceInfo;
    // TableRow: cells of the line; TableDelimiter: the header's cell count; Paragraph:
    // the line's cells when it is a plain paragraph line, else 0.
    int cells = 0;
    // Paragraph only: the line has no quote marker and no list marker.
    bool paragraph = false;

    QString toString() const;
    bool operator==(const MarkdownClassification&) const = default;
};

} // namespace qb
