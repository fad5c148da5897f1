// Saving the open archives before MainWindow closes.

#include "app/services/OperationHost.h"
#include "app/viewmodels/MainWindowViewModel.h"
#include "app/viewmodels/MainWindowViewModelParts.h"
#include "app/viewmodels/PanelArchives.h"
#include "app/viewmodels/RuntimeSettings.h"
#include "app/views/MainWindow.h"

#include <QTimer>

namespace qb {

Task<void> MainWindow::shutdownThenCloseAsync() {
    if (shutdownRunning_)
        co_return;
    shutdownRunning_ = true;
    bool closed = false;
    try {
        if (viewModel_->operations()->isShuttingDown()) {
            // The process ends: nobody may be there to answer, and what cannot be written
            // stays for the next start.
            auto closing = viewModel_->parts().archives->closeChainsForQuitAsync();
            co_await std::move(closing);
            closed = true;
        } else {
            auto closing = viewModel_->parts().archives->closeChainsAsync();
            closed = co_await std::move(closing);
        }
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
    closeAgainSoon();
}

void MainWindow::closeAgainSoon() {
    QTimer::singleShot(0, this, [this] { close(); });
}

// Asked for the open windows only: a window leaves the list in the same step of its close
// that disposes its view model.
void MainWindow::saveSettingsNow() {
    const QPoint frame = pos();
    viewModel_->setWindowGeometry(width(), height(), frame.x(), frame.y());
    if (splitterApplied_)
        viewModel_->updateSplitterSizes(readSplitterSizes());
    viewModel_->keep(viewModel_->parts().runtimeSettings->saveRuntimeConfigAsync());
}

void MainWindow::offerLeftArchives() {
    viewModel_->keep(viewModel_->parts().archives->offerLeftWorkFoldersAsync(),
                     QStringLiteral("error.archive_save"));
}

} // namespace qb
