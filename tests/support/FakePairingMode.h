/*
 * These fakes replace a pairing window and its sessions with state that a test sets by hand. Calls
 * from the code under test are recorded in public counters and lists, and nothing happens in
 * return until the test calls publish, raiseChanged or raiseIncoming, which run the connected
 * handlers directly on the calling thread. Sessions come from connect when the tested code dials,
 * or from raiseIncoming when a remote device is played. There is no locking, so everything belongs
 * on one thread.
 */
#pragma once

#include "network/lan/ILanPairingMode.h"
#include "network/lan/IPairingSession.h"
#include "network/lan/LanDiscovery.h"
#include "network/lan/LanExceptions.h"
#include "network/lan/LanPairingModeOptions.h"

#include <map>
#include <memory>
#include <optional>
#include <vector>

namespace qb::test {

// A pairing session the test drives: publish() raises its change on the calling thread;
// decisions and cancellations are only counted.
class FakePairingSession final : public IPairingSession {
public:
    FakePairingSession(PairingRole role, LanAddress address) : role_(role), address_(address) {}

    // Ids start at 1 and are not reused. The handler is not called with the present snapshot; it
    // hears from the next publish on.
    int connectChanged(std::function<void(const PairingSnapshot&)> handler) override {
        handlers_[++nextId_] = std::move(handler);
        return nextId_;
    }
    void disconnectChanged(int id) override { handlers_.erase(id); }
    PairingSnapshot snapshot() const override { return snapshot_; }
    PairingRole role() const override { return role_; }
    LanAddress remoteAddress() const override { return address_; }
    std::shared_ptr<PairingCompletion> completion() const override { return completion_; }
    // Leaves the snapshot alone: the test must publish the stage that should follow the decision.
    void decide(PairingStage stage, Decision decision) override { decisions.emplace_back(stage, decision); }
    void cancel() override { ++cancels; }
    void abort() override {}

    // The snapshot is stored before the handlers run, so one that calls snapshot() sees the state
    // it was just told about.
    void publish(PairingSnapshot snapshot) {
        snapshot_ = std::move(snapshot);
        // The loop runs over a copy, since a handler may connect or disconnect while it is called
        // and so change the map. One removed during the round is still called in that round.
        const auto handlers = handlers_;
        for (const auto& [id, handler] : handlers)
            handler(snapshot_);
    }
    // Changes the stage and keeps the other fields of the last snapshot.
    void publish(PairingStage stage) {
        PairingSnapshot next = snapshot_;
        next.stage = stage;
        publish(next);
    }
    bool hasListeners() const { return !handlers_.empty(); }

    std::vector<std::pair<PairingStage, Decision>> decisions;
    int cancels = 0;

private:
    PairingRole role_;
    LanAddress address_;
    PairingSnapshot snapshot_;
    std::map<int, std::function<void(const PairingSnapshot&)>> handlers_;
    int nextId_ = 0;
    // Starts out pending, and neither cancel() nor abort() completes it; a test that needs the
    // session finished completes it through completion().
    std::shared_ptr<PairingCompletion> completion_ = std::make_shared<PairingCompletion>();
};

// The service's open pairing window as the pairing dialog sees it: the test sets its
// lists and counters, raises its events, and reads what the dialog dialed.
class FakePairingMode final : public ILanPairingMode {
public:
    // Starts as an open window with one network card, no devices and no session, so a test sets
    // just what it is about.
    FakePairingMode() {
        options_.localName = QStringLiteral("Laptop");
        options_.localPort = 28217;
        interfaces_ = {lanInterface(192, 168, 1, 10)};
    }

    static LanInterface lanInterface(std::uint8_t a, std::uint8_t b, std::uint8_t c, std::uint8_t d) {
        LanInterface result;
        result.name = QStringLiteral("eth0");
        result.address = LanAddress::ipv4(a, b, c, d);
        result.mask = LanAddress::ipv4(255, 255, 255, 0);
        result.prefixLength = 24;
        result.broadcast = LanAddress::ipv4(a, b, c, 255);
        return result;
    }

