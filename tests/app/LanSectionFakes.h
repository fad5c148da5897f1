#pragma once

#include "app/SyncTestFakes.h"
#include "app/viewmodels/ILanSectionDialogs.h"
#include "app/viewmodels/ISettingsSyncController.h"
#include "app/viewmodels/ISyncDialogs.h"
#include "app/viewmodels/PairingViewModel.h"
#include "core/Exception.h"
#include "network/lan/ILanPairingMode.h"
#include "network/lan/ILanService.h"
#include "network/lan/IPairingSession.h"
#include "network/lan/LanDiscovery.h"
#include "network/lan/LanExceptions.h"
#include "network/lan/LanPairingModeOptions.h"

#include <QDateTime>
#include <QStringList>
#include <QTimeZone>
#include "app/viewmodels/Task.h"

#include <atomic>
#include <deque>
#include <exception>
#include <functional>
#include <map>
#include <mutex>
#include <thread>

namespace qb::test {

// A computer as the service lists it once paired: its key is 64 times digit, paired at
// noon UTC on 1 March 2026.
inline LanPeerInfo pairedPeer(char digit, const QString& name, const QString& platform,
                              bool sharePasswords = false) {
    LanPeerInfo info;
    // Peers made with different digits get different keys; '1' gives a key of 64 ones.
    info.key = QString(64, QLatin1Char(digit));
    info.name = name;
    info.platform = platform;
    info.pairedAt = QDateTime(QDate(2026, 3, 1), QTime(12, 0), QTimeZone::utc());
    info.sharePasswords = sharePasswords;
    return info;
}

// A pairing window that lists nothing and closes at once.
class QuietPairingMode final : public ILanPairingMode {
public:
    // Closed follows from the count of disposals, so a test can also see whether the window was
    // disposed of more than once.
    bool isClosed() const override { return disposals > 0; }
    void handleIncoming(const std::shared_ptr<LanConnection>&, const LanMessage&,
                        const CancellationToken&) override {}
    // The handler is dropped and a fixed id returned, as this window never raises an event.
    int connectChanged(std::function<void()>) override { return 1; }
    void disconnectChanged(int) override {}
    int connectIncomingSession(std::function<void(const std::shared_ptr<IPairingSession>&)>) override {
        return 2;
    }
    void disconnectIncomingSession(int) override {}
    QList<LanDiscoveredDevice> devices() const override { return {}; }
    int failedAttempts() const override { return 0; }
    std::shared_ptr<IPairingSession> active() const override { return nullptr; }
    const LanPairingModeOptions& options() const override { return options_; }
    QList<LanInterface> interfaces() const override { return {}; }
    std::shared_ptr<LanDiscovery> discovery() const override { return nullptr; }
    void refresh() override {}
    // Every attempt to connect fails as if the other computer could not be reached, so no session
    // ever comes from here.
    std::shared_ptr<IPairingSession> connect(const std::optional<LanEndpoint>&) override {
        throw LanSyncException(LanError::Unreachable);
    }
    std::shared_ptr<PairingCompletion> dispose() override {
        ++disposals;
        auto done = std::make_shared<PairingCompletion>();
        // Completed before it is returned, so whoever waits for the closing has nothing to wait
        // for.
        done->complete();
        return done;
    }

