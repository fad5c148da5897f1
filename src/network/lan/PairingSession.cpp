/*
 * Runs one pairing, as initiator or responder, on a detached thread. Both roles exchange hellos
 * and hash them into a transcript, pass a commitment and two nonces, show a code, and store the
 * peer once both users have confirmed it. The steps wait in nextEvent, which races an abort, an
 * incoming frame, a cancel, a user's decision and a timer; decide, cancel and abort merely raise
 * those signals from other threads. Failures travel as exceptions to run, which settles what the
 * user sees and what the peer is told. Then finish reports the result, closes the connection,
 * wipes the secrets and signals completion last.
 */
#include "network/lan/PairingSession.h"

#include "core/RuntimeExceptions.h"
#include "core/logging/TransferLog.h"
#include "core/platform/DeviceNames.h"
#include "core/sync/SecretBytes.h"
#include "network/lan/DeviceIdentity.h"
#include "network/lan/ILanNetwork.h"
#include "network/lan/IPairingHost.h"
#include "network/lan/LanAddresses.h"
#include "network/lan/LanConnection.h"
#include "network/lan/LanExceptions.h"
#include "network/lan/LanPeerStore.h"
#include "network/lan/LanProtocol.h"
#include "network/lan/LanTls.h"
#include "network/lan/LanWire.h"
#include "network/lan/PairingMath.h"

#include <openssl/crypto.h>
#include <openssl/rand.h>

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <thread>

namespace qb {

namespace {

const QString category = QStringLiteral("lan");

// Zeroes the bytes in place, also when other QByteArrays share them: a wiped secret must
// not survive in a copy.
void wipeBytes(const QByteArray& bytes) {
    if (!bytes.isEmpty())
        OPENSSL_cleanse(const_cast<char*>(bytes.constData()), std::size_t(bytes.size()));
}

// Moves a derived value into its fixed secret buffer and wipes the value.
void fill(QByteArray& buffer, const QByteArray& value) {
    // Copying into the existing storage keeps the secret in the one allocation that the wipes zero
    // later; assigning would make the buffer share the value, which the next line clears.
    std::memcpy(buffer.data(), value.constData(), std::size_t(std::min(buffer.size(), value.size())));
    wipeBytes(value);
}

bool allZero(const QByteArray& bytes) {
    return std::all_of(bytes.cbegin(), bytes.cend(), [](char byte) { return byte == 0; });
}

// Gives the log a type name only, so the text of an exception does not end up there.
QString errorName(const std::exception& error) {
    if (const auto* own = dynamic_cast<const Exception*>(&error))
        return own->typeName();
    return QStringLiteral("exception");
}

} // namespace

void PairingCompletion::complete() {
    {
        // Set under the mutex so that a waiter cannot check done_, miss the notification and then
        // sleep for good.
        std::lock_guard lock(mutex_);
        done_ = true;
    }
    changed_.notify_all();
}

bool PairingCompletion::isCompleted() const {
    std::lock_guard lock(mutex_);
    return done_;
}

// Returns true once the session is completed and false when the token is cancelled first; if both
// have happened, completion wins.
bool PairingCompletion::wait(const CancellationToken& token) const {
    // Registered before the lock is taken: a token already cancelled runs the callback
    // at once, on this thread.
    CancellationRegistration wake = token.onCancel([this] {
        std::lock_guard lock(mutex_);
        changed_.notify_all();
    });
    // Declared after the registration, so it is released before the registration goes away, and a
    // callback still waiting for the mutex can finish.
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return done_ || token.isCancellationRequested(); });
    return done_;
}

QString roleName(PairingRole role) {
    return role == PairingRole::Initiator ? QStringLiteral("initiator") : QStringLiteral("responder");
}

// Everything a wait races, behind one mutex and one condition: the abort and cancel
// tokens (atomic, with registrations that wake the wait), the pending receive, the
// decision signal and the timer.
struct PairingSession::Signals {
    std::mutex mutex;
    std::condition_variable changed;

    // The tokens change outside this mutex. Taking it before notifying means a waiter has either
    // not yet checked its condition or is already asleep, so the wake-up is not lost.
    void wake() {
        std::lock_guard lock(mutex);
        changed.notify_all();
    }
};

struct PairingSession::Wake {
    CancellationRegistration registration;
};

// Result of one receive, shared by the receiving thread and the session. It outlives a single
// wait: when a decision or the timer wins, the same receive is still pending for the next call.
// Done with neither frame nor error means the connection ended.
struct PairingSession::PendingReceive {
    bool done = false; // under Signals::mutex
    std::optional<QByteArray> frame;
    std::exception_ptr error;
};

// Replaced as a whole when the code is shown, so an earlier Accept cannot be taken for an answer
// about the code.
struct PairingSession::DecisionSignal {
    std::optional<Decision> value; // under Signals::mutex; the first decision wins
};

