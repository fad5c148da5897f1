/*
 * Builds menu entries for a volume and runs what they start. Building asks the volume actions and
 * the formatter on a worker, then wraps each result in an item whose callback hands a task to the
 * window's keep. Both flows first move panels off the volume and refresh the window after a
 * change; an eject or unmount goes ahead even if a panel stays, while a format stops. The
 * coroutines copy the shared pointers they need before awaiting, so replacing a service meanwhile
 * doesn't affect a running one.
 */
#include "app/viewmodels/VolumeMenuFlow.h"
#include "app/viewmodels/MainWindowViewModelParts.h"
#include "app/viewmodels/PanelNavigation.h"

#include "app/controllers/IVolumeFormatDialogs.h"
#include "app/viewmodels/DriveBarViewModel.h"
#include "app/viewmodels/DriveButtonViewModel.h"
#include "app/viewmodels/FilePanelViewModel.h"
#include "app/viewmodels/MainWindowViewModel.h"
#include "app/viewmodels/OwnedCallback.h"
#include "app/viewmodels/WorkerTask.h"
#include "core/configuration/DirectoryMarks.h"
#include "core/loc/Loc.h"
#include "core/platform/IProcessRunner.h"
#include "core/volumes/IVolumeActions.h"
#include "core/volumes/IVolumeFormatter.h"
#include "core/volumes/VolumeActions.h"

#include <new>

