#pragma once

#include <QByteArray>
#include <memory>
#include <mutex>
#include <optional>

struct x509_st;
struct evp_pkey_st;
struct ssl_ctx_st;

namespace qb {

class ITimeProvider;

// The certificate and private key handed to the TLS layer (OpenSSL objects; defined in
// the transport's sources only).
struct LanTlsCertificate;

// This installation's long-lived identity on the local network: a P-256 key with a
// self-signed certificate. Computers know each other by the SHA-256 of the public key
// info alone, so every TLS connection is accepted or refused by that fingerprint, never
// by a certificate authority or a host name. The TLS contexts built from the identity
// are made once and shared by every connection; dispose() drops them and the key.
class DeviceIdentity {
public:
    // A new key and certificate: CN=QuillBarrow, valid from a day before now for 100
    // years, a 16-byte random serial. A missing time source is an argument error.
    static std::shared_ptr<DeviceIdentity> create(ITimeProvider* time);
    // Restores a stored identity; a certificate that is not a P-256 one, or a key that
    // does not belong to it (or has bytes after it), is a CryptographicException.
    static std::shared_ptr<DeviceIdentity> fromStored(const QByteArray& certificateDer,
                                                      const QByteArray& privateKeyPkcs8);
    ~DeviceIdentity();
    DeviceIdentity(const DeviceIdentity&) = delete;
    DeviceIdentity& operator=(const DeviceIdentity&) = delete;

    // Fixed for the object's life, readable also after dispose().
    const QByteArray& certificate() const { return certificate_; }
    const QByteArray& fingerprint() const { return fingerprint_; }

    // These fail with ObjectDisposedException after dispose().
    std::shared_ptr<const LanTlsCertificate> tlsCertificate();
    // The server's TLS context: this certificate without a chain, the key, and the
    // server settings of the transport.
    std::shared_ptr<ssl_ctx_st> serverContext();
    // The client's TLS context, shared by every outgoing connection.
    std::shared_ptr<ssl_ctx_st> clientContext();
    // The key as unencrypted PKCS#8 DER; the caller seals and then wipes it.
    QByteArray exportPrivateKey();
    void dispose();

    // The fingerprint of a peer certificate given as DER bytes, when it qualifies: at
    // most 2048 bytes, an EC key on the named curve P-256. Anything else gives nothing.
    static std::optional<QByteArray> tryGetPeerFingerprint(const QByteArray& der);
    static std::optional<QByteArray> tryGetFingerprint(const x509_st* certificate);
    // SHA-256 of the certificate's SubjectPublicKeyInfo, without the checks.
    static QByteArray fingerprintOf(const x509_st* certificate);
    // Whether key signs what the certificate's public key verifies.
    static bool matchesCertificate(evp_pkey_st* key, const x509_st* certificate);

private:
    DeviceIdentity(QByteArray certificate, QByteArray fingerprint, evp_pkey_st* key);
    void throwIfDisposed() const;

    const QByteArray certificate_;
    const QByteArray fingerprint_;
    mutable std::mutex mutex_;
    evp_pkey_st* key_;
    std::shared_ptr<const LanTlsCertificate> tlsCertificate_;
    std::shared_ptr<ssl_ctx_st> serverContext_;
    std::shared_ptr<ssl_ctx_st> clientContext_;
    bool disposed_ = false;
};

} // namespace qb
