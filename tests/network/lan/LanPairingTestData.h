/*
 * Builds fixed pairing data for the LAN tests: the same seed or peer count gives equal keys, names
 * and times on each call, so a test can rebuild an expected value instead of storing it.
 */
#pragma once

#include "network/lan/LanPeer.h"

#include <QCryptographicHash>

namespace qb::test::lan {

// A paired computer whose key and discovery key derive from seed.
inline LanPeer pairedPeer(int seed, const QString& name = QStringLiteral("Laptop")) {
    LanPeer peer;
    peer.keyBytes = QCryptographicHash::hash(QByteArray::number(seed), QCryptographicHash::Sha256);
    // The prefix keeps this hash apart from keyBytes, which hashes the bare seed.
    peer.discoveryKey = QCryptographicHash::hash("d" + QByteArray::number(seed), QCryptographicHash::Sha256);
    peer.name = name;
    peer.platform = QStringLiteral("linux");
    peer.pairedAt = QDateTime::fromMSecsSinceEpoch(1767225600000 + seed, Qt::UTC);
    return peer;
}

inline LanPairingData pairingData(int peers) {
    LanPairingData data;
    data.created = QDateTime::fromMSecsSinceEpoch(1767225600123, Qt::UTC);
    data.serving = true;
    // 4 escaped bytes plus 12 characters make 16; the space ends the last escape.
    data.certificateDer = QByteArray("\x30\x82\x01\x0a certificate", 16);
    data.privateKey = QByteArray("\x30\x81\x87 private key bytes", 21);
    for (int i = 0; i < peers; ++i)
        data.peers.append(pairedPeer(i, QStringLiteral("Computer %1").arg(i)));
    return data;
}

inline QByteArray syncKey(char fill = '\x11') {
    return QByteArray(32, fill);
}

} // namespace qb::test::lan
