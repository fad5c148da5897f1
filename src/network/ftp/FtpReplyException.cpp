/*
 * Builds an FtpReplyException from the raw code and message of a reply, turning the code text into
 * the number that isPermanent and isTransient compare.
 */
#include "network/ftp/FtpReplyException.h"

namespace qb {

namespace {

int parseCode(const QString& text) {
    // Nine digits are at most 999999999, so the int cannot overflow. The 0 given for other text is
    // neither transient nor permanent.
    if (text.isEmpty() || text.size() > 9)
        return 0;
    int value = 0;
    for (const QChar c : text) {
        if (c < QLatin1Char('0') || c > QLatin1Char('9'))
            return 0;
        value = value * 10 + (c.unicode() - '0');
    }
    return value;
}

QString trimEnd(const QString& text) {
    qsizetype end = text.size();
    while (end > 0 && text.at(end - 1).isSpace())
        --end;
    return text.left(end);
}

} // namespace

FtpReplyException FtpReplyException::fromReply(const QString& codeText, const QString& message,
                                               std::exception_ptr inner) {
    const QString text = codeText.isEmpty() ? message : trimEnd(codeText + QLatin1Char(' ') + message);
    return FtpReplyException(parseCode(codeText), text, std::move(inner));
}

} // namespace qb
