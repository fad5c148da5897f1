/*
 * Drives one remote copy, move or delete from connecting to clean-up. The constructor prepares the
 * texts and a first preparation model; runAsync then clones the remote sides, hands the work to a
 * controller and turns the outcome into a status text or an error message. Order matters there:
 * panels are refreshed while the clones are still connected, callbacks are cut before the models
 * go, and the end is announced after that. SessionDialogs stands between the controllers and the
 * window and mirrors the current model into the session. clones_ pairs a panel's file system with
 * its clone, and both refreshing and disconnecting go by it.
 */
#include "app/viewmodels/RemoteOperationSessionViewModel.h"

#include "app/controllers/FileOperationsController.h"
#include "app/controllers/TransferController.h"
#include "app/services/OperationHost.h"
#include "app/viewmodels/OwnedCallback.h"
#include "app/viewmodels/TransferPreparationViewModel.h"
#include "app/viewmodels/TransferProgressViewModel.h"
#include "app/viewmodels/WorkerTask.h"
#include "core/Exception.h"
#include "core/filesystems/RemoteFileSystems.h"
#include "core/loc/Loc.h"
#include "core/scheduling/IDelayScheduler.h"
#include "network/RemoteErrors.h"

#include <QPointer>

namespace qb {

namespace {

// A null file system counts as not local.
bool isLocal(const FileSystemPtr& fileSystem) {
    return fileSystem && fileSystem->capabilities().local;
}

} // namespace

RemoteOperationSessionViewModel::RemoteOperationSessionViewModel(FileSystemPtr source, QList<FileEntry> items,
                                                                 std::optional<TransferRequest> request,
                                                                 GeneralSettings settings,
                                                                 std::shared_ptr<IDelayScheduler> scheduler)
    : request_(std::move(request)), source_(std::move(source)), items_(std::move(items)),
      settings_(std::move(settings)), scheduler_(std::move(scheduler)),
      cancellation_(std::make_unique<CancellationSource>()) {
    // The checks and everything below read the members, because the parameters were already moved
    // from in the initialiser list.
    if (!source_)
        throw ArgumentNullException(QStringLiteral("source"));
    if (!scheduler_)
        throw ArgumentNullException(QStringLiteral("scheduler"));
    if (request_) {
        // The stored request takes the session's items and gives up its panel pointers, so nothing
        // that works from it later can reach a panel through it.
        request_->entries = items_;
        request_->sourcePanel = nullptr;
        request_->targetPanel = nullptr;
        // An override wins over the target directory in the heading, for example when one file is
        // copied under a new name.
        const QString target = request_->targetOverride.value_or(request_->targetDirectory);
        heading_ = TransferController::transferHeading(request_->operation, items_,
                                                       request_->targetFileSystem.get(), target);
    } else {
        // A single item is called by its name; several items, or an empty list, are given as a
        // count.
        const QString names = items_.size() == 1 ? items_.first().name : Loc::formatItemCount(items_.size());
        heading_ = Loc::tr(QStringLiteral("dialog.remote_session.heading_delete"),
                           {{QStringLiteral("items"), names}});
    }
    title_ =
        Loc::tr(QStringLiteral("dialog.remote_session.title"), {{QStringLiteral("operation"), heading_}});
    QList<FileSystemPtr> sides{source_};
    if (request_)
        sides.append(request_->targetFileSystem);
    QStringList parts;
    for (const FileSystemPtr& remote : RemoteFileSystems::distinctRemote(sides))
        parts.append(RemoteFileSystems::protocolLabel(remote) + QStringLiteral(": ") +
                     RemoteFileSystems::hostOf(remote));
    // Two parts are joined by the arrow in source, target order; a single part stands without an
    // arrow.
    connectionText_ = parts.join(QStringLiteral(" \u2192 "));

    // Gives the window a model to show while the first connection is made. It is assigned
    // directly, without a signal, since nothing can be connected to the object yet.
    // showPreparation or showProgress replaces it; if the run ends before either, the clean-up
    // finishes it.
    auto working =
        std::make_shared<TransferPreparationViewModel>(std::nullopt, settings_.showFtpConversationLog);
    working->setMessage(Loc::tr(QStringLiteral("dialog.remote_session.connecting")));
    working->setDetails(QString());
    preparation_ = std::move(working);
}

RemoteOperationSessionViewModel::~RemoteOperationSessionViewModel() = default;

// Created as a shared object so that weak_from_this in runAsync has an owner to lock, which keeps
// the session alive for the length of the run.
std::shared_ptr<RemoteOperationSessionViewModel>
RemoteOperationSessionViewModel::forTransfer(const TransferRequest& request, GeneralSettings settings,
                                             std::shared_ptr<IDelayScheduler> scheduler) {
    TransferRequest copy = request;
    copy.askTarget = false;
    return std::make_shared<RemoteOperationSessionViewModel>(copy.sourceFileSystem, copy.entries, copy,
                                                             std::move(settings), std::move(scheduler));
}

void RemoteOperationSessionViewModel::setOperations(OperationHost* host) {
    // Held through a QPointer, so it turns null if the host is destroyed before the session runs.
    operations_ = host;
}

void RemoteOperationSessionViewModel::setStatusText(const QString& text) {
    // An unchanged text emits nothing, so the same message may be set from two places without a
    // second signal.
    if (statusText_ == text)
        return;
    statusText_ = text;
    Q_EMIT statusTextChanged();
}

void RemoteOperationSessionViewModel::setPreparation(std::shared_ptr<TransferPreparationViewModel> model) {
    if (preparation_ == model)
        return;
    preparation_ = std::move(model);
    Q_EMIT preparationChanged();
}

void RemoteOperationSessionViewModel::setProgress(std::shared_ptr<TransferProgressViewModel> model) {
    if (progress_ == model)
        return;
    progress_ = std::move(model);
    Q_EMIT progressChanged();
}

QString RemoteOperationSessionViewModel::cancelledText() const {
    // Without a request the session is a delete. Any operation other than Move is worded as a
    // copy, here and in errorTitleKey.
    if (!request_)
        return Loc::tr(QStringLiteral("status.delete_cancelled"));
    return Loc::tr(request_->operation == TransferOperation::Move ? QStringLiteral("status.move_cancelled")
                                                                  : QStringLiteral("status.copy_cancelled"));
}

QString RemoteOperationSessionViewModel::errorTitleKey() const {
    if (!request_)
        return QStringLiteral("error.delete");
    return request_->operation == TransferOperation::Move ? QStringLiteral("error.move")
                                                          : QStringLiteral("error.copy");
}

// Collects each file system and path pair once, comparing file systems by pointer and paths as
// text. Example: two items from /a copied to /b with the override /b/new.txt give /a on the
// source, then /b and /b/new.txt on the target; the override's parent /b is already known and is
// dropped.
QList<std::pair<FileSystemPtr, QString>> RemoteOperationSessionViewModel::changedDirectories() const {
    QList<std::pair<FileSystemPtr, QString>> result;
    const auto add = [&result](const FileSystemPtr& fileSystem, const QString& path) {
        if (!fileSystem)
            return;
        for (const auto& known : result)
            if (known.first.get() == fileSystem.get() && known.second == path)
                return;
        result.append({fileSystem, path});
    };
    for (const FileEntry& item : items_)
        add(source_, source_->parent(item.path));
    if (request_) {
        add(request_->targetFileSystem, request_->targetDirectory);
        if (request_->targetOverride && request_->targetFileSystem) {
            // The override may name a new file or a directory, so both the path itself and its
            // parent are listed.
            add(request_->targetFileSystem, *request_->targetOverride);
            add(request_->targetFileSystem, request_->targetFileSystem->parent(*request_->targetOverride));
        }
    }
    return result;
}

// Pairs each changed directory with the connection that can list it now: the clone for a cloned
// panel file system, the file system itself for a local one. A directory with neither, such as a
// remote target whose clone was never made, is left out. The result is only of use until the
// clean-up disconnects the clones.
QList<RemoteSessionChange> RemoteOperationSessionViewModel::refreshChanges() const {
    QList<RemoteSessionChange> changes;
    for (const auto& [fileSystem, path] : changedDirectories()) {
        FileSystemPtr listing;
        for (const auto& [panel, clone] : clones_)
            if (panel.get() == fileSystem.get())
                listing = clone;
        if (!listing && isLocal(fileSystem))
            listing = fileSystem;
        if (listing)
            changes.append({fileSystem, listing, path});
    }
    return changes;
}

// Returns the file system to work on: the panel's own when it is not remote, otherwise its clone.
// A clone made earlier is reused, so a copy within one remote file system logs in once. Cloning
// runs on a worker to keep the UI thread free.
Task<FileSystemPtr> RemoteOperationSessionViewModel::workingFileSystemAsync(FileSystemPtr panelFileSystem,
                                                                            CancellationToken token) {
    if (!RemoteFileSystems::isRemote(panelFileSystem))
        co_return panelFileSystem;
    for (const auto& [panel, clone] : clones_)
        if (panel.get() == panelFileSystem.get())
            co_return clone;
    auto cloning = WorkerTask::run(nullptr, token, [panelFileSystem, token] {
        return RemoteFileSystems::clone(panelFileSystem, token);
    });
    FileSystemPtr clone = co_await std::move(cloning);
    // Only a clone distinct from the panel's file system is recorded. Whatever stands in clones_
    // is disconnected at the end, and an entry for the panel's own connection would cut off its
    // browsing.
    if (clone && clone.get() != panelFileSystem.get()) {
        clones_.append({panelFileSystem, clone});
        RemoteFileSystems::setTransferOptions(clone, RemoteFileSystems::transferOptionsOf(settings_));
    }
    co_return clone;
}

Task<void> RemoteOperationSessionViewModel::deleteAsync(SessionDialogs& dialogs, CancellationToken token) {
    auto cloning = workingFileSystemAsync(source_, token);
    const FileSystemPtr source = co_await std::move(cloning);
    // A cancel may arrive while the clone is being made. The clone is in clones_ by then, so
    // leaving here still gets it disconnected.
    token.throwIfCancelled();
    auto model = std::make_shared<TransferPreparationViewModel>(
        Loc::tr(QStringLiteral("dialog.delete_progress.title")), settings_.showFtpConversationLog);
    dialogs.showPreparation(model);
    // The model stays alive until the clean-up has cut this callback off.
    TransferPreparationViewModel* shown = model.get();
    RemoteFileSystems::setLogCallback(source, [shown](const QString& line) { shown->appendLogLine(line); });
    // One state serves all items, so what it holds carries over from one entry to the next. Items
    // are deleted one after another, and an exception ends the loop and leaves the rest untouched.
    auto state = std::make_shared<FileOperationsController::DeleteState>();
    for (const FileEntry& item : items_) {
        auto deleting =
            FileOperationsController::deleteEntryWithProgressAsync(source, item, model, state, true, token);
        co_await std::move(deleting);
    }
    model->finish();
    setStatusText(Loc::tr(QStringLiteral("status.deleted"),
                          {{QStringLiteral("items"), Loc::formatItemCount(items_.size())}}));
}

// Needs request_ to be set; runAsync calls it only then. Source and target are cloned in turn,
// with a cancel check after each.
Task<void> RemoteOperationSessionViewModel::transferAsync(SessionDialogs& dialogs, CancellationToken token) {
    auto cloningSource = workingFileSystemAsync(source_, token);
    const FileSystemPtr source = co_await std::move(cloningSource);
    token.throwIfCancelled();
    auto cloningTarget = workingFileSystemAsync(request_->targetFileSystem, token);
    const FileSystemPtr target = co_await std::move(cloningTarget);
    token.throwIfCancelled();
    // The controller reports its status through a callback that may outlive the session.
    TransferController controller(settings_, &dialogs, scheduler_.get(),
                                  whileAlive(this, [this](const QString& text) { setStatusText(text); }));
    // Its flow and run are the session's operations, never those of the main window.
    controller.setOperations(operations_, this);
    // The clones go into a copy. request_ must keep the panels' file systems, because
    // changedDirectories reports them and refreshChanges looks them up in clones_ by pointer.
    TransferRequest request = *request_;
    request.sourceFileSystem = source;
    request.targetFileSystem = target;
    auto performing = controller.performAsync(request, token);
    co_await std::move(performing);
}

Task<void> RemoteOperationSessionViewModel::runAsync(ITransferExecutionDialogs* dialogs) {
    if (!dialogs)
        throw ArgumentNullException(QStringLiteral("dialogs"));
    if (started_)
        co_return;
    // Set before the first suspension, so a second call made while the run waits returns at once.
    started_ = true;
    // The run holds its session when it is shared: the window may go first.
    const std::shared_ptr<RemoteOperationSessionViewModel> keep = weak_from_this().lock();
    SessionDialogs sessionDialogs(this, dialogs);
    if (!cancellation_)
        throw InvalidOperationException(QStringLiteral("RemoteOperationSessionViewModel"));
    // From here to the end of the clean-up: quitting waits for the session and cancels
    // it first, as its own Cancel would, so its window says that it stops.
    OperationScope operation = OperationHost::begin(operations_, this, QStringLiteral("remote_session"));
    if (keep)
        operation.setProgress(keep);
    // The work stops on either cancel, the session's own or the one from the host's operation.
    const CancellationSource linked =
        CancellationSource::createLinked({cancellation_->token(), operation.token()});
    const CancellationToken token = linked.token();

    // Outcomes are stored and handled after the catch blocks, since co_await is not allowed inside
    // a handler and the clean-up has to run in each case.
    std::exception_ptr failure;
    std::exception_ptr unhandled;
    bool cancelled = false;
    try {
        if (request_) {
            auto running = transferAsync(sessionDialogs, token);
            co_await std::move(running);
        } else {
            auto running = deleteAsync(sessionDialogs, token);
            co_await std::move(running);
        }
    } catch (const OperationCanceled&) {
        cancelled = true;
    } catch (...) {
        failure = std::current_exception();
    }
    if (cancelled) {
        setStatusText(cancelledText());
    } else if (failure) {
        const QString message = RemoteErrors::errorMessage(failure);
        setStatusText(message);
        // If showing the message fails, that exception waits in unhandled until the clean-up is
        // done and is rethrown at the very end.
        try {
            auto showing = sessionDialogs.showMessageAsync(Loc::tr(errorTitleKey()), message, std::nullopt, 0,
                                                           -1, MessageIcon::Critical);
            co_await std::move(showing);
        } catch (...) {
            unhandled = std::current_exception();
        }
    }

    // Runs after a failure too, since some entries may have been changed before it. It has to come
    // before the clean-up, because the listings use the clones. A requested cancel skips it.
    if (refresh_ && !cancelRequested_) {
        RefreshDirectories refresh = refresh_;
        const QList<RemoteSessionChange> changes = refreshChanges();
        try {
            auto refreshing = refresh(changes, token);
            co_await std::move(refreshing);
        } catch (...) {
            // The work is done; a panel that could not be refreshed shows the old listing.
        }
    }

    // Clean-up.
    refresh_ = nullptr;
    // The loop suspends at each disconnect, so it walks a copy of the list.
    const auto clones = clones_;
    for (const auto& pair : clones) {
        const FileSystemPtr clone = pair.second;
        // The log callback of a delete holds a bare pointer to the preparation model, so it is
        // removed before that model is released below.
        RemoteFileSystems::setLogCallback(clone, {});
        RemoteFileSystems::setVerificationProgress(clone, {});
        // Uses no cancellation token, so that a cancelled session still disconnects.
        auto disconnecting = WorkerTask::run(nullptr, CancellationToken::none(),
                                             [clone] { RemoteFileSystems::disconnect(clone); });
        co_await std::move(disconnecting);
    }
    // Still set after a delete, or when the run ended before any progress was shown. The progress
    // model, by contrast, is finished but kept, so it can still be read afterwards.
    if (preparation_) {
        preparation_->finish();
        setPreparation(nullptr);
    }
    if (progress_)
        progress_->finish();
    cancellation_.reset();
    // A cancel during the refresh or the clean-up has left the "cancelling" text in place; this
    // replaces it with the final one, even if the work itself had completed.
    if (cancelRequested_)
        setStatusText(cancelledText());
    // Set before the signals, so that a listener already reads isFinished as true and
    // cancelEnabled as false.
    finished_ = true;
    operation.end();
    Q_EMIT isFinishedChanged();
    Q_EMIT cancelEnabledChanged();
    if (unhandled)
        std::rethrow_exception(unhandled);
}

// Only asks the work to stop; runAsync sets the final text once it has unwound. A second request,
// or one after the end, is ignored. The status and flag are set before the token is cancelled, so
// code woken by the cancel already sees them.
void RemoteOperationSessionViewModel::requestCancel() {
    if (!cancelEnabled())
        return;
    setStatusText(Loc::tr(QStringLiteral("dialog.transfer_progress.cancelling")));
    cancelRequested_ = true;
    Q_EMIT isCancelRequestedChanged();
    Q_EMIT cancelEnabledChanged();
    if (cancellation_)
        cancellation_->cancel();
    if (preparation_ && !preparation_->isFinished())
        preparation_->requestCancel();
    if (progress_ && !progress_->isFinished())
        progress_->requestCancel();
}

// Neither pointer is owned. The object lives in runAsync's frame, so the window has to outlast the
// run.
RemoteOperationSessionViewModel::SessionDialogs::SessionDialogs(RemoteOperationSessionViewModel* session,
                                                                ITransferExecutionDialogs* window)
    : session_(session), window_(window) {}

// Clears the other model before setting this one, so preparation and progress are not both set.
// The session is updated before the window is called, which therefore finds it in the new state;
// showProgress does the same the other way round.
void RemoteOperationSessionViewModel::SessionDialogs::showPreparation(
    const std::shared_ptr<TransferPreparationViewModel>& model) {
    session_->setProgress(nullptr);
    session_->setPreparation(model);
    window_->showPreparation(model);
}

void RemoteOperationSessionViewModel::SessionDialogs::showProgress(
    const std::shared_ptr<TransferProgressViewModel>& model) {
    session_->setPreparation(nullptr);
    session_->setProgress(model);
    window_->showProgress(model);
}

Task<int> RemoteOperationSessionViewModel::SessionDialogs::showMessageAsync(
    QString title, QString message, std::optional<QStringList> buttons, int defaultIndex, int cancelIndex,
    MessageIcon icon) {
    // Not a coroutine itself, so the status changes at the call and not when the returned task is
    // awaited. It also has to be read here, before message is moved on to the window.
    if (icon == MessageIcon::Warning || icon == MessageIcon::Critical)
        session_->setStatusText(message);
    return window_->showMessageAsync(std::move(title), std::move(message), std::move(buttons), defaultIndex,
                                     cancelIndex, icon);
}

Task<> RemoteOperationSessionViewModel::SessionDialogs::showFailedTransfersAsync(
    std::shared_ptr<FailedTransfersViewModel> model) {
    return window_->showFailedTransfersAsync(std::move(model));
}

} // namespace qb
