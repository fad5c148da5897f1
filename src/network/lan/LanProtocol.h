#pragma once

#include <QList>
#include <QStringList>

namespace qb {

// The constants of the QBLAN/1 protocol.
class LanProtocol {
public:
    // The protocol versions this build speaks.
    static const QList<int>& versions();
    // The TCP ports the server tries, in this order.
    static const QList<int>& servicePorts();
    // The platform tokens a peer may announce.
    static const QStringList& platforms();
    // The largest message frame.
    static constexpr int messageLimit = 16384;
};

} // namespace qb
