/*
 * Runs the file search and the search for changes, and copies found changes to the other panel.
 * Each search has one model, made on first use and reused afterwards; its signals lead back into
 * the coroutines here. A copy request is planned on a worker, checked, confirmed by the user and,
 * if asked for, reviewed, and then handed to the TransferController. The panels are noted when a
 * search is opened and can close during any wait, so they are tested again after the waits.
 */
#include "app/controllers/SearchController.h"

#include "app/controllers/ISearchDialogs.h"
#include "app/controllers/ISearchWindow.h"
#include "app/controllers/ITransferExecutionDialogs.h"
#include "app/controllers/TransferController.h"
#include "app/services/OperationHost.h"
#include "app/viewmodels/FilePanelViewModel.h"
#include "app/viewmodels/PanelRefresh.h"
#include "app/viewmodels/SearchChangesReviewViewModel.h"
#include "app/viewmodels/SearchChangesViewModel.h"
#include "app/viewmodels/SearchViewModel.h"
#include "app/viewmodels/TableColumnsViewModel.h"
#include "app/viewmodels/TransferPreparationViewModel.h"
#include "app/viewmodels/UiThreadRelay.h"
#include "app/viewmodels/WorkerTask.h"
#include "core/Exception.h"
#include "core/drives/DriveList.h"
#include "core/filesystems/RemoteFileSystems.h"
#include "core/loc/Loc.h"
#include "core/minification/FileMinifierCatalog.h"
#include "core/search/SearchChangesPlanner.h"
#include "core/transfers/TransferDestinations.h"
#include "core/transfers/TransferExecutor.h"
#include "core/transfers/TransferOptions.h"

#include <QSet>

#include <cmath>

namespace qb {

namespace {

QString loc(const char* key, const LocArgs& args = {}) {
    return Loc::tr(QString::fromLatin1(key), args);
}

// The error must not be null, since rethrowing an empty exception_ptr is undefined; the callers
// test it first. Rethrowing is the way to reach the exception object, and one not derived from
// std::exception gets a fixed text.
QString messageOf(const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        return TransferExecutor::errorMessage(e);
    } catch (...) {
        return QStringLiteral("Exception");
    }
}

// Serves for setting and for clearing: an empty callback replaces the one set before. Both calls
// need the same list, or a file system would keep its old callback.
void setLogCallbacks(const QList<FileSystemPtr>& remotes,
                     const std::function<void(const QString&)>& callback) {
    for (const FileSystemPtr& remote : remotes)
        RemoteFileSystems::setLogCallback(remote, callback);
}

} // namespace

SearchController::SearchController(ISearchWindow* window, ITransferExecutionDialogs* dialogs,
                                   ISearchDialogs* searchDialogs, TransferController* transfers,
                                   QObject* parent)
    : QObject(parent), window_(window), dialogs_(dialogs), searchDialogs_(searchDialogs),
      transfers_(transfers) {
    if (!window)
        throw ArgumentNullException(QStringLiteral("window"));
    if (!dialogs)
        throw ArgumentNullException(QStringLiteral("dialogs"));
    if (!searchDialogs)
        throw ArgumentNullException(QStringLiteral("searchDialogs"));
    if (!transfers)
        throw ArgumentNullException(QStringLiteral("transfers"));
}

// The models are made with this controller as their parent, and QObject deletes children only
// after this body, so both can still be shut down here.
SearchController::~SearchController() {
    shutdown();
}

// Either model may be missing, as each is made only when its search is first opened.
void SearchController::shutdown() {
    if (searchModel_)
        searchModel_->shutdown();
    if (changesModel_)
        changesModel_->shutdown();
}

Task<void> SearchController::openSearchAsync() {
    // The signal is connected in the same block that makes the model. Connecting at every opening
    // would run activateFileAsync several times for one activated file.
    if (!searchModel_) {
        searchModel_ = new SearchViewModel(QDateTime::currentDateTime(), this);
        connect(searchModel_, &SearchViewModel::fileActivated, this,
                [this](const SearchFileActivation& activation) {
                    // A slot cannot wait for a coroutine, so the task is handed to the window.
                    // searchPanel_ is read when the signal arrives, which gives the panel of the
                    // latest opening.
                    window_->keep(activateFileAsync(searchPanel_, activation));
                });
    }
    FilePanelViewModel* panel = window_->activePanel();
    searchPanel_ = panel;
    // Awaited before the window is shown, so the model is already set to the active panel's file
    // system and folder.
    auto preparing = searchModel_->prepareSearchAsync(panel->fileSystem(), panel->path());
    co_await std::move(preparing);
    searchDialogs_->showSearch(searchModel_);
}

