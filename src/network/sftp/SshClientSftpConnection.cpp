/*
 * Implements a remote file system and remote commands over libssh. connect() prepares the login
 * data, and openSession() turns it into a connected, verified and authenticated session; file work
 * uses one session and commands a second one, opened on demand from the same login data. Short
 * requests go through run(), which locks the session, limits the time and turns an aborted call
 * into a time-out or cancellation error, while upload() and download() hold the lock for the whole
 * transfer under a stall watchdog. A call is interrupted by aborting its session from a
 * cancellation callback. stateMutex_ guards the session pointers and is not held during network
 * traffic.
 */
#include "network/sftp/SshClientSftpConnection.h"

#include "core/filesystems/LocalPath.h"
#include "network/PosixPath.h"
#include "network/RemoteExceptions.h"
#include "network/sftp/SftpPipelinedDownload.h"
#include "network/sftp/SftpPipelinedWriter.h"
#include "network/sftp/SftpTransferWatchdog.h"
#include "network/sftp/SshExceptions.h"
#include "network/sftp/SshSession.h"

#include <QCryptographicHash>
#include <QFile>
#include <QMessageAuthenticationCode>
#include <QSaveFile>

#include <libssh/libssh.h>
#include <libssh/sftp.h>

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <pwd.h>
#include <sys/socket.h>
#include <unistd.h>

namespace qb {

// What a login needs, kept after connect() so that openExecChannel() can log in a second time
// without asking again. It is shared by pointer: an openSession() still running keeps the key
// alive when close() drops login_, and the last holder frees it.
struct SshClientSftpConnection::Login {
    QString host;
    int port = 22;
    QString user;
    QByteArray password;
    bool usePassword = false;
    ssh_key key = nullptr;
    std::chrono::milliseconds timeout{10000};

    ~Login() {
        if (key)
            ssh_key_free(key);
    }
};

namespace {

// The OpenSSH extension that renames as POSIX rename does, over an existing name.
constexpr char posixRenameExtension[] = "posix-rename@openssh.com";

// Prefers the file type bits of the permissions and falls back to the separate SFTP type field
// when the server sent none there. The result is 0 when neither tells the type.
qint32 typeBits(const sftp_attributes attributes) {
    const qint32 fromMode = qint32(attributes->permissions) & SftpEntryAttributes::typeMask;
    if (fromMode != 0)
        return fromMode;
    switch (attributes->type) {
    case SSH_FILEXFER_TYPE_REGULAR:
        return SftpEntryAttributes::regularType;
    case SSH_FILEXFER_TYPE_DIRECTORY:
        return SftpEntryAttributes::directoryType;
    case SSH_FILEXFER_TYPE_SYMLINK:
        return SftpEntryAttributes::symlinkType;
    default:
        return 0;
    }
}

// Combines type and permission bits into one mode, so permissions of 0100644 give the regular type
// with 0644. The name is passed in because a single lookup has none to offer, while a directory
// listing does.
SftpEntryAttributes toAttributes(const QString& name, const sftp_attributes attributes) {
    SftpEntryAttributes result;
    result.mode = typeBits(attributes) | qint32(attributes->permissions & 07777);
    result.size = qint64(attributes->size);
    // The 32-bit time is used first and the 64-bit one only when that is zero. Zero in both, or a
    // missing time flag, counts as unknown and leaves the field at its default.
    const quint64 mtime = attributes->mtime != 0 ? attributes->mtime : attributes->mtime64;
    if ((attributes->flags & SSH_FILEXFER_ATTR_ACMODTIME) && mtime != 0)
        result.modifiedUnixSeconds = qint64(mtime);
    result.userId = qint64(attributes->uid);
    result.groupId = qint64(attributes->gid);
    result.name = name;
    return result;
}

// Frees a libssh attribute record on each way out, including exceptions thrown while it is read. A
// null value is allowed, so callers can wrap a result first and test it afterwards.
struct AttributesHolder {
    sftp_attributes value;
    ~AttributesHolder() {
        if (value)
            sftp_attributes_free(value);
    }
};

// Returns a connected, blocking socket that the caller owns. The addresses are tried in the
// resolver's order and share one deadline, which starts once the name is resolved, so a host with
// four addresses does not get four time-outs.
int connectSocket(const QString& host, int port, std::chrono::milliseconds timeout,
                  const CancellationToken& token) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    const int resolved =
        ::getaddrinfo(host.toUtf8().constData(), QByteArray::number(port).constData(), &hints, &found);
    if (resolved != 0)
        throw SocketException(EHOSTUNREACH, QStringLiteral("Could not resolve host %1: %2")
                                                .arg(host, QString::fromLocal8Bit(gai_strerror(resolved))));
    std::unique_ptr<addrinfo, decltype(&::freeaddrinfo)> addresses(found, &::freeaddrinfo);
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    int lastError = ECONNREFUSED;
    for (addrinfo* address = found; address; address = address->ai_next) {
        // Non-blocking, so that connect() comes back at once with EINPROGRESS and the wait below
        // can watch both the token and the deadline.
        const int fd = ::socket(address->ai_family, address->ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK,
                                address->ai_protocol);
        if (fd < 0) {
            lastError = errno;
            continue;
        }
        int error = 0;
        if (::connect(fd, address->ai_addr, address->ai_addrlen) != 0) {
            error = errno;
            // The loop goes on while error stays EINPROGRESS: a poll that runs out or is
            // interrupted by a signal changes nothing, while a finished attempt replaces it with 0
            // or the real error.
            while (error == EINPROGRESS) {
                if (token.isCancellationRequested()) {
                    ::close(fd);
                    throw OperationCanceled();
                }
                const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                    deadline - std::chrono::steady_clock::now());
                if (left.count() <= 0) {
                    error = ETIMEDOUT;
                    break;
                }
                pollfd entry{fd, POLLOUT, 0};
                // Waits in slices of at most 100 ms, so a cancellation is noticed that soon: with
                // 2350 ms left it waits 100, with 40 ms left it waits 40.
                const int ready = ::poll(&entry, 1, int(std::min<qint64>(left.count(), 100)));
                if (ready > 0) {
                    // Writable only means that the attempt has ended. SO_ERROR tells how, and 0 is
                    // success, which also ends the loop.
                    socklen_t length = sizeof error;
                    ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length);
                } else if (ready < 0 && errno != EINTR) {
                    error = errno;
                }
            }
        }
        // Blocking mode comes back before the socket is handed over; it was only needed off for
        // the connect. TCP_NODELAY lets small requests leave without waiting for earlier data to
        // be acknowledged.
        if (error == 0) {
            ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
            const int on = 1;
            ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
            return fd;
        }
        ::close(fd);
        // Another address may still answer after a refusal, so the loop moves on. A time-out ends
        // the search, as the deadline belongs to all addresses together; the last error is the one
        // reported.
        lastError = error;
        if (error == ETIMEDOUT)
            break;
    }
    throw SocketException(lastError, QString::fromLocal8Bit(std::strerror(lastError)));
}

