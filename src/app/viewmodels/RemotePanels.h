#pragma once

#include "app/viewmodels/RemoteOperationSessionViewModel.h"
#include "core/CancellationToken.h"
#include "core/configuration/FtpConnectionInfo.h"
#include "core/configuration/TerminalConnectionInfo.h"
#include "core/filesystems/FileEntry.h"
#include "core/filesystems/IFileSystem.h"

#include <QList>
#include <QMap>
#include <QObject>
#include <QPointer>
#include <QStringList>
#include "app/viewmodels/Task.h"

#include <memory>
#include <optional>

namespace qb {

class CommandRegistry;
class ConnectionController;
class ConnectionPasswords;
class FilePanelViewModel;
class ICredentialStore;
class IConnectionDialogs;
class MainWindowViewModel;
class WindowConfiguration;
struct TransferRequest;

// The remote panels of one main window: connecting a panel to a saved connection
// (through the connection controller), disconnecting a panel or, when the window
// closes, every remote panel, the availability of Disconnect, the saved connections
// and terminals taken into the settings and saved (settings file, credential store,
// the LAN service's password cache), the FTP menu's labels, and separate sessions
// with the refresh of the panels they changed. Settings writes, the password sync and
// disconnects run on the pool; the UI thread never waits for them.
class RemotePanels final : public QObject {
    Q_OBJECT

public:
    RemotePanels(MainWindowViewModel& window, WindowConfiguration& settings);

    // Refused (InvalidOperationException) before the transfer seam is attached; no
    // store: the system's keychain.
    ConnectionController* attach(IConnectionDialogs* dialogs, std::shared_ptr<ICredentialStore> store = {});
    ConnectionController* controller() const { return controller_; }
    const std::shared_ptr<ConnectionPasswords>& passwords() const { return passwords_; }
    IConnectionDialogs* dialogs() const { return dialogs_; }

    Task<void> connectAsync(FtpConnectionInfo connection, QString targetPath,
                                   FilePanelViewModel* panel = nullptr);
    Task<void> connectToSavedAsync(int index);
    Task<void> disconnectPanelAsync(FilePanelViewModel* panel);
    bool hasRemotePanels() const;
    Task<void> disconnectRemotePanelsAsync();
    bool isDisconnecting(const IFileSystem* fileSystem) const { return disconnecting_.contains(fileSystem); }

    void replaceConnections(const QList<FtpConnectionInfo>& connections,
                            const std::optional<QStringList>& categories = std::nullopt);
    // Names whose password the credential store did not take are shown on the status line.
    Task<void> saveConnectionsAsync(std::optional<QList<FtpConnectionInfo>> previous = std::nullopt);
    Task<void> rememberLanPasswordsAsync(QMap<QString, std::optional<QString>> changes);
    void replaceTerminals(const QList<TerminalConnectionInfo>& terminals,
                          const std::optional<QStringList>& categories = std::nullopt);
    QStringList buildConnectionLabels() const;
    const QStringList& savedConnectionLabels() const { return labels_; }
    void refreshLabels();

    void startRemoteTransferSession(const TransferRequest& request);
    void startRemoteDeleteSession(const FileSystemPtr& fileSystem, const QList<FileEntry>& entries);
    void startRemoteSession(const std::shared_ptr<RemoteOperationSessionViewModel>& session);
    Task<void> refreshRemoteSessionPanelsAsync(QList<RemoteSessionChange> changes,
                                                      CancellationToken token);

Q_SIGNALS:
    void savedConnectionLabelsChanged();

private:
    void registerCommands(CommandRegistry& commands);

    MainWindowViewModel& window_;
    WindowConfiguration& settings_;
    IConnectionDialogs* dialogs_ = nullptr;
    ConnectionController* controller_ = nullptr;
    std::shared_ptr<ConnectionPasswords> passwords_;
    QList<const IFileSystem*> disconnecting_;
    QStringList labels_;
    // The connections the labels were made from: a merge compares against these instead
    // of formatting a label for each of thousands of connections.
    QList<FtpConnectionInfo> labelled_;
};

} // namespace qb
