/*
 * Carries framed messages over mutually authenticated TLS, offering blocking calls on top of
 * asio's asynchronous operations. Both connect and accept build an Impl, put a TCP socket into it
 * and pass it to authenticate, which creates the LanConnection only after the handshake and the
 * check of the finished session. From then on sending and receiving go through run, which adds the
 * time limit and maps failures to LanSyncException. Underneath, Impl::await starts each operation
 * on the connection's strand and blocks the caller on a future. Cancelling a running operation
 * closes the socket, so a connection cannot be used again after a timeout.
 */
#include "network/lan/LanConnection.h"

#include "core/Exception.h"
#include "core/RuntimeExceptions.h"
#include "core/scheduling/SystemTimeProvider.h"
#include "network/RemoteExceptions.h"
#include "network/lan/DeviceIdentity.h"
#include "network/lan/LanExceptions.h"
#include "network/lan/LanFrames.h"
#include "network/lan/LanIo.h"
#include "network/lan/LanOpenSsl.h"

#include <asio.hpp>
#include <asio/ssl.hpp>
#include <openssl/err.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <functional>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

namespace qb {

namespace {

using Tcp = asio::ip::tcp;
using Strand = asio::strand<asio::io_context::executor_type>;
using TlsStream = asio::ssl::stream<Tcp::socket>;

// What the handshake's verify callback tells the code after it; the callback may run on
// another thread.
class PeerCheck {
public:
    void accepted(const QByteArray& fingerprint) {
        std::lock_guard lock(mutex_);
        accepted_ = fingerprint;
    }
    // Hands out a copy made under the lock, so the caller can use it while a callback may still
    // write. It is empty until a fingerprint was accepted, and authenticate passes it to
    // checkSession in that state too.
    std::optional<QByteArray> acceptedFingerprint() const {
        std::lock_guard lock(mutex_);
        return accepted_;
    }
    // The flag only ever goes from false to true, so a refusal noted during the handshake still
    // decides the error in authenticate, however the handshake itself fails afterwards.
    void reject() { rejected_.store(true, std::memory_order_release); }
    bool rejected() const { return rejected_.load(std::memory_order_acquire); }
    // The validation that also records a refusal, so the caller's refusal error can be
    // told apart from a broken handshake.
    static LanPeerValidation observe(const std::shared_ptr<PeerCheck>& check, LanPeerValidation validation) {
        // The verdict passes through unchanged; only a false one is noted. The lambda shares
        // ownership of check, so the record lives as long as the TLS options that hold the
        // callback.
        return [check, validation = std::move(validation)](const x509_st* certificate) {
            const bool ok = validation(certificate);
            if (!ok)
                check->reject();
            return ok;
        };
    }
    static LanPeerSeen seenBy(const std::shared_ptr<PeerCheck>& check) {
        return [check](const QByteArray& fingerprint) { check->accepted(fingerprint); };
    }

private:
    mutable std::mutex mutex_;
    std::optional<QByteArray> accepted_;
    std::atomic<bool> rejected_{false};
};

QString errorText(const asio::error_code& error) {
    return QString::fromStdString(error.message());
}

// Only an Apple build tells EHOSTUNREACH on a local network apart, as LocalNetwork. ECONNREFUSED,
// for example, gives Unreachable on every platform.
LanError connectFailure(int code, bool localNetwork) {
#ifdef __APPLE__
    if (code == EHOSTUNREACH && localNetwork)
        return LanError::LocalNetwork;
#else
    (void)code;
    (void)localNetwork;
#endif
    return LanError::Unreachable;
}

} // namespace

struct LanConnection::Impl : std::enable_shared_from_this<LanConnection::Impl>, ILanByteStream {
    // asio's context frees the SSL_CTX it wraps, while the shared_ptr passed in frees its own
    // reference. The extra reference taken here keeps the two owners independent. The stream is
    // built from the strand and sslContext, so both must stay declared before it.
    Impl(ITimeProvider* time, const std::shared_ptr<ssl_ctx_st>& context)
        : time(time), strand(asio::make_strand(LanIo::instance().context())),
          sslContext((SSL_CTX_up_ref(context.get()), context.get())), stream(strand, sslContext) {
        // asio frees the session's record buffers whenever they run empty, that is after
        // every record of a bulk transfer; they are kept for the connection's life instead.
        SSL_clear_mode(stream.native_handle(), SSL_MODE_RELEASE_BUFFERS);
    }