// Gives the key size in bits for display to the user. For elliptic curves it follows from the key
// type; otherwise it is measured in the exported public key. The result is 0 when the key cannot
// be exported or parsed.
qint32 keyLength(ssh_key key) {
    switch (ssh_key_type(key)) {
    case SSH_KEYTYPE_ED25519:
        return 256;
    case SSH_KEYTYPE_ECDSA_P256:
        return 256;
    case SSH_KEYTYPE_ECDSA_P384:
        return 384;
    case SSH_KEYTYPE_ECDSA_P521:
        return 521;
    default:
        break;
    }
    // RSA and DSA: the modulus is the last (RSA) or first (DSA) multi-precision
    // number of the blob; its bit length is the key length.
    char* base64 = nullptr;
    if (ssh_pki_export_pubkey_base64(key, &base64) != SSH_OK)
        return 0;
    const QByteArray bytes = QByteArray::fromBase64(QByteArray(base64));
    ssh_string_free_char(base64);
    QList<QByteArray> fields;
    qsizetype at = 0;
    // The blob is a row of strings, each behind a 4-byte big-endian length. For an RSA key it
    // starts with 0 0 0 7 and "ssh-rsa", so at goes from 0 to 4 and then to 11, where the next
    // length begins.
    while (at + 4 <= bytes.size()) {
        const quint32 length = (quint32(quint8(bytes[at])) << 24) | (quint32(quint8(bytes[at + 1])) << 16) |
                               (quint32(quint8(bytes[at + 2])) << 8) | quint32(quint8(bytes[at + 3]));
        at += 4;
        // Compared with the bytes that remain before anything is cut out, so a length beyond the
        // end gives 0 instead of a shortened field.
        if (length > quint32(bytes.size() - at))
            return 0;
        fields.append(bytes.mid(at, length));
        at += length;
    }
    if (fields.size() < 3)
        return 0;
    QByteArray modulus = ssh_key_type(key) == SSH_KEYTYPE_RSA ? fields[2] : fields[1];
    // A positive number whose top bit is set carries a zero byte in front to keep its sign. A
    // 2048-bit modulus therefore arrives as 257 bytes and is 256 long after this.
    while (!modulus.isEmpty() && modulus[0] == '\0')
        modulus.remove(0, 1);
    if (modulus.isEmpty())
        return 0;
    // Counts whole bytes and takes off the zero bits at the top: 256 bytes are 2048 bits, and a
    // first byte of 0x35 (00110101) has two leading zeros, which leaves 2046. The loop ends
    // because the first byte is not zero here.
    int bits = int(modulus.size()) * 8;
    for (quint8 top = quint8(modulus[0]); !(top & 0x80); top <<= 1)
        --bits;
    return bits;
}

// Collects what the confirmation callback shows about the server's key. A failed hash leaves the
// fingerprint empty without failing the call, while a missing key is an error.
SftpHostKey describeHostKey(ssh_session session, const QString& host, int port) {
    ssh_key key = nullptr;
    if (ssh_get_server_publickey(session, &key) != SSH_OK)
        throw SshException(SshSession::errorText(session));
    SftpHostKey result;
    result.host = host;
    result.port = port;
    result.algorithm = QString::fromLatin1(ssh_key_type_to_char(ssh_key_type(key)));
    unsigned char* hash = nullptr;
    size_t hashLength = 0;
    if (ssh_get_publickey_hash(key, SSH_PUBLICKEY_HASH_SHA256, &hash, &hashLength) == SSH_OK) {
        // Base64 without padding, as OpenSSH prints it: the 32 bytes of a SHA-256 hash become 43
        // characters.
        result.fingerprintSha256 =
            QString::fromLatin1(QByteArray(reinterpret_cast<const char*>(hash), qsizetype(hashLength))
                                    .toBase64(QByteArray::OmitTrailingEquals));
        ssh_clean_pubkey_hash(&hash);
    }
    result.keyLength = keyLength(key);
    ssh_key_free(key);
    return result;
}

