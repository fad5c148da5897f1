/*
 * Keeps one SSH session to an SFTP server and replaces it when it drops. connect and
 * currentDirectory enter through guard, which turns foreign errors into FileSystemException. Below
 * it, ensureConnected reuses a live session or falls to connectCore, which logs in and restores
 * the remembered directory; runWithReconnect and the transfer loop's reconnect callback reach
 * connectCore as well. The session pointer, directory, options and name sit under mutex_, which is
 * held just long enough to copy or set them, so blocking calls work on a shared_ptr copy outside
 * it.
 */
#include "network/sftp/SftpFileSystem.h"

#include "core/configuration/UserHome.h"
#include "core/filesystems/FileSystemException.h"
#include "core/loc/Loc.h"
#include "core/logging/TransferLog.h"
#include "network/sftp/SftpErrors.h"
#include "network/sftp/SshClientSftpConnection.h"
#include "network/sftp/SshExceptions.h"

#include <QFileInfo>

namespace qb {

// Members are initialised in the order the header declares them, so settings_, transferLog_ and
// logCallback_ exist before verification_ and transferLoop_, whose lambdas call log. Those lambdas
// hold this and must not outlive the object.
SftpFileSystem::SftpFileSystem(SftpConnectionSettings settings, std::optional<RemoteTransferOptions> options,
                               LogCallback logCallback, SftpConnectionFactory factory,
                               TransferLog* transferLog)
    : settings_(std::move(settings)),
      factory_(factory ? std::move(factory) : SshClientSftpConnection::factory({})),
      transferLog_(transferLog ? transferLog : &TransferLog::shared()),
      options_(options.value_or(RemoteTransferOptions::defaults()).normalized()),
      logCallback_(std::move(logCallback)), verification_([this](const QString& line) { log(line); }),
      transferLoop_(RemoteTransferLoop::Protocol{
          [this](const QString& line) { log(line); },
          [](const std::exception_ptr& error) { return SftpErrors::isRecoverableConnectionError(error); },
          [](const std::exception_ptr& error) { return SftpErrors::isTimeoutError(error); },
          [this](const CancellationToken& token) {
              disconnect();
              connectCore(token);
          }}) {}

SftpFileSystem::~SftpFileSystem() {
    // In a destructor the virtual call binds to this class's own version. It swallows a failing
    // close, which therefore cannot escape from here.
    disconnect();
}

QString SftpFileSystem::connectionName() const {
    std::lock_guard lock(mutex_);
    return connectionName_;
}

void SftpFileSystem::setConnectionName(const QString& name) {
    std::lock_guard lock(mutex_);
    connectionName_ = name;
}

// Password, key and timeout are left out, so two objects that log in differently still match. The
// user is compared as text: an empty name does not match the same login name spelled out.
bool SftpFileSystem::matchesConnection(const IRemoteFileSystem& other) const {
    const auto* sftp = dynamic_cast<const SftpFileSystem*>(&other);
    return sftp && sftp->settings_.host == settings_.host && sftp->settings_.username == settings_.username &&
           sftp->settings_.port == settings_.port;
}

RemoteTransferOptions SftpFileSystem::transferOptions() const {
    std::lock_guard lock(mutex_);
    return options_;
}

void SftpFileSystem::setTransferOptions(const RemoteTransferOptions& options) {
    std::lock_guard lock(mutex_);
    options_ = options.normalized();
}

void SftpFileSystem::setLogCallback(LogCallback callback) {
    logCallback_.set(std::move(callback));
}

void SftpFileSystem::setVerificationProgress(ProgressSink<TransferVerificationProgress> sink) {
    verification_.setProgressSink(std::move(sink));
}

// The returned copy keeps the session object alive even if another thread disconnects meanwhile,
// though it may then be closed already.
std::shared_ptr<ISftpConnection> SftpFileSystem::currentConnection() const {
    std::lock_guard lock(mutex_);
    return connection_;
}

std::optional<QString> SftpFileSystem::lastDirectory() const {
    std::lock_guard lock(mutex_);
    return lastDirectory_;
}

void SftpFileSystem::setLastDirectory(const QString& directory) {
    std::lock_guard lock(mutex_);
    lastDirectory_ = directory;
}

void SftpFileSystem::log(const QString& line) {
    const QString user = settings_.username.isEmpty() ? QStringLiteral("anonymous") : settings_.username;
    // Only the log line carries the prefix, for example "[sftp anonymous@nas:22] " for an empty
    // user; the callback gets the bare line.
    transferLog_->write(QStringLiteral("[sftp %1@%2:%3] ").arg(user, settings_.host).arg(settings_.port) +
                            line,
                        QStringLiteral("info"));
    logCallback_(line);
}

QString SftpFileSystem::resolvedPrivateKeyPath() const {
    if (settings_.privateKeyPath.isEmpty())
        return {};
    const QString expanded = UserHome::expand(settings_.privateKeyPath);
    if (QFileInfo::exists(expanded))
        return expanded;
    // The message names the path as configured, with "~" unexpanded, which is how the user entered
    // it.
    throw SftpPrivateKeyException(Loc::tr(QStringLiteral("error.sftp_key_missing"),
                                          {{QStringLiteral("path"), settings_.privateKeyPath}}));
}

void SftpFileSystem::disconnect() {
    std::shared_ptr<ISftpConnection> connection;
    {
        std::lock_guard lock(mutex_);
        // Moving the pointer out under the lock leaves connection_ null, so two concurrent calls
        // cannot both close one session, and the blocking close runs unlocked.
        connection = std::move(connection_);
    }
    if (!connection)
        return;
    try {
        connection->close();
    } catch (...) {
        // The session is dropped either way; a failed goodbye leaves nothing open on our side.
    }
}

std::shared_ptr<ISftpConnection> SftpFileSystem::ensureConnected(const CancellationToken& token) {
    // The session can still drop right after this check; runWithReconnect covers that case.
    if (auto connection = currentConnection(); connection && connection->isConnected())
        return connection;
    return connectCore(token);
}

std::shared_ptr<ISftpConnection> SftpFileSystem::connectCore(const CancellationToken& token) {
    disconnect();
    std::shared_ptr<ISftpConnection> connection = factory_();
    {
        std::lock_guard lock(mutex_);
        // Stored before the login, so that disconnect, from another thread or from the handler
        // below, can reach a session that is still connecting.
        connection_ = connection;
    }
    auto cancelled = token.onCancel([this] { log(QStringLiteral("[local] connect cancelled by user")); });
    try {
        log(QStringLiteral("[local] connect %1:%2 timeout=%3s")
                .arg(settings_.host)
                .arg(settings_.port)
                .arg(QString::number(settings_.connectTimeoutSecondsNormalized(), 'f', 1)));
        // Resolved inside the try, so a missing key file is logged and the unused session dropped
        // like any other failed login.
        const QString keyPath = resolvedPrivateKeyPath();
        if (!keyPath.isEmpty())
            log(QStringLiteral("[local] using private key ") + keyPath);
        try {
            connection->connect(settings_.host, settings_.port, settings_.username, settings_.password,
                                keyPath, settings_.connectTimeout(), token);
        } catch (const SshPassphraseRequiredException&) {
            // As a key error this is not recoverable for isRecoverableConnectionError, so no
            // reconnect is tried with the same missing passphrase. The original error goes along
            // as the cause.
            throw SftpPrivateKeyException(Loc::tr(QStringLiteral("error.sftp_key_passphrase_required"),
                                                  {{QStringLiteral("path"), settings_.privateKeyPath}}),
                                          std::current_exception());
        }
        log(QStringLiteral("[local] tcp connected"));
        log(QStringLiteral("[local] ssh authenticated"));
        {
            std::lock_guard lock(mutex_);
            // Cleared after each login, so that a finding from an earlier session does not carry
            // over.
            checksumUnavailable_ = false;
        }
        connection->setOperationTimeout(settings_.connectTimeout());
        restoreDirectoryAfterConnect(*connection, token);
        log(QStringLiteral("[local] sftp session ready"));
    } catch (...) {
        log(QStringLiteral("[local] error: ") + SftpErrors::errorMessage(std::current_exception()));
        disconnect();
        // The handler inside disconnect has finished by now, so the bare throw still raises the
        // login error.
        throw;
    }
    return connection;
}

// A failure here is only logged, so a directory deleted in the meantime does not block the login;
// cancellation still ends it. With no directory remembered, the session stays where the server put
// it.
void SftpFileSystem::restoreDirectoryAfterConnect(ISftpConnection& connection,
                                                  const CancellationToken& token) {
    const std::optional<QString> directory = lastDirectory();
    if (!directory)
        return;
    try {
        connection.changeDirectory(*directory, token);
    } catch (const OperationCanceled&) {
        throw;
    } catch (...) {
        log(QStringLiteral("[local] could not restore directory '%1': %2")
                .arg(*directory, SftpErrors::errorMessage(std::current_exception())));
    }
}

void SftpFileSystem::guard(const QString& path, const std::function<void()>& call) {
    try {
        call();
    } catch (const OperationCanceled&) {
        throw;
    } catch (const FileSystemException&) {
        throw;
    } catch (const ArgumentException&) {
        // An argument error is a mistake in the call rather than a remote failure, so it keeps its
        // type.
        throw;
    } catch (...) {
        throw SftpErrors::wrap(std::current_exception(), path);
    }
}

// call may run twice from its start, so it must bear repeating and must fetch the connection anew
// inside, since the old one is closed in between. An error of the reconnect or of the second run
// goes to the caller without another try.
void SftpFileSystem::runWithReconnect(const std::function<void()>& call, const CancellationToken& token) {
    try {
        call();
        return;
    } catch (...) {
        const std::exception_ptr error = std::current_exception();
        if (!SftpErrors::isRecoverableConnectionError(error))
            throw;
        log(QStringLiteral("[local] connection lost, reconnecting: ") + SftpErrors::errorMessage(error));
    }
    disconnect();
    connectCore(token);
    call();
}

void SftpFileSystem::connect(const CancellationToken& token) {
    guard(QStringLiteral("/"), [&] { connectCore(token); });
}

QString SftpFileSystem::currentDirectory(const CancellationToken& token) {
    QString answer;
    guard(QStringLiteral("/"), [&] {
        const auto connection = ensureConnected(token);
        try {
            answer = connection->normalize(QStringLiteral("."), token);
        } catch (const OperationCanceled&) {
            throw;
        } catch (...) {
            // Once connected, any failure but cancellation gives "/" instead of an error, and "/"
            // is then remembered as well.
            answer = QStringLiteral("/");
        }
        if (answer.isEmpty())
            answer = QStringLiteral("/");
        // The next reconnect returns to this directory. The normalised form is remembered, while
        // the caller gets the server's own text.
        setLastDirectory(normalizePath(answer));
    });
    return answer;
}

// The clone logs in before it is returned, so a failed login throws and no clone is handed out. It
// starts without log callback, verification sink or remembered directory. Both objects write to
// the same TransferLog through a plain pointer, so the log must outlive both.
FileSystemPtr SftpFileSystem::cloneConnection(const CancellationToken& token) {
    auto clone =
        std::make_shared<SftpFileSystem>(settings_, transferOptions(), LogCallback{}, factory_, transferLog_);
    clone->setConnectionName(connectionName());
    clone->connect(token);
    return clone;
}

} // namespace qb
