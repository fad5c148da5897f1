#include "app/controllers/VideoConversionController.h"

#include "app/controllers/IFunctionWindow.h"
#include "app/controllers/IMediaDialogs.h"
#include "app/controllers/MediaRunner.h"
#include "app/viewmodels/FilePanelViewModel.h"
#include "app/viewmodels/VideoConvertViewModel.h"
#include "core/Exception.h"
#include "core/loc/Loc.h"
#include "core/preview/VideoFiles.h"
#include "core/video/FfmpegArguments.h"
#include "core/video/VideoFormats.h"
#include "core/video/VideoOutputNames.h"

#include <QPointer>

#include <algorithm>

namespace qb {

VideoConversionController::VideoConversionController(IFunctionWindow* window, ITransferDialogs* dialogs,
                                                     IMediaDialogs* functionDialogs, MediaRunner* media,
                                                     QObject* parent)
    : QObject(parent), frame_(window, dialogs), functionDialogs_(functionDialogs), media_(media) {
    if (!functionDialogs)
        throw ArgumentNullException(QStringLiteral("functionDialogs"));
    if (!media)
        throw ArgumentNullException(QStringLiteral("media"));
}

bool VideoConversionController::isVideoScope(const FilePanelViewModel* panel,
                                             const std::optional<FileEntry>& entry) {
    return MediaRunner::scopeHolds(panel, entry, &VideoFiles::isVideoFile);
}

Task<void> VideoConversionController::convertVideoAsync() {
    QPointer<FilePanelViewModel> panel(frame_.window()->activePanel());
    if (!panel || !panel->fileSystem())
        co_return;
    QList<FileEntry> videos = FunctionFlowFrame::entrySetOf(*panel);
    videos.removeIf([](const FileEntry& entry) { return !VideoFiles::isVideoFile(entry); });
    const QString title = Loc::tr(QStringLiteral("error.video_convert"));
    if (videos.isEmpty() || !MediaRunner::isLocal(panel)) {
        const QString text = videos.isEmpty() ? Loc::tr(QStringLiteral("error.video_convert_no_video"))
                                              : Loc::tr(QStringLiteral("error.video_convert_local_only"));
        auto box = frame_.showWarningAsync(title, text);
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
    auto model = std::make_shared<VideoConvertViewModel>(converter, fileSystem, videos, sourceDirectory,
                                                         media_->otherLocalDirectory());
    // Probing and encoder detection run while the dialog is open; nobody waits for them.
    auto initializing = model->initializeAsync();
    auto showing = functionDialogs_->showVideoConvertAsync(model);
    const bool accepted = co_await std::move(showing);
    model->dispose();
    if (!accepted || !model->canConvert() || !panel) {
        frame_.restoreFocus();
        co_return;
    }

    const std::shared_ptr<MediaRunner::Run> run = MediaRunner::Run::of(panel, fileSystem, converter, *model);
    const VideoConversionSettings settings = model->settings();
    run->naming = [settings](const std::optional<VideoProbe>& probe) {
        return std::pair<QString, QString>(VideoOutputNames::suffix(settings, probe),
                                           VideoFormats::extension(settings.container));
    };
    run->arguments = [settings](const FileEntry& entry, const QString& output,
                                const std::optional<VideoProbe>& probe) {
        return FfmpegArguments::build(entry.path, output, settings, probe);
    };
    auto running = media_->runAsync(run);
    co_await std::move(running);
}

} // namespace qb
