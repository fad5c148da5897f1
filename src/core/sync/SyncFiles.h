#pragma once

#include <QByteArray>
#include <QString>

namespace qb {

// The .qbsync container and the one-step file replacement the sync files share.
// Layout (big-endian): "QBSYNC" | 0x00 | version 1 | kdf id 1 | iterations (4) |
// salt (16) | nonce (12) | AES-256-GCM ciphertext | tag (16). The 41-byte header is the
// associated data, so every header byte is authenticated. The key is PBKDF2-HMAC-SHA-256
// over the passphrase's NFC form, so composed and decomposed accents open alike. Derived
// keys, passphrase bytes and plaintext are wiped on every way out.
class SyncFiles {
public:
    static constexpr int magicSize = 6;
    static constexpr int headerSize = magicSize + 35;
    static constexpr int saltSize = 16;
    static constexpr int nonceSize = 12;
    static constexpr int tagSize = 16;
    static constexpr int minIterations = 1000;
    static constexpr int maxIterations = 10000000;
    static QByteArray magic() { return QByteArrayLiteral("QBSYNC"); }

    // Iterations outside 1,000..10,000,000 are an argument error naming "iterations".
    static QByteArray encrypt(const QString& content, const QString& passphrase, int iterations);
    // The header's iteration count; SyncFileException (NotSyncFile, NewerFormat) otherwise.
    static int checkHeader(const QByteArray& data);
    // SyncFileException: the header's kinds, WrongPassphrase when the tag does not
    // verify, Damaged when the plaintext is not strict UTF-8.
    static QString decrypt(const QByteArray& data, const QString& passphrase);

    // Replaces the file in one step: a new owner-only temporary file beside it, then a
    // rename over the target. On failure the old target is untouched and the
    // temporary file is gone.
    static void writeAtomically(const QString& path, const QByteArray& bytes, bool flush);
};

} // namespace qb
