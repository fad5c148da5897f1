// What a user does from a compare result: copy the chosen rows' entries both ways
// (the newer file wins, replacing is asked once) through the transfer machinery, or
// delete them on the side or sides chosen, and then bring the result up to date from
// what was done, without comparing again.

#include "app/controllers/CompareController.h"

#include "app/controllers/FileOperationsController.h"
#include "app/controllers/IFunctionWindow.h"
#include "app/controllers/ITransferDialogs.h"
#include "app/controllers/ScanProgressThrottle.h"
#include "app/controllers/TransferController.h"
#include "app/services/OperationHost.h"
#include "app/viewmodels/TransferPreparationViewModel.h"
#include "app/viewmodels/TransferProgressViewModel.h"
#include "app/viewmodels/UiThreadRelay.h"
#include "app/viewmodels/WorkerTask.h"
#include "core/Exception.h"
#include "core/compare/DirectoryComparer.h"
#include "core/compare/DirectorySynchronizer.h"
#include "core/configuration/GeneralSettings.h"
#include "core/filesystems/RemoteFileSystems.h"
#include "core/loc/Loc.h"
#include "core/transfers/TransferExecutor.h"
#include "core/transfers/TransferScanner.h"

#include <QPointer>

namespace qb {

namespace {

QString locText(const char* key, const LocArgs& args = {}) {
    return Loc::tr(QString::fromLatin1(key), args);
}

// Rethrows to reach the message; anything not derived from std::exception gives an empty text. The
// pointer must hold an exception, because rethrowing a null one is undefined. The caller makes
// sure of it by coming here only for a run that stopped without being cancelled, and so has an
// error.
QString messageOf(const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        return TransferExecutor::errorMessage(e);
    } catch (...) {
        return QString();
    }
}

// The returned callback holds the model weakly, so it can stay attached to a file system without
// keeping the window's model alive.
std::function<void(const QString&)> logInto(const std::shared_ptr<TransferPreparationViewModel>& model) {
    std::weak_ptr<TransferPreparationViewModel> weak = model;
    return [weak](const QString& line) {
        if (const auto shown = weak.lock())
            shown->appendLogLine(line);
    };
}

// Fixes the order of the work: what goes from left to right is scanned and copied before what goes
// from right to left. The sides also serve as indexes into arrays of two, so Left must be 0 and
// Right 1.
constexpr CompareSide bothSides[] = {CompareSide::Left, CompareSide::Right};

} // namespace

