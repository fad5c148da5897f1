#include "app/viewmodels/FavoritePlaces.h"

#include "app/viewmodels/FeatureFlows.h"
#include "app/viewmodels/FilePanelViewModel.h"
#include "app/viewmodels/MainWindowViewModel.h"
#include "app/viewmodels/PanelPair.h"
#include "app/viewmodels/WindowConfiguration.h"
#include "core/Exception.h"
#include "core/configuration/UserHome.h"
#include "core/filesystems/RemoteFileSystems.h"
#include "core/loc/Loc.h"

#include <QPointer>

namespace qb {

FavoritePlaces::FavoritePlaces(MainWindowViewModel& window, WindowConfiguration& settings, PanelPair& panels,
                               FeatureFlows& features)
    : QObject(&window), window_(window), settings_(settings), panels_(panels), features_(features) {}

QStringList FavoritePlaces::savedConnectionNames() const {
    QStringList names;
    for (const FtpConnectionInfo& connection : settings_.values().connections)
        names.append(connection.name);
    return names;
}

FavoriteLocation FavoritePlaces::currentLocationFavorite() const {
    const FilePanelViewModel* active = panels_.active();
    FavoriteLocation favorite;
    favorite.name = QString(QLatin1String(""));
    favorite.path = active->path();
    const FileSystemPtr& fileSystem = active->fileSystem();
    if (RemoteFileSystems::isRemote(fileSystem)) {
        favorite.locationType = FavoriteLocationType::Ftp;
        favorite.connectionName = RemoteFileSystems::connectionNameOf(fileSystem);
    }
    return favorite;
}

void FavoritePlaces::addFavorite(const FavoriteLocation& favorite) {
    settings_.values().favorites.append(favorite);
    settings_.saveSections({QStringLiteral("favorites")});
    window_.showStatus(
        Loc::tr(QStringLiteral("status.favorite_added"), {{QStringLiteral("name"), favorite.name}}), 3);
}

void FavoritePlaces::updateFavorites(const QList<FavoriteLocation>& favorites) {
    settings_.values().favorites = favorites;
    settings_.saveSections({QStringLiteral("favorites")});
}

QCoro::Task<void> FavoritePlaces::openFavoriteLocationAsync(FilePanelViewModel* panel,
                                                            FavoriteLocation favorite) {
    if (!panel)
        throw ArgumentNullException(QStringLiteral("panel"));
    window_.setActive(panel);
    const QString title = Loc::tr(QStringLiteral("error.generic"));
    if (favorite.locationType == FavoriteLocationType::Ftp) {
        const QList<FtpConnectionInfo> connections = settings_.values().connections;
        for (const FtpConnectionInfo& connection : connections) {
            if (connection.name == favorite.connectionName) {
                // Connecting into a panel belongs to the connection controller.
                auto connecting = window_.connectAsync(connection, favorite.path, panel);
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
    QPointer<MainWindowViewModel> self(&window_);
    QPointer<FilePanelViewModel> guard(panel);
    const QString path = UserHome::expand(favorite.path, window_.homeDirectory());
    auto checking = window_.localDirectoryExistsAsync(path);
    bool reachable = co_await std::move(checking);
    if (!self || window_.isDisposed())
        co_return;
    if (!reachable) {
        auto reconnecting = window_.tryReconnectNetworkPathAsync(path);
        reachable = co_await std::move(reconnecting);
        if (!self || window_.isDisposed())
            co_return;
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
    if (!self || window_.isDisposed() || !guard)
        co_return;
    window_.requestPanelFocus(guard);
    window_.scheduleSave();
}

void FavoritePlaces::updateDirectoryMarks(const std::function<void(QList<DirectoryMark>&)>& change) {
    if (!change)
        throw ArgumentNullException(QStringLiteral("change"));
    settings_.updateSection(QStringLiteral("directories"),
                            [&change](Settings& fresh) { change(fresh.directoryMarks); });
    pushDirectoryMarks();
}

void FavoritePlaces::pushDirectoryMarks() {
    panels_.pushDirectoryMarks(settings_.values().directoryMarks);
}

QCoro::Task<void> FavoritePlaces::openDriveAsync(QString id) {
    // Paired computers ("lan:" and their key) arrive with the LAN service; until then
    // the drive bar shows none and such an id opens nothing.
    if (id.startsWith(QLatin1String("lan:")))
        co_return;
    auto going = window_.goToLocalDriveAsync(id);
    co_await std::move(going);
}

} // namespace qb
