/*
 * Derives the values two computers compare and keep when they pair: a transcript hash, a
 * commitment, a six-digit code and a discovery key, plus the short tags made with that key. The
 * public functions check their input lengths, then feed a label and the fields to SHA-256, HMAC or
 * HKDF through the OpenSSL wrappers above them. The transcript goes into commit, code and
 * discoveryKey, and the discovery key in turn keys lookupTag and foundTag. Both computers must
 * pass the same bytes in the same order, or their results differ. A refusal by OpenSSL is raised
 * as CryptographicException.
 */
#include "network/lan/PairingMath.h"

#include "core/Exception.h"
#include "core/RuntimeExceptions.h"
#include "network/lan/LanExceptions.h"

#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/kdf.h>
#include <openssl/params.h>

#include <array>
#include <memory>

namespace qb {

namespace {

// Never change these texts: every installation that is to pair with or find another
// must use the same six.
constexpr const char* transcriptLabel = "QBLAN/1 pairing transcript";
constexpr const char* commitLabel = "QBLAN/1 pairing commitment";
constexpr const char* codeLabel = "QBLAN/1 pairing code";
constexpr const char* discoveryKeyLabel = "QBLAN/1 discovery key";
constexpr const char* lookupLabel = "QBLAN/1 lookup tag";
constexpr const char* foundLabel = "QBLAN/1 found tag";

// Fixed-length fields are hashed without a length prefix, so this check is what keeps their
// boundaries fixed. Without it a 31-byte value followed by a 33-byte one would hash like two
// 32-byte values holding the same 64 bytes.
void requireLength(const QByteArray& value, int expected, const char* name) {
    if (value.size() != expected) {
        throw ArgumentException(
            QString::fromLatin1(name),
            QStringLiteral("Oczekiwano %1 bajtów, jest %2.").arg(expected).arg(value.size()));
    }
}

// One length byte, then the label's ASCII bytes.
QByteArray labelled(const char* label) {
    const QByteArray text(label);
    // The length has to fit the single prefix byte; 256 would wrap to 0.
    if (text.size() > 255)
        throw OverflowException(QStringLiteral("Etykieta jest dłuższa niż 255 znaków."));
    // The cast matters where char is signed: a byte such as 0xC4 would be negative there and pass
    // the comparison.
    for (char c : text) {
        if (static_cast<unsigned char>(c) > 0x7f)
            throw InvalidOperationException(QStringLiteral("Etykieta QBLAN/1 musi być w ASCII: ") +
                                            QString::fromUtf8(text));
    }
    // "QBLAN/1 pairing code" has 20 characters, so the result is the byte 0x14 followed by those
    // 20 bytes, 21 in all.
    return char(text.size()) + text;
}

struct MdContextFree {
    void operator()(EVP_MD_CTX* context) const { EVP_MD_CTX_free(context); }
};
struct MacFree {
    void operator()(EVP_MAC* mac) const { EVP_MAC_free(mac); }
};
struct MacContextFree {
    void operator()(EVP_MAC_CTX* context) const { EVP_MAC_CTX_free(context); }
};
struct KdfFree {
    void operator()(EVP_KDF* kdf) const { EVP_KDF_free(kdf); }
};
struct KdfContextFree {
    void operator()(EVP_KDF_CTX* context) const { EVP_KDF_CTX_free(context); }
};

// Being noreturn, it can stand as the whole error branch: code after a check may rely on the
// OpenSSL call having succeeded.
[[noreturn]] void cryptoFailure() {
    throw CryptographicException(QStringLiteral("OpenSSL refused a pairing hash."));
}

const unsigned char* bytes(const QByteArray& value) {
    return reinterpret_cast<const unsigned char*>(value.constData());
}

// SHA-256 fed piece by piece.
class Sha256 {
public:
    // If the digest cannot be started, the exception leaves the constructor with context_ already
    // built, so its deleter still frees the context.
    Sha256() : context_(EVP_MD_CTX_new()) {
        if (!context_ || EVP_DigestInit_ex(context_.get(), EVP_sha256(), nullptr) != 1)
            cryptoFailure();
    }
    void add(const void* data, std::size_t size) {
        if (size > 0 && EVP_DigestUpdate(context_.get(), data, size) != 1)
            cryptoFailure();
    }
    void add(const QByteArray& value) { add(value.constData(), std::size_t(value.size())); }
    // Writes exactly 32 bytes, so out must have room for them. The digest is closed afterwards and
    // the object takes no more data.
    void finish(unsigned char* out) {
        unsigned int length = 0;
        if (EVP_DigestFinal_ex(context_.get(), out, &length) != 1 || length != 32)
            cryptoFailure();
    }
    QByteArray finish() {
        QByteArray out(32, '\0');
        finish(reinterpret_cast<unsigned char*>(out.data()));
        return out;
    }

private:
    std::unique_ptr<EVP_MD_CTX, MdContextFree> context_;
};

// HMAC-SHA-256 through EVP_MAC, fed piece by piece.
class HmacSha256 {
public:
    // mac_ is declared before context_, so on destruction the context is released before the
    // algorithm it was created from.
    explicit HmacSha256(const QByteArray& key) : mac_(EVP_MAC_fetch(nullptr, "HMAC", nullptr)) {
        if (!mac_)
            cryptoFailure();
        context_.reset(EVP_MAC_CTX_new(mac_.get()));
        // OpenSSL takes the name as a non-const char pointer, hence the local array; the size 0
        // below makes it measure the string itself.
        char digest[] = "SHA256";
        const OSSL_PARAM params[] = {OSSL_PARAM_construct_utf8_string(OSSL_MAC_PARAM_DIGEST, digest, 0),
                                     OSSL_PARAM_construct_end()};
        if (!context_ || EVP_MAC_init(context_.get(), bytes(key), std::size_t(key.size()), params) != 1)
            cryptoFailure();
    }
    void add(const void* data, std::size_t size) {
        if (size > 0 && EVP_MAC_update(context_.get(), static_cast<const unsigned char*>(data), size) != 1)
            cryptoFailure();
    }
    void add(const QByteArray& value) { add(value.constData(), std::size_t(value.size())); }
    // The first 16 bytes of the MAC; the whole MAC is wiped.
    QByteArray truncated() {
        std::array<unsigned char, 32> full{};
        std::size_t length = 0;
        // The result is only remembered here, so that the full MAC is wiped before a failure is
        // thrown.
        const bool ok = EVP_MAC_final(context_.get(), full.data(), &length, full.size()) == 1 && length == 32;
        QByteArray tag(reinterpret_cast<const char*>(full.data()), PairingMath::tagSize);
        OPENSSL_cleanse(full.data(), full.size());
        if (!ok)
            cryptoFailure();
        return tag;
    }

private:
    std::unique_ptr<EVP_MAC, MacFree> mac_;
    std::unique_ptr<EVP_MAC_CTX, MacContextFree> context_;
};

// Shifting instead of copying memory gives the same bytes on every processor: 300 becomes 00 00 01
// 2C.
void addBigEndian32(Sha256& hash, std::uint32_t value) {
    const unsigned char prefix[4] = {
        static_cast<unsigned char>(value >> 24), static_cast<unsigned char>(value >> 16),
        static_cast<unsigned char>(value >> 8), static_cast<unsigned char>(value)};
    hash.add(prefix, sizeof prefix);
}

// The prefix keeps neighbouring fields of varying length apart: "ab" then "c" and "a" then "bc"
// would otherwise feed the hash the same bytes.
void addLengthPrefixed(Sha256& hash, const QByteArray& value) {
    addBigEndian32(hash, std::uint32_t(value.size()));
    hash.add(value);
}

// One HKDF step (extract-only or expand-only) through EVP_KDF.
void hkdfStep(int mode, const unsigned char* key, std::size_t keySize, const QByteArray* salt,
              const QByteArray* info, unsigned char* out, std::size_t outSize) {
    std::unique_ptr<EVP_KDF, KdfFree> kdf(EVP_KDF_fetch(nullptr, "HKDF", nullptr));
    if (!kdf)
        cryptoFailure();
    std::unique_ptr<EVP_KDF_CTX, KdfContextFree> context(EVP_KDF_CTX_new(kdf.get()));
    if (!context)
        cryptoFailure();
    char digest[] = "SHA256";
    // Room for mode, digest, key, salt, info and the end mark. The entries point at mode, digest
    // and the caller's buffers, which must therefore stay alive until the derive call.
    OSSL_PARAM params[6];
    int n = 0;
    params[n++] = OSSL_PARAM_construct_int(OSSL_KDF_PARAM_MODE, &mode);
    params[n++] = OSSL_PARAM_construct_utf8_string(OSSL_KDF_PARAM_DIGEST, digest, 0);
    params[n++] =
        OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_KEY, const_cast<unsigned char*>(key), keySize);
    if (salt) {
        params[n++] = OSSL_PARAM_construct_octet_string(
            OSSL_KDF_PARAM_SALT, const_cast<char*>(salt->constData()), std::size_t(salt->size()));
    }
    if (info) {
        params[n++] = OSSL_PARAM_construct_octet_string(
            OSSL_KDF_PARAM_INFO, const_cast<char*>(info->constData()), std::size_t(info->size()));
    }
    params[n] = OSSL_PARAM_construct_end();
    // For extract-only the output is one SHA-256 block, so that caller passes a 32-byte buffer.
    if (EVP_KDF_derive(context.get(), out, outSize, params) != 1)
        cryptoFailure();
}

} // namespace