// error is what the local user is shown; reply is what the peer is told, and when it is empty
// nothing is sent.
PairingSession::SessionFailure::SessionFailure(LanError error, std::optional<LanError> reply)
    : Exception(LanErrors::name(error)), error_(error), reply_(reply) {}

// abort_ is linked to the context's stopping token, so stopping the service ends the session just
// as abort does. The secret buffers get their final size here, which fill relies on.
PairingSession::PairingSession(PairingRole role, std::shared_ptr<const PairingContext> context,
                               LanAddress remote, PairingSnapshot first)
    : role_(role), context_(std::move(context)), remote_(remote), transcript_(32, '\0'),
      initiatorNonce_(PairingMath::nonceSize, '\0'), responderNonce_(PairingMath::nonceSize, '\0'),
      discoveryKey_(32, '\0'), abort_(CancellationSource::createLinked({context_->stopping})),
      signals_(std::make_shared<Signals>()), decision_(std::make_shared<DecisionSignal>()),
      completion_(std::make_shared<PairingCompletion>()),
      snapshot_(std::make_shared<const PairingSnapshot>(std::move(first))) {
    ownKey_ =
        QByteArray(context_->identity->fingerprint().constData(), context_->identity->fingerprint().size());
    started_ = context_->time->monotonicNow();
    // The callbacks hold the Signals rather than the session, so they neither keep the session
    // alive nor reach into one that is gone.
    auto wakeSignals = signals_;
    abortWake_.reset(new Wake{abort_.token().onCancel([wakeSignals] { wakeSignals->wake(); })});
    cancelWake_.reset(new Wake{cancel_.token().onCancel([wakeSignals] { wakeSignals->wake(); })});
}

// Covers a session whose run never got as far as wipe, for instance because its thread could not
// be started. Wiping a second time does no harm.
PairingSession::~PairingSession() {
    wipeBytes(transcript_);
    wipeBytes(initiatorNonce_);
    wipeBytes(responderNonce_);
    wipeBytes(discoveryKey_);
}

namespace {

// Checks what the run uses without asking again. The host is left out because it may be absent at
// any time.
void requireContext(const std::shared_ptr<const PairingContext>& context) {
    if (!context)
        throw ArgumentNullException(QStringLiteral("context"));
    if (!context->identity)
        throw ArgumentNullException(QStringLiteral("context.Identity"));
    if (!context->peers)
        throw ArgumentNullException(QStringLiteral("context.Peers"));
    if (!context->network)
        throw ArgumentNullException(QStringLiteral("context.Network"));
    if (!context->time)
        throw ArgumentNullException(QStringLiteral("context.Time"));
    if (!context->log)
        throw ArgumentNullException(QStringLiteral("context.Log"));
}

// Numbers the attempt now under way: with no failures it is 1, with two it is 3, held at the
// window's maximum. Without a host it is 1.
int attemptOf(const PairingContext& context) {
    const std::shared_ptr<IPairingHost> host = context.host.lock();
    const int failed = host ? host->failedAttempts() : 0;
    return std::min(failed + 1, PairingSnapshot::maxAttemptsPerWindow);
}

} // namespace

std::shared_ptr<PairingSession>
PairingSession::startInitiator(const std::optional<LanEndpoint>& target,
                               std::shared_ptr<const PairingContext> context) {
    if (!target)
        throw ArgumentNullException(QStringLiteral("target"));
    requireContext(context);
    const LanAddress address = LanAddresses::toIPv4(target->address);
    PairingSnapshot first;
    first.stage = PairingStage::Connecting;
    // The context has to be read before it is moved into the session below.
    first.attempt = attemptOf(*context);
    std::shared_ptr<PairingSession> session(
        new PairingSession(PairingRole::Initiator, std::move(context), address, std::move(first)));
    // Set before start, because the new thread reads it without a lock.
    session->target_ = LanEndpoint{address, target->port};
    session->start();
    return session;
}

std::shared_ptr<PairingSession>
PairingSession::startResponder(const std::shared_ptr<LanConnection>& connection,
                               const std::optional<LanMessage>& hello,
                               std::shared_ptr<const PairingContext> context) {
    if (!connection)
        throw ArgumentNullException(QStringLiteral("connection"));
    if (!hello)
        throw ArgumentNullException(QStringLiteral("hello"));
    requireContext(context);
    // Read before any session exists, so an exception caused by a malformed hello goes to the
    // caller and no thread is started.
    const HelloFields fields = readHelloFields(*hello);
    PairingSnapshot first;
    first.stage = PairingStage::Request;
    first.claimedName = fields.name;
    first.remotePlatform = fields.platform;
    first.attempt = attemptOf(*context);
    std::shared_ptr<PairingSession> session(
        new PairingSession(PairingRole::Responder, std::move(context),
                           LanAddresses::toIPv4(connection->remote().address), std::move(first)));
    session->connection_ = connection;
    session->peerHello_ = hello;
    session->start();
    return session;
}

