/*
 * Shows the copy dialog and the archive password question, each returning the answer of its
 * window, and puts text on the clipboard. The transfer controls and the focus callback are only
 * handed on to the base class.
 */
#include "app/views/MainWindowTransferDialogs.h"

#include "app/viewmodels/ArchivePasswordViewModel.h"
#include "app/viewmodels/CopyViewModel.h"
#include "app/views/ArchivePasswordWindow.h"
#include "app/views/CopyWindow.h"
#include "app/views/TransferPreparationWindow.h"

#include <QClipboard>
#include <QGuiApplication>

namespace qb {

MainWindowTransferDialogs::MainWindowTransferDialogs(QWidget* window, QList<QWidget*> transferControls,
                                                     std::function<void()> restoreFocus)
    : MainWindowExecutionDialogs(window, std::move(transferControls), std::move(restoreFocus)) {}

Task<bool> MainWindowTransferDialogs::showCopyDialogAsync(std::shared_ptr<CopyViewModel> model) {
    auto shown = CopyWindow::showAsync(window(), std::move(model));
    const bool accepted = co_await std::move(shown);
    co_return accepted;
}

Task<std::optional<QString>>
MainWindowTransferDialogs::askArchivePasswordAsync(std::shared_ptr<ArchivePasswordViewModel> model) {
    // The archive-opening window is modal: the question must come over it, not under it.
    QWidget* owner = window();
    // The main window stays the owner unless one of its direct children is a visible preparation
    // window. A hidden one is passed over, and if several are visible the last one found becomes
    // the owner.
    for (auto* preparation : window()->findChildren<TransferPreparationWindow*>(Qt::FindDirectChildrenOnly)) {
        if (preparation->isVisible())
            owner = preparation;
    }
    auto asking = ArchivePasswordWindow::showAsync(owner, std::move(model));
    std::optional<QString> answer = co_await std::move(asking);
    co_return answer;
}

Task<void> MainWindowTransferDialogs::copyToClipboardAsync(QString text) {
    // Without a clipboard the call does nothing and still completes normally. Nothing is awaited
    // here; the co_return is what makes the method a coroutine with a Task to return.
    if (QClipboard* clipboard = QGuiApplication::clipboard())
        clipboard->setText(text);
    co_return;
}

} // namespace qb