Task<void> SearchController::openSearchChangesAsync() {
    if (!changesModel_) {
        changesModel_ = new SearchChangesViewModel(window_->searchChangesColumns(), this);
        changesModel_->setErrorSink(
            [this](QString title, QString message) { return showErrorAsync(title, message); });
        connect(changesModel_, &SearchChangesViewModel::fileActivated, this,
                [this](const SearchFileActivation& activation) {
                    window_->keep(activateFileAsync(sourcePanel_, activation));
                });
        connect(changesModel_, &SearchChangesViewModel::copyRequested, this,
                [this](const SearchChangesCopyRequest& request) {
                    // The displayChanges flag of the request becomes the review parameter, which
                    // puts the review window between the question and the copy.
                    window_->keep(copyChangesAsync(request.changes, request.displayChanges),
                                  QStringLiteral("error.copy"));
                });
    }
    FilePanelViewModel* panel = window_->activePanel();
    // Both sides are noted now, so a later switch of the active panel does not reverse the
    // direction of a copy requested from the search window.
    sourcePanel_ = panel;
    targetPanel_ = window_->inactivePanel();
    auto preparing = changesModel_->prepareSearchAsync(panel->fileSystem(), panel->path());
    co_await std::move(preparing);
    searchDialogs_->showSearchChanges(changesModel_);
}

// The strings are taken by value because the coroutine can outlive the caller's arguments while
// the box is open.
Task<void> SearchController::showErrorAsync(QString title, QString message) {
    auto shown = dialogs_->showMessageAsync(title, message, std::nullopt, 0, -1, MessageIcon::Critical);
    co_await std::move(shown);
}

Task<void> SearchController::activateFileAsync(FilePanelViewModel* panel, SearchFileActivation activation) {
    // Falls back to the active panel when the one the search started from is gone.
    QPointer<FilePanelViewModel> target(panel ? panel : window_->activePanel());
    if (!target)
        co_return;
    auto navigating = target->navigateToAsync(activation.directoryPath, activation.name);
    const bool navigated = co_await std::move(navigating);
    if (!navigated || !target)
        co_return;
    // Done only after the navigation has succeeded, so a folder that cannot be opened leaves the
    // active panel and the focus as they were.
    window_->setActive(target);
    window_->requestPanelFocus(target);
}

