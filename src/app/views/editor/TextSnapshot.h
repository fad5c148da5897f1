#pragma once

#include "app/views/editor/LineStarts.h"
#include "app/views/editor/TextVersion.h"

namespace qb {

// An immutable copy of a TextDocument at one version, safe to read on any thread. The
// text and the line starts are shared copy-on-write with the document, so taking one
// is O(1); the document pays one copy at its next edit.
class TextSnapshot {
public:
    TextSnapshot() = default;
    TextSnapshot(QString text, LineStarts lines, TextVersion version)
        : text_(std::move(text)), lines_(std::move(lines)), version_(std::move(version)) {}

    const QString& text() const { return text_; }
    qsizetype textLength() const { return text_.size(); }
    const TextVersion& version() const { return version_; }
    int lineCount() const { return lines_.lineCount(); }
    TextLine lineByNumber(int number) const { return lines_.line(text_, number); }
    TextLine lineByOffset(qsizetype offset) const { return lines_.line(text_, lines_.lineNumberAt(offset)); }

private:
    QString text_;
    LineStarts lines_;
    TextVersion version_;
};

} // namespace qb
