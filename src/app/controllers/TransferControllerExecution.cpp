/*
 * Carries out a confirmed copy or move: it builds a progress model, runs the executor on a worker
 * thread, then cleans up, refreshes the panels and reports the outcome. executeAsync drives this
 * path and hands runTransferAsync a finish callback, which runs after the transfer has ended but
 * before the progress model is finished. Reports from the worker reach the model through a
 * throttle, a relay to the UI thread and a weak pointer. Errors and cancellation of the run travel
 * as fields of TransferRun, so that both the finish step and the report can look at them.
 * runTransferAsync rechecks a QPointer after each await, because the controller may be destroyed
 * while it waits.
 */
#include "app/controllers/TransferController.h"

#include "app/controllers/ITransferDialogs.h"
#include "app/controllers/ITransferWindow.h"
#include "app/controllers/ThrottledTransferProgress.h"
#include "app/controllers/TransferControllerSupport.h"
#include "app/services/OperationHost.h"
#include "app/viewmodels/FailedTransfersViewModel.h"
#include "app/viewmodels/FilePanelViewModel.h"
#include "app/viewmodels/PanelRefresh.h"
#include "app/viewmodels/TransferProgressViewModel.h"
#include "app/viewmodels/UiThreadRelay.h"
#include "app/viewmodels/WorkerTask.h"
#include "core/Exception.h"
#include "core/drives/DriveList.h"
#include "core/loc/DisplayName.h"
#include "core/logging/TransferLog.h"
#include "core/panels/PanelContent.h"
#include "core/transfers/MacOsMetadata.h"
#include "core/transfers/TransferDestinations.h"
#include "core/transfers/TransferFormats.h"

#include <QSet>
#include <qcoro/qcorofuture.h>

// The execution half of the transfer flow: progress window, executor run, finishing
// steps while the window is open, and the report.

