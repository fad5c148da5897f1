#pragma once

#include "core/configuration/FtpConnectionInfo.h"

#include "app/viewmodels/Task.h"
#include "app/views/ManageSavedWindow.h"
#include <functional>
#include <optional>

namespace qb {

class IFileOpenDialog;
class ManageConnectionsViewModel;

// The connection manager: the saved connections with Connect, Edit, Delete and Close.
// Edit opens the connect dialog over it. It keeps its size (520 x 360).
class ManageConnectionsWindow : public ManageSavedWindow {
    Q_OBJECT

public:
    using Editor = std::function<Task<std::optional<FtpConnectionInfo>>(FtpConnectionInfo)>;

    // Missing arguments are argument errors naming "owner" and "viewModel".
    static ManageConnectionsWindow* create(QWidget* owner, ManageConnectionsViewModel* viewModel,
                                           IFileOpenDialog* picker);

    // The connect dialog the Edit button opens; tests answer it through this hook.
    Editor editor;
    Task<void> editSelectedAsync() override;

protected:
    void showEvent(QShowEvent* event) override;

private:
    ManageConnectionsWindow(QWidget* owner, ManageConnectionsViewModel* viewModel, IFileOpenDialog* picker);

    ManageConnectionsViewModel* viewModel_;
};

} // namespace qb
