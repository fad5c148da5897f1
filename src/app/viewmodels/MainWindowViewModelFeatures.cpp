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

Task<QList<ContextMenuItem>> MainWindowViewModel::buildContextMenuAsync(FilePanelViewModel* panel,
                                                                        std::optional<FileEntry> entry) {
    return parts_->contextMenu->buildAsync(panel, std::move(entry));
}
void MainWindowViewModel::setEntryMenuScopes(EntryMenuScopes scopes) {
    if (!scopes.volumeMenuItems) {
        VolumeMenuFlow* volumes = parts_->volumes;
        scopes.volumeMenuItems = [volumes](QString path) {
            return volumes->volumeMenuItemsAsync(std::move(path));
        };
    }
    parts_->contextMenu->setScopes(std::move(scopes));
}

// --- Volumes (VolumeMenuFlow) ------------------------------------------------------------------

VolumeMenuFlow* MainWindowViewModel::volumes() const {
    return parts_->volumes;
}
void MainWindowViewModel::inlineRename() {
    if (isActivePanelFiles())
        activePanel()->startInlineRename();
}
Task<void> MainWindowViewModel::showDirectoryPropertiesAsync(FilePanelViewModel* panel,
                                                             std::optional<FileEntry> entry) {
    if (DiscTemplatesController* discTemplates =
            parts_->controllers->functionControllers().get<DiscTemplatesController>())
        return discTemplates->showDirectoryPropertiesAsync(panel, std::move(entry));
    return done();
}

// --- Entry statistics (EntryStatisticsController) ------------------------------------------------

Task<void> MainWindowViewModel::showEntryStatisticsAsync(FilePanelViewModel* panel,
                                                         std::optional<FileEntry> entry) {
    if (!panel)
        throw ArgumentNullException(QStringLiteral("panel"));
    EntryStatisticsController* functions =
        parts_->controllers->functionControllers().get<EntryStatisticsController>();
    // A key or menu command may still arrive while the window is being disposed.
    if (!functions || isDisposed())
        return done();
    return functions->showEntryStatisticsAsync(panel, std::move(entry));
}

// --- Controllers (FlowControllers) --------------------------------------------------------------

FlowControllers* MainWindowViewModel::controllers() const {
    return parts_->controllers;
}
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
