// The main window's side of volumes: the drive buttons' menus and the format dialogs.

#include "app/platform/VolumeFormatters.h"
#include "app/viewmodels/DriveButtonViewModel.h"
#include "app/viewmodels/MainWindowViewModel.h"
#include "app/views/MainWindow.h"
#include "app/views/MessageWindow.h"
#include "app/views/VolumeFormatProgressWindow.h"
#include "app/views/VolumeFormatWindow.h"
#include "core/loc/Loc.h"
#include "core/volumes/VolumeActions.h"

#include <QToolButton>

namespace qb {

void MainWindow::attachVolumes() {
    viewModel_->setVolumeActions(VolumeActions::createDefault());
    viewModel_->attachVolumeFormatting(VolumeFormatters::createDefault(), this);
}

Task<void> MainWindow::showDriveContextMenuAsync(QPointer<QToolButton> button,
                                                 QPointer<DriveButtonViewModel> drive, QPoint at) {
    if (!drive)
        co_return;
    auto building = viewModel_->buildDriveContextMenuAsync(drive);
    const QList<ContextMenuItem> items = co_await std::move(building);
    // The drive bar may have been rebuilt meanwhile.
    if (!button || items.isEmpty())
        co_return;
    popupContextMenu(items, at);
}

Task<std::optional<VolumeFormatRequest>> MainWindow::showFormatOptionsAsync(VolumeFormatInfo info) {
    auto shown = VolumeFormatWindow::showAsync(this, std::move(info));
    std::optional<VolumeFormatRequest> request = co_await std::move(shown);
    co_return request;
}

Task<bool> MainWindow::confirmAsync(VolumeFormatRequest request) {
    QString format = request.fileSystemId;
    for (const auto& fileSystem : request.volume.fileSystems) {
        if (fileSystem.id == request.fileSystemId) {
            format = fileSystem.name;
            break;
        }
    }
    const QString message = Loc::tr(QStringLiteral("dialog.volume_format.confirm"),
                                    {{QStringLiteral("name"), request.volume.name},
                                     {QStringLiteral("path"), request.volume.mountPoint},
                                     {QStringLiteral("format"), format}});
    const QStringList buttons{Loc::tr(QStringLiteral("dialog.volume_format.format_button")),
                              Loc::tr(QStringLiteral("common.cancel"))};
    auto shown = MessageWindow::showAsync(this, Loc::tr(QStringLiteral("dialog.volume_format.confirm_title")),
                                          message, buttons, 1, 1, MessageIcon::Warning);
    const int chosen = co_await std::move(shown);
    co_return chosen == 0;
}

Task<bool> MainWindow::showFormatProgressAsync(VolumeFormatRequest request, VolumeFormatOperation operation) {
    auto shown = VolumeFormatProgressWindow::showAsync(this, std::move(request), std::move(operation));
    const bool formatted = co_await std::move(shown);
    co_return formatted;
}

} // namespace qb
