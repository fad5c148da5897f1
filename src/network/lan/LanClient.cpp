/*
 * Connects to one peer, runs the message exchange on that connection and then stores the address
 * that worked. While connecting, the calling thread runs an event loop that decides which
 * candidates to dial; the lookup and the dials block on threads of their own and report through
 * two channels. The attempt list, the winner and the outcome are touched only by the calling
 * thread, so they need no lock. The worker threads hold references to locals of connect, which is
 * why it joins them before it returns or throws.
 */
#include "network/lan/LanClient.h"

#include "core/Exception.h"
#include "core/RuntimeExceptions.h"
#include "core/logging/TransferLog.h"
#include "core/platform/DeviceNames.h"
#include "core/sync/SyncCategories.h"
#include "core/sync/SyncFileException.h"
#include "core/sync/SyncPackage.h"
#include "network/lan/DeviceIdentity.h"
#include "network/lan/ILanNetwork.h"
#include "network/lan/LanAddresses.h"
#include "network/lan/LanConnection.h"
#include "network/lan/LanDiscovery.h"
#include "network/lan/LanExport.h"
#include "network/lan/LanMessage.h"
#include "network/lan/LanPeerStore.h"
#include "network/lan/LanWire.h"

#include <asio.hpp>
#include <asio/experimental/as_tuple.hpp>
#include <asio/experimental/concurrent_channel.hpp>
#include <asio/experimental/deferred.hpp>
#include <asio/experimental/parallel_group.hpp>
#include <openssl/crypto.h>

#include <QStringDecoder>

#include <climits>
#include <deque>
#include <list>
#include <thread>
#include <unordered_set>

