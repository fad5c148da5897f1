/*
 * Collects bytes from a caller's fill function, cuts them into lines and joins the lines into one
 * FTP reply. Bytes that arrive after a reply's last line stay in input_ for the next read, so one
 * reader has to serve a connection for its whole life. The remaining functions keep no state and
 * pick a number, a port or a directory out of a reply text.
 */
#include "network/ftp/FtpReplyReader.h"

#include "core/loc/Loc.h"
#include "network/RemoteExceptions.h"

#include <QList>
#include <QStringList>

namespace qb {

FtpReply FtpReplyReader::read(const Fill& fill, const LineSink& onLine) {
    FtpReply reply;
    bool multiline = false;
    qint64 lines = 0;
    qint64 bytes = 0;
    for (;;) {
        // A line may be left over from the previous call, so the buffer is searched before fill is
        // asked for more; asking first could block on a reply already received.
        qsizetype end = input_.indexOf('\n');
        while (end < 0) {
            char buffer[4096];
            const qint64 got = fill(buffer, sizeof buffer);
            if (got == 0)
                throw EndOfStreamException(
                    QStringLiteral("The server closed the control connection (connection reset)"));
            input_.append(buffer, got);
            if (input_.size() > maxPendingBytes)
                throw IoException(QStringLiteral("The server's reply is too long"));
            end = input_.indexOf('\n');
        }
        bytes += end + 1;
        // Both counts cover the whole reply, so many short lines are stopped as well as a few long
        // ones.
        if (++lines > maxReplyLines || bytes > maxReplyBytes)
            throw IoException(
                Loc::tr(QStringLiteral("error.ftp_reply_too_long"),
                        {{QStringLiteral("lines"), QString::number(maxReplyLines)},
                         {QStringLiteral("kibibytes"), QString::number(maxReplyBytes / 1024)}}));
        QByteArray raw = input_.left(end);
        input_.remove(0, end + 1);
        while (raw.endsWith('\r'))
            raw.chop(1);
        const QString line = QString::fromUtf8(raw);
        const bool hasCode =
            line.size() >= 3 && line.at(0).isDigit() && line.at(1).isDigit() && line.at(2).isDigit();
        // After "230-Hello", a line "226 x" is still body text because its code differs; only "230
        // ..." or a bare "230" ends the reply. Before that, any code may end it at once.
        const bool last = hasCode && (line.size() == 3 || line.at(3) == QLatin1Char(' ')) &&
                          (!multiline || line.left(3) == reply.code);
        if (last) {
            onLine(line, true);
            reply.code = line.left(3);
            reply.message = line.mid(4);
            return reply;
        }
        // The sink gets the line before it is judged, so it also sees a line that then raises the
        // exception.
        onLine(line, false);
        if (!multiline && hasCode && line.size() > 3 && line.at(3) == QLatin1Char('-')) {
            multiline = true;
            reply.code = line.left(3);
        } else if (!multiline) {
            throw IoException(QStringLiteral("The server sent a line that is not an FTP reply"));
        }
    }
}

std::optional<qint64> FtpReplyReader::parseDigits(const QString& text) {
    if (text.isEmpty() || text.size() > 18)
        return std::nullopt;
    qint64 value = 0;
    for (const QChar c : text) {
        if (c < QLatin1Char('0') || c > QLatin1Char('9'))
            return std::nullopt;
        value = value * 10 + (c.unicode() - '0');
    }
    return value;
}

std::optional<int> FtpReplyReader::extendedPassivePort(const QString& text) {
    const qsizetype open = text.indexOf(QLatin1Char('('));
    const qsizetype close = text.indexOf(QLatin1Char(')'), open + 1);
    if (open < 0 || close < 0)
        return std::nullopt;
    const QString inner = text.mid(open + 1, close - open - 1);
    if (inner.size() < 5)
        return std::nullopt;
    // The first character inside the brackets is the delimiter, whatever it is. "|||6446|" splits
    // into five parts, three empty ones, "6446" and an empty one, so the port is part 3.
    const QChar delimiter = inner.at(0);
    const QStringList parts = inner.split(delimiter);
    if (parts.size() != 5)
        return std::nullopt;
    const auto port = parseDigits(parts.at(3));
    if (!port || *port <= 0 || *port > 65535)
        return std::nullopt;
    return int(*port);
}

std::optional<int> FtpReplyReader::passivePort(const QString& text) {
    const qsizetype open = text.indexOf(QLatin1Char('('));
    const qsizetype close = text.indexOf(QLatin1Char(')'), open + 1);
    // Without brackets the whole text is searched. Words before the address do no harm, since only
    // the last two numbers are used.
    const QString inner = open >= 0 && close > open ? text.mid(open + 1, close - open - 1) : text;
    QList<int> numbers;
    for (const QString& part : inner.split(QLatin1Char(','))) {
        QString digits;
        // Four digits are enough to show that a value exceeds 255, and they keep toInt from
        // overflowing.
        for (const QChar c : part)
            if (c.isDigit() && digits.size() < 4)
                digits.append(c);
        if (!digits.isEmpty())
            numbers.append(digits.toInt());
    }
    if (numbers.size() < 6)
        return std::nullopt;
    const int high = numbers.at(numbers.size() - 2);
    const int low = numbers.at(numbers.size() - 1);
    if (high > 255 || low > 255 || high * 256 + low == 0)
        return std::nullopt;
    // The port is sent as two bytes, high one first: "195,149" gives 195 * 256 + 149 = 50069.
    return high * 256 + low;
}

QString FtpReplyReader::workingDirectory(const QString& text) {
    QString directory;
    // Taking the first and the last quote keeps doubled quotes inside the name: "/a""b" is read as
    // /a"b.
    const qsizetype first = text.indexOf(QLatin1Char('"'));
    const qsizetype last = text.lastIndexOf(QLatin1Char('"'));
    if (first >= 0 && last > first) {
        directory = text.mid(first + 1, last - first - 1);
        // A quote inside the name is doubled on the wire.
        directory.replace(QStringLiteral("\"\""), QStringLiteral("\""));
    } else if (const qsizetype at = text.indexOf(QLatin1String("PWD = ")); at >= 0) {
        directory = text.mid(at + 6);
    } else {
        directory = QStringLiteral("/");
    }
    directory = directory.trimmed();
    // The size check stops at one character, so the root stays "/" while "/pub/" becomes "/pub".
    while (directory.size() > 1 && directory.endsWith(QLatin1Char('/')))
        directory.chop(1);
    return directory;
}

} // namespace qb
