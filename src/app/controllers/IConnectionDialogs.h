#pragma once

#include "app/viewmodels/MessageRequest.h"
#include "core/configuration/FtpConnectionInfo.h"

#include <QString>
#include <QStringList>
#include <memory>
#include <optional>
#include "app/viewmodels/Task.h"

namespace qb {

class ConnectingViewModel;
class ManageConnectionsViewModel;
class RemoteOperationSessionViewModel;

// The window's seam for the connection flow: the connecting window, and the questions
// a connection asks while it opens (an unknown host key, a certificate that failed
// verification), shown over that connecting window; and the windows of separate
// remote sessions.
class IConnectionDialogs {
public:
    virtual ~IConnectionDialogs() = default;

    // Opens the connecting window modally over the main window and returns at once.
    virtual void showConnecting(const std::shared_ptr<ConnectingViewModel>& model) = 0;
    // Yes and No over the connecting window of the model, No the default and the
    // answer to Escape; false when that window is no longer open.
    virtual Task<bool> askOverConnectingAsync(ConnectingViewModel* model, QString title,
                                                     QString message, MessageIcon icon) = 0;
    // Shows a separate session in a window of its own, which starts its run once.
    virtual void showRemoteSession(const std::shared_ptr<RemoteOperationSessionViewModel>& session) = 0;
    // The connect dialog over the main window with its categories and key picker: the
    // accepted connection, or none when cancelled. Without a window: none.
    virtual Task<std::optional<FtpConnectionInfo>>
    showConnectDialogAsync(std::optional<FtpConnectionInfo>) {
        co_return std::nullopt;
    }
    // The connection manager over the model, modal; completes when it closed.
    virtual Task<void> showManageConnectionsAsync(ManageConnectionsViewModel*) { co_return; }
    // The category-name prompt with its duplicate rule: the trimmed name, or none.
    virtual Task<std::optional<QString>> askCategoryNameAsync(QString, QStringList,
                                                                     std::optional<QString>) {
        co_return std::nullopt;
    }
};

} // namespace qb