// The order follows the roles, not who is calling: each computer puts the initiator's fingerprint
// and hello first, so both reach the same 32 bytes.
QByteArray PairingMath::transcript(const QByteArray& fpInitiator, const QByteArray& fpResponder,
                                   const QByteArray& initiatorHello, const QByteArray& responderHello) {
    requireLength(fpInitiator, fingerprintSize, "fpInitiator");
    requireLength(fpResponder, fingerprintSize, "fpResponder");
    Sha256 hash;
    hash.add(labelled(transcriptLabel));
    hash.add(fpInitiator);
    hash.add(fpResponder);
    addLengthPrefixed(hash, initiatorHello);
    addLengthPrefixed(hash, responderHello);
    return hash.finish();
}

// Covers the transcript as well as the nonce, so a commitment made in one exchange does not match
// in another.
QByteArray PairingMath::commit(const QByteArray& transcript, const QByteArray& responderNonce) {
    requireLength(transcript, 32, "transcript");
    requireLength(responderNonce, nonceSize, "responderNonce");
    Sha256 hash;
    hash.add(labelled(commitLabel));
    hash.add(transcript);
    hash.add(responderNonce);
    return hash.finish();
}

int PairingMath::code(const QByteArray& transcript, const QByteArray& initiatorNonce,
                      const QByteArray& responderNonce) {
    requireLength(transcript, 32, "transcript");
    requireLength(initiatorNonce, nonceSize, "initiatorNonce");
    requireLength(responderNonce, nonceSize, "responderNonce");
    // Declared outside the try block so that both the failure path and the normal one can wipe it;
    // the hash writes straight into it and leaves no second copy.
    QByteArray digest(32, '\0');
    try {
        Sha256 hash;
        hash.add(labelled(codeLabel));
        hash.add(transcript);
        hash.add(initiatorNonce);
        hash.add(responderNonce);
        hash.finish(reinterpret_cast<unsigned char*>(digest.data()));
    } catch (...) {
        OPENSSL_cleanse(digest.data(), std::size_t(digest.size()));
        throw;
    }
    const int result = codeOfDigest(digest);
    OPENSSL_cleanse(digest.data(), std::size_t(digest.size()));
    return result;
}

