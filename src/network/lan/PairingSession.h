#pragma once

#include "core/Exception.h"
#include "network/lan/IPairingSession.h"
#include "network/lan/LanMessage.h"
#include "network/lan/PairingContext.h"

#include <QByteArray>
#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <optional>

namespace qb {

class LanConnection;

// One pairing of two computers over a TLS connection that accepts any peer key: the peer
// is authenticated by the six-digit code the users compare, since both key fingerprints
// and both hellos enter the transcript the code is derived from, and the responder's
// commitment keeps either side from choosing its nonce after seeing the other's.
// Steps: hellos, the responder's user accepts, commit, the initiator's nonce, reveal, both
// users compare the code, then each side stores the other with the derived discovery key.
// The run is one thread of its own; every wait races abort, the one pending receive,
// cancel, the user's decision and a timer, and no wait outlasts the session cap. A
// receive that loses a race stays pending for the next wait, so no frame is lost. At the
// end the peer is told why (where it should be), the host learns whether the attempt
// counts, the connection is closed and the transcript, nonces and discovery key are
// zeroed.
class PairingSession final : public IPairingSession, public std::enable_shared_from_this<PairingSession> {
public:
    enum class EventKind {
        Frame = 0,
        Decision = 1,
        Cancel = 2,
        Timeout = 3,
    };

    struct SessionEvent {
        EventKind kind = EventKind::Timeout;
        std::optional<LanMessage> message; // Frame only
        Decision decision = Decision::Accept;
    };

    // How a run ends without a peer: the local outcome and what the peer is told, if
    // anything, before the connection closes.
    class SessionFailure : public Exception {
    public:
        SessionFailure(LanError error, std::optional<LanError> reply = std::nullopt);
        LanError error() const noexcept { return error_; }
        const std::optional<LanError>& reply() const noexcept { return reply_; }
        QString typeName() const override { return QStringLiteral("SessionFailure"); }

    private:
        LanError error_;
        std::optional<LanError> reply_;
    };

    struct HelloFields {
        QString name;     // cleaned
        QString platform; // a known token or empty
        int port = 0;     // 0..65535
    };

    // Argument errors: a missing target or context, or a context without its services.
    static std::shared_ptr<PairingSession> startInitiator(const std::optional<LanEndpoint>& target,
                                                          std::shared_ptr<const PairingContext> context);
    // The connection belongs to the session from now on. A malformed hello raises the
    // LanProtocolException of its field check.
    static std::shared_ptr<PairingSession> startResponder(const std::shared_ptr<LanConnection>& connection,
                                                          const std::optional<LanMessage>& hello,
                                                          std::shared_ptr<const PairingContext> context);
    // The checks a "pair_hello" must pass (LanProtocolException), so the pairing window can
    // refuse a malformed one before anything starts.
    static HelloFields readHelloFields(const LanMessage& hello);

    ~PairingSession() override;

    int connectChanged(std::function<void(const PairingSnapshot&)> handler) override;
    void disconnectChanged(int id) override;
    PairingSnapshot snapshot() const override;
    PairingRole role() const override { return role_; }
    LanAddress remoteAddress() const override { return remote_; }
    std::shared_ptr<PairingCompletion> completion() const override;
    void decide(PairingStage stage, Decision decision) override;
    void cancel() override;
    void abort() override;

    // True when the transcript, both nonces and the discovery key hold only zeros; what a
    // finished session must leave behind.
    bool secretsZeroed() const;

private:
    struct Signals;
    struct PendingReceive;
    struct DecisionSignal;
    struct Wake;

    PairingSession(PairingRole role, std::shared_ptr<const PairingContext> context, LanAddress remote,
                   PairingSnapshot first);
    void start();
    void run();
    LanPeerInfo runInitiator();
    LanPeerInfo runResponder();
    LanPeerInfo compareCodes(const HelloFields& peerHello, const LanAddress& address, int port);
    LanPeerInfo persist(const HelloFields& peerHello, const LanAddress& address, int port);
    void finish(const std::optional<LanPeerInfo>& peer, LanError error, const std::optional<LanError>& reply);
    void closeConnection();
    void wipe();

    SessionEvent nextEvent(TimeSpan limit, bool wantDecision);
    LanMessage readFrame(PendingReceive& received);
    LanMessage expect(TimeSpan limit, const QString& type);
    void send(const LanMessage& message);
    void sendAndWipe(const LanMessage& message);
    void readNonceAndWipe(const LanMessage& message, QByteArray& nonce);
    void publish(const PairingSnapshot& next, bool renewDecision);
    void raiseChanged(const PairingSnapshot& snapshot);
    int currentAttempt() const;
    void log(const QString& line) const;
    QString roleText() const { return roleName(role_); }
    const LanTimeouts& timeouts() const { return context_->timeouts; }

    const PairingRole role_;
    const std::shared_ptr<const PairingContext> context_;
    const LanAddress remote_;
    LanEndpoint target_;                        // initiator only
    std::shared_ptr<LanConnection> connection_; // run thread only, once set
    std::optional<LanMessage> peerHello_;       // responder: received before the start
    QByteArray ownKey_;
    QByteArray peerKey_;
    // Secret buffers of fixed size, filled in place and zeroed at the end.
    QByteArray transcript_;
    QByteArray initiatorNonce_;
    QByteArray responderNonce_;
    QByteArray discoveryKey_;
    TimeSpan started_{0};

    mutable std::mutex mutex_; // the session lock; never held while waiting or raising
    bool startedRun_ = false;
    bool finished_ = false;
    bool wiped_ = false;
    bool attemptCounts_ = false;
    bool declinedByUser_ = false;
    CancellationSource abort_;
    CancellationSource cancel_;
    std::shared_ptr<Signals> signals_;
    std::shared_ptr<DecisionSignal> decision_;
    std::unique_ptr<Wake> abortWake_;
    std::unique_ptr<Wake> cancelWake_;
    std::shared_ptr<PendingReceive> pending_; // run thread only
    std::shared_ptr<PairingCompletion> completion_;
    std::atomic<std::shared_ptr<const PairingSnapshot>> snapshot_;

    mutable std::mutex handlersMutex_;
    std::map<int, std::function<void(const PairingSnapshot&)>> handlers_;
    int nextHandler_ = 0;
};

} // namespace qb