// Drops the lines of a known_hosts file that name this host (plain or hashed), so that
// a key the user replaced is not trusted any longer. Written to a sibling and renamed
// over the file in one step.
void forgetHost(ssh_session session, const QString& host, int port) {
    char* path = nullptr;
    // Asks the session for the path instead of using the option, so the default file is found as
    // well when no path was configured.
    if (ssh_options_get(session, SSH_OPTIONS_KNOWNHOSTS, &path) != SSH_OK || !path)
        return;
    const QString file = LocalPath::decode(QByteArray(path));
    ssh_string_free_char(path);
    QFile input(file);
    if (!input.open(QIODevice::ReadOnly))
        return;
    // known_hosts writes a host on another port in brackets: port 2222 on example.org is listed as
    // [example.org]:2222, port 22 as the bare name. A hashed entry is made from the same text, so
    // this form serves both comparisons.
    const QByteArray name =
        port == 22 ? host.toUtf8() : QStringLiteral("[%1]:%2").arg(host).arg(port).toUtf8();
    QByteArray kept;
    bool dropped = false;
    for (const QByteArray& line : input.readAll().split('\n')) {
        // Only the first field is compared. Blank lines and comments match no host and are kept as
        // they are.
        const QByteArray hosts = line.trimmed().split(' ').value(0);
        bool matches = false;
        if (hosts.startsWith("|1|")) {
            // A hashed entry has the form |1|salt|hash. Splitting at the bars gives an empty part,
            // "1", the salt and the hash, hence four parts.
            const QList<QByteArray> parts = hosts.split('|');
            if (parts.size() == 4) {
                const QByteArray salt = QByteArray::fromBase64(parts[2]);
                // The name cannot be read back from the hash, so the wanted name is hashed with
                // the line's own salt as the HMAC key and the results are compared.
                matches = QMessageAuthenticationCode::hash(name, salt, QCryptographicHash::Sha1).toBase64() ==
                          parts[3];
            }
        } else {
            // A plain entry may list several names separated by commas, and one equal name is
            // enough to drop the whole line.
            matches = hosts.split(',').contains(name);
        }
        if (matches) {
            dropped = true;
            continue;
        }
        kept += line + '\n';
    }
    input.close();
    if (!dropped)
        return;
    // split() yields an empty last piece after the final line break, and the loop adds a break to
    // that too. "a\nb\n" without b is collected as "a\n\n", and the chop makes it "a\n", so the
    // file keeps its ending.
    kept.chop(1);
    QSaveFile output(file);
    // Without commit() the old file stays in place, so a failed or short write cannot leave half a
    // list behind.
    if (output.open(QIODevice::WriteOnly) && output.write(kept) == kept.size())
        output.commit();
}

// Carries the answer of recordPassphraseRequest() back to connect(): whether libssh asked for a
// passphrase while it read the key.
struct PassphraseProbe {
    bool asked = false;
};

// Takes note of the request and declines it with -1, so the import fails. This is how connect()
// tells an encrypted key from one that cannot be read at all.
int recordPassphraseRequest(const char*, char*, size_t, int, int, void* userdata) {
    static_cast<PassphraseProbe*>(userdata)->asked = true;
    return -1;
}

} // namespace

// A remote file open for reading. It shares ownership of the session, which therefore outlives the
// file handle opened on it. The watchdog belongs to the open file and not to one read, so the time
// between two reads counts towards the stall time-out as well.
class SshClientSftpConnection::ReadableFile : public ISftpReadableFile {
public:
    ReadableFile(std::shared_ptr<SshSession> client, sftp_file file,
                 std::unique_ptr<SftpTransferWatchdog> watchdog)
        : client_(std::move(client)), file_(file), watchdog_(std::move(watchdog)) {}
    ~ReadableFile() override {
        // Closing exchanges packets on the SFTP channel, so it needs the session lock like any
        // other request.
        std::lock_guard lock(client_->mutex);
        sftp_close(file_);
    }
    qint64 read(char* buffer, qint64 size, const CancellationToken& token) override {
        // Either the caller's token or the stall watchdog can end a blocked read. Both do it by
        // aborting the session, and the callback holds its own reference so that the session
        // exists for as long as it may be called.
        CancellationSource linked = CancellationSource::createLinked({token, watchdog_->token()});
        auto abort = linked.token().onCancel([client = client_] { client->abort(); });
        const std::unique_lock lock = lockSession(*client_, token);
        const ssize_t got = sftp_read(file_, buffer, size_t(size));
        // An aborted read looks like any other libssh error, so the cause is looked up in order:
        // stall, then cancellation, and only then the error of the session itself. A result of 0
        // is the end of the file and not a failure.
        if (got < 0) {
            watchdog_->throwIfTimedOut();
            token.throwIfCancelled();
            client_->fail();
        }
        watchdog_->markProgress();
        return got;
    }
    void seek(qint64 offset) override {
        std::lock_guard lock(client_->mutex);
        sftp_seek64(file_, quint64(offset));
    }

private:
    std::shared_ptr<SshSession> client_;
    sftp_file file_;
    std::unique_ptr<SftpTransferWatchdog> watchdog_;
};

// Runs commands on the session it shares, one at a time because execute() holds the session lock
// until the command ends. Standard output is kept for output(), and standard error is read and
// thrown away.
class SshClientSftpConnection::ExecChannel : public ISftpExecChannel {
public:
    explicit ExecChannel(std::shared_ptr<SshSession> client) : client_(std::move(client)) {}
    int execute(const QString& commandLine, std::chrono::milliseconds timeout,
                const CancellationToken& token) override {
        const std::unique_lock lock = lockSession(*client_, token);
        auto abort = token.onCancel([client = client_] { client->abort(); });
        ssh_channel channel = ssh_channel_new(client_->session);
        if (!channel)
            client_->fail();
        // Closes and frees the channel on each way out, including the exceptions for time-out,
        // cancellation and failure below.
        struct ChannelHolder {
            ssh_channel channel;
            ~ChannelHolder() {
                ssh_channel_close(channel);
                ssh_channel_free(channel);
            }
        } holder{channel};
        if (ssh_channel_open_session(channel) != SSH_OK ||
            ssh_channel_request_exec(channel, commandLine.toUtf8().constData()) != SSH_OK) {
            token.throwIfCancelled();
            client_->fail();
        }
        // Nothing goes to the command's input; a forced sftp subsystem then ends at once.
        ssh_channel_send_eof(channel);
        QByteArray output;
        char buffer[16384];
        // The deadline covers the whole command, not one read. A time-out of zero or less means no
        // limit, and the deadline is then ignored.
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        while (true) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            if (timeout.count() > 0 && left.count() <= 0)
                throw SshOperationTimeoutException(QStringLiteral("Command timed out."));
            // Reads in slices of at most 500 ms so that the token and deadline are looked at
            // regularly: with 1200 ms left it waits 500, with 300 ms left it waits 300.
            const int got = ssh_channel_read_timeout(
                channel, buffer, sizeof buffer, 0,
                timeout.count() > 0 ? int(std::min<qint64>(left.count(), 500)) : 500);
            // Checked before the result, because a cancellation aborts the session and the read
            // then reports an error that would hide the real cause.
            token.throwIfCancelled();
            if (got > 0) {
                output.append(buffer, got);
                continue;
            }
            if (got < 0)
                client_->fail();
            // A result of 0 can also mean that the slice passed without output, so only the end of
            // the stream or a closed channel ends the loop.
            if (ssh_channel_is_eof(channel) || ssh_channel_is_closed(channel))
                break;
        }
        // Drain standard error so that the exit status arrives.
        while (ssh_channel_read_timeout(channel, buffer, sizeof buffer, 1, 200) > 0) {
        }
        // Decoded once at the end, since a character of several bytes may be split between two
        // reads.
        output_ = QString::fromUtf8(output);
        return ssh_channel_get_exit_status(channel);
    }
    QString output() const override { return output_; }