    // Borrowed, not owned: the provider has to outlive the connection, because run and close start
    // their time limits on it.
    ITimeProvider* time;
    Strand strand;
    asio::ssl::context sslContext;
    TlsStream stream;
    // LanTls::attach receives the address of this member, so the options live here beside the
    // stream and not in the function that made them.
    LanTlsOptions options;
    std::shared_ptr<PeerCheck> check;
    std::optional<LanAddress> peer;
    // Set as soon as no new operation may begin, which in an orderly close is well before the
    // socket goes. The separate disposed flag marks the actual release of the socket, so close can
    // refuse new work and still use the stream itself.
    std::atomic<bool> closed{false};
    std::atomic<bool> disposed{false};
    // Read and written on the receiving caller's thread, not on the strand. That works because two
    // receives must not overlap. Once set, further reads answer at once without touching the
    // stream.
    bool endOfStream = false;
    // Operations started and not yet completed; touched on the strand only.
    int activeOperations = 0;

    Tcp::socket& socket() { return stream.next_layer(); }

    // Closing the socket ends every pending operation at once, also one between its
    // internal steps; nothing is ever resumed after a cancellation, so that is all a
    // cancellation has to do.
    void closeSocket() {
        asio::error_code ignored;
        socket().close(ignored);
    }

    // Starts one operation on the strand and blocks until it completes. A cancellation
    // of token closes the socket while the operation runs.
    template <class Initiate>
    std::pair<asio::error_code, std::size_t> await(Initiate initiate, const CancellationToken& token) {
        // The only place where await itself throws OperationCanceled. A cancellation during the
        // operation shows up as an asio error from the closed socket, which is why callers look at
        // their tokens and not at the exception type to find the reason.
        if (token.isCancellationRequested())
            throw OperationCanceled();
        auto self = shared_from_this();
        // Shared because the completion handler has to be copyable: readFrame stores it inside a
        // std::function, and a std::promise can only be moved.
        auto promise = std::make_shared<std::promise<std::pair<asio::error_code, std::size_t>>>();
        // Tells a late cancellation that its operation is already over. If a time limit fires just
        // after the operation completed, the queued close finds false here and leaves the socket
        // to the next operation. It is touched on the strand only, once the start is queued.
        auto running = std::make_shared<bool>(true);
        std::future<std::pair<asio::error_code, std::size_t>> future = promise->get_future();
        asio::post(strand, [self, initiate = std::move(initiate), promise, running]() mutable {
            ++self->activeOperations;
            initiate([self, promise, running](const asio::error_code& error, std::size_t count) {
                *running = false;
                --self->activeOperations;
                promise->set_value({error, count});
            });
        });
        // Registered after the start is queued, so a cancellation is never handled before it.
        CancellationRegistration registration = token.onCancel([self, running] {
            // The token's callback can run on whichever thread cancels, and an asio socket must
            // not be used from two threads at once, so the close is queued on the strand.
            asio::post(self->strand, [self, running] {
                if (*running)
                    self->closeSocket();
            });
        });
        // This wait has no limit of its own; it ends because closing the socket makes a pending
        // operation complete with an error. Waiting until completion also keeps the caller's
        // buffers valid, as they are passed to asio by pointer. Calling it on the strand would
        // deadlock, since the posted start could never run.
        return future.get();
    }

