/*
 * Builds the LAN exceptions, which keep the causing exception beside their text.
 */
#include "network/lan/LanExceptions.h"

namespace qb {

namespace {

// Timeout without a peer gives "QBLAN/1: Timeout"; a known peer follows in brackets.
QString syncMessage(LanError error, const std::optional<LanAddress>& peer) {
    QString message = QStringLiteral("QBLAN/1: ") + LanErrors::name(error);
    if (peer)
        message += QStringLiteral(" (") + peer->toString() + QLatin1Char(')');
    return message;
}

} // namespace

// The base is initialised before the members, so the message reads peer before it is moved.
LanSyncException::LanSyncException(LanError error, std::optional<LanAddress> peer, std::exception_ptr inner)
    : Exception(syncMessage(error, peer)), error_(error), peer_(std::move(peer)), inner_(std::move(inner)) {}

LanProtocolException::LanProtocolException(QString message, std::exception_ptr inner)
    : Exception(std::move(message)), inner_(std::move(inner)) {}

} // namespace qb
