#pragma once

#include "core/CancellationToken.h"
#include "network/lan/LanAddress.h"
#include "network/lan/PairingSnapshot.h"

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>

namespace qb {

// Completes once when a pairing has finished and cleaned up; any thread may wait for it.
class PairingCompletion {
public:
    void complete();
    bool isCompleted() const;
    // True once completed; false when token is cancelled first.
    bool wait(const CancellationToken& token) const;

private:
    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    bool done_ = false;
};

// One running pairing as the pairing dialog sees it: its published states, the users'
// decisions and the ways to stop it. Every member may be called from any thread.
class IPairingSession {
public:
    enum class Decision {
        Accept = 0,
        Decline = 1,
        Match = 2,
        Mismatch = 3,
    };

    virtual ~IPairingSession() = default;

    // Runs after every published change on the session's own thread, never under its
    // lock; a handler that throws is logged and the session goes on. Returns an id for
    // disconnectChanged.
    virtual int connectChanged(std::function<void(const PairingSnapshot&)> handler) = 0;
    virtual void disconnectChanged(int id) = 0;

    virtual PairingSnapshot snapshot() const = 0;
    virtual PairingRole role() const = 0;
    virtual LanAddress remoteAddress() const = 0;
    virtual std::shared_ptr<PairingCompletion> completion() const = 0;

    // Only a decision for the stage now shown counts, and only the first one for it.
    virtual void decide(PairingStage stage, Decision decision) = 0;
    // Ends a running pairing as Cancelled and tells the peer.
    virtual void cancel() = 0;
    // Ends every wait at once, without a word to the peer; for a stopping service.
    virtual void abort() = 0;
};

} // namespace qb
