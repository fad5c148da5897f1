#pragma once

#include "network/lan/LanAddress.h"

#include <QString>

namespace qb {

// What one datagram receive gives back: how many bytes landed in the caller's buffer,
// and who sent them (the address in its IPv4 form).
struct LanReceived {
    int length = 0;
    LanEndpoint remote;

    QString toString() const {
        return QStringLiteral("LanReceived { Length = %1, Remote = %2 }").arg(length).arg(remote.toString());
    }
    bool operator==(const LanReceived&) const = default;
};

} // namespace qb