private:
    std::shared_ptr<SshSession> client_;
    QString output_;
};

SshClientSftpConnection::SshClientSftpConnection(SshClientOptions options,
                                                 std::chrono::milliseconds operationTimeout)
    : options_(std::move(options)), operationTimeout_(operationTimeout) {}

SshClientSftpConnection::~SshClientSftpConnection() {
    close();
}

// The returned function holds its own copy of the options and makes a new, unconnected object on
// each call.
SftpConnectionFactory SshClientSftpConnection::factory(SshClientOptions options) {
    return [options] { return std::make_unique<SshClientSftpConnection>(options); };
}

// The name belonging to the effective user id comes first; the USER variable is used only when the
// user database has no entry.
QString SshClientSftpConnection::localUserName() {
    if (const passwd* entry = ::getpwuid(::geteuid()))
        return QString::fromLocal8Bit(entry->pw_name);
    return QString::fromLocal8Bit(qgetenv("USER"));
}

bool SshClientSftpConnection::isConnected() const {
    // The cast is there only to lock the mutex from a const method; nothing else is changed
    // through it.
    auto* self = const_cast<SshClientSftpConnection*>(this);
    std::lock_guard lock(self->stateMutex_);
    return sftpClient_ && sftpClient_->alive();
}

// Hands out a shared reference, so a session stays valid for the calling operation even if close()
// lets go of it on another thread meanwhile. It throws before connect() has succeeded and after
// close().
std::shared_ptr<SshSession> SshClientSftpConnection::client() {
    std::lock_guard lock(stateMutex_);
    if (!sftpClient_)
        throw SshException(QStringLiteral("Client not connected."));
    return sftpClient_;
}

// Turns a path into the bytes sent to the server. With the working directory /srv/data, "a.txt"
// becomes /srv/data/a.txt; a path that starts with a slash is encoded unchanged.
QByteArray SshClientSftpConnection::remotePath(const QString& path) const {
    // The server would resolve a relative path against its login directory; ours is
    // the working directory this client holds.
    const QString absolute = path.startsWith(QLatin1Char('/'))
                                 ? path
                                 : PosixPath::normalize(PosixPath::join(workingDirectory_, {path}));
    return LocalPath::encode(absolute);
}

// Makes the watchdog for one long transfer. The present time-out is read first and passed as the
// value to restore, because the watchdog stores -1 in operationTimeout_ as soon as it starts. The
// setter refers to this object, so the watchdog must not outlive it.
std::unique_ptr<SftpTransferWatchdog>
SshClientSftpConnection::createWatchdog(const CancellationToken& token) {
    const auto current = operationTimeout_.load();
    return std::make_unique<SftpTransferWatchdog>(
        current, current, [this](std::chrono::milliseconds value) { operationTimeout_.store(value); }, token);
}

// Runs one short request with the session locked and returns what the call returns. The call must
// not use run() or another locking method for the same session, and it reports errors by throwing.
template <typename Call>
auto SshClientSftpConnection::run(const CancellationToken& token, Call&& call)
    -> decltype(call(std::declval<SshSession&>())) {
    const std::shared_ptr<SshSession> session = client();
    token.throwIfCancelled();
    const std::unique_lock lock = lockSession(*session, token);
    // Read once the lock is held, so waiting for another operation does not use up this request's
    // time. A value of zero or less, as during a watched transfer, switches the guard off and
    // leaves only the caller's token to end the call.
    const auto limit = operationTimeout_.load();
    // A plain request has the whole operation time-out to answer; no progress marks.
    SftpTransferWatchdog guard(
        limit, limit, [](std::chrono::milliseconds) {}, token);
    // The guard aborts the session when time runs out or the caller cancels, which makes the
    // blocked libssh call return with an error. Declared after guard, this registration is gone
    // before the guard is destroyed.
    auto abort = guard.token().onCancel([session] { session->abort(); });
    try {
        return call(*session);
    } catch (const SshException&) {
        // The abort shows up as an ordinary SSH error. It is reported as a time-out or a
        // cancellation if one of them caused it, and unchanged otherwise.
        if (guard.timedOut())
            throw SshOperationTimeoutException(QStringLiteral("Operation has timed out."));
        token.throwIfCancelled();
        throw;
    }
}

