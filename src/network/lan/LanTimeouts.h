#pragma once

#include "core/scheduling/ITimeProvider.h"

#include <QList>
#include <QString>

namespace qb {

// Every time limit of the LAN work in one value record, so tests and callers can pass
// shorter ones. A span of -1 ms given to a connection means no limit.
struct LanTimeouts {
    using Span = TimeSpan;
    static constexpr Span seconds(double value) { return Span(std::int64_t(value * 10'000'000)); }

    Span pairingConnect = seconds(5);
    Span syncConnectPerCandidate = seconds(3);
    Span syncConnectTotal = seconds(10);
    Span handshake = seconds(10);
    Span step = seconds(10);
    Span responderDecision = seconds(120);
    Span initiatorWaitForAccept = seconds(130);
    Span codeDecision = seconds(120);
    Span waitForPeerConfirm = seconds(130);
    Span pairingSessionCap = seconds(330);
    Span syncResponse = seconds(45);
    Span package = seconds(60);
    Span serverSyncCap = seconds(120);
    Span unauthenticated = seconds(20);
    Span exportLock = seconds(5);
    Span cooldown = seconds(3);
    Span pullInterval = seconds(3);
    Span lookupWindow = seconds(2.5);
    QList<Span> lookupResends{seconds(0), seconds(0.5), seconds(1.5)};
    Span announceInterval = seconds(3);
    Span announceExpiry = seconds(10);
    Span announceReplyInterval = seconds(2);
    Span localNetworkWarningDelay = seconds(10);
    Span closeDrain = seconds(2);
    Span stopWait = seconds(2);
    Span notOwnerRetry = seconds(30);
    Span keychainRead = seconds(10);
    Span interfaceCache = seconds(5);

    static const LanTimeouts& defaults();
    static constexpr Span noLimit() { return std::chrono::milliseconds(-1); }

    // Every member by name in declared order; for diagnostics.
    QString toString() const;
    bool operator==(const LanTimeouts&) const = default;
};

} // namespace qb
