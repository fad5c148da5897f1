/*
 * Carries out file-system operations as FTP commands over one connection that is made on demand.
 * The Core methods hold the commands and get the connection from ensureConnected, which probes it
 * with NOOP and connects anew when that fails; the public methods put guard, and often
 * withReconnect, around them. The server's working directory is state shared by all commands on a
 * connection, so tests and listings that move it with CWD ask for it first and go back afterwards.
 * mutex_ covers the connection pointer, options, certificate check and remembered directory, and
 * is released before the server is spoken to.
 */
#include "network/ftp/FtpFileSystem.h"

#include "core/Exception.h"
#include "core/filesystems/FileSystemException.h"
#include "core/loc/Loc.h"
#include "core/logging/TransferLog.h"
#include "network/PosixPath.h"
#include "network/RemoteErrors.h"
#include "network/ftp/FtpClientConnection.h"
#include "network/ftp/FtpErrors.h"
#include "network/ftp/FtpListParser.h"
#include "network/ftp/FtpReplyException.h"

#include <QSet>

namespace qb {

namespace {

// Fingerprints the user accepted, per host and port, for the life of the process.
std::mutex trustedMutex;
// Callers hold trustedMutex while they use the returned reference, because the set is shared by
// all file systems of the process.
QSet<QString>& trustedCertificates() {
    static QSet<QString> set;
    return set;
}

// Host and port are part of the key, so a certificate accepted for one server says nothing about
// another: "server:21 ab12" and "server:990 ab12" are separate entries.
QString trustKey(const FtpConnectionSettings& settings, const QString& fingerprint) {
    return QStringLiteral("%1:%2 %3").arg(settings.host).arg(settings.port).arg(fingerprint);
}

} // namespace

// Constructing opens no connection; that waits for connect or the first operation. The callbacks
// handed to verification_ and transferLoop_ capture this, so they are valid only as long as this
// object is.
FtpFileSystem::FtpFileSystem(FtpConnectionSettings settings, std::optional<RemoteTransferOptions> options,
                             std::function<void(const QString&)> logCallback, ConnectionFactory factory,
                             TransferLog* transferLog)
    : settings_(std::move(settings)), factory_(std::move(factory)),
      transferLog_(transferLog ? transferLog : &TransferLog::shared()),
      options_(options.value_or(RemoteTransferOptions::defaults()).normalized()),
      logCallback_(std::move(logCallback)), verification_([this](const QString& line) { log(line); }),
      transferLoop_(RemoteTransferLoop::Protocol{
          [this](const QString& line) { log(line); },
          [](const std::exception_ptr& error) {
              return RemoteErrors::withError(
                  error, [](const std::exception& e) { return FtpErrors::isRecoverableConnectionError(e); });
          },
          [](const std::exception_ptr& error) { return RemoteErrors::isTimeoutError(error); },
          [this](const CancellationToken& token) {
              // The connection has just failed, so it is closed without QUIT, whose answer might
              // never come.
              disconnect(true);
              connectCore(token);
          }}) {
    // A factory given by the caller takes the place of the real client; it is called once for each
    // connect, so it has to return a new connection every time.
    if (!factory_)
        factory_ = [] { return std::make_unique<FtpClientConnection>(); };
}

// Takes the connection out under the lock and closes it after the lock is released. Exceptions are
// swallowed because one that left a destructor would end the program.
FtpFileSystem::~FtpFileSystem() {
    std::shared_ptr<IFtpConnection> connection;
    {
        std::lock_guard lock(mutex_);
        connection = std::move(connection_);
    }
    if (connection) {
        try {
            connection->close();
        } catch (...) {
            // The connection is dropped either way; nothing of it stays in use.
        }
    }
}

RemoteTransferOptions FtpFileSystem::transferOptions() const {
    std::lock_guard lock(mutex_);
    return options_;
}

void FtpFileSystem::setTransferOptions(const RemoteTransferOptions& options) {
    std::lock_guard lock(mutex_);
    options_ = options.normalized();
}

void FtpFileSystem::setVerificationProgress(ProgressSink<TransferVerificationProgress> sink) {
    verification_.setProgressSink(std::move(sink));
}

// The check is looked up when a certificate problem comes up, not when the connection is set up,
// so a new one also applies to a connection made earlier.
void FtpFileSystem::setCertificateCheck(FtpCertificateCheck check) {
    std::lock_guard lock(mutex_);
    certificateCheck_ = std::move(check);
}

QString FtpFileSystem::logPrefix() const {
    return QStringLiteral("[%1 %2@%3:%4]")
        .arg(settings_.useTls ? QStringLiteral("ftps") : QStringLiteral("ftp"),
             settings_.username.isEmpty() ? QStringLiteral("anonymous") : settings_.username, settings_.host)
        .arg(settings_.port);
}

// Tells only that a connection object is held. It asks the server nothing, and it is already true
// while connectCore is still connecting and logging in.
bool FtpFileSystem::isConnected() const {
    return currentConnection() != nullptr;
}

// Returns a shared pointer so that the caller's connection object stays alive even if disconnect
// drops it from this file system in the meantime.
std::shared_ptr<IFtpConnection> FtpFileSystem::currentConnection() const {
    std::lock_guard lock(mutex_);
    return connection_;
}

std::optional<QString> FtpFileSystem::rememberedDirectory() const {
    std::lock_guard lock(mutex_);
    return rememberedDirectory_;
}

// Password, passive mode and time-out do not count: two file systems match when host, port, user
// name and TLS are the same.
bool FtpFileSystem::matchesConnection(const IRemoteFileSystem& other) const {
    const auto* ftp = dynamic_cast<const FtpFileSystem*>(&other);
    if (!ftp)
        return false;
    return settings_.host == ftp->settings_.host && settings_.port == ftp->settings_.port &&
           settings_.username == ftp->settings_.username && settings_.useTls == ftp->settings_.useTls;
}

// The transfer log is shared between connections, so its line carries the prefix that names this
// one; the callback gets the bare line.
void FtpFileSystem::log(const QString& line) {
    transferLog_->write(logPrefix() + QLatin1Char(' ') + line, QStringLiteral("info"));
    logCallback_(line);
}

void FtpFileSystem::setLogCallback(std::function<void(const QString&)> callback) {
    logCallback_.set(std::move(callback));
    // A live connection reports to log() rather than straight to the callback, so its lines reach
    // the transfer log as well.
    const std::shared_ptr<IFtpConnection> connection = currentConnection();
    if (connection)
        connection->setLogCallback([this](const QString& line) { log(line); });
}

// Keeps the directory that restoreDirectoryAfterConnect enters after a reconnect. An empty path is
// kept as "/".
void FtpFileSystem::rememberDirectory(const QString& path) {
    const QString normalized = normalizeAbsolute(path.isEmpty() ? QStringLiteral("/") : path);
    std::lock_guard lock(mutex_);
    rememberedDirectory_ = normalized;
}

// Puts back a leading slash that normalizing may have dropped and turns an empty result into "/".
// A relative path is not made absolute here.
QString FtpFileSystem::normalizeAbsolute(const QString& path) {
    QString normalized = PosixPath::normalize(path);
    if (path.startsWith(QLatin1Char('/')) && !normalized.startsWith(QLatin1Char('/')))
        normalized.prepend(QLatin1Char('/'));
    return normalized.isEmpty() ? QStringLiteral("/") : normalized;
}

void FtpFileSystem::connect(const CancellationToken& token) {
    guard(QStringLiteral("/"), [&] {
        connectCore(token);
        return true;
    });
}

// Replaces any connection by a new one and takes it through connect, login, data protection and
// the return to the remembered directory, in that order. When a step fails, the half-made
// connection is dropped and the error goes on to the caller, so connection_ does not keep a
// session that never finished logging in.
void FtpFileSystem::connectCore(const CancellationToken& token) {
    if (currentConnection())
        disconnect(true);
    std::shared_ptr<IFtpConnection> connection(factory_());
    connection->setLogCallback([this](const QString& line) { log(line); });
    connection->setDataTimeout(settings_.connectTimeout());
    connection->setPassiveMode(settings_.passiveMode);
    // Decides on a certificate the client could not verify: fingerprints accepted earlier pass at
    // once, otherwise the user's check is asked, and without a check the answer is no. Only an
    // acceptance is remembered, so reconnects and clones do not ask again, while a refused
    // certificate is asked about each time.
    connection->setCertificateCheck([this](const FtpCertificateProblem& problem) {
        const QString key = trustKey(settings_, problem.fingerprint);
        {
            std::lock_guard lock(trustedMutex);
            if (trustedCertificates().contains(key))
                return true;
        }
        // The check is copied and then called with neither mutex held; it may wait long for an
        // answer, and other threads must be able to go on meanwhile.
        FtpCertificateCheck check;
        {
            std::lock_guard lock(mutex_);
            check = certificateCheck_;
        }
        if (!check || !check(problem))
            return false;
        std::lock_guard lock(trustedMutex);
        trustedCertificates().insert(key);
        return true;
    });
    {
        // Stored before connecting, so that the disconnect in the handler below finds it when a
        // later step fails.
        std::lock_guard lock(mutex_);
        connection_ = connection;
    }
    const auto registration =
        token.onCancel([this] { log(QStringLiteral("[local] connect cancelled by user")); });
    try {
        log(QStringLiteral("[local] connect %1:%2 timeout=%3s mode=%4")
                .arg(settings_.host)
                .arg(settings_.port)
                .arg(QString::number(settings_.connectTimeoutInSeconds(), 'f', 1),
                     settings_.passiveMode ? QStringLiteral("passive") : QStringLiteral("active")));
        connection->connect(settings_.host, settings_.port, settings_.useTls, settings_.connectTimeout(),
                            token);
        log(QStringLiteral("[local] tcp connected"));
        // Settings made in code may leave the texts null; the adapter takes empty ones.
        connection->login(settings_.username.isNull() ? QString(QLatin1String("")) : settings_.username,
                          settings_.password.isNull() ? QString(QLatin1String("")) : settings_.password,
                          token);
        // Comes after the login and before the first listing or transfer, so that their data
        // connections are protected from the start.
        if (settings_.useTls) {
            connection->protectDataChannel(token);
            log(QStringLiteral("[local] tls data channel enabled"));
        }
        connection->setDataTimeout(settings_.connectTimeout());
        restoreDirectoryAfterConnect(*connection, token);
    } catch (const std::exception& error) {
        log(QStringLiteral("[local] error: ") + FtpErrors::errorMessage(error));
        disconnect(false);
        throw;
    }
}

// A reconnect begins in the server's login directory, so the remembered one is entered again. If
// the server refuses, for instance because the directory was removed meanwhile, this is logged and
// the connection is still used.
void FtpFileSystem::restoreDirectoryAfterConnect(IFtpConnection& connection, const CancellationToken& token) {
    const auto directory = rememberedDirectory();
    if (!directory || directory->isEmpty())
        return;
    try {
        connection.executeVoid(QStringLiteral("CWD ") + *directory, token);
    } catch (const std::exception& error) {
        if (!FtpErrors::isFtpOrIoError(error))
            throw;
        log(QStringLiteral("[local] could not restore directory '%1': %2")
                .arg(*directory, FtpErrors::errorMessage(error)));
    }
}

// Returns a connection that has just answered. NOOP costs a round trip before the real command,
// but a session the server ended while idle (reply 421, say) shows up here and is replaced,
// instead of failing the operation. A failure that is neither a reply nor a stream, socket or
// time-out error is passed on without a reconnect.
std::shared_ptr<IFtpConnection> FtpFileSystem::ensureConnected(const CancellationToken& token) {
    if (!currentConnection())
        connectCore(token);
    try {
        currentConnection()->executeVoid(QStringLiteral("NOOP"), token);
    } catch (const std::exception& error) {
        if (!FtpErrors::isFtpOrIoError(error))
            throw;
        connectCore(token);
    }
    return currentConnection();
}

// Moves the pointer out under the lock, so of two callers only one gets the connection to close.
// skipQuit is for a connection that may be dead. The remembered directory stays, and the next
// connect goes back to it.
void FtpFileSystem::disconnect(bool skipQuit) {
    std::shared_ptr<IFtpConnection> connection;
    {
        std::lock_guard lock(mutex_);
        connection = std::move(connection_);
        connection_.reset();
    }
    if (!connection)
        return;
    if (!skipQuit) {
        try {
            connection->quit();
        } catch (...) {
            // The close below ends the connection whatever the server said.
        }
    }
    try {
        connection->close();
    } catch (...) {
        // The connection is dropped either way; nothing of it stays in use.
    }
}

FileSystemPtr FtpFileSystem::cloneConnection(const CancellationToken& token) {
    // The clone has a connection of its own with the same settings, factory and transfer log, but
    // no log callback and no remembered directory.
    auto clone =
        std::make_shared<FtpFileSystem>(settings_, transferOptions(), nullptr, factory_, transferLog_);
    clone->connectionName_ = connectionName_;
    {
        // The check has to be in place before the connect below, which may already need it for the
        // server's certificate.
        std::lock_guard lock(mutex_);
        clone->certificateCheck_ = certificateCheck_;
    }
    clone->connect(token);
    return clone;
}

QString FtpFileSystem::currentDirectory(const CancellationToken& token) {
    return guard(QStringLiteral("/"), [&] {
        const auto connection = ensureConnected(token);
        const QString directory = connection->pwd(token);
        // An empty answer is shown as "/" but not remembered, so a reconnect does not move to a
        // directory the server never named.
        if (directory.isEmpty())
            return QStringLiteral("/");
        rememberDirectory(directory);
        return directory;
    });
}

void FtpFileSystem::returnToDirectory(IFtpConnection& connection, const QString& directory,
                                      const CancellationToken& token) {
    // Goes back to where the working directory was before a test or listing. If that directory is
    // refused for good, the root is tried, and if that is refused too the session stays where it
    // is. Other failures, transient replies among them, reach the caller.
    try {
        connection.executeVoid(QStringLiteral("CWD ") + directory, token);
    } catch (const FtpReplyException& error) {
        if (!error.isPermanent())
            throw;
        try {
            connection.executeVoid(QStringLiteral("CWD /"), token);
        } catch (const FtpReplyException& root) {
            if (!root.isPermanent())
                throw;
        }
    }
}

// ---- Listing ----

QStringList FtpFileSystem::listDirCommands(const QString& path, bool showHidden) {
    // Gives the spellings to try, with the path exactly as given first, and leaves out duplicates.
    // For "/" with hidden files these are "LIST -a /", "LIST -a" and "LIST -a ."; an ordinary
    // normalized path gives a single command.
    const QString verb = showHidden ? QStringLiteral("LIST -a") : QStringLiteral("LIST");
    const QString normalized = PosixPath::normalize(path.isEmpty() ? QStringLiteral(".") : path);
    QStringList commands;
    const auto add = [&](const QString& command) {
        if (!commands.contains(command))
            commands.append(command);
    };
    add(verb + QLatin1Char(' ') + path);
    if (normalized != path)
        add(verb + QLatin1Char(' ') + normalized);
    if (normalized == QLatin1String("/")) {
        add(verb);
        add(verb + QStringLiteral(" ."));
    }
    return commands;
}

bool FtpFileSystem::listsFromInside(const QString& path) {
    // A server may read the argument of LIST as options and patterns, and so split "/my files" at
    // the space or expand "/a[1]". CWD takes the rest of its line as one path, so such directories
    // are entered first and listed without an argument.
    for (const QChar c : path)
        if (c.isSpace() || c == QLatin1Char('?') || c == QLatin1Char('*') || c == QLatin1Char('[') ||
            c == QLatin1Char('\\'))
            return true;
    return false;
}

std::optional<FtpListing> FtpFileSystem::listFromInside(IFtpConnection& connection, const QString& path,
                                                        bool showHidden, const CancellationToken& token) {
    // Must be asked before the CWD below, since afterwards the server no longer knows where it
    // was.
    const QString start = connection.pwd(token);
    try {
        connection.executeVoid(QStringLiteral("CWD ") + path, token);
    } catch (const FtpReplyException& error) {
        if (!error.isPermanent())
            throw;
        log(QStringLiteral("[local] cwd failed for '%1': %2").arg(path, error.message()));
        // An empty result means a refusal for good, either here or of the LIST below, and lets
        // listDirLines try another way; other failures are thrown.
        return std::nullopt;
    }
    const QString verb = showHidden ? QStringLiteral("LIST -a") : QStringLiteral("LIST");
    std::optional<FtpListing> lines;
    try {
        lines = connection.listLines(verb, token);
    } catch (const FtpReplyException& error) {
        if (!error.isPermanent())
            throw;
        log(QStringLiteral("[local] list failed for '%1' in '%2': %3").arg(verb, path, error.message()));
    }
    // Runs after a refused LIST too: the CWD had succeeded, and later commands with relative paths
    // would otherwise work in the wrong directory.
    returnToDirectory(connection, start, token);
    return lines;
}

FtpListing FtpFileSystem::listDirLines(IFtpConnection& connection, const QString& path, bool showHidden,
                                       const CancellationToken& token) {
    // Paths with risky characters are listed from inside first and by argument only if that is
    // refused; other paths go the opposite way, and from inside only when hidden files are wanted.
    const bool fromInside = listsFromInside(path);
    if (fromInside) {
        if (auto lines = listFromInside(connection, path, showHidden, token))
            return *lines;
    }
    std::exception_ptr lastFailure;
    for (const QString& command : listDirCommands(path, showHidden)) {
        try {
            return connection.listLines(command, token);
        } catch (const FtpReplyException& error) {
            // Only a permanent refusal is a reason to try the next spelling. A transient one
            // concerns the session or the server, so it is left to the callers' retry and
            // reconnect.
            if (!error.isPermanent())
                throw;
            log(QStringLiteral("[local] list failed for '%1': %2").arg(command, error.message()));
            lastFailure = std::current_exception();
        }
    }
    // Some servers (pyftpdlib) take "-a" before a path for part of the path, yet
    // accept it alone; inside the directory the option works there too.
    if (showHidden && !fromInside) {
        if (auto lines = listFromInside(connection, path, showHidden, token))
            return *lines;
    }
    // Set whenever this line is reached: listDirCommands gives at least one command, and each one
    // either returned, threw or left its failure here.
    std::rethrow_exception(lastFailure);
}

QList<FileEntry> FtpFileSystem::listCore(const QString& path, bool showHidden,
                                         const CancellationToken& token) {
    QList<FileEntry> entries;
    runTransferWithTimeoutRetries(
        [&] {
            // A retry runs this whole block again, so nothing an earlier attempt gathered may
            // remain, or entries would appear twice.
            entries.clear();
            const auto connection = ensureConnected(token);
            const FtpListing listing = listDirLines(*connection, path, showHidden, token);
            // A part shown as the whole would hide files from every copy, delete and
            // comparison made from it.
            if (listing.truncated)
                throw FileSystemException(FileSystemExceptionKind::IoError, path,
                                          Loc::tr(QStringLiteral("error.ftp_listing_truncated"),
                                                  {{QStringLiteral("path"), path},
                                                   {QStringLiteral("reply"), listing.truncationReply}}));
            for (const QString& line : listing.lines) {
                auto entry = FtpListParser::parseLine(line, path);
                if (!entry) {
                    // Separates two cases of a line that gives no entry: one with a refused name
                    // is logged, and any other is skipped silently. The name comes from the
                    // server, so its control characters are escaped before it goes into the log.
                    if (const auto refused = FtpListParser::refusedName(line))
                        log(QStringLiteral(
                                "[local] skipped a name the server listed that is not a single path "
                                "element: ") +
                            TransferLog::escapeControlCharacters(*refused));
                    continue;
                }
                // Servers may send hidden names even for a plain LIST, so they are filtered here
                // as well.
                if (entry->isHidden && !showHidden)
                    continue;
                entries.append(std::move(*entry));
            }
        },
        {}, token);
    // Reached only after a listing succeeded, so a reconnect returns to a directory that could be
    // read.
    rememberDirectory(path);
    return entries;
}

QList<FileEntry> FtpFileSystem::list(const QString& path, bool showHidden, const CancellationToken& token) {
    return guard(path, [&] { return listCore(path, showHidden, token); });
}

// ---- Directory operations ----

QString FtpFileSystem::parent(const QString& path) const {
    const QString directory = PosixPath::dirName(path);
    return directory.isEmpty() ? QStringLiteral("/") : directory;
}

QString FtpFileSystem::join(const QString& basePath, const QStringList& names) const {
    return PosixPath::join(basePath, names);
}

FileEntry FtpFileSystem::statCore(const QString& path, const CancellationToken& token) {
    // Comes before the answer for the root, so that even a stat of "/" fails when the server
    // cannot be reached.
    const auto connection = ensureConnected(token);
    const QString normalized = normalizeAbsolute(path.isEmpty() ? QStringLiteral("/") : path);
    // The root has no parent whose listing could name it, so its entry is made up here.
    if (normalized == QLatin1String(".") || normalized == QLatin1String("/")) {
        FileEntry root;
        root.name = QStringLiteral("/");
        root.path = QStringLiteral("/");
        root.fileType = FileType::Directory;
        return root;
    }
    QString parentPath = PosixPath::dirName(normalized);
    if (parentPath.isEmpty())
        parentPath = QStringLiteral("/");
    const QString name = PosixPath::baseName(normalized);
    // Asks for hidden names too, since the path may be a dot file. The parent is listed rather
    // than the path itself because only there does a link show as a link.
    const FtpListing listing = listDirLines(*connection, parentPath, true, token);
    for (const QString& line : listing.lines) {
        auto entry = FtpListParser::parseLine(line, parentPath);
        if (!entry || entry->name != name)
            continue;
        // Listings give minutes at best (only the day for older files); MDTM gives the
        // second, which copies that keep dates compare against.
        if (entry->fileType == FileType::File) {
            try {
                // MDTM may add fractions of a second, so the first 14 characters are taken:
                // "20240131120500.123" gives 2024-01-31 12:05:00. A shorter answer leaves the
                // listing's time in place.
                if (const auto exact = connection->mdtm(entry->path, token); exact && exact->size() >= 14) {
                    QDateTime parsed =
                        QDateTime::fromString(exact->left(14), QStringLiteral("yyyyMMddHHmmss"));
                    if (parsed.isValid()) {
                        // The digits are UTC. setTimeSpec relabels them without shifting, and only
                        // toLocalTime converts: 12:05 becomes 13:05 where local time is one hour
                        // ahead.
                        parsed.setTimeSpec(Qt::UTC);
                        entry->modified = parsed.toLocalTime();
                    }
                }
            } catch (const FtpReplyException& error) {
                // A permanent refusal, as from a server without MDTM, keeps the listing's time; a
                // transient one goes up so that stat can reconnect.
                if (error.isTransient())
                    throw;
            }
        }
        return *entry;
    }
    // A directory missing from its parent's listing can still be entered, so this is tried before
    // the name counts as absent.
    if (isDirectoryCore(normalized, token)) {
        FileEntry directory;
        directory.name = name;
        directory.path = normalized;
        directory.fileType = FileType::Directory;
        return directory;
    }
    // Listings may leave names out (dot files, or past the server's limit); the
    // questions about the name itself decide then.
    const RemotePresence presence = probeEntry(normalized, !listing.truncated, token);
    if (presence.state == RemotePresence::State::Present)
        return *presence.entry;
    // With a truncated listing an unanswered question proves nothing, and "not found" could
    // mislead a caller about a file that is there. Only after a whole listing does an unknown
    // state end as not found.
    if (presence.state == RemotePresence::State::Unknown && listing.truncated)
        throw FileSystemException(FileSystemExceptionKind::IoError, normalized,
                                  Loc::tr(QStringLiteral("error.ftp_listing_truncated"),
                                          {{QStringLiteral("path"), parentPath},
                                           {QStringLiteral("reply"), listing.truncationReply}}));
    throw FileSystemException(FileSystemExceptionKind::NotFound, normalized,
                              QStringLiteral("No such file or directory: ") + normalized);
}

FileEntry FtpFileSystem::stat(const QString& path, const CancellationToken& token) {
    // withReconnect sits inside guard, so a broken connection is dealt with first and guard sees
    // only the failure that remains.
    return guard(path, [&] { return withReconnect([&] { return statCore(path, token); }, token); });
}

bool FtpFileSystem::isDirectoryCore(const QString& path, const CancellationToken& token) {
    // A path counts as a directory when CWD accepts it, so a link to a directory does as well,
    // while a directory the user may not enter gives false. After a refusal the working directory
    // has not moved and needs no way back.
    const auto connection = ensureConnected(token);
    const QString start = connection->pwd(token);
    try {
        connection->executeVoid(QStringLiteral("CWD ") + path, token);
    } catch (const FtpReplyException& error) {
        if (error.isPermanent())
            return false;
        throw;
    }
    returnToDirectory(*connection, start, token);
    return true;
}

bool FtpFileSystem::isDirectory(const QString& path, const CancellationToken& token) {
    return guard(path, [&] { return withReconnect([&] { return isDirectoryCore(path, token); }, token); });
}

bool FtpFileSystem::existsCore(const QString& path, const CancellationToken& token) {
    // Asks two questions: CWD finds directories, SIZE finds files. The working directory is
    // restored before SIZE is sent, so that a relative path means the same in both.
    const auto connection = ensureConnected(token);
    const QString start = connection->pwd(token);
    bool directory = false;
    try {
        connection->executeVoid(QStringLiteral("CWD ") + path, token);
        directory = true;
    } catch (const FtpReplyException& error) {
        if (!error.isPermanent()) {
            returnToDirectory(*connection, start, token);
            throw;
        }
    } catch (const OperationCanceled&) {
        // Needs its own handler ahead of the general one, which would send another CWD for an
        // operation already cancelled.
        throw;
    } catch (const std::exception&) {
        try {
            returnToDirectory(*connection, start, token);
        } catch (...) {
            // The first failure is the one to report; the rethrow below carries it.
        }
        throw;
    }
    returnToDirectory(*connection, start, token);
    if (directory)
        return true;
    try {
        // Only whether the server refuses counts here; the number itself is not used.
        connection->size(path, token);
        return true;
    } catch (const FtpReplyException& error) {
        if (error.isPermanent())
            return false;
        throw;
    }
}

bool FtpFileSystem::exists(const QString& path, const CancellationToken& token) {
    return guard(path, [&] { return withReconnect([&] { return existsCore(path, token); }, token); });
}

void FtpFileSystem::ensureDirectory(IFtpConnection& connection, const QString& path,
                                    const CancellationToken& token) {
    // Creates the missing parts of a path one at a time, since MKD makes a single level. With "/a"
    // present, "/a/b" sends CWD /a, CWD /a/b (refused), MKD /a/b and CWD /a/b. A directory that
    // exists already is no error.
    const QString normalized = PosixPath::normalize(path);
    if (normalized == QLatin1String(".") || normalized == QLatin1String("/"))
        return;
    const QString start = connection.pwd(token);
    // A relative path is built up from the working directory, because each CWD below moves it and
    // the full path has to stay valid.
    QString current = path.startsWith(QLatin1Char('/')) ? QStringLiteral("/") : start;
    std::exception_ptr failure;
    try {
        for (const QString& segment : normalized.split(QLatin1Char('/'), Qt::SkipEmptyParts)) {
            current = PosixPath::join(current, {segment});
            try {
                connection.executeVoid(QStringLiteral("CWD ") + current, token);
                continue;
            } catch (const FtpReplyException& error) {
                if (!error.isPermanent())
                    throw;
            }
            try {
                connection.executeVoid(QStringLiteral("MKD ") + current, token);
            } catch (const FtpReplyException& error) {
                // MKD may be refused because someone else created the directory in the meantime,
                // so the CWD that follows decides.
                if (!error.isPermanent())
                    throw;
            }
            try {
                connection.executeVoid(QStringLiteral("CWD ") + current, token);
            } catch (const FtpReplyException& error) {
                if (!error.isPermanent())
                    throw;
                // A file of that name is in the way: say so rather than "not found".
                bool isFile = false;
                try {
                    isFile = connection.size(current, token).has_value();
                } catch (const FtpReplyException&) {
                    // No size means no file in the way: the original failure stands.
                }
                if (isFile)
                    throw FileSystemException(FileSystemExceptionKind::AlreadyExists, current,
                                              QStringLiteral("A file with this name exists: ") + current);
                // The handler around SIZE has ended by now, so this passes on the refusal of the
                // CWD, not that of SIZE.
                throw;
            }
        }
    } catch (...) {
        // Held back so that the way to the starting directory is taken after a failure as well as
        // after success.
        failure = std::current_exception();
    }
    returnToDirectory(connection, start, token);
    if (failure)
        std::rethrow_exception(failure);
}

void FtpFileSystem::ensureParentDirectory(IFtpConnection& connection, const QString& path,
                                          const CancellationToken& token) {
    const QString parentPath = PosixPath::dirName(path);
    // The root needs no creating, and a bare name lies in the working directory, which exists.
    if (parentPath.isEmpty() || parentPath == QLatin1String("/"))
        return;
    ensureDirectory(connection, parentPath, token);
}

void FtpFileSystem::createDirectory(const QString& path, const CancellationToken& token) {
    guard(path, [&] {
        return withReconnect(
            [&] {
                const auto connection = ensureConnected(token);
                // Can run again after a reconnect: levels made by the first attempt are simply
                // entered.
                ensureDirectory(*connection, path, token);
                return true;
            },
            token);
    });
}

void FtpFileSystem::deleteDirectory(const QString& path, const CancellationToken& token) {
    // Empties the directory depth first, because RMD takes only an empty one. Hidden names are
    // listed too, as a single dot file left behind would make RMD fail. A truncated listing throws
    // in listCore before anything of that directory is deleted.
    for (const FileEntry& entry : list(path, true, token)) {
        // Cancelling takes effect between entries; what was deleted before that stays deleted.
        token.throwIfCancelled();
        if (entry.isDir())
            deleteDirectory(entry.path, token);
        else
            ensureConnected(token)->executeVoid(QStringLiteral("DELE ") + entry.path, token);
    }
    ensureConnected(token)->executeVoid(QStringLiteral("RMD ") + path, token);
}

void FtpFileSystem::deletePathCore(const QString& path, const CancellationToken& token) {
    // CWD follows a link, so a link to a directory tests as one; emptying it would
    // delete what it points to. The parent's listing tells the link itself.
    if (isDirectory(path, token) && stat(path, token).fileType != FileType::Symlink)
        deleteDirectory(path, token);
    else
        ensureConnected(token)->executeVoid(QStringLiteral("DELE ") + path, token);
}

void FtpFileSystem::deletePath(const QString& path, const CancellationToken& token) {
    guard(path, [&] {
        return withReconnect(
            [&] {
                // After a reconnect the deletion starts over, and the new listings show only what
                // is left.
                deletePathCore(path, token);
                return true;
            },
            token);
    });
}

void FtpFileSystem::rename(const QString& sourcePath, const QString& destinationPath,
                           const CancellationToken& token) {
    guard(sourcePath, [&] {
        return withReconnect(
            [&] {
                // Servers replace an existing target without asking; a directory must
                // never be replaced, nor another file whose name differs only in case.
                const bool caseOnly = sourcePath != destinationPath &&
                                      sourcePath.compare(destinationPath, Qt::CaseInsensitive) == 0;
                // The second question is asked only for a change of case, such as "Read.me" to
                // "read.me". For "x" to "y" just the directory test runs, and a file at the target
                // is left to the server.
                if (isDirectoryCore(destinationPath, token) ||
                    (caseOnly && existsCore(destinationPath, token))) {
                    // A missing source is reported ahead of the occupied target, since without it
                    // the rename could not work in any case.
                    if (!existsCore(sourcePath, token))
                        throw FileSystemException(FileSystemExceptionKind::NotFound, sourcePath,
                                                  QStringLiteral("No such file or directory: ") + sourcePath);
                    throw FileSystemException(FileSystemExceptionKind::AlreadyExists, sourcePath,
                                              QStringLiteral("The target exists already: ") +
                                                  destinationPath);
                }
                // Asked for again rather than kept from before, because the tests above may have
                // replaced the connection.
                ensureConnected(token)->rename(sourcePath, destinationPath, token);
                return true;
            },
            token);
    });
}

} // namespace qb
