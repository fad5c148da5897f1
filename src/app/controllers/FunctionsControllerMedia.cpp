// Video conversion and audio extraction of the Functions controller: ffmpeg found first
// (with its install help when it is missing), the options dialog, then one ffmpeg run
// per file behind the working window, never over an existing file, with the partial
// output of a failed or cancelled run removed and the panels of the output folder
// listed again.

#include "app/controllers/FunctionsController.h"

#include "app/controllers/FunctionsWorkingWindow.h"
#include "app/controllers/IFunctionDialogs.h"
#include "app/controllers/ITransferDialogs.h"
#include "app/viewmodels/AudioExtractViewModel.h"
#include "app/viewmodels/FfmpegMissingViewModel.h"
#include "app/viewmodels/FilePanelViewModel.h"
#include "app/viewmodels/MainWindowViewModel.h"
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

// With the wait below, a file that stays busy holds the worker for about two seconds: 10 tries of
// 200 ms each.
constexpr int partialDeleteAttempts = 10;
constexpr std::chrono::milliseconds partialDeleteWait{200};

// Accepts a null panel and a panel without a file system, both of which count as not local.
bool isLocal(const FilePanelViewModel* panel) {
    return panel && panel->fileSystem() && panel->fileSystem()->capabilities().local;
}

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
    // The run's own token may already be cancelled, and with it the cleanup after a cancel could
    // end before it removed anything.
    const CancellationToken none = CancellationToken::none();
    for (int attempt = 0; attempt < partialDeleteAttempts; ++attempt) {
        try {
            // A missing file, or one without a modified time, is left alone. With a run started at
            // 10000 ms the limit is 8000: a file modified at 8500 is removed, one at 7999 is kept.
            const std::optional<FileEntry> found = fileSystem->tryStat(path, none);
            if (found && found->modified &&
                found->modified->toMSecsSinceEpoch() >= runStarted.toMSecsSinceEpoch() - modifiedTimeSlackMs)
                fileSystem->deletePath(path, none);
            // Reached whether or not something was deleted; only a FileSystemException leads to
            // another try.
            return;
        } catch (const FileSystemException&) {
            // This blocks its thread, so the function belongs on a worker, where
            // runMediaConversionAsync calls it.
            std::this_thread::sleep_for(partialDeleteWait);
        } catch (...) {
            return;
        }
    }
}

} // namespace

// One batch of the shared runner: the files, where they go, and how each is named and
// converted.
struct FunctionsController::MediaRun {
    // Becomes null when the panel is destroyed during the run, so it has to be tested before each
    // use.
    QPointer<FilePanelViewModel> panel;
    FileSystemPtr fileSystem;
    std::shared_ptr<IVideoConverter> converter;
    QList<FileEntry> entries;
    // The options dialog's probe of the first entry. The runner takes it over and probes only the
    // entries from the second on.
    std::optional<VideoProbe> firstProbe;
    QString outputDirectory;
    // (suffix, extension) for a file's probe; throws VideoToolException for a file that
    // cannot be done.
    std::function<std::pair<QString, QString>(const std::optional<VideoProbe>&)> naming;
    // Builds the ffmpeg arguments from the source entry, the full output path and the entry's
    // probe.
    std::function<QStringList(const FileEntry&, const QString&, const std::optional<VideoProbe>&)> arguments;
    // Chooses the operation name and the texts only; what ffmpeg does is decided by naming and
    // arguments.
    bool audio = false;
};

// Made on first use, so a locator set beforehand keeps the system's own from being built.
FfmpegLocator& FunctionsController::ffmpegLocator() {
    if (!ffmpegLocator_)
        ffmpegLocator_.emplace(FfmpegLocator::forCurrentSystem());
    return *ffmpegLocator_;
}

std::shared_ptr<IProcessRunner> FunctionsController::videoProcesses() {
    if (!videoProcesses_)
        videoProcesses_ = std::make_shared<SystemProcessRunner>();
    return videoProcesses_;
}

