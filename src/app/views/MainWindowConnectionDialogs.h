#pragma once

#include "app/controllers/IConnectionDialogs.h"
#include "app/views/MainWindowSavedDialogs.h"

#include <QHash>
#include <QPointer>

namespace qb {

class ConnectingWindow;

// The connection seam of a main window: the connecting window and the questions asked
// over it, the windows of separate sessions, the connect dialog with the window's
// connection categories, the connection manager and the category-name prompt. It
// remembers each open connecting window by its model, so that a question finds it.
//
// The connect dialog and the manager are shown as the saved terminals' are
// (MainWindowSavedDialogs).
class MainWindowConnectionDialogs final : public MainWindowSavedDialogs, public IConnectionDialogs {
    Q_OBJECT

public:
    // window: the owner of the dialogs (and of this object); viewModel: the window's,
    // whose settings hold the connection categories.
    MainWindowConnectionDialogs(QWidget* window, const MainWindowViewModel* viewModel);

    void showConnecting(const std::shared_ptr<ConnectingViewModel>& model) override;
    Task<bool> askOverConnectingAsync(ConnectingViewModel* model, QString title, QString message,
                                      MessageIcon icon) override;
    void showRemoteSession(const std::shared_ptr<RemoteOperationSessionViewModel>& session) override;
    Task<std::optional<FtpConnectionInfo>>
    showConnectDialogAsync(std::optional<FtpConnectionInfo> connection) override;
    Task<void> showManageConnectionsAsync(ManageConnectionsViewModel* model) override;
    // The prompt of both saved lists' categories.
    Task<std::optional<QString>> askCategoryNameAsync(QString title, QStringList categories,
                                                      std::optional<QString> currentName) override;

private:
    QHash<ConnectingViewModel*, QPointer<ConnectingWindow>> connectingWindows_;
};

} // namespace qb