// Opens a complete session from login_: socket, handshake, host key check, authentication and, if
// wanted, the SFTP subsystem. The order matters, as no key or password is offered before the host
// key is accepted. It does not store the session; connect() and openExecChannel() decide where it
// belongs.
std::shared_ptr<SshSession> SshClientSftpConnection::openSession(bool withSftp,
                                                                 const CancellationToken& token) {
    // Its own reference keeps the login data valid for the whole procedure, even if close() resets
    // login_ meanwhile.
    const std::shared_ptr<Login> login = login_;
    auto client = std::make_shared<SshSession>();
    client->fd = connectSocket(login->host, login->port, login->timeout, token);
    client->session = ssh_new();
    if (!client->session)
        throw SshException(QStringLiteral("Could not create an SSH session."));
    ssh_session session = client->session;
    const QByteArray host = login->host.toUtf8();
    const QByteArray user = login->user.toUtf8();
    const unsigned int port = unsigned(login->port);
    // libssh takes this option in microseconds and through a pointer to long: 10000 ms become
    // 10000000.
    const long timeoutUsec = long(login->timeout.count()) * 1000;
    const int on = 1;
    const int off = 0;
    ssh_options_set(session, SSH_OPTIONS_HOST, host.constData());
    ssh_options_set(session, SSH_OPTIONS_PORT, &port);
    ssh_options_set(session, SSH_OPTIONS_USER, user.constData());
    // libssh uses the socket connected above instead of opening one, which keeps connecting under
    // the token and deadline of connectSocket(). The host and port are still set, as the
    // known_hosts lookup goes by them.
    ssh_options_set(session, SSH_OPTIONS_FD, &client->fd);
    ssh_options_set(session, SSH_OPTIONS_NODELAY, &on);
    // The user's and the system's ssh configuration files are not read, so the login depends only
    // on the values given here.
    ssh_options_set(session, SSH_OPTIONS_PROCESS_CONFIG, &off);
    ssh_options_set(session, SSH_OPTIONS_TIMEOUT_USEC, &timeoutUsec);
    if (!options_.knownHostsPath.isEmpty()) {
        const QByteArray knownHosts = LocalPath::encode(options_.knownHostsPath);
        // With a file of the application's own, the system-wide list is replaced by an empty one,
        // so only that file decides which keys are known.
        ssh_options_set(session, SSH_OPTIONS_KNOWNHOSTS, knownHosts.constData());
        ssh_options_set(session, SSH_OPTIONS_GLOBAL_KNOWNHOSTS, "/dev/null");
    }
    auto abort = token.onCancel([client] { client->abort(); });
    // The token is asked first, because a cancellation aborts the session and would otherwise
    // appear as a connection error.
    const auto failConnect = [&]() {
        token.throwIfCancelled();
        client->fail();
    };
    if (ssh_connect(session) != SSH_OK)
        failConnect();

    const ssh_known_hosts_e known = ssh_session_is_known_server(session);
    if (known == SSH_KNOWN_HOSTS_ERROR)
        throw SshException(SshSession::errorText(session));
    // Anything but a known, matching key needs the user's consent: a new host, a missing file or a
    // different key. Without a confirmation callback the answer is no.
    if (known != SSH_KNOWN_HOSTS_OK) {
        const SftpHostKey key = describeHostKey(session, login->host, login->port);
        // Both cases mean that the host is on record with something else: another key of the same
        // type, or a key of another type. The callback is told, so that it can warn more strongly
        // than for a new host.
        const bool changed = known == SSH_KNOWN_HOSTS_CHANGED || known == SSH_KNOWN_HOSTS_OTHER;
        const bool accepted = options_.confirmHostKey && options_.confirmHostKey(key, changed);
        // The question may have been open for a long time, so a cancellation is honoured before
        // anything is written to the list.
        token.throwIfCancelled();
        if (!accepted)
            throw SshException(QStringLiteral("Host key could not be verified."));
        // The old lines go before the accepted key is added; otherwise the replaced key would
        // still be listed and accepted later.
        if (changed)
            forgetHost(session, login->host, login->port);
        ssh_session_update_known_hosts(session);
    }

    bool authenticated = false;
    // The key is tried first, and the password only if the key did not complete the login.
    // SSH_AUTH_ERROR means that the exchange itself failed and ends the attempt, while a plain
    // refusal lets the next method try.
    if (login->key) {
        const int result = ssh_userauth_publickey(session, nullptr, login->key);
        if (result == SSH_AUTH_ERROR)
            failConnect();
        authenticated = result == SSH_AUTH_SUCCESS;
    }
    if (!authenticated && login->usePassword) {
        const int result = ssh_userauth_password(session, nullptr, login->password.constData());
        if (result == SSH_AUTH_ERROR)
            failConnect();
        authenticated = result == SSH_AUTH_SUCCESS;
    }
    // The message names the methods that were offered, so with a key and a password it reads
    // "Permission denied (publickey,password)."
    if (!authenticated)
        throw SshAuthenticationException(QStringLiteral("Permission denied (%1).")
                                             .arg(login->key && login->usePassword
                                                      ? QStringLiteral("publickey,password")
                                                  : login->key ? QStringLiteral("publickey")
                                                               : QStringLiteral("password")));
    // The command session skips this step, as each command opens its own channel on it.
    if (withSftp) {
        client->sftp = sftp_new(session);
        if (!client->sftp || sftp_init(client->sftp) != SSH_OK)
            failConnect();
    }
    return client;
}