// The kept converter was built with the previous runner, so it is dropped and converterFor makes a
// new one. A null runner brings the system's own back on the next use.
void FunctionsController::setVideoProcesses(std::shared_ptr<IProcessRunner> runner) {
    videoProcesses_ = std::move(runner);
    converter_.reset();
}

// The tools are compared by value, so locating the same programs again keeps the converter. A run
// that still holds a replaced converter keeps it alive through its own pointer.
std::shared_ptr<IVideoConverter> FunctionsController::converterFor(const FfmpegTools& tools) {
    if (!converter_ || !(converter_->tools() == tools))
        converter_ = std::make_shared<FfmpegVideoConverter>(videoProcesses(), tools);
    return converter_;
}

// Offered to the options dialogs as a second directory. A panel showing something other than files
// has none to offer, even if its file system is local.
std::optional<QString> FunctionsController::otherLocalDirectory() const {
    const FilePanelViewModel* other = window_->inactivePanel();
    if (!other || !other->isFilesContent() || !isLocal(other))
        return std::nullopt;
    return other->path();
}

Task<std::optional<FfmpegTools>> FunctionsController::recheckFfmpegAsync(CancellationToken token) {
    // The setting is read on every call, so a path changed since the last search counts. One made
    // of blanks only is treated as not configured.
    const QString trimmed = window_->settings().general.ffmpegPath.trimmed();
    const std::optional<QString> configured =
        trimmed.isEmpty() ? std::nullopt : std::optional<QString>(trimmed);
    // The worker gets its own copy, because the member may be replaced on the controller while the
    // search runs.
    const FfmpegLocator locator = ffmpegLocator();
    auto locating =
        WorkerTask::run(this, token, [locator, configured] { return locator.locate(configured); });
    std::optional<FfmpegTools> tools = co_await std::move(locating);
    co_return tools;
}

Task<std::optional<FfmpegTools>> FunctionsController::tryFfmpegProgramAsync(QString path,
                                                                            CancellationToken token) {
    const FfmpegLocator locator = ffmpegLocator();
    const std::shared_ptr<IProcessRunner> runner = videoProcesses();
    // The picked file runs for work only once it answered "-version" like ffmpeg, and
    // only such a path is stored. A picked folder is refused: what the locator finds in
    // it is not what the user picked.
    auto checking =
        WorkerTask::run(this, token, [locator, runner, path, token]() -> std::optional<FfmpegTools> {
            // Locating comes first, so a path the locator does not accept as it stands is turned
            // down before anything is executed.
            std::optional<FfmpegTools> tools = locator.locate(path);
            if (!tools || tools->ffmpegPath != path)
                return std::nullopt;
            if (!FfmpegVideoConverter::isFfmpeg(runner, path, token))
                return std::nullopt;
            return tools;
        });
    std::optional<FfmpegTools> tools = co_await std::move(checking);
    if (!tools)
        co_return std::nullopt;
    // Done after the await and not in the worker lambda, so the window's settings are not touched
    // from the worker thread. A refused or cancelled check never gets here.
    window_->setFfmpegPath(path);
    co_return tools;
}

Task<std::optional<FfmpegTools>> FunctionsController::findVideoToolsAsync() {
    std::optional<FfmpegTools> tools;
    try {
        auto locating = recheckFfmpegAsync(CancellationToken::none());
        tools = co_await std::move(locating);
    } catch (const OperationCanceled&) {
        // A cancelled search gives the same answer as a help dialog closed without tools, so
        // callers have one case to handle.
        co_return std::nullopt;
    }
    if (tools)
        co_return tools;
    // The clipboard callback below is not wrapped in whileAlive, so it captures this pointer and
    // not the controller, which may be gone when it is called.
    ITransferDialogs* dialogs = dialogs_;
    // The dialog's model may ask again after this controller was replaced.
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
    // Both callbacks of the dialog only return tools to the model, so the result is taken from the
    // model once the dialog has closed.
    std::optional<FfmpegTools> found = model->foundTools();
    co_return found;
}

