#pragma once

#include "core/configuration/TerminalConnectionInfo.h"

#include "app/viewmodels/Task.h"
#include "app/views/ManageSavedWindow.h"
#include <functional>
#include <optional>

namespace qb {

class IFileOpenDialog;
class TerminalManageViewModel;

// The terminal manager: the saved SSH and Telnet connections with Add, Connect, Edit,
// Delete and Close. Add and Edit open the terminal dialog over it. It opens at 520 x
// 360, shrunk to a smaller screen but never below 480 wide.
class TerminalManageWindow : public ManageSavedWindow {
    Q_OBJECT

public:
    using Editor =
        std::function<Task<std::optional<TerminalConnectionInfo>>(std::optional<TerminalConnectionInfo>)>;

    // Missing arguments are argument errors naming "owner" and "viewModel".
    static TerminalManageWindow* create(QWidget* owner, TerminalManageViewModel* viewModel,
                                        IFileOpenDialog* picker);

    // The terminal dialog that Add and Edit open, owned by this window.
    Editor editor;
    Task<void> addAsync();
    Task<void> editSelectedAsync() override;

protected:
    void showEvent(QShowEvent* event) override;
    void deleted() override { refocusList(); }

private:
    TerminalManageWindow(QWidget* owner, TerminalManageViewModel* viewModel, IFileOpenDialog* picker);
    void refocusList();

    TerminalManageViewModel* viewModel_;
};

} // namespace qb
