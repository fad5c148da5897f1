/*
 * Turns a drop on a panel into a transfer, from the answer given while the pointer moves to the
 * refreshes after a drag out. Entries dragged from a panel go through dropEntriesAsync; plain
 * local paths go through dropLocalPathsAsync to transferLocalPathsAsync, which first reads them
 * into entries. Both paths check the target, fill a TransferRequest and await the window's
 * TransferController. The panel may change or go during any wait, so it is held by QPointer and
 * its file system is compared with the one noted earlier. A drop-in-progress flag, read by
 * isDropBusy, is lowered when either drop coroutine ends.
 */
#include "app/viewmodels/WindowDragDrop.h"
#include "app/viewmodels/FlowControllers.h"
#include "app/viewmodels/MainWindowViewModelParts.h"

#include "app/controllers/ITransferDialogs.h"
#include "app/controllers/TransferController.h"
#include "app/viewmodels/DropPolicy.h"
#include "app/viewmodels/FilePanelViewModel.h"
#include "app/viewmodels/MainWindowViewModel.h"
#include "app/viewmodels/OwnedCallback.h"
#include "app/viewmodels/PanelDragSource.h"
#include "app/viewmodels/WorkerTask.h"
#include "core/Exception.h"
#include "core/filesystems/FileSystemException.h"
#include "core/loc/Loc.h"
#include "core/scheduling/IDelayScheduler.h"

#include <QPointer>
#include <QSet>
#include <QTimer>
#include <qcoro/qcorofuture.h>
#include <qcoro/qcorotimer.h>