Task<void> FunctionsController::convertVideoAsync() {
    // The panel may be destroyed during any of the awaits below, so it is held weakly and tested
    // again after the tool search and after the dialog.
    QPointer<FilePanelViewModel> panel(window_->activePanel());
    if (!panel || !panel->fileSystem())
        co_return;
    QList<FileEntry> videos = entrySetOf(*panel);
    // Other entries of a mixed selection are dropped without a word: two videos and a text file
    // convert as two videos. Audio extraction refuses such a mix instead.
    videos.removeIf([](const FileEntry& entry) { return !VideoFiles::isVideoFile(entry); });
    const QString title = Loc::tr(QStringLiteral("error.video_convert"));
    if (videos.isEmpty() || !isLocal(panel)) {
        // When there is no video and the panel is not local either, the missing video is what gets
        // told.
        const QString text = videos.isEmpty() ? Loc::tr(QStringLiteral("error.video_convert_no_video"))
                                              : Loc::tr(QStringLiteral("error.video_convert_local_only"));
        auto box = showWarningAsync(title, text);
        co_await std::move(box);
        restoreFocus();
        co_return;
    }
    // File system and directory are taken before the tool search, which may wait on a dialog. If
    // the panel moves to another directory meanwhile, the flow still works from where it started.
    const FileSystemPtr fileSystem = panel->fileSystem();
    const QString sourceDirectory = panel->path();
    auto finding = findVideoToolsAsync();
    const std::optional<FfmpegTools> tools = co_await std::move(finding);
    if (!tools || !panel) {
        restoreFocus();
        co_return;
    }
    const std::shared_ptr<IVideoConverter> converter = converterFor(*tools);
    auto model = std::make_shared<VideoConvertViewModel>(converter, fileSystem, videos, sourceDirectory,
                                                         otherLocalDirectory());
    // Probing and encoder detection run while the dialog is open; nobody waits for them.
    auto initializing = model->initializeAsync();
    auto showing = functionDialogs_->showVideoConvertAsync(model);
    const bool accepted = co_await std::move(showing);
    // Disposed on either answer as soon as the dialog has closed. The choices are read from the
    // model after this, so dispose() has to leave them readable.
    model->dispose();
    if (!accepted || !model->canConvert() || !panel) {
        restoreFocus();
        co_return;
    }

    auto run = std::make_shared<MediaRun>();
    run->panel = panel;
    run->fileSystem = fileSystem;
    run->converter = converter;
    run->entries = model->entries();
    run->firstProbe = model->probe();
    run->outputDirectory = model->outputDirectory();
    // The settings are copied into both lambdas, so the run does not depend on the model once it
    // has started.
    const VideoConversionSettings settings = model->settings();
    run->naming = [settings](const std::optional<VideoProbe>& probe) {
        return std::pair<QString, QString>(VideoOutputNames::suffix(settings, probe),
                                           VideoFormats::extension(settings.container));
    };
    run->arguments = [settings](const FileEntry& entry, const QString& output,
                                const std::optional<VideoProbe>& probe) {
        return FfmpegArguments::build(entry.path, output, settings, probe);
    };
    auto running = runMediaConversionAsync(run);
    co_await std::move(running);
}

