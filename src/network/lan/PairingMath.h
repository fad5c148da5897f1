#pragma once

#include <QByteArray>
#include <QString>
#include <cstdint>

namespace qb {

// Every hash and MAC of pairing and of the private discovery of paired computers. Each
// construction has its own fixed label, written length-prefixed, so no value of one can
// stand for another; the labels never change, or pairing and discovery with other
// installations break. Fixed-length inputs of another length are argument errors
// ("Oczekiwano 32 bajtów, jest 31.") checked before anything is hashed. Stateless;
// intermediate secrets are wiped before returning, also on failure.
class PairingMath {
public:
    static constexpr int fingerprintSize = 32;
    static constexpr int nonceSize = 32;
    static constexpr int lookupNonceSize = 16;
    static constexpr int tagSize = 16;

    // SHA-256 over the label, both fingerprints and both hellos, each hello preceded by
    // its 4-byte big-endian length.
    static QByteArray transcript(const QByteArray& fpInitiator, const QByteArray& fpResponder,
                                 const QByteArray& initiatorHello, const QByteArray& responderHello);
    static QByteArray commit(const QByteArray& transcript, const QByteArray& responderNonce);
    // 0..999,999: the first 8 bytes of a labelled SHA-256, big-endian, modulo 1,000,000.
    static int code(const QByteArray& transcript, const QByteArray& initiatorNonce,
                    const QByteArray& responderNonce);
    // The reduction of code: the first 8 bytes of a digest, big-endian, modulo 1,000,000.
    static int codeOfDigest(const QByteArray& digest);
    // "123 456"; a code outside 0..999,999 is an argument-out-of-range error naming "code".
    static QString formatCode(int code);
    // HKDF-SHA-256: extract with the transcript as salt over both nonces (initiator's
    // first), then expand with the labelled info to 32 bytes.
    static QByteArray discoveryKey(const QByteArray& transcript, const QByteArray& initiatorNonce,
                                   const QByteArray& responderNonce);
    // HMAC-SHA-256 tags cut to 16 bytes.
    static QByteArray lookupTag(const QByteArray& discoveryKey, const QByteArray& targetFingerprint,
                                const QByteArray& nonce);
    // port 0..65535 (else an argument-out-of-range error naming "port"), hashed big-endian.
    static QByteArray foundTag(const QByteArray& discoveryKey, const QByteArray& responderFingerprint,
                               const QByteArray& nonce, int port);
    // Constant-time; false at once when the lengths differ.
    static bool tagsEqual(const QByteArray& a, const QByteArray& b);
};

} // namespace qb
