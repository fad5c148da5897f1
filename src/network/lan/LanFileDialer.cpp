/*
 * Runs one file request against a paired computer, from looking up its entry to storing the
 * address that worked. fileRequest registers with the tracker, waits for a place among that
 * computer's connections, connects, checks the greeting, hands the connection to the caller's
 * function and closes it. The tracker is shared by running requests and dispose(), which marks it
 * stopped, cancels its source and waits for the count to reach zero. Cancellation by the caller
 * and stopping by dispose() arrive through one linked token and are told apart afterwards.
 */
#include "network/lan/LanFileDialer.h"

#include "core/Exception.h"
#include "core/RuntimeExceptions.h"
#include "core/logging/TransferLog.h"
#include "core/scheduling/SystemTimeProvider.h"
#include "network/lan/DeviceIdentity.h"
#include "network/lan/LanConnection.h"
#include "network/lan/LanExceptions.h"
#include "network/lan/LanFilesWire.h"
#include "network/lan/LanPeerSlots.h"
#include "network/lan/LanPeerStore.h"
#include "network/lan/LanWire.h"

#include <openssl/crypto.h>

#include <condition_variable>
#include <mutex>

namespace qb {

// Kept by shared pointer because dispose() may stop waiting before a request ends; the request's
// own reference then keeps the mutex and count alive for its last decrement. The mutex guards
// running and stopped.
struct LanFileDialer::Tracker {
    std::mutex mutex;
    std::condition_variable changed;
    int running = 0;
    bool stopped = false;
    CancellationSource stop;
};

LanFileDialer::LanFileDialer(Options options)
    : options_(std::move(options)), tracker_(std::make_shared<Tracker>()) {
    if (!options_.identity)
        throw ArgumentNullException(QStringLiteral("identity"));
    if (!options_.peers)
        throw ArgumentNullException(QStringLiteral("peers"));
    if (!options_.time)
        options_.time = &SystemTimeProvider::instance();
    if (!options_.slots)
        options_.slots = LanPeerSlots::create();
    if (!options_.connect) {
        // Copies what it needs instead of capturing this. It has to follow the time default above,
        // because the pointer is copied as it stands here.
        options_.connect = [identity = options_.identity, timeouts = options_.timeouts,
                            time = options_.time](const LanPeer& peer, const CancellationToken& token) {
            return connectStored(peer, identity, timeouts, time, token);
        };
    }
}

LanFileDialer::~LanFileDialer() {
    dispose();
}

std::unique_ptr<LanConnection> LanFileDialer::connectStored(const LanPeer& peer,
                                                            const std::shared_ptr<DeviceIdentity>& identity,
                                                            const LanTimeouts& timeouts, ITimeProvider* time,
                                                            const CancellationToken& token) {
    const std::optional<LanAddress> address = peer.address ? LanAddress::parse(*peer.address) : std::nullopt;
    const std::optional<LanAddress> ipv4 = address ? address->toIPv4() : std::nullopt;
    // A missing, unparsable or non-IPv4 address, or a port outside 1 to 65535, fails before any
    // connection is tried. The range check also keeps the cast to 16 bits from changing the
    // number: 65537 would become 1.
    if (!ipv4 || peer.port <= 0 || peer.port > 65535)
        throw LanSyncException(LanError::Unreachable);
    const QByteArray expected = peer.keyBytes;
    const LanPeerPredicate pinned = [expected](const QByteArray& fingerprint) {
        // Sizes are compared first because CRYPTO_memcmp reads the given length from both buffers.
        // Its running time does not depend on where the bytes differ.
        return fingerprint.size() == expected.size() &&
               CRYPTO_memcmp(fingerprint.constData(), expected.constData(), std::size_t(expected.size())) ==
                   0;
    };
    return LanConnection::connect(LanEndpoint{*ipv4, std::uint16_t(peer.port)}, identity, pinned, true,
                                  timeouts.syncConnectPerCandidate, timeouts.handshake, token, time);
}

void LanFileDialer::fileRequest(const QString& key, const Request& request, const CancellationToken& token) {
    if (!request)
        throw ArgumentNullException(QStringLiteral("request"));
    const std::optional<LanPeer> peer = options_.peers->find(key);
    if (!peer)
        throw LanSyncException(LanError::NotPaired);
    {
        // The check and the count share one lock, so a request is either counted before dispose()
        // waits or sees stopped and fails; it cannot slip in between.
        std::lock_guard lock(tracker_->mutex);
        if (tracker_->stopped)
            throw LanSyncException(LanError::Interrupted);
        ++tracker_->running;
    }
    const std::shared_ptr<Tracker> tracker = tracker_;
    // Declared before the connection, so it is destroyed after it: running goes down once the
    // connection object is gone. The notification wakes a waiting dispose().
    struct Untrack {
        Tracker& tracker;
        ~Untrack() {
            {
                std::lock_guard lock(tracker.mutex);
                --tracker.running;
            }
            tracker.changed.notify_all();
        }
    } untrack{*tracker};
    const CancellationSource linked = CancellationSource::createLinked({token, tracker->stop.token()});
    std::unique_ptr<LanConnection> connection;
    try {
        const std::unique_ptr<LanPeerSlots::Lease> place = options_.slots->enter(key, linked.token());
        connection = options_.connect(*peer, linked.token());
        const LanMessage greeting = LanFilesWire::receive(*connection, QStringLiteral("/"), linked.token());
        // Checked before the caller's function runs, so a request is not sent to a computer with
        // no common version.
        if (greeting.type() != QLatin1String("welcome") || !LanWire::commonVersion(greeting))
            throw LanSyncException(LanError::UnsupportedVersion, connection->remote().address);
        request(*connection, linked.token());
        // In order, and waiting for the other side's close: its server has given back this
        // computer's place by then, so the next call of the two this computer may run is
        // never turned away.
        connection->close(options_.timeouts.closeDrain);
        remember(*peer, connection->remote());
    } catch (const OperationCanceled&) {
        if (connection)
            connection->dispose();
        // The linked token does not say who ended it. If the caller's own token is cancelled the
        // cancellation passes through, even when dispose() came too; otherwise it was the stop,
        // reported as Interrupted with the cause kept inside.
        if (token.isCancellationRequested())
            throw;
        throw LanSyncException(LanError::Interrupted, std::nullopt, std::current_exception());
    } catch (const ObjectDisposedException&) {
        if (connection)
            connection->dispose();
        throw LanSyncException(LanError::Interrupted, std::nullopt, std::current_exception());
    } catch (...) {
        if (connection)
            connection->dispose();
        throw;
    }
}

void LanFileDialer::remember(const LanPeer& peer, const LanEndpoint& used) {
    try {
        const std::optional<LanAddress> ipv4 = used.address.toIPv4();
        if (!ipv4)
            return;
        const QString address = ipv4->toString();
        // Most requests reach the computer where it was last time; that is not written again.
        if (peer.address == address && peer.port == used.port)
            return;
        options_.peers->update(
            peer.key(),
            [&](const LanPeer& current) {
                // Copies the current entry and changes just address and port, so other edits made
                // during the request survive.
                LanPeer changed = current;
                changed.address = address;
                changed.port = used.port;
                return changed;
            },
            false, {});
    } catch (const std::bad_alloc&) {
        throw;
    } catch (const Exception& error) {
        (options_.log ? *options_.log : TransferLog::shared())
            .write(QStringLiteral("file request: remembering the address failed (%1)").arg(error.typeName()),
                   QStringLiteral("lan"));
    }
}

void LanFileDialer::dispose() {
    {
        std::lock_guard lock(tracker_->mutex);
        // A repeated call, such as the destructor's after an explicit dispose(), returns at once
        // without waiting a second time.
        if (tracker_->stopped)
            return;
        tracker_->stopped = true;
    }
    // Cancelled with the mutex free, because requests that end as a result need it to count
    // themselves out.
    tracker_->stop.cancel();
    std::unique_lock lock(tracker_->mutex);
    const auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(options_.timeouts.stopWait);
    // Ends at zero running requests or when the time is up, whichever comes first; running out of
    // time is not reported.
    tracker_->changed.wait_for(lock, wait, [this] { return tracker_->running == 0; });
}

} // namespace qb
