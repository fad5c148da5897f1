#pragma once

#include <QByteArray>

namespace qb {

// An authenticated-encryption container for private files kept under the sync key:
// magic (6) | 0x00 | version | nonce (12) | AES-256-GCM ciphertext | tag (16), the
// first eight bytes authenticated as associated data. Each file kind passes its own
// label, from which HKDF-SHA-256 derives a key of its own, so kinds never share a
// cipher key. Stateless; touches no file.
class SealedFile {
public:
    enum Result { Opened = 0, NotThisKind = 1, NewerVersion = 2, WrongKey = 3 };

    static constexpr int headerSize = 8;
    static constexpr int nonceSize = 12;
    static constexpr int tagSize = 16;
    static constexpr int overhead = headerSize + nonceSize + tagSize;

    static QByteArray seal(const QByteArray& magic, quint8 version, const QByteArray& label,
                           const QByteArray& syncKey, const QByteArray& plaintext);
    // Never throws for any content of data; plaintext is empty unless the result is Opened.
    static Result tryOpen(const QByteArray& data, const QByteArray& magic, quint8 version, const QByteArray& label,
                          const QByteArray& syncKey, QByteArray& plaintext);
    // A magic other than six bytes, or an empty key: ArgumentException, before any work.
    static void validateArguments(const QByteArray& magic, const QByteArray& syncKey);

    // HKDF-SHA-256 (RFC 5869); exposed for its known-answer tests.
    static QByteArray hkdfSha256(const QByteArray& inputKey, const QByteArray& salt, const QByteArray& info,
                                 int length);
    // AES-256-GCM with a 12-byte nonce: ciphertext followed by the 16-byte tag; exposed
    // for its known-answer tests.
    static QByteArray aes256GcmEncrypt(const QByteArray& key, const QByteArray& nonce,
                                       const QByteArray& associatedData, const QByteArray& plaintext);
};

} // namespace qb