namespace qb {

namespace {

constexpr int actionStatusSeconds = 3;
constexpr int formatStatusSeconds = 5;

// Keeps a lone "/" as the root: "/media/usb//" becomes "/media/usb", while "//" becomes "/".
QString trimTrailingSeparators(QString path) {
    while (path.size() > 1 && path.endsWith(QLatin1Char('/')))
        path.chop(1);
    return path;
}

} // namespace

// The window is also the QObject parent, so it deletes this flow and the reference stays valid for
// the flow's life.
VolumeMenuFlow::VolumeMenuFlow(MainWindowViewModel& window) : QObject(&window), window_(window) {}

void VolumeMenuFlow::setVolumeActions(std::shared_ptr<IVolumeActions> volumes) {
    if (!volumes)
        throw ArgumentNullException(QStringLiteral("volumes"));
    volumes_ = std::move(volumes);
}

void VolumeMenuFlow::attachFormatting(std::shared_ptr<IVolumeFormatter> formatter,
                                      IVolumeFormatDialogs* dialogs) {
    // Either may be null, which removes the format entry and makes runVolumeFormatAsync return at
    // once. The dialogs are held by plain pointer and must outlive their use here.
    formatter_ = std::move(formatter);
    dialogs_ = dialogs;
}

Task<QList<ContextMenuItem>> VolumeMenuFlow::buildDriveContextMenuAsync(DriveButtonViewModel* drive) {
    if (!drive)
        throw ArgumentNullException(QStringLiteral("drive"));
    if (!drive->isDisk())
        co_return QList<ContextMenuItem>();
    // Copied before the await, so the drive button isn't needed once the work is under way.
    const QString path = drive->path();
    auto items = volumeMenuItemsAsync(path);
    QList<ContextMenuItem> result = co_await std::move(items);
    co_return result;
}

Task<QList<ContextMenuItem>> VolumeMenuFlow::volumeMenuItemsAsync(QString path) {
    // The menu's items may be chosen after the window has gone: each belongs to this flow.
    QList<ContextMenuItem> items;
    // The worker's lambda holds its own reference, so the object lives until the call has
    // returned.
    const std::shared_ptr<IVolumeActions> volumes = volumes_;
    std::optional<VolumeTarget> description;
    if (volumes) {
        try {
            auto work = WorkerTask::run(this, CancellationToken::none(), [volumes, path] {
                return volumes->describe(path, CancellationToken::none());
            });
            description = co_await std::move(work);
        } catch (const std::bad_alloc&) {
            // Running out of memory is passed on, not taken for a volume that can't be described.
            throw;
        } catch (...) {
            // While the scope is stopping, the exception has to end this coroutine too; swallowing
            // it would carry on building a menu for a window that is closing.
            if (TaskScope::isStopping())
                throw;
            description.reset();
        }
    }
    if (description && volumes) {
        for (const VolumeAction action : volumes->actionsFor(*description)) {
            // Each item carries its own copy of the target, because it may be chosen long after
            // this coroutine has ended.
            const VolumeTarget target = *description;
            items << ContextMenuItem(
                Loc::tr(volumeActionKey(action)), whileAlive(this, [this, target, action] {
                    window_.keep(runVolumeActionAsync(target, action), QStringLiteral("error.volume"));
                }));
        }
    }
    const std::shared_ptr<IVolumeFormatter> formatter = formatter_;
    // Formatting is offered for external volumes, and also when there is no description, either
    // because describe failed or because no volume actions are set. The formatter's own inspection
    // then decides whether the entry appears.
    if (formatter && dialogs_ && (!description || description->kind == VolumeKind::External)) {
        VolumeTarget target;
        if (description) {
            target = *description;
        } else {
            // Trimmed for the name only, so that the split of "/media/usb/" ends at the directory
            // itself; the target gets the path as given.
            const QString mountPoint = trimTrailingSeparators(path);
            target =
                VolumeTarget{path, VolumeActions::splitUnix(mountPoint).second, VolumeKind::External, {}};
        }
        std::optional<VolumeFormatInfo> inspected;
        try {
            auto work = WorkerTask::run(this, CancellationToken::none(), [formatter, target] {
                return formatter->inspect(target, CancellationToken::none());
            });
            inspected = co_await std::move(work);
        } catch (const std::bad_alloc&) {
            throw;
        } catch (...) {
            if (TaskScope::isStopping())
                throw;
            inspected.reset();
        }
        // Without a file system to choose from, the options dialog couldn't produce a request, so
        // the entry is left out.
        if (inspected && !inspected->fileSystems.isEmpty()) {
            const VolumeFormatInfo info = *inspected;
            items << ContextMenuItem(Loc::tr(QStringLiteral("volume.format")), whileAlive(this, [this, info] {
                                         window_.keep(runVolumeFormatAsync(info),
                                                      QStringLiteral("error.volume_format"));
                                     }));
        }
    }
    co_return items;
}

QString VolumeMenuFlow::volumeActionKey(VolumeAction action) {
    switch (action) {
    case VolumeAction::EjectDisc:
        return QStringLiteral("volume.eject_disc");
    case VolumeAction::EjectDrive:
        return QStringLiteral("volume.eject_drive");
    // Leaves the switch for the shared return below, which also serves as the fallback for any
    // other value.
    case VolumeAction::Unmount:
        break;
    }
    return QStringLiteral("volume.unmount");
}

QString VolumeMenuFlow::fallbackDirectoryOf(const QString& mountPoint) const {
    const QString parent = VolumeActions::splitUnix(trimTrailingSeparators(mountPoint)).first;
    // A mount point whose split yields no parent sends the panel to the home directory.
    return parent.isEmpty() ? window_.homeDirectory() : parent;
}

// Moves the panels showing the volume to the fallback directory, left one first. With checked
// false the outcome of each move is ignored; with checked true the first panel that fails to leave
// ends the walk with false.
Task<bool> VolumeMenuFlow::leaveVolumeAsync(QString mountPoint, bool checked) {
    const QString fallback = fallbackDirectoryOf(mountPoint);
    for (int side = 0; side < 2; ++side) {
        // Guarded because the panel may be deleted while its navigation is awaited.
        QPointer<FilePanelViewModel> panel(side == 0 ? window_.leftPanel() : window_.rightPanel());
        if (!panel || !panel->fileSystem()->capabilities().local ||
            !DirectoryMarks::isSameOrInside(panel->path(), mountPoint))
            continue;
        auto navigation = panel->navigateToAsync(fallback);
        const bool moved = co_await std::move(navigation);
        if (!checked)
            continue;
        if (!panel)
            co_return false;
        // A move reported as successful isn't enough: the panel's path must also lie outside the
        // volume now.
        if (!moved || DirectoryMarks::isSameOrInside(panel->path(), mountPoint))
            co_return false;
    }
    co_return true;
}

Task<void> VolumeMenuFlow::refreshAfterChangeAsync() {
    window_.driveBar()->refresh(true);
    auto refresh = window_.parts().navigation->refreshPanelsAsync();
    co_await std::move(refresh);
}

Task<void> VolumeMenuFlow::runVolumeActionAsync(VolumeTarget target, VolumeAction action) {
    const std::shared_ptr<IVolumeActions> volumes = volumes_;
    if (!volumes)
        co_return;
    // The panels leave before the commands run, since a directory still open on the volume could
    // keep it busy.
    auto leaving = leaveVolumeAsync(target.mountPoint, false);
    co_await std::move(leaving);
    const QList<ProcessRequest> commands = volumes->commands(target, action);
    const std::shared_ptr<IProcessRunner> runner = volumes->runner();
    std::optional<QString> failure;
    try {
        auto work = WorkerTask::run(this, CancellationToken::none(), [runner, commands] {
            VolumeActions::runFirst(*runner, commands, CancellationToken::none());
        });
        co_await std::move(work);
    } catch (const VolumeActionException& error) {
        failure = error.message();
    } catch (const ProcessStartException& error) {
        failure = error.message();
    }
    // A failed action ends with the message, without a status line or refresh. Exceptions other
    // than the two caught above reach the task's keeper, which has its own error title.
    if (failure) {
        window_.showMessage(
            Loc::tr(QStringLiteral("error.volume")),
            Loc::tr(QStringLiteral("error.volume_text"),
                    {{QStringLiteral("name"), target.name}, {QStringLiteral("error"), *failure}}),
            MessageIcon::Critical);
        co_return;
    }
    // Ejecting a disc and ejecting a drive share one status text; just the unmount has its own.
    const QString key = action == VolumeAction::Unmount ? QStringLiteral("status.volume_unmounted")
                                                        : QStringLiteral("status.volume_ejected");
    window_.showStatus(Loc::tr(key, {{QStringLiteral("name"), target.name}}), actionStatusSeconds);
    auto refresh = refreshAfterChangeAsync();
    co_await std::move(refresh);
}

Task<void> VolumeMenuFlow::runVolumeFormatAsync(VolumeFormatInfo info) {
    if (!formatter_ || !dialogs_ || formatInProgress_)
        co_return;
    // Set with no await after the check above, so a second format chosen meanwhile finds the flag
    // and returns.
    formatInProgress_ = true;
    std::exception_ptr error;
    try {
        auto flow = formatFlowAsync(std::move(info));
        co_await std::move(flow);
    } catch (...) {
        // A closing window ends the await here too, while this part still lives.
        error = std::current_exception();
    }
    // Cleared on success and failure alike before the error travels on; otherwise one failed run
    // would block all later ones.
    formatInProgress_ = false;
    if (error)
        std::rethrow_exception(error);
}

Task<void> VolumeMenuFlow::formatFlowAsync(VolumeFormatInfo info) {
    const std::shared_ptr<IVolumeFormatter> formatter = formatter_;
    IVolumeFormatDialogs* dialogs = dialogs_;
    std::optional<QString> failure;
    try {
        auto options = dialogs->showFormatOptionsAsync(info);
        const std::optional<VolumeFormatRequest> chosen = co_await std::move(options);
        // The answer must name the same volume by identity and mount point. A cancelled dialog or
        // a mismatch ends the flow silently, before anything is touched.
        if (!chosen || chosen->volume.identity != info.identity ||
            chosen->volume.mountPoint != info.mountPoint)
            co_return;
        const VolumeFormatRequest request = *chosen;
        auto confirmation = dialogs->confirmAsync(request);
        const bool confirmed = co_await std::move(confirmation);
        if (!confirmed)
            co_return;
        auto leaving = leaveVolumeAsync(info.mountPoint, true);
        const bool left = co_await std::move(leaving);
        // Unlike an eject, a format isn't attempted while a panel still shows the volume.
        if (!left) {
            window_.showMessage(Loc::tr(QStringLiteral("error.volume_format")),
                                Loc::tr(QStringLiteral("error.volume_format_leave")), MessageIcon::Warning);
            co_return;
        }
        // Captures the formatter and the request by value, so the operation doesn't depend on this
        // coroutine's locals.
        VolumeFormatOperation operation = [formatter,
                                           request](const std::function<void(const QString&)>& progress,
                                                    const CancellationToken& token) {
            formatter->format(request, progress, token);
        };
        bool formatted = false;
        std::exception_ptr progressError;
        try {
            auto progress = dialogs->showFormatProgressAsync(request, std::move(operation));
            formatted = co_await std::move(progress);
        } catch (...) {
            if (TaskScope::isStopping())
                throw;
            // Kept for later because the refresh below needs co_await, which C++ doesn't allow in
            // a catch handler. The refresh comes first since a failed or cancelled erase may still
            // have changed the volume.
            progressError = std::current_exception();
        }
        auto refresh = refreshAfterChangeAsync();
        co_await std::move(refresh);
        // Thrown again inside the outer try, so format and process-start errors end up in the
        // message below; others pass on to runVolumeFormatAsync, which resets its flag and
        // rethrows.
        if (progressError)
            std::rethrow_exception(progressError);
        // False without an exception means no success to announce: the refresh has run, but no
        // status line appears.
        if (formatted)
            window_.showStatus(
                Loc::tr(QStringLiteral("status.volume_formatted"), {{QStringLiteral("name"), info.name}}),
                formatStatusSeconds);
    } catch (const VolumeFormatException& error) {
        failure = error.message();
    } catch (const ProcessStartException& error) {
        failure = error.message();
    }
    if (failure)
        window_.showMessage(
            Loc::tr(QStringLiteral("error.volume_format")),
            Loc::tr(QStringLiteral("error.volume_format_text"), {{QStringLiteral("error"), *failure}}),
            MessageIcon::Critical);
}

} // namespace qb