// Used by both roles, so the same limits hold for either hello. A port of 0 is accepted; the
// initiator then falls back to the port it dialled.
PairingSession::HelloFields PairingSession::readHelloFields(const LanMessage& hello) {
    HelloFields fields;
    fields.name = DeviceNames::clean(
        hello.text(QStringLiteral("name"), DeviceNames::kMaxRunes, DeviceNames::kMaxUtf8Bytes));
    fields.platform = LanWire::knownPlatform(hello.token(QStringLiteral("platform"), 16));
    hello.version(QStringLiteral("app_version"));
    fields.port = int(hello.integer(QStringLiteral("port"), 0, 65535));
    return fields;
}

void PairingSession::start() {
    std::lock_guard lock(mutex_);
    if (startedRun_)
        return;
    startedRun_ = true;
    // The thread owns a reference, so the session lives until run returns even if everyone else
    // lets go of it. Nobody joins the thread; completion is the way to wait for its end.
    std::thread([self = shared_from_this()] { self->run(); }).detach();
}

std::shared_ptr<PairingCompletion> PairingSession::completion() const {
    std::lock_guard lock(mutex_);
    return completion_;
}

// Needs no lock: snapshots are immutable and replaced whole, so a reader gets either the old state
// or the new one, never a mixture.
PairingSnapshot PairingSession::snapshot() const {
    return *snapshot_.load();
}

// The handler is not called with the present state, so a caller that needs it reads snapshot
// itself. Later calls arrive on the session's thread.
int PairingSession::connectChanged(std::function<void(const PairingSnapshot&)> handler) {
    std::lock_guard lock(handlersMutex_);
    const int id = nextHandler_++;
    handlers_.emplace(id, std::move(handler));
    return id;
}

// A notification already under way works on its own copy of the handlers, so the removed one may
// still be called once more after this returns.
void PairingSession::disconnectChanged(int id) {
    std::lock_guard lock(handlersMutex_);
    handlers_.erase(id);
}

// A decision counts only for the stage it was made in. Holding mutex_ over both the check and the
// store keeps publish from changing the stage in between, so a late answer to the request cannot
// land on the code. Where both mutexes are held, mutex_ is taken first.
void PairingSession::decide(PairingStage stage, Decision decision) {
    std::lock_guard lock(mutex_);
    if (finished_ || snapshot_.load()->stage != stage)
        return;
    {
        std::lock_guard signalLock(signals_->mutex);
        if (decision_->value)
            return;
        decision_->value = decision;
    }
    signals_->changed.notify_all();
}

// Only raises the signal; the session's thread ends the pairing at its next wait and tells the
// peer. Once the outcome is settled the call does nothing.
void PairingSession::cancel() {
    std::lock_guard lock(mutex_);
    const PairingStage stage = snapshot_.load()->stage;
    if (finished_ || stage == PairingStage::Succeeded || stage == PairingStage::Failed)
        return;
    cancel_.cancel();
}

// Stronger than cancel: it works in any stage until the secrets are wiped, also cuts short the
// closing drain, and the peer gets no error message.
void PairingSession::abort() {
    std::lock_guard lock(mutex_);
    if (wiped_)
        return;
    abort_.cancel();
}

bool PairingSession::secretsZeroed() const {
    std::lock_guard lock(mutex_);
    // The flag is needed as well as the contents, because the buffers start out as zeros and would
    // look wiped before anything was put in them.
    return wiped_ && allZero(transcript_) && allZero(initiatorNonce_) && allZero(responderNonce_) &&
           allZero(discoveryKey_);
}

void PairingSession::log(const QString& line) const {
    context_->log->write(line, category);
}

int PairingSession::currentAttempt() const {
    return attemptOf(*context_);
}

// ---- the run ----

void PairingSession::run() {
    std::optional<LanPeerInfo> peer;
    // Internal stands unless a handler below finds a better reason, so the memory failure branch
    // needs to set nothing.
    LanError error = LanError::Internal;
    std::optional<LanError> reply;
    try {
        peer = role_ == PairingRole::Initiator ? runInitiator() : runResponder();
    } catch (const SessionFailure& failure) {
        error = failure.error();
        reply = failure.reply();
    } catch (const LanProtocolException&) {
        // Reached when a field of a well-formed message turns out to be invalid while a step reads
        // it; the peer is told the same reason.
        error = LanError::BadRequest;
        reply = LanError::BadRequest;
    } catch (const LanSyncException& failure) {
        error = failure.error();
    } catch (const OperationCanceled&) {
        // After an abort this exception is the expected way out. Without one nobody asked for the
        // cancellation, so it is logged and treated as an internal error.
        if (abort_.isCancellationRequested()) {
            error = LanError::Cancelled;
        } else {
            reply = LanError::Internal;
            log(QStringLiteral("pairing (%1) failed unexpectedly: OperationCanceled").arg(roleText()));
        }
    } catch (const std::bad_alloc&) {
        // Nothing more is tried with memory gone; the pairing simply fails.
    } catch (const std::exception& failure) {
        reply = LanError::Internal;
        log(QStringLiteral("pairing (%1) failed unexpectedly: %2").arg(roleText(), errorName(failure)));
    }
    finish(peer, error, reply);
}

