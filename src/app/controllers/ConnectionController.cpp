/*
 * Opens a remote connection in one coroutine that awaits worker tasks for the blocking steps:
 * loading the password, connecting, looking at directories and disconnecting. connectAsync builds
 * the file system with buildRemoteFileSystem, connects it, picks the start directory and hands it
 * to the panel. A worker that needs a decision on a host key or certificate calls askFromWorker,
 * which sends askOnUiThreadAsync through the relay and blocks until there is an answer or a
 * cancel. One token joins the password load, the connect and these questions, while disconnecting
 * runs without a token so that a cancel can't stop it. The log forwarder is shared by the file
 * system and the flow, and has to be detached before the model it writes to is released.
 */
#include "app/controllers/ConnectionController.h"

#include "app/controllers/IConnectionDialogs.h"
#include "app/controllers/ITransferExecutionDialogs.h"
#include "app/services/OperationHost.h"
#include "app/viewmodels/ConnectingViewModel.h"
#include "app/viewmodels/FilePanelViewModel.h"
#include "app/controllers/IConnectionWindow.h"
#include "app/viewmodels/UiThreadRelay.h"
#include "app/viewmodels/WorkerTask.h"
#include "core/Exception.h"
#include "core/configuration/GeneralSettings.h"
#include "core/filesystems/FileSystemException.h"
#include "core/filesystems/RemoteFileSystems.h"
#include "core/loc/Loc.h"
#include "network/PosixPath.h"
#include "network/RemoteErrors.h"
#include "network/credentials/ConnectionPasswords.h"
#include "network/ftp/FtpFileSystem.h"
#include "network/sftp/SftpFileSystem.h"
#include "network/sftp/SshClientSftpConnection.h"

#include <QDir>
#include <QLocale>

#include <mutex>

