#pragma once

#include <QtGlobal>

namespace qb {

// Why a row ends: at a line feed, at the row width, at a forced break inside a very long
// line, or at the end of the document.
enum class TextRowEnd { LineBreak = 0, Cap = 1, Forced = 2, EndOfDocument = 3 };

// One visual row of a large text, in byte offsets. Rows are numbered within their block:
// a block begins at the text start, after a line feed, or at a forced break.
struct TextRow {
    qint64 start = 0;
    // After the last shown byte (before the carriage return and line feed that end it).
    qint64 contentEnd = 0;
    qint64 nextStart = 0;
    qint64 blockStart = 0;
    qint64 index = 0;
    bool blockStartsLine = true;
    TextRowEnd end = TextRowEnd::EndOfDocument;

    bool startsLine() const { return index == 0 && blockStartsLine; }
    bool endsWithLineBreak() const { return end == TextRowEnd::LineBreak; }
    bool operator==(const TextRow&) const = default;
};

} // namespace qb
