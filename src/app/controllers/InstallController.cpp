/*
 * Asks whether to install, runs the installation and then restarts into the installed copy. Each
 * step waits for the one before it, and a No, a cancellation or a failure ends the flow early. The
 * offered flag is set before the question is awaited, so a second call returns at once even while
 * the first question is still open.
 */
#include "app/controllers/InstallController.h"

#include "app/controllers/ITransferExecutionDialogs.h"
#include "app/services/IAppInstall.h"
#include "app/controllers/IStatusLine.h"
#include "core/Exception.h"
#include "core/ExceptionText.h"
#include "core/loc/Loc.h"

namespace qb {

namespace {

QString catalogText(const char* key, const LocArgs& args = {}) {
    return Loc::tr(QString::fromLatin1(key), args);
}

} // namespace

InstallController::InstallController(IStatusLine* status, ITransferExecutionDialogs* dialogs,
                                     std::shared_ptr<IAppInstall> install, QObject* parent)
    : QObject(parent), status_(status), dialogs_(dialogs), install_(std::move(install)) {
    if (!status)
        throw ArgumentNullException(QStringLiteral("owner"));
    if (!dialogs)
        throw ArgumentNullException(QStringLiteral("dialogs"));
    // Tests the member, because the parameter has already been moved from.
    if (!install_)
        throw ArgumentNullException(QStringLiteral("install"));
}

InstallController::~InstallController() = default;

Task<void> InstallController::offerAsync(CancellationToken token) {
    const std::optional<AppInstallOffer> offer = install_->offer();
    // Without an offer the flag stays unset, so a later call can still ask.
    if (offered_ || !offer)
        co_return;
    offered_ = true;
    // A share in the coroutine's own frame keeps the installer alive while installAsync is
    // awaited.
    std::shared_ptr<IAppInstall> install = install_;
    auto asking = dialogs_->askYesNoAsync(catalogText("dialog.install.title"),
                                          catalogText("dialog.install.offer", {{QStringLiteral("target"), offer->target}}),
                                          MessageIcon::Question);
    const bool yes = co_await std::move(asking);
    if (!yes) {
        status_->showStatus(catalogText("status.install_skipped"), 3.0);
        co_return;
    }
    // The ways out below clear this text, except a restart and a stopping task scope.
    status_->showStatus(catalogText("status.installing"), 0.0);
    std::exception_ptr failure;
    bool cancelled = false;
    try {
        auto installing = install->installAsync(*offer, token);
        co_await std::move(installing);
    } catch (const OperationCanceled&) {
        // A stopping scope passes the cancellation on and ends the flow right here; otherwise only
        // the install was cancelled, and clearing the status line is enough.
        if (TaskScope::isStopping())
            throw;
        cancelled = true;
    } catch (...) {
        // Kept for later, since the error box has to be awaited outside the handler.
        failure = std::current_exception();
    }
    if (cancelled) {
        status_->clearStatus();
        co_return;
    }
    if (failure) {
        status_->clearStatus();
        // The pressed button is not looked at: the flow ends after the box either way.
        auto shown = dialogs_->showMessageAsync(catalogText("dialog.install.title"),
                                                catalogText("dialog.install.error", {{QStringLiteral("error"), exceptionText(failure, QStringLiteral("Exception"))}}),
                                                std::nullopt, 0, -1, MessageIcon::Critical);
        co_await std::move(shown);
        co_return;
    }
    auto launching = install->launchAndQuitAsync(*offer);
    const bool restarting = co_await std::move(launching);
    // A window that stayed open keeps this copy running; the installed one is in place.
    if (!restarting)
        status_->clearStatus();
}

} // namespace qb
