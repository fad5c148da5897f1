#pragma once

#include <chrono>
#include <memory>

class QThreadPool;

namespace qb {

// How the process ends once its last window has gone. The work still running (a closed
// window's last settings write, cancelled work unwinding, calls waiting on a mount) is
// given grace in all to end. When it has, the process ends as usual, destructors and
// all. When something still runs after it, the process ends at once with its exit code:
// a call on a mount that does not answer cannot be interrupted, and the destructors
// that would wait for it (Qt's application object waits for its global pool) would
// keep a process without windows running until the mount answers. The temporary files
// of atomic writes still open then are listed for the next start to remove.
class ProcessEnd {
public:
    static constexpr std::chrono::milliseconds grace{3000};

    // Starts the grace: called once the last window has gone. The waits below share it;
    // before it, each wait has a grace of its own.
    static void begin();
    // Takes over a pool whose work is data (a closed window's settings writes), so that
    // its owner can go without waiting for it; waited for by waitForData and finish.
    static void adopt(std::unique_ptr<QThreadPool> pool);
    // Waits, at most until the grace ends, for the adopted pools; true when they are idle.
    static bool waitForData();
    // Waits, at most until the grace ends, for the adopted pools and the blocking-work
    // pool: every worker that may still hold what the application handed out (its
    // settings store) when its last window has gone. True when all of them are idle.
    static bool waitForWork();
    // Returns code once all work has ended within the grace; otherwise lists the open
    // temporaries, flushes the standard streams and ends the process with code.
    static int finish(int code);
};

} // namespace qb
