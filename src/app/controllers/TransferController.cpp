/*
 * Takes a copy or move from the user's command to the start of its execution. copyAsync and
 * moveAsync build a request from the panels, transferAsync admits one at a time, and performAsync
 * surveys the ignore rules, asks for the target, plans, checks target and conflicts, and passes an
 * Execution to executeAsync. The planner's work runs on worker tasks behind a PreparationWait, and
 * a wait that the user leaves ends the flow without a transfer. A controller with a window reads
 * its settings live; one without keeps those it was given.
 */
#include "app/controllers/TransferController.h"

#include "app/controllers/TransferControllerSupport.h"

#include "app/controllers/ITransferDialogs.h"
#include "app/controllers/ITransferWindow.h"
#include "app/controllers/PreparationWait.h"
#include "app/controllers/ScanProgressThrottle.h"
#include "app/controllers/ThrottledTransferProgress.h"
#include "app/services/OperationHost.h"
#include "app/viewmodels/CopyViewModel.h"
#include "app/viewmodels/FailedTransfersViewModel.h"
#include "app/viewmodels/FilePanelViewModel.h"
#include "app/viewmodels/TransferPreparationViewModel.h"
#include "app/viewmodels/TransferProgressViewModel.h"
#include "app/viewmodels/UiThreadRelay.h"
#include "app/viewmodels/WorkerTask.h"
#include "core/Exception.h"
#include "core/drives/DriveList.h"
#include "core/filesystems/RemoteFileSystems.h"
#include "core/loc/DisplayName.h"
#include "core/loc/Loc.h"
#include "core/logging/TransferLog.h"
#include "core/mounts/MountTable.h"
#include "core/panels/PanelContent.h"
#include "core/transfers/MacOsMetadata.h"
#include "core/transfers/TransferDestinations.h"
#include "core/transfers/TransferExecutor.h"
#include "core/transfers/TransferFormats.h"
#include "core/transfers/TransferPlanner.h"
#include "core/transfers/TransferTargetException.h"

#include <QScopeGuard>
#include <QSet>
#include <qcoro/qcorofuture.h>

