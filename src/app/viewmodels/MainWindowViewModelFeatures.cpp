// The hand-overs of MainWindowViewModel to its controllers, the entry statistics and the
// context menu; the preconditions and the work live in those parts (see
// MainWindowViewModelParts.h).

#include "app/controllers/ConnectionController.h"
#include "app/controllers/DiscTemplatesController.h"
#include "app/controllers/EntryStatisticsController.h"
#include "app/viewmodels/EntryContextMenuBuilder.h"
#include "app/viewmodels/FilePanelViewModel.h"
#include "app/viewmodels/FlowControllers.h"
#include "app/viewmodels/MainWindowViewModelParts.h"
#include "app/viewmodels/VolumeMenuFlow.h"
#include "app/viewmodels/WindowDragDrop.h"
#include "core/Exception.h"

namespace qb {

namespace {

Task<void> done() {
    co_return;
}

} // namespace

// --- Context menu (EntryContextMenuBuilder) ------------------------------------------------------

// --- Volumes (VolumeMenuFlow) ------------------------------------------------------------------

// --- Controllers (FlowControllers) --------------------------------------------------------------

TransferController* MainWindowViewModel::transferController() const {
    return parts_->controllers->transferController();
}
FileOperationsController* MainWindowViewModel::fileOperationsController() const {
    return parts_->controllers->fileOperationsController();
}
ILanService* MainWindowViewModel::lanService() const {
    return parts_->controllers->lanService();
}
void MainWindowViewModel::onPanelPasteRequested(FilePanelViewModel* panel) {
    if (!isPanelOfThisWindow(panel) || disposed_)
        return;
    setActive(panel);
    keep(parts_->controllers->pasteFromClipboardAsync(), QStringLiteral("error.paste_clipboard"));
}
Task<bool> MainWindowViewModel::pasteLocalPathsAsync(QStringList paths, FilePanelViewModel* panel) {
    if (!panel)
        throw ArgumentNullException(QStringLiteral("panel"));
    // The drop flow's body: nested and already present entries are left out, duplicate
    // names are refused, and the copy dialog asks for the target.
    return parts_->dragDrop->transferLocalPathsAsync(std::move(paths), panel, panel->fileSystem(),
                                                     panel->path(), -1, DropOperation::Copy, true, false);
}

} // namespace qb
