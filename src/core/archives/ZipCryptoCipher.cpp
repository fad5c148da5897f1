/*
 * Turns a password into three 32-bit keys and then en- or decrypts bytes in place, stepping the
 * keys after each byte. The keys depend on all earlier plain bytes, so data must pass through one
 * object in order and without gaps.
 */
#include "core/archives/ZipCryptoCipher.h"

#include "core/archives/Crc32.h"

#include <openssl/crypto.h>

namespace qb {

ZipCryptoCipher::ZipCryptoCipher(const QByteArray& password) : keys_{0x12345678u, 0x23456789u, 0x34567890u} {
    for (char c : password)
        updateKeys(static_cast<quint8>(c));
}

ZipCryptoCipher::~ZipCryptoCipher() {
    OPENSSL_cleanse(keys_, sizeof keys_);
}

void ZipCryptoCipher::updateKeys(quint8 plain) {
    keys_[0] = Crc32::update(keys_[0], plain);
    // Uses the keys_[0] just updated, and the step below uses this result; overflow wraps modulo
    // 2^32, as the cipher needs.
    keys_[1] = (keys_[1] + (keys_[0] & 0xFF)) * 134775813u + 1;
    keys_[2] = Crc32::update(keys_[2], static_cast<quint8>(keys_[1] >> 24));
}

quint8 ZipCryptoCipher::keyByte() const {
    const quint32 t = (keys_[2] & 0xFFFF) | 2;
    return static_cast<quint8>((t * (t ^ 1)) >> 8);
}

void ZipCryptoCipher::encrypt(char* data, qsizetype size) {
    for (qsizetype i = 0; i < size; ++i) {
        const auto plain = static_cast<quint8>(data[i]);
        data[i] = static_cast<char>(plain ^ keyByte());
        updateKeys(plain);
    }
}

void ZipCryptoCipher::decrypt(char* data, qsizetype size) {
    for (qsizetype i = 0; i < size; ++i) {
        const auto plain = static_cast<quint8>(static_cast<quint8>(data[i]) ^ keyByte());
        data[i] = static_cast<char>(plain);
        // Fed with the plain byte, as in encrypt, so both sides keep the same keys.
        updateKeys(plain);
    }
}

} // namespace qb
