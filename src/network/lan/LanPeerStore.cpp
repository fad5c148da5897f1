/*
 * Keeps the pairing data as an immutable snapshot behind an atomic shared pointer, beside a sealed
 * file on disk. Readers load the pointer without taking the gate. A change goes through run(),
 * which holds the gate while a lambda builds new data from the current snapshot, and calls the
 * change handlers after releasing it. A required write or delete comes before publish(), so a
 * refused disk leaves the old snapshot standing; a best-effort update() publishes first and marks
 * itself in unsaved_ for flush(). Disposal zeroes both secrets once the gate is free.
 */
#include "network/lan/LanPeerStore.h"

#include "core/Exception.h"
#include "core/RuntimeExceptions.h"
#include "core/configuration/SettingsFiles.h"
#include "core/filesystems/FileSystemException.h"
#include "core/filesystems/LocalPath.h"
#include "core/logging/TransferLog.h"
#include "core/sync/SyncFiles.h"
#include "network/lan/LanExceptions.h"
#include "network/lan/LanPairingFile.h"

#include <QDir>
#include <QFileInfo>

#include <openssl/crypto.h>

#include <cerrno>
#include <unistd.h>

namespace qb {

namespace {

// Overwrites the bytes themselves, in every copy that shares them: the store's
// snapshots share one private key buffer, which is the store's own.
void wipeShared(const QByteArray& bytes) {
    // constData() with the cast is needed here: data() would detach a shared array first, and the
    // wipe would then hit a fresh copy while the secret stayed in the old buffer.
    if (!bytes.isEmpty())
        OPENSSL_cleanse(const_cast<char*>(bytes.constData()), std::size_t(bytes.size()));
}

// A plain QByteArray copy only shares the buffer, so the wipe at disposal would also zero the
// caller's bytes. Building from pointer and size forces a separate buffer.
QByteArray ownCopy(const QByteArray& bytes) {
    return QByteArray(bytes.constData(), bytes.size());
}

// A null pointer is answered before the rethrow, because rethrowing a null exception_ptr is
// undefined behaviour.
QString typeNameOf(const std::exception_ptr& error) {
    if (!error)
        return QStringLiteral("Exception");
    try {
        std::rethrow_exception(error);
    } catch (const Exception& exception) {
        return exception.typeName();
    } catch (...) {
        return QStringLiteral("Exception");
    }
}

// Log lines carry only the first 8 of a key's 64 digits, so two entries that agree in those 8 look
// alike there.
QString shortForm(const QString& key) {
    return key.left(8);
}

} // namespace

// The one-slot gate every change passes through; waiting for it can be cancelled.
class LanPeerStore::Gate {
public:
    void acquire(const CancellationToken& token) {
        // Taking and dropping the mutex makes the cancellation wait until a waiter that has just
        // checked its condition is really asleep; otherwise the notification could be lost. The
        // registration is declared before the lock, so the mutex is already free when the
        // registration is destroyed.
        CancellationRegistration registration = token.onCancel([this] {
            { std::lock_guard lock(mutex_); }
            released_.notify_all();
        });
        std::unique_lock lock(mutex_);
        released_.wait(lock, [&] { return !busy_ || token.isCancellationRequested(); });
        // Checked before busy_ is set: a cancelled caller leaves without the gate, even a free
        // one, and must not release it.
        if (token.isCancellationRequested())
            throw OperationCanceled();
        busy_ = true;
    }
    bool tryAcquire() {
        std::lock_guard lock(mutex_);
        if (busy_)
            return false;
        busy_ = true;
        return true;
    }
    void release() {
        {
            std::lock_guard lock(mutex_);
            busy_ = false;
        }
        released_.notify_all();
    }

private:
    std::mutex mutex_;
    std::condition_variable released_;
    bool busy_ = false;
};

LanPeerStore::Files LanPeerStore::Files::system() {
    Files files;
    files.write = [](const QString& path, const QByteArray& bytes) {
        SettingsFiles::makeDirectory(QFileInfo(path).absolutePath());
        SyncFiles::writeAtomically(path, bytes, true);
    };
    files.remove = [](const QString& path) {
        if (::unlink(LocalPath::encode(path).constData()) != 0 && errno != ENOENT)
            SettingsFiles::throwErrno(errno, path);
    };
    return files;
}

LanPeerStore::LanPeerStore(const QString& dataDirectory, const QByteArray& syncKey,
                           const LanPairingData& data, bool persisted, ITimeProvider* time, TransferLog* log,
                           Files files)
    : files_(std::move(files)), gate_(std::make_unique<Gate>()) {
    if (dataDirectory.isEmpty())
        throw ArgumentException(QStringLiteral("dataDirectory"),
                                QStringLiteral("Katalog danych nie może być pusty."));
    if (syncKey.isNull())
        throw ArgumentNullException(QStringLiteral("syncKey"));
    if (data.privateKey.isNull())
        throw ArgumentNullException(QStringLiteral("data.PrivateKey"));
    if (!time)
        throw ArgumentNullException(QStringLiteral("time"));
    if (!log)
        throw ArgumentNullException(QStringLiteral("log"));
    if (syncKey.isEmpty())
        throw ArgumentException(QStringLiteral("syncKey"),
                                QStringLiteral("Klucz synchronizacji nie może być pusty."));
    // All arguments are checked before any secret is copied, since the destructor, and with it the
    // wipe, does not run when a constructor throws.
    for (const LanPeer& peer : data.peers)
        LanPairingFile::validatePeer(peer);
    if (!files_.write || !files_.remove)
        throw ArgumentNullException(QStringLiteral("files"));
    dataDirectory_ = dataDirectory;
    path_ = pathIn(dataDirectory);
    syncKey_ = ownCopy(syncKey);
    time_ = time;
    log_ = log;
    LanPairingData own = data;
    // Later snapshots are copies of this data and share this one private key buffer, which is why
    // zeroIfDisposed() reaches them all with a single wipe.
    own.privateKey = ownCopy(data.privateKey);
    state_.store(std::make_shared<const State>(State{std::move(own), persisted}), std::memory_order_release);
}

LanPeerStore::~LanPeerStore() {
    dispose();
}

QString LanPeerStore::pathIn(const QString& dataDirectory) {
    if (dataDirectory.isEmpty())
        throw ArgumentException(QStringLiteral("dataDirectory"),
                                QStringLiteral("Katalog danych nie może być pusty."));
    return QDir(dataDirectory).filePath(QStringLiteral("sync-lan.bin"));
}

LanPeerStore::State LanPeerStore::current() const {
    // The returned copy still shares the private key's buffer, so a caller who keeps it past the
    // store's disposal finds zero bytes there.
    return *state_.load(std::memory_order_acquire);
}

std::optional<LanPeer> LanPeerStore::find(const QByteArray& keyBytes) const {
    const std::shared_ptr<const State> state = state_.load(std::memory_order_acquire);
    std::optional<LanPeer> found;
    // Every entry is compared in full, so the time says nothing about which one matched.
    for (const LanPeer& peer : state->data.peers) {
        const bool same =
            peer.keyBytes.size() == keyBytes.size() &&
            CRYPTO_memcmp(peer.keyBytes.constData(), keyBytes.constData(), std::size_t(keyBytes.size())) == 0;
        if (same && !found)
            found = peer;
    }
    return found;
}

std::optional<LanPeer> LanPeerStore::find(const QString& key) const {
    if (key.isNull())
        throw ArgumentNullException(QStringLiteral("key"));
    const std::shared_ptr<const State> state = state_.load(std::memory_order_acquire);
    const qsizetype index = indexOf(state->data.peers, key);
    if (index < 0)
        return std::nullopt;
    return state->data.peers[index];
}

void LanPeerStore::addOrReplace(const LanPeer& peer, const CancellationToken& token) {
    LanPairingFile::validatePeer(peer);
    run(
        [&] {
            const std::shared_ptr<const State> state = state_.load(std::memory_order_acquire);
            QList<LanPeer> peers = state->data.peers;
            const qsizetype index = indexOf(peers, peer.key());
            if (index < 0) {
                // The limit concerns new keys only: with 32 entries an unknown key is refused,
                // while a known one can still be replaced.
                if (peers.size() >= maxPeers)
                    throw LanSyncException(LanError::PeerLimit);
                peers.append(peer);
            } else {
                LanPeer replacement = peer;
                replacement.sharePasswords = peers[index].sharePasswords;
                if (replacement.extra->isEmpty())
                    replacement.extra = peers[index].extra;
                peers[index] = replacement;
            }
            LanPairingData data = state->data;
            data.peers = peers;
            // A failed write throws from here, so the snapshot and unsaved_ stay as they were.
            write(data, token);
            publish(State{std::move(data), true});
            // The file now holds the whole snapshot, including any earlier change that had been
            // kept in memory only, such as a last sync time or the serving switch.
            unsaved_ = false;
            log(QStringLiteral("paired ") + shortForm(peer.key()) + QStringLiteral(" saved"));
            return Outcome{true, false};
        },
        false, token);
}

void LanPeerStore::update(const QString& key, const std::function<LanPeer(const LanPeer&)>& change,
                          bool persistNow, const CancellationToken& token) {
    if (key.isNull())
        throw ArgumentNullException(QStringLiteral("key"));
    if (!change)
        throw ArgumentNullException(QStringLiteral("change"));
    // After disposal a best-effort update does nothing quietly, while one with persistNow throws
    // ObjectDisposedException.
    run(
        [&] {
            const std::shared_ptr<const State> state = state_.load(std::memory_order_acquire);
            const qsizetype index = indexOf(state->data.peers, key);
            if (index < 0)
                return Outcome{};
            const LanPeer& old = state->data.peers[index];
            // The callback runs with the gate held, so it must not call a changing method of this
            // store: that call would wait for the gate its own thread is holding. Whatever it
            // throws reaches the caller and changes nothing.
            const LanPeer updated = change(old);
            LanPairingFile::validatePeer(updated);
            if (updated.keyBytes != old.keyBytes)
                throw InvalidOperationException(
                    QStringLiteral("Zmiana wpisu sparowanego komputera nie może zmienić jego klucza."));
            if (updated == old)
                return Outcome{};
            LanPairingData data = state->data;
            data.peers[index] = updated;
            // With no pairing file yet, even a persistNow change stays in memory; the next
            // addOrReplace() writes it along with the rest.
            if (persistNow && state->persisted) {
                write(data, token);
                publish(State{std::move(data), true});
                unsaved_ = false;
            } else {
                const bool persisted = state->persisted;
                publish(State{data, persisted});
                // Marked before the attempt, so a write that fails in any way leaves the change
                // for flush(). Without a file there is nothing to bring up to date, and the mark
                // stays false.
                unsaved_ = persisted;
                if (persisted && tryWrite(data))
                    unsaved_ = false;
            }
            return Outcome{true, false};
        },
        !persistNow, token);
}

void LanPeerStore::setServing(bool serving, const CancellationToken& token) {
    run(
        [&] {
            const std::shared_ptr<const State> state = state_.load(std::memory_order_acquire);
            if (state->data.serving == serving)
                return Outcome{};
            LanPairingData data = state->data;
            data.serving = serving;
            // Without a pairing the switch lives in memory until the first one is written.
            if (state->persisted)
                write(data, token);
            publish(State{std::move(data), state->persisted});
            unsaved_ = false;
            return Outcome{true, false};
        },
        false, token);
}

bool LanPeerStore::remove(const QString& key, const CancellationToken& token) {
    if (key.isNull())
        throw ArgumentNullException(QStringLiteral("key"));
    return run(
        [&] {
            const std::shared_ptr<const State> state = state_.load(std::memory_order_acquire);
            const qsizetype index = indexOf(state->data.peers, key);
            // An unknown key is no error and raises no event; the result is true only if the list
            // was empty already.
            if (index < 0)
                return Outcome{false, state->data.peers.isEmpty()};
            LanPairingData data = state->data;
            data.peers.removeAt(index);
            if (data.peers.isEmpty()) {
                // The file goes before the snapshot changes, so a failed delete keeps the pairing
                // in both places. The identity and the serving switch stay in memory, and a later
                // pairing is saved with the same identity.
                deleteFile(token);
                publish(State{std::move(data), false});
                unsaved_ = false;
                log(QStringLiteral("last pairing removed, file deleted"));
                return Outcome{true, true};
            }
            if (state->persisted)
                write(data, token);
            publish(State{std::move(data), state->persisted});
            unsaved_ = false;
            log(QStringLiteral("pairing ") + shortForm(key) + QStringLiteral(" removed"));
            return Outcome{true, false};
        },
        false, token);
}

void LanPeerStore::removeAll(const CancellationToken& token) {
    run(
        [&] {
            const std::shared_ptr<const State> state = state_.load(std::memory_order_acquire);
            deleteFile(token);
            LanPairingData data = state->data;
            data.peers.clear();
            publish(State{std::move(data), false});
            unsaved_ = false;
            log(QStringLiteral("all pairings removed, file deleted"));
            // state is still the snapshot from before the change, so handlers run only if there
            // was a file or a paired computer to remove.
            return Outcome{state->persisted || !state->data.peers.isEmpty(), false};
        },
        false, token);
}

void LanPeerStore::flush() {
    try {
        run(
            [&] {
                const std::shared_ptr<const State> state = state_.load(std::memory_order_acquire);
                // unsaved_ is guarded by the gate, so it is read here inside the work and not
                // before run(). A failed write leaves it set for the next flush.
                if (unsaved_ && state->persisted && tryWrite(state->data))
                    unsaved_ = false;
                return Outcome{};
            },
            true, CancellationToken::none());
    } catch (const std::bad_alloc&) {
        throw;
    } catch (...) {
        log(QStringLiteral("flush failed: ") + typeNameOf(std::current_exception()));
    }
}

int LanPeerStore::connectChanged(std::function<void()> handler) {
    std::lock_guard lock(handlersMutex_);
    const int id = nextHandler_++;
    handlers_.emplace(id, std::move(handler));
    return id;
}

// A change already being announced works on its own copy of the handlers, so this one may still be
// called once after it is disconnected.
void LanPeerStore::disconnectChanged(int id) {
    std::lock_guard lock(handlersMutex_);
    handlers_.erase(id);
}

// Does not save anything: call flush() first, or changes still marked unsaved are lost. Calling it
// again is harmless.
void LanPeerStore::dispose() {
    disposed_.store(true, std::memory_order_release);
    zeroIfDisposed();
}

bool LanPeerStore::run(const std::function<Outcome()>& work, bool tolerateDisposal,
                       const CancellationToken& token) {
    gate_->acquire(token);
    Outcome outcome;
    try {
        // Checked after the gate is taken, since the store may have been disposed during the wait.
        // A disposal that comes later, while the work runs, finds the gate busy and leaves the
        // keys intact until the work ends.
        if (disposed_.load(std::memory_order_acquire)) {
            if (!tolerateDisposal)
                throw ObjectDisposedException(QStringLiteral("LanPeerStore"));
        } else {
            outcome = work();
        }
    } catch (...) {
        gate_->release();
        // Must follow the release, because zeroIfDisposed() takes the gate itself; this is how an
        // operation finishes the wipe that a disposal during its work had to skip.
        zeroIfDisposed();
        throw;
    }
    gate_->release();
    zeroIfDisposed();
    // Raised after the release so that a handler can itself change the store.
    if (outcome.changed)
        raiseChanged();
    return outcome.result;
}

void LanPeerStore::write(const LanPairingData& data, const CancellationToken& token) {
    // Sealed once, so both attempts write the same bytes. The caller must hold the gate, which
    // keeps syncKey_ from being wiped meanwhile.
    const QByteArray sealed = LanPairingFile::seal(data, syncKey_);
    retryOnce([&] { files_.write(path_, sealed); }, token);
}

bool LanPeerStore::tryWrite(const LanPairingData& data) {
    try {
        write(data, CancellationToken::none());
        // Only LanSyncException, the form a second disk failure takes, becomes false; other
        // exceptions pass through to the caller.
        return true;
    } catch (const LanSyncException& error) {
        log(QStringLiteral("saving changes failed (") + typeNameOf(error.inner()) +
            QStringLiteral("), kept in memory"));
        return false;
    }
}

void LanPeerStore::deleteFile(const CancellationToken& token) {
    retryOnce([&] { files_.remove(path_); }, token);
}

// Only FileSystemException earns the second attempt; anything else leaves at once. A second
// failure becomes LanError::Storage with the original inside. The gate stays held during the
// pause, so other changes wait as well.
void LanPeerStore::retryOnce(const std::function<void()>& action, const CancellationToken& token) {
    token.throwIfCancelled();
    try {
        action();
        return;
    } catch (const FileSystemException&) {
    }
    pause(retryPause, token);
    try {
        action();
    } catch (const FileSystemException&) {
        throw LanSyncException(LanError::Storage, std::nullopt, std::current_exception());
    }
}

void LanPeerStore::pause(TimeSpan span, const CancellationToken& token) {
    struct Waiter {
        std::mutex mutex;
        std::condition_variable done;
        bool elapsed = false;
    };
    // Shared with both callbacks, because either may still run after this method has returned or
    // thrown.
    auto waiter = std::make_shared<Waiter>();
    TimerHandle timer = time_->schedule(span, [waiter] {
        {
            std::lock_guard lock(waiter->mutex);
            waiter->elapsed = true;
        }
        waiter->done.notify_all();
    });
    CancellationRegistration registration = token.onCancel([waiter] {
        { std::lock_guard lock(waiter->mutex); }
        waiter->done.notify_all();
    });
    bool elapsed = false;
    {
        std::unique_lock lock(waiter->mutex);
        waiter->done.wait(lock, [&] { return waiter->elapsed || token.isCancellationRequested(); });
        elapsed = waiter->elapsed;
    }
    timer->dispose();
    // When the time ran out and the token was cancelled together, the elapsed time wins and the
    // retry goes ahead.
    if (!elapsed)
        throw OperationCanceled();
}

// Call with the gate held: two changes built from the same snapshot would otherwise overwrite each
// other. Readers holding the old snapshot keep it alive until they finish.
void LanPeerStore::publish(State state) {
    state_.store(std::make_shared<const State>(std::move(state)), std::memory_order_release);
}

void LanPeerStore::raiseChanged() {
    // Handlers run from a copy, without handlersMutex_, so they can connect or disconnect others.
    // The map's order makes them run in the order they were connected.
    std::vector<std::function<void()>> handlers;
    {
        std::lock_guard lock(handlersMutex_);
        for (const auto& [id, handler] : handlers_)
            handlers.push_back(handler);
    }
    for (const auto& handler : handlers) {
        try {
            handler();
        } catch (const std::bad_alloc&) {
            throw;
        } catch (...) {
            log(QStringLiteral("change handler failed: ") + typeNameOf(std::current_exception()));
        }
    }
}

void LanPeerStore::zeroIfDisposed() {
    // A busy gate means its holder will come here after releasing it, so giving up does not lose
    // the wipe.
    if (!disposed_.load(std::memory_order_acquire) || !gate_->tryAcquire())
        return;
    wipeShared(syncKey_);
    wipeShared(state_.load(std::memory_order_acquire)->data.privateKey);
    gate_->release();
}

qsizetype LanPeerStore::indexOf(const QList<LanPeer>& peers, const QString& key) {
    for (qsizetype i = 0; i < peers.size(); ++i) {
        if (peers[i].key().compare(key, Qt::CaseInsensitive) == 0)
            return i;
    }
    return -1;
}

void LanPeerStore::log(const QString& message) const {
    log_->write(QStringLiteral("pairing file: ") + message, QStringLiteral("lan"));
}

} // namespace qb
