#pragma once

#include <condition_variable>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>

namespace qb {

// One waiter's view of a piece of work that ends some time: set once, with the work's
// failure if it had one. The LAN service waits on these with limits of its own clock,
// so that a stop never hangs on a loop or a connection that does not end.
struct LanCompletion {
    std::mutex mutex;
    std::condition_variable changed;
    bool done = false;
    std::exception_ptr failure;

    void complete(std::exception_ptr error = nullptr);
    // Blocks until complete was called.
    void wait();

    // A completion that is done already.
    static std::shared_ptr<LanCompletion> completed();
    // Runs work on a thread of its own; the completion tells its end.
    static std::shared_ptr<LanCompletion> runDetached(std::function<void()> work);
};
using LanCompletionPtr = std::shared_ptr<LanCompletion>;

} // namespace qb
