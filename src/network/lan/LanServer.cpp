/*
 * Accepts clients on one acceptor and hands an admitted socket to a detached thread. The accept
 * loop (acceptNext, accepted, admit) runs on a strand; on the thread, handle sets up the
 * connection and greetAndDispatch reads one message and passes it to pair, sync or the file
 * server. The loop, the threads and the timers share State through shared pointers, so it can
 * outlive its LanServer. The gate guards the running table and doneMutex the completion flags;
 * code that holds doneMutex must not take the gate. Disposal cancels stop first and takes its
 * snapshot of the connections afterwards.
 */
#include "network/lan/LanServer.h"

#include "core/Exception.h"
#include "core/logging/TransferLog.h"
#include "core/scheduling/ITimeProvider.h"
#include "network/RemoteExceptions.h"
#include "network/lan/ConnectionLimiter.h"
#include "network/lan/DeviceIdentity.h"
#include "network/lan/ILanFilesServer.h"
#include "network/lan/ILanNetwork.h"
#include "network/lan/ILanPairingMode.h"
#include "network/lan/LanConnection.h"
#include "network/lan/LanError.h"
#include "network/lan/LanExceptions.h"
#include "network/lan/LanExport.h"
#include "network/lan/LanIo.h"
#include "network/lan/LanMessage.h"
#include "network/lan/LanPeerStore.h"
#include "network/lan/LanProtocol.h"
#include "network/lan/LanWire.h"

#include <asio.hpp>
#include <openssl/crypto.h>

#include <unistd.h>

#include <climits>
#include <condition_variable>
#include <cstring>
#include <map>
#include <mutex>
#include <new>
#include <thread>
#include <vector>

namespace qb {

namespace {

using Tcp = asio::ip::tcp;
using Strand = asio::strand<asio::io_context::executor_type>;

const QString category = QStringLiteral("lan");

// Both limits go to the ConnectionLimiter; admit also tests maxPerAddress itself, to tell a full
// table from an address that has used up its own places.
constexpr int maxConnections = 8;
constexpr int maxPerAddress = 2;

// Gives the symbolic name, such as EMFILE, for the log. strerrorname_np returns null for a code it
// does not know, and then the number is logged.
QString errnoName(int code) {
    const char* name = ::strerrorname_np(code);
    return name ? QString::fromLatin1(name) : QString::number(code);
}

// Only codes of the system category are errno values. Other asio categories number their errors on
// their own, so for those the message text is used.
QString socketErrorName(const asio::error_code& error) {
    if (error.category() == asio::system_category())
        return errnoName(error.value());
    return QString::fromStdString(error.message());
}

// The error_code overload does not throw, so this can be called on every early exit, even for a
// socket that is closed already.
void closeQuietly(Tcp::socket& socket) {
    asio::error_code ignored;
    socket.close(ignored);
}

// The sizes are compared first because CRYPTO_memcmp reads the same number of bytes from both
// sides. It takes the same time wherever the keys differ.
bool sameKey(const QByteArray& left, const QByteArray& right) {
    return left.size() == right.size() &&
           CRYPTO_memcmp(left.constData(), right.constData(), left.size()) == 0;
}

} // namespace

// One admitted connection. Until its client shows the key of a paired computer (or the
// pairing window takes it over) it is unauthenticated, and a full table drops the oldest
// such connection for a newcomer: otherwise a few addresses that stall their handshakes
// would keep every paired computer out. The phase changes once, by compare-and-swap, so a
// connection is never dropped after it authenticated.
struct AdmittedConnection {
    // The only moves are from Unauthenticated to Authenticated or to Dropped; both end states are
    // final.
    enum Phase { Unauthenticated, Authenticated, Dropped };

    AdmittedConnection(std::shared_ptr<ConnectionLimiter::Lease> lease, LanAddress address,
                       const CancellationToken& stop)
        : lease(std::move(lease)), address(std::move(address)),
          ended(CancellationSource::createLinked({stop})) {}

    // False when the connection was dropped already.
    bool authenticate() {
        // A failed exchange writes the phase it found into expected. A second call therefore finds
        // Authenticated and still returns true, while a dropped connection leaves Dropped there
        // and returns false.
        int expected = Unauthenticated;
        return phase.compare_exchange_strong(expected, Authenticated) || expected == Authenticated;
    }
    // True for just the one call that moved the phase to Dropped, so that caller alone has to
    // release the place and cancel the connection.
    bool drop() {
        int expected = Unauthenticated;
        return phase.compare_exchange_strong(expected, Dropped);
    }

