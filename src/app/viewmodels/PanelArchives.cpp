/*
 * Opens archive files as file systems that a panel can browse, and takes the panel back out of
 * them again. Opening, saving, adopting and removing run on worker threads, while the flows are
 * coroutines that await them and then switch panels, show errors and set the status line on the UI
 * thread. An archive may be opened from inside another, so leaving or closing goes from the
 * innermost outwards, each one closing before the one that holds it. The worker's questions about
 * passwords and dropped entries travel back to the UI thread through a relay. Work folders left by
 * an earlier run are found and offered one by one.
 */
#include "app/viewmodels/PanelArchives.h"
#include "app/viewmodels/FlowControllers.h"
#include "app/viewmodels/MainWindowViewModelParts.h"

#include "app/controllers/FileOperationsController.h"
#include "app/controllers/ITransferDialogs.h"
#include "app/controllers/PreviewController.h"
#include "app/services/OperationHost.h"
#include "app/viewmodels/ArchivePasswordViewModel.h"
#include "app/viewmodels/BytesProgressReporter.h"
#include "app/viewmodels/FilePanelViewModel.h"
#include "app/viewmodels/MainWindowViewModel.h"
#include "app/viewmodels/OwnedCallback.h"
#include "app/viewmodels/PanelRefresh.h"
#include "app/viewmodels/TransferPreparationViewModel.h"
#include "app/viewmodels/UiThreadRelay.h"
#include "app/viewmodels/WorkerTask.h"
#include "core/CancellationToken.h"
#include "core/Exception.h"
#include "core/archives/ArchiveFileSystem.h"
#include "core/archives/ArchiveFormats.h"
#include "core/archives/ArchiveWorkDirectory.h"
#include "core/loc/Loc.h"
#include "core/logging/TransferLog.h"

#include <QPointer>

