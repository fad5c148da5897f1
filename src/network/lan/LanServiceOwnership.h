#pragma once

#include "core/configuration/FileLock.h"

#include <mutex>
#include <optional>

namespace qb {

class LanServiceCore;

// The lock file that lets one process of the user run the LAN service: taken before a
// start reads the pairing file, held while it runs, given back when it stops or finds
// nothing to run.
class LanServiceOwnership {
public:
    explicit LanServiceOwnership(LanServiceCore& core) : core_(core) {}

    // False when another process holds it or the lock file cannot be had (logged).
    bool tryAcquire();
    bool holds();
    void release();

private:
    LanServiceCore& core_;
    std::mutex mutex_;
    std::optional<FileLock::Handle> handle_;
};

} // namespace qb