    // Runs a short action on the strand and waits for it.
    template <class Action> void onStrand(Action action) {
        // Posting from the strand and then waiting would block the very thread that has to run the
        // action, so it runs in place.
        if (strand.running_in_this_thread()) {
            action();
            return;
        }
        std::promise<void> done;
        asio::post(strand, [&] {
            try {
                action();
                done.set_value();
            } catch (...) {
                // An exception must not escape into the I/O thread; it travels through the promise
                // and is thrown again by get in the caller. authenticate relies on this for the
                // refusals of checkSession.
                done.set_exception(std::current_exception());
            }
        });
        done.get_future().get();
    }

    // Unlike its name suggests, async_read fills the whole buffer and comes back short only when
    // the stream ends. If 10 bytes are asked for and the peer ends after 4, this call returns 4
    // and the next returns 0.
    std::size_t readSome(char* data, std::size_t size, const CancellationToken& token) override {
        if (endOfStream)
            return 0;
        auto [error, count] = await(
            [this, data, size](auto handler) {
                asio::async_read(stream, asio::buffer(data, size),
                                 [handler = std::move(handler)](const asio::error_code& e,
                                                                std::size_t n) mutable { handler(e, n); });
            },
            token);
        if (!error)
            return count;
        // asio reports eof only when the peer sent its TLS close notification. A TCP connection
        // that just ends comes as a different error and becomes an IoException, so a cut stream is
        // not taken for a complete one.
        if (error == asio::error::eof) {
            endOfStream = true;
            return count;
        }
        throw IoException(errorText(error));
    }

    void write(const char* data, std::size_t size, const CancellationToken& token) override {
        auto [error, count] = await(
            [this, data, size](auto handler) {
                asio::async_write(stream, asio::buffer(data, size),
                                  [handler = std::move(handler)](const asio::error_code& e,
                                                                 std::size_t n) mutable { handler(e, n); });
            },
            token);
        (void)count;
        if (error)
            throw IoException(errorText(error));
    }

    // Nothing is held back here: write returns only after async_write has taken the whole buffer.
    void flush(const CancellationToken&) override {}

    // A frame being read on the strand; done ends the operation.
    struct FrameRead {
        unsigned char header[LanFrames::headerSize];
        // Header bytes received. At the end of the stream, 0 means the peer stopped between
        // frames, while a smaller count than headerSize means the header was cut.
        std::size_t have = 0;
        std::uint32_t length = 0;
        QByteArray payload;
        std::size_t filled = 0;
        // An exception raised on the strand, by the header check or by an allocation. It is kept
        // here so that readFrame can throw it on the caller's thread.
        std::exception_ptr refused;
        std::function<void(const asio::error_code&)> done;
    };

    // One whole frame in one operation on the strand: the caller hands over to the I/O
    // threads once per frame, however many records the frame spans, and the payload is
    // decrypted straight into the buffer that is returned. The checks, limits and texts
    // are those of LanFrames::read.
    std::optional<QByteArray> readFrame(int maxLength, const CancellationToken& token) {
        LanFrames::checkMaxLength(maxLength);
        if (endOfStream)
            return std::nullopt;
        auto frame = std::make_shared<FrameRead>();
        auto [error, ignored] = await(
            [this, frame, maxLength](auto handler) {
                frame->done = [handler = std::move(handler)](const asio::error_code& e) mutable { handler(e, 0); };
                readHeader(frame, maxLength);
            },
            token);
        (void)ignored;
        // Looked at before the asio error, because a refused frame ends its operation through done
        // with no error and would otherwise pass for a complete one.
        if (frame->refused)
            std::rethrow_exception(frame->refused);
        // Remembering the end makes the next receive return nothing at once. Only an end before
        // the first header byte is a clean one; an end within the header or the payload throws.
        if (error == asio::error::eof) {
            endOfStream = true;
            if (frame->have == 0)
                return std::nullopt;
            if (frame->have < LanFrames::headerSize)
                throw LanFrames::truncatedHeader(frame->have);
            throw EndOfStreamException(QStringLiteral("The stream ended inside a frame."));
        }
        if (error)
            throw IoException(errorText(error));
        return std::move(frame->payload);
    }