    const std::shared_ptr<ConnectionLimiter::Lease> lease;
    const LanAddress address;
    // The server's stop, or this connection's drop; everything the connection does runs on it.
    CancellationSource ended;
    // Shared apart from the connection, so disposal can keep the flag after the entry has left the
    // running table. It is a plain bool: read and write it under doneMutex.
    const std::shared_ptr<bool> done = std::make_shared<bool>(false);
    std::atomic<int> phase{Unauthenticated};
};

struct LanServer::State : std::enable_shared_from_this<LanServer::State> {
    // The fingerprint is read through this->context because the parameter of the same name has
    // been moved from by then. This needs context to stay declared before ownKey, as members are
    // initialised in declaration order.
    State(std::shared_ptr<const LanServerContext> context, Strand strand, Tcp::acceptor acceptor)
        : context(std::move(context)), ownKey(this->context->identity->fingerprint()),
          strand(std::move(strand)), acceptor(std::move(acceptor)) {}

    const std::shared_ptr<const LanServerContext> context;
    // Our own copy, so a client holding this computer's key is known without the identity.
    const QByteArray ownKey;
    const std::shared_ptr<ConnectionLimiter> limiter =
        ConnectionLimiter::create(maxConnections, maxPerAddress);
    CancellationSource stop;
    // Guards the running set and the stop check of admission, so no connection starts
    // after disposal took its snapshot. Re-entrant: a connection whose thread cannot be
    // started is removed again by the admitting thread while it holds the gate.
    std::recursive_mutex gate;
    // By admission order, so the first unauthenticated entry is the oldest one.
    std::map<std::uint64_t, std::shared_ptr<AdmittedConnection>> running;
    // Ids only grow, which is what makes the map's key order the admission order.
    std::uint64_t nextId = 0;
    Strand strand;
    Tcp::acceptor acceptor;
    // The pause after an accept error; touched on the strand only.
    TimerHandle retry;
    std::atomic<bool> disposed{false};
    int port = 0;

    // Completion of the accept loop and of the connections, for disposal.
    std::mutex doneMutex;
    std::condition_variable doneChanged;
    // Guarded by doneMutex, like the done flags of the connections.
    bool acceptLoopDone = false;

    const LanTimeouts& timeouts() const { return context->timeouts; }
    ITimeProvider* time() const { return context->time; }
    void log(const QString& line) const { context->log->write(line, category); }

    // Keeps one accept outstanding at a time. The handler holds a shared pointer, so State lives
    // as long as the accept is pending, and it is bound to the strand, where the acceptor and the
    // retry timer are used too.
    void acceptNext() {
        auto self = shared_from_this();
        acceptor.async_accept(
            asio::bind_executor(strand, [self](const asio::error_code& error, Tcp::socket socket) {
                self->accepted(error, std::move(socket));
            }));
    }

    void accepted(const asio::error_code& error, Tcp::socket socket) {
        // An accept can complete successfully just as disposal begins, so the stop and the
        // acceptor are checked besides the abort code. This path ends the loop, and disposal waits
        // for that to be reported.
        if (error == asio::error::operation_aborted || stop.isCancellationRequested() ||
            !acceptor.is_open()) {
            closeQuietly(socket);
            finishAcceptLoop();
            return;
        }
        if (error) {
            log(QStringLiteral("server: accept failed (%1), continuing").arg(socketErrorName(error)));
            auto self = shared_from_this();
            // The error may last, for example when the process is out of descriptors, so the next
            // accept waits 100 ms instead of spinning. The timer callback may run on another
            // thread and therefore posts to the strand before it touches retry.
            retry = time()->schedule(std::chrono::milliseconds(100), [self] {
                asio::post(self->strand, [self] {
                    self->retry.reset();
                    if (self->stop.isCancellationRequested())
                        self->finishAcceptLoop();
                    else
                        self->acceptNext();
                });
            });
            return;
        }
        // A failed admission costs that one client its connection; the loop goes on with the next
        // accept below.
        try {
            admit(std::move(socket));
        } catch (const std::bad_alloc&) {
        } catch (const Exception& failure) {
            log(QStringLiteral("server: admission failed (%1)").arg(failure.typeName()));
        } catch (const std::exception&) {
            log(QStringLiteral("server: admission failed (exception)"));
        }
        acceptNext();
    }

