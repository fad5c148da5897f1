/*
 * Stages one computer pairing with another over loopback, so a test can drive both sides and look
 * at what each reported. PairingFixture builds the contexts that sessions run on and, through
 * respondWith, makes the server answer each hello with a responder session that the test can
 * fetch. RecordingHost and StageRecorder collect what sessions report and publish, each behind its
 * own mutex, so a test can read while sessions run. SkewedClock and the wait helpers deal with
 * time: the first shifts the clock a session reads, the others wait in real time with a limit.
 * respondWith has to be called before a hello arrives, and responderSession after it.
 */
#pragma once

#include "network/lan/IPairingHost.h"
#include "network/lan/IPairingSession.h"
#include "network/lan/LanServerTestSupport.h"
#include "network/lan/PairingContext.h"
#include "network/lan/PairingSession.h"

#include <QDir>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace qb::test::lan {

// A pairing window as its sessions see it: a settable failed-attempt count and a record
// of every report.
class RecordingHost : public IPairingHost {
public:
    // The pointer tells which session reported; it does not keep that session alive.
    struct Ended {
        IPairingSession* session = nullptr;
        bool attemptFailed = false;
        std::optional<LanAddress> declined;
        bool paired = false;
    };

    int failedAttempts() const override { return failed.load(); }
    void sessionEnded(IPairingSession& session, bool attemptFailed, const std::optional<LanAddress>& declined,
                      bool paired) override {
        // Reports are appended under the lock and reports() hands out a copy, so a test can walk
        // its list while further reports arrive.
        std::lock_guard lock(mutex);
        ended.push_back(Ended{&session, attemptFailed, declined, paired});
    }
    std::vector<Ended> reports() const {
        std::lock_guard lock(mutex);
        return ended;
    }

    std::atomic<int> failed{0};
    mutable std::mutex mutex;
    std::vector<Ended> ended;
};

// The manual clock seen through a monotonic offset the test sets: a session can be made
// minutes old without firing any of its timers.
class SkewedClock : public ITimeProvider {
public:
    explicit SkewedClock(ManualTimeProvider& base) : base_(base) {}
    // The skew is a raw count in TimeSpan's own unit and moves this reading only; utcNow stays
    // with the base clock.
    TimeSpan monotonicNow() const override { return base_.monotonicNow() + TimeSpan(skew.load()); }
    QDateTime utcNow() const override { return base_.utcNow(); }
    // The delay goes to the base clock unchanged, so raising the skew fires nothing. A timer runs
    // when the manual clock itself is advanced.
    TimerHandle schedule(TimeSpan delay, std::function<void()> action) override {
        return base_.schedule(delay, std::move(action));
    }
    TimerHandle schedulePeriodic(TimeSpan period, std::function<void()> action) override {
        return base_.schedulePeriodic(period, std::move(action));
    }
    std::atomic<std::int64_t> skew{0};

private:
    // Held by reference: the manual clock has to outlive this one.
    ManualTimeProvider& base_;
};

// Every stage a session publishes, in order, and a wait for its end.
class StageRecorder {
public:
    explicit StageRecorder(IPairingSession& session) {
        // The callback holds this recorder's address, so the recorder has to stay in place for as
        // long as the session can publish.
        session.connectChanged([this](const PairingSnapshot& snapshot) {
            std::lock_guard lock(mutex_);
            snapshots_.push_back(snapshot);
        });
    }
    std::vector<PairingStage> stages() const {
        std::lock_guard lock(mutex_);
        std::vector<PairingStage> stages;
        for (const PairingSnapshot& snapshot : snapshots_)
            stages.push_back(snapshot.stage);
        return stages;
    }
    std::optional<PairingSnapshot> lastWith(PairingStage stage) const {
        std::lock_guard lock(mutex_);
        // Searched from the back, so a stage published twice gives its latest snapshot; a stage
        // that was not published gives nullopt.
        for (auto it = snapshots_.rbegin(); it != snapshots_.rend(); ++it) {
            if (it->stage == stage)
                return *it;
        }
        return std::nullopt;
    }

private:
    mutable std::mutex mutex_;
    std::vector<PairingSnapshot> snapshots_;
};

// Polls on the calling thread every 5 ms. The condition is checked before the clock, so even a
// limit of zero evaluates it once. Data shared with other threads has to be locked inside the
// condition.
inline bool waitUntil(const std::function<bool()>& condition,
                      std::chrono::milliseconds limit = std::chrono::seconds(20)) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > end)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

inline bool waitForEnd(IPairingSession& session, std::chrono::milliseconds limit = std::chrono::seconds(30)) {
    CancellationSource timeout;
    // The limit works by cancelling the token the wait is given, so a session that hangs cannot
    // hold the test for longer.
    timeout.cancelAfter(limit);
    return session.completion()->wait(timeout.token());
}

