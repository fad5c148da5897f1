/*
 * Narrows an entry set to its videos, asks for the conversion options in a dialog, and turns the
 * answer into a run whose two callbacks name each output and build its ffmpeg arguments. The
 * overrides only prepare the work: no conversion is started here. A null run means that the dialog
 * was declined or that its options cannot be converted.
 */
#include "app/controllers/VideoConversionController.h"

#include "app/controllers/IMediaDialogs.h"
#include "app/viewmodels/VideoConvertViewModel.h"
#include "core/preview/VideoFiles.h"
#include "core/video/FfmpegArguments.h"
#include "core/video/VideoFormats.h"
#include "core/video/VideoOutputNames.h"

namespace qb {

bool VideoConversionController::isVideoScope(const FilePanelViewModel* panel,
                                             const std::optional<FileEntry>& entry) {
    return MediaRunner::scopeHolds(panel, entry, &VideoFiles::isVideoFile);
}

MediaFlowController::Refusals VideoConversionController::refusals() const {
    return {QStringLiteral("error.video_convert"), QStringLiteral("error.video_convert_no_video"),
            QStringLiteral("error.video_convert_local_only")};
}

QList<FileEntry> VideoConversionController::mediaFiles(const QList<FileEntry>& entrySet) const {
    // The videos among the entries are converted; the other files are passed over.
    QList<FileEntry> videos = entrySet;
    // Works on the local copy, so the caller's entry set stays whole; the order is kept, and the
    // result is empty when no entry is a video.
    videos.removeIf([](const FileEntry& entry) { return !VideoFiles::isVideoFile(entry); });
    return videos;
}

Task<std::shared_ptr<MediaRunner::Run>> VideoConversionController::askAsync(DialogStart start) {
    auto model = std::make_shared<VideoConvertViewModel>(start.converter, start.fileSystem, start.files,
                                                         start.sourceDirectory, start.otherDirectory);
    // Probing and encoder detection run while the dialog is open; nobody waits for them.
    auto initializing = model->initializeAsync();
    auto showing = functionDialogs()->showVideoConvertAsync(model);
    const bool accepted = co_await std::move(showing);
    // Comes before the early return so that both answers dispose the model. The calls below still
    // read it, so disposing must leave its options intact.
    model->dispose();
    if (!accepted || !model->canConvert())
        co_return nullptr;

    const std::shared_ptr<MediaRunner::Run> run = start.runOf(*model);
    // Each callback captures its own copy of the settings, so neither depends on the model or on
    // this coroutine's frame once the run is returned.
    const VideoConversionSettings settings = model->settings();
    run->naming = [settings](const std::optional<VideoProbe>& probe) {
        return std::pair<QString, QString>(VideoOutputNames::suffix(settings, probe),
                                           VideoFormats::extension(settings.container));
    };
    run->arguments = [settings](const FileEntry& entry, const QString& output,
                                const std::optional<VideoProbe>& probe) {
        return FfmpegArguments::build(entry.path, output, settings, probe);
    };
    co_return run;
}

} // namespace qb