// Waits for one event, for at most limit and what is left of the whole session's time. With
// wantDecision false, a decision already made is left alone. An abort leaves as OperationCanceled
// instead of an event.
PairingSession::SessionEvent PairingSession::nextEvent(TimeSpan limit, bool wantDecision) {
    // At most one receive runs at a time. If the last call ended with a decision, its receive is
    // still going and is reused; a second one would compete for the same frames.
    if (!pending_) {
        auto pending = std::make_shared<PendingReceive>();
        pending_ = pending;
        // Captures the connection, token and signals but not the session, so a receive that is
        // slow to end can outlast it.
        std::thread([pending, connection = connection_, token = abort_.token(), wakeSignals = signals_] {
            std::optional<QByteArray> frame;
            std::exception_ptr error;
            try {
                frame = connection->receive(LanMessage::maxBytes, LanTimeouts::noLimit(), token);
            } catch (...) {
                error = std::current_exception();
            }
            {
                std::lock_guard lock(wakeSignals->mutex);
                pending->frame = std::move(frame);
                pending->error = error;
                pending->done = true;
            }
            wakeSignals->changed.notify_all();
        }).detach();
    }
    // If the cap were 300 s and 290 s had passed, a limit of 60 s would shrink to 10 s; after 310
    // s it would be 0 and not negative.
    const TimeSpan remaining = timeouts().pairingSessionCap - (context_->time->monotonicNow() - started_);
    const TimeSpan effective = std::max(TimeSpan(0), std::min(limit, remaining));
    // A limit already used up needs no timer: the wait ends with whatever is ready now.
    auto expired = std::make_shared<bool>(effective <= TimeSpan(0));
    TimerHandle timer;
    if (!*expired) {
        // The flag is shared with the callback, which may still run after this call has returned.
        timer = context_->time->schedule(effective, [expired, wakeSignals = signals_] {
            {
                std::lock_guard lock(wakeSignals->mutex);
                *expired = true;
            }
            wakeSignals->changed.notify_all();
        });
    }
    std::shared_ptr<DecisionSignal> decision;
    if (wantDecision) {
        std::lock_guard lock(mutex_);
        // Taken under mutex_ before the signals mutex is locked, keeping the same lock order as
        // decide.
        decision = decision_;
    }
    const std::shared_ptr<PendingReceive> pending = pending_;
    enum class Winner { Abort, Receive, Cancel, Decision, Timer } winner = Winner::Timer;
    {
        std::unique_lock lock(signals_->mutex);
        signals_->changed.wait(lock, [&] {
            // The order sets the priority when several are ready. Abort comes first; a frame
            // already received beats a cancel, a decision and the timer, so a confirmation that
            // arrived in time is not lost to the deadline.
            if (abort_.isCancellationRequested())
                winner = Winner::Abort;
            else if (pending->done)
                winner = Winner::Receive;
            else if (cancel_.isCancellationRequested())
                winner = Winner::Cancel;
            else if (decision && decision->value)
                winner = Winner::Decision;
            else if (*expired)
                winner = Winner::Timer;
            else
                return false;
            return true;
        });
    }
    if (timer)
        timer->dispose();
    // Checked again because an abort may have come just after another winner was chosen.
    if (abort_.isCancellationRequested())
        throw OperationCanceled();
    SessionEvent event;
    switch (winner) {
    case Winner::Receive:
        // The frame is used up, so the next call starts a new receive. The local pointer keeps the
        // result alive, and its thread writes nothing more to it once done is set.
        pending_.reset();
        event.kind = EventKind::Frame;
        event.message = readFrame(*pending);
        break;
    case Winner::Cancel:
        event.kind = EventKind::Cancel;
        break;
    case Winner::Decision: {
        std::lock_guard lock(signals_->mutex);
        // The value stays in the signal, so a caller must not ask for a decision again before
        // publish has renewed it.
        event.kind = EventKind::Decision;
        event.decision = *decision->value;
        break;
    }
    default:
        event.kind = EventKind::Timeout;
        break;
    }
    return event;
}

