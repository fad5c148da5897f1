#pragma once

#include "core/CancellationToken.h"
#include "network/lan/LanCompletion.h"

#include <memory>
#include <vector>

namespace qb {

class LanDiscovery;
class LanServer;
class LanServiceCore;
struct LanClientOptions;
struct LanDiscoveryOptions;
struct LanServerContext;
struct LanServiceRuntime;

// The LAN service's presence on the network while it runs: its server (settings and
// files for paired computers), its discovery (lookups by paired computers, the pairing
// window's announcements) and the options with which pulls and file requests reach
// other computers. It serves only while the pairing window is open, or while computers
// are paired and settings or files are shared.
class LanServiceServing {
public:
    explicit LanServiceServing(LanServiceCore& core) : core_(core) {}

    bool hasPersistedPeers(LanServiceRuntime& run) const;
    bool answersLookups(LanServiceRuntime& run) const;
    bool shouldServe(LanServiceRuntime& run) const;
    void updateLookupAnswers(LanServiceRuntime& run);

    std::shared_ptr<const LanServerContext> serverContext(const std::shared_ptr<LanServiceRuntime>& run);
    LanDiscoveryOptions discoveryOptions(const std::shared_ptr<LanServiceRuntime>& run) const;
    // What a pull and a file request reach a paired computer with: the discovery that
    // runs now, or a temporary one after which the running discovery (if one started
    // meanwhile) takes its preferred port back.
    LanClientOptions clientOptions(const std::shared_ptr<LanServiceRuntime>& run);

    // Starts the server and discovery where they are missing; busy ports become the
    // PortsBusy problem, a discovery that cannot start is logged.
    void ensureServing(const std::shared_ptr<LanServiceRuntime>& run, const CancellationToken& token);
    void stopServing(LanServiceRuntime& run);

    // Waits for every piece at most StopWait together; never fails. What does not finish
    // in time runs on alone.
    void awaitBounded(const std::vector<LanCompletionPtr>& pieces);
    LanCompletionPtr disposeServer(std::shared_ptr<LanServer> server);
    LanCompletionPtr disposeDiscovery(std::shared_ptr<LanDiscovery> discovery);

private:
    LanServiceCore& core_;
};

} // namespace qb
