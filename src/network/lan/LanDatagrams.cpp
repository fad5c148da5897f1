/*
 * Turns a LanMessage into a single datagram and back. build puts a fixed prefix before the message
 * text and can fill up with a pad line of blanks; tryParse checks size and prefix before
 * LanMessage::parse sees the rest.
 */
#include "network/lan/LanDatagrams.h"

#include "core/Exception.h"

#include <algorithm>
#include <cstring>

namespace qb {

namespace {

constexpr char prefix[] = "QBLAN/1\n";

} // namespace

QByteArray LanDatagrams::build(const LanMessage& message, int targetSize, bool exact) {
    if (targetSize < 0)
        throw ArgumentOutOfRangeException(QStringLiteral("targetSize"), QString::number(targetSize),
                                          QStringLiteral("Rozmiar docelowy nie może być ujemny."));
    if (message.has(QStringLiteral("pad")))
        throw ArgumentException(QStringLiteral("message"), QStringLiteral("Komunikat ma już pole pad."));
    const QByteArray& raw = message.rawView();
    // The text must end its last line, or the pad line would be joined to it.
    const int newline = raw.endsWith('\n') ? 0 : 1;
    const qint64 content = prefixSize + raw.size() + newline;
    bool padded = false;
    qint64 blanks = 0;
    if (exact) {
        // The size must be met exactly. With an overhead of 9, a content of 100 and a target of
        // 200 give 91 blanks.
        blanks = targetSize - content - padLineOverhead;
        if (blanks < 0) {
            throw ArgumentException(
                QStringLiteral("message"),
                QStringLiteral("Treść datagramu (%1 B z wypełnieniem %2 B) nie mieści się w %3 B.")
                    .arg(content)
                    .arg(padLineOverhead)
                    .arg(targetSize));
        }
        padded = true;
    } else if (content < targetSize) {
        // Here the target is a minimum. A content of 195 for a target of 200 gets no blanks, yet
        // the pad line brings it to 204.
        blanks = std::max<qint64>(0, targetSize - content - padLineOverhead);
        padded = true;
    }
    const qint64 total = content + (padded ? padLineOverhead + blanks : 0);
    if (total > maxSize) {
        throw ArgumentException(
            QStringLiteral("message"),
            QStringLiteral("Datagram miałby %1 B, więcej niż %2.").arg(total).arg(maxSize));
    }
    QByteArray datagram;
    datagram.reserve(total);
    datagram.append(prefix, prefixSize);
    datagram.append(raw);
    if (newline)
        datagram.append('\n');
    if (padded) {
        datagram.append("pad = \"");
        datagram.append(QByteArray(blanks, ' '));
        datagram.append("\"\n");
    }
    return datagram;
}

bool LanDatagrams::tryParse(QByteArrayView data, std::optional<LanMessage>& message) {
    message.reset();
    // The lower bound also keeps the comparison below within the data.
    if (data.size() > maxSize || data.size() < prefixSize)
        return false;
    if (std::memcmp(data.data(), prefix, prefixSize) != 0)
        return false;
    try {
        message = LanMessage::parse(data.sliced(prefixSize).toByteArray());
        return true;
    } catch (...) {
        // Text that does not parse is an ordinary false, with message left empty.
        message.reset();
        return false;
    }
}

} // namespace qb
