/*
 * Measures a file or a directory on a worker and shows the result in the statistics window. Both
 * kinds of measurement produce one EntryStatsViewModel or a failure text; a failure ends in an
 * error box, a report goes on to the window. Directory scans also have a working window with a
 * Cancel and throttled progress. A subdirectory activated in the statistics window is then opened
 * in the source panel, which is held as a QPointer because it can be destroyed while the flow is
 * suspended.
 */
#include "app/controllers/EntryStatisticsController.h"

#include "app/controllers/IEntryStatisticsDialogs.h"
#include "app/controllers/IFunctionWindow.h"
#include "app/controllers/ITransferDialogs.h"
#include "app/services/OperationHost.h"
#include "app/viewmodels/EntryStatsViewModel.h"
#include "app/viewmodels/FilePanelViewModel.h"
#include "app/viewmodels/ThrottledProgress.h"
#include "app/viewmodels/TransferPreparationViewModel.h"
#include "app/viewmodels/WorkerTask.h"
#include "core/Exception.h"
#include "core/loc/Loc.h"
#include "core/statistics/EntryStatistics.h"

#include <QPointer>

namespace qb {

namespace {

constexpr std::chrono::milliseconds statisticsProgressInterval{50};

// The application's own exceptions carry their text as a QString and hand it over unchanged; for
// other exceptions the bytes of what() are decoded as UTF-8.
QString failureText(const std::exception& failure) {
    if (const auto* error = dynamic_cast<const Exception*>(&failure))
        return error->message();
    return QString::fromUtf8(failure.what());
}

// The handler runs on the UI thread, possibly after the flow has let its working window
// go, so it holds the window's model weakly.
std::shared_ptr<ThrottledProgress<DirectoryScanProgress>>
createStatsProgress(const std::shared_ptr<TransferPreparationViewModel>& preparation) {
    std::weak_ptr<TransferPreparationViewModel> weak = preparation;
    return std::make_shared<ThrottledProgress<DirectoryScanProgress>>(
        [weak](const DirectoryScanProgress& progress) {
            const auto model = weak.lock();
            // After a cancel request the "cancelling" text stays.
            if (!model || model->isCancelRequested() || model->isFinished())
                return;
            model->setMessage(
                Loc::tr(QStringLiteral("dialog.entry_stats.progress_counted"),
                        {{QStringLiteral("files"), static_cast<qint64>(progress.files)},
                         {QStringLiteral("directories"), static_cast<qint64>(progress.directories)}}));
            model->setDetails(progress.path);
        },
        statisticsProgressInterval);
}

} // namespace

EntryStatisticsController::EntryStatisticsController(IFunctionWindow* window, ITransferDialogs* dialogs,
                                                     IEntryStatisticsDialogs* functionDialogs,
                                                     QObject* parent)
    : QObject(parent), frame_(window, dialogs), functionDialogs_(functionDialogs) {
    if (!functionDialogs)
        throw ArgumentNullException(QStringLiteral("functionDialogs"));
}

// Without an active panel the entry is empty too, and the null check in showEntryStatisticsAsync
// raises the argument error.
Task<void> EntryStatisticsController::entryStatisticsAsync() {
    FilePanelViewModel* panel = frame_.window()->activePanel();
    auto showing = showEntryStatisticsAsync(panel, panel ? panel->entryUnderCursor() : std::nullopt);
    co_await std::move(showing);
}

Task<void> EntryStatisticsController::showEntryStatisticsAsync(FilePanelViewModel* panel,
                                                               std::optional<FileEntry> entry) {
    if (!panel)
        throw ArgumentNullException(QStringLiteral("panel"));
    QPointer<FilePanelViewModel> source(panel);
    const FileSystemPtr fileSystem = panel->fileSystem();
    const QString errorTitle = Loc::tr(QStringLiteral("error.entry_stats"));
    std::shared_ptr<EntryStatsViewModel> report;
    std::optional<QString> failure;

    // The operation lives only inside this branch, so it is over before an error box or the
    // statistics window waits for the user.
    if (entry && !entry->isDir()) {
        OperationScope operation = frame_.window()->beginOperation(QStringLiteral("statistics"));
        const CancellationToken token = operation.token();
        try {
            // The worker gets its own copies of the file system pointer and the entry, so it does
            // not read the panel from another thread.
            auto work =
                WorkerTask::run(this, token, [fileSystem, file = *entry](const CancellationToken& token) {
                    return EntryStatistics::collectFileStatistics(fileSystem, file, token);
                });
            const FileStatistics statistics = co_await std::move(work);
            report = std::make_shared<EntryStatsViewModel>(statistics);
        } catch (const OperationCanceled&) {
            // Cancelling a file's measurement ends the flow at once, without a report, a box or a
            // status text.
            co_return;
        } catch (const std::exception& error) {
            failure = failureText(error);
        }
    } else {
        const QString path = entry ? entry->path : panel->path();
        // The name stays empty when the panel's own directory is measured; the path alone
        // identifies it then.
        const QString name = entry ? entry->name : QString();
        OperationScope operation = frame_.window()->beginOperation(QStringLiteral("statistics"));
        auto working = std::make_shared<TransferPreparationViewModel>(
            Loc::tr(QStringLiteral("dialog.entry_stats.progress_title")));
        working->setMessage(Loc::tr(QStringLiteral("dialog.entry_stats.progress_scanning")));
        // The linked source joins two ways to cancel: the operation's token and the Cancel of the
        // working window. The scan therefore has to use this source's token, as the operation's
        // own would not notice the window's Cancel.
        auto cancellation =
            std::make_shared<CancellationSource>(CancellationSource::createLinked({operation.token()}));
        // The connection owns a reference to the source, so a Cancel arriving late still finds it
        // alive. It is made before the window is shown, so that no request is missed.
        QObject::connect(working.get(), &TransferPreparationViewModel::cancelRequested, working.get(),
                         [cancellation] { cancellation->cancel(); });
        operation.setProgress(working);
        auto throttle = createStatsProgress(working);
        frame_.dialogs()->showPreparation(working);
        bool cancelled = false;
        const CancellationToken token = cancellation->token();
        try {
            auto work = WorkerTask::run(
                this, token, [fileSystem, path, name, throttle](const CancellationToken& token) {
                    return EntryStatistics::collectDirectoryStatistics(
                        fileSystem, path, name,
                        [throttle](const DirectoryScanProgress& p) { throttle->report(p); }, token);
                });
            const DirectoryStatistics statistics = co_await std::move(work);
            report = std::make_shared<EntryStatsViewModel>(statistics);
        } catch (const OperationCanceled&) {
            cancelled = true;
        } catch (const std::exception& error) {
            failure = failureText(error);
        }
        // Finishing comes first on all three outcomes: success, cancel and failure. Progress still
        // on its way is dropped afterwards, because the handler tests isFinished().
        working->finish();
        if (cancelled) {
            // A closing window ends the flow here; only a Cancel of the user's is told.
            if (TaskScope::isStopping())
                throw OperationCanceled();
            frame_.showStatus(Loc::tr(QStringLiteral("status.entry_stats_cancelled")));
            frame_.restoreFocus();
            co_return;
        }
    }

    // No report means that one of the branches caught an error, whose text is shown here.
    if (!report) {
        auto box = frame_.showCriticalAsync(errorTitle, failure.value_or(QString()));
        co_await std::move(box);
        frame_.restoreFocus();
        co_return;
    }
    // If the panel has been destroyed meanwhile, the QPointer passes null and the statistics
    // window still opens, but no directory can be opened from it.
    auto window = showStatsWindowAsync(report, source);
    co_await std::move(window);
}

Task<void> EntryStatisticsController::showStatsWindowAsync(std::shared_ptr<EntryStatsViewModel> model,
                                                           FilePanelViewModel* panel) {
    if (!model)
        throw ArgumentNullException(QStringLiteral("model"));
    QPointer<FilePanelViewModel> source(panel);
    auto showing = functionDialogs_->showEntryStatisticsAsync(model);
    co_await std::move(showing);
    // The model outlives the window through the shared pointer, so the choice is read after the
    // window has closed. An empty name means that no subdirectory was activated.
    const QString activated = model->activatedDirectory();
    if (source && !activated.isEmpty() && source->fileSystem()) {
        frame_.window()->setActive(source);
        // The activated name is relative to the measured directory, so it is joined to the
        // report's path and not to the panel's, which may have changed since.
        const QString target = source->fileSystem()->join(model->path(), {activated});
        auto navigation = source->navigateToAsync(target, std::nullopt, std::nullopt, true);
        const bool opened = co_await std::move(navigation);
        // The navigation may have outlasted the panel, so the pointer is tested again. The status
        // text below needs only the target path and is shown even without the panel.
        if (source)
            frame_.window()->setActive(source);
        if (!opened)
            frame_.showStatus(Loc::tr(QStringLiteral("status.entry_stats_directory_unavailable"),
                                      {{QStringLiteral("path"), target}}));
    }
    frame_.restoreFocus();
}

} // namespace qb
