/*
 * A scheduler that accepts every request and runs none, so callers need no null check for the
 * scheduler or the handle.
 */
#include "core/scheduling/NullDelayScheduler.h"

namespace qb {

namespace {

class NullHandle final : public IDelayHandle {
public:
    void dispose() override {}
};

const DelayHandle& sharedHandle() {
    // One handle can serve all callers because it has no state.
    static const DelayHandle handle = std::make_shared<NullHandle>();
    return handle;
}

} // namespace

DelayHandle NullDelayScheduler::schedule(std::chrono::milliseconds, std::function<void()>) {
    return sharedHandle();
}

DelayHandle NullDelayScheduler::schedulePeriodic(std::chrono::milliseconds, std::function<void()>) {
    return sharedHandle();
}

IDelayScheduler& NullDelayScheduler::instance() {
    static NullDelayScheduler scheduler;
    return scheduler;
}

} // namespace qb
