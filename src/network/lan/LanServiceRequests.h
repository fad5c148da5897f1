#pragma once

#include "core/CancellationToken.h"
#include "core/sync/SyncCategory.h"
#include "network/lan/ILanFileRequests.h"
#include "network/lan/LanFetch.h"

#include <QSet>
#include <QString>
#include <functional>
#include <memory>

namespace qb {

class LanServiceCore;

// What the LAN service asks of paired computers for this one: the panels' file
// requests and the settings pull. Each is tracked by the runtime, so that a stop waits
// for it; a stop the caller did not ask for reaches it as Interrupted.
class LanServiceRequests {
public:
    explicit LanServiceRequests(LanServiceCore& core) : core_(core) {}

    void fileRequest(const QString& key, const ILanFileRequests::Request& request,
                     const CancellationToken& token);
    LanFetchResult fetchCore(const QString& peerKey, const QSet<SyncCategory>& want,
                             const std::function<void(LanFetchStage)>& progress,
                             const CancellationToken& token);

    // The service as the file systems of paired computers reach it; a file system that
    // outlives the service gets NotPaired.
    static std::shared_ptr<ILanFileRequests> forFileSystems(std::weak_ptr<LanServiceCore> core);

private:
    LanServiceCore& core_;
};

} // namespace qb
