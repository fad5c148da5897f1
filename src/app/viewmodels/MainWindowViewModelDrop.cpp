// Drops onto the panels of MainWindowViewModel: the decision shown while a drag moves
// (memory only, it runs on every pointer movement), the checks that need the file
// system once the drop happens, the hand-over to the transfer flow, and the refresh
// after a drag that left the program.

#include "app/controllers/ITransferDialogs.h"
#include "app/controllers/TransferController.h"
#include "app/viewmodels/FilePanelViewModel.h"
#include "app/viewmodels/MainWindowViewModel.h"
#include "app/viewmodels/PanelDragDrop.h"
#include "app/viewmodels/PanelDragSource.h"
#include "app/viewmodels/PanelRowViewModel.h"
#include "app/viewmodels/WorkerTask.h"
#include "core/Exception.h"
#include "core/archives/ArchiveFileSystem.h"
#include "core/filesystems/FileSystemException.h"
#include "core/filesystems/LocalFileSystem.h"
#include "core/filesystems/RemoteFileSystems.h"
#include "core/loc/Loc.h"
#include "core/scheduling/IDelayScheduler.h"
#include "core/transfers/TransferDestinations.h"

#include <QPointer>
#include <QSet>
#include <QTimer>
#include <qcoro/qcorofuture.h>
#include <qcoro/qcorotimer.h>