    // The flag is set under the mutex so that a waiter between its check and its sleep cannot miss
    // the wake-up. Calling this twice does no harm.
    void finishAcceptLoop() {
        {
            std::lock_guard lock(doneMutex);
            acceptLoopDone = true;
        }
        doneChanged.notify_all();
    }

    // Synchronous, so one slow client never holds up the loop: clients off the local
    // link and beyond the limits are closed before any TLS work, without a word. A full
    // table makes room by dropping its oldest unauthenticated connection; an address that
    // holds its two places already gets none that way.
    void admit(Tcp::socket socket) {
        asio::error_code error;
        // This fails when the client has gone again before it was looked at.
        const Tcp::endpoint remote = socket.remote_endpoint(error);
        if (error) {
            closeQuietly(socket);
            return;
        }
        // An address without an IPv4 form cannot be checked against the local links and is turned
        // away like one that is off the link.
        const std::optional<LanAddress> address = lanAddressOf(remote.address()).toIPv4();
        if (!address || !context->network->isOnLink(*address)) {
            closeQuietly(socket);
            return;
        }
        std::unique_ptr<ConnectionLimiter::Lease> lease = limiter->tryEnter(address);
        // The order of the tests matters, as the last one has an effect. With 8 places taken, an
        // address that holds 1 may push out the oldest unauthenticated connection; one that holds
        // 2 fails the count, so nobody is dropped for it.
        if (!lease && limiter->countFor(*address) < maxPerAddress && dropOldestUnauthenticated())
            lease = limiter->tryEnter(address);
        if (!lease) {
            closeQuietly(socket);
            return;
        }
        // Held from the stop check until the thread has started. Disposal cancels stop before it
        // takes the gate, so a connection is either in its snapshot or turned away here.
        std::lock_guard lock(gate);
        if (stop.isCancellationRequested()) {
            lease.reset();
            closeQuietly(socket);
            return;
        }
        // Takes the descriptor out of asio. From here on the socket object no longer closes it, so
        // a failure further down has to close the descriptor itself.
        const int descriptor = socket.release(error);
        if (error) {
            lease.reset();
            closeQuietly(socket);
            return;
        }
        const std::uint64_t id = nextId++;
        auto admitted = std::make_shared<AdmittedConnection>(std::move(lease), *address, stop.token());
        running.emplace(id, admitted);
        auto self = shared_from_this();
        try {
            // The thread is detached, so nobody joins it; disposal learns of its end through the
            // done flag set in finished. The captured pointers keep State and the connection alive
            // until then.
            std::thread([self, descriptor, id, admitted] {
                self->handle(descriptor, *admitted);
                // The place may have been given back already, by handle or by a drop, so
                // Lease::dispose has to tolerate repeated calls.
                admitted->lease->dispose();
                self->finished(id);
            }).detach();
        } catch (...) {
            ::close(descriptor);
            // Removes the entry and marks it done, as no thread will do so; otherwise disposal
            // would wait for it until its time ran out. The rethrown exception is logged in
            // accepted.
            finished(id);
            throw;
        }
    }

    // The dropped connection's place is given back at once, for the newcomer; its thread
    // ends as soon as its socket is closed by the cancellation.
    bool dropOldestUnauthenticated() {
        std::shared_ptr<AdmittedConnection> oldest;
        {
            std::lock_guard lock(gate);
            // Calling drop both tests and claims an entry. With entry 3 authenticated, 4 dropped
            // but still ending and 5 unauthenticated, the first two return false and 5 is taken.
            for (const auto& [id, admitted] : running) {
                if (admitted->drop()) {
                    oldest = admitted;
                    break;
                }
            }
        }
        if (!oldest)
            return false;
        log(QStringLiteral("server: connection limit reached, dropped the oldest unauthenticated connection "
                           "(from %1)")
                .arg(oldest->address.toString()));
        // Done after the gate is released, so nothing set off by the cancellation runs under it.
        // The entry stays in the running table until its thread ends, so the table can briefly
        // hold more than 8.
        oldest->lease->dispose();
        oldest->ended.cancel();
        return true;
    }

    // The last step of a connection. When a thread could not be started, the caller already holds
    // the gate while doneMutex is taken here, which fixes the order of the two locks: gate first.
    void finished(std::uint64_t id) {
        std::shared_ptr<bool> done;
        {
            std::lock_guard lock(gate);
            auto found = running.find(id);
            if (found == running.end())
                return;
            // The flag is copied out before the erase, because the entry may hold the last
            // reference to the connection.
            done = found->second->done;
            running.erase(found);
        }
        {
            std::lock_guard lock(doneMutex);
            *done = true;
        }
        doneChanged.notify_all();
    }

