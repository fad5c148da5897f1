// Entry statistics of the Functions controller: a file is measured at once, a directory
// behind the cancellable working window that counts as it goes; the report opens in the
// statistics window, and a subdirectory activated there opens in the source panel.

#include "app/controllers/FunctionsController.h"

#include "app/controllers/IFunctionDialogs.h"
#include "app/controllers/ITransferDialogs.h"
#include "app/services/OperationHost.h"
#include "app/viewmodels/EntryStatsViewModel.h"
#include "app/viewmodels/FilePanelViewModel.h"
#include "app/viewmodels/MainWindowViewModel.h"
#include "app/viewmodels/TransferPreparationViewModel.h"
#include "app/viewmodels/WorkerTask.h"
#include "core/Exception.h"
#include "core/loc/Loc.h"
#include "core/statistics/EntryStatistics.h"

#include <QPointer>

namespace qb {

namespace {

constexpr std::chrono::milliseconds statisticsProgressInterval{50};

// Errors of the program's own Exception type carry their text as a QString; for other exceptions
// the bytes of what() are read as UTF-8.
QString failureText(const std::exception& failure) {
    if (const auto* error = dynamic_cast<const Exception*>(&failure))
        return error->message();
    return QString::fromUtf8(failure.what());
}

// The handler runs on the UI thread, possibly after the flow has let its working window
// go, so it holds the window's model weakly.
std::shared_ptr<FunctionsController::ThrottledProgress<DirectoryScanProgress>>
createStatsProgress(const std::shared_ptr<TransferPreparationViewModel>& preparation) {
    std::weak_ptr<TransferPreparationViewModel> weak = preparation;
    // The returned object is captured by the worker's callback, so a strong pointer in this
    // handler would keep the model alive as long as the worker holds the callback. Once the model
    // is gone, lock() gives null and the report is dropped.
    return std::make_shared<FunctionsController::ThrottledProgress<DirectoryScanProgress>>(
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

Task<void> FunctionsController::entryStatisticsAsync() {
    FilePanelViewModel* panel = window_->activePanel();
    // With no active panel the entry stays empty and the null panel is passed on; the callee's
    // ArgumentNullException then surfaces from the co_await below.
    auto showing = showEntryStatisticsAsync(panel, panel ? panel->entryUnderCursor() : std::nullopt);
    co_await std::move(showing);
}

// Measures one entry, or the panel's own directory when the entry is empty. Each branch leaves
// either a report or a failure text; cancellation leaves the method early. Displaying the result
// is common to both branches and comes after them, when the branch's OperationScope has already
// been destroyed.
Task<void> FunctionsController::showEntryStatisticsAsync(FilePanelViewModel* panel,
                                                                std::optional<FileEntry> entry) {
    if (!panel)
        throw ArgumentNullException(QStringLiteral("panel"));
    // The panel may be destroyed while the coroutine is suspended, and QPointer then reads as
    // null. The file system is copied out now so that the measuring doesn't need the panel.
    QPointer<FilePanelViewModel> source(panel);
    const FileSystemPtr fileSystem = panel->fileSystem();
    const QString errorTitle = Loc::tr(QStringLiteral("error.entry_stats"));
    std::shared_ptr<EntryStatsViewModel> report;
    std::optional<QString> failure;

    if (entry && !entry->isDir()) {
        OperationScope operation = window_->operations()->begin(window_, QStringLiteral("statistics"));
        const CancellationToken token = operation.token();
        try {
            // The lambda holds its own copies of the file system, the entry and the token, so the
            // worker doesn't touch the coroutine's locals.
            auto work = WorkerTask::run(this, token, [fileSystem, file = *entry, token] {
                return EntryStatistics::collectFileStatistics(fileSystem, file, token);
            });
            const FileStatistics statistics = co_await std::move(work);
            report = std::make_shared<EntryStatsViewModel>(statistics);
        } catch (const OperationCanceled&) {
            // No working window was opened for a file, so there is neither a status to tell nor
            // focus to restore.
            co_return;
        } catch (const std::exception& error) {
            // co_await is not allowed inside a catch handler, so the text is kept and the error
            // box is awaited after the branches.
            failure = failureText(error);
        }
    } else {
        const QString path = entry ? entry->path : panel->path();
        const QString name = entry ? entry->name : QString();
        OperationScope operation = window_->operations()->begin(window_, QStringLiteral("statistics"));
        auto working = std::make_shared<TransferPreparationViewModel>(
            Loc::tr(QStringLiteral("dialog.entry_stats.progress_title")));
        working->setMessage(Loc::tr(QStringLiteral("dialog.entry_stats.progress_scanning")));
        // The linked source fires on a cancel of the operation as well as on the window's cancel
        // request. The worker must get this token: operation.token() alone would not see the
        // cancel button.
        auto cancellation =
            std::make_shared<CancellationSource>(CancellationSource::createLinked({operation.token()}));
        // The lambda captures the source and not the model. A connection holding a shared pointer
        // to its own sender would keep that model alive.
        QObject::connect(working.get(), &TransferPreparationViewModel::cancelRequested, working.get(),
                         [cancellation] { cancellation->cancel(); });
        operation.setProgress(working);
        auto throttle = createStatsProgress(working);
        dialogs_->showPreparation(working);
        bool cancelled = false;
        const CancellationToken token = cancellation->token();
        try {
            auto work = WorkerTask::run(this, token, [fileSystem, path, name, throttle, token] {
                return EntryStatistics::collectDirectoryStatistics(
                    fileSystem, path, name,
                    [throttle](const DirectoryScanProgress& p) { throttle->report(p); }, token);
            });
            const DirectoryStatistics statistics = co_await std::move(work);
            report = std::make_shared<EntryStatsViewModel>(statistics);
        } catch (const OperationCanceled&) {
            // Only noted here, so that finish() below runs after success, failure and cancellation
            // alike.
            cancelled = true;
        } catch (const std::exception& error) {
            failure = failureText(error);
        }
        // From here on the progress handler sees isFinished() and ignores reports that arrive
        // late.
        working->finish();
        if (cancelled) {
            // A closing window ends the flow here; only a Cancel of the user's is told.
            if (TaskScope::isStopping())
                throw OperationCanceled();
            showStatus(Loc::tr(QStringLiteral("status.entry_stats_cancelled")));
            restoreFocus();
            co_return;
        }
    }

    // Cancelled flows have already returned, so a missing report means that an exception was
    // caught.
    if (!report) {
        auto box = showCriticalAsync(errorTitle, failure.value_or(QString()));
        co_await std::move(box);
        restoreFocus();
        co_return;
    }
    // If the panel was destroyed meanwhile, a null pointer is passed; the report is still shown
    // and only the navigation is skipped.
    auto window = showStatsWindowAsync(report, source);
    co_await std::move(window);
}

Task<void> FunctionsController::showStatsWindowAsync(std::shared_ptr<EntryStatsViewModel> model,
                                                            FilePanelViewModel* panel) {
    if (!model)
        throw ArgumentNullException(QStringLiteral("model"));
    QPointer<FilePanelViewModel> source(panel);
    auto showing = functionDialogs_->showEntryStatisticsAsync(model);
    co_await std::move(showing);
    // Read after the await, since the choice is made while the statistics window is up. An empty
    // name means there is nothing to navigate to.
    const QString activated = model->activatedDirectory();
    if (source && !activated.isEmpty() && source->fileSystem()) {
        MainWindowViewModel* window = window_;
        window->setActive(source);
        // The activated name is relative to the measured directory, which need not be the panel's
        // current one, so it is joined to the report's path.
        const QString target = source->fileSystem()->join(model->path(), {activated});
        auto navigation = source->navigateToAsync(target, std::nullopt, std::nullopt, true);
        const bool opened = co_await std::move(navigation);
        // The navigation suspends, so the panel may be gone or no longer active by now; it is
        // checked again before being made active.
        if (source)
            window_->setActive(source);
        if (!opened)
            showStatus(Loc::tr(QStringLiteral("status.entry_stats_directory_unavailable"),
                               {{QStringLiteral("path"), target}}));
    }
    restoreFocus();
}

} // namespace qb
