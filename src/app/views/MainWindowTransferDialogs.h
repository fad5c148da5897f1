#pragma once

#include "app/controllers/ITransferDialogs.h"
#include "app/views/MainWindowExecutionDialogs.h"

namespace qb {

// The transfer seam of a main window: the copy/move dialog and the archive password
// question over it, on top of what a running transfer shows, and the clipboard text of
// the transfer flows.
class MainWindowTransferDialogs final : public MainWindowExecutionDialogs, public ITransferDialogs {
    Q_OBJECT

public:
    MainWindowTransferDialogs(QWidget* window, QList<QWidget*> transferControls,
                              std::function<void()> restoreFocus);

    Task<bool> showCopyDialogAsync(std::shared_ptr<CopyViewModel> model) override;
    // Over the visible archive-opening window when there is one.
    Task<std::optional<QString>>
    askArchivePasswordAsync(std::shared_ptr<ArchivePasswordViewModel> model) override;
    Task<void> copyToClipboardAsync(QString text) override;
};

} // namespace qb
