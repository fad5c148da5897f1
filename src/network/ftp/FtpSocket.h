#pragma once

#include "core/CancellationToken.h"

#include <QByteArray>
#include <QString>
#include <memory>
#include <sys/socket.h>

struct ssl_st;
struct ssl_ctx_st;
struct ssl_session_st;

namespace qb {

// One TCP stream of the FTP client, plain or wrapped in TLS, on a non-blocking POSIX
// socket. Every wait is a poll() bounded by the caller's time limit and sliced so
// that cancellation takes effect within a fifth of a second; a limit that passes is a
// RemoteTimeoutException, a failed system call a SocketException.
class FtpSocket {
public:
    ~FtpSocket();
    FtpSocket(const FtpSocket&) = delete;
    FtpSocket& operator=(const FtpSocket&) = delete;

    // Resolves host and connects to the first address that answers.
    static std::unique_ptr<FtpSocket> connect(const QString& host, int port, int timeoutMs,
                                              const CancellationToken& token);
    // Connects to port on the address of an existing peer (passive data connections
    // go to the control connection's peer, never to an address a reply names).
    static std::unique_ptr<FtpSocket> connect(const sockaddr_storage& address, int port, int timeoutMs,
                                              const CancellationToken& token);

    // A listening socket for an active data connection on the local address of this
    // connection; its port is available through localPort().
    std::unique_ptr<FtpSocket> listenBeside() const;
    // Accepts one connection, but only from peer's address; others are closed.
    std::unique_ptr<FtpSocket> accept(const sockaddr_storage& peer, int timeoutMs,
                                      const CancellationToken& token);

    // Runs the client side of a TLS handshake. verifyHost names the host whose name
    // (or address) the certificate must carry; reuse, when given, is offered for
    // session resumption. The verification result is read afterwards with
    // verificationError().
    void startTls(ssl_ctx_st* context, const QString& verifyHost, ssl_session_st* reuse, int timeoutMs,
                  const CancellationToken& token);
    // Empty when the peer's certificate chain and name verified, else the reason.
    QString verificationError() const;
    QString peerFingerprint() const;
    bool isTls() const { return ssl_ != nullptr; }
    ssl_st* ssl() const { return ssl_; }

    // At most size bytes; 0 at the end of the stream.
    qint64 read(char* buffer, qint64 size, int timeoutMs, const CancellationToken& token);
    // As read, but over TLS goes on through the records that have already arrived, up
    // to size, so that a download hands on large blocks instead of single 16 KiB
    // records (a plain receive takes everything queued at once anyway). It never
    // drains the kernel harder than one record at a time: big TLS reads (read-ahead)
    // and repeated plain receives measured several times slower on loopback, the
    // receiver ending up running the sender's TCP work.
    qint64 readAvailable(char* buffer, qint64 size, int timeoutMs, const CancellationToken& token);
    void writeAll(const char* data, qint64 size, int timeoutMs, const CancellationToken& token);
    // True when read would return without waiting (data buffered by TLS or the kernel).
    bool hasPendingInput() const;
    // Waits until the stream can be read, without reading: false when the time passed.
    bool waitReadable(int timeoutMs, const CancellationToken& token);

    // Sends TLS close_notify (needed at the end of an upload so the server sees a
    // clean end) and closes. Errors are ignored: the final reply decides.
    void close(int timeoutMs = 1000);

    int descriptor() const { return fd_; }
    const sockaddr_storage& peerAddress() const { return peer_; }
    const sockaddr_storage& localAddress() const { return local_; }
    int localPort() const;
    static QString addressText(const sockaddr_storage& address);

private:
    explicit FtpSocket(int fd);
    enum class Wait { Read, Write };
    // Waits for the descriptor; throws RemoteTimeoutException when the time passes.
    void wait(Wait what, int timeoutMs, const CancellationToken& token, const char* operation);
    bool poll(Wait what, int timeoutMs, const CancellationToken& token);
    // One read without waiting: the bytes read, 0 at the end of the stream, or -1 with
    // what to wait for in *wait.
    qint64 readNow(char* buffer, qint64 size, Wait* wait);
    void readAddresses();

    int fd_ = -1;
    ssl_st* ssl_ = nullptr;
    // The end, once seen, is kept: TLS may not report it a second time.
    bool atEnd_ = false;
    sockaddr_storage peer_{};
    sockaddr_storage local_{};
};

} // namespace qb
