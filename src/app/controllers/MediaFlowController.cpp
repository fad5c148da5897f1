/*
 * Leads a media job from the active panel to the runner: it picks the usable files, refuses what
 * cannot be processed, finds the tools, has the derived flow ask for its options and hands the
 * resulting batch on. The derived class supplies files, texts and dialog through virtual calls,
 * while the order of the checks is fixed here.
 */
#include "app/controllers/MediaFlowController.h"

#include "app/controllers/IFunctionWindow.h"
#include "app/viewmodels/FilePanelViewModel.h"
#include "core/Exception.h"
#include "core/loc/Loc.h"

namespace qb {

std::shared_ptr<MediaRunner::Run>
MediaFlowController::DialogStart::runOf(const MediaDialogViewModel& dialog) const {
    return MediaRunner::Run::of(panel, fileSystem, converter, dialog);
}

MediaFlowController::MediaFlowController(IFunctionWindow* window, ITransferDialogs* dialogs,
                                         IMediaDialogs* functionDialogs, MediaRunner* media, QObject* parent)
    : QObject(parent), frame_(window, dialogs), functionDialogs_(functionDialogs), media_(media) {
    if (!functionDialogs)
        throw ArgumentNullException(QStringLiteral("functionDialogs"));
    if (!media)
        throw ArgumentNullException(QStringLiteral("media"));
}

Task<void> MediaFlowController::runFlowAsync() {
    QPointer<FilePanelViewModel> panel(frame_.window()->activePanel());
    if (!panel || !panel->fileSystem())
        co_return;
    const QList<FileEntry> files = mediaFiles(FunctionFlowFrame::entrySetOf(*panel));
    const Refusals texts = refusals();
    if (files.isEmpty() && texts.noFilesKey.isEmpty()) {
        frame_.restoreFocus();
        co_return;
    }
    // An empty set goes before a remote panel: when both apply, the box shows the no-files text.
    if (files.isEmpty() || !MediaRunner::isLocal(panel)) {
        auto box = frame_.showWarningAsync(Loc::tr(texts.titleKey),
                                           Loc::tr(files.isEmpty() ? texts.noFilesKey : texts.localOnlyKey));
        co_await std::move(box);
        frame_.restoreFocus();
        co_return;
    }
    // Files and path are copied now, so navigating in the panel during the awaits does not change
    // the job. The converter stays null until the tools are known.
    DialogStart start{panel, panel->fileSystem(), nullptr, files, panel->path(), std::nullopt};
    auto finding = media_->findVideoToolsAsync();
    const std::optional<FfmpegTools> tools = co_await std::move(finding);
    if (!tools || !panel) {
        frame_.restoreFocus();
        co_return;
    }
    start.converter = media_->converterFor(*tools);
    start.otherDirectory = media_->otherLocalDirectory();
    auto asking = askAsync(std::move(start));
    const std::shared_ptr<MediaRunner::Run> run = co_await std::move(asking);
    // The panel is tested again after each of these awaits, as it may have been destroyed
    // meanwhile.
    if (!run || !panel) {
        frame_.restoreFocus();
        co_return;
    }
    auto running = media_->runAsync(run);
    co_await std::move(running);
}

} // namespace qb