namespace qb {

namespace {

constexpr int statusSeconds = 3;

// Takes the message of the program's own exceptions as it is. For other exceptions what() is read
// as UTF-8, so that non-ASCII text survives.
QString failureText(const std::exception& failure) {
    if (const auto* error = dynamic_cast<const Exception*>(&failure))
        return error->message();
    return QString::fromUtf8(failure.what());
}

// A null result is how the rest of the code tells that a panel is not inside an archive. A null
// file system gives null too.
std::shared_ptr<IContainedFileSystem> archiveOf(const FileSystemPtr& fileSystem) {
    return std::dynamic_pointer_cast<IContainedFileSystem>(fileSystem);
}

// The pointer is taken by value and copied into the worker's lambda, so the archive lives until
// its tree is gone even if the panel has let go of it. There is no token: a removal that has begun
// is not cancelled half-way.
Task<void> cleanupAsync(std::shared_ptr<IContainedFileSystem> archive) {
    // Removing an extracted tree may take a while: never on the UI thread.
    auto removing = WorkerTask::run(nullptr, CancellationToken::none(), [archive] {
        // An archive already closed is passed over, so callers may hand in a whole chain without
        // sorting it first.
        if (!archive->isClosed())
            archive->cleanup();
    });
    co_await std::move(removing);
}

} // namespace

PanelArchives::PanelArchives(MainWindowViewModel& window) : QObject(&window), window_(window) {
    // A panel may still ask while the window closes: the flow then starts in the window's
    // cancelled scope and ends before its first line.
    for (FilePanelViewModel* panel : {window.leftPanel(), window.rightPanel()}) {
        // The flow takes the entry by value, because the signal's reference may end long before
        // the flow does.
        connect(panel, &FilePanelViewModel::fileOpenRequested, this, [this, panel](const FileEntry& entry) {
            window_.keep(openPanelFileAsync(panel, entry), QStringLiteral("error.archive_open"));
        });
        // ".." at an archive's root leaves it without waiting.
        connect(panel, &FilePanelViewModel::archiveExitRequested, this, [this, panel] {
            // The yes or no of the exit has no use here: exitArchivePanelAsync has shown its own
            // error by the time it answers false.
            window_.keep(MainWindowViewModel::discard(exitArchivePanelAsync(panel)),
                         QStringLiteral("error.archive_save"));
        });
    }
}

// Lists the archives behind a file system, innermost first, by following each one to the file
// system it was opened from. With b.zip opened inside a.zip on the local disk the list is b.zip,
// a.zip; for a plain folder it is empty. Callers that close archives rely on this order, since an
// inner archive is saved into the outer one.
QList<std::shared_ptr<IContainedFileSystem>> PanelArchives::chainOf(const FileSystemPtr& fileSystem) {
    QList<std::shared_ptr<IContainedFileSystem>> chain;
    for (auto archive = archiveOf(fileSystem); archive; archive = archiveOf(archive->sourceFileSystem()))
        chain.append(archive);
    return chain;
}

// Asks about the file system each panel shows, without following the chain behind it.
bool PanelArchives::hasOpenArchives() const {
    for (const FilePanelViewModel* panel : {window_.leftPanel(), window_.rightPanel()}) {
        const auto archive = archiveOf(panel->fileSystem());
        if (archive && !archive->isClosed())
            return true;
    }
    return false;
}

// --- Opening ----------------------------------------------------------------------------------

Task<void> PanelArchives::openPanelFileAsync(FilePanelViewModel* panel, FileEntry entry) {
    if (!panel)
        throw ArgumentNullException(QStringLiteral("panel"));
    // The panel may be destroyed during an await. The QPointer turns null then, so it has to be
    // tested after an await before it is used again.
    QPointer<FilePanelViewModel> target(panel);
    auto opening = openArchiveEntryAsync(panel, entry);
    const bool handled = co_await std::move(opening);
    // Handled also covers an archive whose opening was cancelled or failed and was already
    // reported. Such a file must not go on to the system's application or the preview.
    if (handled || !target)
        co_return;
    FileOperationsController* operations = window_.fileOperationsController();
    // Only a file system that calls itself local gets this far; for others the path would mean
    // nothing to another program.
    if (target->fileSystem()->capabilities().local && operations) {
        auto launching = operations->openWithSystemAsync(entry.path, false);
        const bool launched = co_await std::move(launching);
        if (launched)
            co_return;
    }
    // Files no application opens, and files off the local disk, go to the preview.
    if (PreviewController* preview = window_.parts().controllers->previewController()) {
        auto showing = preview->showFilePreviewAsync(entry, target->fileSystem(), {});
        co_await std::move(showing);
    }
}

// False means just one thing, that the entry is not an archive, and the caller may try something
// else. Opened, cancelled and failed all answer true, because the user has already seen the
// outcome.
Task<bool> PanelArchives::openArchiveEntryAsync(FilePanelViewModel* panel, FileEntry entry) {
    if (!panel)
        throw ArgumentNullException(QStringLiteral("panel"));
    // The format is judged by the name alone, so a folder called photos.zip has to be ruled out
    // first.
    if (entry.isDir() || !ArchiveFormats::forPath(entry.name))
        co_return false;
    QPointer<FilePanelViewModel> target(panel);
    // The source is kept here, so the archive is read from where the entry was listed even if the
    // panel moves elsewhere during a long extraction.
    const FileSystemPtr source = panel->fileSystem();
    const QString name = entry.name;
    const QString path = entry.path;
    const QString message =
        Loc::tr(QStringLiteral("dialog.archive.opening"), {{QStringLiteral("name"), name}});

    auto preparation = std::make_shared<TransferPreparationViewModel>(
        Loc::tr(QStringLiteral("dialog.archive.opening_title")));
    preparation->setMessage(message);
    OperationScope operation = window_.operations()->begin(&window_, QStringLiteral("archive_open"));
    // Two things can stop the work: the operation's own token and the Cancel of the preparation
    // dialog. The linked source brings both to the one token the worker watches.
    auto cancellation =
        std::make_shared<CancellationSource>(CancellationSource::createLinked({operation.token()}));
    // The model is sender and context at once, and the lambda shares ownership of the source. The
    // connection therefore lasts as long as the model and cannot reach a source that is gone.
    QObject::connect(preparation.get(), &TransferPreparationViewModel::cancelRequested, preparation.get(),
                     [cancellation] { cancellation->cancel(); });
    operation.setProgress(preparation);
    if (ITransferDialogs* dialogs = window_.parts().controllers->transferDialogs())
        dialogs->showPreparation(preparation);
    auto reporter =
        std::make_shared<BytesProgressReporter>(preparation, message, QStringLiteral("dialog.archive.bytes"));
    ProgressSink<BytesProgress> progress = reporter->sink();

    const ArchiveFileSystem::PasswordCallback askPassword = passwordPrompt();
    const ArchiveFileSystem::LossyCommitConfirmation confirmLossy = lossyCommitPrompt();

    const CancellationToken token = cancellation->token();
    std::shared_ptr<ArchiveFileSystem> archive;
    // C++ does not allow co_await inside a catch block. The handlers just note what happened, and
    // the awaits for clean-up and messages follow after them.
    std::optional<QString> failure;
    bool cancelled = false;
    try {
        // The lambda works on copies and does not capture this, so the worker thread touches
        // neither the window nor the panel. Its questions go through the two callbacks.
        auto work = WorkerTask::run(
            this, token,
            [source, path, name, progress, askPassword, confirmLossy](const CancellationToken& token) {
                return ArchiveFileSystem::open(source, path, name, progress, token, std::nullopt, askPassword,
                                               confirmLossy);
            });
        archive = co_await std::move(work);
    } catch (const OperationCanceled&) {
        cancelled = true;
    } catch (const std::exception& error) {
        failure = failureText(error);
    }
    // Runs for success, cancel and failure alike, and before any message, so that an error is not
    // shown while the preparation is still going on.
    preparation->finish();
    operation.end();
    // A window that closed meanwhile cancelled the await too.
    if (cancelled) {
        if (archive) {
            auto removing = cleanupAsync(archive);
            co_await std::move(removing);
        }
        co_return true;
    }
    const QString title = Loc::tr(QStringLiteral("error.archive_open"));
    if (failure) {
        auto showing = showErrorAsync(
            title, Loc::tr(QStringLiteral("error.archive_open_text"),
                           {{QStringLiteral("name"), name}, {QStringLiteral("error"), *failure}}));
        co_await std::move(showing);
        co_return true;
    }
    bool switched = false;
    // With the panel gone there is nowhere to show the archive. switched stays false and the code
    // below removes the extracted tree.
    if (target) {
        auto switching = target->setFileSystemAsync(archive, QStringLiteral("/"));
        switched = co_await std::move(switching);
    }
    // Both tests are needed: the switch may have worked and the panel may still have gone during
    // the await.
    if (switched && target) {
        window_.setActive(target);
        window_.requestPanelFocus(target);
        window_.showStatus(Loc::tr(QStringLiteral("status.archive_opened"), {{QStringLiteral("name"), name}}),
                           statusSeconds);
        co_return true;
    }
    // The panel went back to where it was by itself; the extracted tree goes.
    auto removing = cleanupAsync(archive);
    co_await std::move(removing);
    auto showing = showErrorAsync(title, Loc::tr(QStringLiteral("error.archive_open_text"),
                                                 {{QStringLiteral("name"), name},
                                                  {QStringLiteral("error"), QString(QLatin1String(""))}}));
    co_await std::move(showing);
    co_return true;
}

// The worker's questions: made here, on the UI thread, answered here too. The worker
// asks while it waits; the window may have gone meanwhile.
ArchiveFileSystem::PasswordCallback PanelArchives::passwordPrompt() {
    auto relay = std::make_shared<const UiThreadRelay>();
    const auto ask = whileAlive(
        this, [this](ArchivePasswordRequest request) { return askPasswordAsync(std::move(request)); });
    return [relay, ask](const ArchivePasswordRequest& request, const CancellationToken& token) {
        // This part runs on the worker thread. It posts a copy of the request to the UI thread and
        // blocks until the answer comes or the token is cancelled. That works because the UI side
        // awaits the worker with co_await; blocking there for the worker would leave both waiting
        // for each other.
        std::future<std::optional<QString>> answer =
            relay->runAsync<std::optional<QString>>([ask, request] { return ask(request); });
        return UiThreadRelay::wait(answer, token);
    };
}

// Built like passwordPrompt, for the question whether an archive may be saved without the entries
// it cannot hold.
ArchiveFileSystem::LossyCommitConfirmation PanelArchives::lossyCommitPrompt() {
    auto relay = std::make_shared<const UiThreadRelay>();
    const auto confirm = whileAlive(this, [this](QString archiveName, QStringList dropped) {
        return confirmLossyCommitAsync(std::move(archiveName), std::move(dropped));
    });
    return [relay, confirm](const QString& archiveName, const QStringList& dropped) {
        std::future<bool> answer =
            relay->runAsync<bool>([confirm, archiveName, dropped] { return confirm(archiveName, dropped); });
        // This callback is given no token, so cancelling the operation does not end the wait for
        // the answer.
        return UiThreadRelay::wait(answer, CancellationToken::none());
    };
}

// Answers with no value when there is nobody to ask, which is different from an empty password
// typed by the user.
Task<std::optional<QString>> PanelArchives::askPasswordAsync(ArchivePasswordRequest request) {
    ITransferDialogs* dialogs = window_.parts().controllers->transferDialogs();
    // The worker may ask while the window is closing.
    if (!dialogs || window_.isDisposed())
        co_return std::nullopt;
    auto model = std::make_shared<ArchivePasswordViewModel>(request.archiveName, request.wrongPassword);
    auto asking = dialogs->askArchivePasswordAsync(model);
    std::optional<QString> answer = co_await std::move(asking);
    co_return answer;
}

// Shows the dropped entries one to a line. Without dialogs the answer is no, so nothing is dropped
// unasked.
Task<bool> PanelArchives::confirmLossyCommitAsync(QString archiveName, QStringList dropped) {
    auto asking = askYesNoAsync(Loc::tr(QStringLiteral("error.archive_save")),
                                Loc::tr(QStringLiteral("error.archive_commit_drops"),
                                        {{QStringLiteral("name"), archiveName},
                                         {QStringLiteral("entries"), dropped.join(QLatin1Char('\n'))}}));
    const bool confirmed = co_await std::move(asking);
    co_return confirmed;
}

// --- Leaving -----------------------------------------------------------------------------------

Task<void> PanelArchives::closeArchiveAsync(std::shared_ptr<IContainedFileSystem> archive, QString kind) {
    OperationScope operation = window_.operations()->begin(&window_, kind);
    const CancellationToken token = operation.token();
    auto closing = WorkerTask::run(this, token, [archive, token] { archive->close(true, token); });
    co_await std::move(closing);
}

// Leaves one archive, not the whole chain: the panel goes to the file system the archive was
// opened from, which may be another archive. True means that the panel made the switch; false
// covers a panel outside any archive, a cancelled or failed close, and a folder that could not be
// shown.
Task<bool> PanelArchives::exitArchivePanelAsync(FilePanelViewModel* panel) {
    if (!panel)
        throw ArgumentNullException(QStringLiteral("panel"));
    const std::shared_ptr<IContainedFileSystem> archive = archiveOf(panel->fileSystem());
    if (!archive)
        co_return false;
    QPointer<FilePanelViewModel> target(panel);
    // Read before the close, so the way back does not depend on asking a closed archive. An
    // archive at /docs/a.zip leads back to /docs.
    const FileSystemPtr source = archive->sourceFileSystem();
    const QString name = archive->displayName();
    const QString directory = source->parent(archive->sourcePath());
    std::optional<QString> failure;
    try {
        auto closing = closeArchiveAsync(archive, QStringLiteral("archive_save"));
        co_await std::move(closing);
    } catch (const OperationCanceled&) {
        // Cancelled, or the user kept entries the archive could not hold: it stays open.
        co_return false;
    } catch (const std::exception& error) {
        failure = failureText(error);
    }
    const QString title = Loc::tr(QStringLiteral("error.archive_save"));
    if (failure) {
        auto showing = showErrorAsync(
            title, Loc::tr(QStringLiteral("error.archive_save_text"),
                           {{QStringLiteral("name"), name}, {QStringLiteral("error"), *failure}}));
        co_await std::move(showing);
        co_return false;
    }
    bool switched = false;
    if (target) {
        auto switching = target->setFileSystemAsync(source, directory);
        switched = co_await std::move(switching);
    }
    if (switched && target) {
        target->selectEntryByName(name);
        // A changed archive was written back into that folder.
        auto others = PanelRefresh::refreshOthersAsync({source, {directory}, {}},
                                                       {window_.leftPanel(), window_.rightPanel()}, target);
        co_await std::move(others);
        // The panel went away during the refresh, but the archive is closed and the exit itself
        // succeeded.
        if (!target)
            co_return true;
        window_.setActive(target);
        window_.showStatus(Loc::tr(QStringLiteral("status.archive_closed"), {{QStringLiteral("name"), name}}),
                           statusSeconds);
        co_return true;
    }
    // The archive is already closed here, so the old view cannot simply be kept. The message names
    // the folder the panel should have returned to.
    auto showing = showErrorAsync(
        title, Loc::tr(QStringLiteral("error.archive_restore_text"), {{QStringLiteral("path"), directory}}));
    co_await std::move(showing);
    co_return false;
}

// Takes the panel out of one archive per round until it shows a file system that is not one. With
// b.zip inside a.zip on disk that is two rounds. A panel outside any archive gives true at once; a
// refused or failed exit, or a panel that is gone, gives false.
Task<bool> PanelArchives::leaveStackAsync(FilePanelViewModel* panel) {
    if (!panel)
        throw ArgumentNullException(QStringLiteral("panel"));
    QPointer<FilePanelViewModel> target(panel);
    while (target && archiveOf(target->fileSystem())) {
        // Holding the old file system keeps its address from being reused, so the comparison below
        // really tells whether the panel moved. Without that test an exit that changed nothing
        // would repeat for ever.
        const FileSystemPtr before = target->fileSystem();
        auto leaving = exitArchivePanelAsync(target);
        const bool left = co_await std::move(leaving);
        if (!left || !target || target->fileSystem() == before)
            co_return false;
    }
    co_return static_cast<bool>(target);
}

// True tells the caller that the archives are dealt with, either closed or given up by the user.
// It stops at the first close that is cancelled or fails; those closed before it stay closed,
// which is why the panels may have to be moved afterwards.
Task<bool> PanelArchives::closeChainsAsync() {
    std::optional<QString> failure;
    bool stopped = false;
    for (FilePanelViewModel* panel : {window_.leftPanel(), window_.rightPanel()}) {
        const QList<std::shared_ptr<IContainedFileSystem>> chain = chainOf(panel->fileSystem());
        for (const std::shared_ptr<IContainedFileSystem>& archive : chain) {
            // An archive may be closed already, by an earlier attempt or because it is behind both
            // panels.
            if (archive->isClosed())
                continue;
            try {
                auto closing = closeArchiveAsync(archive, QStringLiteral("archive_save"));
                co_await std::move(closing);
            } catch (const OperationCanceled&) {
                // A cancellation has two meanings here. If the whole task scope is stopping it
                // must travel on, so that this flow ends; otherwise just this close was called off
                // and the window stays open.
                if (TaskScope::isStopping())
                    throw;
                stopped = true;
            } catch (const std::exception& error) {
                failure = failureText(error);
                stopped = true;
            }
            // Going on would close the outer archive while the inner one, which is saved into it,
            // is still unsaved.
            if (stopped)
                break;
        }
        if (stopped)
            break;
    }
    if (!stopped)
        co_return true;
    // A stop without a failure was a cancelled close. The user has made the choice, so there is no
    // error and no second question.
    if (failure) {
        auto showing = showErrorAsync(Loc::tr(QStringLiteral("error.archive_save")), *failure);
        co_await std::move(showing);
        // A source that can no longer be written would keep the window open for good:
        // the user may give up those changes instead.
        auto asking = askYesNoAsync(Loc::tr(QStringLiteral("dialog.archive_close_unsaved.title")),
                                    Loc::tr(QStringLiteral("dialog.archive_close_unsaved.question")));
        const bool discard = co_await std::move(asking);
        if (discard) {
            // Giving up applies to the archives still open behind both panels, not just to the one
            // that failed. They are removed innermost first and nothing is written.
            for (FilePanelViewModel* panel : {window_.leftPanel(), window_.rightPanel()}) {
                const QList<std::shared_ptr<IContainedFileSystem>> chain = chainOf(panel->fileSystem());
                for (const std::shared_ptr<IContainedFileSystem>& archive : chain) {
                    auto removing = cleanupAsync(archive);
                    co_await std::move(removing);
                }
            }
            co_return true;
        }
    }
    auto returning = returnFromClosedArchivesAsync();
    co_await std::move(returning);
    co_return false;
}

// The variant for a shutdown that cannot be called off. A failed close shows no error dialog and
// does not stop the loop, unlike in closeChainsAsync.
Task<void> PanelArchives::closeChainsForQuitAsync() {
    for (FilePanelViewModel* panel : {window_.leftPanel(), window_.rightPanel()}) {
        const QList<std::shared_ptr<IContainedFileSystem>> chain = chainOf(panel->fileSystem());
        for (const std::shared_ptr<IContainedFileSystem>& archive : chain) {
            if (archive->isClosed())
                continue;
            // Not an operation of the host, which cancels what begins while it shuts down:
            // this write is what the shutdown is for. A third signal ends the process.
            auto closing = WorkerTask::run(this, CancellationToken::none(), [archive] {
                // Caught on the worker, so that one archive that cannot be saved does not keep the
                // next ones from their turn.
                try {
                    archive->close(true, CancellationToken::none());
                } catch (const std::exception& error) {
                    TransferLog::shared().write(QStringLiteral("archive kept for the next start (") +
                                                    archive->displayName() + QStringLiteral("): ") +
                                                    failureText(error),
                                                QStringLiteral("error"));
                    archive->abandon();
                }
            });
            co_await std::move(closing);
        }
    }
}

// The window stays open after a failed close: a panel must not go on showing an
// archive whose tree is gone. It moves to the innermost archive still open, at the
// directory holding the closed one, or else to the place of its outermost archive.
Task<void> PanelArchives::returnFromClosedArchivesAsync() {
    for (FilePanelViewModel* side : {window_.leftPanel(), window_.rightPanel()}) {
        QPointer<FilePanelViewModel> panel(side);
        const QList<std::shared_ptr<IContainedFileSystem>> chain = chainOf(panel->fileSystem());
        // Archives close from the inside out, so if the innermost is still open the panel shows a
        // living tree and can stay.
        if (chain.isEmpty() || !chain.first()->isClosed())
            continue;
        std::shared_ptr<IContainedFileSystem> lastClosed = chain.first();
        FileSystemPtr place = lastClosed->sourceFileSystem();
        // lastClosed follows one step behind place. With c inside b inside a, and just c closed,
        // the panel goes into b, to the folder holding c. With all three closed it goes to the
        // folder holding a.
        for (const std::shared_ptr<IContainedFileSystem>& archive : chain) {
            if (!archive->isClosed()) {
                place = archive;
                break;
            }
            lastClosed = archive;
            place = archive->sourceFileSystem();
        }
        const QString directory = place->parent(lastClosed->sourcePath());
        const QString name = lastClosed->displayName();
        auto switching = panel->setFileSystemAsync(place, directory);
        const bool switched = co_await std::move(switching);
        if (switched && panel)
            panel->selectEntryByName(name);
    }
}

// --- Left work folders ----------------------------------------------------------------------

Task<void> PanelArchives::offerLeftWorkFoldersAsync() {
    auto finding =
        WorkerTask::run(this, CancellationToken::none(), [] { return ArchiveWorkFolder::findLeft(); });
    QList<ArchiveWorkFolder::Left> left = co_await std::move(finding);
    for (ArchiveWorkFolder::Left& folder : left) {
        // Each record moves into the flow that asks about it and ends with that flow. The folders
        // still waiting keep their records in this list.
        auto offering = offerLeftAsync(std::move(folder));
        co_await std::move(offering);
    }
}

// Turns a left folder back into an archive file system, with the same two prompts as a fresh
// opening, since the adopted archive may need a password or have to drop entries when it is saved.
Task<std::shared_ptr<ArchiveFileSystem>> PanelArchives::adoptAsync(ArchiveWorkFolder::Left left,
                                                                   FileSystemPtr local) {
    const ArchiveFileSystem::PasswordCallback askPassword = passwordPrompt();
    const ArchiveFileSystem::LossyCommitConfirmation confirmLossy = lossyCommitPrompt();
    auto adopting =
        WorkerTask::run(this, CancellationToken::none(), [left, local, askPassword, confirmLossy] {
            return ArchiveFileSystem::adopt(left, local, CancellationToken::none(), askPassword,
                                            confirmLossy);
        });
    std::shared_ptr<ArchiveFileSystem> archive = co_await std::move(adopting);
    co_return archive;
}

// Asks what to do with one left folder: write it back into its archive, open it, leave it for
// later or discard it. Without dialogs nobody can be asked and the folder stays as it is.
Task<void> PanelArchives::offerLeftAsync(ArchiveWorkFolder::Left left) {
    ITransferDialogs* dialogs = window_.parts().controllers->transferDialogs();
    if (!dialogs)
        co_return;
    const QString content = left.directory + QStringLiteral("/content");
    const std::optional<ArchiveFormat> format =
        left.origin ? ArchiveFormats::forPath(left.origin->sourcePath) : std::nullopt;
    // Only an archive on the local disk, in a format we write, can be written back from here.
    const bool writable = left.origin && left.origin->local && format && format->canCreate;
    const QString text = left.origin ? Loc::tr(QStringLiteral("dialog.archive_left.question"),
                                               {{QStringLiteral("path"), left.origin->displayPath},
                                                {QStringLiteral("folder"), content}})
                                     : Loc::tr(QStringLiteral("dialog.archive_left.question_unknown"),
                                               {{QStringLiteral("folder"), content}});
    QStringList buttons;
    if (writable)
        buttons.append(Loc::tr(QStringLiteral("dialog.archive_left.write_back")));
    buttons.append(Loc::tr(QStringLiteral("dialog.archive_left.open")));
    buttons.append(Loc::tr(QStringLiteral("dialog.archive_left.later")));
    buttons.append(Loc::tr(QStringLiteral("dialog.archive_left.discard")));
    // Turns button positions into answers. With the write-back button, positions 0 to 3 are the
    // answers themselves. Without it Open, Later and Discard sit at 0, 1 and 2, and adding 1 gives
    // 1, 2 and 3. The other way round, Later - offset is the position of Later: 2 or 1.
    const int offset = writable ? 0 : 1;
    enum Answer { WriteBack = 0, Open = 1, Later = 2, Discard = 3 };
    auto asking = dialogs->showMessageAsync(Loc::tr(QStringLiteral("dialog.archive_left.title")), text,
                                            buttons, 0, Later - offset, MessageIcon::Question);
    const int chosen = co_await std::move(asking);
    // An index outside the list, such as -1, counts as Later, the answer that changes nothing on
    // disk. The range is tested before the offset is added, because it belongs to the buttons.
    const int answer = chosen < 0 || chosen >= buttons.size() ? int(Later) : chosen + offset;
    const QString name = left.origin ? left.origin->displayName : QString();
    if (answer == Later)
        co_return; // the claim goes with the folder record; the folder stays
    if (answer == Discard) {
        // The record stays in this coroutine while the worker removes the folder, so the claim is
        // held until the removal is over.
        auto removing = WorkerTask::run(this, CancellationToken::none(), [directory = left.directory] {
            ArchiveWorkDirectory::remove(directory);
        });
        co_await std::move(removing);
        co_return;
    }
    FilePanelViewModel* panel = window_.activePanel();
    if (answer == Open && !writable) {
        // Nothing to write it back into from here: the folder itself, to take what is in it.
        auto switching = panel->setFileSystemAsync(window_.localFileSystem(), content);
        co_await std::move(switching);
        dialogs->restoreActivePanelFocus();
        co_return;
    }
    std::shared_ptr<ArchiveFileSystem> archive;
    std::optional<QString> failure;
    try {
        auto adopting = adoptAsync(left, window_.localFileSystem());
        archive = co_await std::move(adopting);
        // Inside the same try as the adoption, so a failure of either is reported the same way and
        // the folder is kept. For Open the archive is left unclosed and goes to the panel below.
        if (answer == WriteBack) {
            auto closing = WorkerTask::run(this, CancellationToken::none(),
                                           [archive] { archive->close(true, CancellationToken::none()); });
            co_await std::move(closing);
        }
    } catch (const OperationCanceled&) {
        // A password prompt cancelled: the folder stays for the next start.
        if (archive)
            archive->abandon();
        // As in closeChainsAsync, a stopping scope has to see its cancellation. The archive is
        // abandoned first, in both cases.
        if (TaskScope::isStopping())
            throw;
        co_return;
    } catch (const std::exception& error) {
        failure = failureText(error);
    }
    if (failure) {
        // The archive is null when the adoption itself failed, and may be closed already when a
        // later step did.
        if (archive && !archive->isClosed())
            archive->abandon();
        auto showing =
            showErrorAsync(Loc::tr(QStringLiteral("error.archive_save")),
                           Loc::tr(QStringLiteral("error.archive_save_text"),
                                   {{QStringLiteral("name"), name}, {QStringLiteral("error"), *failure}}));
        co_await std::move(showing);
        co_return;
    }
    if (answer == WriteBack) {
        // The archive file in this folder has changed, so panels showing the folder need a fresh
        // listing. WriteBack cannot be chosen without an origin, as its button is missing then.
        const QString directory = window_.localFileSystem()->parent(left.origin->sourcePath);
        auto refreshing =
            PanelRefresh::refreshOthersAsync({window_.localFileSystem(), {directory}, {}},
                                             {window_.leftPanel(), window_.rightPanel()}, nullptr);
        co_await std::move(refreshing);
        window_.showStatus(Loc::tr(QStringLiteral("status.archive_left_written"),
                                   {{QStringLiteral("path"), left.origin->displayPath}}),
                           statusSeconds);
        co_return;
    }
    auto switching = panel->setFileSystemAsync(archive, QStringLiteral("/"));
    const bool switched = co_await std::move(switching);
    if (!switched) {
        // Abandoned, not cleaned up as in openArchiveEntryAsync. There the tree was a fresh copy
        // of the archive; here it may hold the only copy of unsaved changes.
        archive->abandon();
        co_return;
    }
    window_.requestPanelFocus(panel);
    window_.showStatus(Loc::tr(QStringLiteral("status.archive_opened"), {{QStringLiteral("name"), name}}),
                       statusSeconds);
}

// --- Questions ----------------------------------------------------------------------------------

Task<void> PanelArchives::showErrorAsync(QString title, QString text) {
    // Without dialogs the window shows the message itself, and the flow goes on without waiting
    // for it to be read.
    ITransferDialogs* dialogs = window_.parts().controllers->transferDialogs();
    if (!dialogs) {
        window_.showMessage(title, text, MessageIcon::Critical);
        co_return;
    }
    auto showing = dialogs->showMessageAsync(std::move(title), std::move(text), std::nullopt, 0, 0,
                                             MessageIcon::Critical);
    co_await std::move(showing);
    // The dialog took the keyboard focus; this gives it back to the active panel once the dialog
    // is closed.
    dialogs->restoreActivePanelFocus();
}

// With nobody to ask the answer is no. Callers must phrase their questions so that no is the
// choice that loses nothing: here it refuses to drop entries and refuses to discard unsaved
// changes.
Task<bool> PanelArchives::askYesNoAsync(QString title, QString text) {
    ITransferDialogs* dialogs = window_.parts().controllers->transferDialogs();
    if (!dialogs)
        co_return false;
    auto asking = dialogs->askYesNoAsync(std::move(title), std::move(text), MessageIcon::Question);
    const bool yes = co_await std::move(asking);
    co_return yes;
}

} // namespace qb
