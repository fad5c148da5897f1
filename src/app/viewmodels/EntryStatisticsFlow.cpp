/*
 * Measures a file or a directory on a worker and hands the finished report model out through
 * reportReady. A file is measured without a working window; a directory, or the panel's own path
 * when no entry is given, gets a working model that shows throttled counts and can cancel the
 * scan. Both branches leave either a report or a failure text for the shared end of showAsync,
 * which shows an error box or publishes the report. When the report later asks to close,
 * openActivatedDirectoryAsync navigates the original panel to the chosen subdirectory. Window,
 * panel and flow can vanish at any suspension, so they are checked again after each one.
 */
#include "app/viewmodels/EntryStatisticsFlow.h"

#include "app/controllers/ITransferDialogs.h"
#include "app/services/OperationHost.h"
#include "app/viewmodels/EntryStatsViewModel.h"
#include "app/viewmodels/FilePanelViewModel.h"
#include "app/viewmodels/MainWindowViewModel.h"
#include "app/viewmodels/ThrottledProgress.h"
#include "app/viewmodels/TransferPreparationViewModel.h"
#include "app/viewmodels/WorkerTask.h"
#include "core/CancellationToken.h"
#include "core/Exception.h"
#include "core/loc/Loc.h"
#include "core/statistics/EntryStatistics.h"

#include <QPointer>
#include <qcoro/qcorofuture.h>

