/*
 * Keeps a periodic timer alive while a stopped service waits for its chance to start. updateRetry
 * derives from the core's state whether the timer is needed; each tick tries a start on its own
 * thread under the gate and then calls updateRetry again, so a runtime that now exists ends the
 * ticking.
 */
#include "network/lan/LanServiceRetry.h"

#include "network/lan/LanServiceCore.h"
#include "network/lan/LanServiceFailures.h"

#include <QFileInfo>

#include <thread>

namespace qb {

void LanServiceRetry::updateRetry() {
    const LanProblem current = core_.problem.load();
    const bool armed =
        !core_.disposed.load() && !core_.runtime.load() &&
        (current == LanProblem::NotOwner || (current == LanProblem::None && core_.automaticStart.load()));
    std::lock_guard lock(mutex_);
    // An unchanged answer leaves the running timer alone, so frequent calls do not keep pushing
    // its next tick back.
    if (disposed_ || armed == armed_)
        return;
    armed_ = armed;
    if (timer_) {
        timer_->dispose();
        timer_.reset();
    }
    if (armed) {
        std::weak_ptr<LanServiceCore> weakSelf = core_.weak_from_this();
        timer_ = core_.options.time->schedulePeriodic(core_.options.timeouts.notOwnerRetry, [weakSelf] {
            if (const std::shared_ptr<LanServiceCore> self = weakSelf.lock())
                self->retry.onRetryTimer();
        });
    }
}

void LanServiceRetry::onRetryTimer() {
    std::weak_ptr<LanServiceCore> weakSelf = core_.weak_from_this();
    std::thread([weakSelf] {
        const std::shared_ptr<LanServiceCore> self = weakSelf.lock();
        // A busy gate skips this tick instead of waiting for it.
        if (!self || self->disposed.load() || !self->gate.tryTake())
            return;
        try {
            const LanProblem current = self->problem.load();
            // Tested again under the gate, because the state may have changed since the timer was
            // armed.
            if (!self->runtime.load() && (current == LanProblem::NotOwner ||
                                          (current == LanProblem::None && self->automaticStart.load() &&
                                           QFileInfo::exists(self->pairingFilePath))))
                self->lifecycle.startCore(false, self->disposal.token());
        } catch (const std::bad_alloc&) {
        } catch (...) {
            self->writeLog(QStringLiteral("taking over the service failed (%1)")
                               .arg(LanServiceFailures::typeNameOf(std::current_exception())));
        }
        self->retry.updateRetry();
        const bool changed = self->updateStatus();
        // Released before the change is raised, so that a handler can enter the gate itself.
        self->gate.release();
        if (changed)
            self->raiseChanged();
    }).detach();
}

void LanServiceRetry::dispose() {
    std::lock_guard lock(mutex_);
    disposed_ = true;
    if (timer_) {
        timer_->dispose();
        timer_.reset();
    }
}

} // namespace qb
