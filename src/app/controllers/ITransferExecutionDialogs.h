#pragma once

#include "app/viewmodels/MessageRequest.h"

#include <QStringList>
#include <memory>
#include <optional>
#include "app/viewmodels/Task.h"

namespace qb {

class FailedTransfersViewModel;
class TransferPreparationViewModel;
class TransferProgressViewModel;

// The only way a running transfer or file operation reaches a window. The main window
// implements it, and so does the separate-session window; controllers never see a
// widget. Models are shared so that a window may keep its model until it has closed.
class ITransferExecutionDialogs {
public:
    virtual ~ITransferExecutionDialogs() = default;

    // Shows the model and returns at once; the window closes itself on closeRequested.
    virtual void showPreparation(const std::shared_ptr<TransferPreparationViewModel>& model) = 0;
    virtual void showProgress(const std::shared_ptr<TransferProgressViewModel>& model) = 0;
    // No buttons: one "common.ok". The pressed index, or a value outside the buttons
    // when the box was closed without one.
    virtual Task<int> showMessageAsync(QString title, QString message,
                                              std::optional<QStringList> buttons, int defaultIndex,
                                              int cancelIndex, MessageIcon icon) = 0;
    // Yes and No, No the default and the cancel answer; true only for Yes.
    virtual Task<bool> askYesNoAsync(QString title, QString message, MessageIcon icon);
    // Completes when the window is done.
    virtual Task<> showFailedTransfersAsync(std::shared_ptr<FailedTransfersViewModel> model) = 0;
    // Off while a transfer scans or runs: the panels and the command bar.
    virtual void setTransferControlsEnabled(bool enabled) = 0;
    virtual void restoreActivePanelFocus() = 0;
};

} // namespace qb
