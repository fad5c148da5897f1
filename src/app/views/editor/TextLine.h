#pragma once

#include <QtGlobal>

namespace qb {

// A line of a TextDocument: 1-based number, start offset, length without its line end
// and the length of that line end (0 on the last line, 1 for CR or LF, 2 for CR LF).
struct TextLine {
    int number = 0;
    qsizetype offset = 0;
    qsizetype length = 0;
    int delimiterLength = 0;

    qsizetype endOffset() const { return offset + length; }
    qsizetype totalLength() const { return length + delimiterLength; }
    bool operator==(const TextLine&) const = default;
};

} // namespace qb