    // Follows the dispose() counter, so the window reads as closed from the first disposal on.
    bool isClosed() const override { return disposals > 0; }
    void handleIncoming(const std::shared_ptr<LanConnection>&, const LanMessage&,
                        const CancellationToken&) override {}
    // Draws its id from the same counter as connectIncomingSession, so an id from one event never
    // matches a handler of the other.
    int connectChanged(std::function<void()> handler) override {
        changed_[++nextId_] = std::move(handler);
        return nextId_;
    }
    void disconnectChanged(int id) override { changed_.erase(id); }
    int
    connectIncomingSession(std::function<void(const std::shared_ptr<IPairingSession>&)> handler) override {
        incoming_[++nextId_] = std::move(handler);
        return nextId_;
    }
    void disconnectIncomingSession(int id) override { incoming_.erase(id); }
    QList<LanDiscoveredDevice> devices() const override { return devices_; }
    int failedAttempts() const override { return failed; }
    std::shared_ptr<IPairingSession> active() const override { return active_; }
    const LanPairingModeOptions& options() const override { return options_; }
    QList<LanInterface> interfaces() const override { return interfaces_; }
    std::shared_ptr<LanDiscovery> discovery() const override { return discovery_; }
    // Just counted: a test that wants new devices to appear changes devices_ and calls
    // raiseChanged().
    void refresh() override { ++refreshes; }
    // The endpoint is noted before the refusal is looked at, so refused attempts are in dialed
    // too, and a refusal leaves active_ unchanged. Success replaces active_ but raises no event.
    std::shared_ptr<IPairingSession> connect(const std::optional<LanEndpoint>& endpoint) override {
        dialed.push_back(*endpoint);
        if (refusal)
            throw LanSyncException(*refusal, endpoint->address);
        auto session = std::make_shared<FakePairingSession>(PairingRole::Initiator, endpoint->address);
        active_ = session;
        return session;
    }
    // The returned completion is already complete, so whoever waits for the window to close goes
    // on at once. Handlers stay connected.
    std::shared_ptr<PairingCompletion> dispose() override {
        ++disposals;
        auto done = std::make_shared<PairingCompletion>();
        done->complete();
        return done;
    }

    void raiseChanged() {
        // Copied for the same reason as in FakePairingSession::publish: a handler may disconnect
        // itself while running.
        const auto handlers = changed_;
        for (const auto& [id, handler] : handlers)
            handler();
    }
    // Plays a remote device that starts pairing. The session is returned so the test can publish
    // on it, but active_ is not set.
    std::shared_ptr<FakePairingSession> raiseIncoming(const LanAddress& from) {
        auto session = std::make_shared<FakePairingSession>(PairingRole::Responder, from);
        const auto handlers = incoming_;
        for (const auto& [id, handler] : handlers)
            handler(session);
        return session;
    }
    // The cast is unchecked, so a test that assigns active_ itself must use a FakePairingSession.
    // Null stays null.
    std::shared_ptr<FakePairingSession> lastDialed() const {
        return std::static_pointer_cast<FakePairingSession>(active_);
    }
    bool hasListeners() const { return !changed_.empty() || !incoming_.empty(); }

    // Public so that tests can write the state directly; a write is not announced until
    // raiseChanged().
    LanPairingModeOptions options_;
    QList<LanInterface> interfaces_;
    QList<LanDiscoveredDevice> devices_;
    std::shared_ptr<IPairingSession> active_;
    std::shared_ptr<LanDiscovery> discovery_;
    int failed = 0;
    int refreshes = 0;
    int disposals = 0;
    // While set, each connect() throws this error; reset it to let dialing succeed again.
    std::optional<LanError> refusal;
    std::vector<LanEndpoint> dialed;

private:
    std::map<int, std::function<void()>> changed_;
    std::map<int, std::function<void(const std::shared_ptr<IPairingSession>&)>> incoming_;
    int nextId_ = 0;
};

} // namespace qb::test