int PairingMath::codeOfDigest(const QByteArray& digest) {
    if (digest.size() < 8)
        throw ArgumentException(QStringLiteral("digest"),
                                QStringLiteral("Oczekiwano 8 bajtów, jest %1.").arg(digest.size()));
    // Unsigned arithmetic keeps the remainder non-negative. Eight bytes 00 00 00 00 00 0F 42 41
    // are 1,000,001, which gives 1. The cast below stops a byte of 0x80 or more from being
    // sign-extended over the bits gathered so far.
    std::uint64_t value = 0;
    for (int i = 0; i < 8; ++i)
        value = (value << 8) | static_cast<unsigned char>(digest[i]);
    return int(value % 1'000'000u);
}

QString PairingMath::formatCode(int code) {
    if (code < 0 || code > 999'999)
        throw ArgumentOutOfRangeException(QStringLiteral("code"), QString::number(code),
                                          QStringLiteral("Kod leży w zakresie 0–999999."));
    // Leading zeros are kept so that both screens show six digits: 42 becomes "000042" and then
    // "000 042".
    const QString digits = QStringLiteral("%1").arg(code, 6, 10, QLatin1Char('0'));
    return digits.left(3) + QLatin1Char(' ') + digits.mid(3);
}

QByteArray PairingMath::discoveryKey(const QByteArray& transcript, const QByteArray& initiatorNonce,
                                     const QByteArray& responderNonce) {
    requireLength(transcript, 32, "transcript");
    requireLength(initiatorNonce, nonceSize, "initiatorNonce");
    requireLength(responderNonce, nonceSize, "responderNonce");
    // Bytes 0 to 31 take the initiator's nonce and 32 to 63 the responder's; the length checks
    // above guarantee that both copies fit exactly.
    std::array<unsigned char, 64> material{};
    std::array<unsigned char, 32> pseudorandomKey{};
    QByteArray key(32, '\0');
    try {
        std::copy(initiatorNonce.cbegin(), initiatorNonce.cend(), material.begin());
        std::copy(responderNonce.cbegin(), responderNonce.cend(), material.begin() + nonceSize);
        hkdfStep(EVP_KDF_HKDF_MODE_EXTRACT_ONLY, material.data(), material.size(), &transcript, nullptr,
                 pseudorandomKey.data(), pseudorandomKey.size());
        const QByteArray info = labelled(discoveryKeyLabel);
        hkdfStep(EVP_KDF_HKDF_MODE_EXPAND_ONLY, pseudorandomKey.data(), pseudorandomKey.size(), nullptr,
                 &info, reinterpret_cast<unsigned char*>(key.data()), std::size_t(key.size()));
    } catch (...) {
        OPENSSL_cleanse(material.data(), material.size());
        OPENSSL_cleanse(pseudorandomKey.data(), pseudorandomKey.size());
        OPENSSL_cleanse(key.data(), std::size_t(key.size()));
        throw;
    }
    // On success only the inputs and the intermediate key are wiped. The returned key is the
    // caller's to wipe, as PairingSession does after copying it.
    OPENSSL_cleanse(material.data(), material.size());
    OPENSSL_cleanse(pseudorandomKey.data(), pseudorandomKey.size());
    return key;
}

// All fields after the label have a fixed length and need no prefixes: 19 label bytes, 32 of
// fingerprint and 16 of nonce make 67 bytes.
QByteArray PairingMath::lookupTag(const QByteArray& discoveryKey, const QByteArray& targetFingerprint,
                                  const QByteArray& nonce) {
    requireLength(discoveryKey, 32, "discoveryKey");
    requireLength(targetFingerprint, fingerprintSize, "targetFingerprint");
    requireLength(nonce, lookupNonceSize, "nonce");
    HmacSha256 mac(discoveryKey);
    mac.add(labelled(lookupLabel));
    mac.add(targetFingerprint);
    mac.add(nonce);
    return mac.truncated();
}

QByteArray PairingMath::foundTag(const QByteArray& discoveryKey, const QByteArray& responderFingerprint,
                                 const QByteArray& nonce, int port) {
    requireLength(discoveryKey, 32, "discoveryKey");
    requireLength(responderFingerprint, fingerprintSize, "responderFingerprint");
    requireLength(nonce, lookupNonceSize, "nonce");
    if (port < 0 || port > 65535)
        throw ArgumentOutOfRangeException(QStringLiteral("port"), QString::number(port),
                                          QStringLiteral("Port musi leżeć w zakresie 0–65535."));
    HmacSha256 mac(discoveryKey);
    mac.add(labelled(foundLabel));
    mac.add(responderFingerprint);
    mac.add(nonce);
    // Port 8080 is 0x1F90 and is hashed as 1F 90. The range check above ensures that two bytes
    // hold the whole value.
    const unsigned char portBytes[2] = {static_cast<unsigned char>(port >> 8),
                                        static_cast<unsigned char>(port)};
    mac.add(portBytes, sizeof portBytes);
    return mac.truncated();
}

bool PairingMath::tagsEqual(const QByteArray& a, const QByteArray& b) {
    // CRYPTO_memcmp reads the same number of bytes from both sides, so unequal lengths must be
    // turned away first. Two empty arrays count as equal.
    if (a.size() != b.size())
        return false;
    return CRYPTO_memcmp(a.constData(), b.constData(), std::size_t(a.size())) == 0;
}

} // namespace qb