    // Atomic because the window may be disposed of on one thread while the test reads the count on
    // another.
    std::atomic<int> disposals{0};

private:
    LanPairingModeOptions options_;
};

// The process's LAN service as the windows see it, in memory: status and peers set by
// the test, every change recorded ("removePeer <key>", "setServing 1", ...), failures
// set per operation name, and the Changed event raised from another thread on request.
// The operations run on worker threads, so everything is guarded.
class FakeLanService final : public ILanService {
public:
    void startIfPaired(const CancellationToken&) override { record(QStringLiteral("startIfPaired")); }
    LanServiceStatus status() const override {
        std::lock_guard lock(mutex_);
        return current_;
    }
    QList<LanPeerInfo> peers() const override {
        std::lock_guard lock(mutex_);
        return peers_;
    }
    int connectChanged(std::function<void()> handler) override {
        std::lock_guard lock(mutex_);
        // Ids start at 1 and are not reused, so disconnecting an old id can't remove a newer
        // handler.
        changed_[++next_] = std::move(handler);
        return next_;
    }
    void disconnectChanged(int id) override {
        std::lock_guard lock(mutex_);
        changed_.erase(id);
    }
    int connectServed(std::function<void(const LanServedEventArgs&)>) override { return 0; }
    void disconnectServed(int) override {}
    void rememberPasswords(const QMap<QString, std::optional<QString>>&, const CancellationToken&) override {}
    void setFileSharing(bool share, const CancellationToken&) override {
        // Only the call is recorded; the status the test has set stays as it is.
        run(QStringLiteral("setFileSharing %1").arg(int(share)));
    }
    std::shared_ptr<LanFileSystem> createFileSystem(const LanPeerInfo&) override { return nullptr; }
    std::shared_ptr<ILanPairingMode> enterPairingMode(const CancellationToken&) override {
        // A planned failure is thrown here, before the hook runs and before the window is handed
        // over.
        run(QStringLiteral("enterPairingMode"));
        // Called without the mutex, so the hook may block or use this service itself.
        if (whileEnteringPairing)
            whileEnteringPairing();
        // Each call hands out the same window, so after it has been disposed of a test that enters
        // again needs to set a new one.
        return pairingMode;
    }
    void setSharePasswords(const QString& peerKey, bool share, const CancellationToken&) override {
        // run() locks the mutex itself, and std::mutex must not be locked twice by one thread, so
        // the lock for the change is taken only after it. A planned failure leaves by exception
        // here and the peers stay unchanged, as in the other changing operations.
        run(QStringLiteral("setSharePasswords %1 %2").arg(peerKey).arg(int(share)));
        std::lock_guard lock(mutex_);
        for (LanPeerInfo& peer : peers_)
            if (peer.key == peerKey)
                peer.sharePasswords = share;
    }
    void setServing(bool serving, const CancellationToken&) override {
        run(QStringLiteral("setServing %1").arg(int(serving)));
        std::lock_guard lock(mutex_);
        current_.serving = serving;
    }
    void removePeer(const QString& peerKey, const CancellationToken&) override {
        run(QStringLiteral("removePeer %1").arg(peerKey));
        std::lock_guard lock(mutex_);
        peers_.removeIf([&peerKey](const LanPeerInfo& peer) { return peer.key == peerKey; });
    }
    void removeAll(const CancellationToken&) override {
        run(QStringLiteral("removeAll"));
        std::lock_guard lock(mutex_);
        peers_.clear();
        // Removing all computers also clears the reported problem, while removePeer leaves it.
        current_.problem = LanProblem::None;
    }
    void retry(const CancellationToken&) override {
        run(QStringLiteral("retry"));
        std::lock_guard lock(mutex_);
        // Left unset, a retry changes nothing. Once set, it applies to every later retry too.
        if (problemAfterRetry)
            current_.problem = *problemAfterRetry;
    }
    LanFetchResult fetch(const QString& peerKey, const QSet<SyncCategory>& want,
                         const std::function<void(LanFetchStage)>& progress,
                         const CancellationToken& token) override {
        // Uses record() and not run(), so failNext has no effect on a fetch; a test makes one fail
        // by throwing from onFetch or by leaving it unset.
        record(QStringLiteral("fetch %1").arg(peerKey));
        if (!onFetch)
            throw LanSyncException(LanError::Unreachable);
        return onFetch(want, progress, token);
    }
    void dispose() override {}

    // Replaces the status without telling anyone; the test raises Changed itself when the section
    // should notice.
    void setStatus(LanServiceStatus status) {
        std::lock_guard lock(mutex_);
        current_ = std::move(status);
    }
    void setPeers(QList<LanPeerInfo> peers) {
        std::lock_guard lock(mutex_);
        peers_ = std::move(peers);
    }
    // The next call of the operation (its first word in the log) fails with this.
    void failNext(const QString& operation, std::exception_ptr failure) {
        // One failure is kept per operation, so a second one set before the call replaces the
        // first.
        std::lock_guard lock(mutex_);
        failures_[operation] = std::move(failure);
    }
    QStringList calls() const {
        std::lock_guard lock(mutex_);
        return calls_;
    }
    // Shows whether a closed section has disconnected its Changed handlers.
    int handlerCount() const {
        std::lock_guard lock(mutex_);
        return int(changed_.size());
    }
    // The handlers are copied under the mutex and called without it, so they may read the status
    // or disconnect themselves. One disconnected during the round is still called, since the copy
    // holds it. The join means all have returned when this does, so a handler must not wait for
    // the calling thread, which is blocked until then.
    void raiseChangedOnAnotherThread() {
        std::vector<std::function<void()>> handlers;
        {
            std::lock_guard lock(mutex_);
            for (const auto& [id, handler] : changed_)
                handlers.push_back(handler);
        }
        std::thread([handlers] {
            for (const auto& handler : handlers)
                handler();
        }).join();
    }

