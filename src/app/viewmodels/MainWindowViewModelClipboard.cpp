// The clipboard paste of MainWindowViewModel: the Edit menu's "paste_clipboard", the
// context menu's item and a panel's paste key all end here and go to the
// file-operations controller.

#include "app/controllers/FileOperationsController.h"
#include "app/viewmodels/FilePanelViewModel.h"
#include "app/viewmodels/MainWindowViewModel.h"

#include <QPointer>

namespace qb {

QCoro::Task<void> MainWindowViewModel::pasteFromClipboardAsync() {
    if (!isActivePanelFiles() || dropInProgress_ || !fileOperationsController_ || disposed_) {
        co_return;
    }
    QPointer<FileOperationsController> controller(fileOperationsController_);
    auto pasting = controller->pasteFromClipboardAsync();
    co_await std::move(pasting);
}

void MainWindowViewModel::onPanelPasteRequested(FilePanelViewModel* panel) {
    if (!isPanelOfThisWindow(panel) || disposed_) {
        return;
    }
    setActive(panel);
    keep(pasteFromClipboardAsync());
}

} // namespace qb
