#pragma once

#include "app/controllers/FunctionFlowFrame.h"
#include "app/viewmodels/Task.h"
#include "core/filesystems/FileEntry.h"

#include <QObject>

#include <memory>
#include <optional>

namespace qb {

class EntryStatsViewModel;
class FilePanelViewModel;
class IEntryStatisticsDialogs;
class IFunctionWindow;
class ITransferDialogs;

// Entry statistics: a file is measured at once, a directory behind the cancellable
// working window that counts as it goes; the report opens in the statistics window, and
// a subdirectory activated there opens in the panel the report came from.
class EntryStatisticsController final : public QObject {
    Q_OBJECT

public:
    // Null arguments are argument errors naming "window", "dialogs" and "functionDialogs".
    EntryStatisticsController(IFunctionWindow* window, ITransferDialogs* dialogs,
                              IEntryStatisticsDialogs* functionDialogs, QObject* parent = nullptr);

    // Statistics of the active panel's cursor entry, or of its directory without one.
    Task<void> entryStatisticsAsync();
    // A file is measured at once; a directory (the panel's own without an entry) behind
    // the cancellable working window. The report opens in the statistics window. A null
    // panel is an argument error naming "panel".
    Task<void> showEntryStatisticsAsync(FilePanelViewModel* panel, std::optional<FileEntry> entry);
    // The statistics window, modal; a subdirectory the user activated in it then opens
    // in the panel the report came from (none: nothing opens).
    Task<void> showStatsWindowAsync(std::shared_ptr<EntryStatsViewModel> model, FilePanelViewModel* panel);

private:
    FunctionFlowFrame frame_;
    IEntryStatisticsDialogs* functionDialogs_;
};

} // namespace qb