namespace qb {

namespace {

const QString category = QStringLiteral("lan");
// Also the buffer size of the channel of ended attempts.
constexpr int maxRunning = 3;
// 16 MiB, 16,777,216 bytes: the receive limit for the package frame.
constexpr int packageLimit = 0x1000000;

// The candidate queue: endpoints in arrival order, then one end mark (error eof) when
// the lookup is over. Senders never wait: a full buffer keeps further sends pending,
// so the queue has no bound of its own.
using CandidateChannel = asio::experimental::concurrent_channel<void(asio::error_code, LanEndpoint)>;

// One attempt on a thread of its own; the thread fills the dial or the failure, then
// reports the attempt on the channel of ended attempts.
struct Attempt {
    // Belongs to the attempt's thread until the attempt is reported or the thread is joined; after
    // that the calling thread may read it.
    LanClient::Dial dial;
    // Set only for exceptions other than LanSyncException and OperationCanceled; it ends the whole
    // connect step instead of counting as one failed address.
    std::exception_ptr failure;
    std::thread thread;
};
using AttemptChannel = asio::experimental::concurrent_channel<void(asio::error_code, Attempt*)>;

// Rethrows to reach the dynamic type. The pointer must not be null; the callers pass
// std::current_exception() from inside a handler.
QString typeNameOf(const std::exception_ptr& failure) {
    try {
        std::rethrow_exception(failure);
    } catch (const Exception& e) {
        return e.typeName();
    } catch (...) {
        return QStringLiteral("Exception");
    }
}

void zero(QByteArray& bytes) {
    if (bytes.isEmpty())
        return;
    // The array gets a buffer of its own first, so the wipe does not write into data it shares
    // with another QByteArray. OPENSSL_cleanse is a wipe the optimiser may not drop, unlike a
    // memset on memory that is not read again.
    bytes.detach();
    OPENSSL_cleanse(bytes.data(), std::size_t(bytes.size()));
}

// The predicate carries its own copy of the expected value. The sizes are compared first because
// CRYPTO_memcmp reads expected.size() bytes from both sides and would run past the end of a
// shorter fingerprint.
LanPeerPredicate pinnedTo(const QByteArray& expected) {
    return [expected](const QByteArray& fingerprint) {
        return fingerprint.size() == expected.size() &&
               CRYPTO_memcmp(fingerprint.constData(), expected.constData(), std::size_t(expected.size())) == 0;
    };
}

} // namespace

// Other errors are not kept because toException falls back to Unreachable. Example: Unreachable at
// A, LocalNetwork at B, then PinMismatch at C gives PinMismatch with C, although B failed earlier.
void LanClient::DialOutcome::record(const Dial& dial) {
    if (!dial.error)
        return;
    if (*dial.error == LanError::PinMismatch && !pinMismatch_)
        pinMismatch_ = dial.endpoint.address;
    else if (*dial.error == LanError::LocalNetwork && !localNetwork_)
        localNetwork_ = dial.endpoint.address;
}

LanSyncException LanClient::DialOutcome::toException() const {
    if (pinMismatch_)
        return LanSyncException(LanError::PinMismatch, pinMismatch_);
    if (localNetwork_)
        return LanSyncException(LanError::LocalNetwork, localNetwork_);
    return LanSyncException(LanError::Unreachable, fallback_);
}

LanClient::LanClient(LanClientOptions options) : options_(std::move(options)) {
    // The checks read options_ because the parameter has already been moved from.
    if (!options_.identity || !options_.peers || !options_.network || !options_.time || !options_.log ||
        (!options_.discovery && !options_.createDiscovery))
        throw ArgumentNullException(QStringLiteral("options"));
    timeouts_ = options_.timeouts;
}

void LanClient::writeLog(const QString& line) const {
    options_.log->write(line, category);
}

LanFetchResult LanClient::fetch(const LanPeer& peer, const QSet<SyncCategory>& want,
                                const std::function<void(LanFetchStage)>& stage,
                                const CancellationToken& token) {
    // Checked before the first stage report, so an unusable entry never shows as Connecting.
    // connect repeats the check because it can be called alone.
    if (peer.keyBytes.size() != 32)
        throw ArgumentNullException(QStringLiteral("peer"));
    const QString shortKey = LanWire::shortForm(peer.key());
    if (stage)
        stage(LanFetchStage::Connecting);
    Connected connected = connect(peer, token);
    LanFetchResult result;
    try {
        result = request(*connected.connection, want, stage, token);
    } catch (const LanSyncException& error) {
        // connect logs its own failures, so this handler covers only those of the exchange, and
        // each failed pull gets one line. Other exceptions, cancellation included, drop the
        // connection without a line here.
        connected.connection->dispose();
        writeLog(QStringLiteral("pull from %1 failed: %2").arg(shortKey, LanErrors::name(error.error())));
        throw;
    } catch (...) {
        connected.connection->dispose();
        throw;
    }
    // Only a completed exchange gets the orderly close with a drain time; the failure paths above
    // dispose at once.
    connected.connection->close(timeouts_.closeDrain);
    remember(peer, connected.endpoint, result.package);
    writeLog(QStringLiteral("pulled from %1 (passwords: %2)")
                 .arg(shortKey, LanExport::passwordsWireValue(result.passwords)));
    return result;
}

LanClient::Connected LanClient::connect(const LanPeer& peer, const CancellationToken& token) {
    if (peer.keyBytes.size() != 32)
        throw ArgumentNullException(QStringLiteral("peer"));
    const QString shortKey = LanWire::shortForm(peer.key());
    // The linked token fires when the caller cancels or when the total time is up. The original
    // token is kept apart so that the two cases can be told apart at the end.
    const std::unique_ptr<TimedCancellation> limit = options_.time->cancelAfter(timeouts_.syncConnectTotal, {token});
    const CancellationToken linked = limit->token();

    // The hint 1 says that one thread runs the context; other threads may still send to its
    // channels. The context is declared before the channels so that it outlives them.
    asio::io_context context(1);
    CandidateChannel candidates(context, 16);
    // At most maxRunning attempts are unreported at a time and each reports once, so a report
    // always finds room in the buffer.
    AttemptChannel ended(context, maxRunning);

    const std::optional<LanAddress> parsed = peer.address ? LanAddress::parse(*peer.address) : std::nullopt;
    const std::optional<LanAddress> stored = parsed ? parsed->toIPv4() : std::nullopt;
    DialOutcome outcome(stored ? stored : parsed);
    // Sent before the lookup thread starts, so the stored address is dialled first and the empty
    // buffer is sure to accept it. The range test keeps the cast from wrapping: 65536 would become
    // port 0.
    if (stored && peer.port > 0 && peer.port <= 65535 && options_.network->isOnLink(*stored))
        candidates.try_send(asio::error_code(), LanEndpoint{*stored, std::uint16_t(peer.port)});

    // Only running out of memory leaves the lookup with an error; it ends the step after
    // the cleanup.
    std::exception_ptr lookupFailure;
    std::thread lookupThread([this, &peer, &candidates, &lookupFailure, linked] {
        try {
            lookup(
                peer,
                [&candidates](const LanEndpoint& endpoint) {
                    candidates.async_send(asio::error_code(), endpoint, asio::detached);
                },
                linked);
        } catch (...) {
            // Written before the thread ends and read after its join, so it needs no lock.
            lookupFailure = std::current_exception();
        }
        // Sent after a failed lookup too. Without the end mark the loop would go on waiting for
        // candidates after the last attempt had ended.
        candidates.async_send(asio::error::eof, LanEndpoint(), asio::detached);
    });

    const QByteArray expected = peer.keyBytes;
    // A list, because the threads and the channel hold references and pointers to its elements
    // while more are appended; a vector could move them.
    std::list<Attempt> attempts;
    Attempt* winner = nullptr;
    std::exception_ptr failure;

    const auto startAttempt = [&](const LanEndpoint& endpoint) {
        Attempt& attempt = attempts.emplace_back();
        attempt.dial.endpoint = endpoint;
        attempt.thread = std::thread([this, &attempt, &ended, &expected, linked] {
            try {
                attempt.dial.connection =
                    LanConnection::connect(attempt.dial.endpoint, options_.identity, pinnedTo(expected), true,
                                           timeouts_.syncConnectPerCandidate, timeouts_.handshake, linked,
                                           options_.time);
            } catch (const LanSyncException& error) {
                attempt.dial.error = error.error();
            } catch (const OperationCanceled&) {
                // Covers both the time limit and the caller's cancellation; which of the two it
                // was is decided after the loop.
                attempt.dial.error = LanError::Unreachable;
            } catch (...) {
                attempt.failure = std::current_exception();
            }
            // The last step of the thread, so the dial or the failure is complete when the loop
            // receives the pointer.
            ended.async_send(asio::error_code(), &attempt, asio::detached);
        });
    };

    // The loop reads both channels; a wait for the first of the two keeps the result of
    // each receive that completed (the awaitable operators would drop a second value that
    // arrived in the same turn, and an ended attempt must never be lost).
    const auto loop = [&]() -> asio::awaitable<void> {
        std::deque<LanEndpoint> queued;
        // Endpoints stay here after their attempt ended, so one that failed is not dialled again
        // when the lookup reports it later.
        std::unordered_set<LanEndpoint> seen;
        int running = 0;
        bool lookupOver = false;
        const auto take = [&](const asio::error_code& error, const LanEndpoint& endpoint) {
            if (error == asio::error::eof)
                lookupOver = true;
            else if (!error && seen.insert(endpoint).second)
                queued.push_back(endpoint);
        };
        // True when the attempt won.
        const auto settle = [&](const asio::error_code& error, Attempt* attempt) {
            // When the other receive of the group finished first, this one was cancelled and
            // brings an error with no attempt. It must not lower the running count.
            if (error || !attempt)
                return false;
            --running;
            // Leaves the loop through the coroutine's completion handler, which stores the
            // exception as the failure of the step.
            if (attempt->failure)
                std::rethrow_exception(attempt->failure);
            if (attempt->dial.connection) {
                if (!winner)
                    winner = attempt;
                return true;
            }
            outcome.record(attempt->dial);
            return false;
        };
        for (;;) {
            // Takes what is already buffered without waiting. With five candidates, three are
            // dialled and two stay queued; each failed attempt then frees a slot for one of them.
            while (candidates.try_receive(take)) {
            }
            // No new dials after a cancellation, but the loop still waits for the running attempts
            // and the end mark.
            if (linked.isCancellationRequested())
                queued.clear();
            while (running < maxRunning && !queued.empty()) {
                startAttempt(queued.front());
                queued.pop_front();
                ++running;
            }
            if (lookupOver && running == 0 && queued.empty())
                co_return;
            // Once the lookup is over, only attempts can bring news. At least one is running then,
            // because the exit test above did not hold, so the wait in the other branch ends.
            if (!lookupOver) {
                auto [order, candidateError, endpoint, attemptError, attempt] =
                    co_await asio::experimental::make_parallel_group(
                        candidates.async_receive(asio::experimental::deferred),
                        ended.async_receive(asio::experimental::deferred))
                        .async_wait(asio::experimental::wait_for_one(), asio::use_awaitable);
                (void)order;
                // The endpoint is taken before the attempt is settled, since both receives may
                // have completed in the same turn.
                take(candidateError, endpoint);
                if (settle(attemptError, attempt))
                    co_return;
            } else {
                // as_tuple hands the error over as a value instead of throwing it, so settle can
                // treat both branches alike.
                auto [attemptError, attempt] =
                    co_await ended.async_receive(asio::experimental::as_tuple(asio::use_awaitable));
                if (settle(attemptError, attempt))
                    co_return;
            }
        }
    };
    // The error is null when the loop returned normally. The explicit stop is needed because sends
    // still pending on the channels count as work and could keep run() from returning.
    asio::co_spawn(context, loop(), [&](std::exception_ptr error) {
        failure = error;
        context.stop();
    });
    try {
        context.run();
    } catch (...) {
        if (!failure)
            failure = std::current_exception();
    }

    // The losers end under the cancelled token; their connections are dropped, and the
    // lookup (with a temporary discovery's disposal) is over before this step returns.
    limit->cancel();
    for (Attempt& attempt : attempts) {
        // An entry whose thread could not be started stays in the list without a joinable thread.
        if (attempt.thread.joinable())
            attempt.thread.join();
        // Read only after the join, because a loser's thread may fill its dial until then. A
        // second attempt can have connected before the cancellation reached it.
        if (&attempt != winner && attempt.dial.connection)
            attempt.dial.connection->dispose();
    }
    lookupThread.join();

    // A failure of the loop goes before one of the lookup.
    if (!failure)
        failure = lookupFailure;
    if (failure) {
        // The lookup can fail after an attempt has won, so the open connection must be dropped
        // before the exception leaves.
        if (winner)
            winner->dial.connection->dispose();
        std::rethrow_exception(failure);
    }
    // Tested before the cancellation, so a connection that was won is handed over even if the
    // caller cancelled meanwhile.
    if (winner)
        return Connected{std::move(winner->dial.connection), winner->dial.endpoint};
    // Asks the caller's token, not the linked one: running out of the total time is reported as a
    // LanSyncException, not as a cancellation.
    if (token.isCancellationRequested())
        throw OperationCanceled();
    LanSyncException error = outcome.toException();
    writeLog(QStringLiteral("pull from %1 failed: %2").arg(shortKey, LanErrors::name(error.error())));
    throw error;
}

// Runs on the lookup thread, and found is called with on-link endpoints only. Ordinary failures
// are logged and not passed on, so a stored address can still win when discovery does not work.
void LanClient::lookup(const LanPeer& peer, const std::function<void(const LanEndpoint&)>& found,
                       const CancellationToken& token) {
    std::shared_ptr<LanDiscovery> temporary;
    try {
        std::shared_ptr<LanDiscovery> discovery = options_.discovery;
        if (!discovery) {
            // Assigned before start, so a discovery whose start failed or was cancelled is
            // disposed below as well. The shared discovery from the options is never disposed
            // here.
            temporary = options_.createDiscovery();
            if (!temporary)
                throw InvalidOperationException(QStringLiteral("Brak wykrywania."));
            temporary->start(options_.discoveryPort, token);
            discovery = temporary;
        }
        discovery->lookup(peer, token, [this, &found](const LanEndpoint& endpoint) {
            if (options_.network->isOnLink(endpoint.address))
                found(endpoint);
        });
    } catch (const OperationCanceled&) {
    } catch (const std::bad_alloc&) {
        throw;
    } catch (...) {
        writeLog(QStringLiteral("pull from %1: lookup failed (%2)")
                     .arg(LanWire::shortForm(peer.key()), typeNameOf(std::current_exception())));
    }
    if (temporary) {
        temporary->dispose();
        if (options_.temporaryClosed) {
            try {
                options_.temporaryClosed();
            } catch (const std::bad_alloc&) {
                throw;
            } catch (...) {
                writeLog(QStringLiteral("pull from %1: lookup failed (%2)")
                             .arg(LanWire::shortForm(peer.key()), typeNameOf(std::current_exception())));
            }
        }
    }
}

// Callers see only messages that are not of type "error": those become a LanSyncException with the
// reason the peer gave, and a missing frame becomes Interrupted.
LanMessage LanClient::receiveMessage(LanConnection& connection, TimeSpan limit, const CancellationToken& token) {
    const std::optional<QByteArray> frame = connection.receive(LanMessage::maxBytes, limit, token);
    if (!frame)
        throw LanSyncException(LanError::Interrupted, connection.remote().address);
    LanMessage message = LanMessage::parse(*frame);
    if (message.type() == QLatin1String("error"))
        throw LanSyncException(LanWire::errorOf(message), connection.remote().address);
    return message;
}

// The order is fixed: welcome in, sync_request out, sync_response in, then the package frame. Each
// step has a time limit of its own. A LanProtocolException from any step is answered with a
// BadRequest message and leaves as a LanSyncException that carries it as the cause.
LanFetchResult LanClient::request(LanConnection& connection, const QSet<SyncCategory>& want,
                                  const std::function<void(LanFetchStage)>& stage,
                                  const CancellationToken& token) {
    const std::optional<LanAddress> address = connection.remote().address;
    try {
        const LanMessage welcome = receiveMessage(connection, timeouts_.step, token);
        if (welcome.type() != QLatin1String("welcome"))
            throw LanProtocolException(QStringLiteral("Zamiast welcome przyszło %1.").arg(welcome.type()));
        const std::optional<int> version = LanWire::commonVersion(welcome);
        if (!version) {
            // The peer is told the reason before the pull ends.
            LanWire::sendQuietly(&connection, LanWire::errorMessage(LanError::UnsupportedVersion), timeouts_.step,
                                 token);
            throw LanSyncException(LanError::UnsupportedVersion, address);
        }
        QStringList names;
        // Walks all() instead of the set, because the iteration order of a QSet is unspecified.
        for (SyncCategory wanted : SyncCategories::all()) {
            if (want.contains(wanted))
                names.append(SyncCategories::name(wanted));
        }
        const LanMessage request = LanMessage::create(
            QStringLiteral("sync_request"), {{QStringLiteral("version"), *version},
                                             {QStringLiteral("want"), names},
                                             {QStringLiteral("name"), options_.deviceName},
                                             {QStringLiteral("port"), options_.ownPort}});
        connection.send(request.rawView(), timeouts_.step, token);
        // Reported once the request is out, so this stage includes the wait for sync_response.
        if (stage)
            stage(LanFetchStage::Downloading);

        const LanMessage response = receiveMessage(connection, timeouts_.syncResponse, token);
        if (response.type() != QLatin1String("sync_response"))
            throw LanProtocolException(
                QStringLiteral("Zamiast sync_response przyszło %1.").arg(response.type()));
        const std::optional<LanPasswordsStatus> passwords =
            LanExport::passwordsStatusOf(response.token(QStringLiteral("passwords"), 32));
        // An unknown status is a protocol error, not a default, so the caller never gets a made-up
        // passwords result.
        if (!passwords)
            throw LanProtocolException(QStringLiteral("Nieznana wartość pola passwords."));
        // The upper bound INT_MAX makes the narrowing to int lossless.
        const int skipped = int(response.integer(QStringLiteral("skipped"), 0, INT_MAX));

        // This frame is the package itself, not a LanMessage, so it bypasses receiveMessage and
        // has its own size limit.
        std::optional<QByteArray> package = connection.receive(packageLimit, timeouts_.package, token);
        if (!package)
            throw LanSyncException(LanError::Interrupted, address);
        LanFetchResult result;
        result.package = parsePackage(*package, address);
        result.passwords = *passwords;
        result.skipped = skipped;
        return result;
    } catch (const LanProtocolException&) {
        const std::exception_ptr cause = std::current_exception();
        LanWire::sendQuietly(&connection, LanWire::errorMessage(LanError::BadRequest), timeouts_.step, token);
        throw LanSyncException(LanError::BadRequest, address, cause);
    }
}

SyncPackage LanClient::parsePackage(QByteArray& bytes, const std::optional<LanAddress>& address) {
    // The destructor runs on return and on every throw. It is declared before the text, so the
    // bytes are still intact while they are decoded.
    struct Wipe {
        QByteArray& bytes;
        ~Wipe() { zero(bytes); }
    } wipe{bytes};
    try {
        // Stateless makes a sequence cut off at the end an error, for example a final E2 82
        // without its third byte; otherwise the decoder would keep it for a next call.
        QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
        // decode returns a lazy proxy. Naming QString as the type forces the conversion here,
        // which hasError depends on.
        QString text = decoder.decode(bytes);
        if (decoder.hasError())
            throw SyncFileException(SyncFileError::Damaged);
        // The decoded text repeats the package contents, so it is overwritten once parsing has
        // returned or thrown.
        struct WipeText {
            QString& text;
            ~WipeText() {
                if (!text.isEmpty()) {
                    text.detach();
                    std::fill(text.begin(), text.end(), QChar(0));
                }
            }
        } wipeText{text};
        return SyncPackage::parse(text);
    } catch (const SyncFileException& error) {
        // A newer format keeps its own error, so the caller can tell it from damage; other file
        // errors count as damage.
        throw LanSyncException(error.kind() == SyncFileError::NewerFormat ? LanError::PackageNewer
                                                                           : LanError::PackageDamaged,
                               address, std::current_exception());
    } catch (const OperationCanceled&) {
        throw;
    } catch (const std::bad_alloc&) {
        throw;
    } catch (...) {
        throw LanSyncException(LanError::PackageDamaged, address, std::current_exception());
    }
}

// Runs when the package is already in hand, so a failure here is logged and does not fail the
// pull, except running out of memory.
void LanClient::remember(const LanPeer& peer, const LanEndpoint& endpoint, const SyncPackage& package) {
    try {
        const LanAddress address = LanAddresses::toIPv4(endpoint.address);
        const QDateTime now = options_.time->utcNow();
        options_.peers->update(
            peer.key(),
            [&](const LanPeer& current) {
                // Starts from the entry the store passes in, not from the caller's peer, so fields
                // that are not set here keep their stored values.
                LanPeer changed = current;
                changed.address = address.toString();
                changed.port = endpoint.port;
                // A blank name in the package leaves the known one in place.
                if (!package.deviceName.trimmed().isEmpty())
                    changed.name = DeviceNames::clean(package.deviceName);
                changed.lastSync = now;
                return changed;
            },
            false, {});
    } catch (const std::bad_alloc&) {
        throw;
    } catch (...) {
        writeLog(QStringLiteral("pull from %1: remembering the address failed (%2)")
                     .arg(LanWire::shortForm(peer.key()), typeNameOf(std::current_exception())));
    }
}

} // namespace qb
