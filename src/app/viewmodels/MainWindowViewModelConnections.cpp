// Remote panels of MainWindowViewModel: one-line forwards to RemotePanels.
#include "app/controllers/ConnectionController.h"
#include "app/viewmodels/FilePanelViewModel.h"
#include "app/viewmodels/MainWindowViewModel.h"
#include "app/viewmodels/MainWindowViewModelParts.h"
#include "app/viewmodels/RemotePanels.h"
#include "core/filesystems/RemoteFileSystems.h"

namespace qb {

void MainWindowViewModel::attachRemotePanels() {
    RemotePanels* remotes = parts_->remotes;
    connect(remotes, &RemotePanels::savedConnectionLabelsChanged, this,
            &MainWindowViewModel::savedConnectionLabelsChanged);
    connect(this, &MainWindowViewModel::activePanelChanged, this,
            &MainWindowViewModel::updateDisconnectState);
    for (FilePanelViewModel* panel : {leftPanel(), rightPanel()})
        connect(panel, &FilePanelViewModel::fileSystemChanged, this,
                &MainWindowViewModel::updateDisconnectState);
    updateDisconnectState();
}

ConnectionController* MainWindowViewModel::attachConnections(IConnectionDialogs* dialogs,
                                                             std::shared_ptr<ICredentialStore> store) {
    return parts_->remotes->attach(dialogs, std::move(store));
}

ConnectionController* MainWindowViewModel::connectionController() const {
    return parts_->remotes->controller();
}

std::shared_ptr<ConnectionPasswords> MainWindowViewModel::connectionPasswords() const {
    return parts_->remotes->passwords();
}

Task<void> MainWindowViewModel::connectAsync(FtpConnectionInfo connection, QString targetPath,
                                                    FilePanelViewModel* panel) {
    return parts_->remotes->connectAsync(std::move(connection), std::move(targetPath), panel);
}

Task<void> MainWindowViewModel::connectToSavedAsync(int index) {
    return parts_->remotes->connectToSavedAsync(index);
}

Task<void> MainWindowViewModel::disconnectPanelAsync(FilePanelViewModel* panel) {
    return parts_->remotes->disconnectPanelAsync(panel);
}

void MainWindowViewModel::updateDisconnectState() {
    if (disposed_)
        return;
    const bool value = RemoteFileSystems::isRemote(activePanel()->fileSystem());
    if (value == canDisconnect_)
        return;
    canDisconnect_ = value;
    Q_EMIT canDisconnectChanged();
}

bool MainWindowViewModel::hasRemotePanels() const {
    return parts_->remotes->hasRemotePanels();
}

Task<void> MainWindowViewModel::disconnectRemotePanelsAsync() {
    return parts_->remotes->disconnectRemotePanelsAsync();
}

void MainWindowViewModel::replaceConnections(const QList<FtpConnectionInfo>& connections,
                                             const std::optional<QStringList>& categories) {
    parts_->remotes->replaceConnections(connections, categories);
}

Task<void>
MainWindowViewModel::saveConnectionsAsync(std::optional<QList<FtpConnectionInfo>> previous) {
    return parts_->remotes->saveConnectionsAsync(std::move(previous));
}

void MainWindowViewModel::replaceTerminals(const QList<TerminalConnectionInfo>& terminals,
                                           const std::optional<QStringList>& categories) {
    parts_->remotes->replaceTerminals(terminals, categories);
}

QStringList MainWindowViewModel::buildConnectionLabels() const {
    return parts_->remotes->buildConnectionLabels();
}

const QStringList& MainWindowViewModel::savedConnectionLabels() const {
    return parts_->remotes->savedConnectionLabels();
}

void MainWindowViewModel::startRemoteTransferSession(const TransferRequest& request) {
    parts_->remotes->startRemoteTransferSession(request);
}

void MainWindowViewModel::startRemoteDeleteSession(const FileSystemPtr& fileSystem,
                                                   const QList<FileEntry>& entries) {
    parts_->remotes->startRemoteDeleteSession(fileSystem, entries);
}

void MainWindowViewModel::startRemoteSession(
    const std::shared_ptr<RemoteOperationSessionViewModel>& session) {
    parts_->remotes->startRemoteSession(session);
}

Task<void> MainWindowViewModel::refreshRemoteSessionPanelsAsync(QList<RemoteSessionChange> changes,
                                                                       CancellationToken token) {
    return parts_->remotes->refreshRemoteSessionPanelsAsync(std::move(changes), std::move(token));
}

} // namespace qb
