/*
 * Helpers for tests that need real TLS peers: they write an identity as PEM files, run the openssl
 * tool on them and open a plain TCP listener on the loopback address. The PEM files are what
 * openssl is pointed at through its arguments. Failures come back as values, such as false, an
 * unfinished result or -1, so the calling test has to check them.
 */
#pragma once

#include "network/lan/DeviceIdentity.h"
#include "support/PeerProcesses.h"

#include <QByteArray>
#include <QFile>
#include <QProcess>
#include <QString>
#include <QStringList>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <optional>

namespace qb::test::lan {

// Wraps DER bytes in PEM armour; the label must be the same in both marker lines for openssl to
// accept the block.
inline QByteArray pem(const char* label, const QByteArray& der) {
    QByteArray text = QByteArray("-----BEGIN ") + label + "-----\n";
    const QByteArray base64 = der.toBase64();
    // PEM lines hold 64 characters. For example, 100 bytes of DER become 136 characters of base64,
    // split into lines of 64, 64 and 8.
    for (qsizetype i = 0; i < base64.size(); i += 64)
        text += base64.mid(i, 64) + '\n';
    return text + "-----END " + label + "-----\n";
}

inline bool writePrivate(const QString& path, const QByteArray& content) {
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    // The mode is narrowed before the content goes in, so a private key is not first written under
    // the default permissions.
    file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    // A short write and the -1 of a failed one both differ from the size and give false.
    return file.write(content) == content.size();
}

// Writes cert.pem and key.pem of an identity into folder.
inline bool writeIdentity(DeviceIdentity& identity, const QString& folder) {
    // The key is not written when the certificate could not be.
    return writePrivate(folder + QStringLiteral("/cert.pem"), pem("CERTIFICATE", identity.certificate())) &&
           writePrivate(folder + QStringLiteral("/key.pem"), pem("PRIVATE KEY", identity.exportPrivateKey()));
}

// The initial values are what a caller sees when openssl did not start. After a timeout finished
// is false too, and exitCode then says nothing useful.
struct ProcessResult {
    bool finished = false;
    int exitCode = -1;
    QByteArray out;
    QByteArray err;
};

// Runs openssl to its end, confined to a process group that dies with the test, with
// input on its standard input (then closed).
inline ProcessResult openssl(const QStringList& arguments, const QByteArray& input = {},
                             int timeoutMs = 30000) {
    QProcess process;
    peer::confine(process);
    process.start(QStringLiteral("openssl"), arguments);
    // Destroyed before process on every way out, including the early return below.
    peer::ConfinedStop stop(process, 1000);
    ProcessResult result;
    if (!process.waitForStarted(10000))
        return result;
    if (!input.isEmpty())
        process.write(input);
    // Qt closes the channel only after the pending input has been written, so nothing of it is
    // lost. Without this, a command that reads to the end of its input would run into the timeout.
    process.closeWriteChannel();
    // On a timeout the output gathered so far is still returned, which helps to explain the
    // failure.
    result.finished = process.waitForFinished(timeoutMs);
    result.exitCode = process.exitCode();
    result.out = process.readAllStandardOutput();
    result.err = process.readAllStandardError();
    return result;
}

// A TCP listener on 127.0.0.1 with a free port.
class Listener {
public:
    // The port stays zero in the address, so bind picks a free one and getsockname reads it back.
    // Listening starts here, which lets a client connect before accept is called.
    Listener() {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address);
        ::listen(fd_, 16);
        socklen_t length = sizeof address;
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length);
        // The kernel reports the port in network byte order.
        port_ = ntohs(address.sin_port);
    }
    ~Listener() { ::close(fd_); }
    // A copy would close the same descriptor a second time.
    Listener(const Listener&) = delete;
    Listener& operator=(const Listener&) = delete;

    std::uint16_t port() const { return port_; }
    // An accepted socket, or -1 when none came within timeoutMs.
    int accept(int timeoutMs = 20000) const {
        // Waiting in poll bounds the otherwise blocking accept; a timeout (0) and an error (-1)
        // both end as -1.
        pollfd entry{fd_, POLLIN, 0};
        if (::poll(&entry, 1, timeoutMs) <= 0)
            return -1;
        // The caller owns the returned socket and must close it. Close-on-exec keeps it out of
        // child processes such as openssl.
        return ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
    }

private:
    int fd_ = -1;
    std::uint16_t port_ = 0;
};

} // namespace qb::test::lan
