// The connection seam of MainWindow: the connecting window and its questions, the
// windows of separate sessions, the saved connections in the FTP menu, the panels'
// disconnect buttons, and disconnecting the remote panels before the window closes.

#include "app/controllers/ConnectionController.h"
#include "app/controllers/PanelCategories.h"
#include "app/viewmodels/Command.h"
#include "app/viewmodels/CommandRegistry.h"
#include "app/viewmodels/ConnectingViewModel.h"
#include "app/viewmodels/MainWindowViewModel.h"
#include "app/viewmodels/RemoteOperationSessionViewModel.h"
#include "app/views/ConnectWindow.h"
#include "app/views/ConnectingWindow.h"
#include "app/views/MainWindow.h"
#include "app/views/ManageConnectionsWindow.h"
#include "app/views/MessageWindow.h"
#include "app/views/RemoteOperationSessionWindow.h"
#include "app/views/StorageProviderFileOpen.h"
#include "app/views/panels/FilePanelView.h"
#include "core/loc/Loc.h"
#include "core/loc/MenuText.h"

#include <QAction>
#include <QMenu>
#include <QPointer>

namespace qb {

void MainWindow::attachConnections() {
    viewModel_->attachConnections(this, credentials_);
    for (FilePanelView* view : {leftView_, rightView_}) {
        connect(view, &FilePanelView::disconnectRequested, this, [this, view] {
            if (FilePanelViewModel* panel = view->viewModel())
                viewModel_->keep(viewModel_->disconnectPanelAsync(panel));
        });
    }
    connect(viewModel_, &MainWindowViewModel::savedConnectionLabelsChanged, this,
            &MainWindow::rebuildConnectionItems);
    rebuildConnectionItems();
}

void MainWindow::rebuildConnectionItems() {
    if (!ftpMenu_ || !manageConnectionsItem_)
        return;
    for (QAction* item : connectionItems_) {
        ftpMenu_->removeAction(item);
        item->deleteLater();
    }
    connectionItems_.clear();
    const QStringList labels = viewModel_->savedConnectionLabels();
    if (labels.isEmpty())
        return;
    Command* command = viewModel_->commands().command(QStringLiteral("connect_saved"));
    for (int i = 0; i < labels.size(); ++i) {
        // A name is shown as typed: an ampersand in it is no access key.
        auto* item =
            new QAction(QString(labels.at(i)).replace(QLatin1Char('&'), QStringLiteral("&&")), ftpMenu_);
        item->setObjectName(QStringLiteral("ConnectionItem%1").arg(i));
        connect(item, &QAction::triggered, this, [command, i] { command->execute(i); });
        ftpMenu_->insertAction(manageConnectionsItem_, item);
        connectionItems_.append(item);
    }
    QAction* separator = ftpMenu_->insertSeparator(manageConnectionsItem_);
    connectionItems_.append(separator);
}

void MainWindow::showConnecting(const std::shared_ptr<ConnectingViewModel>& model) {
    if (!model)
        return;
    ConnectingViewModel* key = model.get();
    QPointer<ConnectingWindow> window = ConnectingWindow::show(this, key);
    if (!window)
        return;
    connectingWindows_.insert(key, window);
    connect(window, &QObject::destroyed, this, [this, key] { connectingWindows_.remove(key); });
}

Task<bool> MainWindow::askOverConnectingAsync(ConnectingViewModel* model, QString title, QString message,
                                              MessageIcon icon) {
    QPointer<ConnectingWindow> over = connectingWindows_.value(model);
    if (!over || !over->isVisible())
        co_return false;
    const QStringList buttons{MenuText::strip(Loc::tr(QStringLiteral("common.yes"))),
                              MenuText::strip(Loc::tr(QStringLiteral("common.no")))};
    auto asked = MessageWindow::showAsync(over, title, message, buttons, 1, 1, icon);
    const int answer = co_await std::move(asked);
    co_return answer == 0;
}

void MainWindow::showRemoteSession(const std::shared_ptr<RemoteOperationSessionViewModel>& session) {
    RemoteOperationSessionWindow::show(this, session);
}

Task<std::optional<FtpConnectionInfo>>
MainWindow::showConnectDialogAsync(std::optional<FtpConnectionInfo> connection) {
    // The picker lives in this frame until the dialog has closed.
    StorageProviderFileOpen picker(this);
    auto showing = ConnectWindow::showAsync(this, std::move(connection), &picker,
                                            viewModel_->settings().connectionCategories);
    std::optional<FtpConnectionInfo> accepted = co_await std::move(showing);
    co_return accepted;
}

Task<void> MainWindow::showManageConnectionsAsync(ManageConnectionsViewModel* model) {
    StorageProviderFileOpen picker(this);
    auto showing = ManageConnectionsWindow::showAsync(this, model, &picker);
    co_await std::move(showing);
}

Task<std::optional<QString>> MainWindow::askCategoryNameAsync(QString title, QStringList categories,
                                                              std::optional<QString> currentName) {
    auto asking =
        PanelCategories::askNameAsync(this, std::move(title), std::move(categories), std::move(currentName));
    std::optional<QString> name = co_await std::move(asking);
    co_return name;
}

Task<void> MainWindow::disconnectThenCloseAsync() {
    remoteDisconnecting_ = true;
    std::exception_ptr failure;
    try {
        auto disconnecting = viewModel_->disconnectRemotePanelsAsync();
        co_await std::move(disconnecting);
    } catch (...) {
        // A window that has gone meanwhile has nothing left to close.
        if (TaskScope::isStopping())
            throw;
        failure = std::current_exception();
    }
    remoteDisconnecting_ = false;
    // A disconnect that failed still lets the window go: the connection is dropped
    // with the process or the file system anyway.
    remoteCloseConfirmed_ = true;
    close();
    if (failure)
        std::rethrow_exception(failure);
}

} // namespace qb
