/*
 * Shows the three dialogs of a volume format: the options, the confirmation and the progress. Each
 * method opens one window over the main window, waits for it and returns its answer. No method
 * starts the next one, so the caller has to carry the request from step to step and stop when one
 * is refused.
 */
#include "app/views/MainWindowVolumeFormatDialogs.h"

#include "app/views/MessageWindow.h"
#include "app/views/VolumeFormatProgressWindow.h"
#include "app/views/VolumeFormatWindow.h"
#include "core/Exception.h"
#include "core/loc/Loc.h"

namespace qb {

MainWindowVolumeFormatDialogs::MainWindowVolumeFormatDialogs(QWidget* window)
    : QObject(window), window_(window) {
    if (!window)
        throw ArgumentNullException(QStringLiteral("window"));
}

Task<std::optional<VolumeFormatRequest>>
MainWindowVolumeFormatDialogs::showFormatOptionsAsync(VolumeFormatInfo info) {
    auto shown = VolumeFormatWindow::showAsync(window_, std::move(info));
    std::optional<VolumeFormatRequest> request = co_await std::move(shown);
    co_return request;
}

Task<bool> MainWindowVolumeFormatDialogs::confirmAsync(VolumeFormatRequest request) {
    // The question shows the file system's name, and its id only when the volume's list has no
    // such entry. With the entries a/Alpha and b/Beta, the id b gives Beta, while the id c stays
    // c.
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
    // Buttons are counted from 0, so the format button is 0 and both 1 arguments mean Cancel. Only
    // the answer 0 counts as consent.
    auto shown =
        MessageWindow::showAsync(window_, Loc::tr(QStringLiteral("dialog.volume_format.confirm_title")),
                                 message, buttons, 1, 1, MessageIcon::Warning);
    const int chosen = co_await std::move(shown);
    co_return chosen == 0;
}

Task<bool> MainWindowVolumeFormatDialogs::showFormatProgressAsync(VolumeFormatRequest request,
                                                                  VolumeFormatOperation operation) {
    auto shown = VolumeFormatProgressWindow::showAsync(window_, std::move(request), std::move(operation));
    const bool formatted = co_await std::move(shown);
    co_return formatted;
}

} // namespace qb
