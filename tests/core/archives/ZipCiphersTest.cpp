/*
 * Compares the CRC-32, ZipCrypto and WinZip AES code with independent results, from zlib for the
 * checksum and from OpenSSL for key derivation, AES blocks and HMAC. The helpers rebuild the
 * expected keys and keystream from those primitives, since a mistake shared by encrypting and
 * decrypting would cancel out in a plain round trip. A cipher object carries running state, so the
 * pieces of one message go through the same object in order, and the opposite direction starts
 * with a new one.
 */
#include "core/Exception.h"
#include "core/archives/Crc32.h"
#include "core/archives/WinZipAesCipher.h"
#include "core/archives/ZipCryptoCipher.h"

#include "ArchiveTestSupport.h"

#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <zlib.h>

namespace qb {
namespace {

// The WinZip AES format fixes HMAC-SHA1 and 1000 rounds; one run yields the AES key, the MAC key
// and the verifier, one after another.
QByteArray pbkdf2(const QByteArray& password, const QByteArray& salt, int length) {
    QByteArray out(length, '\0');
    PKCS5_PBKDF2_HMAC(password.constData(), int(password.size()),
                      reinterpret_cast<const unsigned char*>(salt.constData()), int(salt.size()), 1000,
                      EVP_sha1(), length, reinterpret_cast<unsigned char*>(out.data()));
    return out;
}

// Encrypting a counter block this way gives one block of CTR keystream. Key lengths other than 16
// and 24 select AES-256, so such a key must hold 32 bytes.
QByteArray aesEcb(const QByteArray& key, const QByteArray& block) {
    const EVP_CIPHER* cipher = key.size() == 16   ? EVP_aes_128_ecb()
                               : key.size() == 24 ? EVP_aes_192_ecb()
                                                  : EVP_aes_256_ecb();
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    EVP_EncryptInit_ex(ctx, cipher, nullptr, reinterpret_cast<const unsigned char*>(key.constData()),
                       nullptr);
    EVP_CIPHER_CTX_set_padding(ctx, 0);
    QByteArray out(16, '\0');
    int n = 0;
    EVP_EncryptUpdate(ctx, reinterpret_cast<unsigned char*>(out.data()), &n,
                      reinterpret_cast<const unsigned char*>(block.constData()), 16);
    EVP_CIPHER_CTX_free(ctx);
    return out;
}

// WinZip counts from the low byte up, unlike the usual big-endian CTR: 257 becomes 01 01 followed
// by fourteen zero bytes.
QByteArray counterBlock(quint64 counter) {
    QByteArray block(16, '\0');
    for (int i = 0; i < 8; ++i)
        block[i] = char(counter >> (8 * i));
    return block;
}

TEST(Crc32Test, CheckValueAndAgreementWithZlib) {
    EXPECT_EQ(Crc32::append(0, QByteArrayView("123456789")), 0xCBF43926u);
    EXPECT_EQ(Crc32::append(0, QByteArrayView()), 0u);
    // 7, 8 and 9 lie around an eight-byte step, and the odd longer sizes leave a tail behind whole
    // words.
    for (qsizetype size : {1, 7, 8, 9, 4095, 100003}) {
        const QByteArray data = test::pseudoRandomBytes(size, quint32(size));
        const quint32 expected =
            quint32(crc32(0, reinterpret_cast<const Bytef*>(data.constData()), uInt(data.size())));
        EXPECT_EQ(Crc32::append(0, data), expected) << size;
        // For size 1 the cut is 0, so the first piece is empty and must leave the running value as
        // it was.
        const qsizetype cut = size / 3;
        EXPECT_EQ(Crc32::append(Crc32::append(0, data.left(cut)), data.mid(cut)), expected) << size;
    }
}

TEST(ZipCryptoCipherTest, KeyScheduleAndRoundTrip) {
    // An empty password mixes nothing in, so the three starting values of the format stay visible.
    ZipCryptoCipher empty{QByteArray()};
    EXPECT_EQ(empty.key0(), 0x12345678u);
    EXPECT_EQ(empty.key1(), 0x23456789u);
    EXPECT_EQ(empty.key2(), 0x34567890u);
    // The first keystream byte follows from key2 = 0x34567890: t = 0x7892.
    QByteArray zero(1, '\0');
    empty.encrypt(zero);
    const quint32 t = (0x34567890u & 0xFFFF) | 2;
    // Encrypting a zero byte returns the keystream byte itself: 0x7892 * 0x7893 has 0xAB in bits 8
    // to 15.
    EXPECT_EQ(quint8(zero[0]), quint8((t * (t ^ 1)) >> 8));

    const QByteArray plain = test::pseudoRandomBytes(1000, 5);
    QByteArray data = plain;
    ZipCryptoCipher(QByteArray("SECRET")).encrypt(data);
    EXPECT_NE(data, plain);
    // Encrypting has moved the keys on, so decrypting needs an object that starts from the
    // password again.
    ZipCryptoCipher(QByteArray("SECRET")).decrypt(data);
    EXPECT_EQ(data, plain);
}

TEST(WinZipAesCipherTest, DerivationSplitsPbkdf2OutputPerStrength) {
    const QByteArray password("pass");
    for (int strength : {1, 2, 3}) {
        const int n = WinZipAesCipher::keySize(strength);
        EXPECT_EQ(n, 8 + 8 * strength);
        EXPECT_EQ(WinZipAesCipher::saltSize(strength), n / 2);
        const QByteArray salt(n / 2, char(strength));
        // The output is the AES key (n bytes), the MAC key (n bytes) and a two-byte verifier,
        // which is why the checks below take the last two bytes.
        const QByteArray derived = pbkdf2(password, salt, 2 * n + 2);
        EXPECT_EQ(derived.size(), 16 * strength + 18); // 34, 50, 66 bytes
        EXPECT_EQ(WinZipAesCipher::verifier(password, salt, strength), derived.right(2));
        EXPECT_EQ(WinZipAesCipher::create(password, salt, strength).verifier, derived.right(2));
    }
    try {
        // The formula would give strength 4 a 40-byte key, which AES does not have, so the call
        // has to throw.
        WinZipAesCipher::keySize(4);
        FAIL();
    } catch (const InvalidDataException& e) {
        EXPECT_EQ(e.message(), QStringLiteral("Nieznana siła szyfrowania AES: 4."));
    }
}

TEST(WinZipAesCipherTest, LittleEndianCounterKeystreamAndMacOverCiphertext) {
    const QByteArray password("SECRET");
    const QByteArray salt(16, '\x42');
    const QByteArray derived = pbkdf2(password, salt, 66);
    const QByteArray aesKey = derived.left(32);
    const QByteArray macKey = derived.mid(32, 32);

    auto created = WinZipAesCipher::create(password, salt, 3);
    // 4097 is 256 whole blocks and one byte, which takes in a partial last block.
    QByteArray data(4097, '\0');
    created.cipher->encrypt(data.data(), data.size());
    // Zero plaintext exposes the keystream: counters 1..256, then 257 for the last byte.
    EXPECT_EQ(data.left(16), aesEcb(aesKey, counterBlock(1)));
    // Block 256 starts at 255 * 16 = 4080, and its counter is the first to carry into the second
    // byte.
    EXPECT_EQ(data.mid(4080, 16), aesEcb(aesKey, counterBlock(256)));
    EXPECT_EQ(data.at(4096), aesEcb(aesKey, counterBlock(257)).at(0));

    // The format keeps only the first 10 of the 20 SHA-1 bytes.
    auto hmac = [&](const QByteArray& message) {
        unsigned char mac[20];
        unsigned int length = 0;
        HMAC(EVP_sha1(), macKey.constData(), int(macKey.size()),
             reinterpret_cast<const unsigned char*>(message.constData()), size_t(message.size()), mac,
             &length);
        return QByteArray(reinterpret_cast<const char*>(mac), 10);
    };
    EXPECT_EQ(created.cipher->finishMac(), hmac(data));
    // An entry without data still has a code, that of the empty message.
    EXPECT_EQ(WinZipAesCipher::create(password, salt, 3).cipher->finishMac(), hmac(QByteArray()));

    // Decrypting in uneven pieces gives the plaintext back and the same code.
    auto decrypting = WinZipAesCipher::create(password, salt, 3);
    QByteArray back = data;
    // Ten bytes stop inside a block, so the next call must go on with the six keystream bytes left
    // over.
    decrypting.cipher->decrypt(back.data(), 10);
    decrypting.cipher->decrypt(back.data() + 10, back.size() - 10);
    EXPECT_EQ(back, QByteArray(4097, '\0'));
    // The code covers the ciphertext, so decrypting in place has to feed the MAC before the bytes
    // are overwritten.
    EXPECT_EQ(decrypting.cipher->finishMac(), hmac(data));
}

} // namespace
} // namespace qb
