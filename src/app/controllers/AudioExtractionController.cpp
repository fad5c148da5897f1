#include "app/controllers/AudioExtractionController.h"

#include "app/controllers/IFunctionWindow.h"
#include "app/controllers/IMediaDialogs.h"
#include "app/controllers/MediaRunner.h"
#include "app/viewmodels/AudioExtractViewModel.h"
#include "app/viewmodels/FilePanelViewModel.h"
#include "core/Exception.h"
#include "core/loc/Loc.h"
#include "core/video/AudioExtractionSettings.h"
#include "core/video/VideoToolException.h"

#include <QPointer>

#include <algorithm>

namespace qb {

AudioExtractionController::AudioExtractionController(IFunctionWindow* window, ITransferDialogs* dialogs,
                                                     IMediaDialogs* functionDialogs, MediaRunner* media,
                                                     QObject* parent)
    : QObject(parent), frame_(window, dialogs), functionDialogs_(functionDialogs), media_(media) {
    if (!functionDialogs)
        throw ArgumentNullException(QStringLiteral("functionDialogs"));
    if (!media)
        throw ArgumentNullException(QStringLiteral("media"));
}

bool AudioExtractionController::isMp4(const FileEntry& entry) {
    if (entry.isDir())
        return false;
    return entry.extension().compare(QLatin1String(".mp4"), Qt::CaseInsensitive) == 0;
}

bool AudioExtractionController::isAudioExtractionScope(const FilePanelViewModel* panel,
                                                       const std::optional<FileEntry>& entry) {
    return MediaRunner::scopeHolds(panel, entry, &AudioExtractionController::isMp4);
}

Task<void> AudioExtractionController::extractAudioAsync() {
    QPointer<FilePanelViewModel> panel(frame_.window()->activePanel());
    if (!panel || !panel->fileSystem())
        co_return;
    const QList<FileEntry> entries = FunctionFlowFrame::entrySetOf(*panel);
    if (entries.isEmpty() ||
        !std::all_of(entries.begin(), entries.end(), &AudioExtractionController::isMp4)) {
        frame_.restoreFocus();
        co_return;
    }
    if (!MediaRunner::isLocal(panel)) {
        auto box = frame_.showWarningAsync(Loc::tr(QStringLiteral("dialog.audio_extract.title")),
                                           Loc::tr(QStringLiteral("dialog.audio_extract.local_only")));
        co_await std::move(box);
        frame_.restoreFocus();
        co_return;
    }
    const FileSystemPtr fileSystem = panel->fileSystem();
    const QString sourceDirectory = panel->path();
    auto finding = media_->findVideoToolsAsync();
    const std::optional<FfmpegTools> tools = co_await std::move(finding);
    if (!tools || !panel) {
        frame_.restoreFocus();
        co_return;
    }
    const std::shared_ptr<IVideoConverter> converter = media_->converterFor(*tools);
    auto model = std::make_shared<AudioExtractViewModel>(converter, entries, sourceDirectory,
                                                         media_->otherLocalDirectory());
    auto initializing = model->initializeAsync();
    auto showing = functionDialogs_->showAudioExtractAsync(model);
    const bool accepted = co_await std::move(showing);
    model->dispose();
    if (!accepted || !model->canExtract() || !panel) {
        frame_.restoreFocus();
        co_return;
    }

    const std::shared_ptr<MediaRunner::Run> run = MediaRunner::Run::of(panel, fileSystem, converter, *model);
    run->audio = true;
    const AudioExtractionSettings settings = model->settings();
    run->naming = [settings](const std::optional<VideoProbe>& probe) {
        // ffprobe's word that there is no sound is final; the container's own header
        // cannot tell, so such a file is tried.
        if (probe && probe->fromFfprobe && !probe->hasAudio)
            throw VideoToolException(Loc::tr(QStringLiteral("dialog.video_convert.problem_no_audio")));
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
    auto running = media_->runAsync(run);
    co_await std::move(running);
}

} // namespace qb
