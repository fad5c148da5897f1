/*
 * Scrolls a plain text box to its last line by moving the caret there.
 */
#include "app/views/ConversationLog.h"

#include "core/Exception.h"

#include <QPlainTextEdit>
#include <QTextCursor>

namespace qb {

int ConversationLog::lastLineStart(const QString& text) {
    const qsizetype feed = text.lastIndexOf(QLatin1Char('\n'));
    // In "ab\ncd" the feed is at 2, so the result is 3; after a trailing feed it is the text's
    // length.
    return feed < 0 ? 0 : static_cast<int>(feed + 1);
}

void ConversationLog::scrollToLastLine(QPlainTextEdit* box) {
    if (!box)
        throw ArgumentNullException(QStringLiteral("box"));
    QTextCursor cursor = box->textCursor();
    cursor.setPosition(lastLineStart(box->toPlainText()));
    box->setTextCursor(cursor);
    box->ensureCursorVisible();
}

} // namespace qb
