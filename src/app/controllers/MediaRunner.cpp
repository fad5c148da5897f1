/*
 * Finds ffmpeg and runs batches of media jobs with it, one file after another. Tools are located
 * on a worker, with a dialog as the fallback, and the converter built for them is cached. A batch
 * probes its files, then for each one picks a free output name, converts on a worker and posts
 * progress to the UI thread, where a shared tracker supplies the figures for the window's texts.
 * The first failure stops the batch; outputs already finished stay, and panels showing them are
 * refreshed before the outcome is told.
 */
#include "app/controllers/MediaRunner.h"

#include "app/viewmodels/MediaDialogViewModel.h"

#include "app/controllers/AudioExtractionController.h"
#include "app/controllers/IFunctionWindow.h"
#include "app/controllers/VideoConversionController.h"
#include "app/viewmodels/EntryMenuScopes.h"
#include "core/Exception.h"
#include "core/configuration/GeneralSettings.h"

#include "app/controllers/FunctionsWorkingWindow.h"
#include "app/controllers/IMediaDialogs.h"
#include "app/controllers/ITransferDialogs.h"
#include "app/viewmodels/FfmpegMissingViewModel.h"
#include "app/viewmodels/FilePanelViewModel.h"
#include "app/viewmodels/OwnedCallback.h"
#include "app/viewmodels/VideoConvertViewModel.h"
#include "app/viewmodels/VideoProgressTracker.h"
#include "app/viewmodels/WorkerTask.h"
#include "core/filesystems/FileSystemException.h"
#include "core/loc/Loc.h"
#include "core/platform/FfmpegVideoConverter.h"
#include "core/platform/SystemProcessRunner.h"
#include "core/preview/VideoFiles.h"
#include "core/transfers/TransferFormats.h"
#include "core/video/AudioExtractionSettings.h"
#include "core/video/FfmpegArguments.h"
#include "core/video/VideoFormats.h"
#include "core/video/VideoOutputNames.h"
#include "core/video/VideoToolException.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QLocale>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>