namespace qb {

namespace {

constexpr std::chrono::milliseconds statisticsProgressInterval{50};
constexpr int statusSeconds = 3;

// The pointers and strings are taken by value because the coroutine outlives the signal handler
// that starts it; references into the report model could dangle once the report closes.
QCoro::Task<void> openActivatedDirectoryAsync(QPointer<MainWindowViewModel> window,
                                              QPointer<FilePanelViewModel> panel, QString path,
                                              QString name) {
    if (!window || !panel || window->isDisposed())
        co_return;
    window->setActive(panel);
    const QString target = panel->fileSystem()->join(path, {name});
    auto navigation = panel->navigateToAsync(target, std::nullopt, std::nullopt, true);
    const bool opened = co_await std::move(navigation);
    if (!window || !panel || window->isDisposed())
        co_return;
    // The user may have switched panels while the navigation was suspended, so the panel is made
    // active again, after a failed navigation too.
    window->setActive(panel);
    if (!opened)
        window->showStatus(Loc::tr(QStringLiteral("status.entry_stats_directory_unavailable"),
                                   {{QStringLiteral("path"), target}}),
                           statusSeconds);
}

// An Exception supplies its own message; any other standard exception has its what() bytes read as
// UTF-8.
QString failureText(const std::exception& failure) {
    if (const auto* error = dynamic_cast<const Exception*>(&failure))
        return error->message();
    return QString::fromUtf8(failure.what());
}

} // namespace

// The window becomes the QObject parent, so Qt deletes the flow along with it and the flow needs
// no owner of its own.
EntryStatisticsFlow::EntryStatisticsFlow(MainWindowViewModel& window) : QObject(&window), window_(window) {}

// This is a coroutine, so the argument error is stored in the returned task and surfaces when that
// task is awaited, not at the call.
QCoro::Task<void> EntryStatisticsFlow::showAsync(FilePanelViewModel* panel, std::optional<FileEntry> entry) {
    if (!panel)
        throw ArgumentNullException(QStringLiteral("panel"));
    ITransferDialogs* dialogs = window_.transferDialogs();
    if (!dialogs)
        co_return;
    // The flow is a child of the window's view model, which the window owns: while it
    // lives, so do the dialogs.
    QPointer<EntryStatisticsFlow> self(this);
    QPointer<FilePanelViewModel> source(panel);
    // Taken before the first suspension, so the worker keeps to the file system the panel had when
    // asked, even if the panel changes or goes away meanwhile.
    const FileSystemPtr fileSystem = panel->fileSystem();
    const QString errorTitle = Loc::tr(QStringLiteral("error.entry_stats"));
    std::shared_ptr<EntryStatsViewModel> report;
    std::optional<QString> failure;

    if (entry && !entry->isDir()) {
        OperationScope operation = window_.operations()->begin(&window_, QStringLiteral("statistics"));
        const CancellationToken token = operation.token();
        try {
            auto work = WorkerTask::run(this, token, [fileSystem, file = *entry, token] {
                return EntryStatistics::collectFileStatistics(fileSystem, file, token);
            });
            const FileStatistics statistics = co_await std::move(work);
            report = std::make_shared<EntryStatsViewModel>(statistics);
        } catch (const OperationCanceled&) {
            // A cancelled file measurement ends without any message, unlike a cancelled directory
            // scan, which reports it in the status line.
            co_return;
        } catch (const std::exception& error) {
            failure = failureText(error);
        }
    } else {
        // Without an entry the name is empty; for an empty name in the statistics the report model
        // shows the last component of the path instead.
        const QString path = entry ? entry->path : panel->path();
        const QString name = entry ? entry->name : QString();
        OperationScope operation = window_.operations()->begin(&window_, QStringLiteral("statistics"));
        auto working = std::make_shared<TransferPreparationViewModel>(
            Loc::tr(QStringLiteral("dialog.entry_stats.progress_title")));
        working->setMessage(Loc::tr(QStringLiteral("dialog.entry_stats.progress_scanning")));
        // Linked, so the scan stops either through the operation's token or through the working
        // window's cancel request. The connection below shares ownership of the source, which
        // keeps it alive as long as the model can emit.
        auto cancellation =
            std::make_shared<CancellationSource>(CancellationSource::createLinked({operation.token()}));
        QObject::connect(working.get(), &TransferPreparationViewModel::cancelRequested, working.get(),
                         [cancellation] { cancellation->cancel(); });
        operation.setProgress(working);
        // The worker holds the throttle, so a strong pointer here would let a running scan keep
        // the working model alive. With a weak one, a late report finds no model and is dropped.
        std::weak_ptr<TransferPreparationViewModel> weakWorking = working;
        auto throttle = std::make_shared<ThrottledProgress<DirectoryScanProgress>>(
            [weakWorking](const DirectoryScanProgress& progress) {
                const auto model = weakWorking.lock();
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
        dialogs->showPreparation(working);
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
            cancelled = true;
        } catch (const std::exception& error) {
            failure = failureText(error);
        }
        // Reached after success, cancellation and failure alike, and before any error box or
        // report appears. It uses only the local pointer, so the working window is finished even
        // if the flow is already gone.
        working->finish();
        if (cancelled) {
            if (self && !window_.isDisposed()) {
                window_.showStatus(Loc::tr(QStringLiteral("status.entry_stats_cancelled")), statusSeconds);
                dialogs->restoreActivePanelFocus();
            }
            co_return;
        }
    }

    // The flow may have been deleted during the measurement. self has to be tested first, because
    // window_ is read through this object.
    if (!self || window_.isDisposed())
        co_return;
    if (!report) {
        // Without a report the failure text is set, since cancellation has already returned above.
        // Showing the box suspends again, hence the repeated check before the focus is restored.
        auto box = dialogs->showMessageAsync(errorTitle, failure.value_or(QString()), std::nullopt, 0, -1,
                                             MessageIcon::Critical);
        co_await std::move(box);
        if (self && !window_.isDisposed())
            dialogs->restoreActivePanelFocus();
        co_return;
    }
    // The model emits closeRequested only while it is alive, so a raw pointer is safe
    // there and keeps the model from owning itself through its own connection.
    EntryStatsViewModel* reportModel = report.get();
    MainWindowViewModel* window = &window_;
    // The lambda reads activatedDirectory() at emission time, which works because activateRow
    // stores it before raising closeRequested. With this as the context object, the connection
    // ends when the flow is destroyed.
    QObject::connect(reportModel, &EntryStatsViewModel::closeRequested, this, [window, source, reportModel] {
        window->keep(openActivatedDirectoryAsync(window, source, reportModel->path(),
                                                 reportModel->activatedDirectory()));
    });
    // Emitted only after the connection is in place, so an activation by whoever receives the
    // model cannot be missed.
    Q_EMIT reportReady(report);
}

} // namespace qb
