#pragma once

#include "core/CancellationToken.h"
#include "core/scheduling/ITimeProvider.h"
#include "network/lan/LanPeer.h"

#include <QByteArray>
#include <QString>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>

namespace qb {

class TransferLog;

// Owns this computer's pairing data while the LAN service runs: the identity, the
// serving switch and the paired computers. Look-ups read an immutable snapshot and never
// wait; changes pass one at a time through a one-slot gate and replace the snapshot only
// after the sealed pairing file has been written (one retry after 100 ms on the clock).
// Best-effort updates (last pull, last export, last address) stay in memory when the
// disk refuses them and go out with the next write or flush. Every operation blocks its
// caller; call it off the UI thread. Disposal wipes the store's sync key and private key.
class LanPeerStore {
public:
    struct State {
        LanPairingData data;
        bool persisted = false; // the pairing file holds this identity
        bool operator==(const State&) const = default;
    };

    // The file steps, replaceable so tests can make the disk fail: write replaces the
    // file in one step, remove deletes it (a missing file counts as deleted). Failures
    // are FileSystemException.
    struct Files {
        std::function<void(const QString& path, const QByteArray& bytes)> write;
        std::function<void(const QString& path)> remove;
        // Creates the directory if missing and writes through SyncFiles::writeAtomically,
        // owner-only and flushed.
        static Files system();
    };

    // Argument errors: an empty data directory ("dataDirectory"), a null time or log, an
    // empty sync key ("syncKey"), missing private key or invalid entries. The store keeps
    // copies of the sync key and the private key; the caller may wipe its own.
    LanPeerStore(const QString& dataDirectory, const QByteArray& syncKey, const LanPairingData& data,
                 bool persisted, ITimeProvider* time, TransferLog* log, Files files = Files::system());
    ~LanPeerStore();
    LanPeerStore(const LanPeerStore&) = delete;
    LanPeerStore& operator=(const LanPeerStore&) = delete;

    // dataDirectory/sync-lan.bin; an empty directory is an argument error.
    static QString pathIn(const QString& dataDirectory);
    static constexpr int maxPeers = 32;
    static constexpr TimeSpan retryPause = std::chrono::milliseconds(100);

    State current() const;
    // Compares every entry in constant time, whatever matches.
    std::optional<LanPeer> find(const QByteArray& keyBytes) const;
    // The entry whose hexadecimal key equals key in any letter case; a null key is an
    // argument-null error.
    std::optional<LanPeer> find(const QString& key) const;

    // Appends a new computer (PeerLimit past 32) or replaces one at its place, keeping its
    // share-passwords choice and, when the new entry brings none, its unknown keys.
    void addOrReplace(const LanPeer& peer, const CancellationToken& token);
    // persistNow: written at once (errors reach the caller); otherwise a best-effort write
    // whose failure keeps the change in memory, unsaved. A change of key is refused.
    void update(const QString& key, const std::function<LanPeer(const LanPeer&)>& change, bool persistNow,
                const CancellationToken& token);
    void setServing(bool serving, const CancellationToken& token);
    // True when no paired computer is left afterwards.
    bool remove(const QString& key, const CancellationToken& token);
    void removeAll(const CancellationToken& token);
    // Writes an unsaved change; never fails.
    void flush();

    // Runs after every operation that changed the state, outside the gate, on the
    // operation's thread; a handler that throws is logged. Returns an id for disconnect.
    int connectChanged(std::function<void()> handler);
    void disconnectChanged(int id);

    // The key the file is sealed with (shared bytes: zero after disposal).
    QByteArray syncKey() const { return syncKey_; }
    void dispose();

private:
    struct Outcome {
        bool changed = false;
        bool result = false;
    };
    class Gate;

    bool run(const std::function<Outcome()>& work, bool tolerateDisposal, const CancellationToken& token);
    void write(const LanPairingData& data, const CancellationToken& token);
    bool tryWrite(const LanPairingData& data);
    void deleteFile(const CancellationToken& token);
    void retryOnce(const std::function<void()>& action, const CancellationToken& token);
    void pause(TimeSpan span, const CancellationToken& token);
    void publish(State state);
    void raiseChanged();
    void zeroIfDisposed();
    static qsizetype indexOf(const QList<LanPeer>& peers, const QString& key);
    void log(const QString& message) const;

    QString dataDirectory_;
    QString path_;
    QByteArray syncKey_;
    ITimeProvider* time_;
    TransferLog* log_;
    Files files_;
    std::unique_ptr<Gate> gate_;
    std::atomic<std::shared_ptr<const State>> state_;
    std::atomic<bool> disposed_{false};
    bool unsaved_ = false; // under the gate
    mutable std::mutex handlersMutex_;
    std::map<int, std::function<void()>> handlers_;
    int nextHandler_ = 0;
};

} // namespace qb
