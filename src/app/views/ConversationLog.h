#pragma once

#include <QString>

class QPlainTextEdit;

namespace qb {

// Protocol conversations grow at the bottom; the box follows the last line.
class ConversationLog {
public:
    // The caret index of the start of the last line: one past the last line feed, or 0.
    static int lastLineStart(const QString& text);
    // A missing box is an argument error naming "box".
    static void scrollToLastLine(QPlainTextEdit* box);
};

} // namespace qb
