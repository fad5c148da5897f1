#pragma once

#include "core/CancellationToken.h"
#include "network/lan/LanAddress.h"
#include "network/lan/LanReceived.h"

#include <QByteArray>

namespace qb {

// One bound UDP socket of discovery. One receive loop and any number of senders may use
// it at once. Failures are the system's socket errors (SocketException with the errno
// value), untranslated, so discovery can tell them apart; cancellation is
// OperationCanceled. Disposing ends a waiting receive or send with an error.
class ILanDatagramSocket {
public:
    virtual ~ILanDatagramSocket() = default;

    virtual int localPort() const = 0;
    // Returns once the whole datagram has been handed to the system.
    virtual void send(const QByteArray& data, const LanEndpoint& target, const CancellationToken& token) = 0;
    // Receives one datagram into buffer (a longer one is cut to its size).
    virtual LanReceived receive(QByteArray& buffer, const CancellationToken& token) = 0;
    virtual void dispose() = 0;
};

} // namespace qb
