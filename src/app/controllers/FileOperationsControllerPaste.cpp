// Pasting the system clipboard into a panel: files copied in another application go
// through the window's transfer flow; any other content is saved as a new file whose
// form and name the user picks. A new file never replaces one that appeared under the
// chosen name after it was checked: it is written beside it and moved into place only
// while the name is still free.

#include "app/controllers/FileOperationsController.h"
#include "app/controllers/IFileOperationDialogs.h"
#include "app/controllers/ITransferWindow.h"
#include "app/services/OperationHost.h"
#include "app/viewmodels/ClipboardForms.h"
#include "app/viewmodels/ClipboardPasteViewModel.h"
#include "app/viewmodels/FilePanelViewModel.h"
#include "app/viewmodels/PanelRefresh.h"
#include "app/viewmodels/TransferPreparationViewModel.h"
#include "app/viewmodels/UiThreadRelay.h"
#include "app/viewmodels/WorkerTask.h"
#include "core/Exception.h"
#include "core/configuration/GeneralSettings.h"
#include "core/filesystems/FileSystemException.h"
#include "core/filesystems/LocalFileIo.h"
#include "core/filesystems/LocalFileSystem.h"
#include "core/filesystems/LocalPath.h"
#include "core/filesystems/RemoteFileSystems.h"
#include "core/loc/Loc.h"
#include "core/transfers/TransferExecutor.h"

#include <QElapsedTimer>
#include <QPointer>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <qcoro/qcorofuture.h>
#include <unistd.h>

namespace qb {

namespace {

// With this spacing a fast write puts at most about twenty intermediate updates a second on the UI
// thread.
constexpr qint64 progressIntervalMs = 50;

QString loc(const char* key, const LocArgs& args = {}) {
    return Loc::tr(QString::fromLatin1(key), args);
}

// Used both by the checks before a move and by the move itself, so callers see the same exception
// kind whichever step finds the name taken.
FileSystemException alreadyExists(const QString& path) {
    return FileSystemException(FileSystemExceptionKind::AlreadyExists, path,
                               QStringLiteral("Path already exists: ") + path);
}

// Moves a finished local file to a name that must still be free.
void moveLocalIntoFreeName(const QString& from, const QString& to) {
    // The encoded paths stay in locals because the raw pointers passed to the system calls,
    // including those of the fallback, are valid only while these arrays live.
    const QByteArray source = LocalPath::encode(from);
    const QByteArray target = LocalPath::encode(to);
    // The kernel checks the target name and moves the file in one step, so no other process can
    // take the name in between. A separate existence check followed by a plain rename would
    // overwrite such a file.
    if (::renameat2(AT_FDCWD, source.constData(), AT_FDCWD, target.constData(), RENAME_NOREPLACE) == 0) {
        return;
    }
    // Copied at once, since any later library or system call may change errno.
    int error = errno;
    if (error == EINVAL || error == ENOSYS) {
        // Volumes without the no-replace rename: a hard link also refuses a taken name.
        if (::link(source.constData(), target.constData()) == 0) {
            ::unlink(source.constData());
            return;
        }
        // The link's own error replaces the EINVAL or ENOSYS of the rename. A taken name thus
        // arrives below as EEXIST and is reported as such, not as a general I/O error.
        error = errno;
    }
    if (error == EEXIST) {
        throw alreadyExists(to);
    }
    throw FileSystemException(FileSystemExceptionKind::IoError, to,
                              QStringLiteral("Cannot create ") + to + QStringLiteral(": ") +
                                  QString::fromLocal8Bit(std::strerror(error)));
}

// Hands the bytes written so far to the progress window, at most every 50 ms and always
// the last report.
class WriteProgressRelay : public std::enable_shared_from_this<WriteProgressRelay> {
public:
    // The model is held weakly, so a write still running does not keep the progress window's model
    // alive.
    WriteProgressRelay(std::weak_ptr<TransferPreparationViewModel> model, QString message)
        : model_(std::move(model)), message_(std::move(message)) {
        clock_.start();
    }

