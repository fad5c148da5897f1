/*
 * Connects panels to remote file systems and disconnects them, and keeps the saved connections and
 * terminals in step with the settings, the passwords and the menu labels. Commands registered in
 * the constructor are one way in; those that open a connection do nothing until attach() has made
 * the controller. An edited connection list first replaces the one in the settings, then
 * saveConnectionsAsync merges it with the store, syncs the passwords and passes their changes to
 * the LAN service. Work that may block mostly goes to WorkerTask with its own copies of what it
 * needs, since panels and settings can change during an await.
 */
#include "app/viewmodels/RemotePanels.h"
#include "app/viewmodels/FlowControllers.h"
#include "app/viewmodels/MainWindowViewModelParts.h"
#include "app/viewmodels/PanelPlaces.h"
#include "app/viewmodels/PanelSavedItems.h"

#include "app/controllers/ConnectionController.h"
#include "app/controllers/IConnectionDialogs.h"
#include "app/controllers/ITransferDialogs.h"
#include "app/controllers/TransferRequest.h"
#include "app/viewmodels/Command.h"
#include "app/viewmodels/CommandRegistry.h"
#include "app/viewmodels/FilePanelViewModel.h"
#include "app/viewmodels/MainWindowViewModel.h"
#include "app/viewmodels/OwnedCallback.h"
#include "app/viewmodels/WindowConfiguration.h"
#include "app/viewmodels/WorkerTask.h"
#include "core/Exception.h"
#include "core/configuration/SavedCategories.h"
#include "core/configuration/SettingsStore.h"
#include "core/filesystems/RemoteFileSystems.h"
#include "core/loc/Loc.h"
#include "network/credentials/ConnectionPasswords.h"
#include "network/credentials/CredentialStores.h"
#include "network/lan/ILanService.h"

#include <QHash>
#include <QPointer>

#include <utility>

