#pragma once

#include "core/scheduling/ITimeProvider.h"

#include <mutex>

namespace qb {

class LanServiceCore;

// Starts the stopped LAN service again on a timer: every NotOwnerRetry while another
// process holds the service, or while an automatic start waits for a pairing file.
class LanServiceRetry {
public:
    explicit LanServiceRetry(LanServiceCore& core) : core_(core) {}

    // Arms or disarms the timer after the service's state changed.
    void updateRetry();
    // The timer never fires again.
    void dispose();

private:
    void onRetryTimer();

    LanServiceCore& core_;
    std::mutex mutex_;
    TimerHandle timer_;
    bool armed_ = false;
    bool disposed_ = false;
};

} // namespace qb
