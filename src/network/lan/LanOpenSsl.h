#pragma once

// The OpenSSL side of the transport, for its own sources only.

#include "network/lan/DeviceIdentity.h"

#include <openssl/evp.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <QByteArray>
#include <memory>

namespace qb {

struct LanTlsCertificate {
    LanTlsCertificate(X509* certificate, EVP_PKEY* key) : certificate(certificate), key(key) {}
    ~LanTlsCertificate() {
        X509_free(certificate);
        EVP_PKEY_free(key);
    }
    LanTlsCertificate(const LanTlsCertificate&) = delete;
    LanTlsCertificate& operator=(const LanTlsCertificate&) = delete;

    X509* certificate;
    EVP_PKEY* key;
};

namespace lan_ssl {

struct X509Free {
    void operator()(X509* value) const { X509_free(value); }
};
struct PkeyFree {
    void operator()(EVP_PKEY* value) const { EVP_PKEY_free(value); }
};
using X509Ptr = std::unique_ptr<X509, X509Free>;
using PkeyPtr = std::unique_ptr<EVP_PKEY, PkeyFree>;

// The DER of a certificate; empty on failure.
QByteArray derOf(const X509* certificate);
// The newest OpenSSL error as text, for developer messages.
QByteArray lastError();

} // namespace lan_ssl

} // namespace qb
