/*
 * Keeps the protocol's lists in function-local statics: the first call builds a list, later calls
 * return a reference to the same one, valid until the program ends.
 */
#include "network/lan/LanProtocol.h"

namespace qb {

const QList<int>& LanProtocol::versions() {
    static const QList<int> values{1};
    return values;
}

const QList<int>& LanProtocol::servicePorts() {
    static const QList<int> values{28217, 28218, 28219, 28220};
    return values;
}

const QStringList& LanProtocol::platforms() {
    static const QStringList values{QStringLiteral("macos"), QStringLiteral("windows"),
                                    QStringLiteral("linux")};
    return values;
}

} // namespace qb
