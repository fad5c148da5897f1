#pragma once

#include "core/CancellationToken.h"

#include <memory>

namespace qb {

class ILanPairingMode;
class LanServiceCore;
struct LanServiceRuntime;

// The pairing window of the LAN service: opening it serves and announces the
// computer; closing it keeps serving only for what is still paired and shared, and
// without a pairing discards the identity made for it.
class LanServicePairing {
public:
    explicit LanServicePairing(LanServiceCore& core) : core_(core) {}

    std::shared_ptr<ILanPairingMode> openPairing(const std::shared_ptr<LanServiceRuntime>& run,
                                                 const CancellationToken& token);
    // The window's closing; runs also while disposal proceeds.
    void leavePairing(const ILanPairingMode* window);

private:
    LanServiceCore& core_;
};

} // namespace qb
