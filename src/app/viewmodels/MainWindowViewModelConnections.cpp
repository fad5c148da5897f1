// Remote panels of MainWindowViewModel: the Disconnect state, and what its interfaces
// ask of the remote panels.
#include "app/controllers/ConnectionController.h"
#include "app/viewmodels/FilePanelViewModel.h"
#include "app/viewmodels/MainWindowViewModel.h"
#include "app/viewmodels/MainWindowViewModelParts.h"
#include "app/viewmodels/RemotePanels.h"
#include "core/filesystems/RemoteFileSystems.h"

namespace qb {

// Neither connection asks for uniqueness, so this must run once: a second call would make each
// signal recompute the state twice.
void MainWindowViewModel::attachRemotePanels() {
    connect(this, &MainWindowViewModel::activePanelChanged, this,
            &MainWindowViewModel::updateDisconnectState);
    // Both panels are watched, yet the slot looks only at the active one, so a change in the
    // inactive panel ends there without a signal.
    for (FilePanelViewModel* panel : {leftPanel(), rightPanel()})
        connect(panel, &FilePanelViewModel::fileSystemChanged, this,
                &MainWindowViewModel::updateDisconnectState);
    // No signal has arrived yet at this point, so the state of the file system already open is
    // taken here.
    updateDisconnectState();
}



std::shared_ptr<ConnectionPasswords> MainWindowViewModel::connectionPasswords() const {
    return parts_->remotes->passwords();
}




void MainWindowViewModel::updateDisconnectState() {
    // The signals can still arrive after disposal, and the panel must not be read then.
    if (disposed_)
        return;
    const bool value = RemoteFileSystems::isRemote(activePanel()->fileSystem());
    // Only a real change is announced: switching from one remote panel to another remote one emits
    // nothing.
    if (value == canDisconnect_)
        return;
    // Stored before the signal, so a slot that reads the property sees the new value.
    canDisconnect_ = value;
    Q_EMIT canDisconnectChanged();
}



// An absent category list is handed on as absent, not turned into an empty one.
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



void MainWindowViewModel::startRemoteTransferSession(const TransferRequest& request) {
    parts_->remotes->startRemoteTransferSession(request);
}

void MainWindowViewModel::startRemoteDeleteSession(const FileSystemPtr& fileSystem,
                                                   const QList<FileEntry>& entries) {
    parts_->remotes->startRemoteDeleteSession(fileSystem, entries);
}



} // namespace qb