    // The client's place is given back before its socket closes: a client that waits for
    // the close before it connects again then always finds the place free.
    void handle(int descriptor, AdmittedConnection& admitted) {
        // Declared outside the try so that it can be disposed after any failure; it stays null
        // when the handshake did not succeed.
        std::shared_ptr<LanConnection> connection;
        // Sync failures and cancellations are ordinary ends of a connection and are not logged.
        // The final catch-all matters: an exception that left a detached thread would end the
        // process.
        try {
            // One limit over the whole unauthenticated phase: handshake, greeting and the
            // first message.
            auto unauthenticated = time()->cancelAfter(timeouts().unauthenticated, {admitted.ended.token()});
            connection = LanConnection::accept(descriptor, context->identity, timeouts().handshake,
                                               unauthenticated->token(), time());
            greetAndDispatch(connection, admitted, unauthenticated->token());
        } catch (const LanSyncException&) {
        } catch (const OperationCanceled&) {
        } catch (const std::bad_alloc&) {
        } catch (const Exception& failure) {
            log(QStringLiteral("server: connection failed (%1)").arg(failure.typeName()));
        } catch (const std::exception&) {
            log(QStringLiteral("server: connection failed (exception)"));
        } catch (...) {
        }
        admitted.lease->dispose();
        if (connection)
            connection->dispose();
    }

    void greetAndDispatch(const std::shared_ptr<LanConnection>& connection, AdmittedConnection& admitted,
                          const CancellationToken& token) {
        const QByteArray client = connection->peerKey();
        // Checked before the peer lookup, so a client with this computer's own key gets
        // SameIdentity and not NotPaired.
        if (sameKey(client, ownKey)) {
            log(QStringLiteral("server: client holds this computer's own key (same identity)"));
            LanWire::refuse(connection.get(), LanError::SameIdentity, &timeouts(), token);
            return;
        }
        // An unpaired client that is let through here stays unauthenticated, and can still be
        // dropped, until pair hands it to the window. A paired one is authenticated at once,
        // before the welcome is sent.
        if (!context->peers->find(client)) {
            // A computer that is not paired gets past here only while a pairing window is open.
            const std::shared_ptr<ILanPairingMode> mode = context->pairing ? context->pairing() : nullptr;
            if (!mode || mode->isClosed()) {
                LanWire::refuse(connection.get(), LanError::NotPaired, &timeouts(), token);
                return;
            }
        } else if (!admitted.authenticate()) {
            // A newcomer has taken this connection's place already. The exception ends it without
            // an answer, and handle swallows it.
            throw OperationCanceled();
        }
        connection->send(LanWire::welcomeMessage().rawView(), timeouts().step, token);
        const std::optional<QByteArray> frame =
            connection->receive(LanProtocol::messageLimit, timeouts().step, token);
        // Without a frame there is no request to answer, so the connection closes without an error
        // code.
        if (!frame) {
            connection->close(timeouts().closeDrain);
            return;
        }
        std::optional<LanMessage> message;
        // Stays 0 for the message types that carry no version here; only pair and sync look at it.
        int version = 0;
        // The version is read inside the try so that a protocol error in it gets the same
        // BadRequest answer as a message that does not parse. A readable version that is not
        // supported is refused later, in pair or sync.
        try {
            message = LanMessage::parse(*frame);
            if (message->type() == QLatin1String("pair_hello") ||
                message->type() == QLatin1String("sync_request"))
                version = int(message->integer(QStringLiteral("version"), 1, INT_MAX));
        } catch (const LanProtocolException&) {
            refuse(connection, LanError::BadRequest, token);
            return;
        }
        const QString& type = message->type();
        // Any other type falls through to BadRequest, as does a file_request when the context has
        // no file server.
        if (type == QLatin1String("pair_hello")) {
            pair(connection, admitted, *message, version, token);
        } else if (type == QLatin1String("sync_request")) {
            sync(connection, admitted, *message, version, token);
        } else if (type == QLatin1String("file_request") && context->files) {
            // File sharing runs on the connection's stop alone, not under the unauthenticated
            // limit; it checks pairing and sharing itself.
            context->files->serve(connection, *message, admitted.ended.token());
        } else {
            refuse(connection, LanError::BadRequest, token);
        }
    }