// Turns the outcome of a receive into a message or a SessionFailure. These failures carry no
// reply: the connection has failed, its data was unreadable, or the peer itself has ended the
// pairing. Other exceptions pass through unchanged.
LanMessage PairingSession::readFrame(PendingReceive& received) {
    if (received.error) {
        try {
            std::rethrow_exception(received.error);
        } catch (const LanSyncException& failure) {
            throw SessionFailure(failure.error());
        } catch (const LanProtocolException&) {
            throw SessionFailure(LanError::BadRequest);
        }
    }
    if (!received.frame)
        throw SessionFailure(LanError::Interrupted);
    const QByteArray bytes = std::move(*received.frame);
    received.frame.reset();
    std::optional<LanMessage> message;
    try {
        message = LanMessage::parse(bytes);
    } catch (const LanProtocolException&) {
        wipeBytes(bytes);
        throw SessionFailure(LanError::BadRequest);
    }
    // The raw frame may hold a nonce in hexadecimal, so it is cleared after parsing as well as
    // after a failed parse. The parsed message must therefore own its data.
    wipeBytes(bytes);
    if (message->type() == QLatin1String("error"))
        throw SessionFailure(LanWire::errorOf(*message));
    return std::move(*message);
}

// For steps where just one message type is acceptable. Any other type, a cancel or a timeout ends
// the session, and the peer is told the reason.
LanMessage PairingSession::expect(TimeSpan limit, const QString& type) {
    SessionEvent event = nextEvent(limit, false);
    switch (event.kind) {
    case EventKind::Frame:
        if (event.message->type() != type)
            throw SessionFailure(LanError::BadRequest, LanError::BadRequest);
        return std::move(*event.message);
    case EventKind::Cancel:
        throw SessionFailure(LanError::Cancelled, LanError::Cancelled);
    default:
        throw SessionFailure(LanError::Timeout, LanError::Timeout);
    }
}

void PairingSession::send(const LanMessage& message) {
    connection_->send(message.rawView(), timeouts().step, abort_.token());
}

// The message cannot be used again after this call, because its bytes are zeroed in place whether
// or not the send succeeds.
void PairingSession::sendAndWipe(const LanMessage& message) {
    try {
        send(message);
    } catch (...) {
        wipeBytes(message.rawView());
        throw;
    }
    wipeBytes(message.rawView());
}

// Fills the fixed nonce buffer and then clears the received message, also when the field is
// missing or malformed.
void PairingSession::readNonceAndWipe(const LanMessage& message, QByteArray& nonce) {
    try {
        fill(nonce, message.hex(QStringLiteral("n"), PairingMath::nonceSize));
    } catch (...) {
        wipeBytes(message.rawView());
        throw;
    }
    wipeBytes(message.rawView());
}

namespace {

// The exchange depends on nonces the other side cannot predict, so a failed draw ends the pairing.
void drawNonce(QByteArray& nonce) {
    if (RAND_bytes(reinterpret_cast<unsigned char*>(nonce.data()), int(nonce.size())) != 1)
        throw CryptographicException(QStringLiteral("Nie udało się wylosować liczby jednorazowej."));
}

// A message carrying a nonce in hexadecimal; the hexadecimal copies are wiped once the
// message holds them.
LanMessage nonceMessage(const QString& type, const QByteArray& nonce) {
    const QByteArray hex = nonce.toHex();
    QString text = QString::fromLatin1(hex);
    wipeBytes(hex);
    LanMessage message = LanMessage::create(type, {{QStringLiteral("n"), text}});
    SecretBytes::wipe(text);
    return message;
}

} // namespace