// Takes the found changes through planning, target check, question and optional review to
// copyPlanAsync. Each step can end the flow, and nothing is copied before the user has answered
// yes.
Task<void> SearchController::copyChangesAsync(QList<SearchChangeItem> changes, bool review) {
    if (changes.isEmpty()) {
        window_->showStatus(loc("status.search_changes_no_files_selected"), 3);
        co_return;
    }
    // A noted panel that has closed is replaced by the window's current one on that side.
    QPointer<FilePanelViewModel> source(sourcePanel_ ? sourcePanel_.data() : window_->activePanel());
    QPointer<FilePanelViewModel> target(targetPanel_ ? targetPanel_.data() : window_->inactivePanel());
    auto ensuring = window_->ensurePanelShowsFilesAsync(target, true);
    const bool files = co_await std::move(ensuring);
    // The panels may be closed meanwhile; a controller made without transfers copies nothing.
    if (!files || !target || !source || !transfers_)
        co_return;
    // The file system of the search is preferred, because the changes were found there and the
    // source panel may have moved to another one since.
    const FileSystemPtr sourceFileSystem =
        changesModel_ && changesModel_->fileSystem() ? changesModel_->fileSystem() : source->fileSystem();
    const FileSystemPtr targetFileSystem = target->fileSystem();
    // Path and folder identity are read together here, before planning and the questions. If the
    // panel changes folder while a box is open, the destination stays the same.
    const QString targetPath = target->path();
    const TransferTargetFolder targetFolder{targetPath, target->listedFolderIdentity()};
    const bool log = transfers_->remoteLogEnabled({sourceFileSystem, targetFileSystem});
    const QList<FileSystemPtr> remotes =
        RemoteFileSystems::distinctRemote({sourceFileSystem, targetFileSystem});

    OperationScope operation = OperationHost::begin(window_->operations(), window_->windowObject(),
                                                    QStringLiteral("search_changes_copy"));
    auto preparation =
        std::make_shared<TransferPreparationViewModel>(loc("dialog.search_changes.plan_title"), log);
    // Linked to the operation, so ending that stops the planning too. The Cancel of the
    // preparation window reaches this source only; the copy later runs on the operation's own
    // token.
    CancellationSource cancellation = CancellationSource::createLinked({operation.token()});
    // The model is also the context object, so the connection ends with it. The source is captured
    // by value, which keeps the handler independent of this coroutine's frame.
    connect(preparation.get(), &TransferPreparationViewModel::cancelRequested, preparation.get(),
            [cancellation]() mutable { cancellation.cancel(); });
    operation.setProgress(preparation);
    // The log callback is held by the file systems. A weak pointer keeps it from prolonging the
    // model's life, and lines that arrive after the model is gone are dropped.
    std::weak_ptr<TransferPreparationViewModel> weak = preparation;
    if (log)
        setLogCallbacks(remotes, [weak](const QString& line) {
            if (const auto model = weak.lock())
                model->appendLogLine(line);
        });
    // Gives the window a text before the first progress report arrives: with 40 changes it starts
    // at 0 checked of 40.
    preparation->setMessage(loc("dialog.search_changes.plan_checking",
                                {{QStringLiteral("checked"), QStringLiteral("0")},
                                 {QStringLiteral("total"), QString::number(changes.size())}}));
    preparation->setDetails({});
    dialogs_->showPreparation(preparation);

    QList<SearchChangeCopyPlanItem> plan;
    // Cancel and error are only noted in the handlers, since a catch block cannot co_await the
    // message box. This also lets the cleanup below run once for all outcomes.
    bool cancelled = false;
    std::exception_ptr error;
    try {
        auto building =
            buildCopyPlanAsync(changes, targetFileSystem, targetPath, preparation, cancellation.token());
        plan = co_await std::move(building);
    } catch (const OperationCanceled&) {
        cancelled = true;
    } catch (...) {
        error = std::current_exception();
    }
    // Has to come before the returns below: the preparation is finished and the log callbacks are
    // cleared whether planning succeeded, failed or was cancelled.
    preparation->finish();
    if (log)
        setLogCallbacks(remotes, {});
    if (cancelled) {
        // A closing window ends the flow here; only a Cancel of the user's is told.
        if (TaskScope::isStopping())
            throw OperationCanceled();
        window_->showStatus(loc("status.copy_cancelled"), 3);
        co_return;
    }
    if (error) {
        auto shown = dialogs_->showMessageAsync(loc("error.copy"), messageOf(error), std::nullopt, 0, -1,
                                                MessageIcon::Critical);
        co_await std::move(shown);
        co_return;
    }
    // Changes were selected, but the plan can still come back empty; this is reported like an
    // empty selection.
    if (plan.isEmpty()) {
        window_->showStatus(loc("status.search_changes_no_files_selected"), 3);
        co_return;
    }

    // Entries and destinations are filled in step, so equal positions belong to the same item.
    QList<FileEntry> entries;
    QStringList destinations;
    bool parentsExist = true;
    for (const SearchChangeCopyPlanItem& item : plan) {
        entries << item.change.entry;
        destinations << item.destinationPath;
        // One missing parent folder is enough to make this false: with nine parents present out of
        // ten, the question about the differing structure is asked.
        parentsExist = parentsExist && item.destinationParentExists;
    }
    // Checked before the question, so the user is not asked to confirm a copy that is then
    // refused.
    const TransferTargetCheck check = TransferDestinations::transferTargetError(
        entries, sourceFileSystem, targetFileSystem, destinations, QStringLiteral("error.copy"));
    if (check.isError) {
        auto shown = dialogs_->showMessageAsync(check.title.value_or(loc("error.copy")),
                                                check.message.value_or(QString()), std::nullopt, 0, -1,
                                                MessageIcon::Warning);
        co_await std::move(shown);
        co_return;
    }

    const LocArgs itemArgs{{QStringLiteral("items"), Loc::formatItemCount(plan.size())}};
    // Only the wording depends on the parents. After a yes both cases take the same path, and
    // copyPlanAsync has missing parent folders created.
    const QString title = parentsExist ? loc("dialog.search_changes.overwrite_title")
                                       : loc("dialog.search_changes.structure_mismatch_title");
    const QString question = parentsExist
                                 ? loc("dialog.search_changes.overwrite_question", itemArgs)
                                 : loc("dialog.search_changes.structure_mismatch_question", itemArgs);
    auto asking = dialogs_->askYesNoAsync(title, question, MessageIcon::Warning);
    const bool yes = co_await std::move(asking);
    if (!yes) {
        window_->showStatus(loc("status.copy_cancelled"), 3);
        co_return;
    }

    // Without a review the whole plan is copied and minifiers stays null, which means no
    // minification; only the review can narrow the list or turn minification on.
    QList<SearchChangeCopyPlanItem> items = plan;
    std::shared_ptr<const FileMinifierCatalog> minifiers;
    if (review) {
        auto model =
            std::make_shared<SearchChangesReviewViewModel>(plan, window_->searchChangesReviewColumns());
        auto reviewing = searchDialogs_->showSearchChangesReviewAsync(model);
        co_await std::move(reviewing);
        // The model is kept here beyond the window, so the user's choices can be read after the
        // window has closed. Closing it without accepting counts as a cancel.
        if (!model->accepted()) {
            window_->showStatus(loc("status.copy_cancelled"), 3);
            co_return;
        }
        items = model->selectedPlanItems();
        if (items.isEmpty()) {
            window_->showStatus(loc("status.search_changes_no_files_selected"), 3);
            co_return;
        }
        if (model->minifyFiles())
            minifiers = FileMinifierCatalog::defaultCatalog();
    }

    auto copying = copyPlanAsync(sourceFileSystem, targetFileSystem, target, targetFolder, items, minifiers,
                                 operation.token());
    const bool copied = co_await std::move(copying);
    // The search window is closed only after a copy that ran to its end. After a cancel or an
    // error it stays open with its results, so the copy can be requested again.
    if (copied && changesModel_)
        changesModel_->requestClose();
}

