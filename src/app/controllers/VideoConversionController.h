#pragma once

#include "app/controllers/MediaFlowController.h"
#include "app/viewmodels/Task.h"
#include "core/filesystems/FileEntry.h"

#include <optional>

namespace qb {

// Video conversion of the videos among the active panel's entries: its options dialog
// and the settings that name and build each file's ffmpeg run; the rest of the flow is
// the one audio extraction shares.
class VideoConversionController final : public MediaFlowController {
    Q_OBJECT

public:
    using MediaFlowController::MediaFlowController;

    // Converts the videos of the entry set from the local disk: ffmpeg is found first,
    // the options dialog, then one file after another behind the working window.
    Task<void> convertVideoAsync() { return runFlowAsync(); }
    // The context menu offers video conversion when the selection (else the entry) is
    // all videos.
    static bool isVideoScope(const FilePanelViewModel* panel, const std::optional<FileEntry>& entry);

private:
    Refusals refusals() const override;
    QList<FileEntry> mediaFiles(const QList<FileEntry>& entrySet) const override;
    Task<std::shared_ptr<MediaRunner::Run>> askAsync(DialogStart start) override;
};

} // namespace qb