namespace qb {

using namespace transfercontroller;

namespace {

// The answer of a conflict question that nobody is left to ask.
Task<CopyConflictStrategy> cancelAnswer() {
    // Wrapped in a task because the relayed lambda must return the same type here as it does from
    // askConflictAsync.
    co_return CopyConflictStrategy::Cancel;
}

} // namespace

// Builds the model and the options, awaits runTransferAsync and then reports one of three
// outcomes: an error gets a message box, a cancellation a status line, and a completed run a
// status text followed, where due, by the remote summary and the list of failed files.
Task<bool> TransferController::executeAsync(const TransferRequest& requestRef, Execution execution,
                                            CancellationToken token, OperationScope* flow) {
    // Copied before the first suspension, since the referenced request may be gone when the
    // coroutine resumes.
    const TransferRequest request = requestRef;
    // The finishing step holds the controller weakly: it is a callback of the run.
    QPointer<TransferController> self(this);
    const FileSystemPtr source = request.sourceFileSystem;
    const FileSystemPtr target = request.targetFileSystem;
    const bool isCopy = execution.operation == TransferOperation::Copy;

    // Not a conditional expression: g++ 12 mishandles a co_await inside one.
    std::shared_ptr<TransferProgressViewModel> model;
    // A fast run lists just the items themselves and tracks no totals. The other branch lists the
    // scanned files and has to be awaited, as it may compare files on both sides first.
    if (execution.fast) {
        model = createFastTransferProgress(execution.items, execution.log, execution.heading);
    } else {
        auto creating = createTransferProgressAsync(execution.scan, execution.strategy, source, target,
                                                    execution.log, execution.heading);
        std::shared_ptr<TransferProgressViewModel> created = co_await std::move(creating);
        model = std::move(created);
    }
    TransferOptions options;
    options.strategy = execution.strategy;
    options.preserveModifiedTime = execution.preserveDates;
    options.ignore = execution.sourceIgnore;
    options.destinationIgnore = execution.destinationIgnore;
    options.ensureDestinationParents = false;
    options.targetFolder = execution.targetFolder;
    // Only a fast run gets a resolver and can put a question while it is running; any other run
    // relies on the strategy set above.
    if (execution.fast) {
        // Called by the executor on its worker thread; the question itself runs on the UI
        // thread. The resolver holds what it uses: it is the run's, not this frame's.
        auto relay = std::make_shared<UiThreadRelay>();
        options.conflictResolver = makeConflictResolver(
            [self, relay](const CopyConflict& conflict, const CancellationToken& runToken) {
                // A run already cancelled gets its answer at once, without bringing a question to
                // the UI thread.
                if (runToken.isCancellationRequested())
                    return CopyConflictStrategy::Cancel;
                auto answer =
                    relay->runAsync<CopyConflictStrategy>([self, conflict]() -> Task<CopyConflictStrategy> {
                        // Checked when the question is about to be asked, not when it was posted:
                        // the controller may have gone in between.
                        if (!self)
                            return cancelAnswer();
                        return self->askConflictAsync({conflict});
                    });
                try {
                    // The worker waits here for the answer. Cancelling the run ends the wait with
                    // an exception, which becomes the Cancel answer so that the executor gets a
                    // normal reply from its resolver.
                    return UiThreadRelay::wait(answer, runToken);
                } catch (const OperationCanceled&) {
                    return CopyConflictStrategy::Cancel;
                }
            });
    }

    const QStringList destinationPaths = execution.destinationPaths;
    // A coroutine lambda: everything it uses is a parameter or a copy it holds, so its
    // frame never reaches back into this one.
    FinishCallback finish = [self, request, destinationPaths, target,
                             model](const TransferRun& run) -> Task<> {
        // Captures live in the callback object and not in the coroutine's frame, so they are
        // copied into locals before anything is awaited.
        const TransferRequest finished = request;
        const QStringList paths = destinationPaths;
        const FileSystemPtr fileSystem = target;
        const std::shared_ptr<TransferProgressViewModel> progress = model;
        const QPointer<TransferController> controller = self;
        // The run arrives by reference; what is needed of it is reduced to one flag before the
        // first await.
        const bool failed = run.cancelled || run.error;
        // Started by the run, the step belongs to the run's controller; only a caller of
        // its own could start it without one.
        if (!controller)
            co_return;
        // Clean-up is left out after an error or a cancellation, but the panels are refreshed in
        // either case, since some items may already have been transferred.
        if (!failed) {
            auto cleaning =
                controller->cleanupMetadataAsync(fileSystem, paths, progress, CancellationToken::none());
            co_await std::move(cleaning);
        }
        if (controller->window_ && progress)
            progress->beginFinishingStep(loc("dialog.transfer_progress.refreshing"));
        auto refreshing = controller->refreshPanelsAsync(finished, failed);
        co_await std::move(refreshing);
        // Selecting has to follow the refresh: until then the panel may not list the new entries.
        if (!failed && finished.targetPanel)
            finished.targetPanel->selectEntriesByPaths(paths);
    };

    auto running = runTransferAsync(execution.operation, source, execution.items, target, options, model,
                                    execution.log, token, finish, flow);
    const TransferRun run = co_await std::move(running);
    // At most one of error and cancelled is set, because runTransferAsync fills them in
    // alternative catch branches.
    if (run.error) {
        auto shown =
            showMessageAsync(loc(isCopy ? "error.copy" : "error.move"), messageOf(run.error),
                             isTargetError(run.error) ? MessageIcon::Warning : MessageIcon::Critical);
        co_await std::move(shown);
        co_return false;
    }
    if (run.cancelled) {
        showStatus(loc(isCopy ? "status.copy_cancelled" : "status.move_cancelled"));
        co_return false;
    }
    // Reached only by a run without error or cancellation. For such a run with
    // clearSourceSelection set, refreshPanelsAsync does not restore the selection, so the two do
    // not work against each other.
    if (request.clearSourceSelection && request.sourcePanel)
        request.sourcePanel->clearSelection();
    const CopyExecutionResult& result = run.result;
    // Example: 0 copied, 0 skipped and no failures with an ignore predicate set is reported as
    // everything ignored. The same zeros without a predicate go through transferStatusText, which
    // reports 0 items copied or moved.
    const bool anything =
        result.copiedItems() != 0 || result.skippedConflicts != 0 || !result.failedFiles.isEmpty();
    const bool ignoreInForce = execution.sourceIgnore || execution.destinationIgnore;
    if (anything || !ignoreInForce) {
        showStatus(transferStatusText(result, isCopy));
        // The summary is awaited before the list of failures is shown, so the two dialogs follow
        // one another.
        if (!execution.remotes.isEmpty()) {
            const bool failures = !result.failedFiles.isEmpty();
            const char* finishedKey = isCopy ? (failures ? "dialog.transfer_summary.copy_failed"
                                                         : "dialog.transfer_summary.copy_finished")
                                             : (failures ? "dialog.transfer_summary.move_failed"
                                                         : "dialog.transfer_summary.move_finished");
            auto summary = showRemoteSummaryAsync(QString::fromLatin1(finishedKey), result, model);
            co_await std::move(summary);
        }
        auto failures = showFailedTransfersIfAnyAsync(result, !execution.remotes.isEmpty());
        co_await std::move(failures);
    } else {
        showStatus(loc(isCopy ? "status.copy_all_ignored" : "status.move_all_ignored"));
    }
    co_return false;
}

// Works in three stages: it sets up cancellation, callbacks and the hold on the controls, runs the
// executor on a worker, and takes everything down again around the finish step. An error of the
// run is stored in the returned TransferRun, whereas an error of the finish step is rethrown after
// the tear-down. The model may be null; the run then has no progress window, no progress sink and
// no callbacks on the remotes.
Task<TransferController::TransferRun> TransferController::runTransferAsync(
    TransferOperation operation, FileSystemPtr source, QList<TransferItem> items, FileSystemPtr target,
    TransferOptions options, std::shared_ptr<TransferProgressViewModel> model, bool log,
    CancellationToken token, FinishCallback finish, OperationScope* registration) {
    // The run is also awaited by flows of other controllers: when this controller goes
    // while the run is under way, the run still ends with its outcome and touches
    // nothing of the controller.
    QPointer<TransferController> self(this);
    // A run that no flow of this controller registered is a long operation of its own.
    OperationScope own;
    // The new scope is kept in this frame so that it lasts as long as the run. A scope passed in
    // by the caller is used as it is, without a second one inside it.
    if (!registration) {
        own = OperationHost::begin(operations_, operationOwner_, QStringLiteral("transfer"));
        registration = &own;
    }
    const QList<FileSystemPtr> remotes = RemoteFileSystems::distinctRemote({source, target});
    // The run's own cancel: its progress window's Cancel and its registration's reach
    // this run and no other.
    CancellationSource linked = CancellationSource::createLinked({token, registration->token()});
    QMetaObject::Connection cancelConnection;
    // The callbacks below hold the model weakly, so a remote file system that keeps one does not
    // keep the model alive, and a late report finds nothing and is dropped.
    std::weak_ptr<TransferProgressViewModel> weak = model;
    if (model) {
        // The model is sender and context at once, so the connection cannot outlast it and does
        // not depend on the controller.
        cancelConnection = connect(model.get(), &TransferProgressViewModel::cancelRequested, model.get(),
                                   [linked]() mutable { linked.cancel(); });
        for (const FileSystemPtr& remote : remotes)
            RemoteFileSystems::setVerificationProgress(remote,
                                                       [weak](const TransferVerificationProgress& progress) {
                                                           if (const auto m = weak.lock())
                                                               m->reportVerification(progress);
                                                       });
        if (log)
            setLogCallbacks(remotes, [weak](const QString& line) {
                if (const auto m = weak.lock())
                    m->appendLogLine(line);
            });
        registration->setProgress(model);
        dialogs_->showProgress(model);
    }
    // Paired with the decrement and releaseControls at the end. The early returns for a destroyed
    // controller leave the pair open on purpose, as the counter has gone with its owner.
    ++runningTransfers_;
    holdControls();

    TransferRun run;
    // Starts out empty so that the finish step and the caller can read a result even after a
    // cancelled or failed run.
    run.result = CopyExecutionResult::empty();
    {
        // The work holds everything it uses, so that nothing of this frame is reached from
        // the worker thread, however the await ends.
        auto relay = std::make_shared<UiThreadRelay>();
        // A report goes from the executor's thread into the throttle, from there as a posted call
        // to the UI thread, and then to the model if it still exists. Throttling comes before
        // posting, so that frequent reports do not fill the UI thread's queue.
        auto throttle =
            std::make_shared<ThrottledTransferProgress>([relay, weak](const TransferProgress& progress) {
                relay->post([weak, progress] {
                    if (const auto m = weak.lock())
                        m->reportTransfer(progress);
                });
            });
        // Stays empty without a model, and the executor then gets no sink to report to.
        ProgressSink<TransferProgress> sink;
        if (model)
            sink = [throttle](const TransferProgress& progress) { throttle->report(progress); };
        const CancellationToken runToken = linked.token();
        try {
            auto executing =
                WorkerTask::run(this, runToken, [operation, source, items, target, options, sink, runToken] {
                    return TransferExecutor::execute(operation, source, items, target, options, sink,
                                                     runToken);
                });
            CopyExecutionResult executed = co_await std::move(executing);
            run.result = std::move(executed);
        } catch (const OperationCanceled&) {
            // Kept apart from run.error, so that a cancellation ends in a status line instead of
            // an error box.
            run.cancelled = true;
        } catch (...) {
            run.error = std::current_exception();
        }
    }
    // From here on the window's Cancel no longer reaches the run's token; cleanupMetadataAsync
    // makes a connection of its own. Without a model the connection is default-constructed and
    // disconnecting it does nothing.
    QObject::disconnect(cancelConnection);
    if (!self) { // see above
        // The remotes can outlive the controller, so their verification callback is taken off here
        // too. This path uses locals only, because every member is gone.
        for (const FileSystemPtr& remote : remotes)
            RemoteFileSystems::setVerificationProgress(remote, {});
        co_return run;
    }
    if (model) {
        // endTransfer comes before the finish step and finish after it; between the two the model
        // is free to show the finishing steps.
        model->endTransfer();
        for (const FileSystemPtr& remote : remotes)
            RemoteFileSystems::setVerificationProgress(remote, {});
    }

    // Held back until the model, the counter and the controls have been released; thrown at once,
    // it would leave the controls held.
    std::exception_ptr finishError;
    if (finish) {
        try {
            auto finishing = finish(run);
            co_await std::move(finishing);
        } catch (...) {
            finishError = std::current_exception();
        }
    }
    // The finish step awaits as well, so the controller may have gone since the first check. The
    // error is still passed on, but the tear-down below needs members and is left out.
    if (!self) { // see above
        if (finishError)
            std::rethrow_exception(finishError);
        co_return run;
    }
    if (model) {
        model->finish();
        // The log callbacks stay in place longer than the verification callbacks, so lines that
        // the remotes write during the finish step still reach the log.
        if (log)
            setLogCallbacks(remotes, {});
    }
    registration->clearProgress();
    --runningTransfers_;
    releaseControls();
    dialogs_->restoreActivePanelFocus();
    if (finishError)
        std::rethrow_exception(finishError);
    co_return run;
}

// Builds and starts a model for the given entries. An empty list yields a null pointer, which
// runTransferAsync treats as a run without a window. Sizes are keyed by path: if a path occurs
// twice, the later size replaces the earlier one, while the path list keeps both.
std::shared_ptr<TransferProgressViewModel>
TransferController::createFileListProgress(const QList<FileEntry>& entries, bool log, bool trackTotals,
                                           const QString& heading) {
    if (entries.isEmpty())
        return {};
    // The title for remote transfers goes with the log; without a log the title is passed as
    // unset.
    auto model = std::make_shared<TransferProgressViewModel>(
        scheduler_,
        log ? std::optional<QString>(loc("dialog.transfer_progress.title_remote")) : std::optional<QString>(),
        TransferProgressViewModel::Clock(), log);
    model->setHeading(heading);
    QStringList paths;
    QHash<QString, qint64> sizes;
    for (const FileEntry& entry : entries) {
        paths.append(entry.path);
        sizes.insert(entry.path, entry.size);
    }
    model->start(paths, sizes, trackTotals);
    return model;
}

// Takes the entry of each item as it stands, with nothing scanned beneath it. A folder therefore
// counts as one path, and trackTotals is false because the sizes of its contents are not known
// here.
std::shared_ptr<TransferProgressViewModel>
TransferController::createFastTransferProgress(const QList<TransferItem>& items, bool log,
                                               const QString& heading) {
    QList<FileEntry> entries;
    for (const TransferItem& item : items)
        entries.append(item.entry);
    return createFileListProgress(entries, log, false, heading);
}

// Lists the files for the model, leaving out those that OverwriteOlder is going to skip, so that
// the totals match what is really transferred. Example: of 10 scanned files 3 conflict and 2 of
// those are to be skipped, so the model starts with 8; under OverwriteAll it starts with 10. If no
// file is kept, the result is null. The comparisons may have to query both file systems, which is
// why they run on a worker.
Task<std::shared_ptr<TransferProgressViewModel>>
TransferController::createTransferProgressAsync(TransferScan scan, CopyConflictStrategy strategy,
                                                FileSystemPtr source, FileSystemPtr target, bool log,
                                                QString heading) {
    auto work8 = WorkerTask::run(this, CancellationToken::none(), [scan, strategy, source, target] {
        // Only files whose destination is in this set are compared; the rest are kept without a
        // query to either file system.
        QSet<QString> conflictDestinations;
        for (const CopyConflict& conflict : scan.conflicts)
            conflictDestinations.insert(conflict.destinationPath);
        QList<FileEntry> kept;
        for (const TransferScanItem& file : scan.files) {
            if (strategy == CopyConflictStrategy::OverwriteOlder && !file.destinationPath.isEmpty() &&
                conflictDestinations.contains(file.destinationPath)) {
                bool skipped = false;
                try {
                    skipped = TransferExecutor::shouldSkipExistingDestination(
                        strategy, *source, file.entry.path, *target, file.destinationPath, nullptr,
                        CancellationToken::none());
                } catch (const OperationCanceled&) {
                    // A cancellation must not count as a failed comparison, which would merely
                    // drop one file and carry on.
                    throw;
                } catch (...) {
                    // The executor makes the same comparison and, when it fails, records
                    // and logs the failure without transferring the file: the totals
                    // leave it out as well rather than wait for bytes that never come.
                    skipped = true;
                }
                if (skipped)
                    continue;
            }
            kept.append(file.entry);
        }
        return kept;
    });
    QList<FileEntry> entries = co_await std::move(work8);
    // Only the listing runs on the worker; the model itself is created after the await, outside
    // the worker's lambda.
    std::shared_ptr<TransferProgressViewModel> model = createFileListProgress(entries, log, true, heading);
    co_return model;
}

// A single entry is named and any other number is counted: one file gives its display name, three
// entries give the text for 3 items. The target file system must not be null, since it decides how
// the directory is displayed.
QString TransferController::transferHeading(TransferOperation operation, const QList<FileEntry>& entries,
                                            const IFileSystem* targetFileSystem,
                                            const QString& targetDirectory) {
    if (!targetFileSystem)
        throw ArgumentNullException(QStringLiteral("targetFs"));
    const QString items =
        entries.size() == 1 ? DisplayName::of(entries.first().name) : Loc::formatItemCount(entries.size());
    return loc(
        operation == TransferOperation::Move ? "dialog.transfer_progress.heading_move"
                                             : "dialog.transfer_progress.heading_copy",
        {{QStringLiteral("items"), items},
         {QStringLiteral("target"), DisplayName::of(displayPathOf(targetFileSystem, targetDirectory))}});
}

// The order of the tests matters. With 5 copied and 0 skipped the text is the plain one with 5;
// with 0 and 3 it is the skipped one with 3; with 5 and 3 it is the partial one with both. Zero
// and zero ends in the plain text with 0. Failures of a copy are not mentioned here, as
// showFailedTransfersIfAnyAsync lists them.
QString TransferController::transferStatusText(const CopyExecutionResult& result, bool isCopy) {
    const qint64 copied = result.copiedItems();
    const qint64 skipped = result.skippedConflicts;
    // A move keeps every item with a failure whole in the source, while what was copied
    // of it stays in the target: "moved" would claim what did not happen.
    if (!isCopy && !result.failedFiles.isEmpty())
        return loc("status.move_failed_source_kept",
                   {{QStringLiteral("failed_items"), Loc::formatItemCount(result.failedFiles.size())},
                    {QStringLiteral("copied_items"), Loc::formatItemCount(copied)}});
    if (skipped <= 0)
        return loc(isCopy ? "status.copied" : "status.moved",
                   {{QStringLiteral("items"), Loc::formatItemCount(copied)}});
    if (copied <= 0)
        return loc(isCopy ? "status.copy_skipped" : "status.move_skipped",
                   {{QStringLiteral("items"), Loc::formatItemCount(skipped)}});
    return loc(isCopy ? "status.copy_partial" : "status.move_partial",
               {{QStringLiteral("copied_items"), Loc::formatItemCount(copied)},
                {QStringLiteral("skipped_items"), Loc::formatItemCount(skipped)}});
}

// Returns at once when nothing failed, so the caller need not test first. The result is taken by
// value because the coroutine may outlive the caller's copy.
Task<> TransferController::showFailedTransfersIfAnyAsync(CopyExecutionResult result, bool serverInvolved) {
    if (result.failedFiles.isEmpty())
        co_return;
    auto model = std::make_shared<FailedTransfersViewModel>(result.failedFiles, &TransferLog::shared(),
                                                            serverInvolved);
    auto shown = dialogs_->showFailedTransfersAsync(model);
    co_await std::move(shown);
}

// Runs the macOS metadata clean-up on the transferred paths if the settings ask for it. It has its
// own cancel source, so cancelling it ends the clean-up without turning the completed transfer
// into a cancelled one.
Task<> TransferController::cleanupMetadataAsync(FileSystemPtr target, QStringList paths,
                                                std::shared_ptr<TransferProgressViewModel> model,
                                                CancellationToken token) {
    if (!currentGeneral().cleanupMacosMetadataAfterTransfer)
        co_return;
    // A Cancel given earlier would not reach the connection made below, so it is read from the
    // model.
    if (model && model->isCancelRequested())
        co_return;
    CancellationSource cleanup = CancellationSource::createLinked({token});
    QMetaObject::Connection connection;
    ProgressSink<QString> directories;
    if (model) {
        connection = connect(model.get(), &TransferProgressViewModel::cancelRequested, model.get(),
                             [cleanup]() mutable { cleanup.cancel(); });
        model->beginFinishingStep(loc("dialog.transfer_progress.cleanup_metadata"),
                                  loc("dialog.transfer_progress.cleanup_cancelling"));
        std::weak_ptr<TransferProgressViewModel> weak = model;
        // Holds the target by shared pointer, so the file system is still there whenever a
        // directory is reported, while the model is held weakly.
        directories = [weak, target](const QString& directory) {
            if (const auto m = weak.lock())
                m->reportFinishingDetail(
                    loc("dialog.transfer_progress.cleanup_directory",
                        {{QStringLiteral("path"), DisplayName::of(displayPathOf(target.get(), directory))}}));
        };
    }
    const CancellationToken cleanupToken = cleanup.token();
    try {
        auto work9 = WorkerTask::run(this, cleanupToken, [target, paths, directories, cleanupToken] {
            MacOsMetadata::cleanup(target.get(), paths, directories, cleanupToken);
        });
        co_await std::move(work9);
    } catch (...) {
        // The transfer's result stands whatever the clean-up did, a cancelled one included.
    }
    // Reached after a failed or cancelled clean-up too, because the handler above swallows every
    // exception.
    QObject::disconnect(connection);
}

// Refreshes each panel at most once: first the source, then the target, then whichever window
// panel shows a changed folder. The list of refreshed panels keeps this rule; if source and target
// are the same panel, a move refreshes it in the first step and skips the second.
Task<> TransferController::refreshPanelsAsync(const TransferRequest& requestRef, bool failed) {
    const TransferRequest request = requestRef;
    const bool isMove = request.operation == TransferOperation::Move;
    QList<FilePanelViewModel*> refreshed;
    // A copy changes nothing in the source, so its panel is refreshed here only for a move, with
    // the preferred row passed along.
    if (isMove && request.sourcePanel) {
        auto refreshing = request.sourcePanel->refreshAsync(std::nullopt, request.preferredRow);
        co_await std::move(refreshing);
        refreshed.append(request.sourcePanel);
    }
    if (request.targetPanel && !refreshed.contains(request.targetPanel)) {
        auto refreshing = request.targetPanel->refreshKeepingCursorAsync();
        co_await std::move(refreshing);
        refreshed.append(request.targetPanel);
    }
    if (window_) {
        // The target folder has gained entries in a copy as well as in a move; a removal is
        // described only for a move.
        const PanelRefresh::Change added{request.targetFileSystem, {request.targetDirectory}, {}};
        const PanelRefresh::Change movedAway =
            isMove ? PanelRefresh::removalOf(request.sourceFileSystem, request.entries)
                   : PanelRefresh::Change{};
        for (FilePanelViewModel* panel : {window_->leftPanel(), window_->rightPanel()}) {
            if (!panel || refreshed.contains(panel))
                continue;
            // A panel inside a folder moved away goes to the nearest folder left.
            const bool shows = PanelRefresh::isAffected(panel, added) ||
                               (isMove && PanelRefresh::isAffected(panel, movedAway));
            if (shows) {
                auto refreshing = panel->refreshKeepingCursorAsync();
                co_await std::move(refreshing);
                refreshed.append(panel);
            }
        }
    }
    // A source panel that was not refreshed still has its selection and is left alone. After a
    // refresh the selection is put back, unless the run succeeded and the request wants it
    // cleared.
    if (request.sourcePanel && refreshed.contains(request.sourcePanel) &&
        (failed || !request.clearSourceSelection))
        request.sourcePanel->selectEntriesByPaths(request.selectedPaths);
}

// Takes the counts from the result but bytes and duration from the model, which followed the run;
// without a model both are zero.
Task<> TransferController::showRemoteSummaryAsync(QString finishedKey, CopyExecutionResult result,
                                                  std::shared_ptr<TransferProgressViewModel> model) {
    const qint64 bytes = model ? model->totalTransferredBytes() : 0;
    const double seconds = model ? model->elapsedSeconds() : 0.0;
    // The empty string becomes a blank line under the heading once the lines are joined.
    QStringList lines{
        loc(finishedKey), QString(),
        loc("dialog.transfer_summary.files", {{QStringLiteral("count"), result.copiedFiles}}),
        loc("dialog.transfer_summary.directories", {{QStringLiteral("count"), result.createdDirectories}})};
    if (result.skippedConflicts > 0)
        lines.append(
            loc("dialog.transfer_summary.skipped", {{QStringLiteral("count"), result.skippedConflicts}}));
    if (!result.failedFiles.isEmpty())
        lines.append(loc("dialog.transfer_summary.failed",
                         {{QStringLiteral("count"), static_cast<qint64>(result.failedFiles.size())}}));
    lines.append(loc("dialog.transfer_summary.bytes",
                     {{QStringLiteral("size"), DriveList::formatDriveSize(qMax<qint64>(bytes, 0))}}));
    lines.append(loc("dialog.transfer_summary.duration",
                     {{QStringLiteral("duration"), TransferFormats::formatDuration(seconds)}}));
    // Example: 10,000,000 bytes in 4 seconds give 2,500,000 per second. The test prevents a
    // division by zero when there was no model or no measured time.
    const double speed = seconds > 0 ? static_cast<double>(bytes) / seconds : 0.0;
    lines.append(loc("dialog.transfer_summary.speed",
                     {{QStringLiteral("speed"), TransferFormats::formatBytes(speed)}}));
    // A summary of a run with failures is no plain information.
    auto shown =
        showMessageAsync(loc("dialog.transfer_summary.title"), lines.join(QLatin1Char('\n')),
                         result.failedFiles.isEmpty() ? MessageIcon::Information : MessageIcon::Warning);
    co_await std::move(shown);
    // runTransferAsync restored the focus before this box appeared, so it has to be restored once
    // more.
    dialogs_->restoreActivePanelFocus();
}

} // namespace qb
