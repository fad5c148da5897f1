// The controllers of MainWindowViewModel: the transfer seam and the controllers behind
// it, the start-up services of the first window, and the thin operations that check a
// precondition before they hand work to a controller.

#include "app/controllers/FileOperationsController.h"
#include "app/controllers/IFileOperationDialogs.h"
#include "app/controllers/ITransferDialogs.h"
#include "app/controllers/TransferController.h"
#include "app/services/IAppUpdates.h"
#include "app/services/ILanService.h"
#include "app/viewmodels/FilePanelViewModel.h"
#include "app/viewmodels/MainWindowViewModel.h"
#include "app/viewmodels/WorkerTask.h"
#include "core/Exception.h"
#include "core/loc/Loc.h"
#include "core/loc/MenuText.h"
#include "core/scheduling/IDelayScheduler.h"

#include <QPointer>
#include <qcoro/qcorofuture.h>

namespace qb {

namespace {

QCoro::Task<void> nothing() {
    co_return;
}

// How messages tell the user to switch a panel back to files: its key when it has one,
// else the way through the menus.
QString panelFilesShortcutText(const ShortcutMap& map) {
    const QString key = map.displayText(QStringLiteral("panel_content_files"));
    if (!key.isEmpty())
        return key;
    return MenuText::strip(Loc::tr(QStringLiteral("menu.view"))) + QStringLiteral(" \u2192 ") +
           MenuText::strip(Loc::tr(QStringLiteral("menu.panel_content"))) + QStringLiteral(" \u2192 ") +
           MenuText::strip(Loc::tr(QStringLiteral("action.panel_content.files")));
}

} // namespace

TransferController* MainWindowViewModel::attachTransfers(ITransferDialogs* dialogs,
                                                         IFileOperationDialogs* fileOperationDialogs,
                                                         MountTable* mountTable,
                                                         std::shared_ptr<PlatformActions> platformActions) {
    if (!dialogs || !fileOperationDialogs)
        throw ArgumentNullException(QStringLiteral("dialogs"));
    transferDialogs_ = dialogs;
    // A run of the old controllers may still be awaiting: they go when it has resumed.
    if (transferController_)
        transferController_->deleteLater();
    if (fileOperationsController_)
        fileOperationsController_->deleteLater();
    transferController_ = new TransferController(this, dialogs, scheduler_.get(), mountTable, this);
    fileOperationsController_ =
        new FileOperationsController(this, fileOperationDialogs, std::move(platformActions), this);
    return transferController_;
}

void MainWindowViewModel::attachUpdates(std::shared_ptr<IAppUpdates> updates) {
    if (!updates)
        throw ArgumentNullException(QStringLiteral("updates"));
    if (!transferDialogs_)
        throw InvalidOperationException(
            QStringLiteral("Najpierw AttachTransfers — komunikaty i pytania idą tym samym szwem."));
    updates_ = std::move(updates);
}

void MainWindowViewModel::attachLanSync(std::shared_ptr<ILanService> service) {
    if (!service)
        throw ArgumentNullException(QStringLiteral("lanSync"));
    lanService_ = std::move(service);
}

QCoro::Task<void> MainWindowViewModel::startLanSyncAsync() {
    std::shared_ptr<ILanService> service = lanService_;
    if (!service)
        co_return;
    QFuture<bool> start = WorkerTask::run([service] {
        try {
            return service->startIfPaired(CancellationToken::none());
        } catch (const std::bad_alloc&) {
            throw;
        } catch (...) {
            // A service that cannot start leaves the window working without it.
            return false;
        }
    });
    co_await std::move(start);
}

QCoro::Task<void> MainWindowViewModel::checkUpdatesOnStartupAsync(CancellationToken token) {
    if (!settings_.general.checkUpdatesOnStartup || !updates_)
        return nothing();
    return updates_->checkAsync(std::move(token), true);
}

// --- Forwarding to the controllers ---------------------------------------------------------------

namespace {

// False (after a warning) when the other panel shows a list instead of files.
QCoro::Task<bool> otherPanelShowsFilesAsync(QPointer<MainWindowViewModel> self) {
    FilePanelViewModel* other = self->inactivePanel();
    if (other->content() == PanelContent::Files)
        co_return true;
    const QString list =
        Loc::tr(other->content() == PanelContent::Terminals ? QStringLiteral("panel.list_name.terminals")
                                                            : QStringLiteral("panel.list_name.connections"));
    const QString title = Loc::tr(QStringLiteral("error.panel_list_target"));
    const QString text = Loc::tr(QStringLiteral("error.panel_list_target_text"),
                                 {{QStringLiteral("list"), list},
                                  {QStringLiteral("shortcut"), panelFilesShortcutText(self->shortcutMap())}});
    ITransferDialogs* dialogs = self->transferDialogs();
    auto shown = dialogs->showMessageAsync(title, text, std::nullopt, 0, -1, MessageIcon::Warning);
    co_await std::move(shown);
    if (self && self->transferDialogs())
        self->transferDialogs()->restoreActivePanelFocus();
    co_return false;
}

} // namespace

QCoro::Task<void> MainWindowViewModel::copyAsync() {
    return transferBetweenPanelsAsync(false);
}

QCoro::Task<void> MainWindowViewModel::moveAsync() {
    return transferBetweenPanelsAsync(true);
}

QCoro::Task<void> MainWindowViewModel::transferBetweenPanelsAsync(bool move) {
    if (!isActivePanelFiles() || !transferController_ || dropInProgress_ || disposed_)
        co_return;
    QPointer<MainWindowViewModel> self(this);
    auto check = otherPanelShowsFilesAsync(self);
    const bool files = co_await std::move(check);
    if (!files || !self || !transferController_)
        co_return;
    QPointer<TransferController> controller(transferController_);
    if (move) {
        auto moving = controller->moveAsync();
        co_await std::move(moving);
    } else {
        auto copying = controller->copyAsync();
        co_await std::move(copying);
    }
}

QCoro::Task<void> MainWindowViewModel::newFolderAsync() {
    if (!isActivePanelFiles() || !fileOperationsController_ || disposed_)
        return nothing();
    return fileOperationsController_->newFolderAsync();
}

QCoro::Task<void> MainWindowViewModel::deleteAsync() {
    if (!isActivePanelFiles() || !fileOperationsController_ || disposed_)
        return nothing();
    return fileOperationsController_->deleteAsync();
}

// --- What the controllers use of the window -------------------------------------------------------

void MainWindowViewModel::showStatus(const QString& text, int seconds) {
    showStatus(text, double(seconds));
}

void MainWindowViewModel::startRemoteTransferSession(const TransferRequest&) {
    // Separate sessions exist only with remote panels, which this window cannot show yet.
    reportNotAvailable();
}

void MainWindowViewModel::startRemoteDeleteSession(const FileSystemPtr&, const QList<FileEntry>&) {
    reportNotAvailable();
}

QCoro::Task<bool> MainWindowViewModel::pasteLocalPathsAsync(QStringList paths, FilePanelViewModel* panel) {
    if (!panel)
        throw ArgumentNullException(QStringLiteral("panel"));
    // The drop flow's body: nested and already present entries are left out, duplicate
    // names are refused, and the copy dialog asks for the target.
    return transferLocalPathsAsync(std::move(paths), panel, panel->fileSystem(), panel->path(), -1,
                                   DropOperation::Copy, true, false);
}

} // namespace qb