    void pair(const std::shared_ptr<LanConnection>& connection, AdmittedConnection& admitted,
              const LanMessage& hello, int version, const CancellationToken& token) {
        if (!LanWire::isSupported(version)) {
            refuse(connection, LanError::UnsupportedVersion, token);
            return;
        }
        // Asked for again, since the window seen at the greeting may have gone while the client's
        // message was awaited. A paired client comes this way too, without any check of the window
        // before.
        const std::shared_ptr<ILanPairingMode> mode = context->pairing ? context->pairing() : nullptr;
        if (!mode) {
            refuse(connection, LanError::PairingClosed, token);
            return;
        }
        // The window keeps its own limits (one session at a time); a full table leaves it be.
        if (!admitted.authenticate())
            throw OperationCanceled();
        // From here the connection's own stop replaces the token of the unauthenticated limit, so
        // a pairing may take longer than that limit.
        mode->handleIncoming(connection, hello, admitted.ended.token());
    }

    // The refusals still run under the unauthenticated limit; only the export itself runs
    // under its own cap.
    void sync(const std::shared_ptr<LanConnection>& connection, AdmittedConnection& admitted,
              const LanMessage& request, int version, const CancellationToken& token) {
        // Looked up again: an unpaired client gets this far while a pairing window is open, and a
        // pairing can be removed between the greeting and the request. Being first, this check
        // keeps the other answers from unpaired clients.
        const std::optional<LanPeer> peer = context->peers->find(connection->peerKey());
        if (!peer) {
            refuse(connection, LanError::NotPaired, token);
            return;
        }
        if (!LanWire::isSupported(version)) {
            refuse(connection, LanError::UnsupportedVersion, token);
            return;
        }
        if (!context->peers->current().data.serving) {
            refuse(connection, LanError::NotServing, token);
            return;
        }
        // The slot lives until this method returns, on failure too, so the export counts as
        // running for exactly that long.
        std::unique_ptr<LanExport::Slot> slot = context->settingsExport->tryBegin(peer->key());
        if (!slot) {
            refuse(connection, LanError::Busy, token);
            return;
        }
        // The cap starts counting here, after the refusals, and is linked to the connection's end,
        // so stopping the server also stops an export.
        auto cap = time()->cancelAfter(timeouts().serverSyncCap, {admitted.ended.token()});
        context->settingsExport->serve(connection, *peer, request, cap->token());
    }

    void refuse(const std::shared_ptr<LanConnection>& connection, LanError error,
                const CancellationToken& token) {
        // Only a short form of the client's key is logged. The two refusals at the greeting call
        // LanWire directly and do not pass through here.
        log(QStringLiteral("server: request from %1 refused (%2)")
                .arg(LanWire::shortForm(connection->peerKey()),
                     LanErrors::wireCode(error).value_or(QString())));
        LanWire::refuse(connection.get(), error, &timeouts(), token);
    }

