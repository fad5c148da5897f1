/*
 * Makes, restores and checks the self-signed P-256 certificate and private key by which a device
 * is known in TLS connections. create builds a fresh pair and fromStored rebuilds one from saved
 * bytes; both hand the key to the object, which owns it until dispose. The TLS certificate and the
 * server and client contexts are built on first request, kept under the mutex and dropped by
 * dispose, after which requests for them throw. Stored and peer certificates pass through the same
 * tryGetFingerprint check, so both sides follow one rule for what counts as an identity.
 */
#include "network/lan/DeviceIdentity.h"

#include "core/Exception.h"
#include "core/RuntimeExceptions.h"
#include "core/scheduling/ITimeProvider.h"
#include "network/lan/LanExceptions.h"
#include "network/lan/LanOpenSsl.h"
#include "network/lan/LanTls.h"

#include <openssl/bn.h>
#include <openssl/crypto.h>
#include <openssl/ec.h>
#include <openssl/err.h>
#include <openssl/rand.h>
#include <openssl/sha.h>
#include <openssl/x509v3.h>

namespace qb {

namespace lan_ssl {

// Given a null pointer, i2d_X509 allocates the buffer itself, so it is copied and then freed with
// OpenSSL's own function. An empty result means the encoding failed.
QByteArray derOf(const X509* certificate) {
    unsigned char* der = nullptr;
    const int length = i2d_X509(certificate, &der);
    if (length <= 0)
        return {};
    QByteArray bytes(reinterpret_cast<const char*>(der), length);
    OPENSSL_free(der);
    return bytes;
}

// Takes the oldest queued error, usually nearest the cause, and empties the rest so that a later
// failure does not report a stale one.
QByteArray lastError() {
    const unsigned long code = ERR_get_error();
    ERR_clear_error();
    if (code == 0)
        return QByteArrayLiteral("unknown error");
    char text[256] = {};
    ERR_error_string_n(code, text, sizeof text);
    return QByteArray(text);
}

} // namespace lan_ssl

namespace {

using namespace lan_ssl;

// Upper limit for a certificate's DER, applied to a peer's raw bytes before parsing and again to
// the encoded length of the parsed certificate: 2048 bytes pass, 2049 do not.
const int maxPeerCertificateBytes = 2048;
// The DER of the named curve P-256 (1.2.840.10045.3.1.7) as the key parameters.
const unsigned char namedP256[] = {0x06, 0x08, 0x2A, 0x86, 0x48, 0xCE, 0x3D, 0x03, 0x01, 0x07};

[[noreturn]] void fail(const char* step) {
    throw CryptographicException(
        QStringLiteral("%1: %2").arg(QLatin1String(step), QString::fromLatin1(lastError())));
}

// The certificate stands as both issuer and subject because it signs itself. The "hash" value is
// computed from the subject's public key, so the key must be set before this is called for the key
// identifier. X509_add_ext stores a copy, which is why the extension is freed whether or not
// adding worked.
void addExtension(X509* certificate, int nid, const char* value) {
    X509V3_CTX context;
    X509V3_set_ctx_nodb(&context);
    X509V3_set_ctx(&context, certificate, certificate, nullptr, nullptr, 0);
    X509_EXTENSION* extension = X509V3_EXT_conf_nid(nullptr, &context, nid, value);
    if (!extension)
        fail("certificate extension");
    const int added = X509_add_ext(certificate, extension, -1);
    X509_EXTENSION_free(extension);
    if (added != 1)
        fail("certificate extension");
}

// d2i_X509 moves the cursor just past what it parsed. With wholeInput, a 500-byte certificate
// followed by one more byte stops at 500 of 501 and is refused; without it the tail is ignored.
// Errors stay queued for the caller to report or clear.
X509Ptr parseCertificate(const QByteArray& der, bool wholeInput) {
    const auto* cursor = reinterpret_cast<const unsigned char*>(der.constData());
    X509Ptr certificate(d2i_X509(nullptr, &cursor, long(der.size())));
    if (!certificate)
        return nullptr;
    if (wholeInput && cursor != reinterpret_cast<const unsigned char*>(der.constData()) + der.size())
        return nullptr;
    return certificate;
}

} // namespace

// Takes over the caller's reference to key; dispose frees it.
DeviceIdentity::DeviceIdentity(QByteArray certificate, QByteArray fingerprint, evp_pkey_st* key)
    : certificate_(std::move(certificate)), fingerprint_(std::move(fingerprint)), key_(key) {}

DeviceIdentity::~DeviceIdentity() {
    dispose();
}

std::shared_ptr<DeviceIdentity> DeviceIdentity::create(ITimeProvider* time) {
    if (!time)
        throw ArgumentNullException(QStringLiteral("time"));
    PkeyPtr key(EVP_EC_gen("P-256"));
    if (!key)
        fail("key generation");
    X509Ptr certificate(X509_new());
    if (!certificate || X509_set_version(certificate.get(), X509_VERSION_3) != 1)
        fail("certificate");

    // This pointer belongs to the certificate and is not freed here. Copying the same name into
    // the issuer field makes the certificate self-issued.
    X509_NAME* name = X509_get_subject_name(certificate.get());
    if (X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_UTF8,
                                   reinterpret_cast<const unsigned char*>("QuillBarrow"), -1, -1, 0) != 1 ||
        X509_set_issuer_name(certificate.get(), name) != 1 ||
        X509_set_pubkey(certificate.get(), key.get()) != 1) {
        fail("certificate name");
    }
    addExtension(certificate.get(), NID_basic_constraints, "critical,CA:FALSE");
    addExtension(certificate.get(), NID_key_usage, "critical,digitalSignature");
    addExtension(certificate.get(), NID_ext_key_usage, "serverAuth,clientAuth");
    addExtension(certificate.get(), NID_subject_key_identifier, "hash");