// Builds the login data, opens the file session and asks the server for the start directory and
// its rename support. The state lock is taken only at the beginning and the end, so isConnected()
// and close() are not blocked while the network is slow. The new session is stored only after all
// steps have succeeded.
void SshClientSftpConnection::connect(const QString& host, int port, const QString& username,
                                      const QString& password, const QString& privateKeyPath,
                                      std::chrono::milliseconds connectTimeout,
                                      const CancellationToken& token) {
    {
        std::lock_guard lock(stateMutex_);
        if (closed_)
            throw InvalidOperationException(QStringLiteral("Cannot access a disposed object."));
    }
    auto login = std::make_shared<Login>();
    login->host = host;
    login->port = port;
    login->user = username.isEmpty() ? localUserName() : username;
    login->timeout = connectTimeout;
    if (connectTimeout.count() <= 0)
        throw ArgumentOutOfRangeException(QStringLiteral("Timeout"), QString::number(connectTimeout.count()),
                                          QStringLiteral("The time-out must be positive."));
    bool passphraseUsed = false;
    if (!privateKeyPath.isEmpty()) {
        const QByteArray file = LocalPath::encode(privateKeyPath);
        // Opened once by Qt just to get a readable error for a missing or forbidden file; libssh
        // reads the key itself afterwards.
        QFile probe(privateKeyPath);
        if (!probe.open(QIODevice::ReadOnly))
            throw IoException(QStringLiteral("Could not read the private key %1: %2")
                                  .arg(privateKeyPath, probe.errorString()));
        probe.close();
        PassphraseProbe asked;
        ssh_key key = nullptr;
        // The first import is made without a passphrase and has three outcomes: a usable key, a
        // request for a passphrase, or a file that is no valid key. The last is an error only when
        // there is no password to go on with.
        if (ssh_pki_import_privkey_file(file.constData(), nullptr, recordPassphraseRequest, &asked, &key) ==
            SSH_OK) {
            login->key = key;
        } else if (asked.asked) {
            if (password.isEmpty())
                throw SshPassphraseRequiredException(
                    QStringLiteral("Private key is encrypted but passphrase is empty."));
            if (ssh_pki_import_privkey_file(file.constData(), password.toUtf8().constData(), nullptr, nullptr,
                                            &key) == SSH_OK) {
                login->key = key;
                passphraseUsed = true;
            }
            // A wrong passphrase: the login goes on with the password alone.
        } else if (password.isEmpty()) {
            throw SshException(QStringLiteral("Invalid private key file."));
        }
    }
    // The text that decrypted the key is a passphrase, never offered as a password.
    login->usePassword = (!password.isEmpty() && !passphraseUsed) || !login->key;
    // Some cases: a key unlocked by the text offers only the key; an unencrypted key with a
    // password offers both; a wrong passphrase leaves no key, so the text is tried as a password;
    // with neither key nor password, an empty password is tried.
    if (login->usePassword)
        login->password = password.toUtf8();
    // Must be set before openSession(), which takes its login data from here.
    login_ = login;

    auto client = openSession(true, token);
    // The server resolves "." to the directory the login starts in, and this becomes the first
    // working directory. If it gives no answer, the root is used.
    char* home = sftp_canonicalize_path(client->sftp, ".");
    const QString directory = home ? LocalPath::decode(QByteArray(home)) : QStringLiteral("/");
    if (home)
        ssh_string_free_char(home);
    const bool replacingRename = sftp_extension_supported(client->sftp, posixRenameExtension, "1") != 0;
    std::lock_guard lock(stateMutex_);
    // close() may have run while the connection was being made. The new session is then not
    // stored, or it would stay open in an object that counts as closed.
    if (closed_)
        throw InvalidOperationException(QStringLiteral("Cannot access a disposed object."));
    sftpClient_ = std::move(client);
    workingDirectory_ = directory;
    replacingRename_ = replacingRename;
}

QString SshClientSftpConnection::normalize(const QString& path, const CancellationToken&) {
    // Called only for its check, so that an unconnected object throws. The path itself is worked
    // out locally without asking the server.
    client();
    if (path == QLatin1String("."))
        return workingDirectory_;
    return PosixPath::normalize(
        path.startsWith(QLatin1Char('/')) ? path : PosixPath::join(workingDirectory_, {path}));
}

// Has the server resolve the path and confirm that it is a directory. The working directory
// changes only after both answers, so a failure leaves the old one in force.
void SshClientSftpConnection::changeDirectory(const QString& path, const CancellationToken& token) {
    const QByteArray target = remotePath(path);
    const QString resolved = run(token, [&](SshSession& s) {
        char* real = sftp_canonicalize_path(s.sftp, target.constData());
        if (!real)
            s.fail();
        const QString text = LocalPath::decode(QByteArray(real));
        ssh_string_free_char(real);
        // Follows links, unlike lstat(), so a link to a directory is accepted as a working
        // directory.
        AttributesHolder attributes{sftp_stat(s.sftp, target.constData())};
        if (!attributes.value)
            s.fail();
        if (typeBits(attributes.value) != SftpEntryAttributes::directoryType)
            throw SftpStatusException(SftpStatusException::failure,
                                      QStringLiteral("Not a directory: ") + path);
        return text;
    });
    workingDirectory_ = resolved;
}

// Describes the entry itself, so a link is reported as a link. The name in the result stays empty.
SftpEntryAttributes SshClientSftpConnection::lstat(const QString& path, const CancellationToken& token) {
    const QByteArray target = remotePath(path);
    return run(token, [&](SshSession& s) {
        AttributesHolder attributes{sftp_lstat(s.sftp, target.constData())};
        if (!attributes.value)
            s.fail();
        return toAttributes({}, attributes.value);
    });
}

// Like lstat(), but a link to a regular file gets the regular type and the size of its target,
// while permissions, owner and time remain those of the link. Other links, such as those to
// directories, come back unchanged.
SftpEntryAttributes SshClientSftpConnection::stat(const QString& path, const CancellationToken& token) {
    SftpEntryAttributes attributes = lstat(path, token);
    if (!attributes.isSymlink())
        return attributes;
    const QByteArray target = remotePath(path);
    return run(token, [&](SshSession& s) {
        sftp_file file = sftp_open(s.sftp, target.constData(), O_RDONLY, 0);
        if (!file) {
            // A link whose target is missing or may not be read is no error, and the link's own
            // data is returned. Only a dead session is reported.
            if (!s.alive())
                s.fail();
            return attributes;
        }
        AttributesHolder opened{sftp_fstat(file)};
        sftp_close(file);
        if (!opened.value || typeBits(opened.value) != SftpEntryAttributes::regularType)
            return attributes;
        SftpEntryAttributes result = attributes;
        result.mode = SftpEntryAttributes::regularType | (attributes.mode & 07777);
        result.size = qint64(opened.value->size);
        return result;
    });
}

// Returns the entries in the server's order and does not filter them, so "." and ".." are included
// when the server sends them.
QList<SftpEntryAttributes> SshClientSftpConnection::listDirectory(const QString& path,
                                                                  const CancellationToken& token) {
    const QByteArray target = remotePath(path);
    return run(token, [&](SshSession& s) {
        sftp_dir directory = sftp_opendir(s.sftp, target.constData());
        if (!directory)
            s.fail();
        QList<SftpEntryAttributes> entries;
        while (sftp_attributes item = sftp_readdir(s.sftp, directory)) {
            AttributesHolder holder{item};
            entries.append(toAttributes(LocalPath::decode(QByteArray(item->name ? item->name : "")), item));
        }
        // sftp_readdir() returns null both at the end and on an error, and this flag tells them
        // apart, so a listing that broke off is not taken for a complete one. It has to be read
        // before sftp_closedir() frees the directory.
        const bool complete = sftp_dir_eof(directory) != 0;
        sftp_closedir(directory);
        if (!complete)
            s.fail();
        return entries;
    });
}

