#include "app/views/MainWindowConnectionDialogs.h"

#include "app/controllers/PanelCategories.h"
#include "app/viewmodels/ConnectingViewModel.h"
#include "app/viewmodels/MainWindowViewModel.h"
#include "app/viewmodels/RemoteOperationSessionViewModel.h"
#include "app/views/ConnectWindow.h"
#include "app/views/ConnectingWindow.h"
#include "app/views/ManageConnectionsWindow.h"
#include "app/views/MessageWindow.h"
#include "app/views/RemoteOperationSessionWindow.h"
#include "app/views/StorageProviderFileOpen.h"
#include "core/Exception.h"
#include "core/loc/Loc.h"
#include "core/loc/MenuText.h"

namespace qb {

MainWindowConnectionDialogs::MainWindowConnectionDialogs(QWidget* window,
                                                         const MainWindowViewModel* viewModel)
    : QObject(window), window_(window), viewModel_(viewModel) {
    if (!window)
        throw ArgumentNullException(QStringLiteral("window"));
    if (!viewModel)
        throw ArgumentNullException(QStringLiteral("viewModel"));
}

void MainWindowConnectionDialogs::showConnecting(const std::shared_ptr<ConnectingViewModel>& model) {
    if (!model)
        return;
    ConnectingViewModel* key = model.get();
    QPointer<ConnectingWindow> window = ConnectingWindow::show(window_, key);
    if (!window)
        return;
    connectingWindows_.insert(key, window);
    connect(window, &QObject::destroyed, this, [this, key] { connectingWindows_.remove(key); });
}

Task<bool> MainWindowConnectionDialogs::askOverConnectingAsync(ConnectingViewModel* model, QString title,
                                                               QString message, MessageIcon icon) {
    QPointer<ConnectingWindow> over = connectingWindows_.value(model);
    if (!over || !over->isVisible())
        co_return false;
    const QStringList buttons{MenuText::strip(Loc::tr(QStringLiteral("common.yes"))),
                              MenuText::strip(Loc::tr(QStringLiteral("common.no")))};
    auto asked = MessageWindow::showAsync(over, title, message, buttons, 1, 1, icon);
    const int answer = co_await std::move(asked);
    co_return answer == 0;
}

void MainWindowConnectionDialogs::showRemoteSession(
    const std::shared_ptr<RemoteOperationSessionViewModel>& session) {
    RemoteOperationSessionWindow::show(window_, session);
}

Task<std::optional<FtpConnectionInfo>>
MainWindowConnectionDialogs::showConnectDialogAsync(std::optional<FtpConnectionInfo> connection) {
    // The picker lives in this frame until the dialog has closed.
    StorageProviderFileOpen picker(window_);
    auto showing = ConnectWindow::showAsync(window_, std::move(connection), &picker,
                                            viewModel_->settings().connectionCategories);
    std::optional<FtpConnectionInfo> accepted = co_await std::move(showing);
    co_return accepted;
}

Task<void> MainWindowConnectionDialogs::showManageConnectionsAsync(ManageConnectionsViewModel* model) {
    StorageProviderFileOpen picker(window_);
    auto showing = ManageConnectionsWindow::showAsync(window_, model, &picker);
    co_await std::move(showing);
}

Task<std::optional<QString>>
MainWindowConnectionDialogs::askCategoryNameAsync(QString title, QStringList categories,
                                                  std::optional<QString> currentName) {
    return PanelCategories::askNameAsync(window_, std::move(title), std::move(categories),
                                         std::move(currentName));
}

} // namespace qb