Task<void> FunctionsController::extractAudioAsync() {
    QPointer<FilePanelViewModel> panel(window_->activePanel());
    if (!panel || !panel->fileSystem())
        co_return;
    const QList<FileEntry> entries = entrySetOf(*panel);
    // One entry that is not an MP4 file ends the flow, and no message is shown. The menu scope
    // isAudioExtractionScope uses the same test on each selected entry.
    if (entries.isEmpty() || !std::all_of(entries.begin(), entries.end(), &FunctionsController::isMp4)) {
        restoreFocus();
        co_return;
    }
    // Checked before ffmpeg is searched for, so a remote panel does not bring up the install help.
    if (!isLocal(panel)) {
        auto box = showWarningAsync(Loc::tr(QStringLiteral("dialog.audio_extract.title")),
                                    Loc::tr(QStringLiteral("dialog.audio_extract.local_only")));
        co_await std::move(box);
        restoreFocus();
        co_return;
    }
    const FileSystemPtr fileSystem = panel->fileSystem();
    const QString sourceDirectory = panel->path();
    auto finding = findVideoToolsAsync();
    const std::optional<FfmpegTools> tools = co_await std::move(finding);
    if (!tools || !panel) {
        restoreFocus();
        co_return;
    }
    const std::shared_ptr<IVideoConverter> converter = converterFor(*tools);
    auto model =
        std::make_shared<AudioExtractViewModel>(converter, entries, sourceDirectory, otherLocalDirectory());
    auto initializing = model->initializeAsync();
    auto showing = functionDialogs_->showAudioExtractAsync(model);
    const bool accepted = co_await std::move(showing);
    // As in convertVideoAsync, the model is disposed first and its choices are read afterwards.
    model->dispose();
    if (!accepted || !model->canExtract() || !panel) {
        restoreFocus();
        co_return;
    }

    auto run = std::make_shared<MediaRun>();
    run->panel = panel;
    run->fileSystem = fileSystem;
    run->converter = converter;
    run->entries = model->entries();
    run->firstProbe = model->probe();
    run->outputDirectory = model->outputDirectory();
    run->audio = true;
    const AudioExtractionSettings settings = model->settings();
    // Called for each file right before its conversion. A throw ends the whole batch as a failure
    // with this text, while files already extracted stay.
    run->naming = [settings](const std::optional<VideoProbe>& probe) {
        // ffprobe's word that there is no sound is final; the container's own header
        // cannot tell, so such a file is tried.
        if (probe && probe->fromFfprobe && !probe->hasAudio)
            throw VideoToolException(Loc::tr(QStringLiteral("dialog.video_convert.problem_no_audio")));
        // Keeping the original sound needs the codec's name, and only a probe by ffprobe is
        // accepted for it. With a probe from elsewhere such a file is refused here, though it is
        // tried when the sound is encoded anew.
        if (settings.original && (!probe || !probe->fromFfprobe || !probe->hasAudio || !probe->audioCodec ||
                                  probe->audioCodec->isEmpty()))
            throw VideoToolException(Loc::tr(QStringLiteral("dialog.audio_extract.need_probe")));
        return std::pair<QString, QString>(QStringLiteral(""),
                                           AudioExtractionSettings::outputFormat(settings, probe).extension);
    };
    run->arguments = [settings](const FileEntry& entry, const QString& output,
                                const std::optional<VideoProbe>& probe) {
        return AudioExtractionSettings::buildArguments(settings, entry.path, output, probe);
    };
    auto running = runMediaConversionAsync(run);
    co_await std::move(running);
}