LanPeerInfo PairingSession::runInitiator() {
    if (!context_->network->isOnLink(remote_))
        throw SessionFailure(LanError::OffLink);
    {
        // nextEvent does not watch while connecting, so the user's cancel is linked in here to
        // interrupt the attempt.
        CancellationSource linked = CancellationSource::createLinked({abort_.token(), cancel_.token()});
        try {
            connection_ = std::shared_ptr<LanConnection>(LanConnection::connect(
                target_, context_->identity, LanTls::anyPeer, true, timeouts().pairingConnect,
                timeouts().handshake, linked.token(), context_->time));
        } catch (const OperationCanceled&) {
            // Tells the two sources apart: a user's cancel becomes a failure of its own, while an
            // abort goes on to run. If both happened, the abort wins.
            if (!abort_.isCancellationRequested())
                throw SessionFailure(LanError::Cancelled);
            throw;
        }
    }
    // The connection accepts a key not seen before. What ties that key to the right computer is
    // the transcript, which includes it, and with it the code the users compare.
    peerKey_ = connection_->peerKey();
    if (PairingMath::tagsEqual(peerKey_, ownKey_))
        throw SessionFailure(LanError::SameIdentity);

    const LanMessage welcome = expect(timeouts().step, QStringLiteral("welcome"));
    const std::optional<int> version = LanWire::commonVersion(welcome);
    if (!version)
        throw SessionFailure(LanError::UnsupportedVersion, LanError::UnsupportedVersion);
    // Asked before the other user is bothered. A computer already stored may pair again with a
    // full list, since it replaces its own entry.
    if (context_->peers->current().data.peers.size() >= LanPeerStore::maxPeers &&
        !context_->peers->find(peerKey_))
        throw SessionFailure(LanError::PeerLimit);

    const LanMessage hello = LanMessage::create(QStringLiteral("pair_hello"),
                                                {{QStringLiteral("version"), *version},
                                                 {QStringLiteral("name"), context_->name},
                                                 {QStringLiteral("platform"), context_->platform},
                                                 {QStringLiteral("app_version"), context_->appVersion},
                                                 {QStringLiteral("port"), context_->port}});
    send(hello);
    const LanMessage theirs = expect(timeouts().step, QStringLiteral("pair_hello"));
    const HelloFields fields = readHelloFields(theirs);
    // Uses the exact bytes sent and received, not rebuilt messages, because any difference in the
    // encoding would give the two sides different transcripts.
    fill(transcript_, PairingMath::transcript(ownKey_, peerKey_, hello.rawView(), theirs.rawView()));

    PairingSnapshot next = snapshot();
    next.stage = PairingStage::WaitingForAccept;
    next.claimedName = fields.name;
    next.remotePlatform = fields.platform;
    publish(next, false);

    // The commitment must arrive before the own nonce is drawn and sent. Otherwise the responder
    // could choose its nonce after seeing this one and steer the code.
    const LanMessage commit = expect(timeouts().initiatorWaitForAccept, QStringLiteral("pair_commit"));
    const QByteArray commitment = commit.hex(QStringLiteral("c"), 32);
    drawNonce(initiatorNonce_);
    {
        // Set before the send: once the nonce is out the responder can work out the code, so from
        // here a failure counts as an attempt even if the send itself fails.
        std::lock_guard lock(mutex_);
        attemptCounts_ = true;
    }
    sendAndWipe(nonceMessage(QStringLiteral("pair_nonce"), initiatorNonce_));
    const LanMessage reveal = expect(timeouts().step, QStringLiteral("pair_reveal"));
    readNonceAndWipe(reveal, responderNonce_);
    // The revealed nonce must give the commitment received earlier; a responder that changed its
    // nonce in between is stopped before any code is shown.
    const QByteArray recomputed = PairingMath::commit(transcript_, responderNonce_);
    const bool kept = PairingMath::tagsEqual(recomputed, commitment);
    wipeBytes(recomputed);
    if (!kept)
        throw SessionFailure(LanError::CommitmentMismatch, LanError::CommitmentMismatch);
    // A hello with port 0 keeps the dialled port: after dialling 5000, port 0 stores 5000, while
    // 6000 in the hello stores 6000.
    const int port = fields.port == 0 ? target_.port : fields.port;
    return compareCodes(fields, remote_, port);
}

LanPeerInfo PairingSession::runResponder() {
    peerKey_ = connection_->peerKey();
    const HelloFields fields = readHelloFields(*peerHello_);
    const LanMessage hello = LanMessage::create(QStringLiteral("pair_hello"),
                                                {{QStringLiteral("name"), context_->name},
                                                 {QStringLiteral("platform"), context_->platform},
                                                 {QStringLiteral("app_version"), context_->appVersion},
                                                 {QStringLiteral("port"), context_->port}});
    send(hello);
    // The peer is the initiator here, so its key and hello go first, matching the order
    // runInitiator uses.
    fill(transcript_, PairingMath::transcript(peerKey_, ownKey_, peerHello_->rawView(), hello.rawView()));

    // The initiator has nothing to send until it gets the commitment, so a frame that arrives
    // during this wait breaks the protocol.
    const SessionEvent event = nextEvent(timeouts().responderDecision, true);
    switch (event.kind) {
    case EventKind::Decision:
        if (event.decision != Decision::Accept) {
            {
                // Remembered so that finish can give the host the address of the computer the user
                // turned away.
                std::lock_guard lock(mutex_);
                declinedByUser_ = true;
            }
            throw SessionFailure(LanError::Declined, LanError::Declined);
        }
        break;
    case EventKind::Cancel:
        throw SessionFailure(LanError::Cancelled, LanError::Cancelled);
    case EventKind::Timeout:
        throw SessionFailure(LanError::Timeout, LanError::Timeout);
    case EventKind::Frame:
        throw SessionFailure(LanError::BadRequest, LanError::BadRequest);
    }

    drawNonce(responderNonce_);
    const QByteArray commitment = PairingMath::commit(transcript_, responderNonce_);
    PairingSnapshot next = snapshot();
    // Leaving the Request stage makes decide ignore further answers to the request.
    next.stage = PairingStage::Connecting;
    publish(next, false);
    send(LanMessage::create(QStringLiteral("pair_commit"),
                            {{QStringLiteral("c"), QString::fromLatin1(commitment.toHex())}}));
    const LanMessage nonce = expect(timeouts().step, QStringLiteral("pair_nonce"));
    readNonceAndWipe(nonce, initiatorNonce_);
    {
        // Set before the reveal, since that message gives the initiator the last value it needs
        // for the code.
        std::lock_guard lock(mutex_);
        attemptCounts_ = true;
    }
    sendAndWipe(nonceMessage(QStringLiteral("pair_reveal"), responderNonce_));
    return compareCodes(fields, remote_, fields.port);
}

