/*
 * Runs the flows that create a folder, delete entries, move an entry to the trash and open a path
 * with the system. Each hands its blocking file work to a worker with copies of what it needs. The
 * three that change files run inside an OperationScope that can cancel them, then refresh the
 * panels and report by status text or box. Panels are held as QPointer because they can be
 * destroyed while a flow is suspended. Deletion passes from deleteAsync through the async wrappers
 * to a recursive walk, and DeleteProgressRelay brings its count back to the progress model.
 */
#include "app/controllers/FileOperationsController.h"

#include "app/controllers/IFileOperationDialogs.h"
#include "app/controllers/ITransferWindow.h"
#include "app/controllers/PreparationWait.h"
#include "app/services/OperationHost.h"
#include "app/viewmodels/FilePanelViewModel.h"
#include "app/viewmodels/PanelRefresh.h"
#include "app/viewmodels/TransferPreparationViewModel.h"
#include "app/viewmodels/UiThreadRelay.h"
#include "app/viewmodels/WorkerTask.h"
#include "core/Exception.h"
#include "core/configuration/GeneralSettings.h"
#include "core/filesystems/FileSystemException.h"
#include "core/filesystems/RemoteFileSystems.h"
#include "core/loc/DisplayName.h"
#include "core/loc/Loc.h"
#include "core/platform/PlatformActions.h"
#include "core/scheduling/DispatcherDelayScheduler.h"
#include "core/transfers/MacOsMetadata.h"
#include "core/transfers/TransferExecutor.h"

#include <mutex>
#include <qcoro/qcorofuture.h>

namespace qb {

namespace {

QString loc(const char* key, const LocArgs& args = {}) {
    return Loc::tr(QString::fromLatin1(key), args);
}

// Accepts both separators: in "/a/b.txt" the last one is at index 2 and "b.txt" is returned.
// Without a separator the cut is -1 and the whole text comes back; a path ending in a separator
// gives an empty name.
QString fileNamePart(const QString& path) {
    const qsizetype cut = qMax(path.lastIndexOf(QLatin1Char('/')), path.lastIndexOf(QLatin1Char('\\')));
    return path.mid(cut + 1);
}

bool isNotFound(const FileSystemException& error) {
    return error.kind() == FileSystemExceptionKind::NotFound;
}

// Hands the latest (count, path) of the deletion walk to the window, at most one post
// in flight: a walk over a large tree never floods the UI thread.
class DeleteProgressRelay : public std::enable_shared_from_this<DeleteProgressRelay> {
public:
    explicit DeleteProgressRelay(std::weak_ptr<TransferPreparationViewModel> model)
        : model_(std::move(model)) {}

    // Called by the walk on the worker thread. It overwrites the pending state and posts only if
    // no post is waiting: when counts 5, 6 and 7 arrive before the UI thread gets to run, one post
    // is made and shows 7.
    void report(qint32 count, const QString& path) {
        {
            std::lock_guard lock(mutex_);
            count_ = count;
            path_ = path;
            if (posted_)
                return;
            posted_ = true;
        }
        // The last reference may go on the worker thread; a late post must not find a dead relay.
        relay_.post([weak = weak_from_this()] {
            if (const auto self = weak.lock())
                self->show();
        });
    }