// Plans on a worker, scans what each direction will copy, asks once, copies one direction after
// the other, refreshes the panels and then removes the finished rows from the result. The
// parameters are taken by value because a coroutine outlives the call expression, and references
// could dangle after the first suspension.
Task<CompareActionOutcome> CompareController::synchronizeCompareRowsAsync(FileSystemPtr left,
                                                                          FileSystemPtr right,
                                                                          DirectoryCompareResult result,
                                                                          QList<DirectoryDifference> rows) {
    // Returned by the exits that come before a plan exists. With performed false, the result
    // window opens again with its selection kept.
    const CompareActionOutcome unchanged{result, false};
    TransferController* transfers = frame_.window()->transferController();
    if (!transfers)
        co_return unchanged;
    const bool log = transfers->remoteLogEnabled({left, right});
    const bool fast = transfers->fastRemoteTransfersEnabled(left, right);
    const QList<FileSystemPtr> remotes = RemoteFileSystems::distinctRemote({left, right});
    auto preparation = std::make_shared<TransferPreparationViewModel>(locText("compare.sync.title"), log);
    preparation->setMessage(
        locText("compare.sync.checking", {{QStringLiteral("checked"), QStringLiteral("0")},
                                          {QStringLiteral("total"), QString::number(rows.size())}}));
    preparation->setDetails(QString());
    OperationScope operation = frame_.window()->beginOperation(QStringLiteral("compare_sync"));
    // The planning and scanning watch this linked token, so both the working window's Cancel and
    // the end of the operation stop them.
    auto cancellation =
        std::make_shared<CancellationSource>(CancellationSource::createLinked({operation.token()}));
    QObject::connect(preparation.get(), &TransferPreparationViewModel::cancelRequested, preparation.get(),
                     [cancellation] { cancellation->cancel(); });
    operation.setProgress(preparation);
    attachCompareLog(remotes, log ? logInto(preparation) : std::function<void(const QString&)>());
    frame_.dialogs()->showPreparation(preparation);

    // The planner gets relative paths and the two roots, not the kinds or values recorded in the
    // rows.
    QStringList paths;
    for (const DirectoryDifference& row : rows)
        paths << row.relativePath;
    const CancellationToken token = cancellation->token();
    std::optional<DirectorySyncPlan> plan;
    // Indexed by side. An entry stays empty when fast transfers are on or when nothing goes that
    // way, and the copy loop chooses its progress model by that.
    std::optional<TransferScan> scans[2];
    bool cancelled = false;
    std::optional<QString> failure;
    try {
        const auto progress =
            createCompareActionProgress(preparation, QStringLiteral("compare.sync.checking"));
        auto planning = WorkerTask::run(
            this, token, [left, right, result, paths, progress](const CancellationToken& token) {
                return DirectorySynchronizer::planSync(
                    left, result.leftPath, right, result.rightPath, paths,
                    [progress](const DirectoryPlanProgress& report) { progress->report(report); }, token);
            });
        DirectorySyncPlan planned = co_await std::move(planning);
        // The scans come before the question, so that the copy windows can count files
        // and bytes; with fast remote transfers there is none.
        if (!fast) {
            std::weak_ptr<TransferPreparationViewModel> weak = preparation;
            for (const CompareSide side : bothSides) {
                const QList<TransferItem> items = transferItems(planned.from(side));
                if (items.isEmpty())
                    continue;
                const FileSystemPtr source = side == CompareSide::Left ? left : right;
                const FileSystemPtr target = side == CompareSide::Left ? right : left;
                auto relay = std::make_shared<UiThreadRelay>();
                // The scanner reports from the worker while the model belongs to the window, so
                // each count is posted through the relay. The model is looked up only when the
                // posted call runs, so a window that has finished or gone by then is left alone.
                auto counting = std::make_shared<ScanProgressThrottle>(
                    [relay, weak](const QString& from, const QString& to, qint32 count) {
                        relay->post([weak, from, to, count] {
                            if (const auto model = weak.lock(); model && !model->isFinished())
                                TransferController::updateScanProgress(model.get(), from, to, count);
                        });
                    });
                auto scanning = WorkerTask::run(
                    this, token, [source, items, target, counting](const CancellationToken& token) {
                        return TransferScanner::scan(
                            source, items, target,
                            [counting](const TransferScanProgress& report) { counting->report(report); }, {},
                            {}, token);
                    });
                TransferScan scan = co_await std::move(scanning);
                scans[int(side)] = std::move(scan);
            }
        }
        // Set last, after both scans. A scan that fails or is cancelled therefore leaves no plan,
        // and the code below needs to test only this one value.
        plan = std::move(planned);
    } catch (const OperationCanceled&) {
        cancelled = true;
    } catch (const std::exception& error) {
        failure = TransferExecutor::errorMessage(error);
    }
    preparation->finish();
    attachCompareLog(remotes, {});
    // Only the progress is taken away here. The operation itself goes on through the question and
    // the copies and ends after the last run.
    operation.clearProgress();
    // A closing window ends the flow here; only a Cancel of the user's is told.
    if (cancelled && TaskScope::isStopping())
        throw OperationCanceled();
    if (cancelled) {
        frame_.showStatus(locText("status.copy_cancelled"));
        co_return unchanged;
    }
    // A cancel has already returned above, so a missing plan means that planning or scanning
    // failed. The box is shown here because co_await is not allowed in the catch handler.
    if (!plan) {
        auto box = frame_.showCriticalAsync(locText("error.copy"), failure.value_or(QString()));
        co_await std::move(box);
        co_return unchanged;
    }

    // Rows the planner found to need nothing leave the result even if the user then declines.
    // Example: with differences a, b and c and b in nothingToDo, planned holds a and c, and a
    // cancelled question returns those two with performed false.
    const QSet<QString> nothingToDo(plan->nothingToDo.begin(), plan->nothingToDo.end());
    DirectoryCompareResult planned{result.leftPath, result.rightPath, {}};
    for (const DirectoryDifference& difference : result.differences)
        if (!nothingToDo.contains(difference.relativePath))
            planned.differences.append(difference);
    // With no item left to copy there is no choice to offer, so a plain message gives the reasons
    // for skipped rows and the flow ends without a transfer.
    if (plan->items.isEmpty()) {
        auto box = frame_.dialogs()->showMessageAsync(locText("compare.sync.title"), syncNothingText(*plan),
                                                      std::nullopt, 0, -1, MessageIcon::Information);
        co_await std::move(box);
        co_return CompareActionOutcome{planned, false};
    }

    qint32 replacing = 0;
    for (const DirectorySyncItem& item : plan->items)
        replacing += item.replaces ? 1 : 0;
    const bool hasReplacements = replacing > 0;
    // The answer is an index into this list. With replacements 0 is replace, 1 is keep and 2 is
    // cancel; without them 0 is synchronize and 1 is cancel. Cancel must stay last, because
    // cancelIndex is derived from the size.
    const QStringList buttons =
        hasReplacements ? QStringList{locText("compare.sync.replace"), locText("compare.sync.keep"),
                                      locText("common.cancel")}
                        : QStringList{locText("compare.results.synchronize"), locText("common.cancel")};
    const int cancelIndex = int(buttons.size()) - 1;
    const CopyConflictStrategy conflictDefault = TransferController::defaultConflictStrategy(
        frame_.window()->generalSettings()->transferConflictDefaultAction);
    // Keep becomes the preselected button when the general setting for conflicts is to skip or to
    // cancel. The test for replacements is needed because index 1 is Cancel in the shorter list.
    const int defaultIndex = hasReplacements && (conflictDefault == CopyConflictStrategy::SkipDuplicates ||
                                                 conflictDefault == CopyConflictStrategy::Cancel)
                                 ? 1
                                 : 0;
    auto asking =
        frame_.dialogs()->showMessageAsync(locText("compare.sync.title"), syncQuestionText(*plan), buttons,
                                           defaultIndex, cancelIndex, MessageIcon::Question);
    const int answer = co_await std::move(asking);
    // A negative answer counts as Cancel. The cleaned result is still handed back, so rows that
    // need nothing do not show up again.
    if (answer < 0 || answer >= cancelIndex) {
        frame_.showStatus(locText("status.copy_cancelled"));
        co_return CompareActionOutcome{planned, false};
    }
    // Answer 0 means replace only in the longer button list; in the shorter one it is the plain
    // synchronize button.
    const bool replace = hasReplacements && answer == 0;

    CopyExecutionResult totals = CopyExecutionResult::empty();
    // Relative paths of the items that went through, gathered over both directions; the rows are
    // removed by this set at the end.
    QSet<QString> completed;
    std::optional<TransferController::TransferRun> stopped;
    for (const CompareSide side : bothSides) {
        QList<DirectorySyncItem> items = plan->from(side);
        // Choosing keep takes the replacing items out before the transfer. This works on a local
        // list, so the plan still has them for scannedFiles below.
        if (!replace)
            items.removeIf([](const DirectorySyncItem& item) { return item.replaces; });
        if (items.isEmpty())
            continue;
        const FileSystemPtr source = side == CompareSide::Left ? left : right;
        const FileSystemPtr target = side == CompareSide::Left ? right : left;
        // The root on the receiving side, hence the opposite of the source side.
        const QString targetRoot = side == CompareSide::Left ? result.rightPath : result.leftPath;
        QList<FileEntry> entries;
        for (const DirectorySyncItem& item : items)
            entries << item.entry;
        const QString heading =
            TransferController::transferHeading(TransferOperation::Copy, entries, target.get(), targetRoot);
        std::shared_ptr<TransferProgressViewModel> model;
        // With a scan the window gets the individual files; without one it gets just the top
        // entries of the items. The unfiltered plan items are passed on purpose, since
        // scannedFiles finds in them the files to leave out.
        if (scans[int(side)])
            model = transfers->createFileListProgress(
                scannedFiles(*scans[int(side)], plan->from(side), replace), log, true, heading);
        else
            model = transfers->createFileListProgress(entries, log, false, heading);
        TransferOptions options;
        // The strategy follows the one answer given above, so the conflict setting that picked the
        // preselected button does not decide what happens during the copy.
        options.strategy =
            replace ? CopyConflictStrategy::OverwriteOlder : CopyConflictStrategy::SkipDuplicates;
        // Needed because the newer file wins: a copy stamped with the current time would look
        // newer than its own source the next time the two sides are compared.
        options.preserveModifiedTime = true;
        // An item can lie in a folder that the other side does not have yet.
        options.ensureDestinationParents = true;
        // The compared folder: the sync makes the folders below it, never it.
        options.targetFolder = TransferTargetFolder{targetRoot, std::nullopt};
        if (model)
            operation.setProgress(model);
        // The operation's own token is used, not the linked one, because the working window that
        // fed the linked source is already finished.
        auto running = transfers->runTransferAsync(TransferOperation::Copy, source, transferItems(items),
                                                   target, options, model, log, operation.token(), {});
        const TransferController::TransferRun run = co_await std::move(running);
        operation.clearProgress();
        // A stopped run ends the loop, so the other direction is not started. Its result is not
        // merged and none of its items is marked completed, so their rows stay listed even where
        // some files had been copied.
        if (run.cancelled || run.error) {
            stopped = run;
            break;
        }
        totals = totals.merge(run.result);
        for (const DirectorySyncItem& item : items) {
            // An item counts as done only if no failed file is the item itself or lies below it.
            // Example: for the item "/src/docs" a failure at "/src/docs/a.txt" keeps the row,
            // while one at "/src/docs2/x" has no bearing on it.
            const bool failed = std::any_of(run.result.failedFiles.begin(), run.result.failedFiles.end(),
                                            [&item](const FailedTransfer& file) {
                                                return isSameOrUnderFsPath(file.sourcePath, item.entry.path);
                                            });
            if (!failed)
                completed.insert(item.relativePath);
        }
    }
    operation.end();

    // Done after a stopped run too, because files may have been copied before the stop.
    auto refreshing = refreshComparedPanelsAsync();
    co_await std::move(refreshing);
    if (stopped && stopped->cancelled) {
        frame_.showStatus(locText("status.copy_cancelled"));
    } else if (stopped) {
        auto box = frame_.showCriticalAsync(locText("error.copy"), messageOf(stopped->error));
        co_await std::move(box);
    } else {
        // Kept files were removed before the transfer, so no run has counted them. With three
        // replacements kept, three skipped conflicts are added here and the status text can
        // account for them.
        if (hasReplacements && !replace) {
            CopyExecutionResult kept = CopyExecutionResult::empty();
            kept.skippedConflicts = replacing;
            totals = totals.merge(kept);
        }
        frame_.showStatus(TransferController::transferStatusText(totals, true));
        auto failures = transfers->showFailedTransfersIfAnyAsync(totals, !remotes.isEmpty());
        co_await std::move(failures);
    }

    // A completed folder takes the rows below it along: "docs" in the set also removes a row for
    // "docs/a.txt". Rows that were skipped, kept or failed remain.
    DirectoryCompareResult remaining{planned.leftPath, planned.rightPath, {}};
    for (const DirectoryDifference& difference : planned.differences)
        if (!DirectorySynchronizer::isSameOrUnderAny(difference.relativePath, completed))
            remaining.differences.append(difference);
    // Performed is true after a stopped run as well, since something may have changed on disk; the
    // old selection is then not restored.
    co_return CompareActionOutcome{remaining, true};
}

