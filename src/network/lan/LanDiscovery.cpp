/*
 * Runs LAN discovery over one datagram socket: it sends lookup datagrams for a peer, answers
 * lookups that carry a matching tag, and routes incoming datagrams by message type. LanDiscovery
 * is a thin front over a shared State, which the detached receive thread and the workers also
 * hold, so it outlives the front while they run. A lookup needs start first; it registers under
 * its nonce, sends, then blocks its caller while the receive loop feeds it endpoints from found
 * replies. mutex guards the socket, lookups and warnings, doneMutex the counts that disposal waits
 * on; where both are held, mutex is taken first.
 */
#include "network/lan/LanDiscovery.h"

#include "network/lan/LanDiscoveryState.h"

#include "core/Exception.h"
#include "core/RuntimeExceptions.h"
#include "core/platform/DeviceNames.h"
#include "network/RemoteExceptions.h"
#include "network/lan/LanAddresses.h"
#include "network/lan/LanDatagrams.h"
#include "network/lan/LanExceptions.h"
#include "network/lan/LanProtocol.h"
#include "network/lan/PairingMath.h"
#include "network/lan/SystemLanNetwork.h"

#include <openssl/rand.h>

#include <cerrno>
#include <cstring>
#include <thread>

namespace qb {

namespace {

const QString notStarted = QStringLiteral("Wykrywanie nie zostało uruchomione.");

// Accepts 1 to 16 characters, each a to z or an underscore: "linux" passes, while "Linux", "win32"
// and the empty string fail.
bool isTokenText(const QString& text) {
    if (text.isEmpty() || text.size() > 16)
        return false;
    for (QChar c : text) {
        if (!((c >= QLatin1Char('a') && c <= QLatin1Char('z')) || c == QLatin1Char('_')))
            return false;
    }
    return true;
}

// Throws instead of returning the zero-filled array when RAND_bytes reports failure, so a lookup
// never goes out with a predictable nonce.
QByteArray randomBytes(int count) {
    QByteArray bytes(count, '\0');
    if (RAND_bytes(reinterpret_cast<unsigned char*>(bytes.data()), count) != 1)
        throw InvalidOperationException(QStringLiteral("Brak losowych bajtów."));
    return bytes;
}

// Which of a discovery's threads runs now, so disposal never waits for itself.
thread_local const LanDiscovery::State* currentState = nullptr;
thread_local int currentRole = 0; // 1 receive loop, 2 tick, 3 worker

// Marks the running thread for the length of a scope and puts the previous mark back, so scopes
// can nest: a tick run inside a worker returns to role 3 afterwards.
struct RoleScope {
    RoleScope(const LanDiscovery::State* state, int role)
        : previousState(currentState), previousRole(currentRole) {
        currentState = state;
        currentRole = role;
    }
    ~RoleScope() {
        currentState = previousState;
        currentRole = previousRole;
    }
    const LanDiscovery::State* previousState;
    int previousRole;
};

} // namespace

// strerrorname_np is a glibc extension that returns null for a number it does not know; the
// decimal number is used then.
QString errnoSymbol(int code) {
    const char* name = ::strerrorname_np(code);
    return name ? QString::fromLatin1(name) : QString::number(code);
}

QString LanDiscoveredDevice::toString() const {
    return QStringLiteral("LanDiscoveredDevice { Name = %1, Platform = %2, Address = %3, Port = %4, "
                          "AlreadyPaired = %5 }")
        .arg(name, platform, address.toString())
        .arg(port)
        .arg(alreadyPaired ? QStringLiteral("True") : QStringLiteral("False"));
}

// ---- lookups in flight ----

void LanDiscovery::Lookup::offer(const LanEndpoint& endpoint) {
    {
        // seen keeps every endpoint offered so far, while candidates is emptied each time the
        // waiting lookup drains it. Checking seen therefore stops a second reply, caused by a
        // resend, from reporting the same endpoint twice.
        std::lock_guard lock(mutex);
        if (completed || std::find(seen.begin(), seen.end(), endpoint) != seen.end())
            return;
        seen.push_back(endpoint);
        candidates.push_back(endpoint);
    }
    changed.notify_all();
}

// Ends the wait in lookup. The flag is set under the mutex so that it cannot change between the
// waiter's check and its sleep, which would lose the notification. Calling it twice does no harm.
void LanDiscovery::Lookup::complete() {
    {
        std::lock_guard lock(mutex);
        completed = true;
    }
    changed.notify_all();
}

// Consumes the leading offsets that are zero or less and returns how many there were; lookup sends
// that many rounds itself. Offsets of 0, 0 and 300 ms give 2, with nextOffset at 300 ms;
// nextOffset is empty when nothing is left.
int LanDiscovery::ResendSchedule::takeImmediate(std::optional<TimeSpan>& nextOffset) {
    std::lock_guard lock(mutex);
    int count = 0;
    while (nextIndex < offsets.size() && offsets[nextIndex] <= TimeSpan::zero()) {
        ++nextIndex;
        ++count;
    }
    nextOffset = nextIndex < offsets.size() ? std::optional<TimeSpan>(offsets[nextIndex]) : std::nullopt;
    return count;
}

// Claims one resend and gives the gap to the one after it, since offsets count from the start of
// the lookup. With 0, 300 and 1000 ms, claiming the second sets delay to 700 ms; claiming the last
// leaves it empty. False means stopped or used up, and nothing may be sent.
bool LanDiscovery::ResendSchedule::next(std::optional<TimeSpan>& delay) {
    std::lock_guard lock(mutex);
    delay.reset();
    if (stopped || nextIndex >= offsets.size())
        return false;
    const qsizetype n = nextIndex++;
    // Clamped at zero so that offsets out of ascending order cannot produce a negative delay.
    if (n + 1 < offsets.size())
        delay = std::max(TimeSpan::zero(), offsets[n + 1] - offsets[n]);
    return true;
}

void LanDiscovery::ResendSchedule::stop() {
    std::lock_guard lock(mutex);
    stopped = true;
}

// ---- state ----

LanDiscovery::State::State(const LanDiscoveryOptions& options)
    : network(options.network), bindAddress(*options.bindAddress), ownFingerprint(options.ownFingerprint),
      ownKey(options.ownFingerprint.left(16)), ownName(DeviceNames::clean(options.ownName)),
      ownPlatform(options.ownPlatform), peers(options.peers), timeouts(options.timeouts), time(options.time),
      log(options.log), isMacOS(options.isMacOS), inbound(100, options.time, 100),
      foundBucket(20, options.time, 20), foundPerAddress(std::chrono::seconds(1), options.time, 1024),
      replyLimiter(options.timeouts.announceReplyInterval, options.time, 1024),
      logLimiter(std::chrono::seconds(60), options.time, 1024),
      snapshot(std::make_shared<const QList<LanDiscoveredDevice>>()) {
    // Our own copy, detached from the caller's buffer.
    ownFingerprint.detach();
}

// Overwrites the fingerprint bytes before their memory is released. As the constructor detached
// ownFingerprint, the zeros go into the buffer held here and not into a fresh copy made because
// the caller still shares it.
LanDiscovery::State::~State() {
    ownFingerprint.fill('\0');
    ownKey.fill('\0');
}

void LanDiscovery::State::write(const QString& text) const {
    log->write(text, category);
}

// Throttled by key, unlike write, so a repeating fault cannot fill the log. Callers put the kind
// of error into the key, which keeps one frequent failure from hiding a different one. Running out
// of memory loses the line and nothing else.
void LanDiscovery::State::note(const QString& key, const QString& text) {
    try {
        if (logLimiter.tryTake(key))
            log->write(QStringLiteral("discovery: ") + text, category);
    } catch (const std::bad_alloc&) {
    }
}

// Rethrows the error to find its type. A socket error yields its errno symbol, such as "socket
// ENETDOWN", and others a type name or a fixed word; the exception's message text is left out.
QString LanDiscovery::State::kindOf(std::exception_ptr error) {
    try {
        std::rethrow_exception(error);
    } catch (const SocketException& socket) {
        return QStringLiteral("socket ") + errnoSymbol(socket.errorCode());
    } catch (const Exception& other) {
        return other.typeName();
    } catch (const std::exception&) {
        return QStringLiteral("exception");
    } catch (...) {
        return QStringLiteral("unknown");
    }
}

// Like kindOf but without the errno case, for errors where only the type matters.
QString LanDiscovery::State::typeOf(std::exception_ptr error) {
    try {
        std::rethrow_exception(error);
    } catch (const Exception& other) {
        return other.typeName();
    } catch (const std::exception&) {
        return QStringLiteral("exception");
    } catch (...) {
        return QStringLiteral("unknown");
    }
}

// Runs work on a detached thread that dispose can still wait for. A thread that cannot be started
// is logged, not reported to the caller, so the work may simply not happen.
void LanDiscovery::State::spawn(std::function<void()> work) {
    {
        std::lock_guard lock(doneMutex);
        // Counted before the thread exists; counting inside the thread would let dispose see zero
        // workers while one is about to run.
        ++workers;
    }
    // The thread is detached, so this reference is what keeps the state alive until workerEnded
    // has returned.
    auto self = shared_from_this();
    try {
        std::thread([self, work = std::move(work)] {
            {
                RoleScope role(self.get(), 3);
                try {
                    work();
                } catch (...) {
                    // Every worker catches its own errors; nothing more to say here.
                }
            }
            self->workerEnded();
        }).detach();
    } catch (...) {
        // No thread will take the count back here, and leaving it raised would hold dispose until
        // its time limit.
        workerEnded();
        note(QStringLiteral("worker"), QStringLiteral("worker failed to start"));
    }
}

void LanDiscovery::State::workerEnded() {
    {
        std::lock_guard lock(doneMutex);
        --workers;
    }
    doneChanged.notify_all();
}

int LanDiscovery::State::connectChanged(std::function<void()> handler) {
    std::lock_guard lock(handlersMutex);
    const int id = nextHandler++;
    handlers.emplace(id, std::move(handler));
    return id;
}

// An unknown id is ignored. A handler that raiseChanged has already copied may still run after
// this returns.
void LanDiscovery::State::disconnectChanged(int id) {
    std::lock_guard lock(handlersMutex);
    handlers.erase(id);
}

// Call it without holding mutex: handlers run on this thread and may read warnings() or dispose,
// both of which lock it. Handlers are copied first so that they can connect or disconnect from
// inside a call, and one that throws does not stop the rest.
void LanDiscovery::State::raiseChanged() {
    std::vector<std::function<void()>> current;
    {
        std::lock_guard lock(handlersMutex);
        for (const auto& [id, handler] : handlers)
            current.push_back(handler);
    }
    for (const auto& handler : current) {
        try {
            handler();
        } catch (const std::bad_alloc&) {
        } catch (...) {
            const QString type = typeOf(std::current_exception());
            note(QStringLiteral("handler ") + type, QStringLiteral("change handler failed (%1)").arg(type));
        }
    }
}

// The caller holds mutex. The result says whether the set of flags really changed, so the caller
// can raise the change after unlocking and stay quiet when nothing is new.
bool LanDiscovery::State::setWarningLocked(LanPairingWarnings flag, bool on) {
    const LanPairingWarnings before = warnings;
    warnings = on ? (warnings | flag) : LanPairingWarnings(int(warnings) & ~int(flag));
    return warnings != before;
}

// ---- the socket ----

std::shared_ptr<ILanDatagramSocket> LanDiscovery::State::openSocket(const QList<int>& ports) {
    // Ports are tried in the order given. Given 5000 and 0, a busy 5000 leads to a try with 0; an
    // empty list falls through to the final throw.
    for (qsizetype i = 0; i < ports.size(); ++i) {
        try {
            return std::shared_ptr<ILanDatagramSocket>(network->openDatagram(bindAddress, ports[i]));
        } catch (const SocketException& error) {
            // Only a port that is taken or not permitted justifies trying the next one. Other
            // errors, and the failure of the last port, go to the caller.
            const bool another = i + 1 < ports.size();
            if (!another || (error.errorCode() != EADDRINUSE && error.errorCode() != EACCES))
                throw;
        }
    }
    throw InvalidOperationException(QStringLiteral("Brak portów do otwarcia gniazda."));
}

// A failure to list the interfaces gives an empty list, which callers treat as having no
// interfaces. Only a lack of memory is passed on.
QList<LanEndpoint> LanDiscovery::State::safeTargets(int port) {
    try {
        return SystemLanNetwork::targetsFor(network->interfaces(false), port);
    } catch (const std::bad_alloc&) {
        throw;
    } catch (...) {
        note(QStringLiteral("targets"),
             QStringLiteral("interface list failed (%1)").arg(kindOf(std::current_exception())));
        return {};
    }
}

// The caller holds mutex. The port is read back from the socket because one opened with port 0 has
// its real number only now. A preferredPort of 0 means no preference, so whatever port was bound
// counts as preferred. The notification releases a receive loop parked in waitForSocket; the
// result says whether to raise a change.
bool LanDiscovery::State::installLocked(std::shared_ptr<ILanDatagramSocket> installed) {
    socket = std::move(installed);
    boundPort = socket->localPort();
    onPreferredPort = preferredPort == 0 || boundPort == preferredPort;
    socketReady.notify_all();
    return setWarningLocked(LanPairingWarnings::NoBroadcastReceive, !onPreferredPort);
}

// Swaps the socket in three steps: take the old one out under the lock, close and open without it,
// then install under it. replacing turns away a second caller meanwhile. If nothing can be opened,
// socket stays empty and the receive loop keeps waiting.
void LanDiscovery::State::recreateSocket() {
    std::shared_ptr<ILanDatagramSocket> old;
    QList<int> candidates;
    {
        std::lock_guard lock(mutex);
        if (disposed || !started || replacing)
            return;
        replacing = true;
        old = std::move(socket);
        socket.reset();
        // Preferred port first, then the one in use until now, then 0, without repeats. Preferred
        // 5000 and bound 41000 give 5000, 41000, 0; with no preference the list is 41000, 0.
        for (int port : {preferredPort, boundPort}) {
            if (port != 0 && !candidates.contains(port))
                candidates.append(port);
        }
        candidates.append(0);
    }
    // Closed before the new one is opened, since the old socket may hold the very port being asked
    // for. Closing also ends a receive still blocked on it.
    if (old)
        old->dispose();
    std::shared_ptr<ILanDatagramSocket> opened;
    try {
        opened = openSocket(candidates);
    } catch (const std::bad_alloc&) {
    } catch (...) {
        note(QStringLiteral("reopen"),
             QStringLiteral("reopening the socket failed (%1)").arg(kindOf(std::current_exception())));
    }
    bool changed = false;
    int port = 0;
    {
        std::lock_guard lock(mutex);
        replacing = false;
        // dispose may have run while the socket was being opened and could not see it, so it has
        // to be closed here.
        if (disposed) {
            if (opened)
                opened->dispose();
            return;
        }
        if (opened) {
            changed = installLocked(opened);
            port = boundPort;
        }
    }
    if (opened) {
        write(QStringLiteral("discovery: socket reopened on port %1").arg(port));
        if (changed)
            raiseChanged();
    }
}

// Blocks while there is no socket, as during a replacement. Null means disposed or cancelled. The
// shared pointer keeps the socket object alive for the caller even if it is swapped out a moment
// later.
std::shared_ptr<ILanDatagramSocket> LanDiscovery::State::waitForSocket(const CancellationToken& token) {
    // The callback takes mutex so that a cancellation cannot fall between the check and the sleep.
    // It is registered before lock is taken, and so removed after lock is released; a callback
    // running at either point is not blocked by this thread.
    CancellationRegistration registration = token.onCancel([this] {
        std::lock_guard lock(mutex);
        socketReady.notify_all();
    });
    std::unique_lock lock(mutex);
    socketReady.wait(lock, [&] { return disposed || socket || token.isCancellationRequested(); });
    if (disposed || token.isCancellationRequested())
        return nullptr;
    return socket;
}

// Lets the receive loop tell a real failure from the error caused by recreateSocket closing the
// socket under it.
bool LanDiscovery::State::isCurrent(const std::shared_ptr<ILanDatagramSocket>& candidate) {
    std::lock_guard lock(mutex);
    return socket == candidate;
}

// ---- sending ----

LanDiscovery::SendResult LanDiscovery::State::trySend(ILanDatagramSocket& through, const QByteArray& datagram,
                                                      const LanEndpoint& target,
                                                      const CancellationToken& token) {
    try {
        through.send(datagram, target, token);
        return SendResult::Sent;
    } catch (const std::bad_alloc&) {
        throw;
    } catch (const SocketException& error) {
        // Kept apart from other failures because the caller records it separately, and tested
        // before cancellation, so it is reported even during shutdown.
        if (error.errorCode() == EHOSTUNREACH) {
            note(QStringLiteral("send HostUnreachable"),
                 QStringLiteral("send failed: host unreachable (local network access may be denied)"));
            return SendResult::HostUnreachable;
        }
        if (token.isCancellationRequested())
            return SendResult::Cancelled;
    } catch (const OperationCanceled&) {
        if (token.isCancellationRequested())
            return SendResult::Cancelled;
    } catch (...) {
    }
    const QString kind = kindOf(std::current_exception());
    note(QStringLiteral("send ") + kind, QStringLiteral("send failed (%1)").arg(kind));
    return SendResult::Failed;
}

// Sends one datagram to each current target. Interfaces are listed afresh on each round, so a
// network that appears between resends is used by the next one.
void LanDiscovery::State::sendRound(const QByteArray& datagram, const CancellationToken& token) {
    int port = 0;
    {
        std::lock_guard lock(mutex);
        port = targetPort;
    }
    // Listed without the lock, as querying the system may be slow and the receive loop needs mutex
    // too.
    const QList<LanEndpoint> targets = safeTargets(port);
    std::shared_ptr<ILanDatagramSocket> through;
    bool changed = false;
    {
        std::lock_guard lock(mutex);
        // Works in both directions: the warning is set when no target is found and cleared once
        // one is back.
        changed = setWarningLocked(LanPairingWarnings::NoInterfaces, targets.isEmpty());
        through = socket;
    }
    if (changed)
        raiseChanged();
    // There is no socket while it is being replaced; the round is then skipped, not postponed.
    if (!through || targets.isEmpty())
        return;
    bool unreachable = false;
    bool sent = false;
    for (const LanEndpoint& target : targets) {
        switch (trySend(*through, datagram, target, token)) {
        case SendResult::Sent:
            sent = true;
            break;
        case SendResult::HostUnreachable:
            unreachable = true;
            break;
        case SendResult::Failed:
            break;
        case SendResult::Cancelled:
            // A round cut short says nothing reliable about reachability, so its outcome is not
            // recorded.
            return;
        }
    }
    // Both facts are passed on, since one interface may be unreachable while another delivered.
    recordSendOutcome(unreachable, sent);
}

void LanDiscovery::State::sendOne(ILanDatagramSocket& through, const QByteArray& datagram,
                                  const LanEndpoint& target, const CancellationToken& token) {
    const SendResult result = trySend(through, datagram, target, token);
    if (result != SendResult::Cancelled)
        recordSendOutcome(result == SendResult::HostUnreachable, result == SendResult::Sent);
}

// ---- receiving ----

bool LanDiscovery::State::pause(TimeSpan span, const CancellationToken& token) {
    // Waits by the injected clock and returns false if the wait ended with the token cancelled.
    // The lock, condition and flag are shared with the callbacks, because one of them may still be
    // finishing when this function returns.
    auto done = std::make_shared<std::pair<std::mutex, std::condition_variable>>();
    auto fired = std::make_shared<bool>(false);
    auto wake = [done, fired] {
        {
            std::lock_guard lock(done->first);
            *fired = true;
        }
        done->second.notify_all();
    };
    TimerHandle timer = time->schedule(span, wake);
    CancellationRegistration registration = token.onCancel(wake);
    {
        std::unique_lock lock(done->first);
        done->second.wait(lock, [&] { return *fired; });
    }
    timer->dispose();
    return !token.isCancellationRequested();
}

void LanDiscovery::State::receiveLoop() {
    RoleScope role(this, 1);
    const CancellationToken token = stop.token();
    // Larger than the 1200 bytes allowed, so that a datagram somewhat too long arrives with a
    // length handle can recognise, instead of being cut to an acceptable size.
    QByteArray buffer(2048, '\0');
    int failures = 0;
    while (!token.isCancellationRequested()) {
        std::shared_ptr<ILanDatagramSocket> current;
        try {
            current = waitForSocket(token);
        } catch (...) {
            break;
        }
        if (!current)
            break;
        LanReceived received;
        try {
            received = current->receive(buffer, token);
        } catch (const std::bad_alloc&) {
            continue;
        } catch (...) {
            if (token.isCancellationRequested())
                break;
            // The socket was replaced while receive was blocked on it, so the error is expected:
            // it is neither logged nor counted, and the loop picks up the new socket.
            if (!isCurrent(current))
                continue;
            const QString kind = kindOf(std::current_exception());
            note(QStringLiteral("receive ") + kind,
                 QStringLiteral("receive failed (%1), continuing").arg(kind));
            // The first 31 failures in a row are retried at once; from the 32nd on, each retry
            // waits 100 ms so that a broken socket does not keep a core busy. One successful
            // receive resets the count.
            if (++failures >= 32 && !pause(std::chrono::milliseconds(100), token))
                break;
            continue;
        }
        failures = 0;
        try {
            // False means the rate limit refused the datagram; a malformed or unwanted one returns
            // true and causes no pause.
            if (!handle(*current, buffer, received.remote, received.length))
                yieldUnderFlood(token);
        } catch (const std::bad_alloc&) {
        } catch (const OperationCanceled&) {
            if (token.isCancellationRequested())
                break;
            note(QStringLiteral("datagram OperationCanceled"),
                 QStringLiteral("datagram dropped (OperationCanceled)"));
        } catch (...) {
            const QString type = typeOf(std::current_exception());
            note(QStringLiteral("datagram ") + type, QStringLiteral("datagram dropped (%1)").arg(type));
        }
    }
    {
        // Set under doneMutex, on which dispose waits for this flag; it is reached by each break
        // out of the loop.
        std::lock_guard lock(doneMutex);
        receiveLoopDone = true;
    }
    doneChanged.notify_all();
}

void LanDiscovery::State::yieldUnderFlood(const CancellationToken& token) {
    // While the bucket is empty every datagram is dropped unread, and the next token grows
    // only after 10 ms (100 a second); waking for each datagram as it arrives would cost
    // far more than the drops. Pausing for one token's time lets a flood gather in the
    // socket's buffer and be drained in one go, without a wait per datagram; a datagram
    // that arrives meanwhile is handled when a token is there, as it would have been.
    // Real time, not the clock's: it only spaces the loop's wake-ups and measures nothing.
    std::mutex mutex;
    // Nothing ever notifies this variable. condition_variable_any is needed because its wait_for
    // accepts a stop token, so cancelling ends the pause early, and the false predicate keeps a
    // spurious wake from doing so.
    std::condition_variable_any never;
    std::unique_lock lock(mutex);
    never.wait_for(lock, token.stopToken(), std::chrono::milliseconds(10), [] { return false; });
}

// Filters from cheap to costly: size, rate, sender, then parsing. Returns false only when the rate
// limit refused the datagram. Message types other than the three below are ignored without a log
// line.
bool LanDiscovery::State::handle(ILanDatagramSocket& current, const QByteArray& buffer,
                                 const LanEndpoint& from, int length) {
    if (length > LanDatagrams::maxSize) {
        note(QStringLiteral("oversized"), QStringLiteral("oversized datagram dropped"));
        return true;
    }
    // Taken before the address checks and parsing, so rejected datagrams use up tokens as well;
    // oversized ones do not.
    if (!inbound.tryTake()) {
        note(QStringLiteral("rate"), QStringLiteral("datagram rate limit reached"));
        return false;
    }
    const std::optional<LanAddress> address = from.address.toIPv4();
    // Senders without an IPv4 form or with a source port below 1024 are ignored: 1023 is dropped,
    // 1024 goes on.
    if (!address || from.port < 1024)
        return true;
    const LanEndpoint sender{*address, from.port};
    if (!network->isOnLink(sender.address))
        return true;
    std::optional<LanMessage> message;
    if (!LanDatagrams::tryParse(QByteArrayView(buffer.constData(), length), message)) {
        note(QStringLiteral("malformed"), QStringLiteral("malformed datagram dropped"));
        return true;
    }
    const QString& type = message->type();
    if (type == QLatin1String("announce"))
        handleAnnounce(current, *message, sender, length);
    else if (type == QLatin1String("lookup"))
        handleLookup(current, *message, sender, length);
    else if (type == QLatin1String("found"))
        handleFound(*message, sender);
    return true;
}

void LanDiscovery::State::handleLookup(ILanDatagramSocket& current, const LanMessage& message,
                                       const LanEndpoint& sender, int length) {
    // Each value is read once, so a change by another thread midway cannot put a different port
    // into the tag than into the message.
    const int port = servicePort.load();
    if (!answerLookups.load() || port == 0)
        return;
    const QByteArray nonce = message.hex(QStringLiteral("nonce"), 16);
    const QByteArray tag = message.hex(QStringLiteral("tag"), 16);
    // Rebuilt from the bytes, not taken from the message text, so that it has the same lowercase
    // form as the keys lookup puts into the map.
    const QString nonceHex = QString::fromLatin1(nonce.toHex());
    {
        std::lock_guard lock(mutex);
        // A nonce found here belongs to a lookup of our own that came back to us, and must not be
        // answered.
        if (lookups.contains(nonceHex))
            return;
    }
    // The whole list is walked whatever matches, so the time taken tells nothing.
    std::optional<QByteArray> matchKey;
    for (const LanPeer& peer : peers()) {
        const QByteArray expected = PairingMath::lookupTag(peer.discoveryKey, ownFingerprint, nonce);
        // The comparison stands before the test of matchKey on purpose: the other way round, &&
        // would skip it once a peer has matched, and the time would depend on the match. The first
        // matching key is kept.
        if (PairingMath::tagsEqual(expected, tag) && !matchKey)
            matchKey = peer.discoveryKey;
    }
    if (!matchKey)
        return;
    // The per-address limit comes first, and || stops there, so an address over its own limit
    // takes nothing from the bucket shared by all. Both are reached only after a match, so lookups
    // that match no peer cost no tokens.
    if (!foundPerAddress.tryTake(sender.address) || !foundBucket.tryTake()) {
        note(QStringLiteral("found rate"), QStringLiteral("lookup reply rate limit reached"));
        return;
    }
    const QByteArray foundTag = PairingMath::foundTag(*matchKey, ownFingerprint, nonce, port);
    const QByteArray datagram = LanDatagrams::build(
        LanMessage::create(QStringLiteral("found"),
                           {{QStringLiteral("nonce"), nonceHex},
                            {QStringLiteral("port"), port},
                            {QStringLiteral("tag"), QString::fromLatin1(foundTag.toHex())}}),
        0, false);
    // A reply longer than the request is not sent, so answering cannot multiply traffic. Lookups
    // are padded towards 256 bytes to leave room: a 100-byte request would get no 150-byte reply.
    if (datagram.size() <= length)
        sendOne(current, datagram, sender, stop.token());
}

// Matches a reply to a pending lookup by nonce, then proves it by its tag. Replies with an unknown
// nonce, a late arrival or a wrong tag are dropped without a log line.
void LanDiscovery::State::handleFound(const LanMessage& message, const LanEndpoint& sender) {
    const QByteArray nonce = message.hex(QStringLiteral("nonce"), 16);
    const int port = int(message.integer(QStringLiteral("port"), 1, 65535));
    const QByteArray tag = message.hex(QStringLiteral("tag"), 16);
    std::shared_ptr<Lookup> lookup;
    {
        std::lock_guard lock(mutex);
        auto found = lookups.find(QString::fromLatin1(nonce.toHex()));
        if (found == lookups.end())
            return;
        // The shared pointer keeps the lookup valid after the lock is released, even if its caller
        // removes it from the map meanwhile.
        lookup = found->second;
    }
    if (time->monotonicNow() - lookup->started > timeouts.lookupWindow)
        return;
    // The tag covers the port, so a reply with an altered port fails. keyBytes stands where the
    // answering side used its own fingerprint; the two must be equal for the tags to agree.
    const QByteArray expected =
        PairingMath::foundTag(lookup->peer.discoveryKey, lookup->peer.keyBytes, nonce, port);
    if (!PairingMath::tagsEqual(expected, tag))
        return;
    lookup->offer(LanEndpoint{sender.address, std::uint16_t(port)});
}

// ---- the tick ----

void LanDiscovery::State::tick() {
    RoleScope role(this, 2);
    {
        std::lock_guard lock(doneMutex);
        // Checked and counted under one lock, so dispose either sees this tick in the count or has
        // already kept it from starting.
        if (tickStopped)
            return;
        ++ticking;
    }
    try {
        onTick();
    } catch (const std::bad_alloc&) {
    } catch (...) {
        const QString type = typeOf(std::current_exception());
        note(QStringLiteral("tick ") + type, QStringLiteral("expiry tick failed (%1)").arg(type));
    }
    {
        std::lock_guard lock(doneMutex);
        --ticking;
    }
    doneChanged.notify_all();
}

// ---- disposal ----

void LanDiscovery::State::dispose() {
    // Stops timers, socket and lookups, then waits a limited time for the threads to leave. Shared
    // members are moved out under mutex and closed after it is released, since closing them can
    // run code that needs the same lock.
    std::shared_ptr<ILanDatagramSocket> taken;
    std::map<QString, std::shared_ptr<Lookup>> takenLookups;
    TimerHandle announce;
    TimerHandle ticks;
    {
        std::lock_guard lock(mutex);
        // Only the first call does the work; a second one returns at once, even if the first is
        // still waiting.
        if (disposed)
            return;
        disposed = true;
        pairing = false;
        taken = std::move(socket);
        socket.reset();
        takenLookups.swap(lookups);
        announce = std::move(announceTimer);
        ticks = std::move(tickTimer);
        socketReady.notify_all();
    }
    try {
        if (announce)
            announce->dispose();
        // Ends the receive loop's waits and any sends in progress, and wakes lookups blocked on
        // their combined token.
        stop.cancel();
        {
            std::lock_guard lock(doneMutex);
            tickStopped = true;
        }
        if (ticks)
            ticks->dispose();
        if (taken)
            taken->dispose();
        for (auto& [nonce, lookup] : takenLookups)
            lookup->complete();

        // Never wait for the thread that disposes (a change handler may do it).
        const bool onReceiveLoop = currentState == this && currentRole == 1;
        // When dispose runs inside a tick or a worker, that one cannot finish until dispose
        // returns. Its own entry is therefore allowed for: on a worker, a count of 1 is accepted
        // as stopped.
        const int ownTick = currentState == this && currentRole == 2 ? 1 : 0;
        const int ownWorker = currentState == this && currentRole == 3 ? 1 : 0;
        auto expired = std::make_shared<bool>(false);
        auto self = shared_from_this();
        // Limits the wait to stopWait by the injected clock. The callback owns the state and the
        // flag, so it may fire late without touching freed memory.
        TimerHandle timer = time->schedule(timeouts.stopWait, [self, expired] {
            {
                std::lock_guard lock(self->doneMutex);
                *expired = true;
            }
            self->doneChanged.notify_all();
        });
        bool stopped = false;
        {
            std::unique_lock lock(doneMutex);
            doneChanged.wait(lock, [&] {
                stopped = (receiveLoopDone || onReceiveLoop) && ticking <= ownTick && workers <= ownWorker;
                return stopped || *expired;
            });
        }
        timer->dispose();
        // Threads that are still running hold their own reference to the state, so it is destroyed
        // only after the last of them lets go.
        if (!stopped)
            write(QStringLiteral("discovery: loops did not stop in time"));
    } catch (const std::bad_alloc&) {
    } catch (...) {
    }
}

// ---- the public face ----

LanDiscovery::LanDiscovery(const LanDiscoveryOptions& options) {
    // These checks must precede the creation of State, whose constructor dereferences bindAddress
    // and uses the clock without looking. isNull rejects only null values: an empty but non-null
    // name passes.
    if (!options.network)
        throw ArgumentNullException(QStringLiteral("options.Network"));
    if (!options.bindAddress)
        throw ArgumentNullException(QStringLiteral("options.BindAddress"));
    if (options.ownFingerprint.isNull())
        throw ArgumentNullException(QStringLiteral("options.OwnFingerprint"));
    if (options.ownName.isNull())
        throw ArgumentNullException(QStringLiteral("options.OwnName"));
    if (options.ownPlatform.isNull())
        throw ArgumentNullException(QStringLiteral("options.OwnPlatform"));
    if (!options.peers)
        throw ArgumentNullException(QStringLiteral("options.Peers"));
    if (!options.time)
        throw ArgumentNullException(QStringLiteral("options.Time"));
    if (!options.log)
        throw ArgumentNullException(QStringLiteral("options.Log"));
    if (options.ownFingerprint.size() != PairingMath::fingerprintSize)
        throw ArgumentException(
            QStringLiteral("options"),
            QStringLiteral("Odcisk klucza ma %1 bajty.").arg(PairingMath::fingerprintSize));
    if (!isTokenText(options.ownPlatform))
        throw ArgumentException(QStringLiteral("options"),
                                QStringLiteral("Nieprawidłowa nazwa systemu: ") + options.ownPlatform);
    state_ = std::make_shared<State>(options);
}

LanDiscovery::~LanDiscovery() {
    dispose();
    // A timer or worker may still hold the state for a moment; it sees it disposed.
}

// Works in three steps: claim the start under the lock, open the socket without it, publish under
// it again. starting turns away a second call meanwhile. A preferredPort of 0 means any port will
// do.
void LanDiscovery::start(int preferredPort, const CancellationToken& token) {
    State& s = *state_;
    if (preferredPort < 0 || preferredPort > 65535)
        throw ArgumentOutOfRangeException(QStringLiteral("preferredPort"), QString::number(preferredPort),
                                          QStringLiteral("Port musi leżeć w zakresie 0–65535."));
    // The port other devices are expected to listen on, used by sendRound. It is not the bound
    // port: with 5000 preferred but taken, lookups still go to 5000.
    const int target = preferredPort != 0 ? preferredPort : LanProtocol::servicePorts().first();
    {
        std::lock_guard lock(s.mutex);
        if (s.disposed)
            throw ObjectDisposedException(QStringLiteral("LanDiscovery"));
        if (s.started || s.starting)
            throw InvalidOperationException(QStringLiteral("Wykrywanie już działa."));
        s.starting = true;
        s.preferredPort = preferredPort;
        s.targetPort = target;
    }
    std::shared_ptr<ILanDatagramSocket> opened;
    QList<LanEndpoint> targets;
    try {
        token.throwIfCancelled();
        opened = s.openSocket(preferredPort != 0 ? QList<int>{preferredPort, 0} : QList<int>{0});
        targets = s.safeTargets(target);
    } catch (...) {
        std::lock_guard lock(s.mutex);
        // Withdraws the claim so that start can be called again after a failed open or a
        // cancellation.
        s.starting = false;
        throw;
    }
    bool changed = false;
    int bound = 0;
    {
        std::unique_lock lock(s.mutex);
        s.starting = false;
        // The object may have been disposed while the socket was being opened. dispose had no
        // socket to close then, so it is closed here, after unlocking.
        if (s.disposed) {
            lock.unlock();
            opened->dispose();
            throw ObjectDisposedException(QStringLiteral("LanDiscovery"));
        }
        s.started = true;
        changed = s.installLocked(opened);
        // The call stands left of || so that it always runs; with changed first, a change already
        // noted would skip setting the second flag.
        changed = s.setWarningLocked(LanPairingWarnings::NoInterfaces, targets.isEmpty()) || changed;
        bound = s.boundPort;
        {
            std::lock_guard done(s.doneMutex);
            // Cleared before the thread starts, so that a dispose arriving right after this block
            // waits for the loop. If no thread could be created the flag is put back, or dispose
            // would wait for a loop that does not exist.
            s.receiveLoopDone = false;
        }
        auto self = state_;
        try {
            std::thread([self] { self->receiveLoop(); }).detach();
        } catch (...) {
            std::lock_guard done(s.doneMutex);
            s.receiveLoopDone = true;
            throw;
        }
        // The state owns the timer, so a callback owning the state would form a cycle and neither
        // would be freed.
        std::weak_ptr<State> weak = state_;
        s.tickTimer = s.time->schedulePeriodic(std::chrono::seconds(1), [weak] {
            if (auto alive = weak.lock())
                alive->tick();
        });
    }
    if (preferredPort != 0 && bound != preferredPort)
        s.write(
            QStringLiteral("discovery: port %1 unavailable, listening on port %2 (no broadcast reception)")
                .arg(preferredPort)
                .arg(bound));
    else
        s.write(QStringLiteral("discovery: listening on port %1").arg(bound));
    if (changed)
        s.raiseChanged();
}

// Returns at once and moves the reopening to a worker. It does nothing when the preferred port is
// already held. recreateSocket checks the state again, as it may change before the worker runs.
void LanDiscovery::reclaimPreferredPort() {
    State& s = *state_;
    {
        std::lock_guard lock(s.mutex);
        if (s.disposed || !s.started || s.onPreferredPort)
            return;
    }
    std::weak_ptr<State> weak = state_;
    s.spawn([weak] {
        if (auto alive = weak.lock())
            alive->recreateSocket();
    });
}

// Blocks until the window passes, the token is cancelled or the object is disposed; only the
// caller's own cancellation throws. found is called on this thread without locks, once per
// distinct endpoint, and may throw: the cleanup still runs.
void LanDiscovery::lookup(const LanPeer& peer, const CancellationToken& token,
                          const std::function<void(const LanEndpoint&)>& found) {
    State& s = *state_;
    token.throwIfCancelled();
    const QByteArray nonce = randomBytes(PairingMath::lookupNonceSize);
    const QString nonceHex = QString::fromLatin1(nonce.toHex());
    const QByteArray tag = PairingMath::lookupTag(peer.discoveryKey, peer.keyBytes, nonce);
    const QByteArray datagram =
        LanDatagrams::build(LanMessage::create(QStringLiteral("lookup"),
                                               {{QStringLiteral("nonce"), nonceHex},
                                                {QStringLiteral("tag"), QString::fromLatin1(tag.toHex())}}),
                            256, false);
    auto lookup = std::make_shared<Lookup>();
    lookup->peer = peer;
    lookup->started = s.time->monotonicNow();
    {
        std::lock_guard lock(s.mutex);
        if (s.disposed)
            throw ObjectDisposedException(QStringLiteral("LanDiscovery"));
        if (!s.started)
            throw InvalidOperationException(notStarted);
        // Registered before anything is sent, otherwise a quick reply would find no entry for its
        // nonce and be lost.
        s.lookups[nonceHex] = lookup;
    }

    auto schedule = std::make_shared<ResendSchedule>();
    schedule->offsets = s.timeouts.lookupResends;
    std::unique_ptr<TimedCancellation> window = s.time->cancelAfter(s.timeouts.lookupWindow);
    // Wakes the wait below for all three reasons. The sends use stopToken instead, so the end of
    // the window does not abort a round already under way.
    const CancellationSource combined =
        CancellationSource::createLinked({token, window->token(), s.stop.token()});
    const CancellationToken stopToken = s.stop.token();

    // The resend timer re-arms itself from its own callback; its handle lives here.
    struct Resends {
        std::mutex mutex;
        TimerHandle timer;
        bool closed = false;
    };
    auto resends = std::make_shared<Resends>();
    std::weak_ptr<State> weak = state_;
    // The function holds only a weak pointer to itself, as a strong one would be a cycle. It lives
    // as long as this call does, so no re-arming happens after lookup returns.
    auto armShared = std::make_shared<std::function<void(TimeSpan)>>();
    *armShared = [weak, resends, schedule, datagram, stopToken,
                  armWeak = std::weak_ptr<std::function<void(TimeSpan)>>(armShared)](TimeSpan delay) {
        auto alive = weak.lock();
        if (!alive)
            return;
        std::lock_guard lock(resends->mutex);
        // Tested under the same lock that the cleanup uses to set it, so no new timer can be
        // stored after the cleanup has disposed the last one.
        if (resends->closed)
            return;
        resends->timer =
            alive->time->schedule(delay, [weak, resends, schedule, datagram, stopToken, armWeak] {
                std::optional<TimeSpan> next;
                if (!schedule->next(next))
                    return;
                if (auto state = weak.lock()) {
                    // Sent on a worker, so that a slow send does not hold up the thread that runs
                    // the timers.
                    state->spawn([weak, datagram, stopToken] {
                        if (auto running = weak.lock())
                            running->sendRound(datagram, stopToken);
                    });
                }
                // Each firing arms the next by its gap: offsets of 0, 300 and 1000 ms give timers
                // of 300 and then 700 ms.
                if (next) {
                    if (auto rearm = armWeak.lock())
                        (*rearm)(*next);
                }
            });
    };

    // Undoes the registration on each way out, exceptions included. It is declared after all it
    // refers to and so runs while those objects still exist.
    struct Cleanup {
        std::function<void()> run;
        ~Cleanup() { run(); }
    } cleanup{[&] {
        schedule->stop();
        {
            std::lock_guard lock(resends->mutex);
            resends->closed = true;
            if (resends->timer)
                resends->timer->dispose();
        }
        {
            std::lock_guard lock(s.mutex);
            auto entry = s.lookups.find(nonceHex);
            // The entry may be gone already, because dispose takes the whole map.
            if (entry != s.lookups.end() && entry->second == lookup)
                s.lookups.erase(entry);
        }
        lookup->complete();
    }};

    std::optional<TimeSpan> nextOffset;
    const int immediate = schedule->takeImmediate(nextOffset);
    // Armed before the immediate rounds, so the time they take does not push the later resends
    // back.
    if (nextOffset)
        (*armShared)(*nextOffset);
    for (int i = 0; i < immediate; ++i)
        s.sendRound(datagram, stopToken);

    const CancellationToken combinedToken = combined.token();
    // The empty locked block matters: once the mutex has been taken and released, the waiter is
    // either asleep and gets the notification, or has yet to check and sees the cancellation.
    CancellationRegistration wake = combinedToken.onCancel([lookup] {
        { std::lock_guard lock(lookup->mutex); }
        lookup->changed.notify_all();
    });
    for (;;) {
        std::vector<LanEndpoint> ready;
        bool ended = false;
        {
            std::unique_lock lock(lookup->mutex);
            lookup->changed.wait(lock, [&] {
                return !lookup->candidates.empty() || lookup->completed ||
                       combinedToken.isCancellationRequested();
            });
            ready.assign(lookup->candidates.begin(), lookup->candidates.end());
            lookup->candidates.clear();
            // Read under the same lock as the candidates, so endpoints that arrived just before
            // the end are still delivered in this last pass. If the caller cancelled, they are
            // dropped and the exception is thrown instead.
            ended = lookup->completed || combinedToken.isCancellationRequested();
        }
        if (ended && token.isCancellationRequested())
            throw OperationCanceled();
        for (const LanEndpoint& endpoint : ready)
            found(endpoint);
        if (ended)
            break;
    }
}

void LanDiscovery::dispose() {
    state_->dispose();
}

LanPairingWarnings LanDiscovery::warnings() const {
    std::lock_guard lock(state_->mutex);
    return state_->warnings;
}

// Reads the current list through an atomic pointer to an immutable snapshot, so it takes no lock
// and can be called from inside a change handler.
QList<LanDiscoveredDevice> LanDiscovery::devices() const {
    return *state_->snapshot.load();
}

int LanDiscovery::servicePort() const {
    return state_->servicePort.load();
}

// Takes effect from the next lookup received. Zero is allowed and means no service, which makes
// handleLookup stay silent.
void LanDiscovery::setServicePort(int value) {
    if (value < 0 || value > 65535)
        throw ArgumentOutOfRangeException(QStringLiteral("value"), QString::number(value),
                                          QStringLiteral("Port musi leżeć w zakresie 0–65535."));
    state_->servicePort.store(value);
}

bool LanDiscovery::answerLookups() const {
    return state_->answerLookups.load();
}

void LanDiscovery::setAnswerLookups(bool value) {
    state_->answerLookups.store(value);
}

// Zero whenever there is no socket: before start, during a replacement and after disposal.
int LanDiscovery::boundPort() const {
    std::lock_guard lock(state_->mutex);
    return state_->socket ? state_->boundPort : 0;
}

int LanDiscovery::connectChanged(std::function<void()> handler) {
    return state_->connectChanged(std::move(handler));
}

void LanDiscovery::disconnectChanged(int id) {
    state_->disconnectChanged(id);
}

} // namespace qb