    // This member and the hooks below are set without the mutex, so a test sets them before it
    // starts the operation that reads them.
    std::shared_ptr<ILanPairingMode> pairingMode = std::make_shared<QuietPairingMode>();
    // Runs on the worker before the pairing window is handed over (a slow service).
    std::function<void()> whileEnteringPairing;
    std::optional<LanProblem> problemAfterRetry;
    std::function<LanFetchResult(const QSet<SyncCategory>&, const std::function<void(LanFetchStage)>&,
                                 const CancellationToken&)>
        onFetch;

private:
    void record(const QString& call) {
        std::lock_guard lock(mutex_);
        calls_.append(call);
    }
    // The common start of the operations that can fail: logs the call, then throws the failure
    // planned for it, if there is one. The call stays in the log even when it fails.
    void run(const QString& call) {
        std::exception_ptr failure;
        {
            std::lock_guard lock(mutex_);
            calls_.append(call);
            // The name is the part before the first space, so "setServing 1" looks up
            // "setServing".
            const auto found = failures_.find(call.section(QLatin1Char(' '), 0, 0));
            if (found != failures_.end()) {
                failure = found->second;
                // Removed on use, so the next call of the same operation succeeds.
                failures_.erase(found);
            }
        }
        // Thrown after the block has released the mutex, so it is free again when the caller
        // handles the failure.
        if (failure)
            std::rethrow_exception(failure);
    }

    // Mutable so that the const readers can lock it.
    mutable std::mutex mutex_;
    LanServiceStatus current_;
    QList<LanPeerInfo> peers_;
    QStringList calls_;
    std::map<QString, std::exception_ptr> failures_;
    std::map<int, std::function<void()>> changed_;
    int next_ = 0;
};

// The settings window as the LAN section's owner: answers confirmations from a script
// (none left: declined) and records the pairing dialogs it was asked to show.
class FakeLanSectionDialogs final : public ILanSectionDialogs {
public:
    struct Question {
        QString title;
        QString text;
        QString confirmText;
    };
    // The strings are taken by value because the coroutine may be suspended at the gate after the
    // caller's own strings have gone.
    qb::Task<bool> confirmAsync(QString title, QString text, QString confirmText) override {
        // Recorded before any waiting, so a test can read the question while it is still
        // unanswered.
        questions.append({title, text, confirmText});
        if (holdConfirmations) {
            auto waiting = confirmGate.waitAsync();
            co_await std::move(waiting);
        }
        if (answers.empty())
            co_return false;
        // Answers are used up in order: with true and false queued, the first question is
        // confirmed, the second declined, and so is every one after.
        const bool answer = answers.front();
        answers.pop_front();
        co_return answer;
    }
    qb::Task<void> showPairingAsync(std::shared_ptr<PairingViewModel> model) override {
        // The model is recorded before the failure is thrown, so a failed dialog counts as shown.
        // The list also keeps the model alive for the test.
        pairings.append(model);
        // Not cleared after use, so each later dialog fails too until the test resets it.
        if (pairingFailure)
            std::rethrow_exception(pairingFailure);
        co_return;
    }

    std::deque<bool> answers;
    // A question waits for the gate while held.
    bool holdConfirmations = false;
    SyncGate confirmGate;
    QList<Question> questions;
    QList<std::shared_ptr<PairingViewModel>> pairings;
    std::exception_ptr pairingFailure;
};

// The controller side of the section: records the pulls and password refreshes, and a
// pull can be held open until the test lets it go or the token stops it.
class RecordingPeerSyncController final : public ISettingsSyncController {
public:
    qb::Task<void> exportAsync(SettingsViewModel&, ISyncDialogs&) override { co_return; }
    qb::Task<void> importAsync(SettingsViewModel&, ISyncDialogs&) override { co_return; }
    qb::Task<void> syncFromPeerAsync(SettingsViewModel&, ISyncDialogs&, LanPeerInfo peer,
                                        StatusSink status, CancellationToken token) override {
        // Key and status text are passed on before the hold, so a test can see that a held pull
        // has begun.
        pulled.append(peer.key);
        status(QStringLiteral("pulling ") + peer.name);
        // The token is looked at only while the pull is held; one that is not held finishes even
        // when already cancelled.
        while (holdPull) {
            token.throwIfCancelled();
            auto sleep = pause();
            co_await std::move(sleep);
        }
    }
    qb::Task<void> refreshSharedPasswordsAsync(ISyncDialogs&, StatusSink status) override {
        ++refreshes;
        // Keeps whether the latest refresh was given somewhere to report its status, not what
        // would be reported.
        refreshedWithStatus = bool(status);
        co_return;
    }
    bool passwordsSelected() const override { return selected; }

    bool selected = true;
    bool holdPull = false;
    QStringList pulled;
    int refreshes = 0;
    bool refreshedWithStatus = false;
    // The wait between two looks at holdPull and the token. A test can put in its own to decide
    // when a held pull goes on.
    std::function<qb::Task<void>()> pause = [] { return sleepAsync(5); };
};

} // namespace qb::test