// Asks for the side or sides, deletes them one after the other and rebuilds the result from what
// is really gone. What was deleted before a cancel or a failure still counts.
Task<CompareActionOutcome> CompareController::deleteCompareRowsAsync(FileSystemPtr left, FileSystemPtr right,
                                                                     DirectoryCompareResult result,
                                                                     QList<DirectoryDifference> rows) {
    const CompareActionOutcome unchanged{result, false};
    QStringList leftPaths;
    QStringList rightPaths;
    QStringList names;
    // A row belongs to each side where its entry exists. Example: a is missing on the left and b
    // differs, so leftPaths holds b, rightPaths holds a and b, and the question says 1 and 2.
    for (const DirectoryDifference& row : rows) {
        names << row.relativePath;
        if (row.kind != DirectoryDifferenceKind::MissingLeft)
            leftPaths << row.relativePath;
        if (row.kind != DirectoryDifferenceKind::MissingRight)
            rightPaths << row.relativePath;
    }
    // Keeps a button's text together with its sides. The buttons vary with the rows, so the
    // answer's index alone would not tell which side is meant.
    struct Choice {
        QString text;
        QList<CompareSide> sides;
    };
    QList<Choice> choices;
    if (!leftPaths.isEmpty())
        choices.append({locText("compare.delete.left"), {CompareSide::Left}});
    if (!rightPaths.isEmpty())
        choices.append({locText("compare.delete.right"), {CompareSide::Right}});
    // Offered only when each side has something to delete; otherwise it would do the same as the
    // single choice.
    if (!leftPaths.isEmpty() && !rightPaths.isEmpty())
        choices.append({locText("compare.delete.both"), {CompareSide::Left, CompareSide::Right}});
    QStringList buttons;
    for (const Choice& choice : choices)
        buttons << choice.text;
    buttons << locText("common.cancel");
    // Cancel follows the choices, so its index equals the number of choices and the answer can be
    // checked against that number below.
    const int cancelIndex = int(buttons.size()) - 1;
    const QString question =
        locText("compare.delete.question", {{QStringLiteral("left"), QString::number(leftPaths.size())},
                                            {QStringLiteral("right"), QString::number(rightPaths.size())},
                                            {QStringLiteral("names"), formatCompareNames(names)}});
    // Cancel is also the preselected button, so confirming the box without choosing deletes
    // nothing.
    auto asking = frame_.dialogs()->showMessageAsync(locText("dialog.delete.title"), question, buttons,
                                                     cancelIndex, cancelIndex, MessageIcon::Warning);
    const int answer = co_await std::move(asking);
    if (answer < 0 || answer >= int(choices.size()))
        co_return unchanged;
    const QList<CompareSide> sides = choices.at(answer).sides;
    // Capturing by reference is fine here: the parameters live in the coroutine's frame, and the
    // lambda is used only inside this coroutine.
    const auto fileSystemOf = [&left, &right](CompareSide side) {
        return side == CompareSide::Left ? left : right;
    };

    QList<FileSystemPtr> chosen;
    bool directories = false;
    for (const CompareSide side : sides) {
        chosen << fileSystemOf(side);
        // Only the chosen sides are looked at, so a folder on the other side does not bring up the
        // working window.
        for (const DirectoryDifference& row : rows)
            directories = directories || isDirectoryOn(row, side);
    }
    // Taken from the chosen sides, so deleting on a local side neither opens the window nor
    // attaches a log because of a server on the other side.
    const QList<FileSystemPtr> remotes = RemoteFileSystems::distinctRemote(chosen);
    std::shared_ptr<TransferPreparationViewModel> working;
    bool showLog = false;
    // A few local files go at once; a tree or a server gets the window with Cancel.
    if (directories || !remotes.isEmpty()) {
        showLog = !remotes.isEmpty() && frame_.window()->generalSettings()->showFtpConversationLog;
        working =
            std::make_shared<TransferPreparationViewModel>(locText("dialog.delete_progress.title"), showLog);
        working->setMessage(locText("dialog.delete_progress.preparing"));
        working->setDetails(QString());
    }
    OperationScope operation = frame_.window()->beginOperation(QStringLiteral("compare_delete"));
    // Made even when no window is shown, so that the end of the operation can still stop the
    // deletion.
    auto cancellation =
        std::make_shared<CancellationSource>(CancellationSource::createLinked({operation.token()}));
    if (working) {
        QObject::connect(working.get(), &TransferPreparationViewModel::cancelRequested, working.get(),
                         [cancellation] { cancellation->cancel(); });
        operation.setProgress(working);
        frame_.dialogs()->showPreparation(working);
        if (showLog)
            attachCompareLog(remotes, logInto(working));
    }

    // Relative paths that are gone, by side: index 0 is left and index 1 is right. These sets, not
    // the user's choice, decide the new result.
    QSet<QString> deleted[2];
    // One state goes along with the entries of both sides, so it carries on from one deletion to
    // the next instead of starting afresh.
    auto state = std::make_shared<FileOperationsController::DeleteState>();
    qint32 count = 0;
    bool cancelled = false;
    std::optional<QString> failure;
    const CancellationToken token = cancellation->token();
    // Switched back on once the deletion has ended, whether it was completed, cancelled or failed.
    // A closing window leaves by the exception before that point.
    frame_.dialogs()->setTransferControlsEnabled(false);
    try {
        for (const CompareSide side : sides) {
            const FileSystemPtr fileSystem = fileSystemOf(side);
            const QString root = side == CompareSide::Left ? result.leftPath : result.rightPath;
            const QStringList sidePaths = side == CompareSide::Left ? leftPaths : rightPaths;
            // Each side is planned right before it is deleted, so the second plan is made after
            // the first side's deletions. The lambda copies its inputs and does not touch this
            // coroutine's locals from the worker.
            auto planning =
                WorkerTask::run(this, token, [fileSystem, root, sidePaths](const CancellationToken& token) {
                    return DirectorySynchronizer::planDelete(fileSystem, root, sidePaths, {}, token);
                });
            const DirectoryDeletePlan plan = co_await std::move(planning);
            // Entries that were already absent count as gone for the result, but they do not raise
            // the number shown in the status text.
            for (const QString& missing : plan.missing)
                deleted[int(side)].insert(missing);
            for (const DirectoryDeleteItem& item : plan.items) {
                auto deleting = FileOperationsController::deleteEntryWithProgressAsync(
                    fileSystem, item.entry, working, state, true, token);
                co_await std::move(deleting);
                // Recorded only after the deletion has returned. An entry interrupted by a cancel
                // or a failure is therefore not marked, while those before it stay marked.
                deleted[int(side)].insert(item.relativePath);
                ++count;
            }
        }
    } catch (const OperationCanceled&) {
        cancelled = true;
    } catch (const std::exception& error) {
        failure = TransferExecutor::errorMessage(error);
    }
    if (working) {
        working->finish();
        if (showLog)
            attachCompareLog(remotes, {});
    }
    operation.end();
    // A closing window ends the flow here; only a Cancel of the user's is told.
    if (cancelled && TaskScope::isStopping())
        throw OperationCanceled();
    frame_.dialogs()->setTransferControlsEnabled(true);

    // The panels are refreshed whatever the outcome, since a cancel or a failure can come after
    // some entries are already gone.
    auto refreshing = refreshComparedPanelsAsync();
    co_await std::move(refreshing);
    if (cancelled) {
        frame_.showStatus(locText("status.delete_cancelled"));
    } else if (failure) {
        auto box = frame_.showCriticalAsync(locText("error.delete"), *failure);
        co_await std::move(box);
    } else {
        // Counts deleted entries, not rows: a row deleted on both sides adds two.
        frame_.showStatus(
            locText("status.deleted", {{QStringLiteral("items"), Loc::formatItemCount(count)}}));
    }
    // Runs after a cancel or a failure too, with the sets as far as they were filled, so the
    // result window shows the state that was reached.
    auto rebuilding = remainingAfterDeleteAsync(result, deleted[0], deleted[1], left, right);
    DirectoryCompareResult remaining = co_await std::move(rebuilding);
    co_return CompareActionOutcome{remaining, true};
}

