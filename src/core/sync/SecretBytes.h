#pragma once

#include <QByteArray>

namespace qb {

// Bytes that must not outlive their use (derived keys, passphrase bytes, decrypted
// packages): overwritten with zeros when the guard ends, on every path out, exceptions
// included. The buffer is detached on construction so the zeros land in the guard's
// own copy and no other QByteArray shares it.
class SecretBytes {
public:
    SecretBytes() = default;
    explicit SecretBytes(QByteArray bytes);
    explicit SecretBytes(qsizetype size);
    ~SecretBytes() { wipe(); }
    SecretBytes(const SecretBytes&) = delete;
    SecretBytes& operator=(const SecretBytes&) = delete;

    QByteArray& bytes() { return bytes_; }
    const QByteArray& bytes() const { return bytes_; }
    unsigned char* data() { return reinterpret_cast<unsigned char*>(bytes_.data()); }
    const unsigned char* constData() const {
        return reinterpret_cast<const unsigned char*>(bytes_.constData());
    }
    qsizetype size() const { return bytes_.size(); }
    void wipe();

    // Overwrites a QString's characters (best effort: earlier copies are out of reach).
    static void wipe(QString& text);

private:
    QByteArray bytes_;
};

} // namespace qb
