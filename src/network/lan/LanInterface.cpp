/*
 * Formats an interface record as one line; the single multi-argument arg call keeps a %2 inside
 * the name literal.
 */
#include "network/lan/LanInterface.h"

namespace qb {

QString LanInterface::toString() const {
    return QStringLiteral(
               "LanInterface { Name = %1, Address = %2, Mask = %3, PrefixLength = %4, Broadcast = %5 }")
        .arg(name, address.toString(), mask.toString(), QString::number(prefixLength), broadcast.toString());
}

} // namespace qb