namespace qb {

namespace {

// Each failed try is followed by a wait of 200 ms, so a file that stays busy holds the worker for
// about two seconds (10 x 200 ms).
constexpr int partialDeleteAttempts = 10;
constexpr std::chrono::milliseconds partialDeleteWait{200};

// Keeps the fraction: a duration of 1500 ms becomes 1.5.
double seconds(VideoDuration duration) {
    return std::chrono::duration<double>(duration).count();
}

// File times come from the kernel's coarse clock, a tick behind the one the run reads,
// and some file systems keep them in whole or even seconds: a file ffmpeg created just
// after its run began may carry a time a little before it.
constexpr qint64 modifiedTimeSlackMs = 2000;

// Removes what a failed or cancelled run had written, and only that: a file at the
// output name that was last modified before ffmpeg started is someone else's. Files
// that are busy for a moment (a virus scanner, a slow disk) get a few more tries; then
// it is left, without a word.
void deletePartialOutput(const FileSystemPtr& fileSystem, const QString& path, const QDateTime& runStarted) {
    // The run's own token may already be cancelled at this point, and the clean-up has to work all
    // the same.
    const CancellationToken none = CancellationToken::none();
    for (int attempt = 0; attempt < partialDeleteAttempts; ++attempt) {
        try {
            const std::optional<FileEntry> found = fileSystem->tryStat(path, none);
            // With a run started at 10000 ms, a file modified at 8000 or later is deleted and one
            // modified at 7999 is kept. A missing file, or one without a modified time, is left
            // alone.
            if (found && found->modified &&
                found->modified->toMSecsSinceEpoch() >= runStarted.toMSecsSinceEpoch() - modifiedTimeSlackMs)
                fileSystem->deletePath(path, none);
            // Reached after a deletion and after a decision to keep the file; only a
            // FileSystemException leads to another try.
            return;
        } catch (const FileSystemException&) {
            std::this_thread::sleep_for(partialDeleteWait);
        } catch (...) {
            // Stays quiet because the clean-up also runs inside a catch block, where a new
            // exception would replace the one being passed on.
            return;
        }
    }
}

// Runs one conversion on the calling worker. Whatever ends it but success (ffmpeg's
// failure, a cancelled token, an error) leaves nothing of it: the output it began is
// removed once ffmpeg has ended, unless it was there before ffmpeg started.
VideoConversionOutcome convertRemovingPartial(IVideoConverter& converter, const FileSystemPtr& fileSystem,
                                              const QString& outputPath, const QStringList& arguments,
                                              const FfmpegProgressSink& sink,
                                              const CancellationToken& token) {
    // Read before ffmpeg starts, so that what it writes carries a later time, apart from the slack
    // above.
    const QDateTime started = QDateTime::currentDateTimeUtc();
    VideoConversionOutcome outcome;
    try {
        outcome = converter.convert(arguments, sink, token);
    } catch (...) {
        // An exception leaves no outcome to consult, so the modified time alone decides whether
        // the file goes.
        deletePartialOutput(fileSystem, outputPath, started);
        throw;
    }
    // Here the outcome tells whether the output was already there; such a file is not even
    // considered for deletion.
    if (!outcome.succeeded && !outcome.outputExisted)
        deletePartialOutput(fileSystem, outputPath, started);
    return outcome;
}

} // namespace

// Fills in what can be taken from the panel and the dialog. runAsync also reads audio, naming and
// arguments, which are not set here and have to be in place before the run starts.
std::shared_ptr<MediaRunner::Run> MediaRunner::Run::of(FilePanelViewModel* panel, FileSystemPtr fileSystem,
                                                       std::shared_ptr<IVideoConverter> converter,
                                                       const MediaDialogViewModel& dialog) {
    auto run = std::make_shared<Run>();
    run->panel = panel;
    run->fileSystem = std::move(fileSystem);
    run->converter = std::move(converter);
    run->entries = dialog.entries();
    // Belongs to the first entry: runAsync takes it as the probe of index 0 and does not probe
    // that file itself.
    run->firstProbe = dialog.probe();
    run->outputDirectory = dialog.outputDirectory();
    return run;
}

MediaRunner::MediaRunner(IFunctionWindow* window, ITransferDialogs* dialogs, IMediaDialogs* functionDialogs,
                         QObject* parent)
    : QObject(parent), frame_(window, dialogs), functionDialogs_(functionDialogs) {
    if (!functionDialogs)
        throw ArgumentNullException(QStringLiteral("functionDialogs"));
}

MediaRunner::~MediaRunner() = default;

// Also false for a null panel or one without a file system, so callers may pass either.
bool MediaRunner::isLocal(const FilePanelViewModel* panel) {
    return panel && panel->fileSystem() && panel->fileSystem()->capabilities().local;
}

// A selection takes precedence over the entry, and all of it must pass. With a video test, two
// videos and a text file selected give false, even when the entry is one of the videos.
bool MediaRunner::scopeHolds(const FilePanelViewModel* panel, const std::optional<FileEntry>& entry,
                             bool (*test)(const FileEntry&)) {
    const QList<FileEntry> selected = panel ? panel->selectedEntries() : QList<FileEntry>();
    // The empty selection has to be split off, because all_of is true for an empty range.
    if (!selected.isEmpty())
        return std::all_of(selected.begin(), selected.end(), test);
    return entry && test(*entry);
}

// The callbacks capture nothing, so the returned scopes do not depend on this runner's lifetime.
EntryMenuScopes MediaRunner::entryMenuScopes() {
    EntryMenuScopes scopes;
    scopes.isVideoScope = [](FilePanelViewModel* panel, const FileEntry& entry) {
        return VideoConversionController::isVideoScope(panel, entry);
    };
    scopes.isAudioExtractionScope = [](FilePanelViewModel* panel, const FileEntry& entry) {
        return AudioExtractionController::isAudioExtractionScope(panel, entry);
    };
    return scopes;
}

// Built on first use and then kept. The methods that go to a worker copy it first, so the worker
// does not touch this member.
FfmpegLocator& MediaRunner::ffmpegLocator() {
    if (!ffmpegLocator_)
        ffmpegLocator_.emplace(FfmpegLocator::forCurrentSystem());
    return *ffmpegLocator_;
}

// Creates the system runner only when none is set. After setVideoProcesses with null, the next
// call therefore creates a new one.
std::shared_ptr<IProcessRunner> MediaRunner::videoProcesses() {
    if (!videoProcesses_)
        videoProcesses_ = std::make_shared<SystemProcessRunner>();
    return videoProcesses_;
}

void MediaRunner::setVideoProcesses(std::shared_ptr<IProcessRunner> runner) {
    videoProcesses_ = std::move(runner);
    // The cached converter was built with the previous runner, so it must go; converterFor builds
    // the next one with the new runner.
    converter_.reset();
}

// Reuses the converter while the tools compare equal. Other tools replace it, and a batch under
// way keeps the old one through its own share.
std::shared_ptr<IVideoConverter> MediaRunner::converterFor(const FfmpegTools& tools) {
    if (!converter_ || !(converter_->tools() == tools))
        converter_ = std::make_shared<FfmpegVideoConverter>(videoProcesses(), tools);
    return converter_;
}

// Gives a path only when the inactive panel shows files of a local file system.
std::optional<QString> MediaRunner::otherLocalDirectory() const {
    const FilePanelViewModel* other = frame_.window()->inactivePanel();
    if (!other || !other->isFilesContent() || !isLocal(other))
        return std::nullopt;
    return other->path();
}

// Reads the setting anew on each call, so a path changed since the last search counts. The setting
// and the locator are copied before the worker starts, and the lambda uses nothing else.
Task<std::optional<FfmpegTools>> MediaRunner::recheckFfmpegAsync(CancellationToken token) {
    const QString trimmed = frame_.window()->generalSettings()->ffmpegPath.trimmed();
    // A setting of blanks only trims to empty and is passed on as no setting, not as an empty
    // path.
    const std::optional<QString> configured =
        trimmed.isEmpty() ? std::nullopt : std::optional<QString>(trimmed);
    const FfmpegLocator locator = ffmpegLocator();
    auto locating =
        WorkerTask::run(this, token, [locator, configured] { return locator.locate(configured); });
    std::optional<FfmpegTools> tools = co_await std::move(locating);
    co_return tools;
}

Task<std::optional<FfmpegTools>> MediaRunner::tryFfmpegProgramAsync(QString path, CancellationToken token) {
    const FfmpegLocator locator = ffmpegLocator();
    const std::shared_ptr<IProcessRunner> runner = videoProcesses();
    // The picked file runs for work only once it answered "-version" like ffmpeg, and
    // only such a path is stored. A picked folder is refused: what the locator finds in
    // it is not what the user picked.
    auto checking = WorkerTask::run(
        this, token, [locator, runner, path](const CancellationToken& token) -> std::optional<FfmpegTools> {
            std::optional<FfmpegTools> tools = locator.locate(path);
            // Comparing with the picked path catches a folder: picking "/opt/tools" and getting
            // "/opt/tools/ffmpeg" back counts as nothing found.
            if (!tools || tools->ffmpegPath != path)
                return std::nullopt;
            // Comes last because it starts the program, which should happen only for a path that
            // passed the check above.
            if (!FfmpegVideoConverter::isFfmpeg(runner, path, token))
                return std::nullopt;
            return tools;
        });
    std::optional<FfmpegTools> tools = co_await std::move(checking);
    if (!tools)
        co_return std::nullopt;
    // Reached only for an accepted path; a refused one leaves the setting as it was.
    frame_.window()->setFfmpegPath(path);
    co_return tools;
}

// Searches without a window first and opens the dialog only when that finds nothing. An empty
// result means the search was cancelled or the dialog ended without tools.
Task<std::optional<FfmpegTools>> MediaRunner::findVideoToolsAsync() {
    std::optional<FfmpegTools> tools;
    try {
        auto locating = recheckFfmpegAsync(CancellationToken::none());
        tools = co_await std::move(locating);
    } catch (const OperationCanceled&) {
        // A cancelled search ends the flow here, without opening the dialog.
        co_return std::nullopt;
    }
    if (tools)
        co_return tools;
    // Captured as a plain pointer so that copying text does not go through this runner, which the
    // model may outlive. The dialogs object itself must still exist whenever the callback runs.
    ITransferDialogs* dialogs = frame_.dialogs();
    // The dialog's window holds its model and may outlive this controller.
    auto model = std::make_shared<FfmpegMissingViewModel>(
        FfmpegLocator::currentPlatform(),
        whileAlive(this, [this](CancellationToken token) { return recheckFfmpegAsync(token); }),
        whileAlive(this,
                   [this](QString path, CancellationToken token) {
                       return tryFfmpegProgramAsync(std::move(path), token);
                   }),
        [dialogs](QString text) { return dialogs->copyToClipboardAsync(std::move(text)); });
    auto showing = functionDialogs_->showFfmpegMissingAsync(model);
    co_await std::move(showing);
    // The result is read from the model, not from the await; the local share keeps the model alive
    // until here.
    std::optional<FfmpegTools> found = model->foundTools();
    co_return found;
}

// Feeds a report to the tracker and rewrites the window's bar and texts from the tracker's
// figures. A call without a report skips the stale check and shows a file that has just been
// started.
void MediaRunner::updateVideoProgress(TransferPreparationViewModel* preparation,
                                      VideoProgressTracker* tracker, int index, int count,
                                      const QString& sourceName, const QString& outputName,
                                      const std::optional<FfmpegProgress>& report) {
    if (!preparation)
        throw ArgumentNullException(QStringLiteral("preparation"));
    if (!tracker)
        throw ArgumentNullException(QStringLiteral("tracker"));
    if (report) {
        // A late block of a file that finished, or of another file, is stale.
        if (tracker->currentIndex() != index || tracker->currentFinished())
            return;
        // Recorded before the cancel check below, so the tracker stays current even when the
        // window's texts no longer change.
        tracker->report(index, *report);
    }
    // Once cancel was asked the window keeps saying so.
    if (preparation->isCancelRequested() || preparation->isFinished())
        return;
    const QString none = QStringLiteral("—");
    const std::optional<double> speed = tracker->speed();
    // The C locale fixes the decimal point: a speed of 1.52 reads "1.5×" in any language.
    const QString speedText = speed ? QLocale::c().toString(*speed, 'f', 1) + QStringLiteral("×") : none;
    const QString done = VideoConvertViewModel::formatMediaTime(tracker->position());
    const std::optional<VideoDuration> duration = tracker->durationOf(index);
    QString position;
    // An unknown or zero duration gives no percentage, and dividing by zero has to be avoided, so
    // the other text is used.
    if (duration && duration->count() > 0) {
        // 45 s of a 180 s file give 25. The cast drops the fraction, so 99.9 shows as 99, and a
        // position past the probed end stays at 100.
        const double ratio = double(tracker->position().count()) / double(duration->count()) * 100.0;
        const qint64 percent = qint64(std::clamp(ratio, 0.0, 100.0));
        position = Loc::tr(QStringLiteral("dialog.video_convert.progress_position"),
                           {{QStringLiteral("done"), done},
                            {QStringLiteral("duration"), VideoConvertViewModel::formatMediaTime(*duration)},
                            {QStringLiteral("percent"), percent},
                            {QStringLiteral("speed"), speedText}});
    } else {
        position = Loc::tr(QStringLiteral("dialog.video_convert.progress_position_unknown"),
                           {{QStringLiteral("done"), done}, {QStringLiteral("speed"), speedText}});
    }
    // May be empty, in which case the text shows the dash in place of a time.
    const std::optional<VideoDuration> remaining = tracker->remaining();
    const QString times =
        Loc::tr(QStringLiteral("dialog.video_convert.progress_times"),
                {{QStringLiteral("elapsed"), TransferFormats::formatDuration(seconds(tracker->elapsed()))},
                 {QStringLiteral("remaining"),
                  remaining ? TransferFormats::formatDuration(seconds(*remaining)) : none}});
    // A range of 1000 moves the bar in finer steps than whole percents: a fraction of 0.3756 sets
    // 375.
    if (const std::optional<double> fraction = tracker->overallFraction())
        preparation->setProgress(qint64(std::clamp(*fraction, 0.0, 1.0) * 1000.0), 1000);
    else
        preparation->setProgress(0, 0); // no total: the bar runs without a figure
    // The index counts from zero, so the first of three files is passed as current 1 and total 3.
    preparation->setMessage(Loc::tr(QStringLiteral("dialog.video_convert.progress_file"),
                                    {{QStringLiteral("current"), static_cast<qint64>(index + 1)},
                                     {QStringLiteral("total"), static_cast<qint64>(count)},
                                     {QStringLiteral("name"), sourceName}}));
    preparation->setDetails(Loc::tr(QStringLiteral("dialog.video_convert.progress_target"),
                                    {{QStringLiteral("name"), outputName}}) +
                            QLatin1Char('\n') + position + QLatin1Char('\n') + times);
}

// Takes a batch from probing to the closing message. What happens in the try block is left in
// outputs, error and cancelled; the part after it finishes the window, refreshes the panels and
// reports, in that order. The run must carry its naming and arguments callbacks, which are called
// once per file.
Task<void> MediaRunner::runAsync(std::shared_ptr<Run> run) {
    const bool audio = run->audio;
    const FileSystemPtr fileSystem = run->fileSystem;
    const std::shared_ptr<IVideoConverter> converter = run->converter;
    const QList<FileEntry> entries = run->entries;
    const QString outputDirectory = run->outputDirectory;
    const int count = int(entries.size());

    OperationScope operation = frame_.window()->beginOperation(audio ? QStringLiteral("extract_audio")
                                                                     : QStringLiteral("convert_video"));
    const FunctionsWorkingWindow working =
        frame_.openWorkingWindow(operation,
                                 Loc::tr(audio ? QStringLiteral("dialog.audio_extract.title")
                                               : QStringLiteral("dialog.video_convert.progress_title")),
                                 Loc::tr(QStringLiteral("dialog.video_convert.progress_checking")));
    // One token serves the whole batch: probes, name checks and conversions all listen to it.
    const CancellationToken token = working.cancellation->token();

    // These outlive the try block: the names finished so far, the file being worked on and the
    // reason for an early end. Finished names and an error can occur together, when a later file
    // fails.
    QStringList outputs;
    QString current;
    std::optional<QString> error;
    bool cancelled = false;
    try {
        // Entry 0 already has the dialog's probe, so the loop starts at 1 and probes keep the same
        // index as entries.
        QList<std::optional<VideoProbe>> probes{run->firstProbe};
        for (int i = 1; i < count; ++i) {
            auto probing = VideoConvertViewModel::probeWithFallbackAsync(converter, fileSystem, entries.at(i),
                                                                         token, this);
            std::optional<VideoProbe> probe = co_await std::move(probing);
            probes << probe;
        }
        // A file without a probe still gets an empty slot, because the tracker looks durations up
        // by file index. All of them are collected before the first conversion, so the overall
        // progress can cover the whole batch.
        QList<std::optional<VideoDuration>> durations;
        for (const std::optional<VideoProbe>& probe : probes)
            durations << (probe ? probe->duration : std::nullopt);
        // Shared because queued progress calls may run after this coroutine has ended. The
        // window's model is held weakly by them, so a late call finds it gone and does nothing.
        auto tracker = std::make_shared<VideoProgressTracker>(durations);
        std::weak_ptr<TransferPreparationViewModel> weak = working.model;

        for (int i = 0; i < count; ++i) {
            const FileEntry& entry = entries.at(i);
            // Set before anything in this round can fail, so the error text names the right file.
            current = entry.name;
            // Keeps a cancel request that came as the previous file finished from starting another
            // one.
            token.throwIfCancelled();
            const std::pair<QString, QString> naming = run->naming(probes.at(i));
            const QString stem = VideoOutputNames::stem(entry.name);
            // Each candidate is looked up on the file system, hence the worker. Names are chosen
            // only when their file's turn comes: with a.mov and a.avi, the lookup for the second
            // already sees the output of the first.
            auto choosing = WorkerTask::run(
                this, token, [fileSystem, outputDirectory, stem, naming](const CancellationToken& token) {
                    return VideoOutputNames::uniqueFileName(
                        stem, naming.first, naming.second, [&](const QString& candidate) {
                            return fileSystem->exists(fileSystem->join(outputDirectory, {candidate}), token);
                        });
                });
            const QString name = co_await std::move(choosing);
            const QString outputPath = fileSystem->join(outputDirectory, {name});
            const QStringList arguments = run->arguments(entry, outputPath, probes.at(i));
            // Must come before the first report, or updateVideoProgress would drop that report as
            // belonging to another file.
            tracker->startFile(i);
            // Without a report this shows the new file at once, before ffmpeg has sent anything.
            updateVideoProgress(working.model.get(), tracker.get(), i, count, entry.name, name, std::nullopt);
            // ffmpeg reports twice a second from its reading thread; each block is posted
            // to the UI thread, where a late one is told apart by its file index.
            const QString sourceName = entry.name;
            FfmpegProgressSink sink = [weak, tracker, i, count, sourceName,
                                       name](const FfmpegProgress& report) {
                // The application object is the receiver, not this runner, and all values are
                // captured by copy, so a queued call stays valid after the runner has gone.
                QMetaObject::invokeMethod(
                    QCoreApplication::instance(),
                    [weak, tracker, i, count, sourceName, name, report] {
                        if (const auto model = weak.lock())
                            updateVideoProgress(model.get(), tracker.get(), i, count, sourceName, name,
                                                report);
                    },
                    Qt::QueuedConnection);
            };
            // The worker removes what a run that did not succeed wrote, once ffmpeg has
            // ended. It takes the await's token: closing the window stops ffmpeg too, and
            // the await ends once the half-written file has gone.
            auto converting = WorkerTask::run(
                this, token,
                [converter, fileSystem, outputPath, arguments,
                 sink](const CancellationToken& token) -> std::optional<VideoConversionOutcome> {
                    // The name was free when it was chosen; another program may have taken it
                    // since.
                    if (fileSystem->exists(outputPath, token))
                        return std::nullopt;
                    return convertRemovingPartial(*converter, fileSystem, outputPath, arguments, sink, token);
                });
            const std::optional<VideoConversionOutcome> converted = co_await std::move(converting);
            // An empty result means the name was taken in the meantime. ffmpeg was not started, so
            // there is nothing to remove and the other program's file stays.
            if (!converted) {
                error = Loc::tr(QStringLiteral("error.rename_exists"), {{QStringLiteral("name"), name}});
                break;
            }
            const VideoConversionOutcome outcome = *converted;
            if (outcome.succeeded) {
                // From here on, queued reports of this file fail the finished check and are
                // ignored.
                tracker->finishFile(i);
                outputs << name;
                continue;
            }
            // ffmpeg's own text is preferred; without one the message carries the exit code. The
            // break leaves the remaining files untouched.
            error = outcome.errorText.isEmpty()
                        ? Loc::tr(QStringLiteral("error.video_convert_exit"),
                                  {{QStringLiteral("code"), static_cast<qint64>(outcome.exitCode)}})
                        : outcome.errorText;
            break;
        }
    } catch (const OperationCanceled&) {
        // Comes from any of the awaits or the check at the start of a round. Whether the user or a
        // stopping scope was behind it is sorted out after the window has been finished.
        cancelled = true;
    } catch (...) {
        // Turned into text here, so exceptions and failed conversions share one error box below.
        error = functionsFailureText(std::current_exception());
    }
    // Both handlers swallow their exception, so success, failure and cancellation all pass through
    // here and the window is not left open.
    working.model->finish();
    // Ended by hand so that the refresh and any message box run outside the operation.
    operation.end();
    // A closing window ends the flow here; only a Cancel of the user's is told.
    if (cancelled && TaskScope::isStopping())
        throw OperationCanceled();
    // Does not depend on how the batch ended: files finished before an error or a cancel are there
    // and should be seen.
    if (!outputs.isEmpty()) {
        auto refreshing = refreshAfterConversionAsync(run->panel, outputDirectory, outputs.last());
        co_await std::move(refreshing);
    }
    // At most one of cancelled and error is set, as an error leaves the loop at once. With
    // neither, each file of the batch has its output.
    if (cancelled) {
        frame_.showStatus(Loc::tr(audio ? QStringLiteral("status.audio_extract_cancelled")
                                        : QStringLiteral("status.video_convert_cancelled")));
    } else if (error) {
        const QString text = Loc::tr(audio ? QStringLiteral("dialog.audio_extract.failed")
                                           : QStringLiteral("error.video_convert_text"),
                                     {{QStringLiteral("name"), current}, {QStringLiteral("error"), *error}});
        auto box = frame_.showCriticalAsync(Loc::tr(audio ? QStringLiteral("dialog.audio_extract.title")
                                                          : QStringLiteral("error.video_convert")),
                                            text);
        co_await std::move(box);
    } else if (outputs.size() == 1) {
        frame_.showStatus(Loc::tr(audio ? QStringLiteral("status.audio_extracted")
                                        : QStringLiteral("status.video_converted"),
                                  {{QStringLiteral("name"), outputs.first()}}));
    } else {
        frame_.showStatus(Loc::tr(audio ? QStringLiteral("status.audio_extracted_many")
                                        : QStringLiteral("status.video_converted_many"),
                                  {{QStringLiteral("count"), static_cast<qint64>(outputs.size())}}));
    }
    frame_.restoreFocus();
}

// Refreshes the source panel and the inactive one, each only if it shows the output directory. The
// first gets the name of the last output, the second keeps its cursor.
Task<void> MediaRunner::refreshAfterConversionAsync(QPointer<FilePanelViewModel> panel,
                                                    QString outputDirectory, QString name) {
    // The panel may have been destroyed or moved to another directory during the batch; it is then
    // left as it is.
    if (panel && panel->path() == outputDirectory) {
        auto refreshing = panel->refreshAsync(name);
        co_await std::move(refreshing);
    }
    // Looked up only now, because the user may have switched sides meanwhile. If the inactive
    // panel is the source panel itself, the pointer comparison prevents a second refresh.
    QPointer<FilePanelViewModel> other(frame_.window()->inactivePanel());
    if (other && other.data() != panel.data() && other->isFilesContent() && isLocal(other) &&
        other->path() == outputDirectory) {
        auto refreshing = other->refreshKeepingCursorAsync();
        co_await std::move(refreshing);
    }
}

} // namespace qb
