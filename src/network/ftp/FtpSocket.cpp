/*
 * Opens, accepts and runs the TCP connections of an FTP client, with TLS on top once startTls has
 * succeeded. Descriptors are non-blocking: an operation is tried first, and when it cannot go on
 * it waits in poll, which watches both the time limit and the cancellation token. Reads go through
 * readNow, which hides whether TLS is in use and remembers the end of the stream in atEnd_. A
 * listener made by listenBeside takes the address of the connection it is called on, and its
 * accept returns the data connection. close says the TLS goodbye, while the destructor only frees
 * what is left.
 */
#include "network/ftp/FtpSocket.h"

#include "core/Exception.h"
#include "network/RemoteExceptions.h"
#include "network/ftp/FtpTlsException.h"

#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <unistd.h>

namespace qb {

namespace {

// The longest single poll, and so roughly how long a cancellation can go unnoticed while a socket
// is idle.
constexpr int sliceMs = 200;

using Clock = std::chrono::steady_clock;

void ignoreBrokenPipes() {
    // OpenSSL writes to its sockets with write(), which raises SIGPIPE on a stream
    // the peer has closed; the error code is all the client needs.
    static std::once_flag once;
    // The signal setting belongs to the whole process, so it is made once and both connect
    // functions can ask for it freely.
    std::call_once(once, [] { std::signal(SIGPIPE, SIG_IGN); });
}

void setNonBlocking(int fd) {
    // The existing flags are read first because F_SETFL replaces the whole set. Without O_NONBLOCK
    // a read or write could hang past its deadline and ignore the token.
    const int flags = ::fcntl(fd, F_GETFL, 0);
    ::fcntl(fd, F_SETFL, flags | O_NONBLOCK);
    ::fcntl(fd, F_SETFD, FD_CLOEXEC);
}

QString sslErrorText(const char* what) {
    QString text = QString::fromLatin1(what);
    unsigned long code = 0;
    // Reads the queue until it is empty, so the message has every queued error and none is left to
    // confuse a later call on this thread.
    while ((code = ERR_get_error()) != 0) {
        char buffer[256];
        ERR_error_string_n(code, buffer, sizeof buffer);
        text += QStringLiteral(": ") + QString::fromLatin1(buffer);
    }
    return text;
}

SocketException socketError(int error, const QString& what) {
    return SocketException(error,
                           QStringLiteral("%1: %2").arg(what, QString::fromLocal8Bit(std::strerror(error))));
}

// Milliseconds left, held between 0 and INT32_MAX to fit an int. A deadline that has passed gives
// 0, not a negative number, which the system's poll would take as "wait without limit".
int remainingMs(Clock::time_point deadline) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return left < 0 ? 0 : int(std::min<qint64>(left, INT32_MAX));
}

int portOf(const sockaddr_storage& address) {
    if (address.ss_family == AF_INET)
        return ntohs(reinterpret_cast<const sockaddr_in&>(address).sin_port);
    if (address.ss_family == AF_INET6)
        return ntohs(reinterpret_cast<const sockaddr_in6&>(address).sin6_port);
    return 0;
}

bool sameHost(const sockaddr_storage& a, const sockaddr_storage& b) {
    if (a.ss_family != b.ss_family)
        return false;
    if (a.ss_family == AF_INET)
        return reinterpret_cast<const sockaddr_in&>(a).sin_addr.s_addr ==
               reinterpret_cast<const sockaddr_in&>(b).sin_addr.s_addr;
    if (a.ss_family == AF_INET6)
        return std::memcmp(&reinterpret_cast<const sockaddr_in6&>(a).sin6_addr,
                           &reinterpret_cast<const sockaddr_in6&>(b).sin6_addr, sizeof(in6_addr)) == 0;
    return false;
}

socklen_t lengthOf(const sockaddr_storage& address) {
    return address.ss_family == AF_INET6 ? sizeof(sockaddr_in6) : sizeof(sockaddr_in);
}

} // namespace

// The object owns fd from here on and closes it in close or in the destructor.
FtpSocket::FtpSocket(int fd) : fd_(fd) {
    setNonBlocking(fd_);
}

// Sends no TLS goodbye; after close both members are already reset and nothing happens here.
FtpSocket::~FtpSocket() {
    if (ssl_)
        SSL_free(ssl_);
    if (fd_ >= 0)
        ::close(fd_);
}

