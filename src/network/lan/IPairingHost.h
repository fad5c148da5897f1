#pragma once

#include "network/lan/LanAddress.h"

#include <optional>

namespace qb {

class IPairingSession;

// The pairing window as its sessions see it: the attempt count they show, and the report
// each session gives once at its end.
class IPairingHost {
public:
    virtual ~IPairingHost() = default;

    virtual int failedAttempts() const = 0;
    // attemptFailed: the pairing failed after the nonces came into play. declined: the
    // address whose request the local user declined. paired: the session stored the peer.
    virtual void sessionEnded(IPairingSession& session, bool attemptFailed,
                              const std::optional<LanAddress>& declined, bool paired) = 0;
};

} // namespace qb