    // Starting a day back keeps the certificate already valid on a clock that runs up to a day
    // slow. The hundred years count from that start, not from now.
    const QDateTime notBefore = time->utcNow().addDays(-1);
    const QDateTime notAfter = notBefore.addYears(100);
    if (!ASN1_TIME_set(X509_getm_notBefore(certificate.get()), time_t(notBefore.toSecsSinceEpoch())) ||
        !ASN1_TIME_set(X509_getm_notAfter(certificate.get()), time_t(notAfter.toSecsSinceEpoch()))) {
        fail("certificate validity");
    }

    // Sixteen random bytes that stay a positive sixteen-byte integer in DER.
    unsigned char serial[16];
    if (RAND_bytes(serial, sizeof serial) != 1)
        fail("serial number");
    // Clearing the top bit keeps the number positive without a padding byte, and setting the next
    // one keeps the first byte from being zero and dropped. So 0xFF becomes 0x7F, 0x00 becomes
    // 0x40 and 0x9A becomes 0x5A.
    serial[0] = (serial[0] & 0x7f) | 0x40;
    BIGNUM* number = BN_bin2bn(serial, sizeof serial, nullptr);
    const bool serialSet = number && BN_to_ASN1_INTEGER(number, X509_get_serialNumber(certificate.get()));
    BN_free(number);
    if (!serialSet)
        fail("serial number");

    // Signing comes after every field and extension is set, since the signature covers them all
    // and a later change would invalidate it. Success is the signature's length, hence the test
    // against zero.
    if (X509_sign(certificate.get(), key.get(), EVP_sha256()) <= 0)
        fail("certificate signature");
    QByteArray der = derOf(certificate.get());
    if (der.isEmpty())
        fail("certificate encoding");
    QByteArray fingerprint = fingerprintOf(certificate.get());
    return std::shared_ptr<DeviceIdentity>(
        new DeviceIdentity(std::move(der), std::move(fingerprint), key.release()));
}

// Rebuilds an identity from its certificate and the PKCS#8 bytes that exportPrivateKey produces. A
// null array is an argument error, while bytes that do not parse or do not belong together are a
// CryptographicException.
std::shared_ptr<DeviceIdentity> DeviceIdentity::fromStored(const QByteArray& certificateDer,
                                                           const QByteArray& privateKeyPkcs8) {
    if (certificateDer.isNull())
        throw ArgumentNullException(QStringLiteral("certificateDer"));
    if (privateKeyPkcs8.isNull())
        throw ArgumentNullException(QStringLiteral("privateKeyPkcs8"));
    X509Ptr certificate = parseCertificate(certificateDer, true);
    if (!certificate) {
        ERR_clear_error();
        throw CryptographicException(QStringLiteral("The identity certificate cannot be parsed."));
    }
    // A stored certificate must meet the conditions set for a peer's, including the size limit and
    // the named curve.
    std::optional<QByteArray> fingerprint = tryGetFingerprint(certificate.get());
    if (!fingerprint) {
        throw CryptographicException(
            QStringLiteral("Certyfikat tożsamości nie ma klucza ECDSA na nazwanej krzywej P-256."));
    }
    // One error covers every way the private key can fail: unreadable, followed by extra bytes,
    // not an EC key, or belonging to another certificate.
    const auto mismatch = [] {
        ERR_clear_error();
        return CryptographicException(QStringLiteral("Klucz prywatny nie pasuje do certyfikatu tożsamości."));
    };
    const auto* cursor = reinterpret_cast<const unsigned char*>(privateKeyPkcs8.constData());
    const auto* end = cursor + privateKeyPkcs8.size();
    PKCS8_PRIV_KEY_INFO* info = d2i_PKCS8_PRIV_KEY_INFO(nullptr, &cursor, long(privateKeyPkcs8.size()));
    if (!info)
        throw mismatch();
    // Bytes left after the PKCS#8 structure make the key unacceptable, so it is not even
    // converted. The parsed structure is freed before the checks because the converted key does
    // not depend on it.
    const bool whole = cursor == end;
    PkeyPtr key(whole ? EVP_PKCS82PKEY(info) : nullptr);
    PKCS8_PRIV_KEY_INFO_free(info);
    if (!key || EVP_PKEY_get_base_id(key.get()) != EVP_PKEY_EC ||
        !matchesCertificate(key.get(), certificate.get()))
        throw mismatch();
    return std::shared_ptr<DeviceIdentity>(
        new DeviceIdentity(derOf(certificate.get()), std::move(*fingerprint), key.release()));
}

