#pragma once

#include <QString>

namespace qb {

// What one markdown line is. The kinds come in contiguous groups that callers test by
// range: code 5 to 7, front matter 8 to 10, table 11 to 13. The classifier never
// produces TableHeader itself; the document model turns a paragraph line into one when
// a delimiter row follows it.
enum class MarkdownLineKind {
    Paragraph = 0,
    Blank = 1,
    Heading = 2,
    SetextUnderline = 3,
    ThematicBreak = 4,
    FenceOpen = 5,
    Code = 6,
    FenceClose = 7,
    FrontMatterOpen = 8,
    FrontMatter = 9,
    FrontMatterClose = 10,
    TableHeader = 11,
    TableDelimiter = 12,
    TableRow = 13,
};

// The alignment of one table column, read from the colons of its delimiter cell.
enum class MarkdownAlignment { None = 0, Left = 1, Center = 2, Right = 3 };

// What the characters of one span are. The inline parser produces Markup and the kinds
// 1 to 11; the kinds 12 to 18 (and more Markup) come from a line's block markup.
enum class MarkdownSpanKind {
    Markup = 0,
    Bold = 1,
    Italic = 2,
    Strikethrough = 3,
    Highlight = 4,
    Code = 5,
    Link = 6,
    WikiLink = 7,
    Tag = 8,
    Html = 9,
    Entity = 10,
    Image = 11,
    Bullet = 12,
    OrderedMarker = 13,
    TaskOpen = 14,
    TaskDone = 15,
    QuoteMarker = 16,
    Indent = 17,
    CellBoundary = 18,
};

QString toString(MarkdownLineKind kind);
QString toString(MarkdownAlignment alignment);
QString toString(MarkdownSpanKind kind);

} // namespace qb