// Called without a report when a file starts, to show its name and empty figures at once, and then
// with one for each block ffmpeg sends. It repaints the whole text every time from what the
// tracker holds.
void FunctionsController::updateVideoProgress(TransferPreparationViewModel* preparation,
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
        // The tracker is fed before the cancel check below, so its figures go on even when the
        // window no longer changes.
        tracker->report(index, *report);
    }
    // Once cancel was asked the window keeps saying so.
    if (preparation->isCancelRequested() || preparation->isFinished())
        return;
    const QString none = QStringLiteral("—");
    const std::optional<double> speed = tracker->speed();
    // The C locale keeps a decimal point whatever the system's language: a speed of 1.53 reads
    // "1.5×".
    const QString speedText = speed ? QLocale::c().toString(*speed, 'f', 1) + QStringLiteral("×") : none;
    const QString done = VideoConvertViewModel::formatMediaTime(tracker->position());
    const std::optional<VideoDuration> duration = tracker->durationOf(index);
    QString position;
    // An unknown or zero duration would leave nothing to divide by, so those files get a text
    // without percent.
    if (duration && duration->count() > 0) {
        // At 30 s of 120 s this gives 25. A position past the probed duration is held at 100, and
        // the cast cuts fractions off, so 99.9 still shows 99.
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
    const std::optional<VideoDuration> remaining = tracker->remaining();
    const QString times =
        Loc::tr(QStringLiteral("dialog.video_convert.progress_times"),
                {{QStringLiteral("elapsed"), TransferFormats::formatDuration(seconds(tracker->elapsed()))},
                 {QStringLiteral("remaining"),
                  remaining ? TransferFormats::formatDuration(seconds(*remaining)) : none}});
    // The bar counts in thousandths of the whole batch, not of this file: an overall fraction of
    // 0.25 becomes 250 of 1000.
    if (const std::optional<double> fraction = tracker->overallFraction())
        preparation->setProgress(qint64(std::clamp(*fraction, 0.0, 1.0) * 1000.0), 1000);
    else
        preparation->setProgress(0, 0); // no total: the bar runs without a figure
    // The index counts from zero, so the first of three files is shown as 1 of 3.
    preparation->setMessage(Loc::tr(QStringLiteral("dialog.video_convert.progress_file"),
                                    {{QStringLiteral("current"), static_cast<qint64>(index + 1)},
                                     {QStringLiteral("total"), static_cast<qint64>(count)},
                                     {QStringLiteral("name"), sourceName}}));
    preparation->setDetails(Loc::tr(QStringLiteral("dialog.video_convert.progress_target"),
                                    {{QStringLiteral("name"), outputName}}) +
                            QLatin1Char('\n') + position + QLatin1Char('\n') + times);
}