// Called with mutex_ held, so dispose cannot free the key between this check and its use.
void DeviceIdentity::throwIfDisposed() const {
    if (disposed_)
        throw ObjectDisposedException(QStringLiteral("DeviceIdentity"));
}

std::shared_ptr<const LanTlsCertificate> DeviceIdentity::tlsCertificate() {
    std::lock_guard lock(mutex_);
    throwIfDisposed();
    if (!tlsCertificate_) {
        X509Ptr certificate = parseCertificate(certificate_, true);
        // The key's count is raised before the pointer is handed on, which keeps that reference
        // apart from the one dispose frees.
        if (!certificate || EVP_PKEY_up_ref(key_) != 1)
            fail("identity certificate");
        tlsCertificate_ = std::make_shared<const LanTlsCertificate>(certificate.release(), key_);
    }
    return tlsCertificate_;
}

std::shared_ptr<ssl_ctx_st> DeviceIdentity::serverContext() {
    // tlsCertificate locks the mutex itself, so it must run before the lock below. Since dispose
    // may run between the two locks, the disposed check is repeated; the local pointer keeps the
    // certificate alive meanwhile.
    std::shared_ptr<const LanTlsCertificate> certificate = tlsCertificate();
    std::lock_guard lock(mutex_);
    throwIfDisposed();
    if (!serverContext_)
        serverContext_ = LanTls::buildContext(true, *certificate);
    return serverContext_;
}

std::shared_ptr<ssl_ctx_st> DeviceIdentity::clientContext() {
    // Same order of locking as in serverContext; the two contexts are cached separately because
    // each is built for one role.
    std::shared_ptr<const LanTlsCertificate> certificate = tlsCertificate();
    std::lock_guard lock(mutex_);
    throwIfDisposed();
    if (!clientContext_)
        clientContext_ = LanTls::buildContext(false, *certificate);
    return clientContext_;
}

QByteArray DeviceIdentity::exportPrivateKey() {
    std::lock_guard lock(mutex_);
    throwIfDisposed();
    PKCS8_PRIV_KEY_INFO* info = EVP_PKEY2PKCS8(key_);
    if (!info)
        fail("private key export");
    unsigned char* der = nullptr;
    const int length = i2d_PKCS8_PRIV_KEY_INFO(info, &der);
    PKCS8_PRIV_KEY_INFO_free(info);
    if (length <= 0)
        fail("private key export");
    QByteArray bytes(reinterpret_cast<const char*>(der), length);
    // Wipes the private key bytes before freeing them; the returned copy is the caller's to look
    // after.
    OPENSSL_clear_free(der, size_t(length));
    return bytes;
}

// Safe to repeat, as the destructor calls it again after an explicit call. Contexts and
// certificates already handed out live on through their shared pointers; only this object's
// references end here.
void DeviceIdentity::dispose() {
    std::lock_guard lock(mutex_);
    if (disposed_)
        return;
    disposed_ = true;
    serverContext_.reset();
    clientContext_.reset();
    tlsCertificate_.reset();
    EVP_PKEY_free(key_);
    key_ = nullptr;
}

std::optional<QByteArray> DeviceIdentity::tryGetPeerFingerprint(const QByteArray& der) {
    // The size is checked before parsing, so oversized input costs no decoding work.
    if (der.isEmpty() || der.size() > maxPeerCertificateBytes)
        return std::nullopt;
    X509Ptr certificate = parseCertificate(der, false);
    if (!certificate) {
        ERR_clear_error();
        return std::nullopt;
    }
    return tryGetFingerprint(certificate.get());
}

