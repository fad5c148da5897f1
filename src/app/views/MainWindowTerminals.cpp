// The terminal seam of MainWindow: the terminal dialog and the terminal manager, both
// modal over this window with its key picker.

#include "app/viewmodels/MainWindowViewModel.h"
#include "app/views/MainWindow.h"
#include "app/views/StorageProviderFileOpen.h"
#include "app/views/TerminalConnectionWindow.h"
#include "app/views/TerminalManageWindow.h"

namespace qb {

Task<std::optional<TerminalConnectionInfo>>
MainWindow::showTerminalConnectionAsync(std::optional<TerminalConnectionInfo> connection) {
    // The picker lives in this frame until the dialog has closed.
    StorageProviderFileOpen picker(this);
    auto showing = TerminalConnectionWindow::showAsync(this, std::move(connection), &picker,
                                                       viewModel_->settings().terminalCategories);
    std::optional<TerminalConnectionInfo> accepted = co_await std::move(showing);
    co_return accepted;
}

Task<void> MainWindow::showManageTerminalsAsync(TerminalManageViewModel* model) {
    StorageProviderFileOpen picker(this);
    auto showing = TerminalManageWindow::showAsync(this, model, &picker);
    co_await std::move(showing);
}

} // namespace qb
