/*
 * Speaks the client side of FTP over one control socket, with a short-lived second socket for each
 * listing, download or upload. connect() only stores settings; login() opens the socket, reads the
 * greeting, optionally switches to TLS and signs in, so it has to come before any other command.
 * Plain commands go through send() and readReply(), while transfers run openData(), move their
 * bytes and end in finishData(), which collects the server's final reply. Replies carry no
 * identifier, so each one must be read before the next command is sent. The transfer type, the
 * working directory, refused EPSV and EPRT commands and TLS sessions are remembered between calls.
 */
#include "network/ftp/FtpClientConnection.h"

#include "core/Exception.h"
#include "core/loc/Loc.h"
#include "network/RemoteExceptions.h"
#include "network/ftp/FtpReplyException.h"
#include "network/ftp/FtpSocket.h"
#include "network/ftp/FtpTlsException.h"

#include <openssl/ssl.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

namespace qb {

namespace {

// Caps both the wait for the reply to QUIT and the closing of the control socket after it, 2
// seconds each.
constexpr int quitWaitMs = 2000;

// FTP commands end at CR LF, so text holding either character, or a NUL, cannot travel as one
// command line.
bool hasLineBreakOrNul(const QString& text) {
    for (const QChar c : text)
        if (c == QLatin1Char('\r') || c == QLatin1Char('\n') || c.unicode() == 0)
            return true;
    return false;
}

} // namespace

// State of one transfer, from openData() to finishData(). finalReplyRead records that the closing
// reply has already been taken off the control connection; waiting for it again would block until
// the time-out.
struct FtpClientConnection::DataChannel {
    std::unique_ptr<FtpSocket> socket;
    bool finalReplyRead = false;
    // Every line of the replies to the data command, the final one included.
    QStringList replyLines;
};

FtpClientConnection::FtpClientConnection() = default;

// Destroying the object ends the session as close() does, so an open connection may hold the
// destructor for the short QUIT wait.
FtpClientConnection::~FtpClientConnection() {
    close();
}

// Fits a time-out into the int that the socket calls take. Zero and negative values become 1 ms,
// and milliseconds::max() becomes 2147483647 ms, about 24.8 days.
int FtpClientConnection::toMilliseconds(std::chrono::milliseconds timeout) {
    const qint64 count = timeout.count();
    return int(std::clamp<qint64>(count, 1, 2147483647));
}

// Masks the password before a command line reaches the log: "PASS abc" and "pass abc" both become
// "PASS ********". The fixed number of stars does not give away the length. A bare "PASS" carries
// no argument and is returned as it is.
QString FtpClientConnection::sanitizeCommand(const QString& command) {
    if (command.size() >= 5 && command.left(4).compare(QLatin1String("pass"), Qt::CaseInsensitive) == 0 &&
        command.at(4) == QLatin1Char(' '))
        return QStringLiteral("PASS ********");
    return command;
}

// Picks the largest unit whose value is above 1: 250 ms gives "250ms", 1500 ms gives "1.5s" and 90
// s gives "1.5m". The comparisons are strict, so exactly 60 s is still written "60s".
QString FtpClientConnection::elapsedText(qint64 nanoseconds) {
    const double ms = double(nanoseconds) / 1e6;
    if (ms <= 1.0)
        return QStringLiteral("<1ms");
    if (ms <= 1000.0)
        return QStringLiteral("%1ms").arg(qint64(ms));
    const double seconds = ms / 1000.0;
    const auto format = [](double value, const char* unit) {
        // Cuts to three decimals instead of rounding, then drops trailing zeros and a point left
        // bare: 2.0 goes from "2.000" through "2." to "2".
        QString text = QString::number(std::floor(value * 1000.0) / 1000.0, 'f', 3);
        while (text.endsWith(QLatin1Char('0')))
            text.chop(1);
        if (text.endsWith(QLatin1Char('.')))
            text.chop(1);
        return text + QLatin1String(unit);
    };
    if (seconds / 86400.0 > 1.0)
        return format(seconds / 86400.0, "d");
    if (seconds / 3600.0 > 1.0)
        return format(seconds / 3600.0, "h");
    if (seconds / 60.0 > 1.0)
        return format(seconds / 60.0, "m");
    return format(seconds, "s");
}

QString FtpClientConnection::parsePwdReply(const QString& text) {
    return FtpReplyReader::workingDirectory(text);
}

// Keeps the first word of each line in upper case and drops its parameters: " REST STREAM" gives
// "REST". Expects the inner lines that readReply() collects, which leave out the closing "211
// End".
QStringList FtpClientConnection::parseFeatures(const QStringList& replyLines) {
    QStringList names;
    for (const QString& line : replyLines) {
        // The opening "211-Features:" line names none.
        const bool opening = line.size() > 3 && line.at(0).isDigit() && line.at(1).isDigit() &&
                             line.at(2).isDigit() && line.at(3) == QLatin1Char('-');
        const QString name = line.trimmed().section(QLatin1Char(' '), 0, 0).toUpper();
        if (!opening && !name.isEmpty())
            names.append(name);
    }
    return names;
}

// The list holds upper-case names, so the question is raised to upper case too. Until login() has
// received a 211 reply to FEAT the list is empty and the answer is false.
bool FtpClientConnection::offersFeature(const QString& name) const {
    return features_.contains(name.toUpper());
}

void FtpClientConnection::setLogCallback(std::function<void(const QString&)> callback) {
    logCallback_.set(std::move(callback));
}

void FtpClientConnection::log(const QString& line) {
    logCallback_(line);
}

// Looks at the control socket without waiting and without consuming anything: poll() gets a zero
// time-out and recv() only peeks. Only a result of 0 from recv() means end of stream; waiting
// bytes, or an error such as "would block", let the call go on.
void FtpClientConnection::ensureOpen() const {
    if (closed_ || !control_ || control_->descriptor() < 0)
        throw IoException(QStringLiteral("socket is closed"));
    // A peer that hung up shows as a readable socket with nothing to read.
    pollfd entry{control_->descriptor(), POLLIN, 0};
    if (::poll(&entry, 1, 0) > 0) {
        if (entry.revents & (POLLERR | POLLHUP))
            throw IoException(QStringLiteral("socket is closed"));
        char probe = 0;
        if ((entry.revents & POLLIN) &&
            ::recv(control_->descriptor(), &probe, 1, MSG_PEEK | MSG_DONTWAIT) == 0)
            throw IoException(QStringLiteral("socket is closed"));
    }
}

// Sends one command line as UTF-8 with CR LF and does not wait for the reply. The check comes
// before the log entry, so a refused line is neither logged nor sent. Restarting sentAt_ here is
// what lets readReply() log how long the server took.
void FtpClientConnection::send(const QString& commandLine, const CancellationToken& token) {
    // A path holding a line break would end the command early and smuggle in another.
    if (hasLineBreakOrNul(commandLine))
        throw ArgumentException(
            QStringLiteral("path"),
            QStringLiteral("A path or name holding a line break or NUL cannot be sent to an FTP "
                           "server."));
    log(QStringLiteral(">>> ") + sanitizeCommand(commandLine));
    const QByteArray bytes = commandLine.toUtf8() + "\r\n";
    sentAt_.start();
    control_->writeAll(bytes.constData(), bytes.size(), toMilliseconds(controlTimeout_), token);
}

// Reads one complete reply, however many lines it has. innerLines, when given, receives the lines
// before the final one; the final line comes back only as the code and message of the Reply.
// Without a deadline from the caller, the control time-out covers the whole reply, not each single
// read.
FtpClientConnection::Reply FtpClientConnection::readReply(const CancellationToken& token,
                                                          QStringList* innerLines,
                                                          std::optional<QDeadlineTimer> deadline) {
    const QDeadlineTimer until = deadline ? *deadline : QDeadlineTimer(toMilliseconds(controlTimeout_));
    try {
        return replies_.read(
            [&](char* buffer, qint64 size) {
                // A server that sends a line now and then would otherwise hold a reply open
                // for ever, each read in time.
                const qint64 left = until.remainingTime();
                if (left == 0)
                    throw RemoteTimeoutException(QStringLiteral("Timed out waiting for the end of the "
                                                                "server's reply"));
                // remainingTime() is -1 for a deadline that never expires; each read then falls
                // back to the control time-out.
                return control_->read(buffer, size, left < 0 ? toMilliseconds(controlTimeout_) : int(left),
                                      token);
            },
            [&](const QString& line, bool last) {
                if (!last) {
                    if (innerLines)
                        innerLines->append(line);
                    log(QStringLiteral("<<< ") + line);
                    return;
                }
                const QString elapsed =
                    sentAt_.isValid() ? elapsedText(sentAt_.nsecsElapsed()) : QStringLiteral("<1ms");
                log(QStringLiteral("<<< ") + line + QStringLiteral(" [") + elapsed + QLatin1Char(']'));
            });
    } catch (...) {
        // After a failed read the rest of the reply may still arrive and would be taken for the
        // answer to the next command, so the control connection cannot be used further.
        dropControl();
        throw;
    }
}

// Closes the socket but keeps the object, so that callers still holding control_ do not meet a
// null pointer. ensureOpen() tests for both cases.
void FtpClientConnection::dropControl() {
    if (control_)
        control_->close(0);
}

// Returns the reply whatever its code, for callers that react to a refusal themselves. Only a line
// that cannot be sent or a failure on the connection throws; checked() adds the test of the code.
FtpClientConnection::Reply FtpClientConnection::command(const QString& commandLine,
                                                        const CancellationToken& token,
                                                        QStringList* innerLines) {
    send(commandLine, token);
    return readReply(token, innerLines);
}

void FtpClientConnection::check(const Reply& reply) {
    if (!reply.isSuccess())
        throw FtpReplyException::fromReply(reply.code, reply.message);
}

FtpClientConnection::Reply FtpClientConnection::checked(const QString& commandLine,
                                                        const CancellationToken& token) {
    Reply reply = command(commandLine, token);
    check(reply);
    return reply;
}

// Touches no network: the socket is opened by login(). An empty host passes here, only a null one
// is refused. The one time-out serves connecting, data transfers and control replies alike.
void FtpClientConnection::connect(const QString& host, int port, bool useTls,
                                  std::chrono::milliseconds timeout, const CancellationToken& token) {
    if (host.isNull())
        throw ArgumentNullException(QStringLiteral("host"));
    host_ = host;
    port_ = port;
    useTls_ = useTls;
    connectTimeout_ = timeout;
    dataTimeout_ = timeout;
    controlTimeout_ = timeout;
}

// OpenSSL calls this when the server issues a session, which in TLS 1.3 happens after the
// handshake, while data is being read. Returning 1 keeps the reference, which secureData() or
// close() must free later; returning 0 leaves it to OpenSSL.
int FtpClientConnection::onNewSession(ssl_st* ssl, ssl_session_st* session) {
    auto* self = static_cast<FtpClientConnection*>(SSL_CTX_get_app_data(SSL_get_SSL_CTX(ssl)));
    // Every session descends from the control connection's login (the context is this
    // connection's own), so resuming any of them proves a data connection belongs to it.
    if (!self || !SSL_SESSION_is_resumable(session))
        return 0;
    constexpr qsizetype keep = 8;
    // At most eight sessions wait here. A ninth pushes out the oldest, whose reference has to be
    // freed at this point because nothing else holds the pointer.
    if (self->freshSessions_.size() >= keep)
        SSL_SESSION_free(self->freshSessions_.takeFirst());
    self->freshSessions_.append(session);
    return 1;
}

// Switches the control connection to TLS. AUTH TLS and its reply still travel in the clear, and
// the handshake may start only once the server has agreed.
void FtpClientConnection::upgradeControl(const CancellationToken& token) {
    check(command(QStringLiteral("AUTH TLS"), token));
    // The context is made once and shared with the data connections, since a session can be
    // resumed only under a context that matches the one it came from.
    if (!context_) {
        context_ = SSL_CTX_new(TLS_client_method());
        if (!context_)
            throw FtpTlsException(QStringLiteral("Could not create a TLS context"));
        SSL_CTX_set_min_proto_version(context_, TLS1_2_VERSION);
        SSL_CTX_set_default_verify_paths(context_);
        // Verification runs in full but does not end the handshake: the result is read
        // afterwards so that the user can be asked about a certificate that fails.
        SSL_CTX_set_verify(context_, SSL_VERIFY_NONE, nullptr);
        SSL_CTX_set_options(context_, SSL_OP_IGNORE_UNEXPECTED_EOF);
        // The client cache mode makes OpenSSL report new sessions to the callback. Its internal
        // store is off, so freshSessions_ is the list that holds them.
        SSL_CTX_set_session_cache_mode(context_, SSL_SESS_CACHE_CLIENT | SSL_SESS_CACHE_NO_INTERNAL_STORE);
        SSL_CTX_sess_set_new_cb(context_, &FtpClientConnection::onNewSession);
        // onNewSession() finds its way back to this object through this pointer, so the object
        // must stay at its address for as long as the context is in use.
        SSL_CTX_set_app_data(context_, this);
    }
    control_->startTls(context_, host_, nullptr, toMilliseconds(connectTimeout_), token);
    const QString problem = control_->verificationError();
    // Stored even when verification succeeds, because secureData() compares the certificate of a
    // data connection with it.
    controlFingerprint_ = control_->peerFingerprint();
    if (!problem.isEmpty()) {
        const FtpCertificateProblem question{host_, controlFingerprint_, problem};
        // Without a certificateCheck_ callback nobody can be asked, and a certificate that fails
        // verification ends the login.
        if (!certificateCheck_ || !certificateCheck_(question))
            throw FtpTlsException(QStringLiteral("The server's certificate was refused: %1 (SHA-256 %2)")
                                      .arg(problem, controlFingerprint_));
        log(QStringLiteral("[local] certificate accepted by the user: %1").arg(controlFingerprint_));
    }
}

// Opens the control connection and signs in, in a fixed order: greeting, TLS, USER and PASS, data
// protection, then the optional commands. Null arguments are refused, but an empty user name is
// valid and means an anonymous login, for which the given password is ignored.
void FtpClientConnection::login(const QString& username, const QString& password,
                                const CancellationToken& token) {
    if (username.isNull())
        throw ArgumentNullException(QStringLiteral("username"));
    if (password.isNull())
        throw ArgumentNullException(QStringLiteral("password"));
    if (hasLineBreakOrNul(username) || hasLineBreakOrNul(password))
        throw ArgumentException(
            QStringLiteral("username"),
            QStringLiteral("A user name or password holding a line break or NUL cannot be sent."));
    const bool anonymous = username.isEmpty();
    const QString user = anonymous ? QStringLiteral("anonymous") : username;
    const QString secret = anonymous ? QStringLiteral("guestuser@") : password;

    control_ = FtpSocket::connect(host_, port_, toMilliseconds(connectTimeout_), token);
    sentAt_.start();
    // The greeting, with any "120 ready in a while" before it, within the connect
    // time-out.
    const QDeadlineTimer greetingDeadline(toMilliseconds(connectTimeout_));
    // All greeting replies share one deadline, so a server repeating "120" cannot extend the wait.
    // The time-out is rethrown with a text that names the greeting and the limit.
    const auto readGreeting = [&] {
        try {
            return readReply(token, nullptr, greetingDeadline);
        } catch (const RemoteTimeoutException&) {
            throw RemoteTimeoutException(
                QStringLiteral("Timed out waiting for the server's greeting after %1 ms")
                    .arg(toMilliseconds(connectTimeout_)));
        }
    };
    Reply greeting = readGreeting();
    while (greeting.isPreliminary())
        greeting = readGreeting();
    if (!greeting.code.startsWith(QLatin1Char('2')))
        throw FtpReplyException::fromReply(greeting.code, greeting.message);
    // TLS has to be in place before USER, or the name and password would cross the network in the
    // clear.
    if (useTls_)
        upgradeControl(token);

    Reply reply = command(QStringLiteral("USER ") + user, token);
    // A 3xx reply asks for the password. A server may also accept the name alone with a 2xx reply,
    // and PASS is then not sent.
    if (reply.code.startsWith(QLatin1Char('3')))
        reply = command(QStringLiteral("PASS ") + secret, token);
    if (!reply.code.startsWith(QLatin1Char('2')))
        throw FtpReplyException::fromReply(reply.code, reply.message);

    // PBSZ has to precede PROT, and over TLS its value is 0. PROT P asks for encrypted data
    // connections, matching the handshake that openData() performs; a refusal of either command
    // ends the login.
    if (useTls_) {
        checked(QStringLiteral("PBSZ 0"), token);
        checked(QStringLiteral("PROT P"), token);
    }
    // Optional conversations: a server that refuses them still serves files.
    features_.clear();
    QStringList featureLines;
    // These replies are not checked, so an error code is no obstacle. Only 211 fills the feature
    // list; any other code leaves it empty. A connection that breaks here still throws.
    if (command(QStringLiteral("FEAT"), token, &featureLines).code == QLatin1String("211"))
        features_ = parseFeatures(featureLines);
    command(QStringLiteral("OPTS UTF8 ON"), token);
    command(QStringLiteral("SYST"), token);
}

// Sends nothing: with TLS in use, login() has already sent PBSZ and PROT. All that is left is to
// report a closed connection.
void FtpClientConnection::protectDataChannel(const CancellationToken&) {
    ensureOpen();
}

// Asks the server only when the directory is not known; executeVoid() updates or clears the stored
// value after a CWD.
QString FtpClientConnection::pwd(const CancellationToken& token) {
    ensureOpen();
    if (!workingDirectory_)
        workingDirectory_ = parsePwdReply(checked(QStringLiteral("PWD"), token).message);
    return *workingDirectory_;
}

// Sends a command whose reply text does not matter and throws if the server refuses it. The stored
// directory changes only after success, so a refused CWD leaves it as it was.
void FtpClientConnection::executeVoid(const QString& commandLine, const CancellationToken& token) {
    ensureOpen();
    checked(commandLine, token);
    if (commandLine.startsWith(QLatin1String("CWD "))) {
        const QString argument = commandLine.mid(4);
        // An absolute argument is the new directory; anything else is asked for when needed.
        if (argument.startsWith(QLatin1Char('/')) && !argument.contains(QLatin1String("/.")))
            workingDirectory_ =
                argument.size() > 1 && argument.endsWith(QLatin1Char('/')) ? argument.chopped(1) : argument;
        else
            workingDirectory_.reset();
    }
}

// The two commands form one operation: RNTO applies to the name given by the RNFR just before it,
// so no other command may come between them.
void FtpClientConnection::rename(const QString& oldPath, const QString& newPath,
                                 const CancellationToken& token) {
    renameFrom(oldPath, token);
    renameTo(newPath, token);
}

void FtpClientConnection::renameFrom(const QString& path, const CancellationToken& token) {
    ensureOpen();
    const Reply from = command(QStringLiteral("RNFR ") + path, token);
    // The server must answer 3xx, meaning that it waits for the new name. Even a 2xx reply is an
    // error here, which is why the code is tested directly.
    if (!from.code.startsWith(QLatin1Char('3')))
        throw FtpReplyException::fromReply(from.code, from.message);
}

// Valid only straight after a successful renameFrom() on the same connection.
void FtpClientConnection::renameTo(const QString& path, const CancellationToken& token) {
    ensureOpen();
    checked(QStringLiteral("RNTO ") + path, token);
}

void FtpClientConnection::ensureBinary(const CancellationToken& token) {
    if (binary_)
        return;
    checked(QStringLiteral("TYPE I"), token);
    binary_ = true;
}

std::optional<qint64> FtpClientConnection::size(const QString& path, const CancellationToken& token) {
    ensureOpen();
    checked(QStringLiteral("TYPE I"), token);
    binary_ = true;
    const Reply reply = checked(QStringLiteral("SIZE ") + path, token);
    if (reply.code != QLatin1String("213"))
        return std::nullopt;
    return FtpReplyReader::parseDigits(reply.message.trimmed());
}

// Hands back the reply's text trimmed but not interpreted, so reading the time stamp is up to the
// caller. An accepted reply other than 213 gives no value.
std::optional<QString> FtpClientConnection::mdtm(const QString& path, const CancellationToken& token) {
    ensureOpen();
    const Reply reply = checked(QStringLiteral("MDTM ") + path, token);
    if (reply.code != QLatin1String("213"))
        return std::nullopt;
    return reply.message.trimmed();
}

// The facts stand on an inner line of the reply, not in its final message, so the inner lines are
// collected. Exactly one leading blank is removed, and the first line that has one wins.
std::optional<QString> FtpClientConnection::mlst(const QString& path, const CancellationToken& token) {
    ensureOpen();
    QStringList lines;
    check(command(QStringLiteral("MLST ") + path, token, &lines));
    // "250-Listing /a", then the facts behind one blank, then "250 End".
    for (const QString& line : std::as_const(lines))
        if (line.startsWith(QLatin1Char(' ')) && line.size() > 1)
            return line.mid(1);
    return std::nullopt;
}

// Asks the server for a port to connect to, EPSV first and PASV as the fallback. A 5xx reply to
// EPSV is remembered, so later transfers go straight to PASV; a 229 reply that yields no port also
// leads to PASV, but this time only.
std::unique_ptr<FtpSocket> FtpClientConnection::openPassive(const CancellationToken& token) {
    std::optional<int> port;
    if (!epsvRefused_) {
        const Reply reply = command(QStringLiteral("EPSV"), token);
        if (reply.code == QLatin1String("229"))
            port = FtpReplyReader::extendedPassivePort(reply.message);
        else if (reply.code.startsWith(QLatin1Char('5')))
            epsvRefused_ = true;
        else
            check(reply);
    }
    if (!port) {
        const Reply reply = checked(QStringLiteral("PASV"), token);
        port = FtpReplyReader::passivePort(reply.message);
    }
    if (!port)
        throw IoException(QStringLiteral("The server's passive-mode reply names no port"));
    // Connects to the address of the control connection. The address inside a PASV reply is not
    // used; behind address translation it is often a private one that cannot be reached from here.
    return FtpSocket::connect(control_->peerAddress(), *port, toMilliseconds(dataTimeout_), token);
}

// Starts TLS on a data connection by resuming a session of the control login, which many servers
// demand as proof that both belong together. The newest unused session is preferred; with none
// waiting, the last one is used again.
void FtpClientConnection::secureData(FtpSocket& socket, const CancellationToken& token) {
    if (!freshSessions_.isEmpty()) {
        if (lastSession_)
            SSL_SESSION_free(lastSession_);
        lastSession_ = freshSessions_.takeLast();
    } else if (!lastSession_) {
        // SSL_get1_session() adds a reference, so lastSession_ is owned here just like a session
        // taken from the list and is freed in the same way.
        lastSession_ = SSL_get1_session(control_->ssl());
    }
    socket.startTls(context_, host_, lastSession_, toMilliseconds(dataTimeout_), token);
    // The data channel must be the same server: a verified certificate, or the very
    // one the control connection showed (and the user may have accepted).
    if (!socket.verificationError().isEmpty() && socket.peerFingerprint() != controlFingerprint_)
        throw FtpTlsException(QStringLiteral("The data connection showed another certificate: %1")
                                  .arg(socket.verificationError()));
}

// Prepares a data connection, sends the transfer command and returns once the server has accepted
// it and the data socket is ready to use. Passive mode connects before the command goes out;
// active mode listens, and the server connects after receiving the command. The caller must end
// with finishData(), or close the socket when it fails.
std::unique_ptr<FtpClientConnection::DataChannel>
FtpClientConnection::openData(const QString& commandLine, qint64 restOffset, const CancellationToken& token,
                              const std::function<void()>& sent) {
    // send() would refuse such a line as well, but only after a data connection had been arranged
    // for nothing.
    if (hasLineBreakOrNul(commandLine))
        throw ArgumentException(
            QStringLiteral("path"),
            QStringLiteral("A path or name holding a line break or NUL cannot be sent to an FTP "
                           "server."));
    auto channel = std::make_unique<DataChannel>();
    std::unique_ptr<FtpSocket> listener;
    if (passive_) {
        channel->socket = openPassive(token);
    } else {
        listener = control_->listenBeside();
        const sockaddr_storage& local = listener->localAddress();
        const QString address = FtpSocket::addressText(local);
        const int port = listener->localPort();
        bool ready = false;
        if (!eprtRefused_) {
            // EPRT numbers the address families itself: 1 is IPv4 and 2 is IPv6.
            const int family = local.ss_family == AF_INET6 ? 2 : 1;
            const Reply reply =
                command(QStringLiteral("EPRT |%1|%2|%3|").arg(family).arg(address).arg(port), token);
            if (reply.code.startsWith(QLatin1Char('2')))
                ready = true;
            else if (reply.code.startsWith(QLatin1Char('5')) && local.ss_family == AF_INET)
                eprtRefused_ = true;
            else
                check(reply);
        }
        // PORT sends the port as two bytes: 50000 becomes 195,80, as 195 * 256 + 80 = 50000. The
        // dots of the address turn into commas as well.
        if (!ready)
            checked(QStringLiteral("PORT %1,%2,%3")
                        .arg(QString(address).replace(QLatin1Char('.'), QLatin1Char(',')))
                        .arg(port / 256)
                        .arg(port % 256),
                    token);
    }
    // REST applies to the command that follows it, so it is sent after the port has been arranged
    // and directly before the transfer. An offset of 0 needs none.
    if (restOffset > 0)
        checked(QStringLiteral("REST %1").arg(restOffset), token);
    send(commandLine, token);
    // Runs once the command is written but before any reply is read, so from here on the server
    // may have acted on it even if the call fails later.
    if (sent)
        sent();

    if (listener) {
        // The server connects first and replies then, or refuses at once without connecting.
        const int limit = toMilliseconds(dataTimeout_);
        QElapsedTimer waited;
        waited.start();
        bool preliminary = false;
        while (!channel->socket) {
            token.throwIfCancelled();
            if (control_->hasPendingInput()) {
                const Reply reply = readDataReply(*channel, token);
                check(reply);
                preliminary = preliminary || reply.isPreliminary();
                continue;
            }
            pollfd entries[2] = {{listener->descriptor(), POLLIN, 0}, {control_->descriptor(), POLLIN, 0}};
            // Waits in slices of at most 200 ms, so that a cancelled token and the overall limit
            // are noticed while neither socket stirs.
            const int ready = ::poll(entries, 2, 200);
            // The control connection is looked at before the listener, so that a refusal ends the
            // wait through check() instead of running into the time-out.
            if (ready > 0 && (entries[1].revents & POLLIN)) {
                const Reply reply = readDataReply(*channel, token);
                check(reply);
                if (!reply.isPreliminary())
                    channel->finalReplyRead = true;
                preliminary = true;
                continue;
            }
            if (ready > 0 && (entries[0].revents & POLLIN)) {
                channel->socket = listener->accept(control_->peerAddress(), limit, token);
                break;
            }
            if (waited.elapsed() > limit)
                throw RemoteTimeoutException(
                    QStringLiteral("Timed out waiting for the server's data connection"));
        }
        // The server connected before its first reply was seen, so that reply is still due. Left
        // unread, it would be mistaken for the final one.
        if (!preliminary) {
            const Reply reply = readDataReply(*channel, token);
            check(reply);
            channel->finalReplyRead = !reply.isPreliminary();
        }
    } else {
        const Reply reply = readDataReply(*channel, token);
        check(reply);
        // A server may skip the preliminary reply and send the final one at once, for instance for
        // an empty listing; finishData() must then not wait for another.
        channel->finalReplyRead = !reply.isPreliminary();
    }
    // The handshake comes after the reply because a server normally starts its side of it only
    // once it has accepted the command.
    if (useTls_)
        secureData(*channel->socket, token);
    return channel;
}

// Reads a reply and keeps all of its lines in the channel. The final line is put together again
// from code and message, as in "226 Transfer complete", because readReply() does not add it to the
// inner lines.
FtpClientConnection::Reply FtpClientConnection::readDataReply(DataChannel& channel,
                                                              const CancellationToken& token) {
    Reply reply = readReply(token, &channel.replyLines);
    channel.replyLines.append(reply.code + QLatin1Char(' ') + reply.message);
    return reply;
}

// The data socket is closed first: for an upload that close marks the end of the file, and the
// server sends its final reply only afterwards. The flag is set before the read, so a reply that
// fails is not waited for twice.
void FtpClientConnection::finishData(DataChannel& channel, const CancellationToken& token) {
    channel.socket->close(toMilliseconds(dataTimeout_));
    if (!channel.finalReplyRead) {
        channel.finalReplyRead = true;
        check(readDataReply(channel, token));
    }
}

// Fetches a directory listing in text mode, holds it in memory up to two limits and splits it into
// lines. Clearing binary_ makes the next file transfer switch back to binary.
FtpListing FtpClientConnection::listLines(const QString& commandLine, const CancellationToken& token) {
    ensureOpen();
    checked(QStringLiteral("TYPE A"), token);
    binary_ = false;
    auto channel = openData(commandLine, 0, token);
    QByteArray content;
    try {
        QByteArray buffer(bufferSize, Qt::Uninitialized);
        qint64 lineEnds = 0;
        for (;;) {
            const qint64 got =
                channel->socket->read(buffer.data(), bufferSize, toMilliseconds(dataTimeout_), token);
            if (got == 0)
                break;
            lineEnds += std::count(buffer.constData(), buffer.constData() + got, '\n');
            // Both limits are tested before the block is appended, so content does not grow past
            // maxListingBytes.
            if (content.size() + got > maxListingBytes || lineEnds > maxListingLines) {
                // The server is still sending, and its final reply would answer the next
                // command: the control connection goes too.
                dropControl();
                throw IoException(
                    content.size() + got > maxListingBytes
                        ? Loc::tr(QStringLiteral("error.ftp_listing_too_large"),
                                  {{QStringLiteral("mebibytes"),
                                    QString::number(maxListingBytes / (1024 * 1024))}})
                        : Loc::tr(QStringLiteral("error.ftp_listing_too_many"),
                                  {{QStringLiteral("count"), QString::number(maxListingLines)}}));
            }
            content.append(buffer.constData(), got);
        }
        finishData(*channel, token);
    } catch (...) {
        channel->socket->close(0);
        throw;
    }
    FtpListing listing;
    for (const QString& line : std::as_const(channel->replyLines)) {
        // Some servers cut long listings and say so only in the text of a reply, so every reply
        // line of this transfer is searched. With several matches the last one is reported.
        if (line.contains(QLatin1String("truncated"), Qt::CaseInsensitive)) {
            listing.truncated = true;
            listing.truncationReply = line;
        }
    }
    QStringList& lines = listing.lines;
    qsizetype start = 0;
    // Splits at LF, strips CRs before it and skips empty lines: "a\r\n\r\nb" gives "a" and "b". A
    // last line without a line end is kept, because the end of the content then serves as its end.
    while (start < content.size()) {
        qsizetype end = content.indexOf('\n', start);
        if (end < 0)
            end = content.size();
        qsizetype stop = end;
        while (stop > start && content.at(stop - 1) == '\r')
            --stop;
        if (stop > start)
            lines.append(QString::fromUtf8(content.constData() + start, stop - start));
        start = end + 1;
    }
    return listing;
}

// Streams a file to the sink block by block. With offset 100 and length 50 it sends REST 100 and
// passes on at most 50 bytes; without a length it reads to the end of the data. The buffer is
// reused, so the sink must copy whatever it wants to keep.
void FtpClientConnection::retr(const QString& path, qint64 offset, std::optional<qint64> length,
                               const FtpBlockSink& sink, const CancellationToken& token) {
    if (!sink)
        throw ArgumentNullException(QStringLiteral("sink"));
    ensureOpen();
    ensureBinary(token);
    auto channel = openData(QStringLiteral("RETR ") + path, offset, token);
    try {
        QByteArray buffer(bufferSize, Qt::Uninitialized);
        qint64 wanted = length ? *length : std::numeric_limits<qint64>::max();
        while (wanted > 0) {
            const qint64 got = channel->socket->readAvailable(buffer.data(), std::min(bufferSize, wanted),
                                                              toMilliseconds(dataTimeout_), token);
            if (got == 0)
                break;
            sink(buffer.constData(), got);
            wanted -= got;
        }
        finishData(*channel, token);
    } catch (...) {
        channel->socket->close(0);
        throw;
    }
}

// Uploads what the source delivers until it returns 0 or less. A negative count is an ordinary end
// and completes the upload, so a source that fails has to throw. progress receives the size of
// each block after it is written, not a running total.
void FtpClientConnection::stor(const QString& path, const FtpBlockSource& source,
                               const std::function<void(qint32)>& progress, const std::function<void()>& sent,
                               const CancellationToken& token) {
    if (!source)
        throw ArgumentNullException(QStringLiteral("source"));
    ensureOpen();
    ensureBinary(token);
    auto channel = openData(QStringLiteral("STOR ") + path, 0, token, sent);
    try {
        QByteArray buffer(bufferSize, Qt::Uninitialized);
        for (;;) {
            const qint64 got = source(buffer.data(), bufferSize);
            if (got <= 0)
                break;
            channel->socket->writeAll(buffer.constData(), got, toMilliseconds(dataTimeout_), token);
            if (progress)
                progress(qint32(got));
        }
        finishData(*channel, token);
    } catch (...) {
        channel->socket->close(0);
        throw;
    }
}

// Expects control_ to be set. Passes an empty cancellation token, so that the farewell is still
// sent when the caller's own work was cancelled.
void FtpClientConnection::sayGoodbye() {
    // The reply to QUIT is not needed; a short wait keeps a dead server from holding
    // the caller for a whole control time-out.
    const auto saved = controlTimeout_;
    controlTimeout_ = std::min(controlTimeout_, std::chrono::milliseconds(quitWaitMs));
    try {
        command(QStringLiteral("QUIT"), CancellationToken::none());
    } catch (...) {
        // The connection is closed next; the server's answer to QUIT changes nothing.
    }
    controlTimeout_ = saved;
    control_->close(quitWaitMs);
}

// Ends the session on request and, unlike close(), throws if the connection is already gone. The
// TLS context and the sessions stay until close() frees them.
void FtpClientConnection::quit() {
    ensureOpen();
    sayGoodbye();
}

// May be called repeatedly; closed_ turns later calls into no-ops and makes ensureOpen() refuse
// further commands. A peer that has already hung up gets no QUIT, as there is nobody left to
// answer.
void FtpClientConnection::close() {
    if (closed_)
        return;
    closed_ = true;
    if (control_ && control_->descriptor() >= 0) {
        bool open = true;
        pollfd entry{control_->descriptor(), POLLIN, 0};
        if (::poll(&entry, 1, 0) > 0 && (entry.revents & (POLLERR | POLLHUP)))
            open = false;
        if (open)
            sayGoodbye();
        else
            control_->close(0);
    }
    // The control socket goes before the sessions and the context. Reading the reply to QUIT can
    // still deliver new sessions through onNewSession(), and these would leak if the list had been
    // emptied earlier.
    control_.reset();
    for (ssl_session_st* session : std::as_const(freshSessions_))
        SSL_SESSION_free(session);
    freshSessions_.clear();
    if (lastSession_) {
        SSL_SESSION_free(lastSession_);
        lastSession_ = nullptr;
    }
    if (context_) {
        SSL_CTX_free(context_);
        context_ = nullptr;
    }
}

} // namespace qb