// Returns the fingerprint only for an EC key whose parameters name the curve P-256, and nothing in
// every other case. The key, algorithm and parameters read here are borrowed from the certificate
// and must not be freed.
std::optional<QByteArray> DeviceIdentity::tryGetFingerprint(const x509_st* certificate) {
    if (!certificate)
        return std::nullopt;
    // With no output pointer, i2d_X509 only measures the encoding.
    const int length = i2d_X509(certificate, nullptr);
    if (length <= 0 || length > maxPeerCertificateBytes) {
        ERR_clear_error();
        return std::nullopt;
    }
    X509_PUBKEY* publicKey = X509_get_X509_PUBKEY(certificate);
    ASN1_OBJECT* algorithm = nullptr;
    X509_ALGOR* parameters = nullptr;
    if (!publicKey || X509_PUBKEY_get0_param(&algorithm, nullptr, nullptr, &parameters, publicKey) != 1 ||
        OBJ_obj2nid(algorithm) != NID_X9_62_id_ecPublicKey || !parameters) {
        return std::nullopt;
    }
    int type = 0;
    const void* value = nullptr;
    X509_ALGOR_get0(nullptr, &type, &value, parameters);
    // A named curve is stored as an object identifier. Parameters that spell out the curve's
    // numbers have another type and are refused, even if they describe P-256.
    if (type != V_ASN1_OBJECT || !value)
        return std::nullopt;
    unsigned char* encoded = nullptr;
    const int encodedLength = i2d_ASN1_OBJECT(static_cast<const ASN1_OBJECT*>(value), &encoded);
    // Compares all ten bytes, tag and length included. The length test comes first, so memcmp
    // never sees a failed or shorter encoding.
    const bool named =
        encodedLength == int(sizeof namedP256) && memcmp(encoded, namedP256, sizeof namedP256) == 0;
    OPENSSL_free(encoded);
    if (!named)
        return std::nullopt;
    QByteArray fingerprint = fingerprintOf(certificate);
    // fingerprintOf reports failure as an empty array, which this turns into no result.
    if (fingerprint.size() != SHA256_DIGEST_LENGTH)
        return std::nullopt;
    return fingerprint;
}

// Hashes the encoded public key with its algorithm and curve, not the whole certificate, so a
// certificate reissued for the same key keeps its fingerprint.
QByteArray DeviceIdentity::fingerprintOf(const x509_st* certificate) {
    unsigned char* der = nullptr;
    const int length = i2d_X509_PUBKEY(X509_get_X509_PUBKEY(certificate), &der);
    if (length <= 0) {
        ERR_clear_error();
        return {};
    }
    QByteArray digest(SHA256_DIGEST_LENGTH, Qt::Uninitialized);
    SHA256(der, size_t(length), reinterpret_cast<unsigned char*>(digest.data()));
    OPENSSL_free(der);
    return digest;
}

// Proves that the two belong together by signing 32 random bytes with the private key and
// verifying them with the certificate's public key. A failure at any step counts as no match.
bool DeviceIdentity::matchesCertificate(evp_pkey_st* key, const x509_st* certificate) {
    if (!key || !certificate)
        return false;
    EVP_PKEY* publicKey = X509_get0_pubkey(certificate);
    if (!publicKey || EVP_PKEY_get_base_id(publicKey) != EVP_PKEY_EC)
        return false;
    unsigned char challenge[32];
    if (RAND_bytes(challenge, sizeof challenge) != 1)
        return false;
    bool matches = false;
    EVP_MD_CTX* signing = EVP_MD_CTX_new();
    EVP_MD_CTX* verifying = EVP_MD_CTX_new();
    unsigned char signature[160];
    // Goes in as the buffer's capacity and comes out as the signature's real length. A DER
    // signature takes at most 72 bytes for P-256 and 139 for P-521, so 160 is enough for either.
    size_t signatureLength = sizeof signature;
    if (signing && verifying && EVP_DigestSignInit(signing, nullptr, EVP_sha256(), nullptr, key) == 1 &&
        EVP_DigestSign(signing, signature, &signatureLength, challenge, sizeof challenge) == 1 &&
        EVP_DigestVerifyInit(verifying, nullptr, EVP_sha256(), nullptr, publicKey) == 1) {
        matches = EVP_DigestVerify(verifying, signature, signatureLength, challenge, sizeof challenge) == 1;
    }
    EVP_MD_CTX_free(signing);
    EVP_MD_CTX_free(verifying);
    // A failed verification can leave errors queued, which would otherwise show up in a later,
    // unrelated message.
    ERR_clear_error();
    return matches;
}

} // namespace qb
