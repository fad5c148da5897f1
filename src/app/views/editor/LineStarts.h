#pragma once

#include "app/views/editor/TextLine.h"

#include <QList>
#include <QString>

namespace qb {

// The start offset of every line of a text, where lines end at CR, LF or CR LF and at
// nothing else (U+2028, U+0085 and friends stay ordinary characters, so a file comes
// back byte for byte). A sorted list makes lookups by offset a binary search; an edit
// rescans only the lines it touches and shifts the starts after them, which for tens
// of thousands of lines is a few microseconds. The list is shared copy-on-write, so a
// snapshot costs nothing until the next edit.
class LineStarts {
public:
    LineStarts() { starts_.append(0); }
    explicit LineStarts(const QString& text);

    int lineCount() const { return int(starts_.size()); }
    // 1-based number of the line holding `offset` (clamped to the text).
    int lineNumberAt(qsizetype offset) const;
    TextLine line(const QString& text, int number) const;

    // Brings the starts up to date after `text` (already changed) had `removedLength`
    // characters at `offset` replaced by `insertedLength` characters.
    void update(const QString& text, qsizetype offset, qsizetype removedLength, qsizetype insertedLength);
    // The cheap case of update: neither the removed nor the inserted text holds CR or LF
    // and no CR LF pair formed at the seam, so only later lines move.
    void shiftAfter(qsizetype offset, qsizetype delta);

private:
    QList<qsizetype> starts_;
};

} // namespace qb
