#pragma once

#include "core/configuration/FtpConnectionInfo.h"

#include "app/viewmodels/ManageSavedRecordsViewModel.h"
#include <QList>
#include <QString>
#include <functional>
#include <optional>

namespace qb {

// The connection manager's working copy of the saved connections: connect, edit (the
// stored password loaded first) and delete, with the status each leaves. Its caller
// saves the copy when it changed, shows the status it recorded and opens the connection
// chosen. The edit and delete commands of a panel's list use it too, without a window.
// UI thread only.
class ManageConnectionsViewModel final : public ManageSavedRecordsViewModel<FtpConnectionInfo> {
    Q_OBJECT

public:
    using PasswordLoader = std::function<Task<FtpConnectionInfo>(FtpConnectionInfo)>;
    using Editor = std::function<Task<std::optional<FtpConnectionInfo>>(FtpConnectionInfo)>;

    explicit ManageConnectionsViewModel(QList<FtpConnectionInfo> connections, PasswordLoader loader = {},
                                        QObject* parent = nullptr);

    const std::optional<QString>& statusKey() const { return statusKey_; }

    // A missing editor is an argument error naming "editor".
    Task<void> editSelectedAsync(Editor editor, DuplicateNotifier notifier = {});

protected:
    void edited() override { statusKey_ = QStringLiteral("status.ftp_connection_updated"); }
    void deleted() override { statusKey_ = QStringLiteral("status.ftp_connection_deleted"); }

private:
    PasswordLoader loader_;
    std::optional<QString> statusKey_;
};

} // namespace qb
