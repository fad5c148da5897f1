/*
 * Seals a byte array into one authenticated block and opens it again. Both directions check their
 * arguments first, derive a key from the sync key and the label, and feed the eight header bytes
 * to the cipher along with the payload, so a changed header fails just like a changed payload.
 * Sealing reports failures by exception, while opening turns cipher and derivation failures into a
 * result code. Derived keys and rejected plaintext are wiped before they are released.
 */
#include "core/sync/SealedFile.h"

#include "core/Exception.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/kdf.h>
#include <openssl/rand.h>

#include <array>
#include <memory>

namespace qb {

namespace {

// The zero byte and the version follow the magic at fixed indexes 6 and 7 and complete headerSize,
// so this number can't change alone.
constexpr int magicSize = 6;
constexpr int keySize = 32;

struct CipherDeleter {
    void operator()(EVP_CIPHER_CTX* context) const { EVP_CIPHER_CTX_free(context); }
};
using CipherContext = std::unique_ptr<EVP_CIPHER_CTX, CipherDeleter>;

// The derived key lives only here and is wiped on every way out.
struct DerivedKey {
    std::array<unsigned char, keySize> bytes{};
    // OPENSSL_cleanse is used because a plain memset on memory about to die may be optimized away.
    ~DerivedKey() { OPENSSL_cleanse(bytes.data(), bytes.size()); }
};

// A type of its own lets tryOpen catch cryptographic failures alone, while ArgumentException still
// reaches the caller.
class CryptoFailure : public Exception {
public:
    using Exception::Exception;
};

// Copies the key into the caller's self-wiping holder, then overwrites the temporary heap buffer
// in place, since QByteArray frees its memory without clearing it.
void deriveKey(const QByteArray& syncKey, const QByteArray& label, DerivedKey& key) {
    const QByteArray derived = SealedFile::hkdfSha256(syncKey, {}, label, keySize);
    std::copy(derived.cbegin(), derived.cend(), key.bytes.begin());
    OPENSSL_cleanse(const_cast<char*>(derived.constData()), static_cast<size_t>(derived.size()));
}

const unsigned char* bytes(const QByteArray& data, qsizetype offset = 0) {
    return reinterpret_cast<const unsigned char*>(data.constData()) + offset;
}

// The non-const data() detaches a shared array, so pointers taken earlier could go stale. The
// buffers passed here are freshly allocated and unshared, so several calls on one array yield
// pointers into the same block.
unsigned char* bytes(QByteArray& data, qsizetype offset = 0) {
    return reinterpret_cast<unsigned char*>(data.data()) + offset;
}

// Writes the ciphertext to out and the tag to tag; the caller's buffers, no copies.
void encryptInPlace(const unsigned char* key, const unsigned char* nonce, const unsigned char* aad, int aadLength,
                    const unsigned char* in, qsizetype length, unsigned char* out, unsigned char* tag) {
    CipherContext context(EVP_CIPHER_CTX_new());
    int written = 0;
    // The order matters: cipher, nonce length, key and nonce, associated data, plaintext, final,
    // tag. A null output pointer marks the input as associated data. GCM adds no padding, so the
    // final call writes nothing and out + length may point at the tag. Empty plaintext skips its
    // update but still gets a tag.
    if (!context || EVP_EncryptInit_ex(context.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) != 1 ||
        EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_GCM_SET_IVLEN, SealedFile::nonceSize, nullptr) != 1 ||
        EVP_EncryptInit_ex(context.get(), nullptr, nullptr, key, nonce) != 1 ||
        (aadLength > 0 && EVP_EncryptUpdate(context.get(), nullptr, &written, aad, aadLength) != 1) ||
        (length > 0 && EVP_EncryptUpdate(context.get(), out, &written, in, static_cast<int>(length)) != 1) ||
        EVP_EncryptFinal_ex(context.get(), out + length, &written) != 1 ||
        EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_GCM_GET_TAG, SealedFile::tagSize, tag) != 1) {
        throw CryptoFailure(QStringLiteral("AES-256-GCM encryption failed."));
    }
}

} // namespace

QByteArray SealedFile::aes256GcmEncrypt(const QByteArray& key, const QByteArray& nonce,
                                        const QByteArray& associatedData, const QByteArray& plaintext) {
    if (key.size() != keySize || nonce.size() != nonceSize)
        throw ArgumentException(QStringLiteral("key"), QStringLiteral("AES-256-GCM needs a 32-byte key and a 12-byte nonce."));
    // For 20 bytes of plaintext the result has 36: ciphertext in 0 to 19, tag in 20 to 35.
    QByteArray result(plaintext.size() + tagSize, Qt::Uninitialized);
    encryptInPlace(bytes(key), bytes(nonce), bytes(associatedData), static_cast<int>(associatedData.size()),
                   bytes(plaintext), plaintext.size(), bytes(result), bytes(result, plaintext.size()));
    return result;
}