// Runs the planner on a worker and returns its plan. A cancel or an error comes out of the
// co_await as an exception, which copyChangesAsync sorts.
Task<QList<SearchChangeCopyPlanItem>> SearchController::buildCopyPlanAsync(
    QList<SearchChangeItem> changes, FileSystemPtr destinationFileSystem, QString destinationRoot,
    std::shared_ptr<TransferPreparationViewModel> preparation, CancellationToken token) {
    // Progress is reported on the worker's thread, while the model belongs to the UI thread, so
    // each report is posted across. The sink shares ownership of the relay and keeps it alive for
    // as long as the planner can report.
    auto relay = std::make_shared<UiThreadRelay>();
    ProgressSink<SearchChangesPlanProgress> sink;
    // Without a preparation model the sink stays empty and the plan is built without progress.
    if (preparation) {
        std::weak_ptr<TransferPreparationViewModel> weak = preparation;
        sink = [relay, weak](const SearchChangesPlanProgress& progress) {
            // The progress is copied into the posted call, which runs later, when the planner may
            // be at another item. The model may be gone by then, hence the lock inside.
            relay->post([weak, progress] {
                const auto model = weak.lock();
                if (!model)
                    return;
                model->setMessage(Loc::tr(QStringLiteral("dialog.search_changes.plan_checking"),
                                          {{QStringLiteral("checked"), QString::number(progress.number)},
                                           {QStringLiteral("total"), QString::number(progress.total)}}));
                model->setDetails(progress.relativePath);
            });
        };
    }
    auto planning = WorkerTask::run(
        this, token, [changes, destinationFileSystem, destinationRoot, sink](const CancellationToken& token) {
            return SearchChangesPlanner::build(changes, destinationFileSystem, destinationRoot, sink, token);
        });
    QList<SearchChangeCopyPlanItem> plan = co_await std::move(planning);
    co_return plan;
}

