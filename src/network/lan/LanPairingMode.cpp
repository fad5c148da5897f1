/*
 * Decides whether a pairing may start, either dialed by the local user through connect or asked
 * for by another computer through handleIncoming, and follows the one running session to its end.
 * An accepted session is kept in active_ until it reports back through sessionEnded, which frees
 * the slot and updates the counters that the next request is checked against. mutex_ guards this
 * state and handlersMutex_ the handler maps, while the interface list is an immutable snapshot
 * swapped atomically. The window is closed by dispose, which waits for the session, or by
 * abortForStop, which does not.
 */
#include "network/lan/LanPairingMode.h"

#include "core/RuntimeExceptions.h"
#include "core/logging/TransferLog.h"
#include "network/lan/ILanNetwork.h"
#include "network/lan/LanAddresses.h"
#include "network/lan/LanConnection.h"
#include "network/lan/LanDiscovery.h"
#include "network/lan/LanExceptions.h"
#include "network/lan/LanMessage.h"
#include "network/lan/LanPeerStore.h"
#include "network/lan/LanWire.h"
#include "network/lan/PairingContext.h"
#include "network/lan/PairingSession.h"

#include <algorithm>
#include <thread>

namespace qb {

namespace {

// Only the type name goes to the log, not the message text; exceptions from outside the program's
// own hierarchy appear as "exception".
QString errorName(const std::exception& error) {
    if (const auto* own = dynamic_cast<const Exception*>(&error))
        return own->typeName();
    return QStringLiteral("exception");
}

bool isLoopback(const LanAddress& address) {
    return address.isIPv4() && (address.ipv4Value() >> 24) == 127;
}

} // namespace

// Discovery and the leave step are not checked because the window works without them. subscribe
// cannot move into the constructor: weak_from_this yields a usable pointer only once a shared_ptr
// owns the object.
std::shared_ptr<LanPairingMode> LanPairingMode::create(const LanPairingModeOptions& options) {
    if (!options.identity)
        throw ArgumentNullException(QStringLiteral("options.Identity"));
    if (!options.peers)
        throw ArgumentNullException(QStringLiteral("options.Peers"));
    if (!options.network)
        throw ArgumentNullException(QStringLiteral("options.Network"));
    if (!options.time)
        throw ArgumentNullException(QStringLiteral("options.Time"));
    if (!options.log)
        throw ArgumentNullException(QStringLiteral("options.Log"));
    std::shared_ptr<LanPairingMode> mode(new LanPairingMode(options));
    mode->subscribe();
    return mode;
}

// The interface list given in the options serves until the first successful refresh replaces it.
LanPairingMode::LanPairingMode(const LanPairingModeOptions& options)
    : options_(options), interfaces_(std::make_shared<const QList<LanInterface>>(options.interfaces)),
      closedSignal_(std::make_shared<PairingCompletion>()) {}

// Covers a window that is dropped without being closed; after a close this does nothing.
LanPairingMode::~LanPairingMode() {
    unsubscribe();
}

void LanPairingMode::subscribe() {
    if (!options_.discovery)
        return;
    // A weak pointer, so that the handler held by discovery does not keep the window alive.
    std::weak_ptr<LanPairingMode> weak = weak_from_this();
    discoverySubscription_ = options_.discovery->connectChanged([weak] {
        if (const auto self = weak.lock())
            self->raiseChanged();
    });
}

void LanPairingMode::unsubscribe() {
    // The exchange hands the id to exactly one caller, so the destructor, close and abortForStop
    // may all come here, even at the same time, and the handler is disconnected once.
    const int id = discoverySubscription_.exchange(-1);
    if (id >= 0 && options_.discovery)
        options_.discovery->disconnectChanged(id);
}

void LanPairingMode::log(const QString& line) const {
    options_.log->write(line, QStringLiteral("lan"));
}

bool LanPairingMode::isClosed() const {
    std::lock_guard lock(mutex_);
    return closed_;
}

int LanPairingMode::failedAttempts() const {
    std::lock_guard lock(mutex_);
    return failedAttempts_;
}

std::shared_ptr<IPairingSession> LanPairingMode::active() const {
    std::lock_guard lock(mutex_);
    return active_;
}

QList<LanInterface> LanPairingMode::interfaces() const {
    return *interfaces_.load();
}

QList<LanDiscoveredDevice> LanPairingMode::devices() const {
    return options_.discovery ? options_.discovery->devices() : QList<LanDiscoveredDevice>();
}

int LanPairingMode::connectChanged(std::function<void()> handler) {
    std::lock_guard lock(handlersMutex_);
    // Both kinds of handler draw from one counter, so an id is unique across the two maps.
    const int id = nextHandler_++;
    changedHandlers_.emplace(id, std::move(handler));
    return id;
}

// A handler can still be called once after this returns if raiseChanged had already copied it.
void LanPairingMode::disconnectChanged(int id) {
    std::lock_guard lock(handlersMutex_);
    changedHandlers_.erase(id);
}

int LanPairingMode::connectIncomingSession(
    std::function<void(const std::shared_ptr<IPairingSession>&)> handler) {
    std::lock_guard lock(handlersMutex_);
    const int id = nextHandler_++;
    incomingHandlers_.emplace(id, std::move(handler));
    return id;
}

void LanPairingMode::disconnectIncomingSession(int id) {
    std::lock_guard lock(handlersMutex_);
    incomingHandlers_.erase(id);
}

// Works on a copy taken under the lock, so a handler may connect or disconnect handlers itself;
// handlersMutex_ is not recursive and would deadlock otherwise.
void LanPairingMode::raiseChanged() {
    std::vector<std::function<void()>> handlers;
    {
        std::lock_guard lock(handlersMutex_);
        for (const auto& [id, handler] : changedHandlers_)
            handlers.push_back(handler);
    }
    for (const auto& handler : handlers) {
        // Each handler has its own try block, so one that fails does not keep the rest from being
        // told. Lack of memory is not logged, since building the line would allocate again.
        try {
            handler();
        } catch (const std::bad_alloc&) {
        } catch (const std::exception& failure) {
            log(QStringLiteral("pairing window: change handler failed (%1)").arg(errorName(failure)));
        } catch (...) {
        }
    }
}

// A loopback address is accepted only if the current interface list holds a loopback address
// itself.
bool LanPairingMode::knownOnLink(const LanAddress& address) const {
    const QList<LanInterface> current = interfaces();
    if (LanAddresses::isOnLink(address, current))
        return true;
    return isLoopback(address) && std::any_of(current.cbegin(), current.cend(), [](const LanInterface& face) {
               return isLoopback(face.address);
           });
}

// The caller must hold mutex_. The flag is needed because lastFailure_ starts at 0, which a
// monotonic clock still near zero would take for a recent failure. The cooldown ends exactly when
// the elapsed time equals it.
bool LanPairingMode::coolingDownLocked() const {
    return failureRecorded_ && options_.time->monotonicNow() - lastFailure_ < options_.timeouts.cooldown;
}

std::shared_ptr<const PairingContext> LanPairingMode::sessionContext() {
    auto context = std::make_shared<PairingContext>();
    context->identity = options_.identity;
    context->peers = options_.peers;
    context->name = options_.localName;
    context->platform = options_.platform;
    context->appVersion = options_.appVersion;
    context->port = options_.localPort;
    context->network = options_.network;
    context->timeouts = options_.timeouts;
    context->time = options_.time;
    context->log = options_.log;
    // Weak, because active_ already owns the session; a strong pointer back would keep both alive
    // for good.
    context->host = std::weak_ptr<IPairingHost>(weak_from_this());
    context->stopping = options_.stopping;
    return context;
}

// Reports a refusal by throwing, as the caller is the local user's side. The failed attempts and
// the cooldown hold here as well, but declined_ and uncountedRequests_ are not consulted.
std::shared_ptr<IPairingSession> LanPairingMode::connect(const std::optional<LanEndpoint>& endpoint) {
    if (!endpoint)
        throw ArgumentNullException(QStringLiteral("endpoint"));
    if (endpoint->port < 1) {
        throw ArgumentOutOfRangeException(QStringLiteral("endpoint.Port"), QString::number(endpoint->port),
                                          QStringLiteral("Port musi być większy od zera."));
    }
    const LanAddress address = LanAddresses::toIPv4(endpoint->address);
    if (!knownOnLink(address))
        throw LanSyncException(LanError::OffLink, address);
    std::shared_ptr<IPairingSession> session;
    {
        std::lock_guard lock(mutex_);
        // Tested under the same lock in which dispose sets the flag: either this call sees the
        // closed window, or dispose finds the new session in active_ and ends it.
        if (closed_)
            throw ObjectDisposedException(QStringLiteral("LanPairingMode"));
        // Tested before the cooldown, the reverse of handleIncoming. Right after the third
        // failure, dialing reports TooManyAttempts, while an incoming request is still told Busy
        // until the cooldown is over.
        if (failedAttempts_ >= PairingSnapshot::maxAttemptsPerWindow)
            throw LanSyncException(LanError::TooManyAttempts, address);
        if (active_ || coolingDownLocked())
            throw LanSyncException(LanError::Busy, address);
        // The lock spans both the start and the assignment. A session that ends at once on another
        // thread waits in sessionEnded until active_ points to it, and so is cleared properly.
        session = PairingSession::startInitiator(LanEndpoint{address, endpoint->port}, sessionContext());
        active_ = session;
    }
    log(QStringLiteral("pairing window: dialing"));
    raiseChanged();
    return session;
}

// Blocks the server's thread until the session has ended or the token is cancelled; a refused
// request returns as soon as the refusal has been handed over.
void LanPairingMode::handleIncoming(const std::shared_ptr<LanConnection>& connection, const LanMessage& hello,
                                    const CancellationToken& token) {
    if (!connection)
        throw ArgumentNullException(QStringLiteral("connection"));
    std::optional<LanError> refusal;
    try {
        // Called only for its checks, with the result dropped. A malformed hello is refused
        // whatever state the window is in, and without touching the counters.
        PairingSession::readHelloFields(hello);
    } catch (const LanProtocolException&) {
        refusal = LanError::BadRequest;
    }
    std::shared_ptr<IPairingSession> session;
    {
        std::lock_guard lock(mutex_);
        if (!refusal) {
            // Empty for a caller without an IPv4 form; such a caller cannot match an entry in
            // declined_.
            const std::optional<LanAddress> remote = connection->remote().address.toIPv4();
            // The order of these tests decides which reason the caller is given when several
            // apply; a closed window outranks the rest.
            if (closed_) {
                refusal = LanError::PairingClosed;
            } else if (active_ || coolingDownLocked()) {
                refusal = LanError::Busy;
            } else if (failedAttempts_ >= PairingSnapshot::maxAttemptsPerWindow ||
                       uncountedRequests_ >= maxUncountedRequestsPerWindow) {
                refusal = LanError::TooManyAttempts;
            } else if (remote &&
                       std::find(declined_.cbegin(), declined_.cend(), *remote) != declined_.cend()) {
                refusal = LanError::Declined;
            } else if (options_.peers->current().data.peers.size() >= LanPeerStore::maxPeers &&
                       !options_.peers->find(connection->peerKey())) {
                // A computer that is already paired may pair again when the list is full, because
                // its key is found in the store and no further entry is needed.
                refusal = LanError::PeerLimit;
            }
        }
        if (!refusal) {
            session = PairingSession::startResponder(connection, hello, sessionContext());
            active_ = session;
        }
    }
    const QString key = LanWire::shortForm(connection->peerKey());
    if (refusal) {
        log(QStringLiteral("pairing window: request from %1 refused (%2)")
                .arg(key, LanErrors::wireCode(*refusal).value_or(QString())));
        // Sent after mutex_ is released, since talking to the other side can take time. A refusal
        // does not pass through sessionEnded, so it uses up no attempt.
        LanWire::refuse(connection.get(), *refusal, &options_.timeouts, token);
        return;
    }
    log(QStringLiteral("pairing window: request from %1").arg(key));
    // Change handlers run before the incoming-session handlers, and active() already returns the
    // new session to both.
    raiseChanged();
    std::vector<std::function<void(const std::shared_ptr<IPairingSession>&)>> handlers;
    {
        std::lock_guard lock(handlersMutex_);
        for (const auto& [id, handler] : incomingHandlers_)
            handlers.push_back(handler);
    }
    for (const auto& handler : handlers) {
        try {
            handler(session);
        } catch (const std::bad_alloc&) {
        } catch (const std::exception& failure) {
            log(QStringLiteral("pairing window: incoming session handler failed (%1)")
                    .arg(errorName(failure)));
        } catch (...) {
        }
    }
    // The connection belongs to the session now; the server's handler ends with this wait.
    session->completion()->wait(token);
}

void LanPairingMode::sessionEnded(IPairingSession& session, bool attemptFailed,
                                  const std::optional<LanAddress>& declined, bool paired) {
    {
        std::lock_guard lock(mutex_);
        // Compares identities, so a late report from another session cannot clear the slot of the
        // one now running.
        if (active_.get() == &session)
            active_.reset();
        // Counts requests from others that ended neither paired nor as a failed attempt. After
        // three of them handleIncoming answers TooManyAttempts to the fourth; sessions dialed from
        // here do not count.
        if (session.role() == PairingRole::Responder && !paired && !attemptFailed)
            uncountedRequests_ = std::min(uncountedRequests_ + 1, maxUncountedRequestsPerWindow);
        // The cooldown runs from the end of the failed session, not from its start.
        if (attemptFailed) {
            failedAttempts_ = std::min(failedAttempts_ + 1, PairingSnapshot::maxAttemptsPerWindow);
            failureRecorded_ = true;
            lastFailure_ = options_.time->monotonicNow();
        }
        if (declined) {
            // Stored in IPv4 form, the form in which handleIncoming looks the caller up.
            const LanAddress address = LanAddresses::toIPv4(*declined);
            if (std::find(declined_.cbegin(), declined_.cend(), address) == declined_.cend())
                declined_.push_back(address);
        }
    }
    raiseChanged();
}

void LanPairingMode::refresh() {
    if (isClosed())
        return;
    if (options_.discovery)
        options_.discovery->refresh();
    // The interfaces are read on a thread of their own so that the caller does not wait. The
    // captured shared_ptr keeps the window alive until the thread is done. Every exception is
    // caught because one that left the thread would terminate the process; on failure the old list
    // stays in use.
    std::thread([self = shared_from_this()] {
        try {
            auto fresh =
                std::make_shared<const QList<LanInterface>>(self->options_.network->interfaces(true));
            self->interfaces_.store(std::move(fresh));
            self->raiseChanged();
        } catch (const std::bad_alloc&) {
        } catch (const std::exception& failure) {
            self->log(QStringLiteral("pairing window: reading network interfaces failed (%1)")
                          .arg(errorName(failure)));
        } catch (...) {
        }
    }).detach();
}

// False means that stopWait ran out first. close may call this twice, so closing can take up to
// about two such periods.
bool LanPairingMode::waitForEnd(IPairingSession& session) {
    auto limit = options_.time->cancelAfter(options_.timeouts.stopWait);
    return session.completion()->wait(limit->token());
}

// The first call does the closing and blocks until it is finished. Later calls get the signal at
// once, possibly before it has completed.
std::shared_ptr<PairingCompletion> LanPairingMode::dispose() {
    std::shared_ptr<IPairingSession> session;
    {
        std::lock_guard lock(mutex_);
        if (closed_)
            return closedSignal_;
        closed_ = true;
        session = active_;
    }
    close(session);
    return closedSignal_;
}

// Must run without mutex_, because the session needs that lock in sessionEnded, possibly on
// another thread. The session gets the chance to end by cancel before it is aborted.
void LanPairingMode::close(const std::shared_ptr<IPairingSession>& session) {
    unsubscribe();
    if (session) {
        session->cancel();
        if (!waitForEnd(*session)) {
            session->abort();
            if (!waitForEnd(*session))
                log(QStringLiteral("pairing window: session did not stop in time"));
        }
    }
    // A failing leave step must not prevent the signal below from completing, or those waiting for
    // it would wait forever.
    try {
        if (options_.leave)
            options_.leave(*this);
    } catch (const std::bad_alloc&) {
    } catch (const std::exception& failure) {
        log(QStringLiteral("pairing window: leaving pairing mode failed (%1)").arg(errorName(failure)));
    } catch (...) {
    }
    // Completed last, so whoever waits for the signal knows that the leave step has already been
    // tried.
    closedSignal_->complete();
}

std::shared_ptr<PairingCompletion> LanPairingMode::abortForStop() {
    bool wasClosed = false;
    std::shared_ptr<IPairingSession> session;
    {
        std::lock_guard lock(mutex_);
        wasClosed = closed_;
        closed_ = true;
        session = active_;
    }
    unsubscribe();
    // If dispose came first, its close completes the signal once the leave step is over, so it is
    // left alone here.
    if (!wasClosed)
        closedSignal_->complete();
    // Also done when dispose is already under way: the abort cuts short the wait for the session
    // in close.
    if (session) {
        session->abort();
        return session->completion();
    }
    auto done = std::make_shared<PairingCompletion>();
    done->complete();
    return done;
}

} // namespace qb