    // Clearing posted_ under the same lock that copies the state means no report is lost: one that
    // comes later sees false and posts again. The model is updated outside the lock, so the worker
    // does not wait for the window.
    void show() {
        qint32 count = 0;
        QString path;
        {
            std::lock_guard lock(mutex_);
            count = count_;
            path = path_;
            posted_ = false;
        }
        // The relay does not keep the progress model alive; once it is gone, or if there never was
        // one, the state is dropped.
        const auto model = model_.lock();
        if (!model)
            return;
        // Until the first entry has been deleted the text without a number is used.
        model->setMessage(
            count < 1 ? loc("dialog.delete_progress.deleting")
                      : loc("dialog.delete_progress.deleting_count", {{QStringLiteral("count"), count}}));
        model->setDetails(path);
    }

private:
    UiThreadRelay relay_;
    std::weak_ptr<TransferPreparationViewModel> model_;
    // Guards count_, path_ and posted_, which the worker and the UI thread both use.
    std::mutex mutex_;
    qint32 count_ = 0;
    QString path_;
    bool posted_ = false;
};

} // namespace

// Missing platform actions or a missing scheduler are replaced by default ones. A scheduler that
// is passed in stays the caller's, while the default one is owned by ownScheduler_. Since
// scheduler_ is initialised from ownScheduler_, the class must declare ownScheduler_ first:
// members are initialised in order of declaration.
FileOperationsController::FileOperationsController(ITransferWindow* window, IFileOperationDialogs* dialogs,
                                                   std::shared_ptr<PlatformActions> platformActions,
                                                   IDelayScheduler* scheduler, QObject* parent)
    : QObject(parent), window_(window), dialogs_(dialogs),
      platformActions_(platformActions ? std::move(platformActions) : std::make_shared<PlatformActions>()),
      ownScheduler_(scheduler ? nullptr : std::make_unique<DispatcherDelayScheduler>()),
      scheduler_(scheduler ? scheduler : ownScheduler_.get()) {
    if (!window)
        throw ArgumentNullException(QStringLiteral("window"));
    if (!dialogs)
        throw ArgumentNullException(QStringLiteral("dialogs"));
}

FileOperationsController::~FileOperationsController() = default;

// Neither pointer is owned. They are read when a flow begins its operation, so a change affects
// only flows that have not reached that point.
void FileOperationsController::setOperations(OperationHost* host, QObject* owner) {
    operations_ = host;
    operationOwner_ = owner;
}

// Refuses the two names that mean a directory itself and its parent, and names with a separator,
// which would lead to another folder. An empty name passes, so callers must rule it out first, as
// newFolderAsync does.
bool FileOperationsController::isValidEntryName(const QString& name) {
    if (name == QLatin1String(".") || name == QLatin1String(".."))
        return false;
    return !name.contains(QLatin1Char('/')) && !name.contains(QLatin1Char('\\'));
}

// Lists at most ten names, one to a line, and counts the rest: 12 entries give ten names and "...
// (+2)", exactly ten give no extra line.
QString FileOperationsController::formatDeleteNames(const QList<FileEntry>& entries) {
    QStringList names;
    for (qsizetype i = 0; i < entries.size() && i < 10; ++i)
        names.append(DisplayName::of(entries[i].name));
    QString text = names.join(QLatin1Char('\n'));
    if (entries.size() > 10)
        text += QStringLiteral("\n... (+%1)").arg(entries.size() - 10);
    return text;
}

// Confirms a "not found" error by asking the file system again. If the question itself fails, the
// answer is false, so the caller rethrows its original error and does not take the entry for
// deleted. Cancellation passes through.
bool FileOperationsController::hasVanished(IFileSystem& fileSystem, const QString& path,
                                           const CancellationToken& token) {
    try {
        return !fileSystem.exists(path, token);
    } catch (const OperationCanceled&) {
        throw;
    } catch (...) {
        return false;
    }
}

// Deletes depth first, as a directory has to be empty before it is removed itself. Progress is
// reported before the work on an entry, with the number deleted so far: for a directory with two
// files the reports carry 0, 0 and 1, and the count ends at 3. An entry below the top level that
// has disappeared meanwhile is skipped without being counted; for a top-level entry the same is an
// error.
void FileOperationsController::deleteEntryWithProgress(
    IFileSystem& fileSystem, const FileEntry& entry,
    const std::function<void(qint32, const QString&)>& progress, DeleteState& state, bool topLevel,
    const CancellationToken& token) {
    token.throwIfCancelled();
    if (progress)
        progress(state.count.load(), entry.path);
    // Only a real directory is entered: a link to a directory is deleted as a link.
    if (entry.fileType == FileType::Directory) {
        QList<FileEntry> children;
        try {
            // The children are read into a list before the first of them is deleted, so the
            // deletions do not disturb the listing.
            children = fileSystem.list(entry.path, true, token);
        } catch (const FileSystemException& error) {
            if (!topLevel && isNotFound(error) && hasVanished(fileSystem, entry.path, token))
                return;
            throw;
        }
        for (const FileEntry& child : std::as_const(children))
            deleteEntryWithProgress(fileSystem, child, progress, state, false, token);
    }
    try {
        fileSystem.deletePath(entry.path, token);
    } catch (const FileSystemException& error) {
        if (!topLevel && isNotFound(error) && hasVanished(fileSystem, entry.path, token))
            return;
        throw;
    }
    // Reached only after a successful deletion. The count lies in the caller's state and survives
    // an exception, so it tells how far a failed walk got.
    state.count.fetch_add(1);
}

// The entries are deleted in the given order. The first error or cancellation ends the loop; what
// has been deleted by then stays deleted.
void FileOperationsController::deleteEntriesWithProgress(
    IFileSystem& fileSystem, const QList<FileEntry>& entries,
    const std::function<void(qint32, const QString&)>& progress, DeleteState& state,
    const CancellationToken& token) {
    for (const FileEntry& entry : entries)
        deleteEntryWithProgress(fileSystem, entry, progress, state, true, token);
}

// Shared end of both wrappers: runs the walk on a worker and feeds its reports to the progress
// model through the relay. Without a model the report function stays empty, which the walk tests
// before calling it. If the walk throws, the exception leaves here and the final show() is
// skipped.
Task<> FileOperationsController::runDeleteWalkAsync(DeleteWalk walk,
                                                    std::shared_ptr<TransferPreparationViewModel> progress,
                                                    CancellationToken token, bool leavable) {
    auto relay = std::make_shared<DeleteProgressRelay>(progress);
    std::function<void(qint32, const QString&)> report;
    if (progress)
        report = [relay](qint32 count, const QString& path) { relay->report(count, path); };
    if (leavable) {
        // The walk holds only copies: left, it finishes or fails unseen.
        auto work10 = WorkerTask::runLeavable(
            nullptr, token,
            [](const DeleteWalk& steps, const std::function<void(qint32, const QString&)>& reporting) {
                steps(reporting);
            },
            std::move(walk), report);
        co_await std::move(work10);
    } else {
        auto work10 = WorkerTask::run(nullptr, token, [walk = std::move(walk), report] { walk(report); });
        co_await std::move(work10);
    }
    // Show the last state before the caller moves on.
    relay->show();
}

// Wraps the deletion of one entry as a walk. The lambda owns copies of the entry and the token and
// shares the state, since a leavable walk may go on after this coroutine has ended. topLevel
// decides whether an entry that has already disappeared counts as an error.
Task<> FileOperationsController::deleteEntryWithProgressAsync(
    FileSystemPtr fileSystem, FileEntry entry, std::shared_ptr<TransferPreparationViewModel> progress,
    std::shared_ptr<DeleteState> state, bool topLevel, CancellationToken token, bool leavable) {
    if (!fileSystem)
        throw ArgumentNullException(QStringLiteral("fileSystem"));
    if (!state)
        throw ArgumentNullException(QStringLiteral("state"));
    DeleteWalk walk = [fileSystem, entry, state, topLevel,
                       token](const std::function<void(qint32, const QString&)>& report) {
        deleteEntryWithProgress(*fileSystem, entry, report, *state, topLevel, token);
    };
    auto walking = runDeleteWalkAsync(std::move(walk), std::move(progress), token, leavable);
    co_await std::move(walking);
}

// The same for several entries, which are all treated as top level. The list is moved into the
// walk, so it must not be read here afterwards.
Task<> FileOperationsController::deleteEntriesWithProgressAsync(
    FileSystemPtr fileSystem, QList<FileEntry> entries,
    std::shared_ptr<TransferPreparationViewModel> progress, std::shared_ptr<DeleteState> state,
    CancellationToken token, bool leavable) {
    if (!fileSystem)
        throw ArgumentNullException(QStringLiteral("fileSystem"));
    if (!state)
        throw ArgumentNullException(QStringLiteral("state"));
    DeleteWalk walk = [fileSystem, entries = std::move(entries), state,
                       token](const std::function<void(qint32, const QString&)>& report) {
        deleteEntriesWithProgress(*fileSystem, entries, report, *state, token);
    };
    auto walking = runDeleteWalkAsync(std::move(walk), std::move(progress), token, leavable);
    co_await std::move(walking);
}

void FileOperationsController::showStatus(const QString& text) const {
    window_->showStatus(text, 3);
}

Task<> FileOperationsController::showBoxAsync(QString title, QString text, MessageIcon icon) {
    auto shown = dialogs_->showMessageAsync(std::move(title), std::move(text), std::nullopt, 0, -1, icon);
    co_await std::move(shown);
}

// Runs only if the settings exist and ask for it. It is given a token that cannot be cancelled,
// and its failures are swallowed, so that a folder already made is not reported as failed.
Task<> FileOperationsController::cleanupMacOsMetadataAsync(FileSystemPtr fileSystem, QStringList paths) {
    const GeneralSettings* general = window_->generalSettings();
    if (!general || !general->cleanupMacosMetadataAfterTransfer)
        co_return;
    try {
        auto work11 = WorkerTask::run(this, CancellationToken::none(), [fileSystem, paths] {
            MacOsMetadata::cleanup(fileSystem.get(), paths, {}, CancellationToken::none());
        });
        co_await std::move(work11);
    } catch (...) {
        // Leftover metadata files are harmless; the folder exists.
    }
}

// Asks for a name, creates the folder in the active panel's directory and refreshes the panels. A
// dismissed question and a name of blanks both end without a message. The outcome is kept in taken
// and failure and told after the operation's scope has closed, so a box waiting for the user does
// not hold the operation open.
Task<> FileOperationsController::newFolderAsync() {
    auto asking =
        dialogs_->askTextAsync(loc("dialog.new_folder.title"), loc("dialog.new_folder.prompt"), QString());
    const std::optional<QString> answer = co_await std::move(asking);
    if (!answer) {
        dialogs_->restoreActivePanelFocus();
        co_return;
    }
    // Trimming comes before both checks, so " docs " creates "docs" and " .. " is refused.
    const QString name = answer->trimmed();
    if (name.isEmpty()) {
        dialogs_->restoreActivePanelFocus();
        co_return;
    }
    if (!isValidEntryName(name)) {
        auto shown =
            showBoxAsync(loc("dialog.new_folder.title"), loc("error.rename_invalid"), MessageIcon::Warning);
        co_await std::move(shown);
        dialogs_->restoreActivePanelFocus();
        co_return;
    }
    // File system and folder are read now, after the question was answered, and kept as locals:
    // the steps that follow stay on this folder even if the panel moves on or is closed.
    QPointer<FilePanelViewModel> panel(window_->activePanel());
    const FileSystemPtr fileSystem = panel->fileSystem();
    const QString folder = panel->path();
    const QString path = fileSystem->join(folder, {name});
    const QStringList created{path};
    std::optional<QString> failure;
    bool taken = false;
    {
        OperationScope operation =
            OperationHost::begin(operations_, operationOwner_, QStringLiteral("new_folder"));
        const CancellationToken token = operation.token();
        try {
            // Creating a directory makes its missing parents and accepts one that is
            // there: the panel's folder must still exist (another program may have
            // removed it, and it would come back unasked), and a folder that is already
            // there is told as such rather than as a folder made.
            auto work12 = WorkerTask::run(this, token, [fileSystem, folder, path, token] {
                // Called for its exception: a folder that no longer exists fails here, before
                // createDirectory could make it again.
                fileSystem->stat(folder, token);
                // Any other entry of that name makes the creation fail with its own error.
                if (const auto existing = fileSystem->tryStat(path, token); existing && existing->isDir())
                    return false;
                fileSystem->createDirectory(path, token);
                return true;
            });
            const bool made = co_await std::move(work12);
            taken = !made;
            if (made) {
                auto cleaning = cleanupMacOsMetadataAsync(fileSystem, created);
                co_await std::move(cleaning);
                // The panel may have been closed meanwhile.
                if (!panel)
                    co_return;
                auto refreshing = panel->refreshAsync(name, std::nullopt);
                co_await std::move(refreshing);
                // The panel just refreshed is passed along with both window panels, so that the
                // other one can follow if it is affected by a change in the parent folder.
                auto others =
                    PanelRefresh::refreshOthersAsync({fileSystem, {fileSystem->parent(path)}, {}},
                                                     {window_->leftPanel(), window_->rightPanel()}, panel);
                co_await std::move(others);
                showStatus(loc("status.folder_created", {{QStringLiteral("name"), name}}));
            }
        } catch (const OperationCanceled&) {
            // Cancelled with its window or at quit: nothing to report.
            if (TaskScope::isStopping())
                throw;
        } catch (const std::exception& error) {
            failure = TransferExecutor::errorMessage(error);
        }
    }
    if (taken) {
        auto shown =
            showBoxAsync(loc("dialog.new_folder.title"),
                         loc("error.rename_exists", {{QStringLiteral("name"), name}}), MessageIcon::Warning);
        co_await std::move(shown);
    }
    if (failure) {
        auto shown = showBoxAsync(loc("error.generic"), *failure, MessageIcon::Critical);
        co_await std::move(shown);
    }
    dialogs_->restoreActivePanelFocus();
}

// True for a remote file system, or if at least one entry is a directory. For plain local files
// the window is left to the delay of PreparationWait.
bool FileOperationsController::showsDeleteProgressAtOnce(const FileSystemPtr& fileSystem,
                                                         const QList<FileEntry>& entries) {
    return RemoteFileSystems::isRemote(fileSystem) ||
           std::any_of(entries.begin(), entries.end(), [](const FileEntry& entry) { return entry.isDir(); });
}

// The conversation log is enabled only if the file system is remote, settings exist and the option
// is on. The flag is stored in the model, where deleteAsync reads it to decide whether to attach a
// log callback.
std::shared_ptr<TransferPreparationViewModel>
FileOperationsController::createDeleteProgress(const FileSystemPtr& fileSystem) const {
    const bool remote = RemoteFileSystems::isRemote(fileSystem);
    const GeneralSettings* general = window_->generalSettings();
    const bool log = remote && general && general->showFtpConversationLog;
    auto model = std::make_shared<TransferPreparationViewModel>(loc("dialog.delete_progress.title"), log);
    model->setMessage(loc("dialog.delete_progress.preparing"));
    model->setDetails(QString());
    return model;
}

// Deletes the selected entries, or the one under the cursor if none is selected, after a
// confirmation. Order matters at the end: the wait is finished, the log detached and the operation
// ended before the panels are refreshed, and the result is told last.
Task<> FileOperationsController::deleteAsync() {
    QPointer<FilePanelViewModel> panel(window_->activePanel());
    QList<FileEntry> entries = panel->selectedEntries();
    if (entries.isEmpty()) {
        const std::optional<FileEntry> cursor = panel->entryUnderCursor();
        if (!cursor) {
            dialogs_->restoreActivePanelFocus();
            co_return;
        }
        entries = {*cursor};
    }
    // The row for the refresh is determined before anything is deleted: the topmost selected row,
    // so 7, 3 and 5 give 3, or else the cursor's row. With neither it stays empty.
    std::optional<qint32> row;
    const auto rows = panel->selectedRows();
    if (!rows.isEmpty())
        row = *std::min_element(rows.begin(), rows.end());
    else if (panel->cursorRow() >= 0)
        row = panel->cursorRow();

    const FileSystemPtr fileSystem = panel->fileSystem();
    const bool separateSession = RemoteFileSystems::canStartIndependentSession({fileSystem});
    const QString question =
        loc("dialog.delete.question", {{QStringLiteral("items"), Loc::formatItemCount(entries.size())},
                                       {QStringLiteral("names"), formatDeleteNames(entries)}});
    if (!separateSession) {
        auto asking = dialogs_->askYesNoAsync(loc("dialog.delete.title"), question, MessageIcon::Warning);
        const bool confirmed = co_await std::move(asking);
        if (!confirmed) {
            dialogs_->restoreActivePanelFocus();
            co_return;
        }
    } else {
        const QStringList buttons{loc("common.yes"), loc("common.no"), loc("dialog.remote_session.start")};
        auto asking = dialogs_->showMessageAsync(loc("dialog.delete.title"), question, buttons, 1, 1,
                                                 MessageIcon::Warning);
        const int answer = co_await std::move(asking);
        // The answer is the index of the button: 0 is yes, 1 is no and 2 hands the deletion to a
        // separate remote session, which ends this flow. Whatever else comes back counts as no.
        if (answer == 2) {
            window_->startRemoteDeleteSession(fileSystem, entries);
            co_return;
        }
        if (answer != 0) {
            dialogs_->restoreActivePanelFocus();
            co_return;
        }
    }

    bool cancelled = false;
    std::optional<QString> failure;
    {
        // From the answer to its end the deletion is the window's long operation: its
        // progress window's Cancel, closing the window and quitting all cancel it
        // through this one source.
        OperationScope operation =
            OperationHost::begin(operations_, operationOwner_, QStringLiteral("delete"));
        const std::shared_ptr<TransferPreparationViewModel> progress = createDeleteProgress(fileSystem);
        // Trees and remote panels show their progress at once; plain local files only
        // once the deletion lasts (a hung mount), so that it can be seen and left.
        PreparationWait waiting(
            progress, operation.token(), scheduler_,
            [this, progress] { dialogs_->showPreparation(progress); }, &operation);
        if (showsDeleteProgressAtOnce(fileSystem, entries))
            waiting.showNow();
        if (progress->showConversationLog()) {
            std::weak_ptr<TransferPreparationViewModel> weak = progress;
            // The callback holds the model weakly, so a file system that lives longer than this
            // flow does not keep the progress model alive.
            RemoteFileSystems::setLogCallback(fileSystem, [weak](const QString& line) {
                if (const auto model = weak.lock())
                    model->appendLogLine(line);
            });
        }
        auto state = std::make_shared<DeleteState>();
        dialogs_->setTransferControlsEnabled(false);
        try {
            // The final argument makes the walk leavable: this flow can resume on a cancel while a
            // call blocked on a hung mount is still running. The walk therefore works on its own
            // copies.
            auto deleting =
                deleteEntriesWithProgressAsync(fileSystem, entries, progress, state, waiting.token(), true);
            co_await std::move(deleting);
        } catch (const OperationCanceled&) {
            cancelled = true;
        } catch (const std::exception& error) {
            failure = TransferExecutor::errorMessage(error);
        }
        waiting.finish();
        // Detached on success, cancel and failure alike, so lines of later remote work do not go
        // to this progress window.
        if (progress->showConversationLog())
            RemoteFileSystems::setLogCallback(fileSystem, {});
        // A closing window ends the flow here; only a Cancel of the user's is told.
        if (cancelled && TaskScope::isStopping())
            throw OperationCanceled();
        dialogs_->setTransferControlsEnabled(true);
        // The deletion is over, left or not: the refresh is the panel's own, and a panel
        // on a hung mount must not keep the window from closing.
        operation.end();
        // The refresh also follows a cancelled or failed deletion, because part of the entries may
        // be gone already.
        if (panel) {
            auto refreshing = panel->refreshAsync(std::nullopt, row);
            co_await std::move(refreshing);
        }
        // Runs even if the source panel has been closed, as the other panel may show the affected
        // folder too.
        auto others = PanelRefresh::refreshOthersAsync(PanelRefresh::removalOf(fileSystem, entries),
                                                       {window_->leftPanel(), window_->rightPanel()}, panel);
        co_await std::move(others);
    }
    // A cancel is told only by a status text; a failure opens a box, and success names the number
    // of entries asked for, not the walk's count of files inside them.
    if (cancelled) {
        showStatus(loc("status.delete_cancelled"));
    } else if (failure) {
        auto shown = showBoxAsync(loc("error.delete"), *failure, MessageIcon::Critical);
        co_await std::move(shown);
    } else {
        showStatus(loc("status.deleted", {{QStringLiteral("items"), Loc::formatItemCount(entries.size())}}));
    }
    dialogs_->restoreActivePanelFocus();
}

// Moves one entry to the trash without asking. Panels are refreshed only if the move succeeded.
// After a cancel that does not come from stopping, neither trashed nor failure is set, so the flow
// ends without a message and just restores the focus.
Task<> FileOperationsController::moveToTrashAsync(FilePanelViewModel* panelPointer,
                                                  std::optional<FileEntry> entry) {
    if (!panelPointer)
        throw ArgumentNullException(QStringLiteral("panel"));
    if (!entry)
        throw ArgumentNullException(QStringLiteral("entry"));
    QPointer<FilePanelViewModel> panel(panelPointer);
    const FileSystemPtr fileSystem = panelPointer->fileSystem();
    std::optional<QString> failure;
    bool trashed = false;
    {
        OperationScope operation =
            OperationHost::begin(operations_, operationOwner_, QStringLiteral("trash"));
        const CancellationToken token = operation.token();
        try {
            // Copied into a local so that the worker shares ownership of the actions and does not
            // reach them through the controller.
            const auto actions = platformActions_;
            const QString path = entry->path;
            auto work13 =
                WorkerTask::run(this, token, [actions, path, token] { actions->moveToTrash(path, token); });
            co_await std::move(work13);
            trashed = true;
        } catch (const OperationCanceled&) {
            // Cancelled with its window or at quit: nothing to report.
            if (TaskScope::isStopping())
                throw;
        } catch (const std::exception& error) {
            failure = TransferExecutor::errorMessage(error);
        }
        if (trashed && panel) {
            // The cursor is read after the move, so the refresh uses the row where the user is
            // now; a negative row means no cursor and is passed as no value.
            const qint32 cursor = panel->cursorRow();
            auto refreshing =
                panel->refreshAsync(std::nullopt, cursor >= 0 ? std::optional<qint32>(cursor) : std::nullopt);
            co_await std::move(refreshing);
        }
        if (trashed) {
            auto others =
                PanelRefresh::refreshOthersAsync(PanelRefresh::removalOf(fileSystem, {*entry}),
                                                 {window_->leftPanel(), window_->rightPanel()}, panel);
            co_await std::move(others);
        }
    }
    if (failure) {
        auto shown = showBoxAsync(loc("error.delete"), *failure, MessageIcon::Critical);
        co_await std::move(shown);
    } else if (trashed) {
        showStatus(loc("status.trashed", {{QStringLiteral("items"), Loc::formatItemCount(1)}}));
    }
    dialogs_->restoreActivePanelFocus();
}

// Returns whether the path was handed to an application. The default application is tried first,
// on a worker; only the result Failed leads to a second attempt through the shell, which runs on
// the calling thread. An empty path is an argument error.
Task<bool> FileOperationsController::openWithSystemAsync(QString path, bool showErrors) {
    if (path.isEmpty())
        throw ArgumentNullException(QStringLiteral("path"));
    const auto actions = platformActions_;
    auto work14 = WorkerTask::run(this, CancellationToken::none(), [actions, path] {
        return actions->openWithDefaultApplication(path, CancellationToken::none());
    });
    const SystemOpenResult result = co_await std::move(work14);
    if (result == SystemOpenResult::Launched) {
        // A path ending in a separator has no name part, so the status text falls back to the full
        // path.
        const QString name = fileNamePart(path);
        showStatus(
            loc("status.opened_with_system", {{QStringLiteral("name"), name.isEmpty() ? path : name}}));
        co_return true;
    }
    // Success through the shell returns true without the status text of the first route.
    if (result == SystemOpenResult::Failed && actions->openWithShell(path))
        co_return true;
    // With showErrors false the failure is told only by the return value, and the caller decides
    // what to do next.
    if (showErrors) {
        const QString text = loc("error.open_file_text", {{QStringLiteral("path"), DisplayName::of(path)}});
        auto shown = showBoxAsync(loc("error.open_file"), text, MessageIcon::Critical);
        co_await std::move(shown);
    }
    co_return false;
}

} // namespace qb
