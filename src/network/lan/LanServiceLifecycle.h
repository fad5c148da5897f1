#pragma once

#include "core/CancellationToken.h"
#include "network/lan/LanServiceStatus.h"

#include <memory>
#include <optional>

namespace qb {

class LanServiceCore;
struct LanServiceRuntime;

// Starting and stopping the LAN service: a start takes the lock file, opens the
// pairing file with the keychain's sync key (or makes a fresh identity in memory for a
// first pairing) and builds the runtime; a stop ends the pairing window, the server,
// discovery and running operations within StopWait, then drops the key. Disposal stops
// for good.
class LanServiceLifecycle {
public:
    explicit LanServiceLifecycle(LanServiceCore& core) : core_(core) {}

    void startCore(bool pairingStart, const CancellationToken& token);
    // Stops what runs and keeps the given problem.
    void stop(LanProblem keep);

    // True for the first call only.
    bool beginDispose();
    void stopForDispose();

private:
    struct Opened;

    // The keychain's answer; false when it failed (the problem is then KeyUnavailable).
    // A cancellation goes to the caller.
    template <class Read> bool readSyncKey(Read read);
    std::optional<Opened> openFile(const CancellationToken& token);
    std::optional<Opened> createIdentity(const CancellationToken& token);
    bool readFileSharingSetting();
    void stopRuntime(const std::shared_ptr<LanServiceRuntime>& run);

    LanServiceCore& core_;
};

} // namespace qb
