#pragma once

#include "core/configuration/DirectoryMark.h"
#include "core/configuration/FavoriteLocation.h"

#include <QList>
#include <QObject>
#include <QStringList>
#include "app/viewmodels/Task.h"

#include <functional>

namespace qb {

class FilePanelViewModel;
class MainWindowViewModel;
class PanelPair;
class WindowConfiguration;

// Favourites, directory marks and drive buttons of a main window. Both lists live in
// the window's settings and are written at once on every change, so other windows see
// them at their next read; the panels get the marks only through pushDirectoryMarks.
// Opening a favourite checks its folder off the UI thread and mounts a remembered
// network share again when the folder is gone.
class FavoritePlaces final : public QObject {
    Q_OBJECT

public:
    FavoritePlaces(MainWindowViewModel& window, WindowConfiguration& settings, PanelPair& panels);

    QStringList savedConnectionNames() const;
    // The active panel's place, with its connection when it is remote.
    FavoriteLocation currentLocationFavorite() const;
    // F2 and the top bar's add button ask the window for the favourites dialogs.
    void showFavorites();
    void addFavoriteFromTopBar();
    void addFavorite(const FavoriteLocation& favorite);
    void updateFavorites(const QList<FavoriteLocation>& favorites);
    Task<void> openFavoriteLocationAsync(FilePanelViewModel* panel, FavoriteLocation favorite);
    void updateDirectoryMarks(const std::function<void(QList<DirectoryMark>&)>& change);
    void pushDirectoryMarks();
    Task<void> openDriveAsync(QString id);
    // The paired computers on the drive bar while the LAN service is attached and
    // "show_peer_drives" is on; none otherwise.
    void refreshPeerDrives();

Q_SIGNALS:
    void favoritesRequested();
    void favoriteEditRequested(const qb::FavoriteLocation& location);

private:
    void onPeerDirectoryLoadFailed(FilePanelViewModel* panel, const QString& message);

    MainWindowViewModel& window_;
    WindowConfiguration& settings_;
    PanelPair& panels_;
};

} // namespace qb
