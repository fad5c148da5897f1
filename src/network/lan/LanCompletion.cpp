/*
 * A one-time signal between threads: the first completion stores its error, if there is one, and
 * wakes all waiters, and a wait that starts later returns at once.
 */
#include "network/lan/LanCompletion.h"

#include <thread>

namespace qb {

void LanCompletion::complete(std::exception_ptr error) {
    std::lock_guard lock(mutex);
    // Later calls change nothing, so the first result stands.
    if (done)
        return;
    done = true;
    failure = error;
    changed.notify_all();
}

void LanCompletion::wait() {
    std::unique_lock lock(mutex);
    changed.wait(lock, [&] { return done; });
}

LanCompletionPtr LanCompletion::completed() {
    auto completion = std::make_shared<LanCompletion>();
    completion->complete();
    return completion;
}

LanCompletionPtr LanCompletion::runDetached(std::function<void()> work) {
    auto completion = std::make_shared<LanCompletion>();
    // The thread holds its own reference, so the completion survives a caller that drops the
    // returned pointer.
    std::thread([completion, work = std::move(work)] {
        try {
            work();
            completion->complete();
        } catch (...) {
            completion->complete(std::current_exception());
        }
    }).detach();
    return completion;
}

} // namespace qb
