#pragma once

#include "core/CancellationToken.h"

#include <QString>
#include <functional>
#include <memory>

namespace qb {

class LanConnection;
class TransferLog;

// How the file system of a paired computer reaches it: one greeted connection per call.
// The LAN service answers it; LanFileDialer is the dial over the stored address.
class ILanFileRequests {
public:
    using Request = std::function<void(LanConnection& connection, const CancellationToken& token)>;

    virtual ~ILanFileRequests() = default;

    // Reaches the paired computer named by key (hexadecimal), receives its greeting, runs
    // request on the connection and closes it. LanSyncException NotPaired when the key is
    // not paired, UnsupportedVersion when the greeting offers no common version, the
    // greeting's own error for an "error"; Interrupted when the requests stop under the
    // call; the caller's cancellation stays OperationCanceled.
    virtual void fileRequest(const QString& key, const Request& request, const CancellationToken& token) = 0;
    // The log of copies made for the panels; none means the process-wide one.
    virtual std::shared_ptr<TransferLog> transferLog() const { return {}; }
};

} // namespace qb