    // The callbacks hold only a plain this. The Impl stays alive because frame->done contains
    // await's handler, which owns a shared_ptr to it.
    void readHeader(const std::shared_ptr<FrameRead>& frame, int maxLength) {
        asio::async_read(stream, asio::buffer(frame->header, LanFrames::headerSize),
                         [this, frame, maxLength](const asio::error_code& error, std::size_t count) {
                             frame->have = count;
                             if (error)
                                 return frame->done(error);
                             try {
                                 frame->length = LanFrames::checkHeader(frame->header, maxLength);
                                 // The buffer starts at no more than firstPayloadStep, whatever
                                 // length the header announces, so memory grows with the bytes
                                 // that really arrive. The contents are left uninitialized because
                                 // the read overwrites them.
                                 frame->payload = QByteArray(
                                     qsizetype(std::min<std::size_t>(frame->length, LanFrames::firstPayloadStep)),
                                     Qt::Uninitialized);
                             } catch (...) {
                                 frame->refused = std::current_exception();
                                 return frame->done({});
                             }
                             readPayload(frame);
                         });
    }

    // Reads until the buffer is full, then doubles it up to the frame's length. With a first step
    // of 1000 bytes and a frame of 3500, the size goes 1000, 2000, 3500 in three reads. The first
    // pass finds filled at 0 in a buffer that already has its first step and does not grow it.
    void readPayload(const std::shared_ptr<FrameRead>& frame) {
        if (frame->filled == std::size_t(frame->payload.size())) {
            try {
                frame->payload.resize(qsizetype(std::min<std::size_t>(frame->length, frame->filled * 2)));
            } catch (...) {
                frame->refused = std::current_exception();
                return frame->done({});
            }
        }
        // The address is taken after the resize, which may have moved the payload. The buffer must
        // not change again until this read completes.
        asio::async_read(stream,
                         asio::buffer(frame->payload.data() + frame->filled,
                                      std::size_t(frame->payload.size()) - frame->filled),
                         [this, frame](const asio::error_code& error, std::size_t count) {
                             frame->filled += count;
                             if (error)
                                 return frame->done(error);
                             if (frame->filled < frame->length)
                                 return readPayload(frame);
                             frame->done({});
                         });
    }