// Copies the confirmed items and returns false if the run was cancelled or ended with an error.
// Single files that failed do not make it false; they are listed at the end and the result is
// still true.
Task<bool> SearchController::copyPlanAsync(FileSystemPtr sourceFileSystem, FileSystemPtr targetFileSystem,
                                           FilePanelViewModel* targetPanel, TransferTargetFolder targetFolder,
                                           QList<SearchChangeCopyPlanItem> items,
                                           std::shared_ptr<const FileMinifierCatalog> minifiers,
                                           CancellationToken token) {
    // The transfer and the refreshes below are long waits, so both the panel and the transfer
    // controller are held by guarded pointers.
    QPointer<FilePanelViewModel> target(targetPanel);
    QPointer<TransferController> transfers(transfers_);
    if (!transfers || !target)
        co_return false;
    QList<FileEntry> entries;
    QList<TransferItem> transferItems;
    for (const SearchChangeCopyPlanItem& item : items) {
        entries << item.change.entry;
        transferItems << TransferItem{item.change.entry, item.destinationPath};
    }
    const bool log = transfers->remoteLogEnabled({sourceFileSystem, targetFileSystem});
    const bool fast = transfers->fastRemoteTransfersEnabled(sourceFileSystem, targetFileSystem);
    const QString heading = TransferController::transferHeading(TransferOperation::Copy, entries,
                                                                targetFileSystem.get(), target->path());
    std::shared_ptr<TransferProgressViewModel> progress =
        transfers->createFileListProgress(entries, log, !fast, heading);

    TransferOptions options;
    // The user has already agreed to the overwriting in copyChangesAsync, so the transfer does not
    // ask again for each file.
    options.strategy = CopyConflictStrategy::OverwriteAll;
    options.preserveModifiedTime = true;
    // The plan may hold items whose parent folder is missing in the target, the case that got its
    // own question.
    options.ensureDestinationParents = true;
    options.minifiers = minifiers;
    options.targetFolder = targetFolder;

    auto running = transfers->runTransferAsync(TransferOperation::Copy, sourceFileSystem, transferItems,
                                               targetFileSystem, options, progress, log, token, {});
    const TransferController::TransferRun run = co_await std::move(running);
    // Refreshed before the outcome is looked at, because a cancelled or failed run may already
    // have copied some of the files.
    if (target) {
        auto refreshing = target->refreshKeepingCursorAsync();
        co_await std::move(refreshing);
    }
    // A set, so that each folder is named once: the destinations a/x, a/y and b/z give the folders
    // a and b.
    QSet<QString> parents;
    for (const TransferItem& item : std::as_const(transferItems))
        parents.insert(targetFileSystem->parent(item.destinationPath));
    PanelRefresh::Change copied{targetFileSystem, QStringList(parents.begin(), parents.end()), {}};
    auto others = PanelRefresh::refreshOthersAsync(
        std::move(copied), {window_->activePanel(), window_->inactivePanel()}, target);
    co_await std::move(others);
    if (run.cancelled) {
        window_->showStatus(loc("status.copy_cancelled"), 3);
        co_return false;
    }
    if (run.error) {
        auto shown = dialogs_->showMessageAsync(loc("error.copy"), messageOf(run.error), std::nullopt, 0, -1,
                                                MessageIcon::Critical);
        co_await std::move(shown);
        co_return false;
    }
    const QString status = TransferController::transferStatusText(run.result, true);
    // The same test decides whether the totals are shown, so minificationStatusText never gets a
    // null catalog from here.
    if (minifiers)
        window_->showStatus(status + QStringLiteral(". ") +
                                minificationStatusText(run.result.minification, minifiers.get()),
                            8);
    else
        window_->showStatus(status, 3);
    // Tested again because the controller may have gone during the transfer or the refreshes. The
    // second argument tells whether either side is remote.
    if (transfers) {
        auto failures = transfers->showFailedTransfersIfAnyAsync(
            run.result, !RemoteFileSystems::distinctRemote({sourceFileSystem, targetFileSystem}).isEmpty());
        co_await std::move(failures);
    }
    co_return true;
}

// Gives up to two sentences, one for the minified files and one for the unchanged ones. If neither
// kind occurred, the text names the types the catalog covers.
QString SearchController::minificationStatusText(const MinificationTotals& totals,
                                                 const FileMinifierCatalog* minifiers) {
    if (!minifiers)
        throw ArgumentNullException(QStringLiteral("minifiers"));
    if (totals.files > 0 || totals.unchanged > 0) {
        QStringList sentences;
        if (totals.files > 0) {
            // A negative total is shown as 0 bytes; the percentage below is worked out from the
            // raw totals.
            const qint64 before = std::max<qint64>(0, totals.originalBytes);
            const qint64 after = std::max<qint64>(0, totals.minifiedBytes);
            qint64 percent = 0;
            // Avoids a division by zero, leaving 0 percent. From 2000 to 1500 bytes gives 500 *
            // 100 / 2000 = 25, and growth from 1000 to 1100 gives -10. By default nearbyint rounds
            // halves to the even number, so 12.5 becomes 12.
            if (totals.originalBytes > 0)
                percent = qint64(std::nearbyint(double(totals.originalBytes - totals.minifiedBytes) * 100.0 /
                                                double(totals.originalBytes)));
            sentences << loc("status.minified",
                             {{QStringLiteral("files"), Loc::formatFileCount(totals.files)},
                              {QStringLiteral("before"), DriveList::formatDriveSize(before)},
                              {QStringLiteral("after"), DriveList::formatDriveSize(after)},
                              {QStringLiteral("percent"), QString::number(percent)}});
        }
        if (totals.unchanged > 0)
            sentences << loc("status.minify_unchanged",
                             {{QStringLiteral("files"), Loc::formatFileCount(totals.unchanged)}});
        return sentences.join(QLatin1Char(' '));
    }
    return loc("status.minify_none", {{QStringLiteral("types"), minifiers->namesText()}});
}

} // namespace qb
