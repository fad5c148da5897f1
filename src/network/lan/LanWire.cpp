/*
 * Builds and reads the small messages that LAN conversations have in common, picks the protocol
 * version and shortens keys for logs. A refusal runs through errorMessage and sendQuietly and ends
 * by closing the connection.
 */
#include "network/lan/LanWire.h"

#include "core/Exception.h"
#include "network/lan/ILanFramedConnection.h"
#include "network/lan/LanExceptions.h"
#include "network/lan/LanProtocol.h"
#include "network/lan/LanTimeouts.h"

namespace qb {

LanMessage LanWire::welcomeMessage() {
    return LanMessage::create(QStringLiteral("welcome"),
                              {{QStringLiteral("versions"), LanProtocol::versions()}});
}

// Throws for an error that has no wire code, so refuse can be used only with errors that have one.
LanMessage LanWire::errorMessage(LanError error) {
    const std::optional<QString> code = LanErrors::wireCode(error);
    if (!code) {
        throw ArgumentException(
            QStringLiteral("error"),
            QStringLiteral("Błąd %1 nie ma kodu w protokole.").arg(LanErrors::name(error)));
    }
    return LanMessage::create(QStringLiteral("error"), {{QStringLiteral("code"), *code}});
}

LanError LanWire::errorOf(const LanMessage& message) {
    return LanErrors::fromWireCode(message.token(QStringLiteral("code"), 32));
}

std::optional<int> LanWire::commonVersion(const LanMessage& welcome) {
    // The upper bound is the largest 32-bit int, so the casts to int below keep the value.
    const QList<qint64> offered = welcome.integers(QStringLiteral("versions"), 1, 8, 1, 2147483647);
    // The order of the offer does not matter: with 1 and 2 supported, an offer of 1, 3, 2 takes 1,
    // skips 3 and ends with 2.
    std::optional<int> best;
    for (qint64 version : offered) {
        if (isSupported(int(version)) && (!best || version > *best))
            best = int(version);
    }
    return best;
}

bool LanWire::isSupported(int version) {
    return LanProtocol::versions().contains(version);
}

QString LanWire::knownPlatform(const QString& platform) {
    return LanProtocol::platforms().contains(platform) ? platform : QString();
}

// Four bytes give 8 digits, the same length as the text form below; a shorter key gives fewer.
QString LanWire::shortForm(const QByteArray& key) {
    return QString::fromLatin1(key.left(4).toHex());
}

QString LanWire::shortForm(const QString& key) {
    // Only a null string is refused; an empty one comes back empty.
    if (key.isNull())
        throw ArgumentNullException(QStringLiteral("key"));
    return key.left(8);
}

void LanWire::sendQuietly(ILanFramedConnection* connection, const LanMessage& message, TimeSpan limit,
                          const CancellationToken& token) {
    if (!connection)
        throw ArgumentNullException(QStringLiteral("connection"));
    if (connection->isClosed())
        return;
    // Only these two kinds of exception are swallowed; others still reach the caller.
    try {
        connection->send(message.rawView(), limit, token);
    } catch (const LanSyncException&) {
    } catch (const OperationCanceled&) {
    }
}

void LanWire::refuse(ILanFramedConnection* connection, LanError error, const LanTimeouts* timeouts,
                     const CancellationToken& token) {
    if (!connection)
        throw ArgumentNullException(QStringLiteral("connection"));
    if (!timeouts)
        throw ArgumentNullException(QStringLiteral("timeouts"));
    const LanMessage message = errorMessage(error);
    // The message goes first, because sendQuietly skips a closed connection. A failed send does
    // not throw for transport errors or cancellation, so the close still follows.
    sendQuietly(connection, message, timeouts->step, token);
    connection->close(timeouts->closeDrain);
}

} // namespace qb
