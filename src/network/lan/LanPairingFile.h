#pragma once

#include "core/configuration/TomlValue.h"
#include "network/lan/LanPeer.h"

#include <QByteArray>
#include <optional>

namespace qb {

// The sealed pairing file "sync-lan.bin": a SealedFile ("QBSLAN", version 1) under the
// settings-sync key, holding a TOML document with the identity, the serving switch and
// one table per paired computer. Keys a later version adds, at the top and in each
// entry, are kept in order through any number of rewrites. Reading is strict: one bad
// field makes the whole file unreadable, and no partial data is ever returned.
// Stateless; the plaintext is wiped on every way out.
class LanPairingFile {
public:
    enum Result { Opened = 0, Unreadable = 1, Newer = 2 };

    static constexpr int maxPeers = 32;
    static const QByteArray& magic();
    // The key-derivation label of this file; never changes.
    static const QByteArray& label();

    // Invalid data is an argument error (see validate).
    static QByteArray seal(const LanPairingData& data, const QByteArray& syncKey);
    // data is set only with Opened. An empty sync key is an argument error.
    static int open(const QByteArray& sealed, const QByteArray& syncKey, std::optional<LanPairingData>& data);
    // The writer's checks: certificate and private key present, at most 32 entries, and
    // validatePeer of each.
    static void validate(const LanPairingData& data);
    // 32-byte keys, an IPv4 address if any, a port within 0-65535.
    static void validatePeer(const LanPeer& peer);

    // The reader's and writer's steps on the decrypted document.
    static TomlTablePtr toDocument(const LanPairingData& data);
    static TomlTablePtr toTable(const LanPeer& peer);
    // InvalidDataException (and FormatException for Base64 and hex) on a rule broken.
    static LanPairingData read(const TomlTablePtr& document);
    static LanPeer readPeer(const TomlTablePtr& table);
    // The canonical dotted-decimal text of an IPv4 address in any form the system's
    // parser takes; nothing for anything else.
    static std::optional<QString> tryNormalizeAddress(const QString& text);
};

} // namespace qb
