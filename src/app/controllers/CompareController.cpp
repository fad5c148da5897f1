// Directory compare of the two panels: the options dialog, the compare behind the
// cancellable working window, and the result window, opened again after every
// synchronisation or deletion until no difference is left or it closes without an
// action; the texts and helpers the compare flows share.

#include "app/controllers/CompareController.h"

#include "app/controllers/ICompareDialogs.h"
#include "app/controllers/IFunctionWindow.h"
#include "app/controllers/ITransferDialogs.h"
#include "app/controllers/TransferController.h"
#include "app/services/OperationHost.h"
#include "app/viewmodels/CompareOptionsViewModel.h"
#include "app/viewmodels/CompareResultViewModel.h"
#include "app/viewmodels/FilePanelViewModel.h"
#include "app/viewmodels/TransferPreparationViewModel.h"
#include "app/viewmodels/WorkerTask.h"
#include "core/Exception.h"
#include "core/compare/DirectoryComparer.h"
#include "core/filesystems/RemoteFileSystems.h"
#include "core/loc/Loc.h"
#include "core/transfers/TransferExecutor.h"

#include <QPointer>
#include <QSet>

namespace qb {

namespace {

// The scan reports and the planner reports are throttled with the same interval, so both kinds of
// working window refresh at one pace.
constexpr std::chrono::milliseconds compareProgressInterval{50};
// Keeps a question box at a readable height; formatCompareNames turns the rest of a longer list
// into a count.
constexpr int shownNames = 10;

QString locText(const char* key, const LocArgs& args = {}) {
    return Loc::tr(QString::fromLatin1(key), args);
}

QString failureText(const std::exception& failure) {
    return TransferExecutor::errorMessage(failure);
}

} // namespace

// The window and the transfer dialogs go to frame_, which is built before this body runs; the body
// checks functionDialogs. That pointer is kept raw and never deleted here, so the dialogs must
// outlive the controller.
CompareController::CompareController(IFunctionWindow* window, ITransferDialogs* dialogs,
                                     ICompareDialogs* functionDialogs, QObject* parent)
    : QObject(parent), frame_(window, dialogs), functionDialogs_(functionDialogs) {
    if (!functionDialogs)
        throw ArgumentNullException(QStringLiteral("functionDialogs"));
}

// Runs in three stages: ask for the options, compare on a worker, then loop over the result
// window. The file systems are taken once and held for the whole loop, so a later synchronisation
// or deletion works on what was compared even if a panel has moved elsewhere by then.
Task<void> CompareController::compareDirectoriesAsync() {
    FilePanelViewModel* leftPanel = frame_.window()->leftPanel();
    FilePanelViewModel* rightPanel = frame_.window()->rightPanel();
    if (!leftPanel || !rightPanel)
        co_return;
    auto options = std::make_shared<CompareOptionsViewModel>(leftPanel->path(), rightPanel->path());
    auto asking = functionDialogs_->showCompareOptionsAsync(options);
    const bool accepted = co_await std::move(asking);
    if (!accepted) {
        frame_.restoreFocus();
        co_return;
    }

    // Read after the dialog: the panels are compared as they are now.
    const FileSystemPtr left = frame_.window()->leftPanel()->fileSystem();
    const QString leftPath = frame_.window()->leftPanel()->path();
    const FileSystemPtr right = frame_.window()->rightPanel()->fileSystem();
    const QString rightPath = frame_.window()->rightPanel()->path();
    // No operation has begun and no working window is open yet, so returning here leaves nothing
    // to undo.
    if (!left || !right)
        co_return;
    // A window without a transfer controller is allowed; the compare then runs without a
    // conversation log.
    const TransferController* transfers = frame_.window()->transferController();
    const bool log = transfers && transfers->remoteLogEnabled({left, right});
    const QList<FileSystemPtr> remotes = RemoteFileSystems::distinctRemote({left, right});
    std::shared_ptr<TransferPreparationViewModel> preparation = createComparePreparation(log);
    OperationScope operation = frame_.window()->beginOperation(QStringLiteral("compare"));
    // Linking gives the compare one token to watch, whether the stop comes from the operation or
    // from Cancel in the working window. The source is shared because the connection below holds
    // it as well as this coroutine.
    auto cancellation =
        std::make_shared<CancellationSource>(CancellationSource::createLinked({operation.token()}));
    // The model is both sender and context, so the connection goes away with it.
    QObject::connect(preparation.get(), &TransferPreparationViewModel::cancelRequested, preparation.get(),
                     [cancellation] { cancellation->cancel(); });
    operation.setProgress(preparation);
    if (log) {
        // The callback is handed to the file systems, which can outlive the working window.
        // Holding the model weakly keeps the callback from prolonging its life, and a line that
        // arrives late is dropped.
        std::weak_ptr<TransferPreparationViewModel> weak = preparation;
        attachCompareLog(remotes, [weak](const QString& line) {
            if (const auto model = weak.lock())
                model->appendLogLine(line);
        });
    }
    frame_.dialogs()->showPreparation(preparation);

    const auto progress = createCompareProgress(preparation);
    // Copied out before the worker starts, so the worker does not read the dialog's model from
    // another thread.
    const DirectoryCompareOptions chosen = options->options();
    const CancellationToken token = cancellation->token();
    std::optional<DirectoryCompareResult> result;
    std::optional<QString> failure;
    bool cancelled = false;
    try {
        // The outer lambda captures by value: the worker gets its own handles, paths and options
        // and shares the progress object, so nothing it uses hangs on a reference into this
        // coroutine.
        auto comparing = WorkerTask::run(this, token, [=](const CancellationToken& token) {
            return DirectoryComparer::compare(
                left, leftPath, right, rightPath, chosen,
                [progress](const DirectoryCompareProgress& report) { progress->report(report); }, token);
        });
        DirectoryCompareResult compared = co_await std::move(comparing);
        // Set only once the compare has returned. A cancel or a failure leaves it empty, which is
        // what the test further down relies on.
        result = std::move(compared);
    } catch (const OperationCanceled&) {
        cancelled = true;
    } catch (const std::exception& error) {
        // Only the text is kept here, because C++ does not allow co_await inside a catch handler;
        // the error box is shown after the try block.
        failure = failureText(error);
    }
    // The window is finished first, then the log is detached and the operation ended. A progress
    // report still under way finds the model finished and leaves its text alone.
    preparation->finish();
    if (log)
        attachCompareLog(remotes, {});
    operation.end();
    if (cancelled) {
        // A closing window ends the flow here; only a Cancel of the user's is told.
        if (TaskScope::isStopping())
            throw OperationCanceled();
        frame_.showStatus(locText("status.compare_cancelled"));
        frame_.restoreFocus();
        co_return;
    }
    if (!result) {
        auto box =
            frame_.showCriticalAsync(locText("error.compare_directories"), failure.value_or(QString()));
        co_await std::move(box);
        frame_.restoreFocus();
        co_return;
    }

    // The result the loop works on. Each action receives this and hands back its successor, so
    // rows settled in one round do not return in the next.
    DirectoryCompareResult current = std::move(*result);
    // Empty means that the result window opens without a given selection; a list names the rows to
    // select again.
    std::optional<QStringList> toSelect;
    for (;;) {
        auto model = std::make_shared<CompareResultViewModel>(current, toSelect);
        auto showing = functionDialogs_->showCompareResultAsync(model);
        co_await std::move(showing);
        const std::optional<QString> activated = model->activatedPath();
        // An activated row goes before a requested action and ends the flow. The focus is then
        // left to selectCompareResultPathAsync, which moves it to the panel on success.
        if (activated && !activated->isEmpty()) {
            auto selecting = selectCompareResultPathAsync(*activated);
            co_await std::move(selecting);
            co_return;
        }
        const CompareResultAction action = model->requestedAction();
        if (action == CompareResultAction::None) {
            frame_.restoreFocus();
            co_return;
        }
        CompareActionOutcome outcome;
        if (action == CompareResultAction::Synchronize) {
            auto syncing = synchronizeCompareRowsAsync(left, right, current, model->requestedDifferences());
            CompareActionOutcome synced = co_await std::move(syncing);
            outcome = std::move(synced);
        } else {
            auto deleting = deleteCompareRowsAsync(left, right, current, model->requestedDifferences());
            CompareActionOutcome deleted = co_await std::move(deleting);
            outcome = std::move(deleted);
        }
        current = outcome.result;
        // Tested only after an action, so a first compare that finds no difference still opens the
        // result window and can report that.
        if (current.differences.isEmpty()) {
            frame_.restoreFocus();
            co_return;
        }
        // Example: two rows are selected, Delete is pressed and its question is cancelled. Then
        // performed is false and the window reopens with the same two rows selected. After a
        // deletion was carried out, the old selection is dropped, since its rows may be gone.
        if (outcome.performed)
            toSelect.reset();
        else
            toSelect = model->selectedPaths();
    }
}

// Splits the path into a directory and a last name and lets the active panel navigate there. For
// "docs\sub\a.txt" the parts are docs, sub and a.txt: the panel opens docs/sub below its current
// path and puts the cursor on a.txt. A null path is an error, while an empty one, or one of
// separators only, does nothing.
Task<void> CompareController::selectCompareResultPathAsync(QString relativePath) {
    if (relativePath.isNull())
        throw ArgumentNullException(QStringLiteral("relativePath"));
    QString normalized = relativePath;
    normalized.replace(QLatin1Char('\\'), QLatin1Char('/'));
    const QStringList parts = normalized.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    // Navigation suspends this coroutine and the panel may be destroyed meanwhile. The QPointer
    // then turns null, which is why it is tested again after the await.
    QPointer<FilePanelViewModel> panel(frame_.window()->activePanel());
    if (parts.isEmpty() || !panel || !panel->fileSystem())
        co_return;
    QString directory = panel->path();
    // A single name has no directory part, so the panel stays in its current path and only the
    // cursor target matters.
    if (parts.size() > 1)
        directory = panel->fileSystem()->join(directory, parts.mid(0, parts.size() - 1));
    auto navigating = panel->navigateToAsync(directory, parts.last());
    const bool opened = co_await std::move(navigating);
    // A failed navigation and a vanished panel end in the same status text, which shows the path
    // as it was passed in, with its own separators.
    if (opened && panel)
        frame_.window()->requestPanelFocus(panel);
    else
        frame_.showStatus(
            locText("status.compare_result_not_found", {{QStringLiteral("path"), relativePath}}));
}

// The panels are refreshed one after the other, left first. Both are tracked with QPointer because
// the right one could disappear while the left one is still loading.
Task<void> CompareController::refreshComparedPanelsAsync() {
    QPointer<FilePanelViewModel> left(frame_.window()->leftPanel());
    QPointer<FilePanelViewModel> right(frame_.window()->rightPanel());
    if (left) {
        auto refreshing = left->refreshKeepingCursorAsync();
        co_await std::move(refreshing);
    }
    if (right) {
        auto refreshing = right->refreshKeepingCursorAsync();
        co_await std::move(refreshing);
    }
}

std::shared_ptr<TransferPreparationViewModel> CompareController::createComparePreparation(bool showLog) {
    auto preparation =
        std::make_shared<TransferPreparationViewModel>(locText("dialog.compare_progress.title"), showLog);
    preparation->setMessage(locText("dialog.compare_progress.preparing"));
    preparation->setDetails(QString());
    return preparation;
}

// Makes the object through which the worker reports. It holds the model weakly, so a report that
// comes after the window is gone has no effect, and the throttle does not keep the window's model
// alive.
std::shared_ptr<ThrottledProgress<DirectoryCompareProgress>>
CompareController::createCompareProgress(const std::shared_ptr<TransferPreparationViewModel>& preparation) {
    if (!preparation)
        throw ArgumentNullException(QStringLiteral("preparation"));
    std::weak_ptr<TransferPreparationViewModel> weak = preparation;
    return std::make_shared<ThrottledProgress<DirectoryCompareProgress>>(
        [weak](const DirectoryCompareProgress& report) {
            const auto model = weak.lock();
            // After a cancel request the window keeps saying that it stops.
            if (!model || model->isCancelRequested() || model->isFinished())
                return;
            model->setMessage(Loc::tr(comparePhaseKey(report.phase)));
            model->setDetails(report.path);
        },
        compareProgressInterval);
}

// The switch has no default label, so a compiler can warn when a new phase lacks a text. A value
// outside the listed phases falls through to the general preparing text.
QString CompareController::comparePhaseKey(DirectoryComparePhase phase) {
    switch (phase) {
    case DirectoryComparePhase::ScanLeft:
        return QStringLiteral("dialog.compare_progress.scanning_left");
    case DirectoryComparePhase::ScanRight:
        return QStringLiteral("dialog.compare_progress.scanning_right");
    case DirectoryComparePhase::Content:
        return QStringLiteral("dialog.compare_progress.content");
    }
    return QStringLiteral("dialog.compare_progress.preparing");
}

// Same guards as createCompareProgress, but for planner reports. The text behind messageKey is
// filled through the placeholders "checked" and "total": a report with number 3 of 12 gives
// checked = 3 and total = 12. The key is captured by value because the callback outlives this
// call.
std::shared_ptr<ThrottledProgress<DirectoryPlanProgress>> CompareController::createCompareActionProgress(
    const std::shared_ptr<TransferPreparationViewModel>& preparation, const QString& messageKey) {
    if (!preparation)
        throw ArgumentNullException(QStringLiteral("preparation"));
    std::weak_ptr<TransferPreparationViewModel> weak = preparation;
    return std::make_shared<ThrottledProgress<DirectoryPlanProgress>>(
        [weak, messageKey](const DirectoryPlanProgress& report) {
            const auto model = weak.lock();
            if (!model || model->isCancelRequested() || model->isFinished())
                return;
            model->setMessage(
                Loc::tr(messageKey, {{QStringLiteral("checked"), QString::number(report.number)},
                                     {QStringLiteral("total"), QString::number(report.total)}}));
            model->setDetails(report.relativePath);
        },
        compareProgressInterval);
}

// Builds up to three paragraphs separated by blank lines: the number of items in each direction,
// the files that would be replaced, and the rows that are skipped. The last two appear only when
// they have something to list.
QString CompareController::syncQuestionText(const DirectorySyncPlan& plan) {
    QStringList paragraphs{locText(
        "compare.sync.question",
        {{QStringLiteral("left_to_right"), Loc::formatItemCount(plan.from(CompareSide::Left).size())},
         {QStringLiteral("right_to_left"), Loc::formatItemCount(plan.from(CompareSide::Right).size())}})};
    QStringList replacing;
    for (const DirectorySyncItem& item : plan.items) {
        // The arrow shows the direction of the copy, pointing right when the left side is the
        // source. The brackets around the conditional are needed so that the path follows either
        // arrow.
        if (item.replaces)
            replacing << (item.source == CompareSide::Left ? QStringLiteral("→ ") : QStringLiteral("← ")) +
                             item.relativePath;
    }
    // The count covers the whole list, while the names are cut by formatCompareNames, so the two
    // can differ.
    if (!replacing.isEmpty())
        paragraphs << locText("compare.sync.replace_list",
                              {{QStringLiteral("count"), QString::number(replacing.size())},
                               {QStringLiteral("names"), formatCompareNames(replacing)}});
    if (const std::optional<QString> skipped = skippedText(plan))
        paragraphs << *skipped;
    return paragraphs.join(QStringLiteral("\n\n"));
}

QString CompareController::syncNothingText(const DirectorySyncPlan& plan) {
    QString text = locText("compare.sync.nothing");
    if (const std::optional<QString> skipped = skippedText(plan))
        text += QStringLiteral("\n\n") + *skipped;
    return text;
}

// Gives no value rather than an empty text when nothing was skipped, so that both callers can
// leave out the paragraph together with its blank line.
std::optional<QString> CompareController::skippedText(const DirectorySyncPlan& plan) {
    if (plan.skipped.isEmpty())
        return std::nullopt;
    QStringList lines;
    for (const DirectorySyncSkip& skip : plan.skipped)
        lines << skip.relativePath + QStringLiteral(" — ") + skipReasonText(skip.reason);
    return locText("compare.sync.skipped_list",
                   {{QStringLiteral("count"), QString::number(plan.skipped.size())},
                    {QStringLiteral("names"), formatCompareNames(lines)}});
}

// Any reason other than NoNewerVersion reads as a type mismatch, so a further reason would need
// its own branch here.
QString CompareController::skipReasonText(DirectorySyncSkipReason reason) {
    return reason == DirectorySyncSkipReason::NoNewerVersion ? locText("compare.sync.no_newer")
                                                             : locText("compare.diff.type_mismatch");
}

// Example: 12 names give ten lines and then "... (+2)"; exactly 10 names give ten lines and no
// tail.
QString CompareController::formatCompareNames(const QStringList& names) {
    QString text = names.mid(0, shownNames).join(QLatin1Char('\n'));
    if (names.size() > shownNames)
        text += QStringLiteral("\n... (+%1)").arg(names.size() - shownNames);
    return text;
}

// Leaves out files by exact source path. The items must be the unfiltered ones of the direction:
// were the replacing items already removed from them, kept would stay empty and their files would
// still be announced to the copy window.
QList<FileEntry> CompareController::scannedFiles(const TransferScan& scan,
                                                 const QList<DirectorySyncItem>& items, bool replace) {
    QSet<QString> kept;
    if (!replace) {
        for (const DirectorySyncItem& item : items)
            if (item.replaces)
                kept.insert(item.entry.path);
    }
    QList<FileEntry> files;
    files.reserve(scan.files.size());
    for (const TransferScanItem& file : scan.files) {
        if (!kept.contains(file.entry.path))
            files.append(file.entry);
    }
    return files;
}

QList<TransferItem> CompareController::transferItems(const QList<DirectorySyncItem>& items) {
    QList<TransferItem> transfer;
    transfer.reserve(items.size());
    for (const DirectorySyncItem& item : items)
        transfer.append({item.entry, item.destinationPath});
    return transfer;
}

// Decides from the compare result alone, without asking the file system, whether the row's entry
// on this side is a directory.
bool CompareController::isDirectoryOn(const DirectoryDifference& difference, CompareSide side) {
    // Depends on the order of the enum: kinds declared after TypeMismatch are answered with false
    // at once. A new kind that can involve a directory has to stand before it.
    if (int(difference.kind) > int(DirectoryDifferenceKind::TypeMismatch))
        return false;
    // The missing side is excluded first; after that the row's value text must be exactly
    // "directory".
    if (side == CompareSide::Left)
        return difference.kind != DirectoryDifferenceKind::MissingLeft &&
               difference.leftValue == QLatin1String("directory");
    return difference.kind != DirectoryDifferenceKind::MissingRight &&
           difference.rightValue == QLatin1String("directory");
}

// With root "/a/b" the path "/a/b/c" matches, because a separator follows the root, while "/a/bc"
// does not. The root must come without a trailing separator, since the character after it is the
// one tested. Comparing the sizes first keeps at() within the path.
bool CompareController::isSameOrUnderFsPath(const QString& path, const QString& root) {
    if (path.size() == root.size())
        return path == root;
    if (root.size() > path.size())
        return false;
    const QChar next = path.at(root.size());
    return (next == QLatin1Char('/') || next == QLatin1Char('\\')) && path.startsWith(root);
}

// Serves for attaching and detaching: callers pass an empty function once their working window is
// finished.
void CompareController::attachCompareLog(const QList<FileSystemPtr>& remotes,
                                         const std::function<void(const QString&)>& log) {
    for (const FileSystemPtr& remote : remotes)
        RemoteFileSystems::setLogCallback(remote, log);
}

} // namespace qb
