// The main window's side of panel navigation: the favourites dialogs it opens for the
// view model, the clipboard writer behind copied links, and the network-mount memory
// and mounter that let a favourite on an unmounted share mount it again.

#include "app/viewmodels/FavoritePlaces.h"
#include "app/viewmodels/FilePanelViewModel.h"
#include "app/viewmodels/MainWindowViewModel.h"
#include "app/viewmodels/MainWindowViewModelParts.h"
#include "app/viewmodels/NetworkShares.h"
#include "app/viewmodels/OwnedCallback.h"
#include "app/viewmodels/PanelNavigation.h"
#include "app/views/DialogCompletion.h"
#include "app/views/DialogWindows.h"
#include "app/views/FavoriteEditWindow.h"
#include "app/views/FavoriteListWindow.h"
#include "app/views/MainWindow.h"
#include "core/configuration/SettingsStore.h"
#include "core/mounts/NetworkMountMemory.h"
#include "core/platform/GioNetworkMounter.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QPointer>
#include <qcoro/qcorofuture.h>

namespace qb {

// Connects the view model's requests to this window's services and dialogs. It belongs to the
// set-up and should run once: each further call would add another connection, and one request
// would then open its dialog twice.
void MainWindow::attachNavigation() {
    viewModel_->parts().navigation->setClipboardWriter(whileAlive(this, [](QString text) -> Task<void> {
        if (QClipboard* clipboard = QGuiApplication::clipboard())
            clipboard->setText(text);
        co_return;
    }));
    // Without a settings store there is no configuration directory for the mount memory, so
    // neither memory nor mounter is attached.
    if (SettingsStore* store = viewModel_->store()) {
        // The mounter is shared and may outlive the view model, so its callback holds a guarded
        // pointer and falls back to 10000 ms, ten seconds, once the model is gone.
        QPointer<MainWindowViewModel> model(viewModel_);
        std::shared_ptr<NetworkMountMemory> memory =
            NetworkMountMemory::createDefault(store->configDirectory());
        // The time-out is read at every mount, so a changed setting applies at once.
        auto mounter = std::make_shared<GioNetworkMounter>(nullptr, [model] {
            return model ? model->parts().networkShares->mountTimeout() : std::chrono::milliseconds(10000);
        });
        viewModel_->parts().networkShares->attach(std::move(memory), std::move(mounter));
    }
    // A signal handler cannot await, so the dialog's task is handed to the view model's keep.
    connect(viewModel_->parts().favorites, &FavoritePlaces::favoritesRequested, this,
            [this] { viewModel_->keep(showFavoritesAsync()); });
    connect(viewModel_->parts().favorites, &FavoritePlaces::favoriteEditRequested, this,
            [this](const FavoriteLocation& location) { viewModel_->keep(showFavoriteEditAsync(location)); });
}

Task<void> MainWindow::showFavoritesAsync() {
    // These copies live in the coroutine's frame, so the addresses passed to create stay valid
    // while it waits for the dialog.
    const QList<FavoriteLocation> favorites = viewModel_->settings().favorites;
    const QStringList names = viewModel_->parts().favorites->savedConnectionNames();
    QPointer<FavoriteListWindow> window = FavoriteListWindow::create(
        this, &favorites, &names, viewModel_->parts().favorites->currentLocationFavorite());
    DialogWindows::prepare(this, window);
    window->setWindowModality(Qt::WindowModal);
    window->show();
    QFuture<void> closing = DialogCompletion::finished(window);
    co_await std::move(closing);
    // The dialog may have been destroyed during the wait; the guarded pointer is then null, and
    // the flow ends before it touches the dialog or this window.
    if (!window)
        co_return;
    const FavoriteListViewModel* model = window->viewModel();
    const bool opened = window->result() == QDialog::Accepted;
    const std::optional<FavoriteLocation> selected = model->selectedLocation();
    // Edits to the list are stored however the dialog was closed; only opening a location needs it
    // to be accepted.
    if (model->hasChanges())
        viewModel_->parts().favorites->updateFavorites(QList<FavoriteLocation>(model->favorites()));
    window->deleteLater();
    // The selection was copied out before deleteLater, so it remains usable while the location
    // opens.
    if (opened && selected) {
        auto opening =
            viewModel_->parts().favorites->openFavoriteLocationAsync(viewModel_->activePanel(), *selected);
        co_await std::move(opening);
    }
    restoreActivePanelFocus();
}

// The location is taken by value because the signal's reference may be gone once the coroutine has
// suspended.
Task<void> MainWindow::showFavoriteEditAsync(FavoriteLocation location) {
    QPointer<FavoriteEditWindow> window =
        FavoriteEditWindow::create(this, viewModel_->parts().favorites->savedConnectionNames(), location);
    DialogWindows::prepare(this, window);
    window->setWindowModality(Qt::WindowModal);
    window->show();
    QFuture<void> closing = DialogCompletion::finished(window);
    co_await std::move(closing);
    if (!window)
        co_return;
    const std::optional<FavoriteLocation> favorite = window->favorite();
    window->deleteLater();
    // No favourite means that nothing is added, but focus still returns to the panel.
    if (favorite)
        viewModel_->parts().favorites->addFavorite(*favorite);
    restoreActivePanelFocus();
}

} // namespace qb
