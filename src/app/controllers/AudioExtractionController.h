#pragma once

#include "app/controllers/MediaFlowController.h"
#include "app/viewmodels/Task.h"
#include "core/filesystems/FileEntry.h"

#include <optional>

namespace qb {

// Audio extraction of the active panel's entries when they are all MP4 files: its options
// dialog and the settings that name and build each file's ffmpeg run; the rest of the
// flow is the one video conversion shares.
class AudioExtractionController final : public MediaFlowController {
    Q_OBJECT

public:
    using MediaFlowController::MediaFlowController;

    // Extracts the audio of the MP4 files of the entry set from the local disk: ffmpeg is
    // found first, the options dialog, then one file after another behind the working
    // window.
    Task<void> extractAudioAsync() { return runFlowAsync(); }
    // The context menu offers audio extraction when the selection (else the entry) is
    // all MP4 files.
    static bool isMp4(const FileEntry& entry);
    static bool isAudioExtractionScope(const FilePanelViewModel* panel,
                                       const std::optional<FileEntry>& entry);

private:
    Refusals refusals() const override;
    QList<FileEntry> mediaFiles(const QList<FileEntry>& entrySet) const override;
    Task<std::shared_ptr<MediaRunner::Run>> askAsync(DialogStart start) override;
};

} // namespace qb
