#pragma once

#include "core/CancellationToken.h"

#include <QByteArray>
#include <QString>
#include <QtGlobal>
#include <atomic>
#include <chrono>
#include <mutex>

#include <libssh/libssh.h>
#include <libssh/sftp.h>

namespace qb {

// One libssh session (with its SFTP channel when it serves files) on a socket we
// opened ourselves, so that a stall or a cancellation can shut it down from any
// thread. libssh sessions are not thread-safe: every call on one holds mutex.
struct SshSession {
    ssh_session session = nullptr;
    sftp_session sftp = nullptr;
    int fd = -1;
    std::timed_mutex mutex;
    std::atomic<bool> aborted{false};

    SshSession() = default;
    SshSession(const SshSession&) = delete;
    SshSession& operator=(const SshSession&) = delete;
    ~SshSession();

    // Ends every blocking call on the session at once; the session is unusable after.
    void abort() noexcept;
    bool alive() const { return session && !aborted.load() && ssh_is_connected(session) != 0; }

    // The error of the last failed call: a dead session is a connection error
    // (SshException), a status from the server that status (SftpStatusException).
    [[noreturn]] void fail();

    // Raw SFTP packets on the channel, for what libssh sends one at a time or not at all
    // (pipelined writes, extensions): only while the session is held and no request of
    // libssh's own awaits its answer, so that libssh never reads in between.
    void writeSftpPacket(const QByteArray& packet);
    // The next packet without its length field (type, id, the rest); a length outside
    // minLength..maxLength is a broken session.
    QByteArray readSftpPacket(quint32 minLength, quint32 maxLength);
    // Returns for an SSH_FXP_STATUS body that says OK; raises its status otherwise.
    static void throwUnlessOk(const QByteArray& statusBody);

    // libssh's text of the session's last error, without its "SFTP server: " prefix.
    static QString errorText(ssh_session session);
    // The text of an SFTP status code.
    static QString statusText(int status);
};

// Takes the session for one call. A transfer holds it from its first request to its last
// answer, so a call queued behind one waits as long; the wait ends when token is cancelled.
inline std::unique_lock<std::timed_mutex> lockSession(SshSession& session, const CancellationToken& token) {
    std::unique_lock lock(session.mutex, std::defer_lock);
    while (!lock.try_lock_for(std::chrono::milliseconds(50)))
        token.throwIfCancelled();
    return lock;
}

// Big-endian fields of SFTP packets.
namespace SftpWire {

inline void putUint32(QByteArray& out, quint32 value) {
    const char bytes[4] = {char(value >> 24), char(value >> 16), char(value >> 8), char(value)};
    out.append(bytes, 4);
}

inline void putUint64(QByteArray& out, quint64 value) {
    putUint32(out, quint32(value >> 32));
    putUint32(out, quint32(value));
}

inline quint32 getUint32(const char* at) {
    return (quint32(quint8(at[0])) << 24) | (quint32(quint8(at[1])) << 16) | (quint32(quint8(at[2])) << 8) |
           quint32(quint8(at[3]));
}

} // namespace SftpWire

} // namespace qb