namespace qb {

namespace {

constexpr int dropStatusSeconds = 5;
constexpr std::chrono::milliseconds dragOutSecondRefresh{1500};
// How long dragOutRefreshOpen_ stays true after a drag out: 60000 ms is one minute, far past the
// second refresh at 1.5 seconds.
constexpr std::chrono::milliseconds dragOutWindow{60000};

// Lets the platform finish its drop call before any dialog opens.
Task<void> yieldToDispatcher() {
    // Even a wait of zero goes through the event loop, so the caller gets control back before the
    // rest of the drop runs.
    auto turn = QCoro::sleepFor(std::chrono::milliseconds(0));
    co_await std::move(turn);
}

// Clears the drop-in-progress flag however the drop ends.
class DropInProgressReset {
public:
    // Takes over a flag that is already up: the constructor does not raise it, only the destructor
    // lowers it.
    explicit DropInProgressReset(WindowDragDrop* owner) : owner_(owner) {}
    ~DropInProgressReset() {
        if (owner_) {
            owner_->setDropInProgress(false);
        }
    }
    DropInProgressReset(const DropInProgressReset&) = delete;
    DropInProgressReset& operator=(const DropInProgressReset&) = delete;

private:
    // Weak, because the guard sits in a coroutine frame that can outlast the object whose flag it
    // lowers.
    QPointer<WindowDragDrop> owner_;
};

// Whatever is not Move becomes Copy, None included, so both drop paths turn None away before they
// build a request.
TransferOperation transferOperationOf(DropOperation operation) {
    return operation == DropOperation::Move ? TransferOperation::Move : TransferOperation::Copy;
}

QString errorTitleOf(DropOperation operation) {
    return Loc::tr(operation == DropOperation::Move ? QStringLiteral("error.move")
                                                    : QStringLiteral("error.copy"));
}

} // namespace

WindowDragDrop::WindowDragDrop(MainWindowViewModel& window, std::shared_ptr<IDelayScheduler> scheduler)
    : QObject(&window), window_(window), scheduler_(std::move(scheduler)) {}

// A window without a transfer controller counts as busy, so no drop is offered there. An inline
// rename in either panel blocks drops on both, not just on the panel being renamed.
bool WindowDragDrop::isDropBusy() const {
    const TransferController* transfers = window_.parts().controllers->transferController();
    return !transfers || transfers->isRunning() || dropInProgress_ || ownedWindowOpen() ||
           window_.leftPanel()->isRenaming() || window_.rightPanel()->isRenaming();
}

// Collects what the policy needs to know about this window and leaves the decision to it. A null
// panel is a caller's error and throws.
DropDecision WindowDragDrop::evaluate(const PanelDragSource* source, FilePanelViewModel* panel, int row,
                                      const DropKeys& keys) const {
    if (!panel) {
        throw ArgumentNullException(QStringLiteral("panel"));
    }
    DropPolicy::Window window;
    window.ownsPanel = [this](const FilePanelViewModel* candidate) {
        return window_.isPanelOfThisWindow(candidate);
    };
    // Busy describes this window only: for a panel of another window it stays false, whatever runs
    // here.
    window.busy = window_.isPanelOfThisWindow(panel) && isDropBusy();
    window.filesShortcut = window_.shortcutMap().displayText(QStringLiteral("panel_content_files"));
    return DropPolicy::evaluate(source, panel, row, keys, window);
}

// Reads the paths on a worker and keeps their order. Unreadable, vanished and repeated paths are
// left out without a message, so the result can be shorter than the input or empty.
Task<QList<FileEntry>> WindowDragDrop::statDroppedPathsAsync(QStringList paths) const {
    FileSystemPtr local = window_.localFileSystem();
    auto reading = WorkerTask::run(this, CancellationToken::none(), [local, paths] {
        QList<FileEntry> entries;
        QSet<QString> seen;
        const CancellationToken token;
        for (QString path : paths) {
            // Makes "/home/a/" and "/home/a" the same text, so the second is skipped as a repeat.
            // The size test keeps a lone "/" from becoming empty.
            if (path.size() > 1 && path.endsWith(local->separator())) {
                path.chop(1);
            }
            if (path.isEmpty() || seen.contains(path)) {
                continue;
            }
            seen.insert(path);
            std::optional<FileEntry> entry;
            try {
                entry = local->tryStat(path, token);
            } catch (const Exception&) {
                // A path that cannot be read is left out, as a vanished one is.
                continue;
            }
            // An entry that is its own parent is a root, which is not accepted as a dropped item;
            // neither is one without a name.
            if (!entry || entry->name.isEmpty() || local->parent(entry->path) == entry->path) {
                continue;
            }
            entries.append(*entry);
        }
        return entries;
    });
    QList<FileEntry> entries = co_await std::move(reading);
    co_return entries;
}

// Tells whether the drop's target folder can still be used, and on false has already dealt with
// telling the user: a dialog for a failed read, a status line for a missing folder. A negative row
// or a root is accepted without reading anything.
Task<bool> WindowDragDrop::dropTargetExistsAsync(FilePanelViewModel* panel, FileSystemPtr fileSystem,
                                                 QString targetPath, int targetRow, DropOperation operation) {
    if (targetRow < 0 || fileSystem->parent(targetPath) == targetPath) {
        co_return true;
    }
    QPointer<FilePanelViewModel> target(panel);
    auto reading = WorkerTask::run(this, CancellationToken::none(), [fileSystem, targetPath] {
        return fileSystem->tryStat(targetPath, CancellationToken());
    });
    std::optional<FileEntry> entry;
    QString failure;
    // The failure is carried out of the handler because C++ does not allow co_await inside a catch
    // block, and the dialog below has to be awaited.
    bool failed = false;
    try {
        entry = co_await std::move(reading);
    } catch (const FileSystemException& error) {
        failed = true;
        failure = error.message();
    }
    if (failed) {
        if (ITransferDialogs* dialogs = window_.parts().controllers->transferDialogs()) {
            auto shown = dialogs->showMessageAsync(errorTitleOf(operation), failure, std::nullopt, 0, -1,
                                                   MessageIcon::Critical);
            co_await std::move(shown);
        }
        co_return false;
    }
    // Something that exists but is not a folder, such as a file that took the name, is treated as
    // missing.
    if (entry && entry->isDir()) {
        co_return true;
    }
    window_.showStatus(
        Loc::tr(QStringLiteral("status.drop.target_missing"), {{QStringLiteral("path"), targetPath}}),
        double(dropStatusSeconds));
    // The row dropped on is out of date, so the panel is read again to show what is there now.
    if (target) {
        auto refresh = target->refreshKeepingCursorAsync();
        co_await std::move(refresh);
    }
    co_return false;
}

// The last check before a transfer. It repeats the tests of isDropBusy except dropInProgress_,
// which the running drop itself may hold up: testing it here would make a drop refuse itself. Any
// refusal, a panel that changed its file system included, shows the busy status.
bool WindowDragDrop::canStartDropTransfer(FilePanelViewModel* panel, const FileSystemPtr& fileSystem) {
    const TransferController* transfers = window_.parts().controllers->transferController();
    const bool ready = panel && panel->fileSystem() == fileSystem && transfers && !transfers->isRunning() &&
                       !ownedWindowOpen() && !window_.leftPanel()->isRenaming() &&
                       !window_.rightPanel()->isRenaming();
    if (!ready) {
        window_.showStatus(Loc::tr(QStringLiteral("status.drop.busy")), double(dropStatusSeconds));
    }
    return ready;
}

Task<void> WindowDragDrop::dropEntriesAsync(std::shared_ptr<PanelDragSource> source,
                                            FilePanelViewModel* panel, QString targetPath, int targetRow,
                                            DropOperation operation, bool yieldFirst) {
    if (!source) {
        throw ArgumentNullException(QStringLiteral("source"));
    }
    if (!panel) {
        throw ArgumentNullException(QStringLiteral("panel"));
    }
    // Lives until the coroutine ends, so the flag stays up through the checks, the dialogs and the
    // awaited transfer, and comes down on early returns and exceptions too.
    DropInProgressReset reset(this);
    QPointer<FilePanelViewModel> target(panel);
    // Noted before the first wait: targetPath belongs to this file system and means nothing on
    // another one the panel may have switched to meanwhile.
    const FileSystemPtr fileSystem = panel->fileSystem();
    if (yieldFirst) {
        auto yielding = yieldToDispatcher();
        co_await std::move(yielding);
    }
    if (!target || operation == DropOperation::None || !window_.parts().controllers->transferController() ||
        window_.parts().controllers->transferController()->isRunning() ||
        !window_.isPanelOfThisWindow(target) || target->fileSystem() != fileSystem) {
        co_return;
    }
    // The entries are judged as a whole here: any placement but Ok ends the drop quietly, whereas
    // dropped local paths are filtered one by one.
    if (DropPolicy::checkPlacement(source->fileSystem(), source->entries(), fileSystem, targetPath) !=
        DropPolicy::Placement::Ok) {
        co_return;
    }
    auto checking = dropTargetExistsAsync(target, fileSystem, targetPath, targetRow, operation);
    const bool exists = co_await std::move(checking);
    if (!exists || !target || !canStartDropTransfer(target, fileSystem)) {
        co_return;
    }
    // The source panel counts only while it still shows the folder the drag began in. If the drag
    // began in /a and the panel now shows /b, the entries are still transferred, but that panel's
    // selection and cursor row stay out of the request.
    FilePanelViewModel* sourcePanel = source->panel();
    if (sourcePanel &&
        (sourcePanel->fileSystem() != source->fileSystem() || sourcePanel->path() != source->directory())) {
        sourcePanel = nullptr;
    }
    TransferRequest request;
    request.operation = transferOperationOf(operation);
    request.sourceFileSystem = source->fileSystem();
    request.entries = source->entries();
    request.targetFileSystem = fileSystem;
    request.targetDirectory = targetPath;
    request.sourcePanel = sourcePanel;
    request.targetPanel = target;
    if (sourcePanel) {
        request.clearSourceSelection = source->isSelection();
        // This is the selection as it is now, after the waits, not as it was when the drag began.
        for (const FileEntry& entry : sourcePanel->selectedEntries()) {
            request.selectedPaths.append(entry.path);
        }
        if (source->preferredRow()) {
            request.preferredRow = *source->preferredRow();
        }
    }
    request.askTarget = window_.settings().general.confirmDragAndDrop;
    request.allowOperationChoice = true;
    QPointer<TransferController> controller(window_.parts().controllers->transferController());
    auto transfer = controller->transferAsync(std::move(request));
    co_await std::move(transfer);
}

// Adds the yield, the flag and the confirmation setting to transferLocalPathsAsync, whose result
// is not needed here. The file system is noted before the yield, so a panel that switches during
// it is noticed there.
Task<void> WindowDragDrop::dropLocalPathsAsync(QStringList paths, FilePanelViewModel* panel,
                                               QString targetPath, int targetRow, DropOperation operation,
                                               bool yieldFirst) {
    if (!panel) {
        throw ArgumentNullException(QStringLiteral("panel"));
    }
    DropInProgressReset reset(this);
    QPointer<FilePanelViewModel> target(panel);
    FileSystemPtr fileSystem = panel->fileSystem();
    if (yieldFirst) {
        auto yielding = yieldToDispatcher();
        co_await std::move(yielding);
    }
    if (!target) {
        co_return;
    }
    const bool ask = window_.settings().general.confirmDragAndDrop;
    auto transfer = transferLocalPathsAsync(std::move(paths), target, fileSystem, targetPath, targetRow,
                                            operation, ask, true);
    co_await std::move(transfer);
}

// Returns false only when no entry is left to transfer. True covers everything else, refusals and
// shown errors as well as a finished transfer, so it must not be read as success.
Task<bool> WindowDragDrop::transferLocalPathsAsync(QStringList paths, FilePanelViewModel* panel,
                                                   FileSystemPtr targetFileSystem, QString targetPath,
                                                   int targetRow, DropOperation operation, bool askTarget,
                                                   bool allowOperationChoice) {
    if (operation == DropOperation::None || !window_.parts().controllers->transferController() ||
        window_.parts().controllers->transferController()->isRunning() ||
        !window_.isPanelOfThisWindow(panel)) {
        co_return true;
    }
    QPointer<FilePanelViewModel> target(panel);
    const FileSystemPtr local = window_.localFileSystem();
    auto reading = statDroppedPathsAsync(std::move(paths));
    const QList<FileEntry> dropped = co_await std::move(reading);
    QList<FileEntry> entries;
    for (const FileEntry& entry : dropped) {
        // Each entry is compared with the full dropped list, not with those kept so far, so the
        // order of the paths does not matter: of /a and /a/b only /a stays, since it brings /a/b
        // along. Entries already in the target folder are dropped singly and the rest go on.
        if (DropPolicy::isInsideOtherEntry(local, entry, dropped) ||
            DropPolicy::checkPlacement(local, {entry}, targetFileSystem, targetPath) ==
                DropPolicy::Placement::SamePlace) {
            continue;
        }
        entries.append(entry);
    }
    if (entries.isEmpty()) {
        co_return false;
    }
    if (!target || target->fileSystem() != targetFileSystem) {
        co_return true;
    }
    auto checking = dropTargetExistsAsync(target, targetFileSystem, targetPath, targetRow, operation);
    const bool exists = co_await std::move(checking);
    if (!exists || !target) {
        co_return true;
    }
    // Paths can come from different folders, so /x/a.txt and /y/a.txt would both land as a.txt in
    // the target. The whole drop is then refused with the names listed, and nothing is
    // transferred.
    const QStringList duplicates = DropPolicy::duplicateNames(entries);
    if (!duplicates.isEmpty()) {
        if (ITransferDialogs* dialogs = window_.parts().controllers->transferDialogs()) {
            const QString text = Loc::tr(QStringLiteral("error.drop_duplicate_names"),
                                         {{QStringLiteral("names"), duplicates.join(QLatin1Char('\n'))}});
            auto shown = dialogs->showMessageAsync(errorTitleOf(operation), text, std::nullopt, 0, -1,
                                                   MessageIcon::Warning);
            co_await std::move(shown);
        }
        co_return true;
    }
    // The controller was idle at the start, but another transfer, a dialog or a rename may have
    // begun during the waits above.
    if (!target || !canStartDropTransfer(target, targetFileSystem)) {
        co_return true;
    }
    // Done after the last check, so a refused drop leaves the active panel as it was. The request
    // names no source panel, as plain paths have no selection to clear.
    window_.setActive(target);
    TransferRequest request;
    request.operation = transferOperationOf(operation);
    request.sourceFileSystem = local;
    request.entries = entries;
    request.targetFileSystem = targetFileSystem;
    request.targetDirectory = targetPath;
    request.targetPanel = target;
    request.askTarget = askTarget;
    request.allowOperationChoice = allowOperationChoice;
    QPointer<TransferController> controller(window_.parts().controllers->transferController());
    auto transfer = controller->transferAsync(std::move(request));
    co_await std::move(transfer);
    co_return true;
}

// Refreshes both panels at once and again after 1.5 seconds, which catches changes the receiving
// program makes after the drag has ended.
void WindowDragDrop::refreshAfterDragOut() {
    // A drag may end while the window is closing: the refreshes are the panels' tasks,
    // which a closing window's cancelled scope ends before their first line. The timer
    // of the second one goes with this part.
    auto refreshLocal = whileAlive(this, [this] {
        for (FilePanelViewModel* panel : {window_.leftPanel(), window_.rightPanel()})
            window_.keep(MainWindowViewModel::discard(panel->refreshIfChangedCoreAsync(false)));
    });
    refreshLocal();
    // A second drag out within that time restarts the delay instead of adding another refresh.
    if (dragOutRefresh_) {
        dragOutRefresh_->dispose();
    }
    dragOutRefresh_ = scheduler_->schedule(dragOutSecondRefresh, refreshLocal);
    // The old timer must go, or it would close the new period early: with drags at 0 and 40
    // seconds the flag stays up until 100, not 60.
    if (dragOutWindowEnd_) {
        dragOutWindowEnd_->dispose();
    }
    dragOutRefreshOpen_ = true;
    // The timer may fire after this part has gone.
    dragOutWindowEnd_ =
        scheduler_->schedule(dragOutWindow, whileAlive(this, [this] { dragOutRefreshOpen_ = false; }));
}

} // namespace qb
