// The connections of MainWindow: its connection dialogs handed to the view model, the
// saved connections in the FTP menu, the panels' disconnect buttons, and disconnecting
// the remote panels before the window closes.

#include "app/controllers/ConnectionController.h"
#include "app/viewmodels/Command.h"
#include "app/viewmodels/CommandRegistry.h"
#include "app/viewmodels/MainWindowViewModel.h"
#include "app/viewmodels/MainWindowViewModelParts.h"
#include "app/viewmodels/RemotePanels.h"
#include "app/views/MainWindow.h"
#include "app/views/MainWindowConnectionDialogs.h"
#include "app/views/panels/FilePanelView.h"

#include <QAction>
#include <QMenu>
#include <QPointer>

namespace qb {

void MainWindow::attachConnections() {
    viewModel_->parts().remotes->attach(connectionDialogs_, credentials_);
    for (FilePanelView* view : {leftView_, rightView_}) {
        connect(view, &FilePanelView::disconnectRequested, this, [this, view] {
            if (FilePanelViewModel* panel = view->viewModel())
                viewModel_->keep(viewModel_->parts().remotes->disconnectPanelAsync(panel));
        });
    }
    connect(viewModel_->parts().remotes, &RemotePanels::savedConnectionLabelsChanged, this,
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
    const QStringList labels = viewModel_->parts().remotes->savedConnectionLabels();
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

Task<void> MainWindow::disconnectThenCloseAsync() {
    remoteDisconnecting_ = true;
    std::exception_ptr failure;
    try {
        auto disconnecting = viewModel_->parts().remotes->disconnectRemotePanelsAsync();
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
    closeAgainSoon();
    if (failure)
        std::rethrow_exception(failure);
}

} // namespace qb