void SshClientSftpConnection::createDirectory(const QString& path, const CancellationToken& token) {
    const QByteArray target = remotePath(path);
    run(token, [&](SshSession& s) {
        if (sftp_mkdir(s.sftp, target.constData(), 0755) != SSH_OK)
            s.fail();
    });
}

void SshClientSftpConnection::deleteFile(const QString& path, const CancellationToken& token) {
    const QByteArray target = remotePath(path);
    run(token, [&](SshSession& s) {
        if (sftp_unlink(s.sftp, target.constData()) != SSH_OK)
            s.fail();
    });
}

// Removes an empty directory; its contents are not deleted along with it.
void SshClientSftpConnection::deleteDirectory(const QString& path, const CancellationToken& token) {
    const QByteArray target = remotePath(path);
    run(token, [&](SshSession& s) {
        if (sftp_rmdir(s.sftp, target.constData()) != SSH_OK)
            s.fail();
    });
}

void SshClientSftpConnection::rename(const QString& oldPath, const QString& newPath,
                                     const CancellationToken& token) {
    const QByteArray from = remotePath(oldPath);
    const QByteArray to = remotePath(newPath);
    run(token, [&](SshSession& s) {
        if (sftp_rename(s.sftp, from.constData(), to.constData()) != SSH_OK)
            s.fail();
    });
}

// Answers from what the server announced at connect time, without a request. The value is atomic,
// so no lock is needed.
bool SshClientSftpConnection::canRenameReplacing() const {
    return replacingRename_.load();
}

// Moves a file over an existing name in one step on the server. Without the extension it refuses
// before anything is sent, so a caller that has an alternative should ask canRenameReplacing()
// first.
void SshClientSftpConnection::renameReplacing(const QString& oldPath, const QString& newPath,
                                              const CancellationToken& token) {
    if (!canRenameReplacing())
        throw SftpStatusException(SftpStatusException::opUnsupported,
                                  SshSession::statusText(SSH_FX_OP_UNSUPPORTED));
    const QByteArray from = remotePath(oldPath);
    const QByteArray to = remotePath(newPath);
    run(token, [&](SshSession& s) {
        // libssh 0.10 knows no call for this extension: the request goes out as an
        // SSH_FXP_EXTENDED packet of our own, and its status comes back before anything
        // else is sent on the held session.
        const quint32 id = ++s.sftp->id_counter;
        const QByteArray name(posixRenameExtension);
        QByteArray packet;
        // Type, id, three string lengths and the strings, without the length field itself. The
        // extension name has 24 characters, so renaming /a to /b gives 1 + 4 + 12 + 24 + 2 + 2 =
        // 45.
        SftpWire::putUint32(packet, quint32(1 + 4 + 3 * 4 + name.size() + from.size() + to.size()));
        packet.append(char(SSH_FXP_EXTENDED));
        SftpWire::putUint32(packet, id);
        // The order is fixed by the extension: its name, the old path, the new path.
        for (const QByteArray* text : {&name, &from, &to}) {
            SftpWire::putUint32(packet, quint32(text->size()));
            packet.append(*text);
        }
        s.writeSftpPacket(packet);
        // With one request outstanding, the next packet must be its answer; another type or id
        // means that the two sides are out of step.
        const QByteArray answer = s.readSftpPacket(9, 64 * 1024);
        if (quint8(answer[0]) != SSH_FXP_STATUS || SftpWire::getUint32(answer.constData() + 1) != id)
            throw SshException(QStringLiteral("Unexpected SFTP answer to a rename request."));
        SshSession::throwUnlessOk(answer);
    });
}

void SshClientSftpConnection::setTimes(const QString& path, const QDateTime& time,
                                       const CancellationToken& token) {
    const QByteArray target = remotePath(path);
    const qint64 seconds = time.toSecsSinceEpoch();
    run(token, [&](SshSession& s) {
        // The entry must exist before its times are set. The attributes themselves are not used,
        // and a cancellation between the two requests leaves the times untouched.
        AttributesHolder current{sftp_lstat(s.sftp, target.constData())};
        if (!current.value)
            s.fail();
        token.throwIfCancelled();
        // SFTP version 3 carries access and modification time as a pair, so both get the same
        // value, in whole seconds.
        timeval times[2] = {{time_t(seconds), 0}, {time_t(seconds), 0}};
        if (sftp_utimes(s.sftp, target.constData(), times) != SSH_OK)
            s.fail();
    });
}

void SshClientSftpConnection::setPermissions(const QString& path, quint32 permissions,
                                             const CancellationToken& token) {
    const QByteArray target = remotePath(path);
    run(token, [&](SshSession& s) {
        // The mask removes file type bits, so a complete mode such as 0100644 can be passed in and
        // 0644 is sent.
        if (sftp_chmod(s.sftp, target.constData(), mode_t(permissions & 07777)) != SSH_OK)
            s.fail();
    });
}

// Opens the file under the ordinary request time-out and only then starts the stall watchdog,
// which stays with the returned object. It gets an empty token because each read() brings its own;
// the token given here covers the opening alone.
std::unique_ptr<ISftpReadableFile> SshClientSftpConnection::openRead(const QString& path,
                                                                     const CancellationToken& token) {
    const QByteArray target = remotePath(path);
    const std::shared_ptr<SshSession> session = client();
    sftp_file file = run(token, [&](SshSession& s) {
        sftp_file opened = sftp_open(s.sftp, target.constData(), O_RDONLY, 0);
        if (!opened)
            s.fail();
        return opened;
    });
    return std::make_unique<ReadableFile>(session, file, createWatchdog({}));
}

