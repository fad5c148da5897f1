#pragma once

#include <QByteArray>
#include <memory>

namespace qb {

// WinZip's AES for zip (AE-1/AE-2): PBKDF2-HMAC-SHA1 key derivation, AES in a
// little-endian counter mode built on ECB, and a 10-byte HMAC-SHA1 code over the
// ciphertext. The keystream is made 256 blocks per AES call. The derived keys live
// only inside the OpenSSL objects, which wipe them when the cipher is released.
class WinZipAesCipher {
public:
    struct Created;

    ~WinZipAesCipher();
    WinZipAesCipher(const WinZipAesCipher&) = delete;
    WinZipAesCipher& operator=(const WinZipAesCipher&) = delete;

    // The cipher for one entry and its 2-byte password verifier.
    static Created create(const QByteArray& password, const QByteArray& salt, int strength);
    static QByteArray verifier(const QByteArray& password, const QByteArray& salt, int strength);
    static int saltSize(int strength);
    static int keySize(int strength);

    void encrypt(char* data, qsizetype size);
    void decrypt(char* data, qsizetype size);
    // The first 10 bytes of the HMAC of every ciphertext byte so far; resets it.
    QByteArray finishMac();

private:
    WinZipAesCipher();
    void transform(char* data, qsizetype size);
    void refill();
    void macUpdate(const char* data, qsizetype size);

    struct Impl;
    std::unique_ptr<Impl> d_;
};

struct WinZipAesCipher::Created {
    std::unique_ptr<WinZipAesCipher> cipher;
    QByteArray verifier;
};

} // namespace qb
