/*
 * Takes an application update from the check through the question, the download and the
 * installation to the hint that a restart is needed. checkAsync admits one run at a time,
 * runCheckAsync decides what follows each step, and downloadAndInstallAsync returns its failure as
 * a value, so that the reporting stays in runCheckAsync. A silent check says nothing when the
 * application is not installed, is up to date or the check fails, but an available update is asked
 * about in either mode.
 */
#include "app/controllers/UpdatesController.h"

#include "app/AppInfo.h"
#include "app/controllers/IStatusLine.h"
#include "app/controllers/ITransferExecutionDialogs.h"
#include "app/services/IAppUpdates.h"
#include "app/services/OperationHost.h"
#include "app/viewmodels/TransferPreparationViewModel.h"
#include "core/Exception.h"
#include "core/ExceptionText.h"
#include "core/loc/Loc.h"

#include <QLocale>
#include <QThread>

namespace qb {

namespace {

QString catalogText(const char* key, const LocArgs& args = {}) {
    return Loc::tr(QString::fromLatin1(key), args);
}

} // namespace

UpdatesController::UpdatesController(IStatusLine* status, ITransferExecutionDialogs* dialogs,
                                     std::shared_ptr<IAppUpdates> updates, QObject* parent)
    : QObject(parent), status_(status), dialogs_(dialogs), updates_(std::move(updates)) {
    if (!status)
        throw ArgumentNullException(QStringLiteral("owner"));
    if (!dialogs)
        throw ArgumentNullException(QStringLiteral("dialogs"));
    // Tests the member, because the parameter has been moved from by now.
    if (!updates_)
        throw ArgumentNullException(QStringLiteral("updates"));
}

UpdatesController::~UpdatesController() = default;

// Both values are read when a download begins, so a change applies from the next download on.
void UpdatesController::setOperations(OperationHost* host, QObject* owner) {
    operations_ = host;
    operationOwner_ = owner;
}

Task<void> UpdatesController::checkAsync(CancellationToken token, bool silent) {
    // The flag covers the whole flow, dialogs and download included. A second call in that time
    // returns at once and is not queued.
    if (busy_)
        co_return;
    busy_ = true;
    // Made once with its window, this controller lives in the window's scope: an await
    // that ends because the window closes ends while both are still there.
    try {
        // The flag is reset on the normal way out and on the way through an exception; left set,
        // it would turn away every later check.
        auto running = runCheckAsync(std::move(token), silent);
        co_await std::move(running);
    } catch (...) {
        busy_ = false;
        throw;
    }
    busy_ = false;
}

Task<void> UpdatesController::runCheckAsync(CancellationToken token, bool silent) {
    if (!updates_->isInstalled()) {
        if (!silent) {
            auto shown = showInformationAsync(catalogText("dialog.updates.not_installed"), int(MessageIcon::Information));
            co_await std::move(shown);
        }
        co_return;
    }
    status_->showStatus(catalogText("status.updates_checking"), 0.0);
    // A local share keeps the service alive across the await.
    std::shared_ptr<IAppUpdates> updates = updates_;
    std::optional<AppUpdateInfo> update;
    std::exception_ptr failure;
    try {
        auto checking = updates->checkAsync(token);
        update = co_await std::move(checking);
        // Covers a check that returns normally although the token was cancelled meanwhile.
        token.throwIfCancelled();
    } catch (...) {
        // While the scope is stopping, the coroutine has to unwind without touching the status
        // line or opening a dialog.
        if (TaskScope::isStopping())
            throw;
        // Stored for the code below, since co_await is not allowed inside a handler.
        failure = std::current_exception();
    }
    if (failure) {
        if (silent) {
            status_->clearStatus();
        } else if (isCancellation(failure)) {
            status_->showStatus(catalogText("status.updates_cancelled"), 3.0);
        } else {
            auto reported = reportErrorAsync(failure);
            co_await std::move(reported);
        }
        co_return;
    }
    status_->clearStatus();
    if (!update) {
        if (!silent) {
            auto shown = showInformationAsync(catalogText("dialog.updates.up_to_date", {{QStringLiteral("version"), AppInfo::version()}}),
                                              int(MessageIcon::Information));
            co_await std::move(shown);
        }
        co_return;
    }
    // An update can be reported without a version; the question then names only the current one.
    const QString question =
        update->version ? catalogText("dialog.updates.available", {{QStringLiteral("version"), *update->version},
                                                          {QStringLiteral("current"), AppInfo::version()}})
                        : catalogText("dialog.updates.available_store", {{QStringLiteral("current"), AppInfo::version()}});
    auto asking = dialogs_->askYesNoAsync(catalogText("dialog.updates.title"), question, MessageIcon::Question);
    const bool yes = co_await std::move(asking);
    if (!yes) {
        status_->showStatus(catalogText("status.updates_skipped"), 3.0);
        co_return;
    }
    auto installing = downloadAndInstallAsync(*update, token);
    const UpdateInstallOutcome outcome = co_await std::move(installing);
    const std::exception_ptr error = outcome.error;
    // True once applyAndRestartAsync has announced a restart; a hint or a report would then be
    // pointless.
    if (restarting_)
        co_return;
    if (!error) {
        auto offered = offerRestartAsync();
        co_await std::move(offered);
    } else if (isCancellation(error)) {
        status_->showStatus(catalogText("status.updates_cancelled"), 3.0);
    } else {
        auto reported = reportErrorAsync(error);
        co_await std::move(reported);
    }
}

// Downloads and installs with a progress window. A failure in either step is caught and returned,
// so the window's model is finished on both ways out; a null error means success. Three cancels
// meet in the linked source: the caller's token, the registered operation and the window's own
// button.
Task<UpdateInstallOutcome> UpdatesController::downloadAndInstallAsync(AppUpdateInfo update,
                                                                      CancellationToken token) {
    OperationScope operation =
        OperationHost::begin(operations_, operationOwner_, QStringLiteral("update_download"));
    CancellationSource linked = CancellationSource::createLinked({token, operation.token()});
    auto model = std::make_shared<TransferPreparationViewModel>(catalogText("dialog.updates.title"), false);
    model->setMessage(catalogText("status.updates_downloading", {{QStringLiteral("percent"), QLocale().toString(0)}}));
    model->setDetails(catalogText("dialog.updates.installing_app"));
    model->setProgress(0, 100);
    QObject::connect(model.get(), &TransferPreparationViewModel::cancelRequested, model.get(),
                     [linked]() mutable { linked.cancel(); });
    dialogs_->showPreparation(model);
    operation.setProgress(model);

    // Held weakly, because the service may keep the progress callback longer than the window needs
    // its model.
    std::weak_ptr<TransferPreparationViewModel> watched = model;
    // Progress reaches the window on the UI thread, whichever thread reports it: a report
    // from another thread is posted to this controller, and Qt drops one that arrives
    // after it has gone with its window. A report after the window closed shows a text
    // nobody sees.
    auto show = [this, watched](int percent) {
        const QString text = catalogText("status.updates_downloading", {{QStringLiteral("percent"), QLocale().toString(percent)}});
        status_->showStatus(text, 0.0);
        if (auto working = watched.lock()) {
            // After a Cancel the message and details are left as they are, and only the bar moves
            // on.
            if (!working->isCancelRequested()) {
                working->setMessage(text);
                working->setDetails(catalogText("dialog.updates.installing_app"));
            }
            working->setProgress(percent, 100);
        }
    };
    auto progress = [this, show](int percent) {
        if (QThread::currentThread() == thread())
            show(percent);
        else
            QMetaObject::invokeMethod(
                this, [show, percent] { show(percent); }, Qt::QueuedConnection);
    };

    std::exception_ptr error;
    std::shared_ptr<IAppUpdates> updates = updates_;
    try {
        auto downloading = updates->downloadAsync(update, progress, linked.token());
        co_await std::move(downloading);
        // A download that ends normally in spite of a Cancel must not lead to an installation.
        linked.token().throwIfCancelled();
        // Only the download counts as a registered operation. The installation starts after its
        // end and gets no token, so the linked source cannot stop it.
        operation.end();
        status_->showStatus(catalogText("status.updates_installing"), 0.0);
        if (!model->isCancelRequested()) {
            model->setMessage(catalogText("status.updates_installing"));
            model->setDetails(catalogText("dialog.updates.installing_app"));
        }
        // The installation reports no percentage, so the scale of 100 used for the download is
        // given up.
        model->setProgress(0, 0);
        auto applying = updates->applyAndRestartAsync(update);
        const bool restarted = co_await std::move(applying);
        restarting_ = restarted;
    } catch (...) {
        error = std::current_exception();
    }
    model->finish();
    co_return UpdateInstallOutcome{error};
}

// Reached when the installation succeeded but did not restart the application; it only tells the
// user and restarts nothing itself.
Task<void> UpdatesController::offerRestartAsync() {
    status_->clearStatus();
    auto shown = showInformationAsync(catalogText("dialog.updates.restart_needed"), int(MessageIcon::Information));
    co_await std::move(shown);
}

// Clears the status line first, as a checking or downloading text would otherwise remain behind
// the message.
Task<void> UpdatesController::reportErrorAsync(std::exception_ptr error) {
    status_->clearStatus();
    auto shown = showInformationAsync(catalogText("dialog.updates.error", {{QStringLiteral("error"), exceptionText(error, QStringLiteral("Exception"))}}),
                                      int(MessageIcon::Critical));
    co_await std::move(shown);
}

// The messages of this controller share one title through this method. The icon travels as an int
// and is cast back, so callers must pass a value of MessageIcon.
Task<void> UpdatesController::showInformationAsync(QString text, int icon) {
    auto shown = dialogs_->showMessageAsync(catalogText("dialog.updates.title"), text, std::nullopt, 0, -1,
                                            static_cast<MessageIcon>(icon));
    co_await std::move(shown);
}

} // namespace qb