// Without the version the message is otherwise complete, which lets a test see how that one
// missing field is treated.
inline LanMessage helloMessage(bool withVersion, const QString& name, int port) {
    std::vector<LanMessage::Field> fields;
    if (withVersion)
        fields.push_back({QStringLiteral("version"), 1});
    fields.push_back({QStringLiteral("name"), name});
    fields.push_back({QStringLiteral("platform"), QStringLiteral("linux")});
    fields.push_back({QStringLiteral("app_version"), QStringLiteral("1.0.0")});
    fields.push_back({QStringLiteral("port"), port});
    return LanMessage::create(QStringLiteral("pair_hello"), fields);
}

// This computer ("own") serves on 127.0.0.1 with a scripted pairing window; "stranger"
// is the other computer, with a store of its own. Sessions on either side get contexts
// from here, on the clock the test chooses.
class PairingFixture : public ServerFixture {
protected:
    PairingFixture() { pairingMode = std::make_shared<FakePairingMode>(); }
    // This body runs before the members go. The server is disposed first because its hello handler
    // uses this fixture's mutex and responder, and the stranger's store while the log it was given
    // still exists.
    ~PairingFixture() override {
        if (server)
            server->dispose();
        if (strangerStore_)
            strangerStore_->dispose();
    }

    // The store is built at the first call and shared afterwards, so entries count only then; a
    // later call with other peers returns the existing store.
    std::shared_ptr<LanPeerStore> strangerStore(const QList<LanPeer>& entries = {}) {
        if (!strangerStore_) {
            LanPairingData data;
            data.created = QDateTime(QDate(2026, 1, 1), QTime(9, 0), Qt::UTC);
            data.certificateDer = stranger->certificate();
            data.privateKey = stranger->exportPrivateKey();
            data.peers = entries;
            strangerStore_ =
                std::make_shared<LanPeerStore>(dir.path() + QStringLiteral("/stranger"), syncKey, data, true,
                                               &SystemTimeProvider::instance(), log.get());
            data.privateKey.fill('\0');
        }
        return strangerStore_;
    }

    // Each call makes a new context. The clock and the log are passed as plain pointers, so both
    // have to outlive the sessions that use them.
    std::shared_ptr<const PairingContext> contextFor(const std::shared_ptr<DeviceIdentity>& identity,
                                                     const std::shared_ptr<LanPeerStore>& peerStore,
                                                     const std::shared_ptr<RecordingHost>& host,
                                                     ITimeProvider* clock, const QString& name, int port) {
        auto context = std::make_shared<PairingContext>();
        context->identity = identity;
        context->peers = peerStore;
        context->name = name;
        context->platform = QStringLiteral("linux");
        context->appVersion = QStringLiteral("1.0.0");
        context->port = port;
        context->network = network;
        context->timeouts = timeouts;
        context->time = clock;
        context->log = log.get();
        context->host = host;
        context->stopping = stopping.token();
        return context;
    }

    // The server hands every "pair_hello" to a responder session of this computer and
    // waits for it, as the pairing window does; the session is kept for the test.
    void respondWith(std::shared_ptr<RecordingHost> host, ITimeProvider* clock,
                     std::function<void(PairingSession&)> script = {}) {
        pairingMode->onHello = [this, host, clock, script](const std::shared_ptr<LanConnection>& connection,
                                                           const LanMessage& hello,
                                                           const CancellationToken& token) {
            auto session = PairingSession::startResponder(
                connection, hello, contextFor(own, store(), host, clock, QStringLiteral("Own"), 0));
            {
                // Stored before the script runs and before the wait below, so responderSession()
                // can return the session while this handler is still blocked. A second hello
                // replaces the first session here.
                std::lock_guard lock(responderMutex);
                responder = session;
            }
            if (script)
                script(*session);
            // Keeps the handler in place until the session completes or the server cancels the
            // token.
            session->completion()->wait(token);
        };
    }

    std::shared_ptr<PairingSession> responderSession() {
        std::shared_ptr<PairingSession> session;
        // The condition copies the pointer under the lock. If no hello arrives within the default
        // 20 s, the result is null.
        waitUntil([&] {
            std::lock_guard lock(responderMutex);
            session = responder;
            return session != nullptr;
        });
        return session;
    }

    LanEndpoint serverEndpoint() const {
        return LanEndpoint{LanAddress::loopback(), std::uint16_t(server->port())};
    }

    // Its token goes into every context from contextFor, so one cancel reaches the sessions of
    // both sides.
    CancellationSource stopping;
    std::mutex responderMutex;
    std::shared_ptr<PairingSession> responder;

private:
    std::shared_ptr<LanPeerStore> strangerStore_;
};

} // namespace qb::test::lan