namespace qb {

namespace {

// The conversation callback handed to the file system: worker threads call it, and the
// flow cuts it off before its window's model goes, so no line reaches a model that is
// being destroyed.
class LogForwarder {
public:
    explicit LogForwarder(ConnectingViewModel* model) : model_(model) {}
    void operator()(const QString& line) {
        // The lock is held during the append as well, so detach() waits for a line in progress and
        // no append can start on the old model once detach() has returned.
        std::lock_guard lock(mutex_);
        if (model_)
            model_->appendLogLine(line);
    }
    void detach() {
        std::lock_guard lock(mutex_);
        model_ = nullptr;
    }

private:
    std::mutex mutex_;
    // Not owned; guarded by mutex_ and null after detach(), when later lines are dropped.
    ConnectingViewModel* model_;
};

QString protocolLabelOf(const FtpConnectionInfo& info) {
    return Loc::tr(info.protocolLabelKey());
}

// The user's own known_hosts, found through the home the program runs with.
QString userKnownHostsPath() {
    // Plain text joining: nothing here checks that the file exists or creates it.
    return QDir::homePath() + QStringLiteral("/.ssh/known_hosts");
}

} // namespace

// What a worker needs to put a question to the user. The relay is shared, so it stays usable while
// a worker holds this, even after the controller is gone. The two QPointers turn null when their
// objects are destroyed and are tested in askOnUiThreadAsync.
struct ConnectionController::Asking {
    std::shared_ptr<UiThreadRelay> relay;
    QPointer<ConnectionController> controller;
    QPointer<ConnectingViewModel> model;
    CancellationToken token;
};

ConnectionController::ConnectionController(IConnectionWindow* window, ITransferExecutionDialogs* dialogs,
                                           IConnectionDialogs* connectionDialogs,
                                           std::shared_ptr<ConnectionPasswords> passwords, QObject* parent)
    : QObject(parent), window_(window), dialogs_(dialogs), connectionDialogs_(connectionDialogs),
      passwords_(std::move(passwords)), relay_(std::make_shared<UiThreadRelay>()) {
    // The checks run after the member initialisers, so a throw here also releases the relay and
    // the passwords already taken over.
    if (!window)
        throw ArgumentNullException(QStringLiteral("window"));
    if (!dialogs)
        throw ArgumentNullException(QStringLiteral("dialogs"));
    if (!connectionDialogs)
        throw ArgumentNullException(QStringLiteral("connectionDialogs"));
    // Tests the member, because the parameter has been moved from and is null by now.
    if (!passwords_)
        throw ArgumentNullException(QStringLiteral("passwords"));
}

ConnectionController::~ConnectionController() = default;

void ConnectionController::restoreFocus() {
    dialogs_->restoreActivePanelFocus();
}

// Ends in one of four ways: cancelled, failed to connect, connected but not shown in a panel, or
// shown in the panel. The parameters are taken by value because the coroutine goes on after the
// caller's arguments may be gone.
Task<void> ConnectionController::connectAsync(FtpConnectionInfo info, QString targetPath,
                                                     FilePanelViewModel* panel) {
    // QString tells null from empty: QString() is refused here, while "" goes on and selects the
    // start directory.
    if (targetPath.isNull())
        throw ArgumentNullException(QStringLiteral("targetPath"));
    // A flow started while the window closes ends before this line: it starts in the
    // window's cancelled scope.
    IConnectionWindow* const window = window_;
    const QString protocol = protocolLabelOf(info);
    const QString port = QString::number(info.port);
    const QString host = info.host;
    window->showStatus(
        Loc::tr(QStringLiteral("status.ftp_connecting"), {{QStringLiteral("protocol"), protocol},
                                                          {QStringLiteral("host"), host},
                                                          {QStringLiteral("port"), port}}),
        0.0);
    // A copy, since the flow suspends several times and the time-out is quoted again in the error
    // text much later.
    const GeneralSettings general = window->settings().general;
    auto model =
        std::make_shared<ConnectingViewModel>(host, info.port, protocol, general.showFtpConversationLog);
    // The choice of panel is fixed now, so activating another one during the connect doesn't
    // redirect the result. The QPointer turns null if the panel is destroyed meanwhile, which is
    // tested before each use.
    QPointer<FilePanelViewModel> target(panel ? panel : window->activePanel());
    // Registered with the host like every long operation: quitting cancels it.
    OperationScope operation = OperationHost::begin(window->operations(), window->windowObject(), QStringLiteral("connect"));
    // Cancelled from two sides: by the operation's token and by the connecting window through the
    // connection below.
    CancellationSource source = CancellationSource::createLinked({operation.token()});
    // The lambda holds its own copy of the source and is mutable because cancel() is called on
    // that copy. With the model as context object, the connection ends with the model.
    QObject::connect(model.get(), &ConnectingViewModel::cancelRequested, model.get(),
                     [source]() mutable { source.cancel(); });
    connectionDialogs_->showConnecting(model);
    const CancellationToken token = source.token();
    // Held by shared_ptr because std::function copies its target and a mutex can't be copied.
    // Every copy of the callback reaches the same forwarder, so one detach() silences them all.
    auto forwarder = std::make_shared<LogForwarder>(model.get());
    const LogCallback log = [forwarder](const QString& line) { (*forwarder)(line); };

    // Declared outside the try block so that the cancel and failure paths can still drop a
    // connection that was made or half made.
    FileSystemPtr fileSystem;
    // co_await isn't allowed in a catch handler, so the handlers only record the outcome and the
    // cleanup that has to await runs after them.
    std::exception_ptr failure;
    bool cancelled = false;
    try {
        // The worker gets its own reference to the passwords and a copy of the connection, so it
        // depends neither on this controller nor on the coroutine's variables.
        const std::shared_ptr<ConnectionPasswords> passwords = passwords_;
        const FtpConnectionInfo unloaded = info;
        auto loading = WorkerTask::run(nullptr, token, [passwords, unloaded](const CancellationToken& token) {
            return passwords->ensurePasswordLoaded(unloaded, token);
        });
        FtpConnectionInfo loaded = co_await std::move(loading);
        // From here info carries the loaded password, which buildRemoteFileSystem copies into the
        // settings.
        info = loaded;
        fileSystem = buildRemoteFileSystem(info, log, model.get(), token);
        if (fileSystem) {
            // A second reference for the worker: the file system stays alive until connect()
            // returns, whatever happens to this coroutine.
            const FileSystemPtr connecting = fileSystem;
            auto connected = WorkerTask::run(nullptr, token, [connecting](const CancellationToken& token) {
                RemoteFileSystems::connect(connecting, token);
            });
            co_await std::move(connected);
        }
        // A connect can succeed just as the user cancels. Testing the token again makes that a
        // cancel, and the new connection is dropped below.
        cancelled = token.isCancellationRequested();
    } catch (const OperationCanceled&) {
        cancelled = true;
    } catch (...) {
        // An error that arrives after a cancel is taken as its consequence, so the user sees the
        // cancelled status and no error text.
        if (token.isCancellationRequested())
            cancelled = true;
        else
            failure = std::current_exception();
    }

    if (cancelled) {
        forwarder->detach();
        if (TaskScope::isStopping()) {
            // The window closes: its await ended once the connect had heard it and
            // returned, and what the connect made is dropped on the pool, with no wait
            // of the window's for it.
            auto dropping = dropAsync(Unowned{}, fileSystem);
            Q_UNUSED(dropping);
            // The status line and the focus are left alone here, unlike in the branch below,
            // because the window is on its way out.
            model->requestClose();
            throw OperationCanceled();
        }
        auto dropping = dropAsync(Unowned{}, fileSystem);
        // The connecting window is asked to close after the disconnect has finished, not before.
        co_await std::move(dropping);
        model->requestClose();
        window->showStatus(
            Loc::tr(QStringLiteral("status.ftp_connect_cancelled"), {{QStringLiteral("protocol"), protocol}}),
            3.0);
        restoreFocus();
        co_return;
    }

    // From here on every await ended in time, so this controller and its window live.
    if (failure || !fileSystem) {
        forwarder->detach();
        auto dropping = dropAsync(Unowned{}, fileSystem);
        co_await std::move(dropping);
        QString error;
        // A time-out gets its own text with the configured limit, formatted in the default locale
        // with one decimal: 15 becomes "15.0" in English and "15,0" in German.
        if (failure && isTimeout(failure)) {
            error = Loc::tr(
                QStringLiteral("error.ftp_connection_timeout_text"),
                {{QStringLiteral("protocol"), protocol},
                 {QStringLiteral("seconds"), QLocale().toString(general.ftpConnectTimeoutSeconds, 'f', 1)}});
        } else if (failure) {
            error = RemoteErrors::errorMessage(failure);
        } else {
            // No error was caught, yet there is no file system. The exception is created for its
            // message and isn't thrown.
            error = InvalidOperationException(QStringLiteral("connect")).message();
        }
        window->clearStatus();
        model->showError(
            Loc::tr(QStringLiteral("error.ftp_connection_text"), {{QStringLiteral("protocol"), protocol},
                                                                  {QStringLiteral("host"), host},
                                                                  {QStringLiteral("port"), port},
                                                                  {QStringLiteral("error"), error}}));
        // The user may have closed the window during the drop, and then there is nothing to wait
        // for. Otherwise the flow stays here until the error has been dismissed, and the focus
        // goes back after that.
        if (!model->isClosed()) {
            auto closing = model->closedAsync();
            co_await std::move(closing);
        }
        restoreFocus();
        co_return;
    }

    // The connection stands; a cancel from here on only closes the window.
    QString path = targetPath;
    QString unavailable;
    // "" and "/" both lead to the configured or login directory; a path such as "/srv/data" skips
    // this block and is opened as given.
    if (targetPath.isEmpty() || targetPath == QLatin1String("/")) {
        // Runs without the attempt's token, in keeping with the rule above that a cancel no longer
        // undoes the connection.
        auto choosing = configuredInitialRemotePathAsync(fileSystem, info, log, CancellationToken::none());
        const std::pair<QString, QString> chosen = co_await std::move(choosing);
        path = chosen.first;
        unavailable = chosen.second;
    }

    // Stays false both when the panel refuses the file system and when the panel no longer exists,
    // so the two share the error path below.
    bool switched = false;
    try {
        log(QStringLiteral("[local] switching panel to remote path: ") + path);
        if (target) {
            auto replacing = window->replacePanelFileSystemAsync(target, fileSystem, path);
            switched = co_await std::move(replacing);
        } else {
            // Nowhere to put it: the attempt drops its connection itself.
            auto dropping = WorkerTask::run(nullptr, CancellationToken::none(),
                                            [fileSystem] { RemoteFileSystems::disconnect(fileSystem); });
            co_await std::move(dropping);
        }
        // The result is logged before the forwarder is detached; afterwards the line would be
        // lost.
        if (!switched)
            log(QStringLiteral("[local] panel switch failed for remote path: ") + path);
        else
            log(QStringLiteral("[local] panel switched successfully"));
    } catch (...) {
        // The same cleanup as on the normal path, needed here because the rethrow leaves the
        // coroutine and releases its hold on the model.
        forwarder->detach();
        RemoteFileSystems::setLogCallback(fileSystem, {});
        throw;
    }
    forwarder->detach();
    // The file system may live on in the panel. Clearing its callback stops it from holding the
    // forwarder and sending it lines that go nowhere.
    RemoteFileSystems::setLogCallback(fileSystem, {});

    if (!switched) {
        QString text = Loc::tr(QStringLiteral("error.ftp_initial_path_text"),
                               {{QStringLiteral("protocol"), protocol}, {QStringLiteral("path"), path}});
        // Two directories can be involved. If "/data" was configured but unavailable and the
        // fallback "/home/user" couldn't be opened either, the text names "/home/user" first and
        // "/data" after a blank line.
        if (!unavailable.isEmpty())
            text += QStringLiteral("\n\n") + Loc::tr(QStringLiteral("error.ftp_configured_initial_path_text"),
                                                     {{QStringLiteral("path"), unavailable}});
        model->showError(text);
        if (!model->isClosed()) {
            auto closing = model->closedAsync();
            co_await std::move(closing);
        }
        window->clearStatus();
        restoreFocus();
        co_return;
    }

    model->requestClose();
    // The panel may have been destroyed while the switch was awaited.
    if (target)
        window->setActive(target);
    restoreFocus();
    window->scheduleSave();
    // The notice about the fallback takes the place of the connected message, so the user learns
    // why the panel shows another directory than the configured one.
    if (!unavailable.isEmpty())
        window->showStatus(Loc::tr(QStringLiteral("status.ftp_initial_path_unavailable"),
                                   {{QStringLiteral("path"), unavailable}}),
                           8.0);
    else
        window->showStatus(
            Loc::tr(QStringLiteral("status.ftp_connected"), {{QStringLiteral("protocol"), protocol},
                                                             {QStringLiteral("name"), info.name},
                                                             {QStringLiteral("host"), host}}),
            5.0);
}

// Copies the password from info as it stands, so it has to be loaded before the call, as
// connectAsync does. Nothing is sent over the network here.
FileSystemPtr ConnectionController::buildRemoteFileSystem(const FtpConnectionInfo& info, LogCallback log,
                                                          ConnectingViewModel* asking,
                                                          CancellationToken token) {
    if (!window_)
        throw InvalidOperationException(QStringLiteral("connect"));
    const GeneralSettings& general = window_->settings().general;
    const RemoteTransferOptions options = RemoteFileSystems::transferOptionsOf(general);
    const double timeout = general.ftpConnectTimeoutSeconds;
    // Shared by the callback below and the workers that run it. The raw pointers become QPointers
    // here, so a question asked late finds null instead of a destroyed object.
    auto context = std::make_shared<Asking>(Asking{relay_, this, asking, std::move(token)});
    if (info.isSftp()) {
        SftpConnectionSettings settings;
        settings.host = info.host;
        settings.port = info.port;
        settings.username = info.username;
        settings.password = info.password;
        settings.connectTimeoutSeconds = timeout;
        // Blanks around a typed path would otherwise count as part of the file name; a path of
        // blanks alone becomes empty.
        settings.privateKeyPath = info.effectiveSshKeyPath().trimmed();
        SshClientOptions client;
        client.knownHostsPath = userKnownHostsPath();
        // The callback blocks the connecting worker until the user answers. changed selects the
        // title, the text and the icon together: a changed key is shown as a warning, an unknown
        // one as a question.
        client.confirmHostKey = [context](const SftpHostKey& key, bool changed) {
            return askFromWorker(context,
                                 Loc::tr(changed ? QStringLiteral("dialog.host_key.changed_title")
                                                 : QStringLiteral("dialog.host_key.title")),
                                 hostKeyQuestion(key, changed), changed);
        };
        auto fileSystem = std::make_shared<SftpFileSystem>(settings, options, std::move(log),
                                                           SshClientSftpConnection::factory(client));
        fileSystem->setConnectionName(info.name);
        return fileSystem;
    }
    // Filled by position, so the order has to match the declaration. The two flags stand side by
    // side and would swap without a compile error.
    FtpConnectionSettings settings{info.host,   info.port,        info.username, info.password,
                                   info.useTls, info.passiveMode, timeout};
    auto fileSystem = std::make_shared<FtpFileSystem>(settings, options, std::move(log));
    // Has to be set before connect() runs, as the check is needed during the connect. Certificate
    // problems are shown as a warning in every case.
    fileSystem->setCertificateCheck([context](const FtpCertificateProblem& problem) {
        return askFromWorker(context, Loc::tr(QStringLiteral("dialog.certificate.title")),
                             certificateQuestion(problem), true);
    });
    fileSystem->setConnectionName(info.name);
    return fileSystem;
}

// Static, and given its context as a shared pointer, so the coroutine keeps what it needs even if
// the controller is destroyed while the question is open.
Task<bool> ConnectionController::askOnUiThreadAsync(std::shared_ptr<Asking> asking, QString title,
                                                           QString text, bool warning) {
    QPointer<ConnectionController> controller = asking->controller;
    QPointer<ConnectingViewModel> model = asking->model;
    // Asked from a worker: the controller may have gone with its window and the
    // connecting window closed before the question reaches the UI thread.
    if (!controller || !model || model->isClosed() || asking->token.isCancellationRequested())
        co_return false;
    // The controller is used up to this call and not after the await, by which time it may be
    // gone.
    auto asked = controller->connectionDialogs_->askOverConnectingAsync(
        model, title, text, warning ? MessageIcon::Warning : MessageIcon::Question);
    const bool yes = co_await std::move(asked);
    // A Yes counts only while the attempt still stands: if the token was cancelled or the window
    // closed while the box was open, the answer is no.
    co_return yes && model && !model->isClosed() && !asking->token.isCancellationRequested();
}

// Blocks the calling thread until the future is ready or the token is cancelled, so it belongs on
// a pool thread; the UI thread has to stay free to show the question.
bool ConnectionController::askFromWorker(const std::shared_ptr<Asking>& asking, const QString& title,
                                         const QString& text, bool warning) {
    try {
        // The operation only starts the coroutine; everything it needs is in its frame.
        std::future<bool> answer = asking->relay->runAsync<bool>(
            [asking, title, text, warning] { return askOnUiThreadAsync(asking, title, text, warning); });
        // On a cancel the worker stops waiting, though the box may still be open. The coroutine
        // shares the context and has its own texts, so it can finish later.
        return UiThreadRelay::wait(answer, asking->token);
    } catch (const OperationCanceled&) {
        return false;
    } catch (const std::bad_alloc&) {
        // Has to stand before the general handler, which would turn running out of memory into a
        // plain no.
        throw;
    } catch (...) {
        // A question that could not be shown is a question not answered yes.
        return false;
    }
}

// Both texts take the same four values; changed selects between a key that differs from the known
// one and a host that isn't known yet.
QString ConnectionController::hostKeyQuestion(const SftpHostKey& key, bool changed) {
    return Loc::tr(changed ? QStringLiteral("dialog.host_key.changed_text")
                           : QStringLiteral("dialog.host_key.unknown_text"),
                   {{QStringLiteral("host"), key.host},
                    {QStringLiteral("port"), QString::number(key.port)},
                    {QStringLiteral("algorithm"), key.algorithm},
                    {QStringLiteral("fingerprint"), key.fingerprintSha256}});
}

QString ConnectionController::certificateQuestion(const FtpCertificateProblem& problem) {
    return Loc::tr(QStringLiteral("dialog.certificate.text"),
                   {{QStringLiteral("host"), problem.host},
                    {QStringLiteral("reason"), problem.reason},
                    {QStringLiteral("fingerprint"), problem.fingerprint}});
}

// Resolves the configured directory against the login directory and checks it on the server. With
// login "/home/user" and "www" configured, the result is ("/home/user/www", "") if that is a
// directory and ("/home/user", "/home/user/www") if not. Apart from a cancel, errors from the
// server lead to a fallback and not to a failure.
Task<std::pair<QString, QString>>
ConnectionController::configuredInitialRemotePathAsync(FileSystemPtr fileSystem, FtpConnectionInfo info,
                                                       LogCallback log, CancellationToken token) {
    if (!fileSystem)
        throw ArgumentNullException(QStringLiteral("fileSystem"));
    // Capturing by reference works because log is a parameter kept in the coroutine frame. The
    // test matters, since calling an empty std::function throws.
    const auto write = [&log](const QString& line) {
        if (log)
            log(line);
    };
    QString login;
    try {
        auto asking = WorkerTask::run(nullptr, token, [fileSystem](const CancellationToken& token) {
            return RemoteFileSystems::currentDirectory(fileSystem, token);
        });
        login = co_await std::move(asking);
    } catch (const OperationCanceled&) {
        // A cancel has to leave the function; the general handler below would turn it into a
        // fallback to "/".
        throw;
    } catch (...) {
        login = QString();
    }
    // Covers both a failed query and an empty reply.
    if (login.isEmpty())
        login = QStringLiteral("/");

    const QString configured = FtpConnectionInfo::normalizeInitialPath(TomlValue(info.initialPath));
    if (configured.isEmpty())
        co_return std::pair<QString, QString>(login, QString());
    // An absolute path replaces the login directory, and a relative one is appended to it.
    QString path =
        configured.startsWith(QLatin1Char('/')) ? configured : PosixPath::join(login, {configured});
    path = PosixPath::normalize(path);
    // Keeps an absolute path absolute even if normalising has taken its leading slash.
    if (configured.startsWith(QLatin1Char('/')) && !path.startsWith(QLatin1Char('/')))
        path.prepend(QLatin1Char('/'));
    // Nothing to check on the server: the configured path is the login directory itself.
    if (path == login)
        co_return std::pair<QString, QString>(login, QString());

    write(QStringLiteral("[local] checking configured initial directory: ") + path);
    bool isDirectory = false;
    try {
        auto checking = WorkerTask::run(nullptr, token, [fileSystem, path](const CancellationToken& token) {
            return fileSystem->isDirectory(path, token);
        });
        isDirectory = co_await std::move(checking);
    } catch (const OperationCanceled&) {
        throw;
    } catch (...) {
        write(QStringLiteral("[local] could not check configured initial directory ") + path +
              QStringLiteral(": ") + RemoteErrors::errorMessage(std::current_exception()));
        // A check that fails counts like a directory that is missing: the login directory is
        // opened and the path is reported as unavailable.
        isDirectory = false;
    }
    if (isDirectory)
        co_return std::pair<QString, QString>(path, QString());
    write(QStringLiteral("[local] configured initial directory ") + path +
          QStringLiteral(" is unavailable, falling back to ") + login);
    // The second value carries the rejected path, which connectAsync names in its status or error
    // text.
    co_return std::pair<QString, QString>(login, path);
}

// Rethrows the stored exception to find its type. A FileSystemException is only a wrapper when it
// has an inner error, which is then judged in its place; without one it is judged itself. No
// error, or one that isn't a std::exception, is not a time-out.
bool ConnectionController::isTimeout(const std::exception_ptr& error) {
    if (!error)
        return false;
    try {
        std::rethrow_exception(error);
    } catch (const FileSystemException& wrapped) {
        if (wrapped.inner())
            return RemoteErrors::isTimeoutError(wrapped.inner());
        return RemoteErrors::isTimeoutError(wrapped);
    } catch (const std::exception& other) {
        return RemoteErrors::isTimeoutError(other);
    } catch (...) {
        return false;
    }
}

// Static and independent of the controller, so it can be started and left to run while the window
// closes. A null file system is accepted, which lets the callers pass whatever the attempt left
// behind.
Task<void> ConnectionController::dropAsync(Unowned, FileSystemPtr fileSystem) {
    if (!fileSystem)
        co_return;
    // Cleared before the disconnect, so the closing conversation isn't sent to a log that is
    // already cut off.
    RemoteFileSystems::setLogCallback(fileSystem, {});
    // Without a token, because the cancel that usually leads here would otherwise stop the
    // disconnect too. The lambda's reference keeps the file system alive until the worker is done.
    auto disconnecting = WorkerTask::run(nullptr, CancellationToken::none(),
                                         [fileSystem] { RemoteFileSystems::disconnect(fileSystem); });
    co_await std::move(disconnecting);
}

} // namespace qb
