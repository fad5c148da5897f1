/*
 * Presents what an operation shows while it runs, over one owner widget that is also this object's
 * parent. Preparation and progress hand over their models and give the caller nothing to await;
 * the message and failed-transfers calls suspend until their window's task completes. Switching
 * the controls and restoring focus are separate calls, so the caller decides when each happens.
 */
#include "app/views/MainWindowExecutionDialogs.h"

#include "app/viewmodels/FailedTransfersViewModel.h"
#include "app/views/FailedTransfersWindow.h"
#include "app/views/MessageWindow.h"
#include "app/views/TransferPreparationWindow.h"
#include "app/views/TransferProgressWindow.h"
#include "core/Exception.h"

#include <QWidget>

namespace qb {

MainWindowExecutionDialogs::MainWindowExecutionDialogs(QWidget* window, QList<QWidget*> transferControls,
                                                       std::function<void()> restoreFocus)
    : QObject(window), window_(window), transferControls_(std::move(transferControls)),
      restoreFocus_(std::move(restoreFocus)) {
    if (!window)
        throw ArgumentNullException(QStringLiteral("window"));
    // The member is tested because the parameter has already been moved from and no longer tells
    // what was passed.
    if (!restoreFocus_)
        throw ArgumentNullException(QStringLiteral("restoreFocus"));
}

void MainWindowExecutionDialogs::showPreparation(const std::shared_ptr<TransferPreparationViewModel>& model) {
    TransferPreparationWindow::show(window_, model);
}

void MainWindowExecutionDialogs::showProgress(const std::shared_ptr<TransferProgressViewModel>& model) {
    TransferProgressWindow::show(window_, model);
}

Task<int> MainWindowExecutionDialogs::showMessageAsync(QString title, QString message,
                                                       std::optional<QStringList> buttons, int defaultIndex,
                                                       int cancelIndex, MessageIcon icon) {
    // No button list and an empty one reach the message window alike, as an empty list.
    const QStringList labels = buttons.value_or(QStringList());
    auto shown = MessageWindow::showAsync(window_, title, message, labels, defaultIndex, cancelIndex, icon);
    const int index = co_await std::move(shown);
    co_return index;
}

Task<> MainWindowExecutionDialogs::showFailedTransfersAsync(std::shared_ptr<FailedTransfersViewModel> model) {
    auto shown = FailedTransfersWindow::showAsync(window_, std::move(model));
    co_await std::move(shown);
}

// Sets one flag on each listed control and keeps no count: after two calls with false, a single
// call with true enables them all again.
void MainWindowExecutionDialogs::setTransferControlsEnabled(bool enabled) {
    for (QWidget* control : std::as_const(transferControls_))
        control->setEnabled(enabled);
}

void MainWindowExecutionDialogs::restoreActivePanelFocus() {
    restoreFocus_();
}

} // namespace qb
