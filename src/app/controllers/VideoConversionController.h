#pragma once

#include "app/controllers/FunctionFlowFrame.h"
#include "app/viewmodels/Task.h"
#include "core/filesystems/FileEntry.h"

#include <QObject>

#include <optional>

namespace qb {

class FilePanelViewModel;
class IFunctionWindow;
class IMediaDialogs;
class ITransferDialogs;
class MediaRunner;

// Video conversion of the active panel's entries: the checks of the entry set, the options
// dialog, and the settings that name and build each file's ffmpeg run; finding ffmpeg
// and the run itself are the media runner's, which the other media flow shares.
class VideoConversionController final : public QObject {
    Q_OBJECT

public:
    // Null arguments are argument errors naming "window", "dialogs", "functionDialogs"
    // and "media".
    VideoConversionController(IFunctionWindow* window, ITransferDialogs* dialogs,
                              IMediaDialogs* functionDialogs, MediaRunner* media, QObject* parent = nullptr);

    // Converts the videos of the entry set from the local disk: ffmpeg is found first,
    // the options dialog, then one file after another behind the working window.
    Task<void> convertVideoAsync();
    // The context menu offers video conversion when the selection (else the entry) is
    // all videos.
    static bool isVideoScope(const FilePanelViewModel* panel, const std::optional<FileEntry>& entry);

private:
    FunctionFlowFrame frame_;
    IMediaDialogs* functionDialogs_;
    MediaRunner* media_;
};

} // namespace qb
