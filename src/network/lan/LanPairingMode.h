#pragma once

#include "network/lan/ILanPairingMode.h"
#include "network/lan/IPairingHost.h"
#include "network/lan/LanPairingModeOptions.h"
#include "network/lan/PairingSnapshot.h"

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

namespace qb {

// The pairing window of the LAN service, open while the pairing dialog is: the server hands
// it every incoming "pair_hello", the dialog dials through it. It runs at most one pairing
// session at a time, allows three failed attempts per window with a short cooldown after
// each, and refuses for the rest of the window the addresses whose requests the local user
// declined. Every incoming request puts a question to the local user, and one that the
// user declines, cancels or leaves unanswered, or whose caller hangs up, ends before it
// counts as an attempt: of those the window puts at most three to the user, whatever
// addresses they come from, and refuses the next with too_many_attempts. A caller alone
// can so ask at most three times per window; with the three failed attempts (which need the
// user to accept the request first) at most six requests end unpaired. A pairing counts
// for neither (the user may pair another computer), and the user's own dialing is held
// back by neither. Refusal checks and the start of a session happen in one step under one
// re-entrant lock (the session reads the attempt count under it), so two requests can never
// both start a session; the lock is never held while waiting or raising notifications.
class LanPairingMode final : public ILanPairingMode,
                             public IPairingHost,
                             public std::enable_shared_from_this<LanPairingMode> {
public:
    // Argument errors name a missing member ("options.Identity", ...).
    static std::shared_ptr<LanPairingMode> create(const LanPairingModeOptions& options);
    ~LanPairingMode() override;

    bool isClosed() const override;
    void handleIncoming(const std::shared_ptr<LanConnection>& connection, const LanMessage& hello,
                        const CancellationToken& token) override;

    int connectChanged(std::function<void()> handler) override;
    void disconnectChanged(int id) override;
    int connectIncomingSession(std::function<void(const std::shared_ptr<IPairingSession>&)> handler) override;
    void disconnectIncomingSession(int id) override;

    QList<LanDiscoveredDevice> devices() const override;
    int failedAttempts() const override;
    std::shared_ptr<IPairingSession> active() const override;
    const LanPairingModeOptions& options() const override { return options_; }
    QList<LanInterface> interfaces() const override;
    std::shared_ptr<LanDiscovery> discovery() const override { return options_.discovery; }
    void refresh() override;
    std::shared_ptr<IPairingSession> connect(const std::optional<LanEndpoint>& endpoint) override;
    std::shared_ptr<PairingCompletion> dispose() override;

    // Incoming requests of one window that may end before they count as an attempt; the
    // next one is refused with too_many_attempts.
    static constexpr int maxUncountedRequestsPerWindow = PairingSnapshot::maxAttemptsPerWindow;

    // For a stopping service: marks the window closed, aborts the running session and
    // returns its completion (an already completed one without a session). The service's
    // leave step is not called.
    std::shared_ptr<PairingCompletion> abortForStop();

    void sessionEnded(IPairingSession& session, bool attemptFailed, const std::optional<LanAddress>& declined,
                      bool paired) override;

private:
    explicit LanPairingMode(const LanPairingModeOptions& options);
    void subscribe();
    void unsubscribe();
    void close(const std::shared_ptr<IPairingSession>& session);
    bool waitForEnd(IPairingSession& session);
    bool knownOnLink(const LanAddress& address) const;
    bool coolingDownLocked() const;
    std::shared_ptr<const struct PairingContext> sessionContext();
    void raiseChanged();
    void log(const QString& line) const;

    const LanPairingModeOptions options_;
    std::atomic<std::shared_ptr<const QList<LanInterface>>> interfaces_;
    std::atomic<int> discoverySubscription_{-1};

    mutable std::recursive_mutex mutex_;
    std::shared_ptr<IPairingSession> active_;
    int failedAttempts_ = 0;
    int uncountedRequests_ = 0;
    bool failureRecorded_ = false;
    TimeSpan lastFailure_{0};
    std::vector<LanAddress> declined_;
    bool closed_ = false;
    const std::shared_ptr<PairingCompletion> closedSignal_;

    mutable std::mutex handlersMutex_;
    std::map<int, std::function<void()>> changedHandlers_;
    std::map<int, std::function<void(const std::shared_ptr<IPairingSession>&)>> incomingHandlers_;
    int nextHandler_ = 0;
};

} // namespace qb
