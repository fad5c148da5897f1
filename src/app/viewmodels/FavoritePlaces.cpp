/*
 * Connects a main window's favourites, directory marks and drive buttons to its settings and
 * panels. The constructor registers the commands and listens for failed loads in both panels; the
 * commands then either raise a signal for the favourites dialogs or start a task. Opening a
 * favourite takes one of two routes, a saved connection or a local folder, and opening a drive
 * leads to a local drive or a paired computer. Changes to favourites go into the settings object
 * first and are then saved by section name.
 */
#include "app/viewmodels/FavoritePlaces.h"
#include "app/viewmodels/MainWindowViewModelParts.h"
#include "app/viewmodels/NetworkShares.h"
#include "app/viewmodels/PanelNavigation.h"
#include "app/viewmodels/RemotePanels.h"

#include "app/viewmodels/CommandRegistry.h"
#include "app/viewmodels/DriveBarViewModel.h"
#include "app/viewmodels/FilePanelViewModel.h"
#include "app/viewmodels/MainWindowViewModel.h"
#include "app/viewmodels/PanelPair.h"
#include "app/viewmodels/WindowConfiguration.h"
#include "core/Exception.h"
#include "core/configuration/UserHome.h"
#include "core/filesystems/RemoteFileSystems.h"
#include "core/loc/Loc.h"
#include "network/lan/ILanService.h"
#include "network/lan/LanFileSystem.h"

#include <QPointer>

#include <QMetaMethod>

