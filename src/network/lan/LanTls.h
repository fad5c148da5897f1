#pragma once

#include "network/lan/LanAddress.h"

#include <QByteArray>
#include <functional>
#include <memory>
#include <optional>

struct ssl_st;
struct ssl_ctx_st;
struct x509_st;

namespace qb {

class DeviceIdentity;
struct LanTlsCertificate;

using LanPeerPredicate = std::function<bool(const QByteArray& fingerprint)>;
using LanPeerSeen = std::function<void(const QByteArray& fingerprint)>;
// The certificate check run inside the handshake; nullptr means no certificate.
using LanPeerValidation = std::function<bool(const x509_st* certificate)>;

// The TLS settings of one side of one connection. The context is shared (one per
// identity and role); the validation is this connection's own and reaches the context's
// verify callback through the SSL object.
struct LanTlsOptions {
    bool server = false;
    std::shared_ptr<ssl_ctx_st> context;
    LanPeerValidation validation;
    std::optional<LanAddress> target;
};

enum class LanTlsVersion { Tls12 = 0x0303, Tls13 = 0x0304 };

// TLS as the LAN transport uses it: 1.2 and 1.3 only, no renegotiation and no
// resumption, a client certificate required by the server and presented by the client
// whatever is asked, and no chain or name checks: the verify callback judges the peer's
// leaf certificate by its fingerprint alone. checkSession then confirms that the
// finished session holds the certificate that was accepted.
class LanTls {
public:
    static LanTlsOptions serverOptions(const std::shared_ptr<DeviceIdentity>& identity, LanPeerSeen seen);
    static LanTlsOptions clientOptions(const std::shared_ptr<DeviceIdentity>& identity,
                                       const std::optional<LanAddress>& target, LanPeerPredicate accept,
                                       LanPeerSeen seen);
    // Refuses a missing certificate or one without a fingerprint, then asks accept, then
    // tells seen.
    static bool validate(const x509_st* certificate, const LanPeerPredicate& accept, const LanPeerSeen& seen);
    // The peer's fingerprint after the handshake; a LanAuthenticationException when the
    // version is not TLS 1.2 or 1.3 or the session's certificate is not the accepted one.
    static QByteArray checkSession(ssl_st* session, const std::optional<QByteArray>& accepted);
    static bool anyPeer(const QByteArray&) { return true; }

    // Installs options.validation for a new SSL object of options.context; the options
    // must outlive the handshake.
    static void attach(ssl_st* session, const LanTlsOptions* options);
    // The context of one role with the identity's certificate and key.
    static std::shared_ptr<ssl_ctx_st> buildContext(bool server, const LanTlsCertificate& certificate);
};

} // namespace qb
