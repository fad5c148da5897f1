/*
 * Turns the three markdown enums into text for the toString methods of lines, spans and tables.
 * Each overload maps an enumerator to its own identifier through a switch, and a value outside the
 * enumerators falls out of the switch and is written as its number. The overloads share no state,
 * and the argument's type picks the one that runs.
 */
#include "core/markdown/MarkdownKinds.h"

namespace qb {

// The switch has no default label, so a compiler that warns about unhandled enumerators can point
// here when a kind is added. Until a case exists, the new kind prints as a number.
QString toString(MarkdownLineKind kind) {
    switch (kind) {
    case MarkdownLineKind::Paragraph:
        return QStringLiteral("Paragraph");
    case MarkdownLineKind::Blank:
        return QStringLiteral("Blank");
    case MarkdownLineKind::Heading:
        return QStringLiteral("Heading");
    case MarkdownLineKind::SetextUnderline:
        return QStringLiteral("SetextUnderline");
    case MarkdownLineKind::ThematicBreak:
        return QStringLiteral("ThematicBreak");
    case MarkdownLineKind::FenceOpen:
        return QStringLiteral("FenceOpen");
    case MarkdownLineKind::Code:
        return QStringLiteral("Code");
    case MarkdownLineKind::FenceClose:
        return QStringLiteral("FenceClose");
    case MarkdownLineKind::FrontMatterOpen:
        return QStringLiteral("FrontMatterOpen");
    case MarkdownLineKind::FrontMatter:
        return QStringLiteral("FrontMatter");
    case MarkdownLineKind::FrontMatterClose:
        return QStringLiteral("FrontMatterClose");
    case MarkdownLineKind::TableHeader:
        return QStringLiteral("TableHeader");
    case MarkdownLineKind::TableDelimiter:
        return QStringLiteral("TableDelimiter");
    case MarkdownLineKind::TableRow:
        return QStringLiteral("TableRow");
    }
    // Reached when no case matched, for example a cast from 14, which gives "14".
    return QString::number(int(kind));
}

// The names come out without any qualifier, so None here means a column whose alignment is None
// and not a missing value.
QString toString(MarkdownAlignment alignment) {
    switch (alignment) {
    case MarkdownAlignment::None:
        return QStringLiteral("None");
    case MarkdownAlignment::Left:
        return QStringLiteral("Left");
    case MarkdownAlignment::Center:
        return QStringLiteral("Center");
    case MarkdownAlignment::Right:
        return QStringLiteral("Right");
    }
    return QString::number(int(alignment));
}

// Code is also a name among the line kinds, so the text alone does not tell which enum it came
// from.
QString toString(MarkdownSpanKind kind) {
    switch (kind) {
    case MarkdownSpanKind::Markup:
        return QStringLiteral("Markup");
    case MarkdownSpanKind::Bold:
        return QStringLiteral("Bold");
    case MarkdownSpanKind::Italic:
        return QStringLiteral("Italic");
    case MarkdownSpanKind::Strikethrough:
        return QStringLiteral("Strikethrough");
    case MarkdownSpanKind::Highlight:
        return QStringLiteral("Highlight");
    case MarkdownSpanKind::Code:
        return QStringLiteral("Code");
    case MarkdownSpanKind::Link:
        return QStringLiteral("Link");
    case MarkdownSpanKind::WikiLink:
        return QStringLiteral("WikiLink");
    case MarkdownSpanKind::Tag:
        return QStringLiteral("Tag");
    case MarkdownSpanKind::Html:
        return QStringLiteral("Html");
    case MarkdownSpanKind::Entity:
        return QStringLiteral("Entity");
    case MarkdownSpanKind::Image:
        return QStringLiteral("Image");
    case MarkdownSpanKind::Bullet:
        return QStringLiteral("Bullet");
    case MarkdownSpanKind::OrderedMarker:
        return QStringLiteral("OrderedMarker");
    case MarkdownSpanKind::TaskOpen:
        return QStringLiteral("TaskOpen");
    case MarkdownSpanKind::TaskDone:
        return QStringLiteral("TaskDone");
    case MarkdownSpanKind::QuoteMarker:
        return QStringLiteral("QuoteMarker");
    case MarkdownSpanKind::Indent:
        return QStringLiteral("Indent");
    case MarkdownSpanKind::CellBoundary:
        return QStringLiteral("CellBoundary");
    }
    // The value after CellBoundary would be 19 and would print as "19".
    return QString::number(int(kind));
}

} // namespace qb
