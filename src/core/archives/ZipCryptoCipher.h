#pragma once

#include <QByteArray>

namespace qb {

// The traditional PKWARE stream cipher of zip. Weak by design; kept because old
// archives and tools use it. One object serves one entry, moving only forward.
class ZipCryptoCipher {
public:
    explicit ZipCryptoCipher(const QByteArray& password);
    ~ZipCryptoCipher();
    ZipCryptoCipher(const ZipCryptoCipher&) = delete;
    ZipCryptoCipher& operator=(const ZipCryptoCipher&) = delete;

    void encrypt(char* data, qsizetype size);
    void decrypt(char* data, qsizetype size);
    void encrypt(QByteArray& bytes) { encrypt(bytes.data(), bytes.size()); }
    void decrypt(QByteArray& bytes) { decrypt(bytes.data(), bytes.size()); }

    quint32 key0() const { return keys_[0]; }
    quint32 key1() const { return keys_[1]; }
    quint32 key2() const { return keys_[2]; }

private:
    void updateKeys(quint8 plain);
    quint8 keyByte() const;

    quint32 keys_[3];
};

} // namespace qb