namespace qb {

namespace {

constexpr int dropStatusSeconds = 5;
constexpr std::chrono::milliseconds dragOutSecondRefresh{1500};
// 60000 ms is one minute, the time dragOutRefreshOpen_ stays true after the latest drag out of the
// program.
constexpr std::chrono::milliseconds dragOutWindow{60000};

bool isLocal(const IFileSystem* fileSystem) {
    // A cast from a null pointer gives null, so a missing file system counts as not local.
    return dynamic_cast<const LocalFileSystem*>(fileSystem) != nullptr;
}

QString normalized(const IFileSystem* fileSystem, const QString& path) {
    return TransferDestinations::normalizePath(fileSystem, path);
}

// Lets the platform finish its drop call before any dialog opens.
QCoro::Task<void> yieldToDispatcher() {
    // A zero timeout fires only once control is back in the event loop, so the coroutine really
    // suspends and the caller's stack unwinds first. The timer lives in the coroutine frame and
    // therefore outlasts the wait.
    QTimer timer;
    timer.setSingleShot(true);
    timer.start(0);
    co_await timer;
}

// Clears the drop-in-progress flag however the drop ends.
class DropInProgressReset {
public:
    explicit DropInProgressReset(MainWindowViewModel* owner) : owner_(owner) {}
    ~DropInProgressReset() {
        // The coroutine that holds this guard can end after the window is gone, and the QPointer
        // is null by then.
        if (owner_) {
            owner_->setDropInProgress(false);
        }
    }
    // Not copyable, because the destruction of a copy would clear the flag while the drop is still
    // under way.
    DropInProgressReset(const DropInProgressReset&) = delete;
    DropInProgressReset& operator=(const DropInProgressReset&) = delete;

private:
    QPointer<MainWindowViewModel> owner_;
};

// The archive file systems of a chain: the file system itself while it is an archive,
// then the one that holds it, and so on.
QList<const ArchiveFileSystem*> archiveChain(const FileSystemPtr& fileSystem) {
    // The innermost archive comes first. An archive opened inside another archive on the local
    // disk gives two items, and the walk ends at the local file system because the cast fails
    // there. The pointers own nothing, so they are valid only while the caller holds the file
    // system.
    QList<const ArchiveFileSystem*> chain;
    const IFileSystem* current = fileSystem.get();
    while (const auto* archive = dynamic_cast<const ArchiveFileSystem*>(current)) {
        chain.append(archive);
        current = archive->sourceFileSystem().get();
    }
    return chain;
}

} // namespace

bool MainWindowViewModel::isPanelOfThisWindow(const FilePanelViewModel* panel) const {
    // A null panel is accepted and belongs to no window, which the checks on a drag's source panel
    // and on guarded pointers rely on.
    return panel && (panel == leftPanel_ || panel == rightPanel_);
}

bool MainWindowViewModel::isDropBusy() const {
    // Without a transfer controller nothing could carry out the drop, so that counts as busy too.
    // The window callback is optional and is tested before it is called.
    return !transferController_ || transferController_->isRunning() || dropInProgress_ ||
           (ownedWindowOpen_ && ownedWindowOpen_()) || leftPanel_->isRenaming() || rightPanel_->isRenaming();
}

// Turns a row into the directory that would receive the drop. A row of -1 in the result means the
// panel's own directory, while zero or more names the folder or parent row that was hit. An empty
// result means the parent row has nowhere to lead.
std::optional<PanelDropTarget> MainWindowViewModel::targetAt(FilePanelViewModel* panel, int row) const {
    const QString& path = panel->path();
    // Positions outside the list, such as the free space below the last row, stand for the
    // directory the panel shows.
    if (row < 0 || row >= panel->rows().size()) {
        return PanelDropTarget{true, path, -1};
    }
    const PanelRow& panelRow = panel->rows()[row]->row();
    if (panelRow.entry) {
        if (panelRow.entry->isDir()) {
            return PanelDropTarget{true, panelRow.entry->path, row};
        }
        // A file cannot receive anything, so a drop on it goes to the directory around it, with
        // row -1 and not the row of the file.
        return PanelDropTarget{true, path, -1};
    }
    if (panelRow.isParent) {
        const IFileSystem* fileSystem = panel->fileSystem().get();
        const QString parent = fileSystem->parent(path);
        // At the top of a file system the parent is the path itself. Both are normalized, so two
        // spellings of one path still compare as equal. evaluateDrop turns the empty result into
        // its own refusal text.
        if (normalized(fileSystem, parent) == normalized(fileSystem, path)) {
            return std::nullopt;
        }
        return PanelDropTarget{true, parent, row};
    }
    return PanelDropTarget{true, path, -1};
}

QString MainWindowViewModel::dropHint(const PanelDragSource* source, const IFileSystem* targetFileSystem,
                                      const QString& targetPath, DropOperation operation,
                                      const DropKeys& keys) {
    QString shown = targetPath;
    // Some file systems show a path in another form than the one they work with. Only the text
    // changes, and the target path itself stays as it is.
    if (const auto* display = dynamic_cast<const IDisplayPathFileSystem*>(targetFileSystem)) {
        shown = display->displayPath(targetPath);
    }
    const bool move = operation == DropOperation::Move;
    // A drag from another program has no source object and so no entries to count. This text
    // leaves out the number of items and also the hint about the other operation.
    if (!source) {
        return Loc::tr(move ? QStringLiteral("status.drop.move_files")
                            : QStringLiteral("status.drop.copy_files"),
                       {{QStringLiteral("target"), shown}});
    }
    QString text = Loc::tr(move ? QStringLiteral("status.drop.move") : QStringLiteral("status.drop.copy"),
                           {{QStringLiteral("items"), Loc::formatItemCount(source->entries().size())},
                            {QStringLiteral("target"), shown}});
    // The other operation is mentioned only while both are allowed, since otherwise no key could
    // switch to it. During a move the hint names the copy key, and during a copy it needs no key
    // name.
    if (keys.allowsCopy && keys.allowsMove) {
        const QString other = move ? Loc::tr(QStringLiteral("status.drop.hint_copy"),
                                             {{QStringLiteral("key"), keys.copyKeyName}})
                                   : Loc::tr(QStringLiteral("status.drop.hint_move"));
        text += QStringLiteral(" (") + other + QLatin1Char(')');
    }
    return text;
}

// Tells whether entries may land in a directory of the same file system. IntoItself is decided
// first and one folder is enough for it, while SamePlace needs all entries to lie in the target
// already. With /a/x and /b/y dropped on /a, the parent of y is /b, so the result is Ok.
MainWindowViewModel::Placement MainWindowViewModel::checkPlacement(const FileSystemPtr& sourceFileSystem,
                                                                   const QList<FileEntry>& entries,
                                                                   const FileSystemPtr& targetFileSystem,
                                                                   const QString& targetPath) {
    // Two separate objects can stand for the same file system, so the pointers alone do not
    // decide. When the file systems differ, equal paths mean different places and no conflict is
    // possible.
    if (sourceFileSystem != targetFileSystem &&
        !RemoteFileSystems::fileSystemsMatch(sourceFileSystem, targetFileSystem)) {
        return Placement::Ok;
    }
    for (const FileEntry& entry : entries) {
        // Moving or copying /a/b to /a/b/c would put the folder inside itself.
        if (entry.isDir() &&
            TransferDestinations::isDescendantPath(targetFileSystem.get(), entry.path, targetPath)) {
            return Placement::IntoItself;
        }
    }
    // Without this an empty list would pass through the next loop untouched and be reported as
    // SamePlace.
    if (entries.isEmpty()) {
        return Placement::Ok;
    }
    const QString target = normalized(targetFileSystem.get(), targetPath);
    for (const FileEntry& entry : entries) {
        if (normalized(sourceFileSystem.get(), sourceFileSystem->parent(entry.path)) != target) {
            return Placement::Ok;
        }
    }
    return Placement::SamePlace;
}

// Finds one archive file that is open through two different file system objects. Every level of
// both chains is compared, so nesting is covered too: with A open on one side and B inside a
// second opening of A on the other, the two A objects match.
bool MainWindowViewModel::isSameArchiveElsewhere(const FileSystemPtr& sourceFileSystem,
                                                 const FileSystemPtr& targetFileSystem) {
    const QList<const ArchiveFileSystem*> sources = archiveChain(sourceFileSystem);
    const QList<const ArchiveFileSystem*> targets = archiveChain(targetFileSystem);
    for (const ArchiveFileSystem* source : sources) {
        for (const ArchiveFileSystem* target : targets) {
            // Sharing the very same object is no conflict, so a drop within one opened archive
            // passes this check.
            if (source == target) {
                continue;
            }
            const FileSystemPtr& sourceHolder = source->sourceFileSystem();
            const FileSystemPtr& targetHolder = target->sourceFileSystem();
            const bool sameHolder = sourceHolder == targetHolder ||
                                    (sourceHolder && targetHolder &&
                                     RemoteFileSystems::fileSystemsMatch(sourceHolder, targetHolder));
            // A path says something only together with its holder, so the holders must match
            // before the archive paths are compared.
            if (sameHolder && normalized(sourceHolder.get(), source->sourcePath()) ==
                                  normalized(targetHolder.get(), target->sourcePath())) {
                return true;
            }
        }
    }
    return false;
}

// Decides what the drag shows at this position. The checks run in a fixed order and the first one
// that fails supplies the refusal text, so the later ones can count on a panel of this window that
// shows files and is not loading. A null source means the drag comes from another program. Nothing
// is changed here, and the drop coroutines check the state again later.
DropDecision MainWindowViewModel::evaluateDrop(const PanelDragSource* source, FilePanelViewModel* panel,
                                               int row, const DropKeys& keys) const {
    if (!panel) {
        throw ArgumentNullException(QStringLiteral("panel"));
    }
    if (!isPanelOfThisWindow(panel) || (source && source->released())) {
        // An empty text refuses the drop without giving a reason.
        return DropDecision::refused(QString());
    }
    const QString busy = Loc::tr(QStringLiteral("status.drop.busy"));
    if (isDropBusy()) {
        return DropDecision::refused(busy);
    }
    if (panel->content() != PanelContent::Files) {
        // The refusal names the shortcut that brings the file list back, read from the current map
        // so that it follows the user's changes.
        const QString key = shortcutMap_.displayText(QStringLiteral("panel_content_files"));
        return DropDecision::refused(
            Loc::tr(QStringLiteral("status.drop.list_panel"), {{QStringLiteral("shortcut"), key}}));
    }
    if (panel->isLoading()) {
        return DropDecision::refused(busy);
    }
    const std::optional<PanelDropTarget> target = targetAt(panel, row);
    if (!target) {
        return DropDecision::refused(Loc::tr(QStringLiteral("status.drop.archive_parent")));
    }
    const FileSystemPtr& targetFileSystem = panel->fileSystem();
    // The archive must be of a format that can be created, because a drop into it has to write.
    // Other file systems skip this test.
    if (const auto* archive = dynamic_cast<const ArchiveFileSystem*>(targetFileSystem.get());
        archive && !archive->format().canCreate) {
        return DropDecision::refused(Loc::tr(QStringLiteral("status.drop.read_only_archive")));
    }
    DropOperation operation = DropOperation::None;
    if (source) {
        // A source panel outside this window is accepted only with local files. A source whose
        // panel is null takes the same path.
        if (!isPanelOfThisWindow(source->panel()) && !isLocal(source->fileSystem().get())) {
            return DropDecision::refused(Loc::tr(QStringLiteral("status.drop.other_window")));
        }
        if (isSameArchiveElsewhere(source->fileSystem(), targetFileSystem)) {
            return DropDecision::refused(Loc::tr(QStringLiteral("status.drop.same_archive")));
        }
        // Within one panel, a row becomes a target only after the drag has left its start, so a
        // small slip of the pointer does not drop an entry into a folder nearby. The panel's own
        // directory has row -1 and is left to the placement check.
        if (source->panel() == panel && target->row >= 0 && !source->leftStart()) {
            return DropDecision::refused(QString());
        }
        switch (
            checkPlacement(source->fileSystem(), source->entries(), targetFileSystem, target->directory)) {
        case Placement::SamePlace:
            return DropDecision::refused(Loc::tr(QStringLiteral("status.drop.same_place")));
        case Placement::IntoItself:
            return DropDecision::refused(Loc::tr(QStringLiteral("status.drop.into_itself")));
        case Placement::Ok:
            break;
        }
        // The default when no key decides is a move within one panel and a copy from one panel to
        // the other.
        const DropOperation defaultOperation =
            source->panel() == panel ? DropOperation::Move : DropOperation::Copy;
        operation = PanelDragDrop::chooseOperation(keys.allowsCopy, keys.allowsMove, keys.shift, keys.option,
                                                   defaultOperation);
    } else {
        operation = PanelDragDrop::chooseExternalOperation(keys);
    }
    if (operation != DropOperation::None) {
        return DropDecision{dropHint(source, targetFileSystem.get(), target->directory, operation, keys),
                            operation, *target};
    }
    // Reached only when no operation was possible. A held Command key that rules out both copy and
    // move gets its own text, so the user learns that the key is the cause.
    if (source && source->canMove() && keys.command && !keys.allowsCopy && !keys.allowsMove) {
        return DropDecision::refused(Loc::tr(QStringLiteral("status.drop.command_key")));
    }
    return DropDecision::refused(Loc::tr(QStringLiteral("status.drop.not_allowed")));
}

// True for an entry that comes along anyway with a dropped folder. When /a and /a/b are dropped
// together, /a/b is inside /a and would otherwise be transferred twice.
bool MainWindowViewModel::isInsideOtherEntry(const FileSystemPtr& fileSystem, const FileEntry& entry,
                                             const QList<FileEntry>& entries) {
    for (const FileEntry& other : entries) {
        // The path comparison keeps an entry from being matched against itself. The test asks for
        // the type Directory and does not use isDir() as the other checks do.
        if (other.fileType == FileType::Directory && other.path != entry.path &&
            TransferDestinations::isDescendantPath(fileSystem.get(), other.path, entry.path)) {
            return true;
        }
    }
    return false;
}

// Names are compared without regard to case, and each repeated one is returned once, in its first
// spelling and in the order of first appearance: Readme, x, README gives just Readme.
QStringList MainWindowViewModel::duplicateNames(const QList<FileEntry>& entries) {
    QHash<QString, int> counts;
    QStringList firstForms;
    for (const FileEntry& entry : entries) {
        const QString key = entry.name.toCaseFolded();
        // The subscript creates a missing count as 0 and the increment comes after the comparison,
        // so only the first occurrence is recorded.
        if (counts[key]++ == 0) {
            firstForms.append(entry.name);
        }
    }
    QStringList duplicates;
    for (const QString& name : firstForms) {
        if (counts.value(name.toCaseFolded()) > 1) {
            duplicates.append(name);
        }
    }
    return duplicates;
}

QCoro::Task<QList<FileEntry>> MainWindowViewModel::statDroppedPathsAsync(QStringList paths) const {
    // The worker gets its own reference to the file system and its own copy of the paths, not
    // this. The window can therefore go away while the disk is being read, and no member is used
    // after the wait.
    FileSystemPtr local = fileSystem_;
    QFuture<QList<FileEntry>> reading = WorkerTask::run([local, paths] {
        QList<FileEntry> entries;
        QSet<QString> seen;
        const CancellationToken token;
        for (QString path : paths) {
            // With the final separator removed, /a/b/ and /a/b count as one path in the set below.
            // The length test leaves a lone / intact.
            if (path.size() > 1 && path.endsWith(local->separator())) {
                path.chop(1);
            }
            if (path.isEmpty() || seen.contains(path)) {
                continue;
            }
            seen.insert(path);
            std::optional<FileEntry> entry;
            try {
                // A path that cannot be read is left out, so one bad item does not stop the rest
                // of the drop.
                entry = local->tryStat(path, token);
            } catch (const Exception&) {
                continue;
            }
            // Vanished items are skipped, and so is the root of a file system, recognized by being
            // its own parent: it has no name it could take in the target.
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

// Checks on disk that the folder under the pointer is still there, since the row may be out of
// date. On false, the user has been told the reason unless the window is gone or has no dialogs,
// so the callers simply stop.
QCoro::Task<bool> MainWindowViewModel::dropTargetExistsAsync(FilePanelViewModel* panel,
                                                             FileSystemPtr fileSystem, QString targetPath,
                                                             int targetRow, DropOperation operation) {
    // The panel's own directory (row -1) and a root are taken as present without a read.
    if (targetRow < 0 || fileSystem->parent(targetPath) == targetPath) {
        co_return true;
    }
    QPointer<MainWindowViewModel> self(this);
    QPointer<FilePanelViewModel> target(panel);
    QFuture<std::optional<FileEntry>> reading = WorkerTask::run(
        [fileSystem, targetPath] { return fileSystem->tryStat(targetPath, CancellationToken()); });
    std::optional<FileEntry> entry;
    QString failure;
    bool failed = false;
    try {
        // The language does not allow co_await inside a catch block, so the handler only keeps the
        // message and the dialog is shown further down. Other exception types pass on to the
        // caller.
        entry = co_await std::move(reading);
    } catch (const FileSystemException& error) {
        failed = true;
        failure = error.message();
    }
    // This must come before any member is used, because the window may have closed during the
    // read.
    if (!self) {
        co_return false;
    }
    if (failed) {
        if (transferDialogs_) {
            const QString title = Loc::tr(operation == DropOperation::Move ? QStringLiteral("error.move")
                                                                           : QStringLiteral("error.copy"));
            auto shown = transferDialogs_->showMessageAsync(title, failure, std::nullopt, 0, -1,
                                                            MessageIcon::Critical);
            co_await std::move(shown);
        }
        co_return false;
    }
    if (entry && entry->isDir()) {
        co_return true;
    }
    // The folder is gone or is no longer a folder. Besides the message, the panel is refreshed so
    // that the outdated row disappears.
    showStatus(Loc::tr(QStringLiteral("status.drop.target_missing"), {{QStringLiteral("path"), targetPath}}),
               double(dropStatusSeconds));
    if (target) {
        auto refresh = target->refreshKeepingCursorAsync();
        co_await std::move(refresh);
    }
    co_return false;
}

bool MainWindowViewModel::canStartDropTransfer(FilePanelViewModel* panel, const FileSystemPtr& fileSystem) {
    // Last check before a transfer, after waits in which the user could have changed folder or
    // started something else. Unlike isDropBusy it leaves out dropInProgress_, because the drop
    // that asks is itself the one in progress.
    const bool ready = panel && panel->fileSystem() == fileSystem && transferController_ &&
                       !transferController_->isRunning() && !(ownedWindowOpen_ && ownedWindowOpen_()) &&
                       !leftPanel_->isRenaming() && !rightPanel_->isRenaming();
    if (!ready) {
        showStatus(Loc::tr(QStringLiteral("status.drop.busy")), double(dropStatusSeconds));
    }
    return ready;
}

// Carries out a drop whose source is a panel drag. After each wait only the guarded pointers are
// used, and the state is checked afresh, because the window, the panel or its file system may have
// changed meanwhile. Most of these exits are silent.
QCoro::Task<void> MainWindowViewModel::dropEntriesAsync(std::shared_ptr<PanelDragSource> source,
                                                        FilePanelViewModel* panel, QString targetPath,
                                                        int targetRow, DropOperation operation,
                                                        bool yieldFirst) {
    if (!source) {
        throw ArgumentNullException(QStringLiteral("source"));
    }
    if (!panel) {
        throw ArgumentNullException(QStringLiteral("panel"));
    }
    DropInProgressReset reset(this);
    QPointer<MainWindowViewModel> self(this);
    QPointer<FilePanelViewModel> target(panel);
    // Remembered before the first wait. If the panel has another file system later, targetPath no
    // longer belongs to what it shows and the drop is given up.
    const FileSystemPtr fileSystem = panel->fileSystem();
    if (yieldFirst) {
        auto yielding = yieldToDispatcher();
        co_await std::move(yielding);
    }
    if (!self || !target || operation == DropOperation::None || !transferController_ ||
        transferController_->isRunning() || !isPanelOfThisWindow(target) ||
        target->fileSystem() != fileSystem) {
        co_return;
    }
    // The placement is tested again with the final path, this time without a message.
    if (checkPlacement(source->fileSystem(), source->entries(), fileSystem, targetPath) != Placement::Ok) {
        co_return;
    }
    auto checking = dropTargetExistsAsync(target, fileSystem, targetPath, targetRow, operation);
    const bool exists = co_await std::move(checking);
    // The order of the tests counts: self has to be known alive before canStartDropTransfer, which
    // uses members, is called.
    if (!exists || !self || !target || !canStartDropTransfer(target, fileSystem)) {
        co_return;
    }
    FilePanelViewModel* sourcePanel = source->panel();
    // If the source panel has since moved to another directory, it is left out of the request. The
    // entries are still transferred, but the panel's present selection has nothing to do with them
    // and stays untouched.
    if (sourcePanel &&
        (sourcePanel->fileSystem() != source->fileSystem() || sourcePanel->path() != source->directory())) {
        sourcePanel = nullptr;
    }
    TransferRequest request;
    request.operation = operation == DropOperation::Move ? TransferOperation::Move : TransferOperation::Copy;
    request.sourceFileSystem = source->fileSystem();
    request.entries = source->entries();
    request.targetFileSystem = fileSystem;
    request.targetDirectory = targetPath;
    request.sourcePanel = sourcePanel;
    request.targetPanel = target;
    if (sourcePanel) {
        request.clearSourceSelection = source->isSelection();
        // The whole selection is passed along besides the entries, since the dragged entries need
        // not be the selected ones.
        for (const FileEntry& entry : sourcePanel->selectedEntries()) {
            request.selectedPaths.append(entry.path);
        }
        if (source->preferredRow()) {
            request.preferredRow = *source->preferredRow();
        }
    }
    request.askTarget = settings_.general.confirmDragAndDrop;
    request.allowOperationChoice = true;
    QPointer<TransferController> controller(transferController_);
    auto transfer = controller->transferAsync(std::move(request));
    co_await std::move(transfer);
}

QCoro::Task<void> MainWindowViewModel::dropLocalPathsAsync(QStringList paths, FilePanelViewModel* panel,
                                                           QString targetPath, int targetRow,
                                                           DropOperation operation, bool yieldFirst) {
    if (!panel) {
        throw ArgumentNullException(QStringLiteral("panel"));
    }
    DropInProgressReset reset(this);
    QPointer<MainWindowViewModel> self(this);
    QPointer<FilePanelViewModel> target(panel);
    FileSystemPtr fileSystem = panel->fileSystem();
    if (yieldFirst) {
        auto yielding = yieldToDispatcher();
        co_await std::move(yielding);
    }
    if (!self || !target) {
        co_return;
    }
    const bool ask = settings_.general.confirmDragAndDrop;
    // The result is not used here, so a drop in which no path was left to transfer ends without a
    // message.
    auto transfer = transferLocalPathsAsync(std::move(paths), target, fileSystem, targetPath, targetRow,
                                            operation, ask, true);
    co_await std::move(transfer);
}

// Transfers paths that come as plain strings. False means only that nothing was left after
// filtering. Every other end gives true, including a refusal, a failed check or a closed window,
// so true does not mean that files were transferred.
QCoro::Task<bool> MainWindowViewModel::transferLocalPathsAsync(QStringList paths, FilePanelViewModel* panel,
                                                               FileSystemPtr targetFileSystem,
                                                               QString targetPath, int targetRow,
                                                               DropOperation operation, bool askTarget,
                                                               bool allowOperationChoice) {
    if (operation == DropOperation::None || !transferController_ || transferController_->isRunning() ||
        !isPanelOfThisWindow(panel)) {
        co_return true;
    }
    QPointer<MainWindowViewModel> self(this);
    QPointer<FilePanelViewModel> target(panel);
    auto reading = statDroppedPathsAsync(std::move(paths));
    const QList<FileEntry> dropped = co_await std::move(reading);
    if (!self) {
        co_return true;
    }
    QList<FileEntry> entries;
    for (const FileEntry& entry : dropped) {
        // Each entry is tested on its own, since checkPlacement reports SamePlace for a list only
        // when all of it is in place. With /a/x and /b/y dropped on /a, x is skipped and y goes
        // on.
        if (isInsideOtherEntry(fileSystem_, entry, dropped) ||
            checkPlacement(fileSystem_, {entry}, targetFileSystem, targetPath) == Placement::SamePlace) {
            continue;
        }
        entries.append(entry);
    }
    if (entries.isEmpty()) {
        co_return false;
    }
    // Reading the paths took time in which the panel may have closed or opened another file
    // system.
    if (!target || target->fileSystem() != targetFileSystem) {
        co_return true;
    }
    auto checking = dropTargetExistsAsync(target, targetFileSystem, targetPath, targetRow, operation);
    const bool exists = co_await std::move(checking);
    if (!exists || !self || !target) {
        co_return true;
    }
    // Dropped paths can come from different directories, so two may share a name that the target
    // can hold only once. The whole drop then stops before anything is copied. Entries filtered
    // out above no longer count.
    const QStringList duplicates = duplicateNames(entries);
    if (!duplicates.isEmpty()) {
        if (transferDialogs_) {
            const QString title = Loc::tr(operation == DropOperation::Move ? QStringLiteral("error.move")
                                                                           : QStringLiteral("error.copy"));
            const QString text = Loc::tr(QStringLiteral("error.drop_duplicate_names"),
                                         {{QStringLiteral("names"), duplicates.join(QLatin1Char('\n'))}});
            auto shown =
                transferDialogs_->showMessageAsync(title, text, std::nullopt, 0, -1, MessageIcon::Warning);
            co_await std::move(shown);
        }
        co_return true;
    }
    if (!self || !target || !canStartDropTransfer(target, targetFileSystem)) {
        co_return true;
    }
    // The target becomes the active panel only here, after the last check that could stop the
    // drop, so a refused drop leaves the active panel as it was.
    setActive(target);
    TransferRequest request;
    request.operation = operation == DropOperation::Move ? TransferOperation::Move : TransferOperation::Copy;
    // This is the same file system the paths were read with. No source panel is set, because the
    // files were not taken from one.
    request.sourceFileSystem = fileSystem_;
    request.entries = entries;
    request.targetFileSystem = targetFileSystem;
    request.targetDirectory = targetPath;
    request.targetPanel = target;
    request.askTarget = askTarget;
    request.allowOperationChoice = allowOperationChoice;
    QPointer<TransferController> controller(transferController_);
    auto transfer = controller->transferAsync(std::move(request));
    co_await std::move(transfer);
    co_return true;
}

void MainWindowViewModel::refreshAfterDragOut() {
    if (disposed_) {
        return;
    }
    QPointer<MainWindowViewModel> self(this);
    // The function also runs from a timer, so it tests both that the window still exists and that
    // it has not been disposed.
    auto refreshLocal = [self] {
        if (!self || self->disposed_) {
            return;
        }
        for (FilePanelViewModel* panel : {self->leftPanel_, self->rightPanel_}) {
            self->keep(discard(panel->refreshIfChangedCoreAsync(false)));
        }
    };
    refreshLocal();
    // A further drag replaces the pending refresh, so the delayed ones do not pile up.
    if (dragOutRefresh_) {
        dragOutRefresh_->dispose();
    }
    dragOutRefresh_ = scheduler_->schedule(dragOutSecondRefresh, refreshLocal);
    if (dragOutWindowEnd_) {
        // The old end has to be cancelled, or it would close the new window too early. With drags
        // at 0 and 50 seconds the flag stays true until 110 seconds, not just until 60.
        dragOutWindowEnd_->dispose();
    }
    dragOutRefreshOpen_ = true;
    dragOutWindowEnd_ = scheduler_->schedule(dragOutWindow, [self] {
        if (self) {
            self->dragOutRefreshOpen_ = false;
        }
    });
}

} // namespace qb