namespace qb {

FavoritePlaces::FavoritePlaces(MainWindowViewModel& window, WindowConfiguration& settings, PanelPair& panels)
    : QObject(&window), window_(window), settings_(settings), panels_(panels) {
    CommandRegistry& commands = window_.commands();
    commands.add(QStringLiteral("favorites"), [this](const QVariant&) { showFavorites(); });
    commands.add(QStringLiteral("add_favorite"), [this](const QVariant&) { addFavoriteFromTopBar(); });
    // The command has no caller that could await the task, so the window is given it through keep.
    commands.add(QStringLiteral("open_drive"),
                 [this](const QVariant& drive) { window_.keep(openDriveAsync(drive.toString())); });
    for (FilePanelViewModel* panel : {panels_.left(), panels_.right()}) {
        if (!panel)
            continue;
        // Passing this as the context ends the connection together with this object. The panel is
        // captured because the handler is given the error but not the panel it came from.
        connect(panel, &FilePanelViewModel::directoryLoadFailed, this,
                [this, panel](const FileSystemException& error) {
                    onPeerDirectoryLoadFailed(panel, error.message());
                });
    }
}

void FavoritePlaces::onPeerDirectoryLoadFailed(FilePanelViewModel* panel, const QString& message) {
    // Other file systems report their own load failures.
    const IRemoteFileSystem* remote = RemoteFileSystems::asRemote(panel->fileSystem());
    if (!remote || remote->remoteProtocol() != RemoteProtocol::Lan)
        return;
    window_.showMessage(Loc::tr(QStringLiteral("lan.files.protocol")), message, MessageIcon::Warning);
}

void FavoritePlaces::refreshPeerDrives() {
    DriveBarViewModel* driveBar = window_.driveBar();
    if (!driveBar)
        return;
    QList<DriveBarPeer> peers;
    ILanService* service = window_.lanService();
    if (service && settings_.values().sync.showPeerDrives) {
        for (const LanPeerInfo& peer : service->peers())
            peers.append(DriveBarPeer{peer.key, peer.name});
    }
    // Sent even when the list is empty, so that a detached service or a switched-off setting
    // reaches the drive bar too.
    driveBar->setPeerDrives(peers);
}

QStringList FavoritePlaces::savedConnectionNames() const {
    QStringList names;
    for (const FtpConnectionInfo& connection : settings_.values().connections)
        names.append(connection.name);
    return names;
}

void FavoritePlaces::showFavorites() {
    Q_EMIT favoritesRequested();
}

void FavoritePlaces::addFavoriteFromTopBar() {
    // The location is worked out only when something listens for the request.
    if (isSignalConnected(QMetaMethod::fromSignal(&FavoritePlaces::favoriteEditRequested)))
        Q_EMIT favoriteEditRequested(currentLocationFavorite());
}

FavoriteLocation FavoritePlaces::currentLocationFavorite() const {
    const FilePanelViewModel* active = panels_.active();
    FavoriteLocation favorite;
    favorite.name = QString(QLatin1String(""));
    favorite.path = active->path();
    const FileSystemPtr& fileSystem = active->fileSystem();
    // Whatever the remote protocol, the place is stored as Ftp with its connection name, which
    // openFavoriteLocationAsync later uses to find the connection again.
    if (RemoteFileSystems::isRemote(fileSystem)) {
        favorite.locationType = FavoriteLocationType::Ftp;
        favorite.connectionName = RemoteFileSystems::connectionNameOf(fileSystem);
    }
    return favorite;
}

void FavoritePlaces::addFavorite(const FavoriteLocation& favorite) {
    settings_.values().favorites.append(favorite);
    // Only this section is named for saving. Repeated places are not filtered out before it.
    settings_.saveSections({QStringLiteral("favorites")});
    window_.showStatus(
        Loc::tr(QStringLiteral("status.favorite_added"), {{QStringLiteral("name"), favorite.name}}), 3);
}

void FavoritePlaces::updateFavorites(const QList<FavoriteLocation>& favorites) {
    settings_.values().favorites = favorites;
    settings_.saveSections({QStringLiteral("favorites")});
}

// The favourite is taken by value because the coroutine still reads it after suspending, for
// example for the error text.
Task<void> FavoritePlaces::openFavoriteLocationAsync(FilePanelViewModel* panel, FavoriteLocation favorite) {
    if (!panel)
        throw ArgumentNullException(QStringLiteral("panel"));
    window_.setActive(panel);
    const QString title = Loc::tr(QStringLiteral("error.generic"));
    if (favorite.locationType == FavoriteLocationType::Ftp) {
        // A copy of the list keeps the connection valid while connectAsync is awaited, even if the
        // settings change in the meantime. Names are compared exactly and the first match wins.
        const QList<FtpConnectionInfo> connections = settings_.values().connections;
        for (const FtpConnectionInfo& connection : connections) {
            if (connection.name == favorite.connectionName) {
                // Connecting into a panel belongs to the connection controller.
                auto connecting = window_.parts().remotes->connectAsync(connection, favorite.path, panel);
                co_await std::move(connecting);
                co_return;
            }
        }
        window_.showMessage(title,
                            Loc::tr(QStringLiteral("error.favorite_missing_connection_text"),
                                    {{QStringLiteral("name"), favorite.name},
                                     {QStringLiteral("connection_name"), favorite.connectionName}}),
                            MessageIcon::Critical);
        co_return;
    }
    // The panel may be destroyed while the tasks below are awaited, so the guard is tested again
    // before the panel is used.
    QPointer<FilePanelViewModel> guard(panel);
    // The expanded path is used for checking and opening, while the error message shows the path
    // as the favourite stores it.
    const QString path = UserHome::expand(favorite.path, window_.homeDirectory());
    auto checking = window_.parts().navigation->localDirectoryExistsAsync(path);
    bool reachable = co_await std::move(checking);
    // A folder that was not found gets one reconnection attempt, whose result replaces the first
    // answer; only a second failure is reported.
    if (!reachable) {
        auto reconnecting = window_.parts().networkShares->tryReconnectAsync(path);
        reachable = co_await std::move(reconnecting);
    }
    if (!reachable) {
        window_.showMessage(
            title,
            Loc::tr(QStringLiteral("error.favorite_missing_path_text"),
                    {{QStringLiteral("name"), favorite.name}, {QStringLiteral("path"), favorite.path}}),
            MessageIcon::Critical);
        co_return;
    }
    if (!guard)
        co_return;
    auto replacing = window_.replacePanelFileSystemAsync(guard, window_.localFileSystem(), path);
    co_await std::move(replacing);
    if (!guard)
        co_return;
    window_.requestPanelFocus(guard);
    window_.scheduleSave();
}

void FavoritePlaces::updateDirectoryMarks(const std::function<void(QList<DirectoryMark>&)>& change) {
    if (!change)
        throw ArgumentNullException(QStringLiteral("change"));
    // The change is applied to the settings object that updateSection hands in, not to a copy
    // taken earlier. The panels are then given what values() holds afterwards.
    settings_.updateSection(QStringLiteral("directories"),
                            [&change](Settings& fresh) { change(fresh.directoryMarks); });
    pushDirectoryMarks();
}

void FavoritePlaces::pushDirectoryMarks() {
    panels_.pushDirectoryMarks(settings_.values().directoryMarks);
}

Task<void> FavoritePlaces::openDriveAsync(QString id) {
    if (!id.startsWith(QLatin1String("lan:"))) {
        auto going = window_.parts().navigation->goToLocalDriveAsync(id);
        co_await std::move(going);
        co_return;
    }
    // A paired computer that is gone, or peer drives switched off: nothing opens.
    ILanService* service = window_.lanService();
    if (!service || !settings_.values().sync.showPeerDrives)
        co_return;
    // Drops the four characters of the prefix: "lan:abc" gives the key "abc".
    const QString key = id.mid(4);
    std::optional<LanPeerInfo> found;
    for (const LanPeerInfo& peer : service->peers()) {
        // Copied so that it outlives the loop; if two peers shared a key, the later one would win.
        if (peer.key == key)
            found = peer;
    }
    if (!found)
        co_return;
    FilePanelViewModel* panel = window_.activePanel();
    auto replacing =
        window_.replacePanelFileSystemAsync(panel, service->createFileSystem(*found), QStringLiteral("/"));
    const bool replaced = co_await std::move(replacing);
    if (replaced)
        window_.requestPanelFocus(panel);
}

} // namespace qb
