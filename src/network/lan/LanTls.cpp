/*
 * Builds the TLS contexts and the options of single connections, and judges peers by certificate
 * fingerprint. The options pair the identity's shared context with a validation of their own;
 * attach hangs them on the SSL object, where verifyLeaf finds them during the handshake. The
 * validation reports an accepted fingerprint through seen, and checkSession later compares such a
 * fingerprint with the finished session. attach has to come before the handshake, because without
 * options the callback refuses the peer.
 */
#include "network/lan/LanTls.h"

#include "core/Exception.h"
#include "network/lan/DeviceIdentity.h"
#include "network/lan/LanExceptions.h"
#include "network/lan/LanOpenSsl.h"

#include <openssl/crypto.h>
#include <openssl/err.h>

namespace qb {

namespace {

// The slot is reserved once for the whole process; attach writes and verifyLeaf reads through this
// same index.
int optionsIndex() {
    static const int index = SSL_get_ex_new_index(0, nullptr, nullptr, nullptr, nullptr);
    return index;
}

// Runs in place of OpenSSL's chain verification on both sides, so no chain is built and
// neither names nor dates can refuse a peer: only the connection's validation decides.
int verifyLeaf(X509_STORE_CTX* store, void*) {
    // OpenSSL hands the callback only the store context. The SSL object is reached through the
    // store's extra data, and the options through the extra data of that object, because the
    // context is shared and cannot tell connections apart.
    auto* session =
        static_cast<SSL*>(X509_STORE_CTX_get_ex_data(store, SSL_get_ex_data_X509_STORE_CTX_idx()));
    const auto* options =
        session ? static_cast<const LanTlsOptions*>(SSL_get_ex_data(session, optionsIndex())) : nullptr;
    const X509* leaf = X509_STORE_CTX_get0_cert(store);
    bool accepted = false;
    // An exception must not unwind through OpenSSL's C code, so a validation that throws counts as
    // a refusal.
    try {
        accepted = options && options->validation && options->validation(leaf);
    } catch (...) {
        accepted = false;
    }
    // The verification result is kept apart from the return value, so the refusal has to be
    // recorded here as well.
    if (!accepted)
        X509_STORE_CTX_set_error(store, X509_V_ERR_CERT_REJECTED);
    return accepted ? 1 : 0;
}

} // namespace

std::shared_ptr<ssl_ctx_st> LanTls::buildContext(bool server, const LanTlsCertificate& certificate) {
    SSL_CTX* context = SSL_CTX_new(server ? TLS_server_method() : TLS_client_method());
    if (!context)
        throw CryptographicException(QStringLiteral("TLS context: ") +
                                     QString::fromLatin1(lan_ssl::lastError()));
    // Ownership is taken at once, so the throw further down also frees the context.
    std::shared_ptr<ssl_ctx_st> owned(context, SSL_CTX_free);
    bool ok = SSL_CTX_set_min_proto_version(context, TLS1_2_VERSION) == 1 &&
              SSL_CTX_set_max_proto_version(context, TLS1_3_VERSION) == 1;
    SSL_CTX_set_options(context, SSL_OP_NO_RENEGOTIATION | SSL_OP_NO_TICKET | SSL_OP_NO_COMPRESSION);
    SSL_CTX_set_session_cache_mode(context, SSL_SESS_CACHE_OFF);
    // SSL_OP_NO_TICKET alone still lets TLS 1.3 issue stateful tickets, so their number is set to
    // 0 too. Together with the disabled cache this makes connections go through a full handshake,
    // in which the certificate is checked.
    ok = ok && SSL_CTX_set_num_tickets(context, 0) == 1;
    // The certificate alone, without a chain; the client sends it whatever the server
    // names as acceptable issuers.
    ok = ok && SSL_CTX_use_certificate(context, certificate.certificate) == 1 &&
         SSL_CTX_use_PrivateKey(context, certificate.key) == 1 && SSL_CTX_check_private_key(context) == 1;
    if (!ok)
        throw CryptographicException(QStringLiteral("TLS context: ") +
                                     QString::fromLatin1(lan_ssl::lastError()));
    // On a server SSL_VERIFY_PEER merely asks for a certificate. The second flag ends the
    // handshake when the client sends none, a case in which verifyLeaf is not called.
    SSL_CTX_set_verify(context, server ? SSL_VERIFY_PEER | SSL_VERIFY_FAIL_IF_NO_PEER_CERT : SSL_VERIFY_PEER,
                       nullptr);
    SSL_CTX_set_cert_verify_callback(context, verifyLeaf, nullptr);
    return owned;
}

// The handshake refuses only a missing certificate or one without a fingerprint, since anyPeer
// accepts the rest; which peer it was reaches the caller through seen.
LanTlsOptions LanTls::serverOptions(const std::shared_ptr<DeviceIdentity>& identity, LanPeerSeen seen) {
    if (!identity)
        throw ArgumentNullException(QStringLiteral("identity"));
    if (!seen)
        throw ArgumentNullException(QStringLiteral("seen"));
    LanTlsOptions options;
    options.server = true;
    options.context = identity->serverContext();
    options.validation = [seen = std::move(seen)](const x509_st* certificate) {
        return validate(certificate, &LanTls::anyPeer, seen);
    };
    return options;
}

LanTlsOptions LanTls::clientOptions(const std::shared_ptr<DeviceIdentity>& identity,
                                    const std::optional<LanAddress>& target, LanPeerPredicate accept,
                                    LanPeerSeen seen) {
    if (!identity)
        throw ArgumentNullException(QStringLiteral("identity"));
    if (!target)
        throw ArgumentNullException(QStringLiteral("target"));
    if (!accept)
        throw ArgumentNullException(QStringLiteral("accept"));
    if (!seen)
        throw ArgumentNullException(QStringLiteral("seen"));
    LanTlsOptions options;
    options.context = identity->clientContext();
    // The IPv4 form is preferred where the address has one; otherwise the target stays as given.
    options.target = target->toIPv4() ? target->toIPv4() : target;
    options.validation = [accept = std::move(accept), seen = std::move(seen)](const x509_st* certificate) {
        return validate(certificate, accept, seen);
    };
    return options;
}

// seen runs last, so it hears only of fingerprints that were accepted. An empty accept refuses the
// peer, while an empty seen is just skipped.
bool LanTls::validate(const x509_st* certificate, const LanPeerPredicate& accept, const LanPeerSeen& seen) {
    if (!certificate)
        return false;
    const std::optional<QByteArray> fingerprint = DeviceIdentity::tryGetFingerprint(certificate);
    if (!fingerprint)
        return false;
    if (!accept || !accept(*fingerprint))
        return false;
    if (seen)
        seen(*fingerprint);
    return true;
}

QByteArray LanTls::checkSession(ssl_st* session, const std::optional<QByteArray>& accepted) {
    if (!session)
        throw ArgumentNullException(QStringLiteral("stream"));
    if (!SSL_is_init_finished(session))
        throw LanAuthenticationException(QStringLiteral("The TLS session is not authenticated."));
    const int version = SSL_version(session);
    if (version != TLS1_2_VERSION && version != TLS1_3_VERSION) {
        throw LanAuthenticationException(QStringLiteral("Niedozwolona wersja TLS: %1.")
                                             .arg(QString::fromLatin1(SSL_get_version(session))));
    }
    // This is a borrowed pointer owned by the session, so it must not be freed here.
    const X509* peer = SSL_get0_peer_certificate(session);
    const std::optional<QByteArray> fingerprint =
        peer ? DeviceIdentity::tryGetFingerprint(peer) : std::optional<QByteArray>();
    // The sizes are compared first because CRYPTO_memcmp reads the same number of bytes from both
    // sides. No accepted fingerprint means refusal, so a session whose validation reported nothing
    // does not pass.
    if (!accepted || !fingerprint || accepted->size() != fingerprint->size() ||
        CRYPTO_memcmp(accepted->constData(), fingerprint->constData(), size_t(fingerprint->size())) != 0) {
        throw LanAuthenticationException(QStringLiteral(
            "Certyfikat drugiej strony w sesji TLS nie jest tym, który przyjęto w czasie uzgadniania."));
    }
    return *fingerprint;
}

// The SSL object keeps the bare pointer and neither copies nor frees the options. The const_cast
// only satisfies the OpenSSL signature; verifyLeaf reads them as const again.
void LanTls::attach(ssl_st* session, const LanTlsOptions* options) {
    SSL_set_ex_data(session, optionsIndex(), const_cast<LanTlsOptions*>(options));
}

} // namespace qb