// Writes the rest of source to a remote file, starting at offset 0 there, and then compares the
// sizes. With exclusiveMode the file must be new and gets that mode; without it an existing file
// is emptied first.
void SshClientSftpConnection::upload(QIODevice& source, const QString& path,
                                     std::optional<quint32> exclusiveMode, const TransferProgress& progress,
                                     const CancellationToken& token) {
    const QByteArray target = remotePath(path);
    const std::shared_ptr<SshSession> session = client();
    // The source may already have been read in part. The start is remembered so that only the
    // bytes taken from here on are compared with the remote size.
    const qint64 start = source.isSequential() ? 0 : source.pos();
    qint64 sent = 0;
    {
        // The block ends the watchdog, the abort callback and the lock before the size check
        // below, because stat() goes through run(), which takes the lock itself and needs the
        // restored time-out.
        const auto watchdog = createWatchdog(token);
        auto abort = watchdog->token().onCancel([session] { session->abort(); });
        const std::unique_lock lock = lockSession(*session, token);
        try {
            sftp_file file =
                exclusiveMode
                    ? sftp_open(session->sftp, target.constData(), O_WRONLY | O_CREAT | O_EXCL,
                                mode_t(*exclusiveMode & 07777))
                    : sftp_open(session->sftp, target.constData(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            if (!file) {
                try {
                    session->fail();
                } catch (const SftpStatusException& refused) {
                    // A version 3 server answers a taken name with a plain failure.
                    if (exclusiveMode && (refused.status() == SftpStatusException::failure ||
                                          refused.status() == SftpStatusException::fileAlreadyExists)) {
                        // A plain failure has many causes, so the name is looked up. Only if
                        // something is there does the error become "already exists"; otherwise the
                        // first error is passed on.
                        const AttributesHolder taken{sftp_lstat(session->sftp, target.constData())};
                        if (taken.value)
                            throw SftpStatusException(SftpStatusException::fileAlreadyExists,
                                                      QStringLiteral("File already exists: ") + path);
                    }
                    throw;
                }
            }
            struct FileHolder {
                sftp_file file;
                ~FileHolder() { sftp_close(file); }
            } holder{file};
            // Each confirmed write counts as progress, so a slow but working server does not
            // trigger the watchdog while write() waits for room.
            SftpPipelinedWriter writer(*session, file, [&] { watchdog->markProgress(); });
            QByteArray buffer(writeRequestSize, Qt::Uninitialized);
            while (true) {
                const qint64 got = source.read(buffer.data(), buffer.size());
                if (got < 0)
                    throw IoException(source.errorString());
                if (got == 0)
                    break;
                // The offset is the count before this block: blocks of 1000 bytes go to 0, 1000,
                // 2000 and so on.
                writer.write(buffer.constData(), got, quint64(sent));
                watchdog->markProgress();
                sent += got;
                // Progress is reported for bytes handed to the channel; the last report
                // waits until the server has confirmed every write.
                if (source.atEnd()) {
                    writer.finish();
                    watchdog->markProgress();
                }
                // The session stays held while the report runs: with writes
                // outstanding, any other call on the channel would read their answers.
                if (progress)
                    progress(sent);
            }
            // Covers a source that did not report its end until a read returned nothing. When the
            // loop has already waited, no request is pending and this returns at once.
            writer.finish();
        } catch (const SshException&) {
            watchdog->throwIfTimedOut();
            token.throwIfCancelled();
            throw;
        }
    }
    if (!source.isSequential())
        sent = source.pos() - start;
    // A link written through has the size of what it points to.
    const SftpEntryAttributes written = stat(path, token);
    // The server's size must match the bytes taken from the source. A difference, for instance
    // when something else changed the file meanwhile, is reported as an error even though each
    // write was confirmed.
    if (written.size != sent)
        throw IoException(QStringLiteral("size mismatch in put!  %1 != %2").arg(written.size).arg(sent));
}

// Reads a remote file into target through the pipelined reader. The session stays locked until the
// end, because answers to outstanding requests are on its channel and another call would take
// them.
void SshClientSftpConnection::download(const QString& path, QIODevice& target,
                                       const TransferProgress& progress, const CancellationToken& token) {
    const QByteArray remote = remotePath(path);
    const std::shared_ptr<SshSession> session = client();
    const auto watchdog = createWatchdog(token);
    auto abort = watchdog->token().onCancel([session] { session->abort(); });
    const std::unique_lock lock = lockSession(*session, token);
    try {
        sftp_file file = sftp_open(session->sftp, remote.constData(), O_RDONLY, 0);
        if (!file)
            session->fail();
        struct FileHolder {
            sftp_file file;
            ~FileHolder() { sftp_close(file); }
        } holder{file};
        // Declared after the holder, so the reader is gone before the file it reads from is
        // closed.
        SftpPipelinedDownload download(*session, file, target, options_.downloadRequestSize,
                                       [&] { watchdog->markProgress(); });
        // Gets the watchdog's token, which fires on a stall as well as on the caller's
        // cancellation, so either one also ends a wait for the disk.
        download.run(progress, watchdog->token());
    } catch (const SshException&) {
        watchdog->throwIfTimedOut();
        token.throwIfCancelled();
        throw;
    }
}

// Commands have a session of their own, so they can run while a transfer holds the lock of the
// file session. A living one is reused; a dead one is replaced by a new login.
std::unique_ptr<ISftpExecChannel> SshClientSftpConnection::openExecChannel(const CancellationToken& token) {
    if (!login_)
        throw SshException(QStringLiteral("Client not connected."));
    {
        std::lock_guard lock(stateMutex_);
        if (commandClient_ && commandClient_->alive())
            return std::make_unique<ExecChannel>(commandClient_);
        commandClient_.reset();
    }
    // The login runs without the state lock, which close() and client() need too, and the lock is
    // taken again to store the result.
    auto client = openSession(false, token);
    std::lock_guard lock(stateMutex_);
    commandClient_ = client;
    return std::make_unique<ExecChannel>(client);
}

// Ends the connection for good: later calls do nothing, and connect() refuses a closed object. The
// pointers are moved out under the lock and aborted outside it, so that the aborts do not run
// under stateMutex_.
void SshClientSftpConnection::close() {
    std::shared_ptr<SshSession> sftp;
    std::shared_ptr<SshSession> command;
    {
        std::lock_guard lock(stateMutex_);
        if (closed_)
            return;
        closed_ = true;
        sftp = std::move(sftpClient_);
        command = std::move(commandClient_);
    }
    // Operations still running on another thread end at once instead of waiting
    // for the server; the last holder frees the session.
    if (sftp)
        sftp->abort();
    if (command)
        command->abort();
    login_.reset();
}

} // namespace qb