namespace qb {

namespace {

const QString passwordService = QStringLiteral("QuillBarrow FTP");

// Gives one entry per connection in list order; repeated and empty categories are left in for
// SavedCategories::combine to deal with.
QStringList categoriesOf(const QList<FtpConnectionInfo>& connections) {
    QStringList used;
    for (const auto& connection : connections)
        used.append(connection.category);
    return used;
}

QStringList categoriesOf(const QList<TerminalConnectionInfo>& terminals) {
    QStringList used;
    for (const auto& terminal : terminals)
        used.append(terminal.category);
    return used;
}

// Whether the two lists give the same menu labels: the fields a label is made of match.
bool sameLabels(const QList<FtpConnectionInfo>& a, const QList<FtpConnectionInfo>& b) {
    // Lists sharing one implicitly shared buffer must be equal, so no row is read.
    if (a.isSharedWith(b))
        return true;
    if (a.size() != b.size())
        return false;
    for (qsizetype i = 0; i < a.size(); ++i) {
        // Rows are compared by position, so the same connections in another order count as
        // different: the labels follow that order. A change of password or category alone does not
        // count.
        const FtpConnectionInfo& x = a.at(i);
        const FtpConnectionInfo& y = b.at(i);
        if (x.name != y.name || x.host != y.host || x.port != y.port ||
            x.protocolLabelKey() != y.protocolLabelKey())
            return false;
    }
    return true;
}

// Lets a command handler that is a plain function return a finished task when there is no
// controller to ask.
Task<void> done() {
    co_return;
}

// The file system a panel's place belongs to: for an archive, the one holding it.
FileSystemPtr outermost(FileSystemPtr fileSystem) {
    // Goes up one level per turn: for an archive inside an archive on a server, the second turn
    // reaches the server. A null pointer fails the cast and is returned as it is.
    while (auto* contained = dynamic_cast<IContainedFileSystem*>(fileSystem.get()))
        fileSystem = contained->sourceFileSystem();
    return fileSystem;
}

} // namespace

RemotePanels::RemotePanels(MainWindowViewModel& window, WindowConfiguration& settings)
    : QObject(&window), window_(window), settings_(settings) {
    registerCommands(window_.commands());
    // labels_ and labelled_ must describe the same list from the start, because the merge handler
    // below decides by labelled_ whether the labels still hold.
    labels_ = buildConnectionLabels();
    labelled_ = settings_.values().connections;
    connect(&Loc::instance(), &Loc::propertyChanged, this, [this](const QString& name) {
        // The protocol part of a label is translated, so the labels change with the language even
        // when the connections do not.
        if (name == QLatin1String("Language"))
            refreshLabels();
    });
    // Another window may have saved its connections since; the menu follows the file.
    // Runtime saves merge every few navigations, so only a changed list is announced.
    connect(&settings_, &WindowConfiguration::merged, this, [this] {
        // There are three outcomes. Different label fields rebuild the labels; equal fields in
        // another buffer only move labelled_ on, so that the next comparison can stop at the
        // shared buffer; the same buffer needs nothing.
        const QList<FtpConnectionInfo>& connections = settings_.values().connections;
        if (!sameLabels(connections, labelled_))
            refreshLabels();
        else if (!connections.isSharedWith(labelled_))
            // The earlier reading is given up for the one the settings hold now.
            WorkerTask::release(std::exchange(labelled_, connections));
    });
}

// Call it once, after the transfer dialogs are attached. The checks come before any member is set,
// so a refused call leaves this part as it was.
ConnectionController* RemotePanels::attach(IConnectionDialogs* dialogs,
                                           std::shared_ptr<ICredentialStore> store) {
    if (!dialogs)
        throw ArgumentNullException(QStringLiteral("dialogs"));
    ITransferDialogs* transfer = window_.parts().controllers->transferDialogs();
    if (!transfer)
        throw InvalidOperationException(
            QStringLiteral("Najpierw AttachTransfers — okna komunikatów i fokus idą tym samym szwem."));
    // Made once, with the window: a flow never finds its controller replaced.
    if (controller_)
        throw InvalidOperationException(
            QStringLiteral("attachConnections: the window's controllers are made once, with the window."));
    if (!store)
        store = CredentialStores::createDefault();
    dialogs_ = dialogs;
    // Shared, so that the sync in saveConnectionsAsync can hold its own reference while a worker
    // uses it.
    passwords_ = std::make_shared<ConnectionPasswords>(std::move(store), passwordService);
    controller_ = new ConnectionController(&window_, transfer, dialogs, passwords_, this);
    return controller_;
}

// The connection and the path are taken by value: the caller's copy, or the settings list it came
// from, may be replaced while the connection is being made.
Task<void> RemotePanels::connectAsync(FtpConnectionInfo connection, QString targetPath,
                                      FilePanelViewModel* panel) {
    if (!controller_)
        co_return;
    auto connecting = controller_->connectAsync(std::move(connection), std::move(targetPath), panel);
    co_await std::move(connecting);
}

Task<void> RemotePanels::connectToSavedAsync(int index) {
    const QList<FtpConnectionInfo>& connections = settings_.values().connections;
    // With three saved connections only 0 to 2 pass; another index, or an empty list, ends here
    // without a message.
    if (index < 0 || index >= connections.size())
        co_return;
    auto connecting = connectAsync(connections.at(index), QStringLiteral("/"), nullptr);
    co_await std::move(connecting);
}

// Disconnects on a worker, then sends the panel to the local home directory. The file system stays
// listed in disconnecting_ through both steps, so a second request for it, for instance from the
// other panel, returns at once.
Task<void> RemotePanels::disconnectPanelAsync(FilePanelViewModel* panel) {
    if (!panel)
        throw ArgumentNullException(QStringLiteral("panel"));
    // The panel may be destroyed during the awaits, so after them it is reached only through this
    // guard. The disconnect itself finishes without it.
    QPointer<FilePanelViewModel> guarded(panel);
    // This copy keeps the file system alive to the end of the method, so the raw address listed in
    // disconnecting_ cannot come to belong to another object meanwhile.
    const FileSystemPtr fileSystem = panel->fileSystem();
    if (!RemoteFileSystems::isRemote(fileSystem)) {
        window_.updateDisconnectState();
        co_return;
    }
    if (disconnecting_.contains(fileSystem.get()))
        co_return;
    disconnecting_.append(fileSystem.get());
    const QString protocol = RemoteFileSystems::protocolLabel(fileSystem);
    // A failure is held back until the entry has left disconnecting_. Thrown straight away, it
    // would leave the file system listed, and later requests to disconnect it would return without
    // trying.
    std::exception_ptr failure;
    try {
        auto disconnecting = WorkerTask::run(nullptr, CancellationToken::none(),
                                             [fileSystem] { RemoteFileSystems::disconnect(fileSystem); });
        co_await std::move(disconnecting);
        if (guarded) {
            auto switching = guarded->setFileSystemAsync(window_.localFileSystem(), window_.homeDirectory());
            co_await std::move(switching);
        }
    } catch (...) {
        // A closing window ends the awaits here too, while this part still lives.
        failure = std::current_exception();
    }
    disconnecting_.removeAll(fileSystem.get());
    if (failure)
        std::rethrow_exception(failure);
    window_.showStatus(
        Loc::tr(QStringLiteral("status.ftp_disconnected"), {{QStringLiteral("protocol"), protocol}}), 3);
    window_.updateDisconnectState();
}

bool RemotePanels::hasRemotePanels() const {
    return RemoteFileSystems::isRemote(window_.leftPanel()->fileSystem()) ||
           RemoteFileSystems::isRemote(window_.rightPanel()->fileSystem());
}

Task<void> RemotePanels::disconnectRemotePanelsAsync() {
    // Both file systems are taken before the first await, so a panel that moves later does not
    // change what is disconnected. Unlike disconnectPanelAsync, the panels are not sent to a local
    // directory.
    const QList<FileSystemPtr> fileSystems{outermost(window_.leftPanel()->fileSystem()),
                                           outermost(window_.rightPanel()->fileSystem())};
    for (const FileSystemPtr& fileSystem : fileSystems) {
        if (!RemoteFileSystems::isRemote(fileSystem))
            continue;
        auto disconnecting = WorkerTask::run(nullptr, CancellationToken::none(),
                                             [fileSystem] { RemoteFileSystems::disconnect(fileSystem); });
        co_await std::move(disconnecting);
    }
}

// Changes only the settings in memory and the labels; writing them is left to
// saveConnectionsAsync. Without categories, the list already in the settings is combined with the
// ones the connections use.
void RemotePanels::replaceConnections(const QList<FtpConnectionInfo>& connections,
                                      const std::optional<QStringList>& categories) {
    Settings& values = settings_.values();
    const QStringList listed = categories.value_or(values.connectionCategories);
    values.connections = connections;
    values.connectionCategories = SavedCategories::combine(listed, categoriesOf(connections));
    refreshLabels();
}

// Works in a fixed order: settings store, labels, passwords, LAN service. Without a settings store
// the first step is skipped and the rest still runs. previous is the list before the edit; its
// names tell the password sync what was there.
Task<void> RemotePanels::saveConnectionsAsync(std::optional<QList<FtpConnectionInfo>> previous) {
    if (SettingsStore* store = settings_.store()) {
        // A copy for the worker, because the window may change its settings while the store is
        // saving.
        const Settings current = settings_.values();
        auto saving = WorkerTask::run(this, CancellationToken::none(), [store, current, previous] {
            return store->saveConnections(current, previous);
        });
        const std::optional<Settings> merged = co_await std::move(saving);
        if (merged) {
            // Passwords typed in this window stay with their connections; the file has none.
            // Looked up by name: a nested scan of a thousand saved connections stalled the
            // window for tens of milliseconds.
            Settings adopted = *merged;
            QHash<QString, QString> typed;
            // Read after the await, so a password loaded during the save is included. When loaded
            // connections share a name, the first one's password is used.
            for (const FtpConnectionInfo& known : settings_.values().connections)
                if (known.passwordLoaded && !typed.contains(known.name))
                    typed.insert(known.name, known.password);
            if (!typed.isEmpty()) {
                for (FtpConnectionInfo& connection : adopted.connections) {
                    // A connection that comes back with its password loaded keeps it; only the
                    // others are filled in from this window.
                    if (connection.passwordLoaded)
                        continue;
                    const auto found = typed.constFind(connection.name);
                    if (found != typed.cend()) {
                        connection.password = *found;
                        connection.passwordLoaded = true;
                    }
                }
            }
            settings_.values() = std::move(adopted);
        }
    }
    // Comes before the password sync, so the menu does not wait for the credential store.
    refreshLabels();
    if (!passwords_)
        co_return;
    QStringList previousNames;
    if (previous)
        for (const auto& connection : *previous)
            previousNames.append(connection.name);
    // The list is copied after the merge, so it holds the adopted connections with their typed
    // passwords put back.
    const std::shared_ptr<ConnectionPasswords> passwords = passwords_;
    const QList<FtpConnectionInfo> saved = settings_.values().connections;
    struct Synced {
        ConnectionPasswords::Changes changes;
        QStringList failed;
    };
    auto syncing = WorkerTask::run(this, CancellationToken::none(), [passwords, previousNames, saved] {
        Synced result;
        result.changes = passwords->sync(previousNames, saved, CancellationToken::none(), &result.failed);
        return result;
    });
    const Synced synced = co_await std::move(syncing);
    // Failed names are reported but do not end the method: the changes the sync returned still go
    // to the LAN service.
    if (!synced.failed.isEmpty())
        window_.showStatus(Loc::tr(QStringLiteral("status.ftp_passwords_not_saved"),
                                   {{QStringLiteral("names"), synced.failed.join(QStringLiteral(", "))}}),
                           8.0);
    auto remembering = rememberLanPasswordsAsync(synced.changes);
    co_await std::move(remembering);
}

Task<void> RemotePanels::rememberLanPasswordsAsync(QMap<QString, std::optional<QString>> changes) {
    ILanService* service = window_.lanService();
    if (!service || changes.isEmpty())
        co_return;
    try {
        // The worker holds a plain pointer, so the service must live until the call is over.
        auto remembering = WorkerTask::run(nullptr, CancellationToken::none(), [service, changes] {
            service->rememberPasswords(changes, CancellationToken::none());
        });
        co_await std::move(remembering);
    } catch (const std::bad_alloc&) {
        // Running out of memory is passed on to the caller; other failures end in the handler
        // below.
        throw;
    } catch (...) {
        // The cache is refreshed again on the next change; the settings are saved.
    }
}

// Unlike replaceConnections, this also saves, so no separate save call has to follow.
void RemotePanels::replaceTerminals(const QList<TerminalConnectionInfo>& terminals,
                                    const std::optional<QStringList>& categories) {
    Settings& values = settings_.values();
    const QStringList listed = categories.value_or(values.terminalCategories);
    values.terminals = terminals;
    values.terminalCategories = SavedCategories::combine(listed, categoriesOf(terminals));
    settings_.saveSections({QStringLiteral("terminals")});
    // The saved-items part comes after this one while the window is being built.
    if (PanelSavedItems* items = window_.parts().savedItems)
        items->refreshPanelItems();
}

// A connection named Shop on host files at port 21 gives "Shop [protocol] (files:21)". Labels keep
// the order of the connections, so a label's position is the index connectToSavedAsync takes. A
// field added here belongs in sameLabels too, or a merge that changes only that field leaves the
// old label showing.
QStringList RemotePanels::buildConnectionLabels() const {
    QStringList labels;
    for (const FtpConnectionInfo& connection : settings_.values().connections)
        labels.append(QStringLiteral("%1 [%2] (%3:%4)")
                          .arg(connection.name, Loc::tr(connection.protocolLabelKey()), connection.host)
                          .arg(connection.port));
    return labels;
}

void RemotePanels::refreshLabels() {
    // The labels and their source list are renewed together before anyone is told, so a receiver
    // that reads them back gets the new ones.
    labels_ = buildConnectionLabels();
    WorkerTask::release(std::exchange(labelled_, settings_.values().connections));
    // The saved-items part comes after this one while the window is being built.
    if (PanelSavedItems* items = window_.parts().savedItems)
        items->refreshPanelItems();
    // A new list counts as a change even when equal: the menu is rebuilt from it.
    Q_EMIT savedConnectionLabelsChanged();
}

void RemotePanels::startRemoteTransferSession(const TransferRequest& request) {
    startRemoteSession(RemoteOperationSessionViewModel::forTransfer(request, window_.settings().general,
                                                                    window_.scheduler()));
}

void RemotePanels::startRemoteDeleteSession(const FileSystemPtr& fileSystem,
                                            const QList<FileEntry>& entries) {
    startRemoteSession(std::make_shared<RemoteOperationSessionViewModel>(
        fileSystem, entries, std::nullopt, window_.settings().general, window_.scheduler()));
}

void RemotePanels::startRemoteSession(const std::shared_ptr<RemoteOperationSessionViewModel>& session) {
    if (!session)
        throw ArgumentNullException(QStringLiteral("session"));
    // A window without connection dialogs has nowhere to show the session.
    if (!dialogs_)
        return;
    // The session may refresh after this part has gone. Not a coroutine itself: the
    // session keeps this callback, whose captures must not be what a suspended refresh
    // reads.
    session->setRefreshDirectories(
        whileAlive(this, [this](QList<RemoteSessionChange> changes, CancellationToken token) {
            return refreshRemoteSessionPanelsAsync(std::move(changes), std::move(token));
        }));
    // The application's host, which outlives this window: the session is not this
    // window's work, but the process must not end under it.
    session->setOperations(window_.operations());
    // Shown last, so the refresh callback and the operations host are in place before the dialog
    // can use the session.
    dialogs_->showRemoteSession(session);
}

// Refreshes a panel only when it shows a changed directory itself: a change in /docs does not
// touch a panel showing /docs/old. Changes and token are taken by value so that they last through
// the awaits.
Task<void> RemotePanels::refreshRemoteSessionPanelsAsync(QList<RemoteSessionChange> changes,
                                                         CancellationToken token) {
    const QList<QPointer<FilePanelViewModel>> panels{window_.leftPanel(), window_.rightPanel()};
    // The session may ask for a refresh after the window has closed: then this task starts
    // in the window's cancelled scope and ends before its first line.
    for (const QPointer<FilePanelViewModel>& panel : panels) {
        // Checked again for each panel, because the window may close or the token be cancelled
        // during the other panel's refresh.
        if (token.isCancellationRequested() || !panel)
            co_return;
        if (panel->content() != PanelContent::Files)
            continue;
        // Read when the panel's turn comes, so a panel that moved during the previous refresh is
        // judged by where it is now.
        const FileSystemPtr shown = panel->fileSystem();
        const QString here = PanelPlaces::normalizePath(shown, panel->path());
        for (const RemoteSessionChange& change : changes) {
            if (!change.fileSystem || !RemoteFileSystems::fileSystemsMatch(change.fileSystem, shown))
                continue;
            if (PanelPlaces::normalizePath(change.fileSystem, change.path) != here)
                continue;
            auto refreshing = panel->refreshIfChangedCoreAsync(true, change.listingFileSystem, token);
            co_await std::move(refreshing);
            // One refresh covers the directory however many changes name it. Leaving here also
            // avoids comparing more changes with a place read before the await.
            break;
        }
    }
}

// The handlers ask for the controller when they run, not now: the constructor calls this before
// attach() can have made one.
void RemotePanels::registerCommands(CommandRegistry& commands) {
    // Without the connection controller (a window that never attached it) nothing opens.
    commands.addFlow(QStringLiteral("new_connection"), [this]() -> Task<void> {
        if (ConnectionController* connections = controller())
            return connections->newConnectionAsync(QStringLiteral(""));
        return done();
    });
    commands.addFlow(QStringLiteral("manage_connections"), [this]() -> Task<void> {
        if (ConnectionController* connections = controller())
            return connections->manageConnectionsAsync();
        return done();
    });
    commands.add(
        QStringLiteral("disconnect"),
        [this](const QVariant&) { window_.keep(disconnectPanelAsync(window_.activePanel())); },
        [this] { return window_.canDisconnect(); });
    // The command can be looked up only after the add above. Without this connection, whatever
    // shows Disconnect would not be told when its availability changes.
    Command* disconnect = commands.command(QStringLiteral("disconnect"));
    connect(&window_, &MainWindowViewModel::canDisconnectChanged, disconnect,
            &Command::raiseCanExecuteChanged);
    // The argument is the zero-based position in the saved list; connectToSavedAsync checks its
    // range.
    commands.add(QStringLiteral("connect_saved"),
                 [this](const QVariant& index) { window_.keep(connectToSavedAsync(index.toInt())); });
}

} // namespace qb
