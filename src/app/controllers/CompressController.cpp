/*
 * Turns the active panel's chosen entries into archives, through coroutines that alternate between
 * dialogs on the UI thread and file work on a worker. compressAsync asks for the options, then
 * either handles a single target itself or hands over to compressSeparatelyAsync for one archive
 * per entry. Both probe for existing targets and ask before opening the working window, call
 * packAsync to scan and build, close the window, and pass the result to reportAsync. Worker and
 * progress handlers meet only in shared, reference-counted state, so a late report cannot touch a
 * finished coroutine's locals.
 */
#include "app/controllers/CompressController.h"

#include "app/controllers/FileOperationsController.h"
#include "app/controllers/FunctionsWorkingWindow.h"
#include "app/controllers/ICompressDialogs.h"
#include "app/controllers/IFunctionWindow.h"
#include "app/controllers/ITransferDialogs.h"
#include "app/services/OperationHost.h"
#include "app/viewmodels/CompressViewModel.h"
#include "app/viewmodels/FilePanelViewModel.h"
#include "app/viewmodels/PanelRefresh.h"
#include "app/viewmodels/ThrottledProgress.h"
#include "app/viewmodels/TransferPreparationViewModel.h"
#include "app/viewmodels/WorkerTask.h"
#include "core/Exception.h"
#include "core/archives/ArchiveBuilder.h"
#include "core/archives/ArchiveFormats.h"
#include "core/drives/DriveList.h"
#include "core/loc/Loc.h"
#include "core/transfers/TransferFormats.h"

#include <QPointer>
#include <QSet>

#include <algorithm>

