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
    return parts_->settings->values();
}
SettingsStore* MainWindowViewModel::store() const {
    return parts_->settings->store();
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
const QString& MainWindowViewModel::language() const {
    return parts_->preferences->language();
}
bool MainWindowViewModel::showHiddenFiles() const {
    return parts_->preferences->showHiddenFiles();
}
const QString& MainWindowViewModel::theme() const {
    return parts_->preferences->theme();
}
const QString& MainWindowViewModel::fontFamily() const {
    return parts_->preferences->fontFamily();
}
double MainWindowViewModel::fontSize() const {
    return parts_->preferences->fontSize();
}
double MainWindowViewModel::rowSpacing() const {
    return parts_->preferences->rowSpacing();
}
bool MainWindowViewModel::isSaveSuppressed() const {
    return parts_->settings->isSaveSuppressed();
}

bool MainWindowViewModel::isActivePanelFiles() const {
    return activePanel() && activePanel()->content() == PanelContent::Files;
}
bool MainWindowViewModel::isActivePanelConnections() const {
    return activePanel() && activePanel()->content() == PanelContent::Connections;
}
bool MainWindowViewModel::isActivePanelTerminals() const {
    return activePanel() && activePanel()->content() == PanelContent::Terminals;
}
bool MainWindowViewModel::canTransferBetweenPanels() const {
    return leftPanel()->content() == PanelContent::Files && rightPanel()->content() == PanelContent::Files;
}

// --- Places and paths -------------------------------------------------------------------------

QString MainWindowViewModel::placeName(const QString& path) {
    return PanelPlaces::placeName(path);
}
QString MainWindowViewModel::windowListPlace(const FilePanelViewModel* panel) {
    return PanelPlaces::windowListPlace(panel);
}
QString MainWindowViewModel::normalizePath(const FileSystemPtr& fileSystem, const QString& path) {
    return PanelPlaces::normalizePath(fileSystem, path);
}
QString MainWindowViewModel::normalizePath(QChar separator, const QString& path) {
    return PanelPlaces::normalizePath(separator, path);
}
QString MainWindowViewModel::linkOf(const FilePanelViewModel* panel, const FileEntry& entry) {
    return PanelPlaces::linkOf(panel, entry);
}

// --- Start-up paths (StartupRestore) -------------------------------------------------------------

Task<void> MainWindowViewModel::restoreStartupPathsAsync() {
    return parts_->startup->restoreAsync();
}
Task<QString> MainWindowViewModel::resolveStartupLocalPathAsync(QString savedPath) {
    return parts_->startup->resolveLocalPathAsync(std::move(savedPath));
}

// --- Navigation (PanelPair, PanelNavigation, NetworkShares) --------------------------------------

Task<bool> MainWindowViewModel::replacePanelFileSystemAsync(FilePanelViewModel* panel,
                                                            FileSystemPtr fileSystem, QString path) {
    // A panel inside archives saves and leaves them first, innermost first.
    if (panel && fileSystem && !PanelArchives::chainOf(panel->fileSystem()).isEmpty() &&
        panel->fileSystem() != fileSystem) {
        auto leaving = parts_->archives->leaveStackAsync(panel);
        const bool left = co_await std::move(leaving);
        if (!left) {
            if (!parts_->panels->isShown(fileSystem)) {
                auto closing = PanelPair::disconnectAsync(fileSystem);
                co_await std::move(closing);
            }
            co_return false;
        }
    }
    auto replacing = parts_->panels->replaceFileSystemAsync(panel, std::move(fileSystem), std::move(path));
    const bool replaced = co_await std::move(replacing);
    co_return replaced;
}
Task<FileSystemPtr> MainWindowViewModel::cloneFileSystemAsync(FileSystemPtr fileSystem) {
    return parts_->navigation->cloneFileSystemAsync(std::move(fileSystem));
}
Task<bool> MainWindowViewModel::localDirectoryExistsAsync(QString path) {
    return parts_->navigation->localDirectoryExistsAsync(std::move(path));
}
Task<void> MainWindowViewModel::goToStandardLocalDirectoryAsync(QString targetPath) {
    if (targetPath.isNull())
        throw ArgumentNullException(QStringLiteral("targetPath"));
    auto going = parts_->navigation->goToLocalPlaceAsync(std::move(targetPath), false);
    co_await std::move(going);
}
Task<void> MainWindowViewModel::goToLocalDriveAsync(QString path) {
    if (path.isNull())
        throw ArgumentNullException(QStringLiteral("path"));
    auto going = parts_->navigation->goToLocalPlaceAsync(std::move(path), true);
    co_await std::move(going);
}
Task<void> MainWindowViewModel::goToRootAsync() {
    return parts_->navigation->goToRootAsync();
}
Task<void> MainWindowViewModel::refreshPanelsAsync() {
    return parts_->panels->refreshAsync();
}
Task<void> MainWindowViewModel::syncActivePanelAsync() {
    return parts_->navigation->syncActivePanelAsync();
}
Task<void> MainWindowViewModel::swapPanelsAsync() {
    // Called when the swap ends, perhaps after the window has gone.
    return parts_->panels->swapAsync(whileAlive(this, [this] {
        requestPanelFocus(activePanel());
        showStatus(Loc::tr(QStringLiteral("status.panels_swapped")), 3);
        scheduleSave();
    }));
}
bool MainWindowViewModel::isSwapRunning() const {
    return parts_->panels->isSwapRunning();
}
Task<void> MainWindowViewModel::renameEntryAsync(FilePanelViewModel* panel, FileEntry entry,
                                                 QString newName) {
    return parts_->navigation->renameEntryAsync(panel, std::move(entry), std::move(newName));
}
Task<void> MainWindowViewModel::copyEntryLinkAsync() {
    return parts_->navigation->copyEntryLinkAsync();
}
void MainWindowViewModel::setClipboardWriter(std::function<Task<void>(QString)> writer) {
    parts_->navigation->setClipboardWriter(std::move(writer));
}
void MainWindowViewModel::attachNetworkMounts(std::shared_ptr<NetworkMountMemory> memory,
                                              std::shared_ptr<INetworkMounter> mounter) {
    parts_->networkShares->attach(std::move(memory), std::move(mounter));
}
std::chrono::milliseconds MainWindowViewModel::networkMountTimeout() const {
    return parts_->networkShares->mountTimeout();
}
Task<bool> MainWindowViewModel::tryReconnectNetworkPathAsync(QString path) {
    return parts_->networkShares->tryReconnectAsync(std::move(path));
}

// --- Favourites, directory marks and drives (FavoritePlaces) -------------------------------------

FavoritePlaces* MainWindowViewModel::favorites() const {
    return parts_->favorites;
}
void MainWindowViewModel::showFavorites() {
    Q_EMIT favoritesRequested();
}
void MainWindowViewModel::addFavoriteFromTopBar() {
    if (isSignalConnected(QMetaMethod::fromSignal(&MainWindowViewModel::favoriteEditRequested)))
        Q_EMIT favoriteEditRequested(parts_->favorites->currentLocationFavorite());
}
void MainWindowViewModel::setDirectoryMark(const DirectoryMark& mark) {
    parts_->favorites->updateDirectoryMarks(
        [mark](QList<DirectoryMark>& marks) { DirectoryMarks::set(marks, mark); });
}

// --- Drag and drop (WindowDragDrop, DropPolicy) ----------------------------------------------------

WindowDragDrop* MainWindowViewModel::dragDrop() const {
    return parts_->dragDrop;
}
bool MainWindowViewModel::isPanelOfThisWindow(const FilePanelViewModel* panel) const {
    return parts_->panels->owns(panel);
}

} // namespace qb