QByteArray SealedFile::hkdfSha256(const QByteArray& inputKey, const QByteArray& salt, const QByteArray& info,
                                  int length) {
    std::unique_ptr<EVP_PKEY_CTX, decltype(&EVP_PKEY_CTX_free)> context(EVP_PKEY_CTX_new_id(EVP_PKEY_HKDF, nullptr),
                                                                       EVP_PKEY_CTX_free);
    QByteArray output(length, Qt::Uninitialized);
    // Goes in as the buffer's capacity and comes back as the bytes written, which must match the
    // request exactly. HKDF-SHA-256 can yield at most 255 × 32 = 8160 bytes; a longer request ends
    // in the exception.
    size_t outputLength = static_cast<size_t>(length);
    // OpenSSL refuses a zero-length salt pointer of null; an empty salt means a
    // string of HashLen zeros per RFC 5869, which OpenSSL applies for us.
    if (!context || EVP_PKEY_derive_init(context.get()) <= 0 ||
        EVP_PKEY_CTX_set_hkdf_md(context.get(), EVP_sha256()) <= 0 ||
        (!salt.isEmpty() && EVP_PKEY_CTX_set1_hkdf_salt(context.get(), bytes(salt), salt.size()) <= 0) ||
        EVP_PKEY_CTX_set1_hkdf_key(context.get(), bytes(inputKey), inputKey.size()) <= 0 ||
        (!info.isEmpty() && EVP_PKEY_CTX_add1_hkdf_info(context.get(), bytes(info), info.size()) <= 0) ||
        EVP_PKEY_derive(context.get(), bytes(output), &outputLength) <= 0 ||
        outputLength != static_cast<size_t>(length)) {
        throw CryptoFailure(QStringLiteral("HKDF-SHA-256 failed."));
    }
    return output;
}

void SealedFile::validateArguments(const QByteArray& magic, const QByteArray& syncKey) {
    if (magic.size() != magicSize) {
        throw ArgumentException(QStringLiteral("magic"), QStringLiteral("Znacznik pliku musi mieć ") +
                                                             QString::number(magicSize) + QStringLiteral(" bajtów."));
    }
    if (syncKey.isEmpty())
        throw ArgumentException(QStringLiteral("syncKey"), QStringLiteral("Klucz synchronizacji nie może być pusty."));
}

QByteArray SealedFile::seal(const QByteArray& magic, quint8 version, const QByteArray& label,
                            const QByteArray& syncKey, const QByteArray& plaintext) {
    validateArguments(magic, syncKey);
    const qsizetype length = plaintext.size();
    // The overhead is 8 + 12 + 16 = 36, so 100 bytes of plaintext make a 136-byte result.
    QByteArray result(length + overhead, Qt::Uninitialized);
    std::copy(magic.cbegin(), magic.cend(), result.begin());
    result[6] = '\0';
    result[7] = static_cast<char>(version);
    // The key is the same for each call with the same sync key and label, so the nonce must be
    // fresh every time: reusing one under the same key breaks GCM's secrecy and its
    // authentication. It is written straight to bytes 8 to 19.
    if (RAND_bytes(bytes(result, headerSize), nonceSize) != 1)
        throw CryptoFailure(QStringLiteral("The system's random source failed."));

    DerivedKey key;
    deriveKey(syncKey, label, key);
    // The header must be complete by now, because it is authenticated here. Ciphertext starts at
    // byte 20 and the tag follows it directly.
    encryptInPlace(key.bytes.data(), bytes(result, headerSize), bytes(result), headerSize, bytes(plaintext), length,
                   bytes(result, headerSize + nonceSize), bytes(result, headerSize + nonceSize + length));
    return result;
}

// Judges the header first, so foreign or newer data is turned away before any key is derived.
SealedFile::Result SealedFile::tryOpen(const QByteArray& data, const QByteArray& magic, quint8 version,
                                       const QByteArray& label, const QByteArray& syncKey, QByteArray& plaintext) {
    validateArguments(magic, syncKey);
    plaintext = QByteArray();
    // The size test comes first and keeps the reads of bytes 6 and 7 within the data.
    if (data.size() < headerSize || !data.startsWith(magic) || data[6] != '\0')
        return NotThisKind;
    // char may be signed, so without the cast a version of 128 or more could compare as negative.
    const auto stored = static_cast<quint8>(data[7]);
    // Tested before the full length, so a bare header with a higher version still reports
    // NewerVersion. An older version counts as NotThisKind.
    if (stored > version)
        return NewerVersion;
    if (stored < version || data.size() < overhead)
        return NotThisKind;

    // Can't be negative after the overhead check; exactly 36 bytes means an empty payload, which
    // still has its tag verified.
    const qsizetype length = data.size() - overhead;
    QByteArray buffer(length, Qt::Uninitialized);
    DerivedKey key;
    bool ok = true;
    try {
        deriveKey(syncKey, label, key);
    } catch (const CryptoFailure&) {
        ok = false;
    }
    CipherContext context(EVP_CIPHER_CTX_new());
    int written = 0;
    // A separate copy, because the control call takes a non-const pointer while data is const.
    QByteArray tag = data.right(tagSize);
    // Stops at the first failing step. The buffer holds unverified bytes until the final call
    // accepts the tag, which must be set before it. A wrong key, a different label and altered
    // data all fail there and can't be told apart.
    ok = ok && context && EVP_DecryptInit_ex(context.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) == 1 &&
         EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_GCM_SET_IVLEN, nonceSize, nullptr) == 1 &&
         EVP_DecryptInit_ex(context.get(), nullptr, nullptr, key.bytes.data(), bytes(data, headerSize)) == 1 &&
         EVP_DecryptUpdate(context.get(), nullptr, &written, bytes(data), headerSize) == 1 &&
         (length == 0 || EVP_DecryptUpdate(context.get(), bytes(buffer), &written, bytes(data, headerSize + nonceSize),
                                           static_cast<int>(length)) == 1) &&
         EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_GCM_SET_TAG, tagSize, tag.data()) == 1 &&
         EVP_DecryptFinal_ex(context.get(), bytes(buffer, length), &written) == 1;
    // The buffer may already hold decrypted bytes that failed verification, so they are wiped and
    // plaintext stays empty.
    if (!ok) {
        if (length > 0)
            OPENSSL_cleanse(buffer.data(), static_cast<size_t>(length));
        return WrongKey;
    }
    plaintext = std::move(buffer);
    return Opened;
}

} // namespace qb
