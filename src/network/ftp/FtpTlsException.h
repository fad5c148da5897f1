#pragma once

#include "core/Exception.h"

namespace qb {

// A TLS handshake failed or the server's certificate was refused. Never a lost
// connection: a reconnect would meet the same certificate.
class FtpTlsException : public Exception {
public:
    using Exception::Exception;
    QString typeName() const override { return QStringLiteral("AuthenticationException"); }
};

} // namespace qb
