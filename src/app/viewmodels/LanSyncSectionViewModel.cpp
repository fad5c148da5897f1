/*
 * Runs the LAN part of the sync tab: it mirrors the service's status and peers into rows and
 * properties, and turns the user's actions into service calls. Actions run through the settings
 * model's runSyncAsync, which supplies the dialogs, while blocking service calls are moved to a
 * worker. refresh() is where the service's state comes back in, called after operations and by a
 * posted step when the service reports a change. attach() has to supply the settings model before
 * the commands can run, and dispose() disconnects from the service before it cancels the running
 * tasks.
 */
#include "app/viewmodels/LanSyncSectionViewModel.h"

#include "app/viewmodels/Command.h"
#include "app/viewmodels/ILanSectionDialogs.h"
#include "app/viewmodels/ISettingsSyncController.h"
#include "app/viewmodels/ISyncDialogs.h"
#include "app/viewmodels/LanPeerRowViewModel.h"
#include "app/viewmodels/LanTexts.h"
#include "app/viewmodels/OwnedCallback.h"
#include "app/viewmodels/SettingsViewModel.h"
#include "app/viewmodels/SyncStatusProgress.h"
#include "app/viewmodels/UiThreadRelay.h"
#include "app/viewmodels/WorkerTask.h"
#include "core/Exception.h"
#include "core/ExceptionText.h"
#include "core/filesystems/FileSystemException.h"
#include "core/loc/Loc.h"
#include "core/logging/TransferLog.h"
#include "core/scheduling/BlockingWorkPool.h"
#include "network/lan/ILanPairingMode.h"
#include "network/lan/ILanService.h"
#include "network/lan/IPairingSession.h"
#include "network/lan/LanExceptions.h"

#include <QThreadPool>

#include <mutex>
#include <new>

namespace qb {

namespace {

QString catalogText(const char* key, const LocArgs& args = {}) {
    return Loc::tr(QString::fromLatin1(key), args);
}

// Every service call of the section is made with a token that never cancels: only the
// pull can be stopped, and it stops inside the controller.
const CancellationToken never;

// The service's pairing window as a worker opens it, handed to the flow that asked, or
// closed by whichever of the two sees last that the flow has gone.
class PairingOpening {
public:
    // A scope guard for the flow: its destructor calls abandon() however the coroutine ends. After
    // take() there is no stored window, so it closes nothing.
    struct Abandon {
        std::shared_ptr<PairingOpening> opening;
        ~Abandon() { opening->abandon(); }
    };

    // Runs on the worker. The window is stored in mode_ as well as returned, because a flow that
    // ends while waiting never receives the return value.
    std::shared_ptr<ILanPairingMode> open(ILanService& lan) {
        std::shared_ptr<ILanPairingMode> mode = lan.enterPairingMode(never);
        {
            // The lock covers just the decision between handing over and closing. Opening and
            // closing stay outside it, so abandon() on the flow's side does not wait for the
            // service.
            std::lock_guard lock(mutex_);
            if (!abandoned_) {
                mode_ = mode;
                return mode;
            }
        }
        // The flow left while the service was opening the window, and abandon() found nothing to
        // close then, so the worker closes it here.
        close(mode);
        return nullptr;
    }
    // The flow has the window now: closing it is the flow's.
    void take() {
        // Dropping the stored pointer is what keeps a later abandon() from closing a window the
        // flow already owns.
        std::lock_guard lock(mutex_);
        mode_.reset();
    }

private:
    void abandon() {
        std::shared_ptr<ILanPairingMode> left;
        {
            std::lock_guard lock(mutex_);
            // Tells an open() that is still waiting for the service to close its window instead of
            // storing it.
            abandoned_ = true;
            left = std::move(mode_);
        }
        // The close waits for its completion, so it goes to the pool and does not hold up the
        // thread that is unwinding the flow.
        if (left)
            BlockingWorkPool::instance()->start([left] { close(left); });
    }
    static void close(const std::shared_ptr<ILanPairingMode>& mode) {
        if (!mode)
            return;
        try {
            // dispose() may hand back no completion, in which case there is nothing to wait for.
            if (std::shared_ptr<PairingCompletion> completion = mode->dispose())
                completion->wait(CancellationToken());
        } catch (...) {
            // Best effort, as the pairing dialog's own close; the service drops it on stop.
        }
    }

