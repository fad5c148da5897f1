/*
 * Derives keys from a password, then encrypts or decrypts a zip entry's bytes in place while
 * authenticating the ciphertext. create() runs the key derivation and sets up an AES context and
 * an HMAC context in Impl. transform() XORs the data with a keystream that refill() produces 4096
 * bytes at a time, and its position carries over between calls, so an entry's bytes must pass
 * through once and in order. finishMac() is called after the last byte. OpenSSL failures leave as
 * exceptions.
 */
#include "core/archives/WinZipAesCipher.h"

#include "core/Exception.h"

#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/evp.h>

#include <cstring>

namespace qb {

namespace {

// 256 blocks of 16 bytes make a 4096-byte buffer, so one call into OpenSSL covers many blocks.
constexpr int kBlocks = 256;
constexpr int kBufferSize = kBlocks * 16;
constexpr int kIterations = 1000;

[[noreturn]] void throwOpenSsl(const char* what) {
    char text[256] = {};
    ERR_error_string_n(ERR_get_error(), text, sizeof text);
    throw Exception(QStringLiteral("OpenSSL %1: %2").arg(QLatin1String(what), QString::fromUtf8(text)));
}

// Derived bytes are wiped however the derivation ends.
struct Wiped {
    explicit Wiped(int size) : bytes(size, '\0') {}
    ~Wiped() { OPENSSL_cleanse(bytes.data(), bytes.size()); }
    QByteArray bytes;
};

// Fills out with AES key, HMAC key and verifier in that order. For strength 3, n is 32 and 66
// bytes are derived: 0 to 31 for AES, 32 to 63 for the HMAC, 64 and 65 for the verifier. The
// callers' offsets rest on this layout.
void derive(const QByteArray& password, const QByteArray& salt, int strength, Wiped& out) {
    const int n = WinZipAesCipher::keySize(strength);
    out.bytes.resize(2 * n + 2);
    if (PKCS5_PBKDF2_HMAC(password.constData(), static_cast<int>(password.size()),
                          reinterpret_cast<const unsigned char*>(salt.constData()),
                          static_cast<int>(salt.size()), kIterations, EVP_sha1(),
                          static_cast<int>(out.bytes.size()),
                          reinterpret_cast<unsigned char*>(out.bytes.data())) != 1)
        throwOpenSsl("PBKDF2");
}

} // namespace

struct WinZipAesCipher::Impl {
    EVP_CIPHER_CTX* aes = nullptr;
    EVP_MAC* macAlgorithm = nullptr;
    EVP_MAC_CTX* mac = nullptr;
    alignas(16) unsigned char counter[kBufferSize] = {};
    alignas(16) unsigned char keystream[kBufferSize] = {};
    // Starting at the end marks the keystream as used up, so the first transform() calls refill().
    int readPosition = kBufferSize;
    quint64 blockCounter = 0;