void FtpSocket::readAddresses() {
    socklen_t length = sizeof peer_;
    ::getpeername(fd_, reinterpret_cast<sockaddr*>(&peer_), &length);
    // The calls overwrite length with the size they used, so it is set again before the second
    // one.
    length = sizeof local_;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&local_), &length);
}

std::unique_ptr<FtpSocket> FtpSocket::connect(const QString& host, int port, int timeoutMs,
                                              const CancellationToken& token) {
    ignoreBrokenPipes();
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_ADDRCONFIG;
    addrinfo* found = nullptr;
    const int status =
        ::getaddrinfo(host.toUtf8().constData(), QByteArray::number(port).constData(), &hints, &found);
    if (status != 0)
        throw SocketException(EHOSTUNREACH, QStringLiteral("Could not resolve host %1: %2")
                                                .arg(host, QString::fromLocal8Bit(::gai_strerror(status))));
    // Frees the address list on each way out, including the return and the rethrow inside the
    // loop.
    std::unique_ptr<addrinfo, decltype(&::freeaddrinfo)> list(found, &::freeaddrinfo);
    std::exception_ptr last;
    // One deadline covers all addresses and starts once the name is resolved. With 5000 ms and a
    // first address that refuses after 100 ms, the second one has about 4900 ms left.
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    for (addrinfo* entry = found; entry; entry = entry->ai_next) {
        sockaddr_storage address{};
        std::memcpy(&address, entry->ai_addr, entry->ai_addrlen);
        try {
            return connect(address, port, std::max(1, remainingMs(deadline)), token);
        } catch (const OperationCanceled&) {
            // A cancellation ends the attempt at once; without this clause the next one would
            // treat it as one more address that failed.
            throw;
        } catch (...) {
            last = std::current_exception();
        }
        if (remainingMs(deadline) == 0)
            break;
    }
    // The failure of the last address tried is reported, as it says more than a general message
    // would.
    if (last)
        std::rethrow_exception(last);
    throw SocketException(EHOSTUNREACH, QStringLiteral("Could not resolve host %1").arg(host));
}

std::unique_ptr<FtpSocket> FtpSocket::connect(const sockaddr_storage& target, int port, int timeoutMs,
                                              const CancellationToken& token) {
    ignoreBrokenPipes();
    // Works on a copy so the port can be set in it; a port already held in target is ignored.
    sockaddr_storage address = target;
    if (address.ss_family == AF_INET)
        reinterpret_cast<sockaddr_in&>(address).sin_port = htons(quint16(port));
    else
        reinterpret_cast<sockaddr_in6&>(address).sin6_port = htons(quint16(port));
    const int fd = ::socket(address.ss_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        throw socketError(errno, QStringLiteral("socket"));
    // Wrapped before anything else can throw, so a timeout or a cancellation below still closes
    // fd.
    std::unique_ptr<FtpSocket> socket(new FtpSocket(fd));
    const int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), lengthOf(address)) != 0) {
        if (errno != EINPROGRESS)
            throw socketError(errno, QStringLiteral("connect to %1:%2").arg(addressText(address)).arg(port));
        // A non-blocking connect is finished when the socket becomes writable, whether it worked
        // or failed; SO_ERROR below tells which.
        socket->wait(Wait::Write, timeoutMs, token, "connect");
        int error = 0;
        socklen_t length = sizeof error;
        ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length);
        if (error != 0)
            throw socketError(error, QStringLiteral("connect to %1:%2").arg(addressText(address)).arg(port));
    }
    socket->readAddresses();
    return socket;
}

std::unique_ptr<FtpSocket> FtpSocket::listenBeside() const {
    // Binding to the local address of this connection puts the listener on the interface the
    // server already reaches. Port 0 lets the kernel choose a free one.
    sockaddr_storage address = local_;
    if (address.ss_family == AF_INET)
        reinterpret_cast<sockaddr_in&>(address).sin_port = 0;
    else
        reinterpret_cast<sockaddr_in6&>(address).sin6_port = 0;
    const int fd = ::socket(address.ss_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        throw socketError(errno, QStringLiteral("socket"));
    std::unique_ptr<FtpSocket> listener(new FtpSocket(fd));
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&address), lengthOf(address)) != 0 ||
        ::listen(fd, 1) != 0)
        throw socketError(errno, QStringLiteral("listen for a data connection"));
    // Read back after bind because only now is the chosen port known; localPort returns it from
    // here.
    socklen_t length = sizeof listener->local_;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&listener->local_), &length);
    return listener;
}

