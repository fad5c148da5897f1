#pragma once

#include "core/CancellationToken.h"

#include <memory>

namespace qb {

class LanConnection;
class LanMessage;

// The open pairing window as the server sees it: whether it still takes requests from
// computers that are not paired, and the hand-over of an incoming "pair_hello". The
// pairing dialog's side of the window is added with the pairing window itself.
class ILanPairingMode {
public:
    virtual ~ILanPairingMode() = default;

    // True once the window is closed or aborted.
    virtual bool isClosed() const = 0;
    // Serves one "pair_hello" on an authenticated connection, which belongs to the window
    // from now on; returns when the pairing that follows has ended or token is cancelled.
    // The window applies its own limits and refusals.
    virtual void handleIncoming(const std::shared_ptr<LanConnection>& connection, const LanMessage& hello,
                                const CancellationToken& token) = 0;
};

} // namespace qb