namespace qb {

namespace {

// Throttle intervals for reports on their way from the worker to the window; the build uses half
// the scan's interval, so its counters can move up to twice as often.
constexpr std::chrono::milliseconds scanProgressInterval{100};
constexpr std::chrono::milliseconds buildProgressInterval{50};

// One entry and the archive it becomes in the separate flow. targetPath is the directory joined
// with name, so whoever renames a job must replace both, as the numbering step does.
struct CompressJob {
    FileEntry entry;
    QString name;
    QString targetPath;
};

// First text of the working window; the separate flow sets it again before each archive, until the
// first build report replaces it.
QString progressStart(const QString& name) {
    return Loc::tr(QStringLiteral("dialog.compress.progress_start"), {{QStringLiteral("name"), name}});
}

// Shared by failed existence checks and failed builds, so name must be the archive that was being
// probed or written at that moment.
QString compressFailure(const QString& name, const QString& error) {
    return Loc::tr(QStringLiteral("error.compress_text"),
                   {{QStringLiteral("name"), name}, {QStringLiteral("error"), error}});
}

} // namespace

// functionDialogs is kept as a plain pointer and not owned, so it has to outlive the controller.
CompressController::CompressController(IFunctionWindow* window, ITransferDialogs* dialogs,
                                       ICompressDialogs* functionDialogs, QObject* parent)
    : QObject(parent), frame_(window, dialogs), functionDialogs_(functionDialogs) {
    if (!functionDialogs)
        throw ArgumentNullException(QStringLiteral("functionDialogs"));
}

QString CompressController::pathStem(const QString& name) {
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    // Covers three cases at once: "README" has no dot (-1), ".profile" has it at 0, and "draft."
    // ends with it. All three come back whole, while "a.tar.gz" becomes "a.tar".
    if (dot <= 0 || dot == name.size() - 1)
        return name;
    return name.left(dot);
}

// A single file gives its name without extension, and a single directory its full name, dots
// included. Any other number of entries gives the last segment of the panel's path. The separate
// flow passes one entry at a time, so its names come from the entries and not from the folder.
QString CompressController::defaultCompressName(const FilePanelViewModel* panel,
                                                const QList<FileEntry>& entries) {
    if (!panel)
        throw ArgumentNullException(QStringLiteral("panel"));
    if (entries.size() == 1) {
        const FileEntry& entry = entries.first();
        if (!entry.isDir()) {
            // Archive suffixes go first because pathStem cuts at one dot only and would leave
            // "a.tar" from "a.tar.gz". An unchanged result means there was no such suffix to
            // remove.
            const QString base = ArchiveFormats::archiveBaseName(entry.name);
            if (base != entry.name)
                return base;
            const QString stem = pathStem(entry.name);
            if (!stem.isEmpty())
                return stem;
        }
        return entry.name;
    }
    const QChar separator = panel->fileSystem() ? panel->fileSystem()->separator() : QLatin1Char('/');
    QString path = panel->path();
    // Both ends are trimmed so that a trailing separator does not produce an empty last segment:
    // "/home/docs/" becomes "home/docs" and then "docs". A root path trims to nothing and falls
    // through to the translated default name.
    while (path.startsWith(separator))
        path.remove(0, 1);
    while (path.endsWith(separator))
        path.chop(1);
    const QString last = path.mid(path.lastIndexOf(separator) + 1);
    return last.isEmpty() ? Loc::tr(QStringLiteral("dialog.compress.default_name")) : last;
}

// Called by packAsync's build handler. It takes totals and elapsed time as arguments and keeps no
// state, so each call rewrites the whole display from one report.
void CompressController::updateCompressProgress(TransferPreparationViewModel* preparation,
                                                const ArchiveProgress& report, qint32 totalCount,
                                                qint64 totalBytes, QChar separator, double elapsedSeconds) {
    if (!preparation)
        throw ArgumentNullException(QStringLiteral("preparation"));
    // Once cancel was asked the window keeps saying so.
    if (preparation->isCancelRequested() || preparation->isFinished())
        return;
    // Average since the build began, not the current rate. Zero elapsed time gives 0 instead of a
    // division by zero.
    const double speed = elapsedSeconds > 0 ? double(report.bytes) / elapsedSeconds : 0.0;
    // An empty total counts as done, which also avoids dividing by zero. Otherwise 150 of 600
    // bytes gives 25, and the cap holds the figure at 100 if more bytes are read than the scan
    // counted.
    const qint64 percent = totalBytes <= 0 ? 100 : std::min<qint64>(100, report.bytes * 100 / totalBytes);
    QString name = report.path;
    // Reduces the path to its last segment for the message line; trailing separators go first, so
    // "docs/sub/" shows "sub" and not an empty name. The full path still appears in the details
    // below.
    while (name.startsWith(separator))
        name.remove(0, 1);
    while (name.endsWith(separator))
        name.chop(1);
    name = name.mid(name.lastIndexOf(separator) + 1);
    preparation->setProgress(report.bytes, totalBytes);
    preparation->setMessage(Loc::tr(QStringLiteral("dialog.compress.progress_file"),
                                    {{QStringLiteral("current"), static_cast<qint64>(report.count)},
                                     {QStringLiteral("total"), static_cast<qint64>(totalCount)},
                                     {QStringLiteral("name"), name}}));
    const QString stats =
        Loc::tr(QStringLiteral("dialog.compress.progress_stats"),
                {{QStringLiteral("done"), DriveList::formatDriveSize(std::max<qint64>(0, report.bytes))},
                 {QStringLiteral("total"), DriveList::formatDriveSize(std::max<qint64>(0, totalBytes))},
                 {QStringLiteral("percent"), percent},
                 {QStringLiteral("speed"), TransferFormats::formatBytes(speed)},
                 {QStringLiteral("elapsed"), TransferFormats::formatDuration(elapsedSeconds)}});
    preparation->setDetails(report.path + QLatin1Char('\n') + stats);
}

// Runs scan and build as one worker task and waits for it. Cancellation and errors are not handled
// here: they leave through the co_await, and the caller must catch them to finish the window.
Task<void> CompressController::packAsync(FileSystemPtr fileSystem, QList<FileEntry> entries,
                                         ArchiveFormat format, ArchiveOptions options, QString targetPath,
                                         std::shared_ptr<TransferPreparationViewModel> preparation,
                                         CancellationToken token) {
    const QChar separator = fileSystem->separator();
    // Created anew for each call, so in the separate flow the counts and the percentage start over
    // with each archive.
    auto totals = std::make_shared<PackTotals>();
    // Nanoseconds on the steady clock when the build started; 0 before.
    auto buildStarted = std::make_shared<std::atomic<qint64>>(0);
    // The handlers run on the UI thread, maybe after the flow let the window go.
    std::weak_ptr<TransferPreparationViewModel> weak = preparation;
    // Scan reports show only a running count and size, since the total is not known yet. The
    // handler tests for cancel and finish itself, while the build handler leaves that to
    // updateCompressProgress.
    auto scanProgress = std::make_shared<qb::ThrottledProgress<ArchiveScanProgress>>(
        [weak](const ArchiveScanProgress& report) {
            const auto model = weak.lock();
            if (!model || model->isCancelRequested() || model->isFinished())
                return;
            model->setMessage(Loc::tr(
                QStringLiteral("dialog.compress.scan_progress"),
                {{QStringLiteral("count"), static_cast<qint64>(report.count)},
                 {QStringLiteral("size"), DriveList::formatDriveSize(std::max<qint64>(0, report.bytes))}}));
            model->setDetails(QString());
        },
        scanProgressInterval);
    auto buildProgress = std::make_shared<qb::ThrottledProgress<ArchiveProgress>>(
        [weak, totals, buildStarted, separator](const ArchiveProgress& report) {
            const auto model = weak.lock();
            if (!model)
                return;
            // A start of 0 means the build has not begun; elapsed time then stays 0 and so does
            // the speed.
            const qint64 started = buildStarted->load();
            const double elapsed =
                started > 0
                    ? double(qb::ThrottledProgress<ArchiveProgress>::steadyNanoseconds() - started) / 1e9
                    : 0.0;
            updateCompressProgress(model.get(), report, totals->count.load(), totals->bytes.load(), separator,
                                   elapsed);
        },
        buildProgressInterval,
        // The report that reaches the total always passes, so the window ends at 100 %.
        [totals](const ArchiveProgress& report) {
            // Without the test for a positive total, an empty total would satisfy 0 >= 0 and let
            // every report past the throttle.
            const qint64 total = totals->bytes.load();
            return total > 0 && report.bytes >= total;
        });
    // The lambda captures by value and does not capture the controller, so the worker reads
    // neither members nor coroutine locals.
    auto work = WorkerTask::run(
        this, token,
        [fileSystem, entries, format, options, targetPath, scanProgress, buildProgress, totals, buildStarted,
         token] {
            // The same file system is passed as source and target because the archive is written
            // beside its entries.
            const ArchiveScanProgress scanned = ArchiveBuilder::scanEntriesForArchive(
                fileSystem, entries, fileSystem, targetPath,
                [scanProgress](const ArchiveScanProgress& p) { scanProgress->report(p); }, token);
            // Totals must be stored before the build starts: a build report that met a total of 0
            // would show 100 percent at once.
            totals->bytes.store(scanned.bytes);
            totals->count.store(scanned.count);
            // The clock starts after the scan, so time spent counting does not lower the reported
            // speed.
            buildStarted->store(qb::ThrottledProgress<ArchiveProgress>::steadyNanoseconds());
            ArchiveBuilder::createArchiveFromEntries(
                fileSystem, entries, format, options, fileSystem, targetPath,
                [buildProgress](const ArchiveProgress& p) { buildProgress->report(p); }, token);
        });
    co_await std::move(work);
}

Task<void> CompressController::compressAsync() {
    // The panel can be destroyed during any co_await below, so it is held weakly and tested again
    // after the dialog.
    QPointer<FilePanelViewModel> panel(frame_.window()->activePanel());
    if (!panel || !panel->fileSystem())
        co_return;
    const QList<FileEntry> entries = FunctionFlowFrame::entrySetOf(*panel);
    if (entries.isEmpty())
        co_return;
    // Taken before the dialog opens, so the single archive goes to the folder the entries came
    // from even if the panel moves on meanwhile.
    const FileSystemPtr fileSystem = panel->fileSystem();
    const QString directory = panel->path();
    auto model = std::make_shared<CompressViewModel>(defaultCompressName(panel, entries));
    // With one entry there is nothing to split, and the test after the dialog requires
    // canSeparate() as well as the user's choice.
    model->setCanSeparate(entries.size() > 1);
    auto showing = functionDialogs_->showCompressAsync(model);
    const bool accepted = co_await std::move(showing);
    // A panel that vanished while the dialog was open is treated like a declined dialog.
    if (!accepted || !panel) {
        frame_.restoreFocus();
        co_return;
    }
    if (model->separateArchives() && model->canSeparate()) {
        auto separately = compressSeparatelyAsync(panel, fileSystem, entries, model);
        co_await std::move(separately);
        co_return;
    }
    const QString title = Loc::tr(QStringLiteral("error.compress"));
    const QString name = model->targetName().trimmed();
    // Checked before the name is joined to the directory, so an empty or invalid name never
    // becomes a target path.
    if (name.isEmpty() || !FileOperationsController::isValidEntryName(name)) {
        auto box = frame_.showWarningAsync(title, Loc::tr(QStringLiteral("error.rename_invalid")));
        co_await std::move(box);
        frame_.restoreFocus();
        co_return;
    }
    const QString target = fileSystem->join(directory, {name});
    bool exists = false;
    // C++ does not allow co_await inside a catch handler, so the exception is stored and its
    // message box shown after the try block.
    std::exception_ptr checkFailure;
    try {
        // The probe runs on a worker, with no cancellation token because the window that offers
        // Cancel is not open yet.
        auto probe = WorkerTask::run(this, CancellationToken::none(), [fileSystem, target] {
            return fileSystem->exists(target, CancellationToken::none());
        });
        exists = co_await std::move(probe);
    } catch (const OperationCanceled&) {
        co_return;
    } catch (...) {
        checkFailure = std::current_exception();
    }
    if (checkFailure) {
        // A target nobody could look at may be an archive that exists: building would
        // replace it without the question, so nothing is built.
        auto box = frame_.showCriticalAsync(title, compressFailure(name, functionsFailureText(checkFailure)));
        co_await std::move(box);
        frame_.restoreFocus();
        co_return;
    }
    if (exists) {
        auto asking = frame_.dialogs()->askYesNoAsync(
            Loc::tr(QStringLiteral("dialog.compress.overwrite_title")),
            Loc::tr(QStringLiteral("dialog.compress.overwrite_question"), {{QStringLiteral("name"), name}}),
            MessageIcon::Warning);
        const bool overwrite = co_await std::move(asking);
        if (!overwrite) {
            frame_.restoreFocus();
            co_return;
        }
    }

    // The operation begins only after the name is valid and any overwrite is agreed, so a declined
    // run opens no working window.
    OperationScope operation = frame_.window()->beginOperation(QStringLiteral("compress"));
    const FunctionsWorkingWindow working = frame_.openWorkingWindow(
        operation, Loc::tr(QStringLiteral("dialog.compress.progress_title")), progressStart(name));
    bool cancelled = false;
    std::exception_ptr failure;
    try {
        auto packing = packAsync(fileSystem, entries, model->archiveFormat(), model->options(), target,
                                 working.model, working.cancellation->token());
        co_await std::move(packing);
    } catch (const OperationCanceled&) {
        cancelled = true;
    } catch (...) {
        failure = std::current_exception();
    }
    // Reached on success, cancel and failure alike, since both catch blocks only record what
    // happened. The window is finished and the operation ended before reportAsync may open a
    // message box.
    working.model->finish();
    operation.end();
    // Outcome is filled by position, so the order must follow its fields. The name goes in twice:
    // as the one to blame on failure and as the one to select on success.
    auto reporting = reportAsync({cancelled, failure, name, title, panel, fileSystem, directory, name,
                                  Loc::tr(QStringLiteral("status.compressed"), {{QStringLiteral("name"), name}})});
    co_await std::move(reporting);
}

// Works in phases: name all archives, number the clashes, ask about existing targets, then build
// one after another. Everything that can stop the run with a question or a name error comes before
// the first build.
Task<void> CompressController::compressSeparatelyAsync(FilePanelViewModel* sourcePanel,
                                                       FileSystemPtr fileSystem, QList<FileEntry> entries,
                                                       std::shared_ptr<CompressViewModel> model) {
    QPointer<FilePanelViewModel> panel(sourcePanel);
    const QString title = Loc::tr(QStringLiteral("error.compress"));
    const QString directory = panel->path();
    const QString extension = ArchiveFormats::extensionFor(model->archiveFormat());
    QList<CompressJob> jobs;
    for (const FileEntry& entry : entries) {
        // Different entries can meet here: with the extension ".zip", "notes.txt" and "notes.md"
        // both become "notes.zip". The planning step below separates them.
        const QString name = defaultCompressName(panel, {entry}) + extension;
        // One invalid name ends the whole run, not just its own entry.
        if (!FileOperationsController::isValidEntryName(name)) {
            auto box = frame_.showWarningAsync(title, Loc::tr(QStringLiteral("error.rename_invalid")));
            co_await std::move(box);
            frame_.restoreFocus();
            co_return;
        }
        jobs.append({entry, name, fileSystem->join(directory, {name})});
    }

    // Which targets exist already; a name two jobs share gets the first numbered name free
    // of the other jobs and of the directory ("a (2).zip"), so no archive replaces another.
    // A check that fails ends the flow before anything is built: without its answer a
    // numbered name or an existing archive could be taken without the question.
    std::optional<QList<CompressJob>> planned;
    std::exception_ptr checkFailure;
    // The name whose check failed, written on the worker and read after the await.
    auto checking = std::make_shared<QString>();
    try {
        auto planning = WorkerTask::run(
            this, CancellationToken::none(), [fileSystem, directory, extension, jobs, checking] {
                QList<CompressJob> result;
                QSet<QString> taken;
                const CancellationToken none = CancellationToken::none();
                for (CompressJob job : jobs) {
                    // The first job with a name keeps it, even if that file exists; the overwrite
                    // question handles that later. Only repeats are numbered. With two "a.zip"
                    // jobs and "a (2).zip" already on disk, the second becomes "a (3).zip".
                    if (taken.contains(job.name)) {
                        const QString stem = job.name.left(job.name.size() - extension.size());
                        for (int number = 2;; ++number) {
                            const QString candidate =
                                QStringLiteral("%1 (%2)%3").arg(stem).arg(number).arg(extension);
                            const QString path = fileSystem->join(directory, {candidate});
                            *checking = candidate;
                            // The set is tested first, which spares a file system call for names
                            // already given out. It holds earlier jobs only; a later job whose own
                            // name equals the chosen candidate finds it taken and is numbered in
                            // turn.
                            if (!taken.contains(candidate) && !fileSystem->exists(path, none)) {
                                job.name = candidate;
                                job.targetPath = path;
                                break;
                            }
                        }
                    }
                    taken.insert(job.name);
                    result.append(job);
                }
                return result;
            });
        planned = co_await std::move(planning);
    } catch (const OperationCanceled&) {
        co_return;
    } catch (...) {
        checkFailure = std::current_exception();
    }
    if (checkFailure) {
        const QString failedName = *checking;
        auto box =
            frame_.showCriticalAsync(title, compressFailure(failedName, functionsFailureText(checkFailure)));
        co_await std::move(box);
        frame_.restoreFocus();
        co_return;
    }

    QList<CompressJob> kept;
    // Targets are probed and asked about one at a time. Numbered names are probed again too, as a
    // file may have appeared since the planning.
    for (const CompressJob& job : *planned) {
        bool exists = false;
        try {
            auto probe =
                WorkerTask::run(this, CancellationToken::none(), [fileSystem, path = job.targetPath] {
                    return fileSystem->exists(path, CancellationToken::none());
                });
            exists = co_await std::move(probe);
        } catch (const OperationCanceled&) {
            co_return;
        } catch (...) {
            checkFailure = std::current_exception();
        }
        if (checkFailure) {
            auto box = frame_.showCriticalAsync(
                title, compressFailure(job.name, functionsFailureText(checkFailure)));
            co_await std::move(box);
            frame_.restoreFocus();
            co_return;
        }
        if (exists) {
            auto asking =
                frame_.dialogs()->askYesNoAsync(Loc::tr(QStringLiteral("dialog.compress.overwrite_title")),
                                                Loc::tr(QStringLiteral("dialog.compress.overwrite_question"),
                                                        {{QStringLiteral("name"), job.name}}),
                                                MessageIcon::Warning);
            const bool overwrite = co_await std::move(asking);
            // Refusing drops this entry alone; the rest are still asked about and built.
            if (!overwrite)
                continue;
        }
        kept.append(job);
    }
    // Every target was refused, so no operation begins and no window opens.
    if (kept.isEmpty()) {
        frame_.restoreFocus();
        co_return;
    }

    OperationScope operation = frame_.window()->beginOperation(QStringLiteral("compress"));
    const FunctionsWorkingWindow working =
        frame_.openWorkingWindow(operation, Loc::tr(QStringLiteral("dialog.compress.progress_title")),
                                 progressStart(kept.first().name));
    const ArchiveFormat format = model->archiveFormat();
    const ArchiveOptions options = model->options();
    const CancellationToken token = working.cancellation->token();
    int created = 0;
    QString current;
    bool cancelled = false;
    std::exception_ptr failure;
    // One try block surrounds the whole loop, so the first cancel or failure leaves the remaining
    // jobs unbuilt. Archives finished before it are not removed here.
    try {
        for (const CompressJob& job : kept) {
            // After a cancel request the window's text must stay as it is, so the next job does
            // not announce itself.
            if (!working.model->isCancelRequested()) {
                working.model->setMessage(progressStart(job.name));
                working.model->setDetails(QString());
            }
            // Set before the await, so that after a failure it names the archive that was being
            // built.
            current = job.name;
            auto packing =
                packAsync(fileSystem, {job.entry}, format, options, job.targetPath, working.model, token);
            co_await std::move(packing);
            // Counted only after packAsync returns without throwing. The number reaches the user
            // on success alone, where it equals the kept jobs and leaves out refused ones.
            ++created;
        }
    } catch (const OperationCanceled&) {
        cancelled = true;
    } catch (...) {
        failure = std::current_exception();
    }
    working.model->finish();
    operation.end();
    // The cursor goes to the first archive kept, as only one name can be selected.
    auto reporting =
        reportAsync({cancelled, failure, current, title, panel, fileSystem, directory, kept.first().name,
                     Loc::tr(QStringLiteral("status.compressed_many"), {{QStringLiteral("count"), created}})});
    co_await std::move(reporting);
}

// Common end of both flows. Cancel takes precedence over failure, and the panels are listed again
// only after success.
Task<void> CompressController::reportAsync(Outcome outcome) {
    if (outcome.cancelled) {
        // A closing window ends the flow here; only a Cancel of the user's is told.
        if (TaskScope::isStopping())
            throw OperationCanceled();
        frame_.showStatus(Loc::tr(QStringLiteral("status.compress_cancelled")));
    } else if (outcome.failure) {
        auto box = frame_.showCriticalAsync(
            outcome.title, compressFailure(outcome.failedName, functionsFailureText(outcome.failure)));
        co_await std::move(box);
    } else {
        QPointer<FilePanelViewModel> panel = outcome.panel;
        // The source panel may be gone by now; the other panels are refreshed and the status shown
        // regardless.
        if (panel) {
            auto refresh = panel->refreshAsync(outcome.select);
            co_await std::move(refresh);
        }
        // Left and right are both passed because either could have been the source; the source
        // itself was refreshed above, with the new archive selected.
        auto others = PanelRefresh::refreshOthersAsync({outcome.fileSystem, {outcome.directory}, {}},
                                                       {frame_.window()->leftPanel(), frame_.window()->rightPanel()},
                                                       panel);
        co_await std::move(others);
        frame_.showStatus(outcome.doneText);
    }
    // Runs after all three outcomes, but not when the stopping case above throws.
    frame_.restoreFocus();
}

} // namespace qb
