// Saved connections and terminals as panel content: one-line forwards to PanelSavedItems.
#include "app/viewmodels/MainWindowViewModel.h"
#include "app/viewmodels/MainWindowViewModelParts.h"
#include "app/viewmodels/PanelSavedItems.h"

namespace qb {

void MainWindowViewModel::showPanelContent(FilePanelViewModel* panel, PanelContent content) {
    parts_->savedItems->showPanelContent(panel, content);
}

void MainWindowViewModel::setPanelContent(FilePanelViewModel* panel, PanelContent content) {
    parts_->savedItems->setPanelContent(panel, content);
}

void MainWindowViewModel::refreshPanelItems() {
    if (parts_ && parts_->savedItems)
        parts_->savedItems->refreshPanelItems();
}

void MainWindowViewModel::refreshPanelItems(FilePanelViewModel* panel, std::optional<int> cursorRow,
                                            const std::function<bool(const PanelItem&)>& match) {
    parts_->savedItems->refreshPanelItems(panel, cursorRow, match);
}

PanelItem MainWindowViewModel::connectionItem(const FtpConnectionInfo& connection, int index) {
    return PanelSavedItems::connectionItem(connection, index);
}

PanelItem MainWindowViewModel::terminalItem(const TerminalConnectionInfo& terminal, int index) {
    return PanelSavedItems::terminalItem(terminal, index);
}

std::function<bool(const PanelItem&)> MainWindowViewModel::isSavedItemRow(int index) {
    return PanelSavedItems::isSavedItemRow(index);
}

std::function<bool(const PanelItem&)> MainWindowViewModel::isCategoryRow(const QString& name) {
    return PanelSavedItems::isCategoryRow(name);
}

void MainWindowViewModel::enterPanelCategory(FilePanelViewModel* panel, const QString& category) {
    parts_->savedItems->enterPanelCategory(panel, category);
}

void MainWindowViewModel::leavePanelCategory(FilePanelViewModel* panel) {
    parts_->savedItems->leavePanelCategory(panel);
}

Task<void> MainWindowViewModel::activatePanelItemAsync(FilePanelViewModel* panel, int row) {
    return parts_->savedItems->activatePanelItemAsync(panel, row);
}

Task<void> MainWindowViewModel::movePanelItemAsync(FilePanelViewModel* panel, PanelItem item,
                                                          QString category) {
    return parts_->savedItems->movePanelItemAsync(panel, std::move(item), std::move(category));
}

Task<void> MainWindowViewModel::showPanelItemInfoAsync(FilePanelViewModel* panel) {
    return parts_->savedItems->showPanelItemInfoAsync(panel);
}

Task<void> MainWindowViewModel::editPanelItemAsync(FilePanelViewModel* panel) {
    return parts_->savedItems->editPanelItemAsync(panel);
}

Task<void> MainWindowViewModel::newPanelItemAsync(FilePanelViewModel* panel) {
    return parts_->savedItems->newPanelItemAsync(panel);
}

Task<void> MainWindowViewModel::newPanelCategoryAsync(FilePanelViewModel* panel) {
    return parts_->savedItems->newPanelCategoryAsync(panel);
}

Task<void> MainWindowViewModel::deletePanelItemAsync(FilePanelViewModel* panel) {
    return parts_->savedItems->deletePanelItemAsync(panel);
}

QList<ContextMenuItem> MainWindowViewModel::buildPanelItemsContextMenu(FilePanelViewModel* panel,
                                                                       std::optional<int> row) {
    return parts_->savedItems->buildPanelItemsContextMenu(panel, row);
}

Task<bool> MainWindowViewModel::ensurePanelShowsFilesAsync(FilePanelViewModel* panel,
                                                                  bool restoreFocus) {
    return parts_->savedItems->ensurePanelShowsFilesAsync(panel, restoreFocus);
}

Task<void>
MainWindowViewModel::whenOtherPanelShowsFilesAsync(std::function<Task<void>()> action) {
    return parts_->savedItems->whenOtherPanelShowsFilesAsync(std::move(action));
}

} // namespace qb