    void dispose() {
        // Stored before the disposed check, so that even a caller who loses the race below leaves
        // with isClosed true.
        closed.store(true, std::memory_order_release);
        // One caller gets past this line and closes the socket; others return at once, possibly
        // before that close has happened.
        if (disposed.exchange(true))
            return;
        onStrand([this] { closeSocket(); });
    }
};

LanConnection::LanConnection(std::shared_ptr<Impl> impl, QByteArray peerKey, LanEndpoint remote,
                             LanTlsVersion protocol)
    : impl_(std::move(impl)), peerKey_(std::move(peerKey)), remote_(std::move(remote)), protocol_(protocol) {}

// Blocks until the socket is closed on the strand. Handlers still queued there hold their own
// reference to the Impl, so they may run after this object is gone.
LanConnection::~LanConnection() {
    dispose();
}

bool LanConnection::isClosed() const {
    return impl_->closed.load(std::memory_order_acquire);
}

namespace {

// The handshake and the check of the finished session, with the failures mapped as the
// callers see them; a failure releases the socket before it leaves.
std::unique_ptr<LanConnection>
authenticate(const std::shared_ptr<LanConnection::Impl>& impl, bool server, const LanEndpoint& remote,
             LanError refusal, TimeSpan limit, const CancellationToken& token,
             const std::function<std::unique_ptr<LanConnection>(QByteArray, LanTlsVersion)>& make) {
    // The linked token fires for the limit and for the caller's cancellation alike. The catch
    // block therefore asks the caller's token first and takes a timeout only when that one is
    // quiet.
    auto timed = impl->time->cancelAfter(limit, {token});
    try {
        SSL* session = impl->stream.native_handle();
        // Has to come before the handshake, whose verify callback works with these options.
        LanTls::attach(session, &impl->options);
        auto [error, ignored] = impl->await(
            [impl, server](auto handler) {
                impl->stream.async_handshake(
                    server ? asio::ssl::stream_base::server : asio::ssl::stream_base::client,
                    [handler = std::move(handler)](const asio::error_code& e) mutable { handler(e, 0); });
            },
            timed->token());
        (void)ignored;
        if (error) {
            // A client that sent no certificate never reaches the verify callback.
            if (server && error.category() == asio::error::get_ssl_category() &&
                ERR_GET_REASON(static_cast<unsigned long>(error.value())) ==
                    SSL_R_PEER_DID_NOT_RETURN_A_CERTIFICATE) {
                impl->check->reject();
            }
            throw IoException(errorText(error));
        }
        QByteArray fingerprint;
        LanTlsVersion version = LanTlsVersion::Tls13;
        try {
            // Runs on the strand because the session belongs to the stream. The references
            // captured here stay valid, as onStrand returns only after the action has ended.
            impl->onStrand([&] {
                fingerprint = LanTls::checkSession(session, impl->check->acceptedFingerprint());
                version =
                    SSL_version(session) == TLS1_2_VERSION ? LanTlsVersion::Tls12 : LanTlsVersion::Tls13;
            });
        } catch (const LanAuthenticationException&) {
            // A failure of the finished session counts as a refusal too. Without this mark it
            // would leave as Interrupted and not as PinMismatch or BadRequest.
            impl->check->reject();
            throw;
        }
        return make(std::move(fingerprint), version);
    } catch (...) {
        std::exception_ptr cause = std::current_exception();
        impl->dispose();
        // OpenSSL keeps its error queue per thread. Entries left behind by this failure could be
        // mistaken for the result of a later OpenSSL call on the calling thread.
        ERR_clear_error();
        // The order sets the priority: the caller's cancellation, then a refusal, then the limit,
        // then Interrupted. A peer refused just as the limit runs out is thus reported as refused
        // and not as Timeout.
        if (token.isCancellationRequested())
            throw OperationCanceled();
        if (impl->check->rejected())
            throw LanSyncException(refusal, remote.address, cause);
        if (timed->isCancellationRequested())
            throw LanSyncException(LanError::Timeout, remote.address, cause);
        // Sorts the cause by type. An exception not listed, such as std::bad_alloc, leaves
        // unchanged, but the socket is released by then.
        try {
            std::rethrow_exception(cause);
        } catch (const IoException&) {
            throw LanSyncException(LanError::Interrupted, remote.address, cause);
        } catch (const LanAuthenticationException&) {
            throw LanSyncException(LanError::Interrupted, remote.address, cause);
        } catch (const OperationCanceled&) {
            throw LanSyncException(LanError::Interrupted, remote.address, cause);
        }
    }
}

} // namespace

// Argument checks come first and throw before a socket exists. After that, failures release the
// Impl's socket before they leave, with a limit for the TCP connect and another for the handshake.
std::unique_ptr<LanConnection> LanConnection::connect(const std::optional<LanEndpoint>& target,
                                                      const std::shared_ptr<DeviceIdentity>& identity,
                                                      LanPeerPredicate acceptPeer, bool localNetwork,
                                                      TimeSpan connectLimit, TimeSpan handshakeLimit,
                                                      const CancellationToken& token, ITimeProvider* time) {
    if (!target)
        throw ArgumentNullException(QStringLiteral("target"));
    if (!identity)
        throw ArgumentNullException(QStringLiteral("identity"));
    if (!acceptPeer)
        throw ArgumentNullException(QStringLiteral("acceptPeer"));
    const std::optional<LanAddress> address = target->address.toIPv4();
    if (!address)
        throw ArgumentException(QStringLiteral("target"),
                                QStringLiteral("QBLAN/1 łączy się tylko przez IPv4."));
    if (!time)
        time = &SystemTimeProvider::instance();
    // The result is dropped; if obtaining the certificate throws, that happens here, before a
    // connection is attempted.
    identity->tlsCertificate();

    auto check = std::make_shared<PeerCheck>();
    LanTlsOptions options =
        LanTls::clientOptions(identity, address, std::move(acceptPeer), PeerCheck::seenBy(check));
    // Wraps the validation that clientOptions made, so that a refused server key is noted in the
    // same PeerCheck that authenticate asks later.
    options.validation = PeerCheck::observe(check, std::move(options.validation));
    // Must stay ahead of the move of options below, since the Impl takes its context from them.
    auto impl = std::make_shared<Impl>(time, options.context);
    impl->check = std::move(check);
    impl->options = std::move(options);
    impl->peer = address;
    const LanEndpoint remote{*address, target->port};

    // The socket is opened by hand so that no_delay applies from the start, which sends small
    // frames without waiting to gather more. Errors may be ignored: async_connect opens a socket
    // that is not open yet and reports its own failure.
    impl->onStrand([&] {
        asio::error_code ignored;
        impl->socket().open(Tcp::v4(), ignored);
        impl->socket().set_option(Tcp::no_delay(true), ignored);
    });
    {
        // The block ends this limit before the handshake starts its own. With 5 s to connect and
        // 10 s for the handshake, the whole call may take 15 s.
        auto timed = time->cancelAfter(connectLimit, {token});
        const Tcp::endpoint endpoint(asio::ip::address_v4(address->ipv4Value()), target->port);
        asio::error_code error;
        try {
            auto [result, ignored] = impl->await(
                [impl, endpoint](auto handler) {
                    impl->socket().async_connect(
                        endpoint,
                        [handler = std::move(handler)](const asio::error_code& e) mutable { handler(e, 0); });
                },
                timed->token());
            (void)ignored;
            error = result;
        } catch (const OperationCanceled&) {
            // await throws this when the token was cancelled before the start. Turning it into an
            // error code lets both kinds of cancellation leave through the single failure path
            // below.
            error = asio::error::operation_aborted;
        }
        if (error) {
            impl->dispose();
            if (token.isCancellationRequested())
                throw OperationCanceled();
            auto cause = std::make_exception_ptr(SocketException(error.value(), errorText(error)));
            // An expired connect limit is reported as Unreachable, unlike in the handshake, where
            // it is Timeout. The system's error code decides only when the limit did not cut the
            // attempt short.
            const LanError failure = timed->isCancellationRequested()
                                         ? LanError::Unreachable
                                         : connectFailure(error.value(), localNetwork);
            throw LanSyncException(failure, *address, cause);
        }
    }
    return authenticate(impl, false, remote, LanError::PinMismatch, handshakeLimit, token,
                        [&](QByteArray fingerprint, LanTlsVersion version) {
                            // The constructor is private, so authenticate cannot call it. This
                            // lambda sits in a member function, which may, and is passed in for
                            // that purpose.
                            return std::unique_ptr<LanConnection>(
                                new LanConnection(impl, std::move(fingerprint), remote, version));
                        });
}

std::unique_ptr<LanConnection> LanConnection::accept(int acceptedSocket,
                                                     const std::shared_ptr<DeviceIdentity>& identity,
                                                     TimeSpan handshakeLimit, const CancellationToken& token,
                                                     ITimeProvider* time) {
    if (acceptedSocket < 0)
        throw ArgumentNullException(QStringLiteral("accepted"));
    // Closes the descriptor on every way out until the asio socket owns it. It is set up before
    // the identity check, so that a missing identity does not leak the socket either.
    struct Descriptor {
        int fd;
        ~Descriptor() {
            if (fd >= 0)
                ::close(fd);
        }
    } descriptor{acceptedSocket};
    if (!identity)
        throw ArgumentNullException(QStringLiteral("identity"));
    if (!time)
        time = &SystemTimeProvider::instance();

    auto check = std::make_shared<PeerCheck>();
    LanTlsOptions options = LanTls::serverOptions(identity, PeerCheck::seenBy(check));
    options.validation = PeerCheck::observe(check, std::move(options.validation));
    auto impl = std::make_shared<Impl>(time, options.context);
    impl->check = std::move(check);
    impl->options = std::move(options);

    sockaddr_storage local{};
    socklen_t localLength = sizeof local;
    // The local address serves only to learn the socket's family, which assign needs to know. A
    // descriptor that is not an IP socket is turned away here.
    if (::getsockname(descriptor.fd, reinterpret_cast<sockaddr*>(&local), &localLength) != 0 ||
        (local.ss_family != AF_INET && local.ss_family != AF_INET6)) {
        throw ArgumentException(QStringLiteral("accepted"),
                                QStringLiteral("Gniazdo nie ma adresu IP drugiej strony."));
    }
    asio::error_code error;
    std::optional<LanEndpoint> remote;
    impl->onStrand([&] {
        impl->socket().assign(local.ss_family == AF_INET ? Tcp::v4() : Tcp::v6(), descriptor.fd, error);
        if (error)
            return;
        // From here the asio socket closes the descriptor. Leaving the number in place would close
        // it twice, and by then it could belong to something else in the process.
        descriptor.fd = -1;
        impl->socket().set_option(Tcp::no_delay(true), error);
        if (error)
            return;
        // Fails if the client has already gone, which ends as Interrupted below. The address has
        // to be read here because the later errors and the connection itself carry it.
        const Tcp::endpoint peer = impl->socket().remote_endpoint(error);
        if (error)
            return;
        remote = LanEndpoint{lanAddressOf(peer.address()), peer.port()};
    });
    // If assign failed, the guard still owns the descriptor and closes it; after a later failure
    // dispose does so through the socket.
    if (error) {
        impl->dispose();
        throw LanSyncException(LanError::Interrupted, std::nullopt,
                               std::make_exception_ptr(SocketException(error.value(), errorText(error))));
    }
    if (!remote) {
        impl->dispose();
        throw ArgumentException(QStringLiteral("accepted"),
                                QStringLiteral("Gniazdo nie ma adresu IP drugiej strony."));
    }
    impl->peer = remote->address;
    return authenticate(impl, true, *remote, LanError::BadRequest, handshakeLimit, token,
                        [&](QByteArray fingerprint, LanTlsVersion version) {
                            return std::unique_ptr<LanConnection>(
                                new LanConnection(impl, std::move(fingerprint), *remote, version));
                        });
}

// The common frame around sends and receives. The return type is deduced, so this definition must
// stay ahead of the methods that call it.
template <class Operation>
auto LanConnection::run(Operation&& operation, TimeSpan limit, const CancellationToken& token) {
    if (isClosed())
        throw LanSyncException(LanError::Interrupted, remote_.address);
    auto timed = impl_->time->cancelAfter(limit, {token});
    try {
        return operation(timed->token());
    } catch (...) {
        std::exception_ptr cause = std::current_exception();
        // Comes before the error is sorted, so the connection is closed whatever type leaves. A
        // frame broken off halfway would leave the two sides out of step, and no later frame could
        // be read correctly.
        dispose();
        if (token.isCancellationRequested())
            throw OperationCanceled();
        if (timed->isCancellationRequested())
            throw LanSyncException(LanError::Timeout, remote_.address, cause);
        // The listed types become Interrupted with the cause attached; others pass through as they
        // are.
        try {
            std::rethrow_exception(cause);
        } catch (const IoException&) {
            throw LanSyncException(LanError::Interrupted, remote_.address, cause);
        } catch (const SocketException&) {
            throw LanSyncException(LanError::Interrupted, remote_.address, cause);
        } catch (const ObjectDisposedException&) {
            throw LanSyncException(LanError::Interrupted, remote_.address, cause);
        } catch (const LanAuthenticationException&) {
            throw LanSyncException(LanError::Interrupted, remote_.address, cause);
        } catch (const OperationCanceled&) {
            throw LanSyncException(LanError::Interrupted, remote_.address, cause);
        }
    }
}

void LanConnection::send(const QByteArray& payload, TimeSpan limit, const CancellationToken& token) {
    run([&](const CancellationToken& linked) { LanFrames::write(impl_.get(), payload, linked); }, limit,
        token);
}

void LanConnection::sendWithRoom(QByteArray& buffer, std::size_t payloadLength, TimeSpan limit,
                                 const CancellationToken& token) {
    run(
        [&](const CancellationToken& linked) {
            LanFrames::writeWithRoom(impl_.get(), buffer, payloadLength, linked);
        },
        limit, token);
}

void LanConnection::sendFrames(const QByteArray& frames, std::size_t length, TimeSpan limit,
                               const CancellationToken& token) {
    // Checked outside run, so a wrong length throws without costing the connection. A buffer of
    // 8192 bytes with a length of 5000 is valid and sends the first 5000; a length of 0 is
    // refused.
    if (length == 0 || length > std::size_t(frames.size()))
        throw ArgumentOutOfRangeException(QStringLiteral("length"), QString::number(length),
                                          QStringLiteral("The frames do not fill the buffer."));
    run(
        [&](const CancellationToken& linked) {
            impl_->write(frames.constData(), length, linked);
            impl_->flush(linked);
        },
        limit, token);
}

std::optional<QByteArray> LanConnection::receive(int maxLength, TimeSpan limit,
                                                 const CancellationToken& token) {
    return run(
        [&](const CancellationToken& linked) { return impl_->readFrame(maxLength, linked); },
        limit, token);
}

void LanConnection::close(TimeSpan drain) {
    // Marks the connection closed first, so that run refuses new operations while the orderly
    // close proceeds. A second close, or one after a failure, finds the mark and goes straight to
    // the hard close, even if the first is still draining.
    if (impl_->closed.exchange(true)) {
        dispose();
        return;
    }
    try {
        auto impl = impl_;
        // A send or receive still running on another thread owns the stream: the TLS
        // close would run beside it, so that connection is closed hard instead.
        bool busy = false;
        // The counter belongs to the strand, so it is read there.
        impl->onStrand([&] { busy = impl->activeOperations > 0; });
        if (busy)
            throw InvalidOperationException(QStringLiteral("The connection is in use."));
        // One budget covers the notification and the drain together. With a drain of 2 s, a
        // notification that takes 1.5 s leaves 0.5 s for reading.
        auto budget = impl_->time->cancelAfter(drain);
        const CancellationToken token = budget->token();
        // The close notification; asio then waits for the peer's own.
        impl->await(
            [impl](auto handler) {
                impl->stream.async_shutdown(
                    [handler = std::move(handler)](const asio::error_code& e) mutable { handler(e, 0); });
            },
            token);
        // Ends only our sending direction; the receiving one stays open for the loop below.
        impl->onStrand([impl] {
            asio::error_code ignored;
            impl->socket().shutdown(Tcp::socket::shutdown_send, ignored);
        });
        // Whatever the peer still sends is read and dropped until it closes, so our close
        // never resets the connection under data it has not read.
        auto buffer = std::make_shared<std::array<char, 4096>>();
        // Ends when the peer closes, on an error, or when the budget runs out. In the last case
        // the read fails on the closed socket, or await throws before starting another.
        for (;;) {
            auto [error, count] = impl->await(
                [impl, buffer](auto handler) {
                    // Reads from the TCP socket beneath TLS, since the bytes are thrown away and
                    // need no decryption. The lambda shares the buffer, which keeps it alive for
                    // the whole read.
                    impl->socket().async_read_some(asio::buffer(*buffer), std::move(handler));
                },
                token);
            if (error || count == 0)
                break;
        }
    } catch (...) {
        // Closing never reports: the connection is going away either way.
    }
    // Reached after an orderly close and after a failed one, and releases the socket in both
    // cases.
    dispose();
}

void LanConnection::dispose() {
    impl_->dispose();
}

} // namespace qb
