/*
 * Counts the places in use per lower-cased key under one mutex and lets enter() block until its
 * key has a free one. The returned lease keeps the slots object alive and gives the place back in
 * its destructor through leave(), which wakes the waiters.
 */
#include "network/lan/LanPeerSlots.h"

#include "core/Exception.h"

namespace qb {

LanPeerSlots::Lease::Lease(std::shared_ptr<LanPeerSlots> owner, QString key)
    : owner_(std::move(owner)), key_(std::move(key)) {}

LanPeerSlots::Lease::~Lease() {
    owner_->leave(key_);
}

std::shared_ptr<LanPeerSlots> LanPeerSlots::create(int perPeer) {
    if (perPeer < 1)
        throw ArgumentOutOfRangeException(QStringLiteral("perPeer"), QString::number(perPeer),
                                          QStringLiteral("Co najmniej jedno miejsce."));
    return std::shared_ptr<LanPeerSlots>(new LanPeerSlots(perPeer));
}

std::unique_ptr<LanPeerSlots::Lease> LanPeerSlots::enter(const QString& key, const CancellationToken& token) {
    const QString lower = key.toLower();
    // The waiter is woken by the cancellation as by a freed place; the lock is taken so
    // the wake-up cannot fall between the check and the wait.
    CancellationRegistration wake = token.onCancel([this] {
        std::lock_guard lock(mutex_);
        changed_.notify_all();
    });
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return token.isCancellationRequested() || used_.value(lower) < perPeer_; });
    // Cancellation wins even over a free place; nothing has been counted yet, so there is nothing
    // to give back.
    if (token.isCancellationRequested())
        throw OperationCanceled();
    ++used_[lower];
    return std::unique_ptr<Lease>(new Lease(shared_from_this(), lower));
}

int LanPeerSlots::inUse(const QString& key) const {
    std::lock_guard lock(mutex_);
    return used_.value(key.toLower());
}

void LanPeerSlots::leave(const QString& key) {
    {
        std::lock_guard lock(mutex_);
        if (--used_[key] <= 0)
            used_.remove(key);
    }
    // Waiters for different keys share this condition, so waking just one could pick a waiter
    // whose own key is still full.
    changed_.notify_all();
}

} // namespace qb
