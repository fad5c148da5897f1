#pragma once

#include "core/configuration/TomlValue.h"
#include "network/lan/LanPeerInfo.h"

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QString>
#include <optional>

namespace qb {

// One paired computer as the pairing file keeps it. Entries are replaced, never changed
// in place: a change is a copy with some members set. The discovery key is a secret.
struct LanPeer {
    QByteArray keyBytes; // 32 bytes: SHA-256 of the computer's public key info
    QString name;        // always cleaned
    QString platform;
    QDateTime pairedAt;
    QByteArray discoveryKey; // 32 bytes
    bool sharePasswords = false;
    std::optional<QString> address; // last known IPv4 address, dotted decimal
    int port = 0;                   // last known service port; 0 = unknown
    std::optional<QDateTime> lastSync;
    std::optional<QDateTime> lastServed;
    // The keys of its file entry this version does not know; shared, never changed.
    TomlTablePtr extra = TomlTable::create();

    // The lower-case hexadecimal form of keyBytes.
    QString key() const { return QString::fromLatin1(keyBytes.toHex()); }
    LanPeerInfo toInfo() const {
        return LanPeerInfo{key(),   name, platform, pairedAt,  sharePasswords,
                           address, port, lastSync, lastServed};
    }

    // The unknown keys count as the same only when they are the same table.
    bool operator==(const LanPeer&) const = default;
};

// Everything this computer remembers about pairing: its identity, the serving switch
// and the paired computers (at most 32, no two with one key). The private key is a
// secret the store wipes when it is done with it.
struct LanPairingData {
    QDateTime created;
    bool serving = true;
    QByteArray certificateDer;
    QByteArray privateKey; // PKCS#8 DER
    QList<LanPeer> peers;
    // The top-level file keys this version does not know; shared, never changed.
    TomlTablePtr extra = TomlTable::create();

    bool operator==(const LanPairingData&) const = default;
};

} // namespace qb