std::unique_ptr<FtpSocket> FtpSocket::accept(const sockaddr_storage& peer, int timeoutMs,
                                             const CancellationToken& token) {
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        // The deadline is shared by all rounds, so a refused stranger does not restart the full
        // timeout.
        wait(Wait::Read, std::max(1, remainingMs(deadline)), token, "accept a data connection");
        sockaddr_storage from{};
        socklen_t length = sizeof from;
        const int fd = ::accept4(fd_, reinterpret_cast<sockaddr*>(&from), &length, SOCK_CLOEXEC);
        if (fd < 0) {
            // The connection may have gone between the wait and accept4, or a signal came in.
            // Neither is an error of the listener, so the wait starts over.
            if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)
                continue;
            throw socketError(errno, QStringLiteral("accept a data connection"));
        }
        // Only the server we talk to may connect; anyone else could inject a listing
        // or steal an upload.
        if (!sameHost(from, peer)) {
            ::close(fd);
            continue;
        }
        std::unique_ptr<FtpSocket> socket(new FtpSocket(fd));
        socket->readAddresses();
        return socket;
    }
}

bool FtpSocket::poll(Wait what, int timeoutMs, const CancellationToken& token) {
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        token.throwIfCancelled();
        pollfd entry{fd_, short(what == Wait::Read ? POLLIN : POLLOUT), 0};
        const int left = remainingMs(deadline);
        // Waits in slices of at most 200 ms: 500 ms idle takes about three polls of 200, 200 and
        // 100. With a timeout of 0 the socket is still looked at once before the answer is false.
        const int result = ::poll(&entry, 1, std::min(left, sliceMs));
        // A hang-up or a socket error also counts as ready, so the read or write that follows gets
        // to report it.
        if (result > 0)
            return true;
        if (result < 0 && errno != EINTR)
            throw socketError(errno, QStringLiteral("poll"));
        if (left == 0)
            return false;
    }
}

void FtpSocket::wait(Wait what, int timeoutMs, const CancellationToken& token, const char* operation) {
    if (!poll(what, timeoutMs, token))
        throw RemoteTimeoutException(QStringLiteral("Timed out trying to %1 after %2 ms")
                                         .arg(QString::fromLatin1(operation))
                                         .arg(timeoutMs));
}

// Needs a connected socket without TLS, as an existing ssl_ would be replaced and not freed. If
// the handshake throws, ssl_ stays set and the destructor frees it.
void FtpSocket::startTls(ssl_ctx_st* context, const QString& verifyHost, ssl_session_st* reuse, int timeoutMs,
                         const CancellationToken& token) {
    ERR_clear_error();
    ssl_ = SSL_new(context);
    if (!ssl_)
        throw FtpTlsException(sslErrorText("SSL_new"));
    SSL_set_fd(ssl_, fd_);
    const QByteArray host = verifyHost.toUtf8();
    in6_addr probe{};
    // probe has room for either kind of address and only its success matters. An address has to be
    // matched against the certificate's IP entries, and the server name extension is for host
    // names alone.
    const bool isAddress = ::inet_pton(AF_INET, host.constData(), &probe) == 1 ||
                           ::inet_pton(AF_INET6, host.constData(), &probe) == 1;
    if (isAddress) {
        X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(ssl_), host.constData());
    } else {
        SSL_set_tlsext_host_name(ssl_, host.constData());
        SSL_set1_host(ssl_, host.constData());
    }
    // Offers an earlier session so that the handshake can resume it; the server may still choose a
    // full handshake.
    if (reuse)
        SSL_set_session(ssl_, reuse);
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        const int result = SSL_connect(ssl_);
        if (result == 1)
            return;
        // The handshake goes both ways, so either direction may be the one to wait for.
        // SSL_connect is then called again and carries on where it stopped.
        const int error = SSL_get_error(ssl_, result);
        if (error == SSL_ERROR_WANT_READ)
            wait(Wait::Read, std::max(1, remainingMs(deadline)), token, "complete the TLS handshake");
        else if (error == SSL_ERROR_WANT_WRITE)
            wait(Wait::Write, std::max(1, remainingMs(deadline)), token, "complete the TLS handshake");
        else
            throw FtpTlsException(sslErrorText("TLS handshake failed"));
    }
}