    // Called from the writing thread; only the posted lambda touches the model. The first report
    // always passes because shown_ is still false. With reports at 0, 20 and 60 ms after the
    // first, the one at 20 is dropped and the one at 60 is shown, as the clock restarts only when
    // a report passes.
    void report(const BytesProgress& progress) {
        {
            std::lock_guard lock(mutex_);
            // The final report skips the time limit, or the display could stop short of the full
            // size. With a total of 0 no report counts as the last, so those follow the interval
            // alone.
            const bool last = progress.total > 0 && progress.transferred >= progress.total;
            if (!last && clock_.isValid() && clock_.elapsed() < progressIntervalMs && shown_) {
                return;
            }
            clock_.restart();
            shown_ = true;
        }
        // Posted after the lock is released. The lambda holds the relay weakly because it may run
        // after the write has ended and the relay is gone; weak_from_this needs the object to be
        // owned by a shared_ptr, as make_shared provides.
        relay_.post([weak = weak_from_this(), progress] {
            const auto self = weak.lock();
            const auto model = self ? self->model_.lock() : nullptr;
            // Once Cancel was requested, late byte counts no longer overwrite what the model
            // shows.
            if (!model || model->isCancelRequested()) {
                return;
            }
            model->setMessage(self->message_);
            model->setDetails(
                loc("dialog.paste_clipboard.bytes", {{QStringLiteral("transferred"), progress.transferred},
                                                     {QStringLiteral("total"), progress.total}}));
            model->setProgress(progress.transferred, progress.total);
        });
    }

private:
    std::weak_ptr<TransferPreparationViewModel> model_;
    QString message_;
    UiThreadRelay relay_;
    // Guards clock_ and shown_; model_ and message_ do not change after construction.
    std::mutex mutex_;
    QElapsedTimer clock_;
    bool shown_ = false;
};

} // namespace

// Writes in three steps: an early look at the name, the full data into a hidden sibling, then the
// move to the real name. The target name therefore never shows a half-written file, and the move
// decides whether the name was still free.
void FileOperationsController::createFileExclusively(IFileSystem& fileSystem, const QString& path,
                                                     const QByteArray& data,
                                                     const ProgressSink<BytesProgress>& progress,
                                                     const CancellationToken& token) {
    const QString directory = fileSystem.parent(path);
    // Cuts the parent off the path and drops leading separators. For "/home/a/note.txt" with
    // parent "/home/a" this leaves "/note.txt", then "note.txt"; a root parent that already ends
    // in the separator leaves nothing to strip.
    QString name = path.mid(directory.size());
    while (name.startsWith(fileSystem.separator())) {
        name.remove(0, 1);
    }
    // For "note.txt" the sibling is ".note.txt.", the random hex part and ".tmp". It lies in the
    // target's directory so that the final step is a rename within one directory, not a copy.
    const QString temporary =
        fileSystem.join(directory, {QLatin1Char('.') + name + QLatin1Char('.') + LocalFileIo::randomHex16() +
                                    QStringLiteral(".tmp")});
    // Saves writing all the data when the name is already taken. It guarantees nothing about the
    // moment of the move, which has its own check.
    if (fileSystem.tryStat(path, token)) {
        throw alreadyExists(path);
    }
    fileSystem.writeFile(temporary, data, progress, token);
    try {
        if (fileSystem.capabilities().local) {
            moveLocalIntoFreeName(temporary, path);
        } else {
            // Servers offer no rename that refuses a taken name; the last look narrows
            // the gap to the rename itself.
            if (fileSystem.tryStat(path, token)) {
                throw alreadyExists(path);
            }
            fileSystem.rename(temporary, path, token);
        }
    } catch (...) {
        try {
            // Runs without the caller's token: if a cancellation led here, that token would stop
            // the cleanup as well.
            fileSystem.deletePath(temporary, CancellationToken::none());
        } catch (const std::exception&) {
            // The hidden sibling stays; the failure that matters is the one above.
        }
        throw;
    }
}

// Runs the write on the pool and turns its outcome into flags, then closes the progress window,
// ends the operation and only then tells the user. That order keeps the error box from appearing
// while the operation still counts as running.
Task<bool> FileOperationsController::writeClipboardFileAsync(FileSystemPtr fileSystem, QString path,
                                                             QString name, QByteArray data, bool replace) {
    OperationScope operation =
        OperationHost::begin(operations_, operationOwner_, QStringLiteral("clipboard_file"));
    // Linked to the operation's token, so the write stops either when the operation is cancelled
    // from outside or when the user presses Cancel in the progress window.
    CancellationSource cancellation = CancellationSource::createLinked({operation.token()});
    std::shared_ptr<TransferPreparationViewModel> model;
    std::shared_ptr<WriteProgressRelay> relay;
    const bool remote = RemoteFileSystems::isRemote(fileSystem);
    // Two separate tests: a file system that is not local gets the progress window, while the
    // conversation log also needs a remote one and the setting switched on.
    if (!fileSystem->capabilities().local) {
        const GeneralSettings* general = window_->generalSettings();
        const bool log = remote && general && general->showFtpConversationLog;
        const QString message = loc("dialog.paste_clipboard.writing", {{QStringLiteral("name"), name}});
        model = std::make_shared<TransferPreparationViewModel>(loc("dialog.paste_clipboard.title"), log);
        model->setMessage(message);
        model->setDetails(QString());
        // The model is also the context object, so the connection ends with it and does not depend
        // on the controller.
        connect(model.get(), &TransferPreparationViewModel::cancelRequested, model.get(),
                [cancellation]() mutable { cancellation.cancel(); });
        operation.setProgress(model);
        dialogs_->showPreparation(model);
        if (log) {
            std::weak_ptr<TransferPreparationViewModel> weak = model;
            // The callback captures the model weakly because the file system holds on to it; it is
            // removed again once the write has ended.
            RemoteFileSystems::setLogCallback(fileSystem, [weak](const QString& line) {
                if (const auto shown = weak.lock())
                    shown->appendLogLine(line);
            });
        }
        relay = std::make_shared<WriteProgressRelay>(model, message);
    }
    // Stays empty for the local disk, where there is no window to report to.
    ProgressSink<BytesProgress> progress;
    if (relay) {
        progress = [relay](const BytesProgress& value) { relay->report(value); };
    }
    const CancellationToken token = cancellation.token();
    bool written = false;
    bool cancelled = false;
    std::optional<QString> failure;
    try {
        // Everything is captured by value, so the work on the pool does not refer to this
        // coroutine's frame or to the controller.
        auto writing = WorkerTask::run(this, token, [fileSystem, path, data, progress, token, replace] {
            if (replace) {
                // A name the user chose to replace gets a new file, as a copy over it would.
                LocalFileSystem::writeCopy(*fileSystem, path, data, progress, token);
            } else {
                createFileExclusively(*fileSystem, path, data, progress, token);
            }
        });
        co_await std::move(writing);
        written = true;
    } catch (const OperationCanceled&) {
        // Only noted here, because C++ does not allow co_await inside a catch handler; the message
        // box is awaited further down.
        cancelled = true;
    } catch (const std::exception& error) {
        failure = TransferExecutor::errorMessage(error);
    }
    if (model) {
        // Reached on success, failure and cancellation alike, so the progress window never
        // outlasts the write.
        model->finish();
        if (model->showConversationLog())
            RemoteFileSystems::setLogCallback(fileSystem, {});
    }
    operation.end();
    // A closing window ends the flow here; only a Cancel of the user's is told.
    if (cancelled && TaskScope::isStopping())
        throw OperationCanceled();
    if (cancelled) {
        showStatus(loc("status.clipboard_paste_cancelled"));
    } else if (failure) {
        const QString text = loc("error.paste_clipboard_text",
                                 {{QStringLiteral("name"), name}, {QStringLiteral("error"), *failure}});
        auto shown = showBoxAsync(loc("error.paste_clipboard"), text, MessageIcon::Critical);
        co_await std::move(shown);
    }
    co_return written;
}

// Reads the clipboard, then takes one of two routes: file paths go to the window's transfer flow,
// other content goes through the form and name dialog, a check of the target and, if needed, an
// overwrite question before it is written. Most early exits return the focus to the active panel
// first.
Task<> FileOperationsController::pasteFromClipboardAsync() {
    // Guarded because the panel may be destroyed during any await; it is tested again before each
    // later use that reads from it.
    QPointer<FilePanelViewModel> panel(window_->activePanel());
    if (!panel) {
        co_return;
    }
    ClipboardSnapshot snapshot;
    std::optional<QString> readFailure;
    bool cancelled = false;
    try {
        auto reading = dialogs_->readClipboardAsync();
        snapshot = co_await std::move(reading);
    } catch (const OperationCanceled&) {
        cancelled = true;
    } catch (const std::exception& error) {
        readFailure = TransferExecutor::errorMessage(error);
    }
    if (cancelled) {
        co_return;
    }
    if (readFailure) {
        auto shown = showBoxAsync(loc("error.paste_clipboard"), *readFailure, MessageIcon::Critical);
        co_await std::move(shown);
        dialogs_->restoreActivePanelFocus();
        co_return;
    }
    // File paths win over other forms, so a clipboard offering both is treated as copied files.
    if (!snapshot.filePaths.isEmpty()) {
        auto pasting = window_->pasteLocalPathsAsync(snapshot.filePaths, panel);
        const bool pasted = co_await std::move(pasting);
        if (!pasted) {
            auto shown =
                showBoxAsync(loc("dialog.paste_clipboard.title"),
                             loc("dialog.paste_clipboard.nothing_to_copy"), MessageIcon::Information);
            co_await std::move(shown);
        }
        dialogs_->restoreActivePanelFocus();
        co_return;
    }
    if (snapshot.forms.isEmpty() || !panel) {
        auto shown = showBoxAsync(loc("dialog.paste_clipboard.title"), loc("dialog.paste_clipboard.empty"),
                                  MessageIcon::Information);
        co_await std::move(shown);
        dialogs_->restoreActivePanelFocus();
        co_return;
    }
    // The file system and directory are fixed before the dialogs open. If the user moves the panel
    // elsewhere meanwhile, the file still goes where the paste began.
    const FileSystemPtr fileSystem = panel->fileSystem();
    const QString directory = panel->path();
    // Every listed name counts, also those the name filter hides.
    QStringList names;
    for (const FileEntry& entry : panel->listing().entries()) {
        names.append(entry.name);
    }
    auto model = std::make_shared<ClipboardPasteViewModel>(snapshot.forms,
                                                           ClipboardForms::defaultIndex(snapshot), names);
    auto asking = dialogs_->showClipboardPasteAsync(model);
    const bool accepted = co_await std::move(asking);
    if (!accepted) {
        dialogs_->restoreActivePanelFocus();
        co_return;
    }
    // Trimmed here and tested for emptiness apart, because isValidEntryName does neither. " a.txt
    // " becomes "a.txt" and passes; a name of spaces only becomes empty and is refused, as is
    // "a/b".
    const QString name = model->targetName().trimmed();
    if (name.isEmpty() || !isValidEntryName(name)) {
        auto shown =
            showBoxAsync(loc("error.paste_clipboard"), loc("error.rename_invalid"), MessageIcon::Warning);
        co_await std::move(shown);
        dialogs_->restoreActivePanelFocus();
        co_return;
    }
    const QString target = fileSystem->join(directory, {name});
    // Asks the file system itself, since the panel's listing may be older than the directory's
    // present state.
    std::optional<FileEntry> existing;
    std::optional<QString> statFailure;
    try {
        auto statting = WorkerTask::run(this, CancellationToken::none(), [fileSystem, target] {
            return fileSystem->tryStat(target, CancellationToken::none());
        });
        std::optional<FileEntry> found = co_await std::move(statting);
        existing = std::move(found);
    } catch (const std::exception& error) {
        // A closing window ends the flow by the exception, without opening another box.
        if (TaskScope::isStopping())
            throw;
        statFailure = TransferExecutor::errorMessage(error);
    }
    if (statFailure) {
        auto shown = showBoxAsync(loc("error.paste_clipboard"), *statFailure, MessageIcon::Critical);
        co_await std::move(shown);
        dialogs_->restoreActivePanelFocus();
        co_return;
    }
    // A directory is refused outright; only an existing entry of another kind may be replaced
    // after the question.
    if (existing && existing->isDir()) {
        auto shown =
            showBoxAsync(loc("error.paste_clipboard"),
                         loc("error.rename_exists", {{QStringLiteral("name"), name}}), MessageIcon::Warning);
        co_await std::move(shown);
        dialogs_->restoreActivePanelFocus();
        co_return;
    }
    if (existing) {
        auto asking2 = dialogs_->askYesNoAsync(
            loc("dialog.paste_clipboard.overwrite_title"),
            loc("dialog.paste_clipboard.overwrite_question", {{QStringLiteral("name"), name}}),
            MessageIcon::Warning);
        const bool replace = co_await std::move(asking2);
        if (!replace) {
            dialogs_->restoreActivePanelFocus();
            co_return;
        }
    }
    // The last argument picks the way of writing. A free name passes false, so a file that turns
    // up after the check makes the write fail with AlreadyExists; a name confirmed for overwriting
    // passes true.
    auto writing =
        writeClipboardFileAsync(fileSystem, target, name, model->selectedForm().data, existing.has_value());
    const bool written = co_await std::move(writing);
    // Nothing to say otherwise: the write has already reported its own failure or cancellation.
    if (written) {
        // Refreshes the panel only if it still shows the directory written to; the user may have
        // left it during the write.
        if (panel && panel->fileSystem() == fileSystem && panel->path() == directory) {
            auto refreshing = panel->refreshAsync(name);
            co_await std::move(refreshing);
        }
        // Brings the window's other panel up to date too, in case it is affected by the changed
        // directory.
        auto others = PanelRefresh::refreshOthersAsync({fileSystem, {directory}, {}},
                                                       {window_->leftPanel(), window_->rightPanel()}, panel);
        co_await std::move(others);
        showStatus(loc("status.clipboard_pasted", {{QStringLiteral("name"), name}}));
    }
    dialogs_->restoreActivePanelFocus();
}

} // namespace qb
