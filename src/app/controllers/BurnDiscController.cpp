// Burn to Disc: the options, the disc looked at again right before writing, and the
// burn behind its progress window.

#include "app/controllers/BurnDiscController.h"

#include "app/controllers/IBurnDiscDialogs.h"
#include "app/controllers/IFunctionWindow.h"
#include "app/controllers/ITransferDialogs.h"
#include "app/services/OperationHost.h"
#include "app/viewmodels/BurnDiscViewModel.h"
#include "app/viewmodels/BurnProgressViewModel.h"
#include "app/viewmodels/DiscBurnMessages.h"
#include "app/viewmodels/FilePanelViewModel.h"
#include "app/viewmodels/UiThreadRelay.h"
#include "app/viewmodels/WorkerTask.h"
#include "core/Exception.h"
#include "core/burning/DiscBurners.h"
#include "core/burning/DiscCapacity.h"
#include "core/burning/IDiscBurner.h"
#include "core/configuration/GeneralSettings.h"
#include "core/loc/Loc.h"
#include "core/scheduling/IDelayScheduler.h"

namespace qb {

namespace {

// The label of last resort, for a panel at the root of its file system.
const QString productName = QStringLiteral("QuillBarrow");

// Turns a verdict other than Fits into the exception to throw; only TooLarge carries sizes. Busy
// and NotWritable end as the same error. There is no default case, so a compiler can warn when a
// verdict is added.
DiscBurnException capacityError(const DiscCapacityCheck& check) {
    switch (check.verdict) {
    case DiscCapacityVerdict::NoMedia:
        return DiscBurnException::ofKind(DiscBurnErrorKind::NoMedia);
    case DiscCapacityVerdict::TooLarge:
        return DiscBurners::tooLarge(check.requiredBytes, check.freeBytes);
    case DiscCapacityVerdict::Busy:
    case DiscCapacityVerdict::NotWritable:
    case DiscCapacityVerdict::Fits:
        break;
    }
    return DiscBurnException::ofKind(DiscBurnErrorKind::NotWritable);
}

} // namespace

BurnDiscController::BurnDiscController(IFunctionWindow* window, ITransferDialogs* dialogs,
                                       IBurnDiscDialogs* functionDialogs, QObject* parent)
    : QObject(parent), frame_(window, dialogs), functionDialogs_(functionDialogs) {
    // Only this argument is checked here; the other two go to frame_, which is built before this
    // body runs.
    if (!functionDialogs)
        throw ArgumentNullException(QStringLiteral("functionDialogs"));
}

// Made once and kept, so later burns share one burner unless setBurner replaces it.
std::shared_ptr<IDiscBurner> BurnDiscController::burner() {
    if (!burner_)
        burner_ = DiscBurners::createDefault();
    return burner_;
}

QString BurnDiscController::defaultBurnLabel(const FilePanelViewModel& panel,
                                             const QList<FileEntry>& entries) {
    if (entries.size() == 1 && entries.first().isDir())
        return entries.first().name;
    const QChar separator = panel.fileSystem() ? panel.fileSystem()->separator() : QLatin1Char('/');
    QString path = panel.path();
    // Separators are stripped at both ends before the last name is taken: "/data/photos/" becomes
    // "data/photos", the last separator is at 4, and the text from 5 is "photos". A path of one
    // name has no separator left, so lastIndexOf gives -1 and the whole name is taken. "/" becomes
    // empty and falls back to the product name.
    while (path.startsWith(separator))
        path.remove(0, 1);
    while (path.endsWith(separator))
        path.chop(1);
    const QString last = path.mid(path.lastIndexOf(separator) + 1);
    return last.isEmpty() ? productName : last;
}

// Runs from the options dialog to the closed progress window as one coroutine; only the disc
// inspection and the burn go to worker tasks. From the moment the progress window opens, a burn
// error is shown in that window and not in a box of its own.
Task<void> BurnDiscController::burnDiscAsync() {
    FilePanelViewModel* panel = frame_.window()->activePanel();
    if (!panel)
        co_return;
    const QList<FileEntry> entries = FunctionFlowFrame::entrySetOf(*panel);
    if (entries.isEmpty())
        co_return;
    const FileSystemPtr fileSystem = panel->fileSystem();
    if (!fileSystem || !fileSystem->capabilities().local) {
        auto refusal = frame_.dialogs()->showMessageAsync(Loc::tr(QStringLiteral("error.burn")),
                                                          Loc::tr(QStringLiteral("error.burn_local_only")),
                                                          std::nullopt, 0, -1, MessageIcon::Warning);
        co_await std::move(refusal);
        frame_.dialogs()->restoreActivePanelFocus();
        co_return;
    }
    const GeneralSettings& general = *frame_.window()->generalSettings();
    const std::shared_ptr<IDiscBurner> discBurner = burner();
    // Set before the options are made, then read back from the burner for both the dialog and the
    // request, so the two carry what the burner holds and not the raw setting.
    discBurner->setSpareAreas(general.burnBdSpareAreas);
    auto options = std::make_shared<BurnDiscViewModel>(
        discBurner, fileSystem, entries, defaultBurnLabel(*panel, entries), general.burnVerifyData);
    options->setSpareAreas(discBurner->spareAreas());
    // Not awaited: the dialog opens while the model is still initializing.
    auto initializing = options->initializeAsync();
    Q_UNUSED(initializing);
    auto showing = functionDialogs_->showBurnDiscAsync(options);
    const bool accepted = co_await std::move(showing);
    // Checks still running are of no use once the dialog is answered, whichever way.
    options->cancelChecks();
    const std::optional<DiscDrive> drive = options->selectedDrive();
    const std::optional<DiscImageEstimate> estimate = options->estimate();
    // Drive and estimate are dereferenced below, so a missing one ends the flow even after an
    // accepted dialog.
    if (!accepted || !options->canBurn() || !drive || !estimate) {
        frame_.dialogs()->restoreActivePanelFocus();
        co_return;
    }
    // The worker gets its own copy of these values and never reads the options model.
    DiscBurnRequest request;
    request.drive = *drive;
    request.sourcePaths = options->sourcePaths();
    request.label = options->sanitizedLabel();
    request.verify = options->verify();
    request.eject = options->eject();
    request.speed = options->selectedSpeed();
    request.spareAreas = discBurner->spareAreas();
    const QString mediaType = options->media() ? options->media()->typeName : QString(QLatin1String(""));
    auto progress = std::make_shared<BurnProgressViewModel>(
        request.label, drive->name, mediaType, request.speed, *estimate, request.verify, request.eject);
    OperationScope operation = frame_.window()->beginOperation(QStringLiteral("burn"));
    operation.setProgress(progress);
    // Two ways to cancel meet in this source: the operation's own token and the cancel request of
    // the progress window.
    auto cancellation =
        std::make_shared<CancellationSource>(CancellationSource::createLinked({operation.token()}));
    connect(progress.get(), &BurnProgressViewModel::cancelRequested, this,
            [cancellation] { cancellation->cancel(); });
    // Started here but awaited only at the end, so the window is up during the burn and can go on
    // showing its result.
    auto window = functionDialogs_->showBurnProgressAsync(progress);
    DelayHandle ticking;
    // The timer holds the model weakly, so a tick that comes late finds nothing and does not keep
    // it alive.
    if (scheduler_)
        ticking = scheduler_->schedulePeriodic(std::chrono::seconds(1), [weak = std::weak_ptr(progress)] {
            if (const auto model = weak.lock())
                model->tick();
        });

    const CancellationToken token = cancellation->token();
    auto relay = std::make_shared<UiThreadRelay>();
    // The burner calls this from its worker; the relay carries each report over to the UI thread,
    // where the model may be touched.
    const ProgressSink<DiscBurnProgress> report =
        [relay, weak = std::weak_ptr(progress)](const DiscBurnProgress& p) {
            relay->post([weak, p] {
                if (const auto model = weak.lock())
                    model->report(p);
            });
        };
    // C++ allows no co_await inside a catch block, so the outcome is only recorded there and dealt
    // with after the flush.
    std::exception_ptr failure;
    bool cancelled = false;
    try {
        // The medium is looked at again right before writing: it may have changed.
        auto inspect =
            WorkerTask::run(this, token, [discBurner, drive = request.drive](const CancellationToken& token) {
                return discBurner->inspectMedia(drive, token);
            });
        const DiscMedia media = co_await std::move(inspect);
        // Compares the image size estimated for the dialog with the disc as it is now. A misfit is
        // thrown into the handlers below and so ends as any other burn failure does.
        const DiscCapacityCheck check = DiscCapacity::check(estimate->imageBytes, media);
        if (check.verdict != DiscCapacityVerdict::Fits)
            throw capacityError(check);
        auto burning = WorkerTask::run(
            this, token, [discBurner, request, report, token] { discBurner->burn(request, report, token); });
        co_await std::move(burning);
    } catch (const OperationCanceled&) {
        // When the scope itself is stopping, the exception travels on and none of the steps below
        // run.
        if (TaskScope::isStopping())
            throw;
        cancelled = true;
    } catch (...) {
        failure = std::current_exception();
    }
    // Reports posted before the end reach the model first. (A worker task that has
    // already finished resumes without a trip through the event loop, so it cannot be
    // what lets them through.)
    auto flushing = relay->flushAsync();
    // Without this wait a late report could reach a model already marked as complete, cancelled or
    // failed.
    co_await std::move(flushing);
    if (cancelled) {
        progress->cancelled();
        frame_.window()->showStatus(Loc::tr(QStringLiteral("status.burn_cancelled")), 3);
    } else if (failure) {
        // Rethrown to sort it by type. The first matching handler wins, so the most specific must
        // stand first, or a disc error would lose its own description.
        QString text;
        try {
            std::rethrow_exception(failure);
        } catch (const DiscBurnException& e) {
            text = DiscBurnMessages::describe(e);
        } catch (const Exception& e) {
            text = Loc::tr(QStringLiteral("error.burn_text"), {{QStringLiteral("error"), e.message()}});
        } catch (const std::exception& e) {
            text = Loc::tr(QStringLiteral("error.burn_text"),
                           {{QStringLiteral("error"), QString::fromUtf8(e.what())}});
        }
        progress->fail(text);
    } else {
        progress->complete();
        frame_.window()->showStatus(
            Loc::tr(QStringLiteral("status.burned"), {{QStringLiteral("label"), request.label}}), 3);
    }
    // Ended before the window is awaited: the result may stay on screen for long, and the
    // operation should not count as running for that time.
    operation.end();
    co_await std::move(window);
    // Empty when no scheduler was set.
    if (ticking)
        ticking->dispose();
    frame_.dialogs()->restoreActivePanelFocus();
}

} // namespace qb
