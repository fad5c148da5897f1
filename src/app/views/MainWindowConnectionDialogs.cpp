/*
 * Opens the connection windows over the owner window and keeps a table from each connecting model
 * to its visible window. showConnecting fills the table and askOverConnectingAsync looks the
 * window up there, so a question can be asked only after its connecting window was shown. The
 * connect form, the manager and the category prompt go through helpers of the base class, which
 * take the parts that differ as a type or a factory.
 */
#include "app/views/MainWindowConnectionDialogs.h"

#include "app/viewmodels/ConnectingViewModel.h"
#include "app/viewmodels/MainWindowViewModel.h"
#include "app/viewmodels/RemoteOperationSessionViewModel.h"
#include "app/views/ConnectWindow.h"
#include "app/views/ConnectingWindow.h"
#include "app/views/ManageConnectionsWindow.h"
#include "app/views/MessageWindow.h"
#include "app/views/RemoteOperationSessionWindow.h"
#include "core/loc/Loc.h"
#include "core/loc/MenuText.h"

namespace qb {

MainWindowConnectionDialogs::MainWindowConnectionDialogs(QWidget* window,
                                                         const MainWindowViewModel* viewModel)
    : MainWindowSavedDialogs(window, viewModel) {}

void MainWindowConnectionDialogs::showConnecting(const std::shared_ptr<ConnectingViewModel>& model) {
    if (!model)
        return;
    ConnectingViewModel* key = model.get();
    // Held by QPointer, so a window deleted later reads as null instead of dangling.
    QPointer<ConnectingWindow> shown = ConnectingWindow::show(window(), key);
    if (!shown)
        return;
    connectingWindows_.insert(key, shown);
    // The key is used only as an address and never dereferenced, so this works even if the model
    // has gone. With this object as context, the handler no longer runs once the table's owner is
    // destroyed.
    connect(shown, &QObject::destroyed, this, [this, key] { connectingWindows_.remove(key); });
}

Task<bool> MainWindowConnectionDialogs::askOverConnectingAsync(ConnectingViewModel* model, QString title,
                                                               QString message, MessageIcon icon) {
    QPointer<ConnectingWindow> over = connectingWindows_.value(model);
    // Without a visible window nothing is asked, and the caller gets the same false as for No.
    if (!over || !over->isVisible())
        co_return false;
    const QStringList buttons{MenuText::strip(Loc::tr(QStringLiteral("common.yes"))),
                              MenuText::strip(Loc::tr(QStringLiteral("common.no")))};
    auto asked = MessageWindow::showAsync(over, title, message, buttons, 1, 1, icon);
    const int answer = co_await std::move(asked);
    // Yes stands first in the list, so answer 0 gives true; 1 (No) or any other value gives false.
    co_return answer == 0;
}

void MainWindowConnectionDialogs::showRemoteSession(
    const std::shared_ptr<RemoteOperationSessionViewModel>& session) {
    RemoteOperationSessionWindow::show(window(), session);
}

Task<std::optional<FtpConnectionInfo>>
MainWindowConnectionDialogs::showConnectDialogAsync(std::optional<FtpConnectionInfo> connection) {
    // The categories are read from the settings at each call, so a later form sees those changed
    // meanwhile.
    return showFormAsync<ConnectWindow>(std::move(connection), viewModel()->settings().connectionCategories);
}

Task<void> MainWindowConnectionDialogs::showManageConnectionsAsync(ManageConnectionsViewModel* model) {
    // The lambda captures the bare model pointer, so the model must still exist when the factory
    // runs.
    return showManagerAsync([model](QWidget* owner, IFileOpenDialog* picker) -> ManageSavedWindow* {
        return ManageConnectionsWindow::create(owner, model, picker);
    });
}

Task<std::optional<QString>>
MainWindowConnectionDialogs::askCategoryNameAsync(QString title, QStringList categories,
                                                  std::optional<QString> currentName) {
    return askCategoryNameOverWindowAsync(std::move(title), std::move(categories), std::move(currentName));
}

} // namespace qb
