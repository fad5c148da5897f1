// The panel side of MainWindowViewModel: the state the window reads, and one-line
// hand-overs to the parts that own the panels, their places, the start-up paths,
// navigation, favourites and marks, and drag and drop (see MainWindowViewModelParts.h).

#include "app/viewmodels/CommandBarModel.h"
#include "app/viewmodels/FavoritePlaces.h"
#include "app/viewmodels/FilePanelViewModel.h"
#include "app/viewmodels/MainWindowViewModelParts.h"
#include "app/viewmodels/NetworkShares.h"
#include "app/viewmodels/OwnedCallback.h"
#include "app/viewmodels/PanelArchives.h"
#include "app/viewmodels/PanelNavigation.h"
#include "app/viewmodels/PanelPair.h"
#include "app/viewmodels/PanelPlaces.h"
#include "app/viewmodels/StartupRestore.h"
#include "app/viewmodels/StatusLine.h"
#include "app/viewmodels/WindowConfiguration.h"
#include "app/viewmodels/WindowDragDrop.h"
#include "app/viewmodels/WindowPreferences.h"
#include "core/Exception.h"
#include "core/configuration/DirectoryMarks.h"
#include "core/loc/Loc.h"

#include <QMetaMethod>
#include <QPointer>

namespace qb {

// --- State ------------------------------------------------------------------------------

const Settings& MainWindowViewModel::settings() const {
    // A reference, not a copy: applyImportedSettingsAsync exchanges the configuration's values in
    // place, so a caller that keeps this across a co_await may read other settings afterwards.
    return parts_->configuration->values();
}
SettingsStore* MainWindowViewModel::store() const {
    return parts_->configuration->store();
}
FilePanelViewModel* MainWindowViewModel::leftPanel() const {
    return parts_->panels->left();
}
FilePanelViewModel* MainWindowViewModel::rightPanel() const {
    return parts_->panels->right();
}
FilePanelViewModel* MainWindowViewModel::activePanel() const {
    return parts_->panels->active();
}
FilePanelViewModel* MainWindowViewModel::inactivePanel() const {
    return parts_->panels->inactive();
}
const QList<CommandBarItem*>& MainWindowViewModel::commandBar() const {
    return parts_->commandBar->items();
}
const QString& MainWindowViewModel::title() const {
    return parts_->status->title();
}
const QString& MainWindowViewModel::statusText() const {
    return parts_->status->text();
}

bool MainWindowViewModel::isActivePanelFiles() const {
    // Without an active panel the answer is false, so callers need no null test of their own.
    return activePanel() && activePanel()->content() == PanelContent::Files;
}
bool MainWindowViewModel::canTransferBetweenPanels() const {
    // Both panels must exist when this is called; unlike the active panel above, neither pointer
    // is tested. A panel showing anything but files on either side rules a transfer out.
    return leftPanel()->content() == PanelContent::Files && rightPanel()->content() == PanelContent::Files;
}


// --- Start-up paths (StartupRestore) -------------------------------------------------------------

// --- Navigation (PanelPair, PanelNavigation, NetworkShares) --------------------------------------

Task<bool> MainWindowViewModel::replacePanelFileSystemAsync(FilePanelViewModel* panel,
                                                            FileSystemPtr fileSystem, QString path) {
    // A panel inside archives saves and leaves them first, innermost first.
    if (panel && fileSystem && !PanelArchives::chainOf(panel->fileSystem()).isEmpty() &&
        panel->fileSystem() != fileSystem) {
        // Reached only when the panel is inside at least one archive and the new file system is a
        // different object. A null panel, a null file system or the file system already shown
        // skips this step and goes straight to the replacement.
        auto leaving = parts_->archives->leaveStackAsync(panel);
        const bool left = co_await std::move(leaving);
        // A false result keeps the panel where it is: the replacement is not started and the
        // caller gets false.
        if (!left) {
            // The new file system was meant for this panel and now has no taker, so its connection
            // is closed here. One that isShown reports as in use is left connected, because
            // closing it would cut off the panel showing it.
            if (!parts_->panels->isShown(fileSystem)) {
                auto closing = PanelPair::disconnectAsync(fileSystem);
                co_await std::move(closing);
            }
            co_return false;
        }
    }
    // The file system and path are moved away here, so every use of them has to stay above this
    // line; the comparison and the disconnect before it still need the pointer.
    auto replacing = parts_->panels->replaceFileSystemAsync(panel, std::move(fileSystem), std::move(path));
    const bool replaced = co_await std::move(replacing);
    co_return replaced;
}

// --- Favourites, directory marks and drives (FavoritePlaces) -------------------------------------

void MainWindowViewModel::setDirectoryMark(const DirectoryMark& mark) {
    // The lambda keeps its own copy of the mark and so does not depend on how long the caller's
    // reference lives. The edit is made on the list that updateDirectoryMarks passes in, not on
    // one fetched here.
    parts_->favorites->updateDirectoryMarks(
        [mark](QList<DirectoryMark>& marks) { DirectoryMarks::set(marks, mark); });
}

// --- Drag and drop (WindowDragDrop, DropPolicy) ----------------------------------------------------

bool MainWindowViewModel::isPanelOfThisWindow(const FilePanelViewModel* panel) const {
    return parts_->panels->owns(panel);
}

} // namespace qb
