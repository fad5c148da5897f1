// Favourites, directory marks and drive-bar buttons of MainWindowViewModel. Both
// lists live in the window's settings and are written at once on every change, so
// other windows see them at their next read; the panels get the marks only through
// pushDirectoryMarks.

#include "app/viewmodels/FilePanelViewModel.h"
#include "app/viewmodels/MainWindowViewModel.h"
#include "core/Exception.h"
#include "core/configuration/DirectoryMarks.h"
#include "core/configuration/SettingsStore.h"
#include "core/configuration/UserHome.h"
#include "core/filesystems/RemoteFileSystems.h"
#include "core/loc/Loc.h"

#include <QMetaMethod>
#include <QPointer>

namespace qb {

// Stores favourites and directory marks and takes a panel to a stored place. With a store_,
// settings_ is replaced by what the store returns after each change; without one the change stays
// in memory. Opening a local favourite checks the folder, tries a network remount if it is absent,
// and only then puts the window's local file system into the panel. Mark changes run through
// updateDirectoryMarks, which ends by handing the list to both panels.
void MainWindowViewModel::showFavorites() {
    Q_EMIT favoritesRequested();
}

void MainWindowViewModel::addFavoriteFromTopBar() {
    // The favourite is built only when a receiver is connected to the signal. It is a proposal for
    // that receiver and is not stored here; storing happens in addFavorite.
    if (isSignalConnected(QMetaMethod::fromSignal(&MainWindowViewModel::favoriteEditRequested)))
        Q_EMIT favoriteEditRequested(currentLocationFavorite());
}

QStringList MainWindowViewModel::savedConnectionNames() const {
    QStringList names;
    for (const FtpConnectionInfo& connection : settings_.connections)
        names.append(connection.name);
    return names;
}

// A local panel leaves locationType and connectionName at their defaults. A remote one needs the
// connection name, because openFavoriteLocationAsync finds the connection by that name alone.
FavoriteLocation MainWindowViewModel::currentLocationFavorite() const {
    FavoriteLocation favorite;
    favorite.name = QString(QLatin1String(""));
    favorite.path = activePanel_->path();
    const FileSystemPtr& fileSystem = activePanel_->fileSystem();
    if (RemoteFileSystems::isRemote(fileSystem)) {
        favorite.locationType = FavoriteLocationType::Ftp;
        favorite.connectionName = RemoteFileSystems::connectionNameOf(fileSystem);
    }
    return favorite;
}

void MainWindowViewModel::addFavorite(const FavoriteLocation& favorite) {
    settings_.favorites.append(favorite);
    if (store_)
        settings_ = store_->saveSections(settings_, {QStringLiteral("favorites")});
    showStatus(Loc::tr(QStringLiteral("status.favorite_added"), {{QStringLiteral("name"), favorite.name}}),
               3);
}

void MainWindowViewModel::updateFavorites(const QList<FavoriteLocation>& favorites) {
    // Replaces the whole list, order included, so the caller must pass the entries to keep as well
    // as the changed ones.
    settings_.favorites = favorites;
    if (store_)
        settings_ = store_->saveSections(settings_, {QStringLiteral("favorites")});
}

QCoro::Task<void> MainWindowViewModel::openFavoriteLocationAsync(FilePanelViewModel* panel,
                                                                 FavoriteLocation favorite) {
    if (!panel)
        throw ArgumentNullException(QStringLiteral("panel"));
    setActive(panel);
    const QString title = Loc::tr(QStringLiteral("error.generic"));
    if (favorite.locationType == FavoriteLocationType::Ftp) {
        // The name must match exactly, letter case included. Either way an FTP favourite ends in
        // this branch and never reaches the local folder checks below.
        for (const FtpConnectionInfo& connection : settings_.connections) {
            if (connection.name == favorite.connectionName) {
                // Connecting into a panel belongs to the connection controller, which
                // this window does not have yet.
                reportNotAvailable();
                co_return;
            }
        }
        showMessage(title,
                    Loc::tr(QStringLiteral("error.favorite_missing_connection_text"),
                            {{QStringLiteral("name"), favorite.name},
                             {QStringLiteral("connection_name"), favorite.connectionName}}),
                    MessageIcon::Critical);
        co_return;
    }
    // The window or the panel may be destroyed during an await. self is tested before disposed_,
    // since disposed_ is a member and can only be read while the window exists.
    QPointer<MainWindowViewModel> self(this);
    QPointer<FilePanelViewModel> guard(panel);
    // The expanded path is used for the checks and the switch, while the error message shows the
    // path as it was stored.
    const QString path = UserHome::expand(favorite.path, homeDirectory_);
    auto checking = localDirectoryExistsAsync(path);
    bool reachable = co_await std::move(checking);
    if (!self || disposed_)
        co_return;
    // A remount is tried only after the plain check fails. Its true result already includes a
    // second look at the folder, so no further check is needed.
    if (!reachable) {
        auto reconnecting = tryReconnectNetworkPathAsync(path);
        reachable = co_await std::move(reconnecting);
        if (!self || disposed_)
            co_return;
    }
    if (!reachable) {
        showMessage(
            title,
            Loc::tr(QStringLiteral("error.favorite_missing_path_text"),
                    {{QStringLiteral("name"), favorite.name}, {QStringLiteral("path"), favorite.path}}),
            MessageIcon::Critical);
        co_return;
    }
    // Tested only after the message above, so a missing folder is still reported when the panel
    // has gone in the meantime.
    if (!guard)
        co_return;
    auto replacing = replacePanelFileSystemAsync(guard, fileSystem_, path);
    co_await std::move(replacing);
    if (!self || disposed_ || !guard)
        co_return;
    requestPanelFocus(guard);
    scheduleSave();
}

// --- Directory marks ------------------------------------------------------------------------

void MainWindowViewModel::setDirectoryMark(const DirectoryMark& mark) {
    updateDirectoryMarks([mark](QList<DirectoryMark>& marks) { DirectoryMarks::set(marks, mark); });
}

void MainWindowViewModel::updateDirectoryMarks(const std::function<void(QList<DirectoryMark>&)>& change) {
    if (!change)
        throw ArgumentNullException(QStringLiteral("change"));
    if (store_) {
        // The edit is applied to the marks of the Settings passed in by the store, not to those in
        // settings_. A change should therefore edit the list it is given and not carry over a list
        // read earlier.
        settings_ = store_->updateSection(settings_, QStringLiteral("directories"),
                                          [&change](Settings& fresh) { change(fresh.directoryMarks); });
    } else {
        change(settings_.directoryMarks);
    }
    pushDirectoryMarks();
}

void MainWindowViewModel::pushDirectoryMarks() {
    // A local copy gives both panels the same list even if settings_ changes while the first one
    // is being updated.
    const QList<DirectoryMark> marks = settings_.directoryMarks;
    for (FilePanelViewModel* panel : {leftPanel_, rightPanel_}) {
        // A panel that already has these marks is skipped, which also spares it the template
        // refresh.
        if (panel->directoryMarks() != marks) {
            panel->setDirectoryMarks(marks);
            panel->refreshDiscTemplate();
        }
    }
}

// --- Drives ---------------------------------------------------------------------------------

QCoro::Task<void> MainWindowViewModel::openDriveAsync(QString id) {
    // Paired computers ("lan:" and their key) arrive with the LAN service; until then
    // the drive bar shows none and such an id opens nothing.
    if (id.startsWith(QLatin1String("lan:")))
        co_return;
    // The id is used as the path of the folder to open. If that folder is missing,
    // goToLocalDriveAsync reports it and refreshes the drive bar.
    auto going = goToLocalDriveAsync(id);
    co_await std::move(going);
}

} // namespace qb
