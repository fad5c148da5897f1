#pragma once

#include "network/lan/LanAddress.h"

#include <QList>
#include <QString>
#include <utility>

namespace qb {

// One local IPv4 address that takes part in the LAN work, with what discovery needs of
// its subnet: the prefix length (8-30) and the directed broadcast address.
struct LanInterface {
    QString name;
    LanAddress address;
    LanAddress mask;
    int prefixLength = 0;
    LanAddress broadcast;

    QString toString() const;
    bool operator==(const LanInterface&) const = default;
};

// A network interface as the system reports it. status follows the RFC 2863 numbers
// (1 = up) and type the IANA interface types; addresses are the IPv4 unicast addresses
// with their masks, in the system's order. The description is the name on systems that
// have none.
struct LanAdapter {
    QString name;
    int status = 0;
    int type = 0;
    QList<std::pair<LanAddress, LanAddress>> addresses;
    QString description;

    bool operator==(const LanAdapter&) const = default;
};

} // namespace qb