    // The pointers may still be null when create() threw half-way; the OpenSSL free functions
    // accept that. The keystream is wiped because XOR with the ciphertext would give back the
    // plaintext.
    ~Impl() {
        EVP_CIPHER_CTX_free(aes);
        EVP_MAC_CTX_free(mac);
        EVP_MAC_free(macAlgorithm);
        OPENSSL_cleanse(keystream, sizeof keystream);
    }
};

WinZipAesCipher::WinZipAesCipher() : d_(std::make_unique<Impl>()) {}
WinZipAesCipher::~WinZipAesCipher() = default;

int WinZipAesCipher::keySize(int strength) {
    switch (strength) {
    case 1:
        return 16;
    case 2:
        return 24;
    case 3:
        return 32;
    default:
        break;
    }
    throw InvalidDataException(QStringLiteral("Nieznana siła szyfrowania AES: %1.").arg(strength));
}

// Gives 8, 12 or 16 bytes for strengths 1 to 3; any other strength throws in keySize().
int WinZipAesCipher::saltSize(int strength) {
    return keySize(strength) / 2;
}

WinZipAesCipher::Created WinZipAesCipher::create(const QByteArray& password, const QByteArray& salt,
                                                 int strength) {
    const int n = keySize(strength);
    Wiped derived(0);
    derive(password, salt, strength, derived);
    const auto* key = reinterpret_cast<const unsigned char*>(derived.bytes.constData());

    // Owned from here on, so a throw below frees whichever contexts exist.
    std::unique_ptr<WinZipAesCipher> cipher(new WinZipAesCipher());
    Impl& d = *cipher->d_;
    const EVP_CIPHER* aes = n == 16 ? EVP_aes_128_ecb() : n == 24 ? EVP_aes_192_ecb() : EVP_aes_256_ecb();
    d.aes = EVP_CIPHER_CTX_new();
    if (!d.aes || EVP_EncryptInit_ex(d.aes, aes, nullptr, key, nullptr) != 1)
        throwOpenSsl("AES");
    // refill() passes whole blocks, so there is nothing to pad.
    EVP_CIPHER_CTX_set_padding(d.aes, 0);

    d.macAlgorithm = EVP_MAC_fetch(nullptr, "HMAC", nullptr);
    d.mac = d.macAlgorithm ? EVP_MAC_CTX_new(d.macAlgorithm) : nullptr;
    char digest[] = "SHA1";
    const OSSL_PARAM params[] = {OSSL_PARAM_construct_utf8_string(OSSL_MAC_PARAM_DIGEST, digest, 0),
                                 OSSL_PARAM_construct_end()};
    if (!d.mac || EVP_MAC_init(d.mac, key + n, n, params) != 1)
        throwOpenSsl("HMAC");
    return Created{std::move(cipher), derived.bytes.mid(2 * n, 2)};
}

// Repeats the full derivation to get two bytes, so it costs as much as the one in create().
QByteArray WinZipAesCipher::verifier(const QByteArray& password, const QByteArray& salt, int strength) {
    const int n = keySize(strength);
    Wiped derived(0);
    derive(password, salt, strength, derived);
    return derived.bytes.mid(2 * n, 2);
}

// Encrypts the next 256 counter values. The counter is raised before use, so the first block is 01
// followed by zeros, and block 256 starts 00 01. The upper 8 bytes of a block keep their initial
// zeros.
void WinZipAesCipher::refill() {
    for (int block = 0; block < kBlocks; ++block) {
        quint64 value = ++d_->blockCounter;
        unsigned char* p = d_->counter + block * 16;
        for (int i = 0; i < 8; ++i, value >>= 8)
            p[i] = static_cast<unsigned char>(value);
    }
    int written = 0;
    if (EVP_EncryptUpdate(d_->aes, d_->keystream, &written, d_->counter, kBufferSize) != 1 ||
        written != kBufferSize)
        throwOpenSsl("AES");
    d_->readPosition = 0;
}

// Works in runs that end at the data's or the keystream's end. After a 10-byte call, a 5000-byte
// call takes the 4086 bytes left, refills, then takes 914, just as one 5010-byte call would.
void WinZipAesCipher::transform(char* data, qsizetype size) {
    auto* out = reinterpret_cast<unsigned char*>(data);
    while (size > 0) {
        if (d_->readPosition == kBufferSize)
            refill();
        const qsizetype run = std::min<qsizetype>(size, kBufferSize - d_->readPosition);
        const unsigned char* key = d_->keystream + d_->readPosition;
        qsizetype i = 0;
        for (; i + 16 <= run; i += 16) {
            quint64 a, b, ka, kb;
            // memcpy lets the 8-byte words be read from a buffer of any alignment.
            std::memcpy(&a, out + i, 8);
            std::memcpy(&b, out + i + 8, 8);
            std::memcpy(&ka, key + i, 8);
            std::memcpy(&kb, key + i + 8, 8);
            a ^= ka;
            b ^= kb;
            std::memcpy(out + i, &a, 8);
            std::memcpy(out + i + 8, &b, 8);
        }
        for (; i < run; ++i)
            out[i] ^= key[i];
        out += run;
        size -= run;
        d_->readPosition += static_cast<int>(run);
    }
}

void WinZipAesCipher::macUpdate(const char* data, qsizetype size) {
    if (size > 0 && EVP_MAC_update(d_->mac, reinterpret_cast<const unsigned char*>(data), size) != 1)
        throwOpenSsl("HMAC");
}

// The code covers ciphertext, so the MAC runs after the transform here and before it in decrypt(),
// as both work in place.
void WinZipAesCipher::encrypt(char* data, qsizetype size) {
    transform(data, size);
    macUpdate(data, size);
}

void WinZipAesCipher::decrypt(char* data, qsizetype size) {
    macUpdate(data, size);
    transform(data, size);
}

// SHA-1 gives 20 bytes, of which the first 10 are returned. The MAC restarts with the same key,
// but the keystream position and block counter stay where they are.
QByteArray WinZipAesCipher::finishMac() {
    unsigned char code[EVP_MAX_MD_SIZE];
    size_t length = 0;
    if (EVP_MAC_final(d_->mac, code, &length, sizeof code) != 1)
        throwOpenSsl("HMAC");
    // Leave the MAC usable for another run, as a reset HMAC would be.
    if (EVP_MAC_init(d_->mac, nullptr, 0, nullptr) != 1)
        throwOpenSsl("HMAC");
    return QByteArray(reinterpret_cast<const char*>(code), 10);
}

} // namespace qb