// Shared by both roles. The pairing is stored only when the local user has confirmed and the peer
// has sent its confirmation, in either order.
LanPeerInfo PairingSession::compareCodes(const HelloFields& peerHello, const LanAddress& address, int port) {
    const int code = PairingMath::code(transcript_, initiatorNonce_, responderNonce_);
    fill(discoveryKey_, PairingMath::discoveryKey(transcript_, initiatorNonce_, responderNonce_));
    // Both limits below count from this moment. If they were 60 s and 90 s and the user confirmed
    // after 40 s, the peer would have 50 s left.
    const TimeSpan shown = context_->time->monotonicNow();

    PairingSnapshot next = snapshot();
    next.stage = PairingStage::Code;
    next.code = PairingMath::formatCode(code);
    next.attempt = currentAttempt();
    // The renewed signal is what lets the user decide a second time; the responder's Accept still
    // sits in the old one.
    publish(next, true);

    bool localConfirmed = false;
    bool peerConfirmed = false;
    while (!localConfirmed || !peerConfirmed) {
        const TimeSpan limit = localConfirmed ? timeouts().waitForPeerConfirm : timeouts().codeDecision;
        const TimeSpan left = std::max(TimeSpan(0), limit - (context_->time->monotonicNow() - shown));
        // Once the local user has confirmed, decisions are no longer asked for; the stored one
        // would otherwise win every later wait.
        const SessionEvent event = nextEvent(left, !localConfirmed);
        switch (event.kind) {
        case EventKind::Frame:
            // A second confirmation is refused like a message of the wrong type.
            if (event.message->type() != QLatin1String("pair_confirm") || peerConfirmed)
                throw SessionFailure(LanError::BadRequest, LanError::BadRequest);
            peerConfirmed = true;
            break;
        case EventKind::Decision:
            if (event.decision != Decision::Match)
                throw SessionFailure(LanError::CodesDiffer, LanError::CodesDiffer);
            send(LanMessage::create(QStringLiteral("pair_confirm"), {}));
            localConfirmed = true;
            if (!peerConfirmed) {
                PairingSnapshot waiting = snapshot();
                waiting.stage = PairingStage::WaitingForPeer;
                publish(waiting, false);
            }
            break;
        case EventKind::Cancel:
            throw SessionFailure(LanError::Cancelled, LanError::Cancelled);
        case EventKind::Timeout:
            throw SessionFailure(LanError::Timeout, LanError::Timeout);
        }
    }
    return persist(peerHello, address, port);
}

LanPeerInfo PairingSession::persist(const HelloFields& peerHello, const LanAddress& address, int port) {
    LanPeer peer;
    peer.keyBytes = QByteArray(peerKey_.constData(), peerKey_.size());
    peer.name = peerHello.name;
    peer.platform = peerHello.platform;
    peer.pairedAt = context_->time->utcNow();
    // The store keeps this copy; the session's own buffer is wiped at the end.
    peer.discoveryKey = QByteArray(discoveryKey_.constData(), discoveryKey_.size());
    peer.sharePasswords = false;
    peer.address = address.toString();
    peer.port = port;
    try {
        context_->peers->addOrReplace(peer, abort_.token());
    } catch (const LanSyncException& failure) {
        // The local user learns that storing failed, while the peer is told only of an internal
        // error.
        if (failure.error() == LanError::Storage)
            throw SessionFailure(LanError::Storage, LanError::Internal);
        // Possible despite the earlier check, as the list may have filled up while the users
        // compared codes; the responder has made no such check before.
        if (failure.error() == LanError::PeerLimit)
            throw SessionFailure(LanError::PeerLimit, LanError::PeerLimit);
        throw;
    } catch (const ObjectDisposedException&) {
        throw SessionFailure(LanError::Cancelled);
    }
    // Reports the entry as the store holds it; if it has already been removed again, the values
    // just written are used.
    const std::optional<LanPeer> stored = context_->peers->find(peerKey_);
    return (stored ? *stored : peer).toInfo();
}

