#pragma once

#include "app/controllers/IEntryStatisticsDialogs.h"

#include <QPointer>

namespace qb {

class MainWindow;

// The entry statistics seam of a main window: the statistics window, modal over it.
class MainWindowEntryStatisticsDialogs final : public IEntryStatisticsDialogs {
public:
    // A null window is an argument error naming "window".
    explicit MainWindowEntryStatisticsDialogs(MainWindow* window);

    Task<void> showEntryStatisticsAsync(std::shared_ptr<EntryStatsViewModel> model) override;

private:
    QPointer<MainWindow> window_;
};

} // namespace qb
