#pragma once

#include "app/controllers/FunctionFlowFrame.h"
#include "app/viewmodels/Task.h"
#include "core/CancellationToken.h"
#include "core/filesystems/FileEntry.h"
#include "core/filesystems/IFileSystem.h"
#include "core/video/FfmpegLocator.h"
#include "core/video/VideoRecords.h"

#include <QObject>
#include <QPointer>

#include <functional>
#include <memory>
#include <optional>
#include <utility>

namespace qb {

class MediaDialogViewModel;
struct EntryMenuScopes;
class FfmpegVideoConverter;
class FilePanelViewModel;
class IFunctionWindow;
class IMediaDialogs;
class IProcessRunner;
class ITransferDialogs;
class IVideoConverter;
class TransferPreparationViewModel;
class VideoProgressTracker;

// What video conversion and audio extraction share: ffmpeg found first (with its install
// help when it is missing), the converter kept with its encoder detection until other
// tools are located, and the run of one batch: one ffmpeg run per file behind the
// working window, never over an existing file, with the partial output of a failed or
// cancelled run removed and the panels of the output folder listed again.
class MediaRunner final : public QObject {
    Q_OBJECT

public:
    // One batch: the files, where they go, and how each is named and converted.
    struct Run {
        QPointer<FilePanelViewModel> panel;
        FileSystemPtr fileSystem;
        std::shared_ptr<IVideoConverter> converter;
        QList<FileEntry> entries;
        std::optional<VideoProbe> firstProbe;
        QString outputDirectory;
        // (suffix, extension) for a file's probe; throws VideoToolException for a file
        // that cannot be done.
        std::function<std::pair<QString, QString>(const std::optional<VideoProbe>&)> naming;
        std::function<QStringList(const FileEntry&, const QString&, const std::optional<VideoProbe>&)>
            arguments;
        bool audio = false;

        // A run of the files and choices of a closed conversion dialog.
        static std::shared_ptr<Run> of(FilePanelViewModel* panel, FileSystemPtr fileSystem,
                                       std::shared_ptr<IVideoConverter> converter,
                                       const MediaDialogViewModel& dialog);
    };

    // Null arguments are argument errors naming "window", "dialogs" and "functionDialogs".
    MediaRunner(IFunctionWindow* window, ITransferDialogs* dialogs, IMediaDialogs* functionDialogs,
                QObject* parent = nullptr);
    ~MediaRunner() override;

    // The located tools, or none once the user closed the install help without any.
    Task<std::optional<FfmpegTools>> findVideoToolsAsync();
    // The install help's two operations: locate again with the configured path, and try
    // a picked program, which becomes the "ffmpeg_path" setting only when it answers
    // like ffmpeg.
    Task<std::optional<FfmpegTools>> recheckFfmpegAsync(CancellationToken token);
    Task<std::optional<FfmpegTools>> tryFfmpegProgramAsync(QString path, CancellationToken token);
    // The converter of these tools, kept with its encoder detection until other tools
    // are located.
    std::shared_ptr<IVideoConverter> converterFor(const FfmpegTools& tools);
    // The inactive panel's directory when that panel lists the local disk.
    std::optional<QString> otherLocalDirectory() const;
    // Converts the batch, then tells the outcome on the status line or in a Critical box.
    Task<void> runAsync(std::shared_ptr<Run> run);

    // Writes file index's progress into the working window; a report for a file that is
    // not the current one, or one that finished, changes nothing. Null window or
    // tracker: argument errors naming "preparation" and "tracker".
    static void updateVideoProgress(TransferPreparationViewModel* preparation, VideoProgressTracker* tracker,
                                    int index, int count, const QString& sourceName,
                                    const QString& outputName, const std::optional<FfmpegProgress>& report);
    static bool isLocal(const FilePanelViewModel* panel);
    // Whether the selection (else the entry) is not empty and passes the test.
    static bool scopeHolds(const FilePanelViewModel* panel, const std::optional<FileEntry>& entry,
                           bool (*test)(const FileEntry&));
    // The video and audio scopes as the window's entry menu takes them.
    static EntryMenuScopes entryMenuScopes();

    // Where ffmpeg is looked for and what runs it; the system's own unless set.
    void setFfmpegLocator(FfmpegLocator locator) { ffmpegLocator_.emplace(std::move(locator)); }
    void setVideoProcesses(std::shared_ptr<IProcessRunner> runner);

private:
    FfmpegLocator& ffmpegLocator();
    std::shared_ptr<IProcessRunner> videoProcesses();
    Task<void> refreshAfterConversionAsync(QPointer<FilePanelViewModel> panel, QString outputDirectory,
                                           QString name);

    FunctionFlowFrame frame_;
    IMediaDialogs* functionDialogs_;
    std::optional<FfmpegLocator> ffmpegLocator_;
    std::shared_ptr<IProcessRunner> videoProcesses_;
    std::shared_ptr<FfmpegVideoConverter> converter_;
};

} // namespace qb