// Returns an empty text when the certificate was verified, otherwise the reason it was not.
QString FtpSocket::verificationError() const {
    if (!ssl_)
        return QStringLiteral("no TLS");
    X509* certificate = SSL_get0_peer_certificate(ssl_);
    // Has to come before the result is read, because OpenSSL reports X509_V_OK when there was no
    // certificate to check.
    if (!certificate)
        return QStringLiteral("the server sent no certificate");
    const long result = SSL_get_verify_result(ssl_);
    if (result == X509_V_OK)
        return {};
    return QString::fromLatin1(X509_verify_cert_error_string(result));
}

QString FtpSocket::peerFingerprint() const {
    X509* certificate = ssl_ ? SSL_get0_peer_certificate(ssl_) : nullptr;
    if (!certificate)
        return {};
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (X509_digest(certificate, EVP_sha256(), digest, &length) != 1)
        return {};
    // SHA-256 has 32 bytes, so the text is 32 pairs of upper-case hex digits with colons between
    // them, 95 characters long.
    return QByteArray(reinterpret_cast<const char*>(digest), int(length)).toHex(':').toUpper();
}

// Makes one attempt without waiting: a positive count of bytes, 0 at the end of the stream, or -1
// with *wait set to what must be ready before trying again.
qint64 FtpSocket::readNow(char* buffer, qint64 size, Wait* wait) {
    if (atEnd_)
        return 0;
    for (;;) {
        if (ssl_) {
            // SSL_get_error also looks at this thread's error queue, so an old entry there would
            // make a plain "try again" look like a failure.
            ERR_clear_error();
            size_t done = 0;
            const int result = SSL_read_ex(ssl_, buffer, size_t(size), &done);
            if (result == 1)
                return qint64(done);
            const int error = SSL_get_error(ssl_, result);
            if (error == SSL_ERROR_WANT_READ) {
                *wait = Wait::Read;
                return -1;
            }
            // TLS may have to send something of its own before it can go on reading, so a read can
            // end up waiting for the socket to be writable.
            if (error == SSL_ERROR_WANT_WRITE) {
                *wait = Wait::Write;
                return -1;
            }
            if (error == SSL_ERROR_SYSCALL && errno != 0 && errno != EAGAIN)
                throw socketError(errno, QStringLiteral("read"));
            if (error != SSL_ERROR_ZERO_RETURN && error != SSL_ERROR_SYSCALL)
                throw IoException(sslErrorText("TLS read failed"));
            atEnd_ = true;
            return 0;
        }
        const ssize_t result = ::recv(fd_, buffer, size_t(size), 0);
        if (result > 0)
            return result;
        if (result == 0) {
            atEnd_ = true;
            return 0;
        }
        if (errno == EAGAIN || errno == EWOULDBLOCK) {
            *wait = Wait::Read;
            return -1;
        }
        if (errno != EINTR)
            throw socketError(errno, QStringLiteral("read"));
    }
}

qint64 FtpSocket::read(char* buffer, qint64 size, int timeoutMs, const CancellationToken& token) {
    // A recv of zero bytes returns 0, which readNow would take as the end of the stream and
    // remember.
    if (size <= 0)
        return 0;
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        token.throwIfCancelled();
        Wait what = Wait::Read;
        // Reads before it waits, because TLS may hold bytes it has already decrypted, and poll on
        // the socket would not report those.
        const qint64 got = readNow(buffer, size, &what);
        if (got >= 0)
            return got;
        wait(what, std::max(1, remainingMs(deadline)), token, "read");
    }
}

qint64 FtpSocket::readAvailable(char* buffer, qint64 size, int timeoutMs, const CancellationToken& token) {
    qint64 total = read(buffer, size, timeoutMs, token);
    // The end of the stream, or nothing more yet: what there is goes now, and the
    // next call sees the end or waits.
    while (ssl_ && total > 0 && total < size) {
        Wait what = Wait::Read;
        const qint64 more = readNow(buffer + total, size - total, &what);
        if (more <= 0)
            break;
        total += more;
    }
    return total;
}

