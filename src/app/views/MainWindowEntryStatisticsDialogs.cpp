/*
 * Shows the entry statistics over the main window and returns that window's task, which carries no
 * result.
 */
#include "app/views/MainWindowEntryStatisticsDialogs.h"

#include "app/viewmodels/EntryStatsViewModel.h"
#include "app/views/EntryStatsWindow.h"
#include "app/views/MainWindow.h"
#include "core/Exception.h"

namespace qb {

MainWindowEntryStatisticsDialogs::MainWindowEntryStatisticsDialogs(MainWindow* window) : window_(window) {
    if (!window)
        throw ArgumentNullException(QStringLiteral("window"));
}

Task<void>
MainWindowEntryStatisticsDialogs::showEntryStatisticsAsync(std::shared_ptr<EntryStatsViewModel> model) {
    // The caller's share of the model moves into the call; this object keeps no reference to it.
    return EntryStatsWindow::showAsync(window_, std::move(model));
}

} // namespace qb
