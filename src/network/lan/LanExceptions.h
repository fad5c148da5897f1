#pragma once

#include "core/Exception.h"
#include "network/lan/LanAddress.h"
#include "network/lan/LanError.h"

#include <exception>
#include <optional>

namespace qb {

// The failure of a LAN operation. Only the error value is meant for callers: the
// message is "QBLAN/1: " + the value's name, with the peer's address when known, and
// never holds anything the peer sent.
class LanSyncException : public Exception {
public:
    explicit LanSyncException(LanError error, std::optional<LanAddress> peer = std::nullopt,
                              std::exception_ptr inner = nullptr);
    LanError error() const noexcept { return error_; }
    const std::optional<LanAddress>& peer() const noexcept { return peer_; }
    std::exception_ptr inner() const noexcept { return inner_; }
    QString typeName() const override { return QStringLiteral("LanSyncException"); }

private:
    LanError error_;
    std::optional<LanAddress> peer_;
    std::exception_ptr inner_;
};

// Malformed data from a peer (frames, messages): a fixed text naming the rule broken.
class LanProtocolException : public Exception {
public:
    explicit LanProtocolException(QString message, std::exception_ptr inner = nullptr);
    std::exception_ptr inner() const noexcept { return inner_; }
    QString typeName() const override { return QStringLiteral("LanProtocolException"); }

private:
    std::exception_ptr inner_;
};

// A key, certificate or signature operation failed or met data it refuses.
class CryptographicException : public Exception {
public:
    using Exception::Exception;
    QString typeName() const override { return QStringLiteral("CryptographicException"); }
};

// A finished TLS session is not one this side accepts (version, peer certificate).
class LanAuthenticationException : public Exception {
public:
    using Exception::Exception;
    QString typeName() const override { return QStringLiteral("AuthenticationException"); }
};

} // namespace qb