void PairingSession::finish(const std::optional<LanPeerInfo>& peer, LanError error,
                            const std::optional<LanError>& reply) {
    // Telling the peer is a courtesy: it needs a connection and a session not aborted, and a
    // failed send does not change the outcome.
    if (reply && connection_ && !abort_.isCancellationRequested()) {
        try {
            LanWire::sendQuietly(connection_.get(), LanWire::errorMessage(*reply), timeouts().step,
                                 abort_.token());
        } catch (const Exception&) {
        }
    }
    bool counts = false;
    bool declined = false;
    {
        std::lock_guard lock(mutex_);
        counts = attemptCounts_;
        declined = declinedByUser_;
    }
    // The host is told before the final snapshot and the completion, so whoever reacts to those
    // finds its count of failures up to date. Only a failure after the nonces began to flow counts
    // as an attempt.
    if (const std::shared_ptr<IPairingHost> host = context_->host.lock()) {
        try {
            host->sessionEnded(*this, !peer && counts,
                               declined ? std::optional<LanAddress>(remote_) : std::nullopt,
                               peer.has_value());
        } catch (const std::exception& failure) {
            log(QStringLiteral("pairing (%1): ending the session failed: %2")
                    .arg(roleText(), errorName(failure)));
        }
    }
    PairingSnapshot last = snapshot();
    // The code must not stay readable in the snapshot that outlives the session's work.
    last.code.reset();
    if (peer) {
        last.stage = PairingStage::Succeeded;
        last.failure.reset();
        last.peer = peer;
        log(QStringLiteral("pairing (%1) with %2 succeeded").arg(roleText(), LanWire::shortForm(peer->key)));
    } else {
        last.stage = PairingStage::Failed;
        last.failure = error;
        last.peer.reset();
        log(QStringLiteral("pairing (%1) failed: %2").arg(roleText(), LanErrors::name(error)));
    }
    {
        // Set before publishing, so a handler that calls decide or cancel in response has no
        // effect.
        std::lock_guard lock(mutex_);
        finished_ = true;
    }
    // Published before the connection is closed, so the user does not wait out the drain time to
    // see the result.
    publish(last, false);
    closeConnection();
    wipe();
    // Completion comes last: whoever waits for it can rely on the connection being closed and the
    // secrets wiped.
    std::shared_ptr<PairingCompletion> done = completion();
    done->complete();
}

void PairingSession::closeConnection() {
    if (!connection_)
        return;
    if (pending_) {
        // A receive still running is given the drain time to end by itself (the peer
        // closing); after that the close below cuts it off.
        const std::shared_ptr<PendingReceive> pending = std::move(pending_);
        auto drain = context_->time->cancelAfter(timeouts().closeDrain, {abort_.token()});
        const CancellationToken token = drain->token();
        // The wait below sleeps on the signals, so the drain token needs its own wake-up; an abort
        // ends the drain early through the same token.
        CancellationRegistration wake = token.onCancel([wakeSignals = signals_] { wakeSignals->wake(); });
        std::unique_lock lock(signals_->mutex);
        signals_->changed.wait(lock, [&] { return pending->done || token.isCancellationRequested(); });
    }
    try {
        connection_->close(timeouts().closeDrain);
    } catch (const Exception&) {
        connection_->dispose();
    }
}

// The buffers are zeroed before wiped_ is set under the mutex, so secretsZeroed does not read them
// while they are being cleared.
void PairingSession::wipe() {
    wipeBytes(transcript_);
    wipeBytes(initiatorNonce_);
    wipeBytes(responderNonce_);
    wipeBytes(discoveryKey_);
    std::lock_guard lock(mutex_);
    wiped_ = true;
    abortWake_.reset();
    cancelWake_.reset();
}

void PairingSession::publish(const PairingSnapshot& next, bool renewDecision) {
    {
        // The stage and the decision signal change under one lock, so decide cannot pair the new
        // stage with the old signal. The lock is released before the handlers run, since they may
        // call decide, cancel or abort, which take it too.
        std::lock_guard lock(mutex_);
        snapshot_.store(std::make_shared<const PairingSnapshot>(next));
        if (renewDecision)
            decision_ = std::make_shared<DecisionSignal>();
    }
    raiseChanged(next);
}

// Works on a copy taken under the lock, so a handler may connect or disconnect handlers without
// deadlock. One that throws does not keep the others from being called or end the pairing.
void PairingSession::raiseChanged(const PairingSnapshot& snapshot) {
    std::vector<std::function<void(const PairingSnapshot&)>> handlers;
    {
        std::lock_guard lock(handlersMutex_);
        for (const auto& [id, handler] : handlers_)
            handlers.push_back(handler);
    }
    for (const auto& handler : handlers) {
        try {
            handler(snapshot);
        } catch (const std::bad_alloc&) {
        } catch (const std::exception& failure) {
            log(QStringLiteral("pairing (%1): change handler failed: %2")
                    .arg(roleText(), errorName(failure)));
        } catch (...) {
        }
    }
}

} // namespace qb