    std::mutex mutex_;
    bool abandoned_ = false;
    std::shared_ptr<ILanPairingMode> mode_;
};

// Wraps the model's progress reporter as the plain function the controller takes; the lambda keeps
// its own copy of the reporter.
ISettingsSyncController::StatusSink statusOf(SettingsViewModel* settings) {
    const SyncStatusProgress progress(settings);
    return [progress](const QString& text) { progress.report(text); };
}

} // namespace

LanSyncSectionViewModel::LanSyncSectionViewModel(ILanService* lan, ISettingsSyncController* sync,
                                                 IDelayScheduler* scheduler,
                                                 std::optional<PairingOptions> pairingOptions,
                                                 QObject* parent)
    : QObject(parent), relay_(std::make_shared<UiThreadRelay>()),
      pairingOptions_(pairingOptions.value_or(PairingOptions::current())) {
    // The Linux credential store also serves shared passwords only from the sealed
    // password cache, so reading them again is offered there as on macOS.
    keychainPlatform_ = true;
    // The arguments are checked before the service handler is connected: a constructor that throws
    // runs no destructor, so nothing would disconnect the handler.
    if (!lan)
        throw ArgumentNullException(QStringLiteral("lan"));
    if (!sync)
        throw ArgumentNullException(QStringLiteral("sync"));
    if (!scheduler)
        throw ArgumentNullException(QStringLiteral("scheduler"));
    lan_ = lan;
    sync_ = sync;
    scheduler_ = scheduler;
    status_ = lan_->status();
    // The service calls this on its own threads, possibly after the section is gone: the
    // handler only posts, and the posted step checks the section is still there.
    const std::weak_ptr<bool> alive = alive_;
    const std::shared_ptr<UiThreadRelay> relay = relay_;
    // The handler captures the relay itself rather than reaching it through the section, so on the
    // service's thread it touches no member.
    changedId_ = lan_->connectChanged([this, alive, relay] {
        relay->post([this, alive] {
            if (alive.lock())
                refresh();
        });
    });
    // No settings model is attached yet, so canChange() is false here; the rows and the switch
    // still take the service's current state.
    refresh();
    // Opening the settings retries a service that another copy of the program held or
    // that is not running.
    if (status_.problem == LanProblem::NotOwner ||
        (status_.state == LanServiceState::Off && status_.problem == LanProblem::None))
        startDetached(retryQuietlyAsync());
}

// dispose() stops new notifications and the tasks; dropping alive_ afterwards makes a refresh that
// is already posted find the section gone.
LanSyncSectionViewModel::~LanSyncSectionViewModel() {
    dispose();
    alive_.reset();
}

// Attaching another model first drops the connection to the earlier one, so its busy changes no
// longer reach this section. The availability update at the end is needed because canChange() is
// false without a model.
void LanSyncSectionViewModel::attach(SettingsViewModel* settings) {
    if (!settings)
        throw ArgumentNullException(QStringLiteral("settings"));
    if (settingsConnection_)
        disconnect(settingsConnection_);
    settings_ = settings;
    settingsConnection_ = connect(settings, &SettingsViewModel::propertyChanged, this,
                                  &LanSyncSectionViewModel::onSettingsChanged);
    updateAvailability();
}

SettingsViewModel* LanSyncSectionViewModel::settings() const {
    return settings_;
}

// IsSyncBusy is the one settings property that the section's availability checks read, so other
// changes are ignored.
void LanSyncSectionViewModel::onSettingsChanged(const QString& name) {
    if (name == QLatin1String("IsSyncBusy"))
        updateAvailability();
}

void LanSyncSectionViewModel::notify(const QString& name) {
    Q_EMIT propertyChanged(name);
}

// Commands are created on first request, so those still null are skipped. The rows are refreshed
// as well because their own commands and switch depend on canChange().
void LanSyncSectionViewModel::updateAvailability() {
    notify(QStringLiteral("CanChangeServing"));
    for (Command* command : {pairCommand_, retryCommand_, removeAllCommand_, refreshPasswordsCommand_})
        if (command)
            command->raiseCanExecuteChanged();
    for (LanPeerRowViewModel* row : std::as_const(rows_))
        row->refresh();
}

void LanSyncSectionViewModel::retranslate() {
    notify(QStringLiteral("HintText"));
    notify(QStringLiteral("ProblemText"));
    notify(QStringLiteral("RefreshPasswordsHint"));
    for (LanPeerRowViewModel* row : std::as_const(rows_))
        row->refresh();
}

void LanSyncSectionViewModel::dispose() {
    if (disposed_)
        return;
    // Set before the tasks are cancelled: tasks that unwind may call refresh(), which then returns
    // at once. It also makes the destructor's second call harmless.
    disposed_ = true;
    lan_->disconnectChanged(changedId_);
    if (settingsConnection_)
        disconnect(settingsConnection_);
    // The window has gone: what its buttons started unwinds now, while the section lives.
    tasks_.cancel();
}

// Brings the rows in line with the service's peers, matched by key. Existing row objects are kept
// and given the newer record, so their commands and a pending switch survive; peers without a row
// get a new one.
void LanSyncSectionViewModel::refresh() {
    if (disposed_)
        return;
    status_ = lan_->status();
    passwordsSelected_ = sync_->passwordsSelected();
    const QList<LanPeerInfo> peers = lan_->peers();
    bool changed = false;

    const auto hasPeer = [&peers](const QString& key) {
        for (const LanPeerInfo& peer : peers)
            if (peer.key == key)
                return true;
        return false;
    };
    // Walks from the end so that taking a row out does not shift the ones still to be visited.
    for (qsizetype i = rows_.size() - 1; i >= 0; --i) {
        if (hasPeer(rows_.at(i)->peer().key))
            continue;
        LanPeerRowViewModel* gone = rows_.takeAt(i);
        // Deletion is deferred because this refresh can be the last step of the row's own unpair
        // command, which is still running.
        gone->deleteLater();
        changed = true;
    }
    for (qsizetype i = 0; i < peers.size(); ++i) {
        const LanPeerInfo& peer = peers.at(i);
        qsizetype found = -1;
        for (qsizetype j = 0; j < rows_.size(); ++j) {
            if (rows_.at(j)->peer().key == peer.key) {
                found = j;
                break;
            }
        }
        if (found < 0) {
            auto* row = new LanPeerRowViewModel(this, peer);
            // Inserted at the peer's place in the service's list, or at the end if the list of
            // rows is shorter.
            rows_.insert(std::min(i, rows_.size()), row);
            changed = true;
            continue;
        }
        LanPeerRowViewModel* row = rows_.at(found);
        row->setPeer(peer);
        if (!row->isShareChangePending())
            row->takeSharePasswords(peer.sharePasswords);
        // Has to follow the two setters above, since neither of them emits a signal.
        row->refresh();
        // Puts the row at the service's position. With rows A, C and peers C, A: at i = 0 C is
        // found at 1 and moved to 0, giving C, A; at i = 1 A is already in place.
        if (found != i && i < rows_.size()) {
            rows_.move(found, i);
            changed = true;
        }
    }
    // Emitted when rows were added, removed or moved. A record that merely changed is announced by
    // its row.
    if (changed)
        Q_EMIT rowsChanged();

    applyServing(status_.serving);
    for (const char* name :
         {"IsEmpty", "ProblemText", "HasProblem", "ShowsRetry", "ShowsRemoveAll", "ShowsRefreshPasswords"})
        notify(QString::fromLatin1(name));
    updateAvailability();
}

// Serves both the user's flip and a refresh; applyingServing_ tells them apart. If the user turns
// serving on and the service stays off, the refresh after the change sets false again, which
// notifies the view but starts no new change.
void LanSyncSectionViewModel::setServing(bool value) {
    if (serving_ == value)
        return;
    serving_ = value;
    if (!applyingServing_)
        startDetached(changeServingAsync(value));
    notify(QStringLiteral("Serving"));
}

// The flag is cleared on an exception too; left set, it would make the user's next flip change the
// switch without ever reaching the service.
void LanSyncSectionViewModel::applyServing(bool value) {
    applyingServing_ = true;
    try {
        setServing(value);
    } catch (...) {
        applyingServing_ = false;
        throw;
    }
    applyingServing_ = false;
}

bool LanSyncSectionViewModel::isBlocked() const {
    return LanProblems::isBlocking(status_.problem);
}

// The common condition for changes: a model is attached, no sync operation is running and no
// blocking problem exists. The rows' commands and their password switch ask it as well.
bool LanSyncSectionViewModel::canChange() const {
    return settings_ && !settings_->isSyncBusy() && !isBlocked();
}

// A section without rows does not count as empty while a blocking problem exists, so the problem
// is not presented as having no paired computers.
bool LanSyncSectionViewModel::isEmpty() const {
    return rows_.isEmpty() && !isBlocked();
}

QString LanSyncSectionViewModel::problemText() const {
    return LanTexts::problemText(status_);
}

// Retry and Remove All belong to different problems, and the status holds one problem at a time,
// so the two are not offered together. NotOwner shows neither; the constructor retries that one
// when the section opens.
bool LanSyncSectionViewModel::showsRetry() const {
    return status_.problem == LanProblem::KeyUnavailable || status_.problem == LanProblem::PortsBusy;
}

bool LanSyncSectionViewModel::showsRemoveAll() const {
    return status_.problem == LanProblem::Broken || status_.problem == LanProblem::NewerFile;
}

// Looks at the stored peer record, not at the row's switch, so a flip that is still pending does
// not count until the service reports it.
bool LanSyncSectionViewModel::showsRefreshPasswords() const {
    if (!keychainPlatform_)
        return false;
    for (const LanPeerRowViewModel* row : rows_)
        if (row->peer().sharePasswords)
            return true;
    return false;
}

QString LanSyncSectionViewModel::hintText() const {
    return catalogText(
        "settings.sync.lan_hint",
        {{QStringLiteral("button"), LanTexts::quoted(catalogText("settings.sync.lan_sync_now"))}});
}

QString LanSyncSectionViewModel::refreshPasswordsHint() const {
    return catalogText(
        "settings.sync.lan_refresh_passwords_hint",
        {{QStringLiteral("button"), LanTexts::quoted(catalogText("settings.sync.lan_refresh_passwords"))}});
}

// Ports in use rule out pairing in addition to what canChange() checks, and a dialog owner is
// needed to show the pairing dialog.
bool LanSyncSectionViewModel::canPair() const {
    return canChange() && dialogOwner_ && status_.problem != LanProblem::PortsBusy;
}

// Leaves out the blocking check that canChange() makes, because a retry is offered for problems
// that may themselves block.
bool LanSyncSectionViewModel::canRetry() const {
    return settings_ && !settings_->isSyncBusy();
}

bool LanSyncSectionViewModel::canRemoveAll() const {
    return settings_ && !settings_->isSyncBusy() && dialogOwner_;
}

bool LanSyncSectionViewModel::canRefreshPasswords() const {
    return settings_ && !settings_->isSyncBusy();
}

// Created on first request; until then updateAvailability() skips it. The other command getters
// work the same way.
Command* LanSyncSectionViewModel::pairCommand() {
    if (!pairCommand_)
        pairCommand_ = makeCommand([this] { return pairAsync(); }, [this] { return canPair(); }, this);
    return pairCommand_;
}

Command* LanSyncSectionViewModel::retryCommand() {
    if (!retryCommand_)
        retryCommand_ = makeCommand([this] { return retryAsync(); }, [this] { return canRetry(); }, this);
    return retryCommand_;
}

Command* LanSyncSectionViewModel::removeAllCommand() {
    if (!removeAllCommand_)
        removeAllCommand_ =
            makeCommand([this] { return removeAllAsync(); }, [this] { return canRemoveAll(); }, this);
    return removeAllCommand_;
}

Command* LanSyncSectionViewModel::refreshPasswordsCommand() {
    if (!refreshPasswordsCommand_)
        refreshPasswordsCommand_ = makeCommand([this] { return refreshPasswordsAsync(); },
                                               [this] { return canRefreshPasswords(); }, this);
    return refreshPasswordsCommand_;
}

// Builds a command that cannot be started again while its run is unfinished. The running flag and
// the command pointer are shared with the run, which may outlast a command that belonged to a
// removed row.
Command* LanSyncSectionViewModel::makeCommand(std::function<Task<void>()> run,
                                              std::function<bool()> canExecute, QObject* parent) {
    auto running = std::make_shared<bool>(false);
    // The run needs the command it belongs to, which does not exist yet, so the holder is filled
    // after construction. QPointer turns null when the command is deleted, which the checks below
    // rely on.
    auto holder = std::make_shared<QPointer<Command>>();
    auto* command = new Command(
        [this, run = std::move(run), running, holder](const QVariant&) {
            *running = true;
            // canExecute now answers false, and this makes the button show it for the length of
            // the run.
            if (*holder)
                (*holder)->raiseCanExecuteChanged();
            // Owned by the section: its window's close ends it. A failure, which only an
            // await that ended in time brings, finds the section there.
            [](LanSyncSectionViewModel* self, std::function<Task<void>()> body, std::shared_ptr<bool> running,
               std::shared_ptr<QPointer<Command>> holder) -> Task<void> {
                std::exception_ptr failure;
                try {
                    // The body is called inside the try, so an exception thrown before its first
                    // suspension is handled like a later one. A cancellation ends the run without
                    // a message.
                    auto task = body();
                    co_await std::move(task);
                } catch (const OperationCanceled&) {
                } catch (...) {
                    failure = std::current_exception();
                }
                *running = false;
                // Without this second signal the button would stay disabled after the run, since
                // the flag alone tells the view nothing.
                if (*holder)
                    (*holder)->raiseCanExecuteChanged();
                // Reported last, when the command can already be used again.
                if (failure)
                    self->reportFailure(failure);
            }(this, run, running, holder);
        },
        [running, canExecute = std::move(canExecute)] { return !*running && canExecute(); }, parent);
    *holder = command;
    return command;
}

// Runs work that no command stands for, such as a flipped switch or the retry on opening. As with
// a command, a cancellation is dropped and other failures are reported.
void LanSyncSectionViewModel::startDetached(Task<void> task) {
    // Owned by the section, as a command's run is.
    [](LanSyncSectionViewModel* self, Task<void> inner) -> Task<void> {
        std::exception_ptr failure;
        try {
            co_await std::move(inner);
        } catch (const OperationCanceled&) {
        } catch (...) {
            failure = std::current_exception();
        }
        if (failure)
            self->reportFailure(failure);
    }(this, std::move(task));
}

// Writes the failure to the log and then asks the view for a message box. The log entry is the
// section title, a colon and the message; a log set on the section is used before the shared one.
void LanSyncSectionViewModel::reportFailure(const std::exception_ptr& failure) {
    const QString title = catalogText("settings.section.sync_lan");
    const QString message = exceptionText(failure, QStringLiteral("unknown error"));
    TransferLog& log = log_ ? *log_ : TransferLog::shared();
    log.write(title + QStringLiteral(": ") + message, QStringLiteral("error"));
    Q_EMIT messageRequested(MessageRequest{title, message, MessageIcon::Critical, std::nullopt});
}

// Sorts an exception into the error code that selects the user's text: a LAN exception brings its
// own code, a file system exception counts as storage, and anything else, including a null
// pointer, is Unknown.
LanError LanSyncSectionViewModel::errorOf(const std::exception_ptr& error) {
    if (!error)
        return LanError::Unknown;
    try {
        std::rethrow_exception(error);
    } catch (const LanSyncException& e) {
        return e.error();
    } catch (const FileSystemException&) {
        return LanError::Storage;
    } catch (...) {
        return LanError::Unknown;
    }
}

// Called with null when the worker returned no pairing window without throwing; that case falls
// through to the same text as an unrecognised exception.
QString LanSyncSectionViewModel::pairingOpenError(const std::exception_ptr& error) {
    try {
        if (error)
            std::rethrow_exception(error);
    } catch (const LanSyncException& e) {
        return LanTexts::pairingError(e.error(), std::nullopt);
    } catch (const FileSystemException&) {
        return catalogText("pairing.failed.storage");
    } catch (...) {
    }
    return catalogText("pairing.failed.unavailable");
}

// Runs one service change on a worker and answers whether it was made. A failure is shown to the
// user here and becomes false, so callers need no handler of their own for it.
Task<bool> LanSyncSectionViewModel::changeAsync(std::function<void()> action, QString title,
                                                ISyncDialogs& dialogs) {
    std::exception_ptr failure;
    try {
        auto work = WorkerTask::run(this, {}, std::move(action));
        co_await std::move(work);
        co_return true;
    } catch (const OperationCanceled&) {
        // A cancellation is passed on, since it is neither a failed change nor something to show
        // in a message.
        throw;
    } catch (...) {
        failure = std::current_exception();
    }
    // Shown after the handler because C++ does not allow co_await inside a catch block; the stored
    // exception carries the error across.
    auto showing =
        dialogs.showMessageAsync(title, LanTexts::actionError(errorOf(failure)), MessageIcon::Warning);
    co_await std::move(showing);
    co_return false;
}

// --- Operations --------------------------------------------------------------------------

Task<void> LanSyncSectionViewModel::syncNowAsync(LanPeerRowViewModel* row) {
    if (!row)
        throw ArgumentNullException(QStringLiteral("row"));
    SettingsViewModel* settings = settings_;
    if (!settings || !canChange())
        co_return;
    // The row may be deleted by a refresh before the settings window gets to the operation, so it
    // is tracked rather than held as a plain pointer.
    QPointer<LanPeerRowViewModel> target(row);
    // The operation is handed to the settings window, which may run it after the section has gone.
    auto running = settings->runSyncAsync(
        whileAlive(this,
                   [this, target](SettingsViewModel& model, ISyncDialogs& dialogs, CancellationToken token)
                       -> Task<void> { return syncNowOperation(target, model, dialogs, std::move(token)); }),
        true);
    co_await std::move(running);
    // Picks up the record the service holds after the pull, such as a new last-sync date.
    refresh();
}

Task<void> LanSyncSectionViewModel::syncNowOperation(QPointer<LanPeerRowViewModel> row,
                                                     SettingsViewModel& model, ISyncDialogs& dialogs,
                                                     CancellationToken token) {
    // The row was removed while the operation waited for its turn, so there is no peer left to
    // pull from.
    if (!row)
        co_return;
    // The peer is passed by value, so the pull does not depend on the row staying alive.
    auto pulling = sync_->syncFromPeerAsync(model, dialogs, row->peer(), statusOf(&model), token);
    co_await std::move(pulling);
}

Task<void> LanSyncSectionViewModel::unpairAsync(LanPeerRowViewModel* row) {
    if (!row)
        throw ArgumentNullException(QStringLiteral("row"));
    SettingsViewModel* settings = settings_;
    if (!settings || !dialogOwner_ || !canChange())
        co_return;
    // Copied because the row may be deleted while the question is open; the operation then needs
    // just the name and the key.
    const LanPeerInfo peer = row->peer();
    auto running =
        runOperationAsync(*settings, [peer](LanSyncSectionViewModel& section, ISyncDialogs& dialogs) {
            return section.unpairOperation(peer, dialogs);
        });
    co_await std::move(running);
}

Task<void> LanSyncSectionViewModel::unpairOperation(LanPeerInfo peer, ISyncDialogs& dialogs) {
    const QString title = catalogText("sync.lan.unpair_title");
    auto asking = dialogOwner_->confirmAsync(
        title, catalogText("sync.lan.unpair_prompt", {{QStringLiteral("name"), peer.name}}),
        catalogText("sync.lan.unpair_confirm"));
    const bool confirmed = co_await std::move(asking);
    if (!confirmed)
        co_return;
    // The action runs on a worker, so it gets copies of the service pointer and the key and does
    // not reach into the section.
    ILanService* lan = lan_;
    const QString key = peer.key;
    auto changing = changeAsync([lan, key] { lan->removePeer(key, never); }, title, dialogs);
    co_await std::move(changing);
}

Task<void> LanSyncSectionViewModel::changeSharePasswordsAsync(LanPeerRowViewModel* row, bool value) {
    if (!row)
        throw ArgumentNullException(QStringLiteral("row"));
    // The operation is handed to the settings window's runner. This task is the
    // section's: an await that ends because its window closes ends while it lives, so
    // the handler below finds it there; the row may have gone with a refresh.
    QPointer<LanPeerRowViewModel> target(row);
    // Stays false unless the service made the change: not allowed, declined in the question,
    // failed and cancelled all leave it so. It is shared because the operation runs in the
    // settings window's runner.
    auto applied = std::make_shared<bool>(false);
    std::exception_ptr failure;
    try {
        SettingsViewModel* settings = settings_;
        // When the change is not allowed now, nothing runs and the code below puts the switch
        // back.
        if (settings && dialogOwner_ && canChange()) {
            const LanPeerInfo peer = row->peer();
            auto running = settings->runSyncAsync(
                [this, peer, value, applied](SettingsViewModel&, ISyncDialogs& dialogs, CancellationToken)
                    -> Task<void> { return sharePasswordsOperation(peer, value, dialogs, applied); },
                false);
            co_await std::move(running);
        }
    } catch (...) {
        // Catches cancellations as well, so that the pending flag is cleared and the switch
        // restored in that case too.
        failure = std::current_exception();
    }
    if (target) {
        // Both steps precede refresh(), which takes the stored flag only for rows without a
        // pending change. If the user turns sharing on and declines the question, applied is
        // false, the switch goes back to off and the refresh then confirms the service's value.
        target->clearShareChangePending();
        if (!*applied)
            target->restoreSharePasswords(!value);
    }
    refresh();
    // Rethrown after the clean-up so that startDetached() reports it, or drops it if it is a
    // cancellation.
    if (failure)
        std::rethrow_exception(failure);
}

Task<void> LanSyncSectionViewModel::sharePasswordsOperation(LanPeerInfo peer, bool value,
                                                            ISyncDialogs& dialogs,
                                                            std::shared_ptr<bool> applied) {
    const QString title = catalogText("sync.lan.share_passwords_title");
    // Only turning sharing on asks first; turning it off goes straight to the service.
    if (value) {
        auto asking = dialogOwner_->confirmAsync(
            title, catalogText("sync.lan.share_passwords_prompt", {{QStringLiteral("name"), peer.name}}),
            catalogText("sync.lan.share_passwords_confirm"));
        const bool confirmed = co_await std::move(asking);
        if (!confirmed)
            co_return;
    }
    ILanService* lan = lan_;
    const QString key = peer.key;
    auto changing =
        changeAsync([lan, key, value] { lan->setSharePasswords(key, value, never); }, title, dialogs);
    *applied = co_await std::move(changing);
}

Task<void> LanSyncSectionViewModel::changeServingAsync(bool value) {
    // The operation is handed to the settings window's runner; this task is the
    // section's, which is there for the handler below however the await ended.
    std::exception_ptr failure;
    try {
        SettingsViewModel* settings = settings_;
        // If the change is not allowed, the refresh below puts the switch back to the service's
        // value.
        if (settings && canChange()) {
            auto running = settings->runSyncAsync(
                [this, value](SettingsViewModel&, ISyncDialogs& dialogs, CancellationToken) -> Task<void> {
                    return servingOperation(value, dialogs);
                },
                false);
            co_await std::move(running);
        }
    } catch (...) {
        failure = std::current_exception();
    }
    // The switch shows the service's value again, changed or not.
    refresh();
    if (failure)
        std::rethrow_exception(failure);
}

Task<void> LanSyncSectionViewModel::servingOperation(bool value, ISyncDialogs& dialogs) {
    ILanService* lan = lan_;
    // The answer of changeAsync() is not needed: the refresh in changeServingAsync() shows the
    // service's value either way.
    auto changing = changeAsync([lan, value] { lan->setServing(value, never); },
                                catalogText("settings.section.sync_lan"), dialogs);
    co_await std::move(changing);
}

Task<void> LanSyncSectionViewModel::pairAsync() {
    SettingsViewModel* settings = settings_;
    if (!settings || !dialogOwner_)
        co_return;
    auto running = runOperationAsync(*settings, [](LanSyncSectionViewModel& section, ISyncDialogs& dialogs) {
        return section.pairOperation(dialogs);
    });
    co_await std::move(running);
}

// Opens the service's pairing window on a worker, shows the dialog over a model of it and closes
// the window again. Responsibility for closing moves from the worker's opening object to this flow
// and then to the pairing model.
Task<void> LanSyncSectionViewModel::pairOperation(ISyncDialogs& dialogs) {
    ILanService* lan = lan_;
    std::shared_ptr<ILanPairingMode> mode;
    std::exception_ptr refused;
    // A window that closes while the service opens its pairing window leaves nobody to
    // close that one but the worker that opened it.
    const auto opening = std::make_shared<PairingOpening>();
    const PairingOpening::Abandon abandon{opening};
    try {
        auto entering = WorkerTask::run(this, {}, [lan, opening] { return opening->open(*lan); });
        mode = co_await std::move(entering);
        // Reached only when the await delivered the window. From here the guard's abandon() has
        // nothing left to close.
        opening->take();
    } catch (const OperationCanceled&) {
        // Leaving by the exception destroys the guard, which closes the window or leaves that to
        // the worker still opening it.
        throw;
    } catch (...) {
        refused = std::current_exception();
    }
    // Either the service threw or it gave no window; both end with a message and no dialog.
    if (refused || !mode) {
        auto showing = dialogs.showMessageAsync(catalogText("pairing.title"), pairingOpenError(refused),
                                                MessageIcon::Warning);
        co_await std::move(showing);
        co_return;
    }
    auto pairing = std::make_shared<PairingViewModel>(mode, scheduler_, pairingOptions_);
    std::exception_ptr failure;
    try {
        ILanSectionDialogs* owner = dialogOwner_;
        auto showing = owner->showPairingAsync(pairing);
        co_await std::move(showing);
    } catch (...) {
        // Kept rather than thrown on, so that the pairing window is closed before the failure
        // leaves this method.
        failure = std::current_exception();
    }
    // Whatever the dialog did, the service's pairing window closes with the model, also
    // when the settings window has closed meanwhile: the close is plain code, and only the
    // wait for it ends with the window.
    QFuture<void> closing = pairing->dispose();
    co_await closing;
    if (failure)
        std::rethrow_exception(failure);
}

Task<void> LanSyncSectionViewModel::retryAsync() {
    SettingsViewModel* settings = settings_;
    // Without a settings model there is no runner and no dialogs, so the status is merely read
    // again.
    if (!settings) {
        refresh();
        co_return;
    }
    // Remembered before the retry, because the refresh that follows it overwrites status_.
    const LanProblem remembered = status_.problem;
    auto running =
        runOperationAsync(*settings, [remembered](LanSyncSectionViewModel& section, ISyncDialogs& dialogs) {
            return section.retryOperation(remembered, dialogs);
        });
    co_await std::move(running);
}

Task<void> LanSyncSectionViewModel::retryOperation(LanProblem remembered, ISyncDialogs& dialogs) {
    auto retrying = retryQuietlyAsync();
    co_await std::move(retrying);
    // The service's change handler only posts its refresh, so status_ may still be the old one
    // here; the comparison below needs the current one.
    refresh();
    // A message appears only if the same problem is still there. PortsBusy before and after shows
    // it; PortsBusy turning into None or KeyUnavailable does not, as the refreshed section already
    // shows the new state.
    if (remembered == LanProblem::None || status_.problem != remembered)
        co_return;
    auto showing = dialogs.showMessageAsync(catalogText("settings.section.sync_lan"),
                                            LanTexts::problemText(status_), MessageIcon::Warning);
    co_await std::move(showing);
}

Task<void> LanSyncSectionViewModel::removeAllAsync() {
    SettingsViewModel* settings = settings_;
    // Offered exactly for the problems that block everything else, so CanChange is not asked.
    if (!settings || !dialogOwner_)
        co_return;
    auto running = runOperationAsync(*settings, [](LanSyncSectionViewModel& section, ISyncDialogs& dialogs) {
        return section.removeAllOperation(dialogs);
    });
    co_await std::move(running);
}

// The shared path for pairing, unpairing, retrying and removing all: the operation runs in the
// settings window's runner with its dialogs, and the section is refreshed afterwards.
Task<void> LanSyncSectionViewModel::runOperationAsync(
    SettingsViewModel& settings,
    std::function<Task<void>(LanSyncSectionViewModel&, ISyncDialogs&)> operation) {
    // The operation is handed to the settings window, which may run it after the section has gone.
    auto running = settings.runSyncAsync(
        whileAlive(this,
                   [this, operation = std::move(operation)](SettingsViewModel&, ISyncDialogs& dialogs,
                                                            CancellationToken) -> Task<void> {
                       return operation(*this, dialogs);
                   }),
        false);
    co_await std::move(running);
    // Takes over what the operation changed without waiting for the service's own notification.
    // After dispose() it does nothing.
    refresh();
}

Task<void> LanSyncSectionViewModel::removeAllOperation(ISyncDialogs& dialogs) {
    const QString title = catalogText("sync.lan.remove_all_title");
    auto asking = dialogOwner_->confirmAsync(title, catalogText("sync.lan.remove_all_prompt"),
                                             catalogText("sync.lan.unpair_confirm"));
    const bool confirmed = co_await std::move(asking);
    // Without a confirmation the service is not called and the pairings stay as they are.
    if (!confirmed)
        co_return;
    ILanService* lan = lan_;
    auto changing = changeAsync([lan] { lan->removeAll(never); }, title, dialogs);
    co_await std::move(changing);
}

Task<void> LanSyncSectionViewModel::refreshPasswordsAsync() {
    SettingsViewModel* settings = settings_;
    if (!settings)
        co_return;
    ISettingsSyncController* sync = sync_;
    // The operation uses the controller and the model it is given, not the section, so it captures
    // no pointer to the section and needs no whileAlive() guard.
    auto running = settings->runSyncAsync(
        [sync](SettingsViewModel& model, ISyncDialogs& dialogs, CancellationToken) -> Task<void> {
            return sync->refreshSharedPasswordsAsync(dialogs, statusOf(&model));
        },
        false);
    co_await std::move(running);
}

// Asks the service to start again on a worker. A failed attempt does not reach the caller, so
// whether the retry helped has to be read from the status afterwards.
Task<void> LanSyncSectionViewModel::retryQuietlyAsync() {
    ILanService* lan = lan_;
    try {
        auto retrying = WorkerTask::run(this, {}, [lan] { lan->retry(never); });
        co_await std::move(retrying);
    } catch (const std::bad_alloc&) {
        // Running out of memory is the one failure passed on, because the service's status would
        // not tell of it.
        throw;
    } catch (...) {
        // A retry that fails leaves the problem in the status, which the banner shows.
    }
}

} // namespace qb
