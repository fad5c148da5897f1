#pragma once

#include "app/controllers/IConnectionDialogs.h"

#include <QHash>
#include <QObject>
#include <QPointer>

class QWidget;

namespace qb {

class ConnectingWindow;
class MainWindowViewModel;

// The connection seam of a main window: the connecting window and the questions asked
// over it, the windows of separate sessions, the connect dialog with the window's
// connection categories, the connection manager and the category-name prompt. It
// remembers each open connecting window by its model, so that a question finds it.
//
// A child of the window: its flows run in the window's task scope, and it outlives the
// controllers that hold it.
class MainWindowConnectionDialogs final : public QObject, public IConnectionDialogs {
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
    QWidget* window_;
    const MainWindowViewModel* viewModel_;
    QHash<ConnectingViewModel*, QPointer<ConnectingWindow>> connectingWindows_;
};

} // namespace qb
