// The main window's side of volumes: the drive buttons' menus, and its format dialogs
// handed to the view model.

#include "app/platform/VolumeFormatters.h"
#include "app/viewmodels/DriveButtonViewModel.h"
#include "app/viewmodels/MainWindowViewModel.h"
#include "app/viewmodels/MainWindowViewModelParts.h"
#include "app/viewmodels/VolumeMenuFlow.h"
#include "app/views/MainWindow.h"
#include "app/views/MainWindowVolumeFormatDialogs.h"
#include "core/volumes/VolumeActions.h"

#include <QToolButton>

namespace qb {

void MainWindow::attachVolumes() {
    viewModel_->parts().volumes->setVolumeActions(VolumeActions::createDefault());
    viewModel_->parts().volumes->attachFormatting(VolumeFormatters::createDefault(), volumeFormatDialogs_);
}

Task<void> MainWindow::showDriveContextMenuAsync(QPointer<QToolButton> button,
                                                 QPointer<DriveButtonViewModel> drive, QPoint at) {
    if (!drive)
        co_return;
    auto building = viewModel_->parts().volumes->buildDriveContextMenuAsync(drive);
    const QList<ContextMenuItem> items = co_await std::move(building);
    // The drive bar may have been rebuilt meanwhile.
    if (!button || items.isEmpty())
        co_return;
    popupContextMenu(items, at);
}

} // namespace qb
