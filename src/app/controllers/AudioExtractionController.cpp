/*
 * Supplies the parts of the shared media flow that are particular to audio extraction: which files
 * qualify, the refusal texts and the options dialog. An accepted dialog becomes a Run with two
 * callbacks, one that names a file's output and one that builds its ffmpeg arguments. Both work
 * from a copy of the chosen settings and from the probe of the file at hand, so files of one set
 * can differ in their output extension.
 */
#include "app/controllers/AudioExtractionController.h"

#include "app/controllers/IMediaDialogs.h"
#include "app/viewmodels/AudioExtractViewModel.h"
#include "core/loc/Loc.h"
#include "core/video/AudioExtractionSettings.h"
#include "core/video/VideoToolException.h"

#include <algorithm>

namespace qb {

// A folder named "clip.mp4" does not count, while a file "CLIP.MP4" does.
bool AudioExtractionController::isMp4(const FileEntry& entry) {
    if (entry.isDir())
        return false;
    return entry.extension().compare(QLatin1String(".mp4"), Qt::CaseInsensitive) == 0;
}

bool AudioExtractionController::isAudioExtractionScope(const FilePanelViewModel* panel,
                                                       const std::optional<FileEntry>& entry) {
    return MediaRunner::scopeHolds(panel, entry, &AudioExtractionController::isMp4);
}

MediaFlowController::Refusals AudioExtractionController::refusals() const {
    // A set that is not all MP4 was never offered: it gives the focus back without a box.
    return {QStringLiteral("dialog.audio_extract.title"), QString(),
            QStringLiteral("dialog.audio_extract.local_only")};
}

// all_of holds for an empty set too, so the caller gets an empty list both for no files and for a
// mixed set.
QList<FileEntry> AudioExtractionController::mediaFiles(const QList<FileEntry>& entrySet) const {
    // One file of another kind refuses the whole set.
    if (!std::all_of(entrySet.begin(), entrySet.end(), &AudioExtractionController::isMp4))
        return {};
    return entrySet;
}

Task<std::shared_ptr<MediaRunner::Run>> AudioExtractionController::askAsync(DialogStart start) {
    auto model = std::make_shared<AudioExtractViewModel>(start.converter, start.files, start.sourceDirectory,
                                                         start.otherDirectory);
    // Not awaited, so the dialog need not wait for the model to finish initializing.
    auto initializing = model->initializeAsync();
    auto showing = functionDialogs()->showAudioExtractAsync(model);
    const bool accepted = co_await std::move(showing);
    // Disposed whatever the answer; the shared pointer keeps the model readable for the lines
    // below.
    model->dispose();
    // Acceptance alone is not enough: the model must also be able to extract. A null run tells the
    // caller there is nothing to do.
    if (!accepted || !model->canExtract())
        co_return nullptr;

    const std::shared_ptr<MediaRunner::Run> run = start.runOf(*model);
    run->audio = true;
    // Copied by value into both callbacks, which are called after this coroutine and its model may
    // be gone.
    const AudioExtractionSettings settings = model->settings();
    run->naming = [settings](const std::optional<VideoProbe>& probe) {
        // ffprobe's word that there is no sound is final; the container's own header
        // cannot tell, so such a file is tried.
        if (probe && probe->fromFfprobe && !probe->hasAudio)
            throw VideoToolException(Loc::tr(QStringLiteral("dialog.video_convert.problem_no_audio")));
        // With original set, the audio codec must be named by ffprobe itself: no probe, a probe
        // from another source or an empty codec name refuses the file. Without it, a missing probe
        // passes through to outputFormat.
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
    co_return run;
}

} // namespace qb