    void dispose() {
        // The exchange lets one caller through, even when the destructor and an explicit call
        // meet.
        if (disposed.exchange(true))
            return;
        try {
            // Has to come before the snapshot: a connection admitted in between would otherwise be
            // neither refused nor waited for.
            stop.cancel();
            auto self = shared_from_this();
            // Posted because the acceptor and retry belong to the strand. Closing aborts a pending
            // accept, and its handler then ends the loop. During the pause after an error no
            // accept is pending, so the loop's end is reported here.
            asio::post(strand, [self] {
                asio::error_code ignored;
                self->acceptor.close(ignored);
                if (self->retry) {
                    self->retry->dispose();
                    self->retry.reset();
                    self->finishAcceptLoop();
                }
            });
            std::vector<std::shared_ptr<bool>> snapshot;
            {
                std::lock_guard lock(gate);
                for (const auto& [id, admitted] : running)
                    snapshot.push_back(admitted->done);
            }
            // Shared with the timer callback, which can still run after this method has returned.
            auto expired = std::make_shared<bool>(false);
            // The limit comes from the context's clock and not from a timed wait, so it follows
            // whatever time provider the server was given.
            TimerHandle timer = time()->schedule(timeouts().stopWait, [self, expired] {
                {
                    std::lock_guard lock(self->doneMutex);
                    *expired = true;
                }
                self->doneChanged.notify_all();
            });
            bool stopped = false;
            {
                std::unique_lock lock(doneMutex);
                // The predicate leaves its result in stopped, which tells a full stop from an
                // expired wait. With one connection still running when the timer fires, stopped is
                // false and the wait ends all the same. An empty snapshot counts as done.
                doneChanged.wait(lock, [&] {
                    stopped = acceptLoopDone && std::all_of(snapshot.begin(), snapshot.end(),
                                                            [](const auto& done) { return *done; });
                    return stopped || *expired;
                });
            }
            timer->dispose();
            if (!stopped)
                log(QStringLiteral("server: connections did not stop in time"));
        } catch (const std::bad_alloc&) {
        } catch (const Exception& failure) {
            log(QStringLiteral("server: stopping failed (%1)").arg(failure.typeName()));
        } catch (const std::exception&) {
            log(QStringLiteral("server: stopping failed (exception)"));
        }
    }
};

std::unique_ptr<LanServer> LanServer::start(const std::optional<LanAddress>& bindAddress,
                                            const QList<int>& ports,
                                            std::shared_ptr<const LanServerContext> context) {
    if (!bindAddress)
        throw ArgumentNullException(QStringLiteral("bindAddress"));
    if (!context)
        throw ArgumentNullException(QStringLiteral("context"));
    if (!context->identity)
        throw ArgumentNullException(QStringLiteral("context.Identity"));
    if (!context->peers)
        throw ArgumentNullException(QStringLiteral("context.Peers"));
    if (!context->settingsExport)
        throw ArgumentNullException(QStringLiteral("context.Export"));
    if (!context->network)
        throw ArgumentNullException(QStringLiteral("context.Network"));
    if (!context->time)
        throw ArgumentNullException(QStringLiteral("context.Time"));
    if (!context->log)
        throw ArgumentNullException(QStringLiteral("context.Log"));
    const std::optional<LanAddress> address = bindAddress->toIPv4();
    if (!address)
        throw ArgumentException(QStringLiteral("bindAddress"), QStringLiteral("Oczekiwano adresu IPv4."));

    Strand strand = asio::make_strand(LanIo::instance().context());
    // Ports are tried in order and checked as they are reached, so a bad number behind the port
    // that gets bound goes unnoticed. An empty list ends in PortsBusy.
    for (int port : ports) {
        if (port < 0 || port > 65535) {
            throw ArgumentOutOfRangeException(QStringLiteral("ports"), QString::number(port),
                                              QStringLiteral("Port jest poza zakresem 0–65535."));
        }
        Tcp::acceptor acceptor(strand);
        asio::error_code error;
        // Every step below runs only while error is clear, so error keeps the first failure.
        acceptor.open(Tcp::v4(), error);
        if (!error)
            acceptor.set_option(Tcp::acceptor::reuse_address(true), error);
        if (!error)
            acceptor.bind(Tcp::endpoint(asio::ip::address_v4(address->ipv4Value()), std::uint16_t(port)),
                          error);
        if (!error)
            acceptor.listen(asio::socket_base::max_listen_connections, error);
        // Read back from the socket because port 0 lets the system choose; the real number is
        // known only after the bind.
        std::uint16_t bound = 0;
        if (!error)
            bound = acceptor.local_endpoint(error).port();
        if (error) {
            // A separate code for the close, so the bind failure in error is still there for the
            // test that follows.
            asio::error_code ignored;
            acceptor.close(ignored);
            // With 28217 in use, for example, the loop goes on to 28218.
            if (error == asio::error::address_in_use || error == asio::error::access_denied)
                continue;
            throw SocketException(error.value(), QString::fromStdString(error.message()));
        }
        auto state = std::make_shared<State>(context, strand, std::move(acceptor));
        state->port = bound;
        // Posted so that the first accept starts on the strand. It needs the finished shared
        // pointer, as acceptNext calls shared_from_this. Clients that connect earlier wait in the
        // listen queue.
        asio::post(state->strand, [state] { state->acceptNext(); });
        return std::unique_ptr<LanServer>(new LanServer(std::move(state)));
    }
    throw LanSyncException(LanError::PortsBusy);
}

LanServer::LanServer(std::shared_ptr<State> state) : state_(std::move(state)) {}

// Can block for up to StopWait. Connections that take longer keep State alive and end on their
// own.
LanServer::~LanServer() {
    dispose();
}

// Written in start before the loop begins and not changed afterwards, so it needs no lock.
int LanServer::port() const {
    return state_->port;
}

// Counts a dropped connection too until its thread has ended.
int LanServer::openConnections() const {
    std::lock_guard lock(state_->gate);
    return int(state_->running.size());
}

void LanServer::dispose() {
    state_->dispose();
}

} // namespace qb
