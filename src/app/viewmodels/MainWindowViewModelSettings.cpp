// The settings side of MainWindowViewModel: what its controllers ask of the window's
// settings goes to RuntimeSettings; an import's shortcuts become the window's own here.

#include "app/viewmodels/MainWindowViewModelParts.h"
#include "app/viewmodels/PanelSavedItems.h"
#include "app/viewmodels/RemotePanels.h"
#include "app/viewmodels/RuntimeSettings.h"
#include "app/viewmodels/SettingsViewModel.h"
#include "app/viewmodels/TableColumnsViewModel.h"
#include "app/viewmodels/WindowConfiguration.h"
#include "app/viewmodels/WorkerTask.h"
#include "core/shortcuts/Shortcuts.h"

namespace qb {

void MainWindowViewModel::scheduleSave() {
    // A width change or another request that arrives once the window is disposed schedules
    // nothing, and the parts are not touched.
    if (disposed_)
        return;
    parts_->configuration->scheduleSave();
}

void MainWindowViewModel::setShowHiddenFiles(bool value) {
    parts_->runtimeSettings->setShowHiddenFiles(value);
}

void MainWindowViewModel::setFfmpegPath(const QString& path) {
    parts_->runtimeSettings->setFfmpegPath(path);
}

// Not a coroutine itself: the settings are moved into the part's task, which is handed straight
// back for the caller to await.
Task<void> MainWindowViewModel::applySettingsAsync(Settings accepted) {
    return parts_->runtimeSettings->applySettingsAsync(std::move(accepted));
}

Task<void> MainWindowViewModel::recordSyncOperationAsync(bool isExport, QString path, QDateTime time) {
    return parts_->runtimeSettings->recordSyncOperationAsync(isExport, std::move(path), std::move(time));
}

Task<void> MainWindowViewModel::applyImportedSettingsAsync(Settings imported) {
    // After disposal the import is dropped whole: neither the values nor the shortcuts change.
    if (disposed_)
        co_return;
    // The copy replaced holds every saved connection: it is freed on a worker.
    WorkerTask::release(std::exchange(parts_->configuration->values(), imported));
    // The map is replaced before the command bar is updated and the signal goes out, so whoever
    // reads it in response finds the imported shortcuts.
    shortcutMap_ = ShortcutMap::fromSettings(imported.shortcuts, Shortcuts::isMacOS());
    updateCommandBarShortcuts();
    Q_EMIT keyboardShortcutsChanged();
    // Through the dialog's model, so that the values are normalised as if accepted there.
    Settings accepted = imported;
    // The target starts as a full copy of the import, so a field the dialog's model does not write
    // keeps its imported value.
    SettingsViewModel(imported).apply(accepted);
    auto applying = parts_->runtimeSettings->applySettingsAsync(std::move(accepted));
    co_await std::move(applying);
    // Labels are refreshed only once the settings have been applied; an error from that step
    // leaves the function before this point.
    parts_->remotes->refreshLabels();
    if (PanelSavedItems* items = parts_->savedItems)
        items->refreshPanelItems();
}

void MainWindowViewModel::setUpColumnSets() {
    const DialogsSettings& dialogs = parts_->configuration->values().dialogs;
    searchChangesColumns_ = new SearchChangesColumnsViewModel(this);
    searchChangesReviewColumns_ = new SearchChangesReviewColumnsViewModel(this);
    // The saved widths go in before widthsChanged is connected below, so restoring them does not
    // itself schedule a save.
    searchChangesColumns_->applyWidths(dialogs.searchChangesColumnWidths);
    searchChangesReviewColumns_->applyWidths(dialogs.searchChangesReviewColumnWidths);
    // The casts give both pointers one common type, without which the element type of the braced
    // list could not be deduced.
    for (TableColumnsViewModel* set : {static_cast<TableColumnsViewModel*>(searchChangesColumns_),
                                       static_cast<TableColumnsViewModel*>(searchChangesReviewColumns_)})
        connect(set, &TableColumnsViewModel::widthsChanged, this, &MainWindowViewModel::scheduleSave);
}

// Usable only after setUpColumnSets has run, which creates the object.
SearchChangesColumnsViewModel* MainWindowViewModel::searchChangesColumns() const {
    return searchChangesColumns_;
}

SearchChangesReviewColumnsViewModel* MainWindowViewModel::searchChangesReviewColumns() const {
    return searchChangesReviewColumns_;
}

} // namespace qb