// Works through the files one at a time and leaves the loop at the first failure or cancel.
// Everything after the loop runs on each of these paths: closing the working window, removing
// partial output, ending the operation, listing the panels again and telling the result.
Task<void> FunctionsController::runMediaConversionAsync(std::shared_ptr<MediaRun> run) {
    const bool audio = run->audio;
    const FileSystemPtr fileSystem = run->fileSystem;
    const std::shared_ptr<IVideoConverter> converter = run->converter;
    const QList<FileEntry> entries = run->entries;
    const QString outputDirectory = run->outputDirectory;
    const int count = int(entries.size());

    OperationScope operation = window_->operations()->begin(window_, audio ? QStringLiteral("extract_audio")
                                                                           : QStringLiteral("convert_video"));
    const FunctionsWorkingWindow working =
        FunctionsWorkingWindow::open(operation,
                                     Loc::tr(audio ? QStringLiteral("dialog.audio_extract.title")
                                                   : QStringLiteral("dialog.video_convert.progress_title")),
                                     Loc::tr(QStringLiteral("dialog.video_convert.progress_checking")));
    dialogs_->showPreparation(working.model);
    const CancellationToken token = working.cancellation->token();

    // Names of the finished files in order. They outlive a later failure or cancel, which is why
    // the panels are listed again even then.
    QStringList outputs;
    // The output path that may have to be removed. It is set before a conversion starts and
    // cleared once the file is complete or turns out not to be this run's.
    std::optional<QString> partial;
    // Shared with the worker, which writes the start time on its own thread. Zero means that
    // ffmpeg was not started for the current file.
    std::shared_ptr<std::atomic<qint64>> partialStarted;
    QString current;
    std::optional<QString> error;
    bool cancelled = false;
    try {
        // All files are probed before the first is converted, because the tracker needs their
        // durations for the progress of the whole batch. Position i here belongs to entry i, so a
        // failed probe still takes its place as an empty value.
        QList<std::optional<VideoProbe>> probes{run->firstProbe};
        for (int i = 1; i < count; ++i) {
            auto probing = VideoConvertViewModel::probeWithFallbackAsync(converter, fileSystem, entries.at(i),
                                                                         token, this);
            std::optional<VideoProbe> probe = co_await std::move(probing);
            probes << probe;
        }
        QList<std::optional<VideoDuration>> durations;
        // A file without a probe adds an empty duration and is not skipped, or the tracker's
        // indexes would shift against the entries.
        for (const std::optional<VideoProbe>& probe : probes)
            durations << (probe ? probe->duration : std::nullopt);
        auto tracker = std::make_shared<VideoProgressTracker>(durations);
        // Progress blocks still queued when the flow ends must not keep the window's model alive,
        // so they hold it weakly.
        std::weak_ptr<TransferPreparationViewModel> weak = working.model;

        for (int i = 0; i < count; ++i) {
            const FileEntry& entry = entries.at(i);
            current = entry.name;
            // Catches a cancel asked for between two files, before a name is chosen for the next.
            token.throwIfCancelled();
            const std::pair<QString, QString> naming = run->naming(probes.at(i));
            const QString stem = VideoOutputNames::stem(entry.name);
            // Looking for a free name asks the file system, so it is done on a worker. It happens
            // just before each conversion and not for the batch in advance: with "a.mkv" and
            // "a.mp4" the second search finds the output of the first and moves on to another
            // name.
            auto choosing = WorkerTask::run(this, token, [fileSystem, outputDirectory, stem, naming, token] {
                return VideoOutputNames::uniqueFileName(
                    stem, naming.first, naming.second, [&](const QString& candidate) {
                        return fileSystem->exists(fileSystem->join(outputDirectory, {candidate}), token);
                    });
            });
            const QString name = co_await std::move(choosing);
            const QString outputPath = fileSystem->join(outputDirectory, {name});
            const QStringList arguments = run->arguments(entry, outputPath, probes.at(i));
            tracker->startFile(i);
            updateVideoProgress(working.model.get(), tracker.get(), i, count, entry.name, name, std::nullopt);
            // Set before the worker starts, so a cancel during the conversion finds the path to
            // clean up.
            partial = outputPath;
            // Set by the worker right before ffmpeg starts; until then nothing at the
            // output name is this run's.
            const auto started = std::make_shared<std::atomic<qint64>>(0);
            // A fresh value for each file: the start time of an earlier one would otherwise let
            // the cleanup run for a file that ffmpeg never began.
            partialStarted = started;
            // ffmpeg reports twice a second from its reading thread; each block is posted
            // to the UI thread, where a late one is told apart by its file index.
            const QString sourceName = entry.name;
            FfmpegProgressSink sink = [weak, tracker, i, count, sourceName,
                                       name](const FfmpegProgress& report) {
                // Posted to the application object and not to the controller. The lambda holds
                // copies and shared or weak pointers and calls a static method, so it may run
                // after the controller is gone.
                QMetaObject::invokeMethod(
                    QCoreApplication::instance(),
                    [weak, tracker, i, count, sourceName, name, report] {
                        if (const auto model = weak.lock())
                            updateVideoProgress(model.get(), tracker.get(), i, count, sourceName, name,
                                                report);
                    },
                    Qt::QueuedConnection);
            };
            auto converting = WorkerTask::run(
                this, token,
                [converter, fileSystem, outputPath, arguments, sink, started,
                 token]() -> std::optional<VideoConversionOutcome> {
                    // The name was free when it was chosen; another program may have
                    // taken it since.
                    if (fileSystem->exists(outputPath, token))
                        return std::nullopt;
                    // Stored after the existence check and before ffmpeg starts. Any earlier, a
                    // cancel during the check could put another program's file up for removal.
                    started->store(QDateTime::currentMSecsSinceEpoch());
                    return converter->convert(arguments, sink, token);
                });
            const std::optional<VideoConversionOutcome> converted = co_await std::move(converting);
            // No outcome means that the name was taken in the meantime. That file belongs to
            // someone else, so the path is forgotten before the batch stops.
            if (!converted) {
                partial.reset();
                error = Loc::tr(QStringLiteral("error.rename_exists"), {{QStringLiteral("name"), name}});
                break;
            }
            const VideoConversionOutcome outcome = *converted;
            if (outcome.succeeded) {
                partial.reset();
                // From here on updateVideoProgress drops blocks of this file that arrive late.
                tracker->finishFile(i);
                outputs << name;
                continue;
            }
            // ffmpeg's own message is preferred; the exit code is told only when there is none.
            error = outcome.errorText.isEmpty()
                        ? Loc::tr(QStringLiteral("error.video_convert_exit"),
                                  {{QStringLiteral("code"), static_cast<qint64>(outcome.exitCode)}})
                        : outcome.errorText;
            // An output that was there before ffmpeg started is not this run's to remove.
            if (outcome.outputExisted)
                partial.reset();
            break;
        }
    } catch (const OperationCanceled&) {
        // Only noted here: C++ allows no co_await inside a handler, and the cleanup below has to
        // wait for a worker.
        cancelled = true;
    } catch (...) {
        error = functionsFailureText(std::current_exception());
    }
    // Comes before the cleanup and before any message box. Once the model is finished,
    // updateVideoProgress leaves its texts alone.
    working.model->finish();
    // All three must hold: a path still marked as partial, a start value for it, and a worker that
    // got as far as storing the time.
    if (partial && partialStarted && partialStarted->load() > 0) {
        // Unguarded: the half-written file goes even when the window closed meanwhile.
        const QDateTime since = QDateTime::fromMSecsSinceEpoch(partialStarted->load(), Qt::UTC);
        auto deleting = WorkerTask::run(nullptr, CancellationToken::none(), [fileSystem, path = *partial, since] {
            deletePartialOutput(fileSystem, path, since);
        });
        // Awaited before the panels are listed again, so they do not show a file that is about to
        // go.
        co_await std::move(deleting);
    }
    operation.end();
    // A closing window ends the flow here; only a Cancel of the user's is told.
    if (cancelled && TaskScope::isStopping())
        throw OperationCanceled();
    // Also done after a failure or cancel when earlier files were finished. The cursor goes to the
    // last one made.
    if (!outputs.isEmpty()) {
        auto refreshing = refreshAfterConversionAsync(run->panel, outputDirectory, outputs.last());
        co_await std::move(refreshing);
    }
    // A cancel is told before anything else, then an error, even when some files succeeded. The
    // counts are for batches that ran to their end.
    if (cancelled) {
        showStatus(Loc::tr(audio ? QStringLiteral("status.audio_extract_cancelled")
                                 : QStringLiteral("status.video_convert_cancelled")));
    } else if (error) {
        const QString text = Loc::tr(audio ? QStringLiteral("dialog.audio_extract.failed")
                                           : QStringLiteral("error.video_convert_text"),
                                     {{QStringLiteral("name"), current}, {QStringLiteral("error"), *error}});
        auto box = showCriticalAsync(Loc::tr(audio ? QStringLiteral("dialog.audio_extract.title")
                                                   : QStringLiteral("error.video_convert")),
                                     text);
        co_await std::move(box);
    } else if (outputs.size() == 1) {
        showStatus(Loc::tr(audio ? QStringLiteral("status.audio_extracted")
                                 : QStringLiteral("status.video_converted"),
                           {{QStringLiteral("name"), outputs.first()}}));
    } else {
        showStatus(Loc::tr(audio ? QStringLiteral("status.audio_extracted_many")
                                 : QStringLiteral("status.video_converted_many"),
                           {{QStringLiteral("count"), static_cast<qint64>(outputs.size())}}));
    }
    restoreFocus();
}

Task<void> FunctionsController::refreshAfterConversionAsync(QPointer<FilePanelViewModel> panel,
                                                            QString outputDirectory, QString name) {
    // The user may have moved the panel elsewhere during the run; then it is left where it is.
    if (panel && panel->path() == outputDirectory) {
        auto refreshing = panel->refreshAsync(name);
        co_await std::move(refreshing);
    }
    // The inactive panel is asked for again here, since it may have changed during the run. When
    // it is the run's own panel it was dealt with above and is not listed twice. Its cursor stays
    // put, because the user did not start the conversion from there.
    QPointer<FilePanelViewModel> other(window_->inactivePanel());
    if (other && other.data() != panel.data() && other->isFilesContent() && isLocal(other) &&
        other->path() == outputDirectory) {
        auto refreshing = other->refreshKeepingCursorAsync();
        co_await std::move(refreshing);
    }
}

} // namespace qb
