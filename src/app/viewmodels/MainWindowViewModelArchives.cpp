// The hand-overs of MainWindowViewModel to the archives in its panels (PanelArchives).

#include "app/viewmodels/FilePanelViewModel.h"
#include "app/viewmodels/MainWindowViewModelParts.h"
#include "app/viewmodels/PanelArchives.h"
#include "core/Exception.h"
#include "core/archives/ArchiveFileSystem.h"

namespace qb {

Task<void> MainWindowViewModel::openPanelFileAsync(FilePanelViewModel* panel, FileEntry entry) {
    return parts_->archives->openPanelFileAsync(panel, std::move(entry));
}
Task<bool> MainWindowViewModel::openArchiveEntryAsync(FilePanelViewModel* panel, FileEntry entry) {
    return parts_->archives->openArchiveEntryAsync(panel, std::move(entry));
}
Task<std::optional<QString>>
MainWindowViewModel::askArchivePasswordAsync(ArchivePasswordRequest request) {
    return parts_->archives->askPasswordAsync(std::move(request));
}
Task<bool> MainWindowViewModel::exitArchivePanelAsync(FilePanelViewModel* panel) {
    return parts_->archives->exitArchivePanelAsync(panel);
}
void MainWindowViewModel::onPanelArchiveExitRequested(FilePanelViewModel* panel) {
    if (!panel || !isPanelOfThisWindow(panel) || disposed_)
        return;
    keep(discard(exitArchivePanelAsync(panel)), QStringLiteral("error.archive_save"));
}
Task<bool> MainWindowViewModel::closeArchiveChainsAsync() {
    return parts_->archives->closeChainsAsync();
}
bool MainWindowViewModel::hasOpenArchives() const {
    return parts_->archives->hasOpenArchives();
}
QList<std::shared_ptr<IContainedFileSystem>>
MainWindowViewModel::archiveChain(const FileSystemPtr& fileSystem) {
    return PanelArchives::chainOf(fileSystem);
}

} // namespace qb