// The timeout applies to each wait and not to the whole transfer, so a slow upload goes on as long
// as the peer keeps taking data.
void FtpSocket::writeAll(const char* data, qint64 size, int timeoutMs, const CancellationToken& token) {
    qint64 offset = 0;
    while (offset < size) {
        token.throwIfCancelled();
        if (ssl_) {
            ERR_clear_error();
            size_t done = 0;
            // After a wait the call is repeated with the same pointer and size, which OpenSSL
            // expects of a retried write; offset therefore moves only on success.
            const int result = SSL_write_ex(ssl_, data + offset, size_t(size - offset), &done);
            if (result == 1) {
                offset += qint64(done);
                continue;
            }
            const int error = SSL_get_error(ssl_, result);
            if (error == SSL_ERROR_WANT_WRITE)
                wait(Wait::Write, timeoutMs, token, "write");
            else if (error == SSL_ERROR_WANT_READ)
                wait(Wait::Read, timeoutMs, token, "write");
            else if (error == SSL_ERROR_SYSCALL && errno != 0)
                throw socketError(errno, QStringLiteral("write"));
            else
                throw IoException(sslErrorText("TLS write failed"));
            continue;
        }
        // A send may take only part of the data; offset moves by that amount and the next round
        // sends the rest.
        const ssize_t result = ::send(fd_, data + offset, size_t(size - offset), MSG_NOSIGNAL);
        if (result >= 0) {
            offset += result;
            continue;
        }
        if (errno == EAGAIN || errno == EWOULDBLOCK)
            wait(Wait::Write, timeoutMs, token, "write");
        else if (errno != EINTR)
            throw socketError(errno, QStringLiteral("write"));
    }
}

bool FtpSocket::hasPendingInput() const {
    return ssl_ && SSL_pending(ssl_) > 0;
}

bool FtpSocket::waitReadable(int timeoutMs, const CancellationToken& token) {
    // The pending check comes first since decrypted bytes inside OpenSSL leave the socket itself
    // looking idle.
    return hasPendingInput() || poll(Wait::Read, timeoutMs, token);
}

void FtpSocket::close(int timeoutMs) {
    // Makes a second call harmless, since fd_ is -1 after the first.
    if (fd_ < 0)
        return;
    if (ssl_) {
        // Session tickets the server sent after the handshake are read now, so that
        // the next data connection can resume one even after an upload that never read.
        for (int round = 0; round < 4; ++round) {
            pollfd entry{fd_, POLLIN, 0};
            // The timeout of 0 keeps this from waiting, and at most four rounds of 512 bytes are
            // read. Anything the server still sends as data is thrown away here.
            if (::poll(&entry, 1, 0) <= 0 && SSL_pending(ssl_) <= 0)
                break;
            char scratch[512];
            size_t got = 0;
            ERR_clear_error();
            if (SSL_read_ex(ssl_, scratch, sizeof scratch, &got) != 1)
                break;
        }
        ERR_clear_error();
        const int result = SSL_shutdown(ssl_);
        // One retry is made when the send buffer is full. The peer's own goodbye is not waited
        // for, and the token is none so that a cancelled transfer can still say its goodbye.
        if (result < 0 && SSL_get_error(ssl_, result) == SSL_ERROR_WANT_WRITE) {
            try {
                if (poll(Wait::Write, timeoutMs, CancellationToken::none()))
                    SSL_shutdown(ssl_);
            } catch (...) {
                // The socket closes next whether or not the peer heard the TLS goodbye.
            }
        }
        ERR_clear_error();
        // SSL_free leaves the descriptor open, as SSL_set_fd does not hand it over, so it is
        // closed separately below.
        SSL_free(ssl_);
        ssl_ = nullptr;
    }
    ::close(fd_);
    fd_ = -1;
}

int FtpSocket::localPort() const {
    return portOf(local_);
}

// Gives the numeric address without its port; a family other than IPv4 and IPv6 gives an empty
// text.
QString FtpSocket::addressText(const sockaddr_storage& address) {
    char text[INET6_ADDRSTRLEN] = {};
    if (address.ss_family == AF_INET)
        ::inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in&>(address).sin_addr, text, sizeof text);
    else if (address.ss_family == AF_INET6)
        ::inet_ntop(AF_INET6, &reinterpret_cast<const sockaddr_in6&>(address).sin6_addr, text, sizeof text);
    return QString::fromLatin1(text);
}

} // namespace qb