// Sorts the rows by what each side lost: untouched rows stay as they are, rows gone on both sides
// vanish, and rows left on one side become missing on the other. The work takes no cancellation
// token, because the deletions have already happened and the result has to catch up with them.
Task<DirectoryCompareResult> CompareController::remainingAfterDeleteAsync(DirectoryCompareResult result,
                                                                          QSet<QString> deletedLeft,
                                                                          QSet<QString> deletedRight,
                                                                          FileSystemPtr left,
                                                                          FileSystemPtr right) {
    // Status queries only for rows that lost one side; they block, so they run on the pool.
    auto rebuilding =
        WorkerTask::run(nullptr, CancellationToken::none(), [result, deletedLeft, deletedRight, left, right] {
            DirectoryCompareResult remaining{result.leftPath, result.rightPath, {}};
            for (const DirectoryDifference& difference : result.differences) {
                // Where a row's entry was missing from the start, both "was" and "stays" are false
                // for that side, so it does not count as a loss.
                const bool wasLeft = difference.kind != DirectoryDifferenceKind::MissingLeft;
                const bool wasRight = difference.kind != DirectoryDifferenceKind::MissingRight;
                // A deleted folder covers what lies below it: with "docs" in the set, the row
                // "docs/a.txt" has lost this side as well.
                const bool leftStays =
                    wasLeft && !DirectorySynchronizer::isSameOrUnderAny(difference.relativePath, deletedLeft);
                const bool rightStays = wasRight && !DirectorySynchronizer::isSameOrUnderAny(
                                                        difference.relativePath, deletedRight);
                // Nothing was lost, so the row keeps its kind and values without a query to the
                // file system.
                if (leftStays == wasLeft && rightStays == wasRight) {
                    remaining.differences.append(difference);
                    continue;
                }
                // Also the end of a one-sided row: if it was missing on the right and is deleted
                // on the left, neither side stays and the row goes.
                if (!leftStays && !rightStays)
                    continue;
                // From here exactly one side remains, and the row had both before. That side is
                // asked for its current entry.
                const FileSystemPtr& fileSystem = leftStays ? left : right;
                const QString& root = leftStays ? result.leftPath : result.rightPath;
                std::optional<FileEntry> entry;
                try {
                    entry = fileSystem->tryStat(
                        DirectorySynchronizer::fullPath(*fileSystem, root, difference.relativePath),
                        CancellationToken::none());
                } catch (const OperationCanceled&) {
                    // Must stand before the general handler, which would otherwise turn a
                    // cancellation into a skipped row.
                    throw;
                } catch (...) {
                    // A side that cannot be read any more gives no row.
                    continue;
                }
                // The entry has disappeared from the remaining side as well, so there is no
                // difference left to show.
                if (!entry)
                    continue;
                const QString value = DirectoryComparer::entryValue(&*entry);
                // Example: a.txt differed and was deleted on the left. The row becomes MissingLeft
                // with a null left value and the right side's fresh value. The old values are not
                // reused, because the row now describes a different kind of difference.
                remaining.differences.append(
                    {difference.relativePath,
                     leftStays ? DirectoryDifferenceKind::MissingRight : DirectoryDifferenceKind::MissingLeft,
                     leftStays ? value : QString(), leftStays ? QString() : value});
            }
            return remaining;
        });
    DirectoryCompareResult remaining = co_await std::move(rebuilding);
    co_return remaining;
}

} // namespace qb
