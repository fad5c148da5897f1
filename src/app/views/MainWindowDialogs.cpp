// Saving the open archives before MainWindow closes.

#include "app/viewmodels/MainWindowViewModel.h"
#include "app/viewmodels/MainWindowViewModelParts.h"
#include "app/viewmodels/PanelArchives.h"
#include "app/views/MainWindow.h"

namespace qb {

Task<void> MainWindow::shutdownThenCloseAsync() {
    if (shutdownRunning_)
        co_return;
    shutdownRunning_ = true;
    bool closed = false;
    try {
        auto closing = viewModel_->parts().archives->closeChainsAsync();
        closed = co_await std::move(closing);
    } catch (...) {
        shutdownRunning_ = false;
        throw;
    }
    shutdownRunning_ = false;
    if (!closed) {
        restoreActivePanelFocus();
        co_return;
    }
    closeConfirmed_ = true;
    close();
}

} // namespace qb