namespace qb {

using namespace transfercontroller;

// The form for a controller with a window and panels. dialogs is kept twice: as dialogs_ for
// messages and as owner_ for the copy dialog, which performAsync shows only when owner_ is set.
// The settings copied here are the fallback for a time when the window has none to give.
TransferController::TransferController(ITransferWindow* window, ITransferDialogs* dialogs,
                                       IDelayScheduler* scheduler, MountTable* mountTable, QObject* parent)
    : QObject(parent), window_(window), dialogs_(dialogs), owner_(dialogs), scheduler_(scheduler),
      mountTable_(mountTable ? mountTable : &MountTable::shared()) {
    if (!window)
        throw ArgumentNullException(QStringLiteral("window"));
    if (!dialogs)
        throw ArgumentNullException(QStringLiteral("dialogs"));
    if (!scheduler)
        throw ArgumentNullException(QStringLiteral("scheduler"));
    if (const GeneralSettings* general = window->generalSettings())
        general_ = *general;
}

// The form without a window: the given settings are the ones used throughout, and status texts go
// to the callback. With no panels to read, transfers have to come in as ready requests.
TransferController::TransferController(GeneralSettings general, ITransferExecutionDialogs* dialogs,
                                       IDelayScheduler* scheduler, std::function<void(const QString&)> status,
                                       QObject* parent)
    : QObject(parent), dialogs_(dialogs), scheduler_(scheduler), mountTable_(&MountTable::shared()),
      general_(std::move(general)), status_(std::move(status)) {
    if (!dialogs)
        throw ArgumentNullException(QStringLiteral("dialogs"));
    if (!scheduler)
        throw ArgumentNullException(QStringLiteral("scheduler"));
}

TransferController::~TransferController() = default;

// Tells later transfers where to register as long operations. performAsync reads both pointers
// when it starts, so a change reaches only the flows begun afterwards.
void TransferController::setOperations(OperationHost* host, QObject* owner) {
    operations_ = host;
    operationOwner_ = owner;
}

// Asked at each use instead of being stored, so a setting changed while the program runs applies
// from the next question on. The result is a copy and stays valid across an await.
GeneralSettings TransferController::currentGeneral() const {
    if (window_) {
        if (const GeneralSettings* general = window_->generalSettings())
            return *general;
    }
    return general_;
}

// The window takes precedence over the callback; with neither of them the text is dropped.
void TransferController::showStatus(const QString& text) const {
    if (window_)
        window_->showStatus(text, 3);
    else if (status_)
        status_(text);
}

Task<> TransferController::copyAsync() {
    const std::optional<TransferRequest> request = requestFromPanels(TransferOperation::Copy);
    if (!request) {
        // transferAsync, which otherwise gives the focus back, is not reached on this path.
        dialogs_->restoreActivePanelFocus();
        co_return;
    }
    auto transfer = transferAsync(*request);
    co_await std::move(transfer);
}

// Follows the same path as copyAsync; only the operation in the request differs.
Task<> TransferController::moveAsync() {
    const std::optional<TransferRequest> request = requestFromPanels(TransferOperation::Move);
    if (!request) {
        dialogs_->restoreActivePanelFocus();
        co_return;
    }
    auto transfer = transferAsync(*request);
    co_await std::move(transfer);
}

// Takes the selected entries or, when there are none, the entry under the cursor; without either
// there is no request. Entries, paths and rows are copied at this moment, so a later change of the
// selection does not alter the transfer. The panels themselves stay plain pointers.
std::optional<TransferRequest> TransferController::requestFromPanels(TransferOperation operation) const {
    if (!window_)
        return std::nullopt;
    FilePanelViewModel* source = window_->activePanel();
    FilePanelViewModel* target = window_->inactivePanel();
    if (!source || !target)
        return std::nullopt;
    TransferRequest request;
    request.operation = operation;
    request.sourceFileSystem = source->fileSystem();
    request.targetFileSystem = target->fileSystem();
    request.targetDirectory = target->path();
    request.sourcePanel = source;
    request.targetPanel = target;
    request.askTarget = true;
    request.entries = source->selectedEntries();
    if (!request.entries.isEmpty()) {
        for (const FileEntry& entry : std::as_const(request.entries))
            request.selectedPaths.append(entry.path);
        const auto rows = source->selectedRows();
        // The topmost selected row stands for the selection: of rows 7, 3 and 5 it is 3. The test
        // for an empty set is needed because min_element then returns the end, which must not be
        // dereferenced.
        if (!rows.isEmpty())
            request.preferredRow = *std::min_element(rows.begin(), rows.end());
        request.clearSourceSelection = true;
    } else {
        const std::optional<FileEntry> cursor = source->entryUnderCursor();
        if (!cursor)
            return std::nullopt;
        // An entry that is merely under the cursor was not selected, so selectedPaths stays empty
        // and there is no selection to clear.
        request.entries = {*cursor};
        request.preferredRow = source->cursorRow();
        request.clearSourceSelection = false;
    }
    return request;
}

Task<> TransferController::transferAsync(TransferRequest request) {
    if (isRunning()) {
        // The panels rest while a transfer runs, but a key or a drop may still get here:
        // the user hears why nothing happens.
        showStatus(loc("status.drop.busy"));
        co_return;
    }
    // Set before the first await, because another command can arrive through the event loop while
    // this one is suspended.
    running_ = true;
    bool handedOver = false;
    // A failure is held back until running_ is cleared and the focus restored, and only then
    // thrown on to the caller. If it left directly, the controller would stay busy and turn away
    // later transfers.
    std::exception_ptr error;
    try {
        auto performing = performAsync(std::move(request), CancellationToken::none());
        handedOver = co_await std::move(performing);
    } catch (...) {
        error = std::current_exception();
    }
    // Made once with its window, this controller is there however the await ended.
    running_ = false;
    // When the transfer was handed over, for instance to a separate session, the focus is left to
    // whoever took it.
    if (error || !handedOver)
        dialogs_->restoreActivePanelFocus();
    if (error)
        std::rethrow_exception(error);
}

// Letter case and surrounding blanks do not matter: " Overwrite_Older " gives OverwriteOlder.
// Empty or unknown text becomes SkipDuplicates, so an unreadable setting does not preselect an
// overwrite.
CopyConflictStrategy TransferController::defaultConflictStrategy(const QString& text) {
    const QString value = text.trimmed().toLower();
    if (value == QLatin1String("overwrite_all"))
        return CopyConflictStrategy::OverwriteAll;
    if (value == QLatin1String("overwrite_older"))
        return CopyConflictStrategy::OverwriteOlder;
    if (value == QLatin1String("cancel"))
        return CopyConflictStrategy::Cancel;
    return CopyConflictStrategy::SkipDuplicates;
}

// Runs on the UI thread, where checkTargetAsync's relay posts it. Once the user has asked to
// cancel, late reports from the scan no longer change the window's texts.
void TransferController::updateScanProgress(TransferPreparationViewModel* preparation, const QString& source,
                                            const QString& destination, qint32 count) {
    if (!preparation)
        throw ArgumentNullException(QStringLiteral("preparation"));
    const QString message =
        loc("dialog.transfer_preparation.checking_conflicts_with_count", {{QStringLiteral("count"), count}});
    const QString details = loc("dialog.transfer_preparation.scanning",
                                {{QStringLiteral("source"), DisplayName::of(source)},
                                 {QStringLiteral("destination"), DisplayName::of(destination)}});
    if (preparation->isCancelRequested())
        return;
    preparation->setMessage(message);
    preparation->setDetails(details);
}

// Needs both the setting and at least one remote side, so a purely local transfer is not fast.
// performAsync carries the answer in planning.fast, where it affects the conflict scan, the
// question about dates and the starting conflict strategy.
bool TransferController::fastRemoteTransfersEnabled(const FileSystemPtr& source,
                                                    const FileSystemPtr& target) const {
    return currentGeneral().fastRemoteTransfers &&
           (RemoteFileSystems::isRemote(source) || RemoteFileSystems::isRemote(target));
}

// The setting alone is not enough: one of the file systems must be remote. For an empty list
// any_of gives false, so there is no log.
bool TransferController::remoteLogEnabled(const QList<FileSystemPtr>& fileSystems) const {
    if (!currentGeneral().showFtpConversationLog)
        return false;
    return std::any_of(fileSystems.begin(), fileSystems.end(),
                       [](const FileSystemPtr& fs) { return RemoteFileSystems::isRemote(fs); });
}

// Shows at most five names and counts the rest: five entries give five names and no suffix, eight
// give five names followed by " ... (+3)".
QString TransferController::transferNames(const QList<FileEntry>& entries) {
    QStringList names;
    for (qsizetype i = 0; i < entries.size() && i < 5; ++i)
        names.append(DisplayName::of(entries[i].name));
    QString text = names.join(QStringLiteral(", "));
    if (entries.size() >= 6)
        text += QStringLiteral(" ... (+%1)").arg(entries.size() - 5);
    return text;
}

// Keeps the limit of transferNames but puts one destination per line, so six conflicts give five
// lines and a last one with "... (+1)".
QString TransferController::conflictNames(const QList<CopyConflict>& conflicts) {
    QStringList names;
    for (qsizetype i = 0; i < conflicts.size() && i < 5; ++i)
        names.append(DisplayName::of(conflicts[i].destinationPath));
    QString text = names.join(QLatin1Char('\n'));
    if (conflicts.size() >= 6)
        text += QStringLiteral("\n... (+%1)").arg(conflicts.size() - 5);
    return text;
}

Task<int> TransferController::showMessageAsync(QString title, QString message, MessageIcon icon) {
    auto shown = dialogs_->showMessageAsync(std::move(title), std::move(message), std::nullopt, 0, -1, icon);
    const int answer = co_await std::move(shown);
    co_return answer;
}

// The cases are tested in order. Fast mode and purely local pairs give false without a question,
// and so does the rule "current"; "ask" leaves it to the user, and any other normalized rule keeps
// the dates.
Task<bool> TransferController::preserveDatesAsync(const FileSystemPtr& source, const FileSystemPtr& target,
                                                  bool fastMode) {
    if (fastMode || (!RemoteFileSystems::isRemote(source) && !RemoteFileSystems::isRemote(target)))
        co_return false;
    const QString rule = GeneralSettings::normalizeRemoteCopyDates(currentGeneral().remoteCopyDates);
    if (rule == QLatin1String("current"))
        co_return false;
    if (rule == QLatin1String("ask")) {
        auto asking = dialogs_->askYesNoAsync(loc("dialog.copy_dates.title"),
                                              loc("dialog.copy_dates.question"), MessageIcon::Question);
        const bool current = co_await std::move(asking);
        // A Yes stands for the current date, hence the negation: Yes gives false and No gives
        // true.
        co_return !current;
    }
    co_return true;
}

// A button's position is also the index into conflictAnswers, so both must keep the same order and
// four entries. Changing one without the other would turn an answer into a different strategy.
Task<CopyConflictStrategy> TransferController::askConflictAsync(QList<CopyConflict> conflicts) {
    const QStringList buttons{
        loc("dialog.transfer_conflicts.overwrite_all"), loc("dialog.transfer_conflicts.overwrite_older"),
        loc("dialog.transfer_conflicts.skip_duplicates"), loc("dialog.transfer_conflicts.cancel")};
    const CopyConflictStrategy preferred =
        defaultConflictStrategy(currentGeneral().transferConflictDefaultAction);
    // Index 2, the button for skipping duplicates, stays the default when no entry equals the
    // configured strategy.
    int defaultIndex = 2;
    for (int i = 0; i < 4; ++i) {
        if (conflictAnswers[i] == preferred)
            defaultIndex = i;
    }
    const QString message = loc("dialog.transfer_conflicts.question",
                                {{QStringLiteral("items"), Loc::formatItemCount(conflicts.size())},
                                 {QStringLiteral("names"), conflictNames(conflicts)}});
    auto asking = dialogs_->showMessageAsync(loc("dialog.transfer_conflicts.title"), message, buttons,
                                             defaultIndex, 3, MessageIcon::Warning);
    const int answer = co_await std::move(asking);
    // An index outside 0 to 3, such as -1, counts as Cancel, so an unexpected answer cannot start
    // an overwrite.
    co_return answer >= 0 && answer < 4 ? conflictAnswers[answer] : CopyConflictStrategy::Cancel;
}

// Creates the model of a preparation window and the wait around it, without showing anything yet.
// The window appears when the wait calls the callback, which shares ownership of the model and so
// finds it alive at that moment.
PreparationWait TransferController::beginWait(const QString& heading, bool log,
                                              const CancellationToken& token, OperationScope* flow) {
    auto model = std::make_shared<TransferPreparationViewModel>(std::nullopt, log);
    model->setHeading(heading);
    return PreparationWait(
        model, token, scheduler_, [this, model] { dialogs_->showPreparation(model); }, flow);
}

// Holds are counted, so overlapping ones switch the controls off once and on once: after two holds
// and one release the count is 1 and the controls are still disabled.
void TransferController::holdControls() {
    if (controlHolds_++ == 0)
        dialogs_->setTransferControlsEnabled(false);
}

void TransferController::releaseControls() {
    // A release without a hold is ignored, which keeps the count from going below zero and the
    // next hold from being missed.
    if (controlHolds_ == 0)
        return;
    if (--controlHolds_ == 0)
        dialogs_->setTransferControlsEnabled(true);
}

// Runs one planner call on a worker while a preparation window may appear, and returns none when
// the wait was cancelled. Other failures of the call go through to the caller. flow is a plain
// pointer and must stay valid until this task ends; performAsync ensures that by awaiting the task
// while the registration is its own local.
Task<std::optional<TransferPlan>>
TransferController::planBehindWaitAsync(QString heading, bool log, CancellationToken token,
                                        OperationScope* flow,
                                        std::function<TransferPlan(const CancellationToken&)> call) {
    PreparationWait waiting = beginWait(heading, log, token, flow);
    const CancellationToken waitToken = waiting.token();
    try {
        // The lambda captures nothing and gets the call and the token as arguments, because a
        // worker that was left may still be running when this frame has gone.
        auto planning = WorkerTask::runLeavable(
            this, waitToken,
            [](const std::function<TransferPlan(const CancellationToken&)>& plan,
               const CancellationToken& token) { return plan(token); },
            call, waitToken);
        TransferPlan planned = co_await std::move(planning);
        // Left while the answer was on its way: the wait still ends as left.
        waitToken.throwIfCancelled();
        std::optional<TransferPlan> result = std::move(planned);
        co_return result;
    } catch (const OperationCanceled&) {
        // Two cancellations meet here. When the owner is closing, the exception has to go on and
        // unwind the whole flow; otherwise it becomes an empty result, for which the caller shows
        // its status text.
        if (TaskScope::isStopping())
            throw;
    }
    co_return std::nullopt;
}

// Shows the copy or move dialog and turns what was entered into a TargetChoice. The result is
// empty when the dialog was not accepted or when the destination is blank after trimming.
Task<std::optional<TransferController::TargetChoice>>
TransferController::askTargetAsync(TransferRequest request, QString destinationText, bool rulesAvailable,
                                   bool rulesByDefault) {
    const QList<FileEntry> entries = request.entries;
    // A single entry is shown by its path, several by their count and the names shortened by
    // transferNames. The reference to entries is sound because the lambda is called only while the
    // model is being built, in this same frame.
    const auto question = [&entries](TransferOperation operation) {
        const bool copy = operation == TransferOperation::Copy;
        if (entries.size() == 1)
            return loc(copy ? "dialog.copy.question_single" : "dialog.move.question_single",
                       {{QStringLiteral("source"), DisplayName::of(entries.first().path)}});
        return loc(copy ? "dialog.copy.question" : "dialog.move.question",
                   {{QStringLiteral("items"), Loc::formatItemCount(entries.size())},
                    {QStringLiteral("names"), transferNames(entries)}});
    };
    std::shared_ptr<CopyViewModel> model;
    if (request.allowOperationChoice) {
        model = std::make_shared<CopyViewModel>(
            loc("dialog.copy.title"), loc("dialog.move.title"), question(TransferOperation::Copy),
            question(TransferOperation::Move), destinationText, rulesAvailable, rulesByDefault,
            request.operation == TransferOperation::Move, true);
    } else {
        // With the operation fixed, both halves of the model get the same title and question. For
        // a move both rule flags are false, so the ignore rules are offered only for a copy.
        const bool copy = request.operation == TransferOperation::Copy;
        const QString title = loc(copy ? "dialog.copy.title" : "dialog.move.title");
        model = std::make_shared<CopyViewModel>(title, title, question(request.operation),
                                                question(request.operation), destinationText,
                                                copy && rulesAvailable, copy && rulesByDefault, false, false);
    }
    model->setSeparateSessionAvailable(
        RemoteFileSystems::canStartIndependentSession({request.sourceFileSystem, request.targetFileSystem}));
    // Kept in a member because performAsync asks it for separateSessionAccepted after this
    // coroutine has returned.
    copyDialog_ = model;
    auto asking = owner_->showCopyDialogAsync(model);
    const bool accepted = co_await std::move(asking);
    if (!accepted)
        co_return std::nullopt;
    const QString chosen = model->target().trimmed();
    if (chosen.isEmpty())
        co_return std::nullopt;
    TargetChoice choice;
    choice.operation = request.operation;
    // The dialog's operation counts only if the dialog offered the choice; otherwise the request's
    // own stands.
    if (request.allowOperationChoice)
        choice.operation = model->isMove() ? TransferOperation::Move : TransferOperation::Copy;
    choice.destinationText = chosen;
    // A tick counts only while its box is visible, so a choice that the user cannot see has no
    // effect.
    choice.applyIgnoreRules = model->qbignoreVisible() && model->qbignoreChecked();
    co_return choice;
}

// Lets the planner scan the target on a worker and returns the checked plan. Unlike
// planBehindWaitAsync it lets a cancellation out as an exception, shows the progress of the scan
// and feeds the remote log into the preparation window. performAsync tells the user about whatever
// it throws, except when the owner is closing.
Task<TransferPlan> TransferController::checkTargetAsync(TransferPlan plan, TransferPlanRequest planning,
                                                        QString heading, bool log,
                                                        QList<FileSystemPtr> remotes, CancellationToken token,
                                                        OperationScope* flow) {
    PreparationWait waiting = beginWait(heading, log, token, flow);
    const std::shared_ptr<TransferPreparationViewModel> preparation = waiting.model();
    const CancellationToken waitToken = waiting.token();
    preparation->setMessage(loc("dialog.transfer_preparation.validating"));
    preparation->setDetails(QString());
    // The plan already says that preparation is needed, so the window comes up at once instead of
    // after the usual delay.
    if (plan.needsPreparation)
        waiting.showNow();
    if (log) {
        // The file systems hold this callback, so it must not keep the model alive beyond its
        // wait; a line that arrives after the model has gone is dropped.
        std::weak_ptr<TransferPreparationViewModel> weak = preparation;
        setLogCallbacks(remotes, [weak](const QString& line) {
            if (const auto model = weak.lock())
                model->appendLogLine(line);
        });
    }
    // Before the wait's window goes, however the wait ends.
    const auto unlog = qScopeGuard([log, remotes] {
        if (log)
            setLogCallbacks(remotes, {});
    });
    // The window's transfer controls rest while a conflict scan may run.
    const bool scans = !planning.fast && !plan.targetCheck.isError;
    // A fast transfer or a target already refused takes no hold. The release further down tests
    // the same flag, so it does not give back a hold that was not taken here.
    if (scans)
        holdControls();
    // Shared with the scan's thread, which a user who left the wait does not wait for:
    // nothing of this frame may be used there.
    auto relay = std::make_shared<UiThreadRelay>();
    std::weak_ptr<TransferPreparationViewModel> weak = preparation;
    // A report makes two hops: the scan calls the throttle on its own thread, and what the
    // throttle lets through is posted by the relay to the UI thread, where the model is updated if
    // it still exists.
    auto throttle = std::make_shared<ScanProgressThrottle>(
        [relay, weak](const QString& from, const QString& to, qint32 count) {
            relay->post([weak, from, to, count] {
                if (const auto model = weak.lock())
                    updateScanProgress(model.get(), from, to, count);
            });
        });
    TransferPlan checked;
    // A failure is stored instead of leaving at once, so that the controls can be released first.
    // cancelled is kept apart because only a cancellation in a closing window skips that release.
    std::exception_ptr failure;
    bool cancelled = false;
    try {
        auto checking = WorkerTask::runLeavable(
            this, waitToken,
            [](const TransferPlan& plan, const TransferPlanRequest& planning,
               const std::shared_ptr<ScanProgressThrottle>& throttle, const CancellationToken& token) {
                return TransferPlanner::scan(
                    plan, planning, [throttle](const TransferScanProgress& p) { throttle->report(p); },
                    token);
            },
            plan, planning, throttle, waitToken);
        TransferPlan done = co_await std::move(checking);
        // Can throw even though the scan has finished. checked is therefore filled only if the
        // wait was not left, and the handler below treats both cases as the same cancellation.
        waitToken.throwIfCancelled();
        checked = std::move(done);
    } catch (const OperationCanceled&) {
        cancelled = true;
        failure = std::current_exception();
    } catch (...) {
        failure = std::current_exception();
    }
    // A closing window ends the flow here and leaves the controls to it.
    if (scans && !(cancelled && TaskScope::isStopping()))
        releaseControls();
    if (failure)
        std::rethrow_exception(failure);
    co_return checked;
}

// Takes one request through the numbered stages. True means that a separate session or
// executeAsync has taken the transfer over; false means that it ended here, because there was
// nothing to do, the user cancelled, or a refusal or error was shown. Missing file systems and
// cancellations not turned into a status text leave as exceptions.
Task<bool> TransferController::performAsync(TransferRequest request, CancellationToken given) {
    if (request.entries.isEmpty())
        co_return false;
    if (!request.sourceFileSystem)
        throw ArgumentNullException(QStringLiteral("sourceFileSystem"));
    if (!request.targetFileSystem)
        throw ArgumentNullException(QStringLiteral("targetFileSystem"));
    // The flow is a long operation of its owner until it ends: closing the owner's window
    // asks first, quitting cancels it. Its waits and its run report to this registration
    // and to no other flow's.
    OperationScope flow = OperationHost::begin(operations_, operationOwner_, QStringLiteral("transfer"));
    // Either side can cancel the flow: the caller's token or the registration with the host. The
    // linked source is a local of this frame, so it lasts as long as the stages that use its
    // token.
    const CancellationSource cancellation = CancellationSource::createLinked({given, flow.token()});
    const CancellationToken token = cancellation.token();
    // The controller is a child of its window: while it lives, so do the window, its
    // dialogs and its panels. An await ends with OperationCanceled once it has gone.
    const FileSystemPtr source = request.sourceFileSystem;
    const FileSystemPtr target = request.targetFileSystem;
    const QList<FileEntry> entries = request.entries;
    const bool log = remoteLogEnabled({source, target});

    // Grows with the flow: the survey sees the sources and the default destination, while the
    // chosen destination, the rules and the fast flag are added after the dialog. Each worker
    // lambda captures its own copy, so these later changes do not reach a worker that is still
    // running.
    TransferPlanRequest planning;
    planning.sourceFileSystem = source;
    planning.entries = entries;
    planning.targetFileSystem = target;
    planning.targetDirectory = request.targetDirectory;
    // The folder as the target panel listed it: one that has gone since (a volume
    // unmounted under the panel leaves an empty folder of the same path) is refused.
    if (request.targetPanel && request.targetPanel->fileSystem() == target &&
        request.targetPanel->path() == request.targetDirectory)
        planning.targetDirectoryIdentity = request.targetPanel->listedFolderIdentity();
    // An override wins over the computed default; the separate session prepared below receives its
    // destination this way.
    planning.destinationText = request.targetOverride.value_or(
        TransferDestinations::defaultTarget(entries, target.get(), request.targetDirectory));
    // Without a target directory the heading names the parent of the destination instead.
    const QString headingFolder = request.targetDirectory.isEmpty() ? target->parent(planning.destinationText)
                                                                    : request.targetDirectory;

    // Every wait on the file systems below runs under a preparation window that shows
    // itself when the wait lasts, and that the user can leave: a hung destination must
    // neither look like a dead window nor bring up a dialog long after it was left.
    // Leaving ends the flow as cancelled; so does the host's cancel when the window closes.

    // 1. What the copy dialog offers: the ignore rules where the entries are and go.
    auto surveying =
        planBehindWaitAsync(transferHeading(request.operation, entries, target.get(), headingFolder), log,
                            token, &flow, [planning](const CancellationToken& waitToken) {
                                return TransferPlanner::survey(planning, waitToken);
                            });
    const std::optional<TransferPlan> survey = co_await std::move(surveying);
    if (!survey) {
        showStatus(loc(request.operation == TransferOperation::Copy ? "status.copy_cancelled"
                                                                    : "status.move_cancelled"));
        co_return false;
    }
    // A value in the request wins. Otherwise a copy takes the survey's default if there are rules,
    // and a move starts with false. An accepted dialog replaces the result.
    bool ignoreChoice = request.applyIgnoreRules.value_or(
        request.operation == TransferOperation::Copy && survey->rulesAvailable() ? survey->rulesByDefault()
                                                                                 : false);

    // 2. The copy or move dialog: destination, rules, operation, a separate session.
    copyDialog_.reset();
    // copyDialog_ was emptied just before, so if no dialog is shown here, the test for a separate
    // session below does not find an earlier transfer's answer.
    if (request.askTarget && owner_) {
        auto asking = askTargetAsync(request, planning.destinationText, survey->rulesAvailable(),
                                     survey->rulesByDefault());
        const std::optional<TargetChoice> choice = co_await std::move(asking);
        if (!choice)
            co_return false;
        request.operation = choice->operation;
        planning.destinationText = choice->destinationText;
        ignoreChoice = choice->applyIgnoreRules;
    }
    // Catches a cancellation that came while the dialog was open, before a session is started or a
    // plan is made.
    token.throwIfCancelled();

    if (copyDialog_ && copyDialog_->separateSessionAccepted() && request.askTarget && window_) {
        // The session gets a request whose questions are already answered: destination and rules
        // are fixed and askTarget is off, so the user is not asked twice. Panels, selected paths
        // and the wish to clear the selection are dropped, which detaches the session from this
        // window's panels.
        TransferRequest session = request;
        session.targetOverride = planning.destinationText;
        session.applyIgnoreRules = ignoreChoice;
        session.askTarget = false;
        session.sourcePanel = nullptr;
        session.targetPanel = nullptr;
        session.clearSourceSelection = false;
        session.selectedPaths.clear();
        window_->startRemoteTransferSession(session);
        co_return true;
    }

    // 3. The plan for the destination and rules now chosen.
    const bool isCopy = request.operation == TransferOperation::Copy;
    const QString errorTitle = QString::fromLatin1(isCopy ? "error.copy" : "error.move");
    const QString cancelledText = loc(isCopy ? "status.copy_cancelled" : "status.move_cancelled");
    // A copy applies the one choice to both sides. A move follows each side's own default: source
    // rules that are available and on by default give true, while destination rules that are
    // available but off by default give false.
    planning.applySourceIgnore =
        isCopy ? ignoreChoice : survey->sourceRules.available && survey->sourceRules.defaultEnabled;
    planning.applyDestinationIgnore =
        isCopy ? ignoreChoice : survey->destinationRules.available && survey->destinationRules.defaultEnabled;
    // Read once and carried along in planning and execution, so the later stages agree with each
    // other even if the setting changes during the flow.
    planning.fast = fastRemoteTransfersEnabled(source, target);
    // The lambda captures this local pointer instead of the controller, which a worker that was
    // left could outlive. The table itself must last as long as such a worker.
    MountTable* mounts = mountTable_;
    auto planningTask =
        planBehindWaitAsync(transferHeading(request.operation, entries, target.get(), headingFolder), log,
                            token, &flow, [planning, mounts, errorTitle](const CancellationToken& waitToken) {
                                return TransferPlanner::plan(planning, *mounts, errorTitle, waitToken);
                            });
    const std::optional<TransferPlan> planned = co_await std::move(planningTask);
    if (!planned) {
        showStatus(cancelledText);
        co_return false;
    }
    // The ignore rules can remove every entry. Ending here also keeps first() below from being
    // called on an empty list of destination paths.
    if (planned->kept.entries.isEmpty()) {
        showStatus(loc(isCopy ? "status.copy_all_ignored" : "status.move_all_ignored"));
        co_return false;
    }

    // From here on the kept entries count, not those of the request. The heading is made anew from
    // them and from the folder of the first destination path, so it can differ from the one shown
    // during planning.
    Execution execution;
    execution.operation = request.operation;
    execution.items = planned->items();
    execution.destinationPaths = planned->kept.destinationPaths;
    execution.heading = transferHeading(request.operation, planned->kept.entries, target.get(),
                                        target->parent(planned->kept.destinationPaths.first()));
    execution.fast = planning.fast;
    execution.log = log;
    execution.remotes = RemoteFileSystems::distinctRemote({source, target});
    execution.sourceIgnore = planned->sourceIgnore;
    execution.destinationIgnore = planned->destinationIgnore;

    // 4. Whether a remote copy keeps the files' dates.
    if (isCopy) {
        // Asked for a copy only; a move leaves preserveDates at its initial value.
        auto asking = preserveDatesAsync(source, target, execution.fast);
        const bool preserve = co_await std::move(asking);
        execution.preserveDates = preserve;
    }

    // 5. The target folder still there, the same-place refusal, the conflicts.
    std::optional<TransferPlan> checked;
    // The message box has to be awaited, and C++ does not allow co_await inside a catch handler.
    // The error is therefore carried out of the block and shown below it.
    std::exception_ptr error;
    try {
        auto checking =
            checkTargetAsync(*planned, planning, execution.heading, log, execution.remotes, token, &flow);
        TransferPlan done = co_await std::move(checking);
        checked = std::move(done);
    } catch (const OperationCanceled&) {
        // If the owner is not closing, checked simply stays empty, and the test after the error
        // message reads that as cancelled.
        if (TaskScope::isStopping())
            throw;
    } catch (...) {
        error = std::current_exception();
    }
    if (error) {
        // A target error, which the user can answer by choosing another place, is shown as a
        // warning; other failures are critical.
        auto shown = showMessageAsync(loc(errorTitle), messageOf(error),
                                      isTargetError(error) ? MessageIcon::Warning : MessageIcon::Critical);
        co_await std::move(shown);
        co_return false;
    }
    if (!checked) {
        showStatus(cancelledText);
        co_return false;
    }
    if (checked->missingFolder) {
        // The panel's folder has gone; a typed destination's folder may never have been.
        auto shown = showMessageAsync(
            loc(errorTitle),
            loc(checked->missingFolderListed ? "status.drop.target_missing" : "error.target_folder_missing",
                {{QStringLiteral("path"),
                  DisplayName::of(displayPathOf(target.get(), *checked->missingFolder))}}),
            MessageIcon::Warning);
        co_await std::move(shown);
        co_return false;
    }
    // A refused target comes back as a result, not as an exception, and brings its own title and
    // message; one that is absent is shown as empty text.
    if (checked->targetCheck.isError) {
        auto shown = showMessageAsync(checked->targetCheck.title.value_or(QString()),
                                      checked->targetCheck.message.value_or(QString()), MessageIcon::Warning);
        co_await std::move(shown);
        co_return false;
    }
    token.throwIfCancelled();
    // Conflicts and target folder come from the checked plan, while items, destination paths and
    // ignore rules were taken from the plan before the scan.
    execution.scan = checked->scan;
    execution.targetFolder = checked->targetFolder;

    // 6. One question for the conflicts known up front, then the transfer itself.
    execution.strategy = execution.fast ? CopyConflictStrategy::Ask : CopyConflictStrategy::OverwriteAll;
    // Without conflicts the starting strategy stands: Ask for a fast transfer, OverwriteAll for
    // the others. With conflicts a single answer replaces it for the whole transfer, and Cancel
    // ends the flow here instead of being passed on.
    if (!execution.scan.conflicts.isEmpty()) {
        auto asking = askConflictAsync(execution.scan.conflicts);
        const CopyConflictStrategy strategy = co_await std::move(asking);
        execution.strategy = strategy;
        if (execution.strategy == CopyConflictStrategy::Cancel) {
            showStatus(cancelledText);
            co_return false;
        }
    }
    // flow is passed by address, so this frame has to stay suspended until the execution has
    // finished with it, which the await ensures.
    auto executing = executeAsync(request, std::move(execution), token, &flow);
    const bool handedOver = co_await std::move(executing);
    co_return handedOver;
}

} // namespace qb
