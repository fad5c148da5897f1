#pragma once

#include "app/controllers/CompareActionOutcome.h"
#include "app/controllers/ScanProgressThrottle.h"
#include "app/viewmodels/ThrottledProgress.h"
#include "core/CancellationToken.h"
#include "core/archives/ArchiveFormat.h"
#include "core/archives/ArchiveOptions.h"
#include "core/archives/ArchiveTypes.h"
#include "core/compare/DirectorySyncPlan.h"
#include "core/filesystems/FileEntry.h"
#include "core/filesystems/IFileSystem.h"
#include "core/transfers/TransferScan.h"
#include "core/video/FfmpegLocator.h"
#include "core/video/VideoRecords.h"

#include <QObject>
#include <QPointer>
#include <QSet>
#include "app/viewmodels/Task.h"

#include <atomic>
#include <functional>
#include <memory>
#include <optional>

namespace qb {

class CompressViewModel;
class EntryStatsViewModel;
struct EntryMenuScopes;
class FilePanelViewModel;
class IDelayScheduler;
class IDiscBurner;
class FfmpegVideoConverter;
class IFunctionDialogs;
class IProcessRunner;
class IVideoConverter;
class ITransferDialogs;
class MainWindowViewModel;
class TransferPreparationViewModel;
class VideoProgressTracker;

// The tools of the Functions menu and the panel context menu that work on the active
// panel's entries and open dialogs of their own. It owns no window: it reaches the main
// window through its view model, the transfer dialogs (messages, questions, the working
// window, focus) and the function dialogs.
//
// Every flow takes the same frame: the entry set of the active panel (the selection in
// row order, else the cursor entry), a Warning box for a refusal before any work and a
// Critical box for a failed one, No as the default of every question, a cancellable
// working window whose texts stay put once cancel was asked, a status text for three
// seconds, the panel listed again with the cursor on what was made, and the focus back
// on the active panel. Each flow lives in a source file of its own.
class FunctionsController final : public QObject {
    Q_OBJECT

public:
    // The rate-limited progress the flows hand to their worker code, and the counting
    // one of the preparation scan.
    template <typename T> using ThrottledProgress = qb::ThrottledProgress<T>;
    using CountingScanProgress = ScanProgressThrottle;
    // What the scan before packing found; written by the worker, read by the progress
    // handler on the UI thread.
    struct PackTotals {
        std::atomic<qint64> bytes{0};
        std::atomic<qint32> count{0};
    };

    // Null arguments are argument errors naming "window", "dialogs" and "functionDialogs".
    FunctionsController(MainWindowViewModel* window, ITransferDialogs* dialogs,
                        IFunctionDialogs* functionDialogs, QObject* parent = nullptr);

    // The disc burner; the system's default one is made on first use when none is set.
    std::shared_ptr<IDiscBurner> burner();
    void setBurner(std::shared_ptr<IDiscBurner> burner) { burner_ = std::move(burner); }
    // The progress window of a burn ticks through it; without one it does not tick.
    void setScheduler(IDelayScheduler* scheduler) { scheduler_ = scheduler; }

    // Burns the active panel's entries (selection, else the cursor entry) from the
    // local disk: the options dialog, a fresh look at the disc and its capacity right
    // before writing, the burn with its progress window, and the status line.
    Task<void> burnDiscAsync();
    // The name of the one selected directory, else the panel directory's last name, else
    // the product name.
    static QString defaultBurnLabel(const FilePanelViewModel& panel, const QList<FileEntry>& entries);

    // The disc-template mark of a local directory: the given directory entry, or the
    // panel's own directory without one. Other file systems and file entries open
    // nothing. An accepted mark is stored in the settings and reaches both panels.
    Task<void> showDirectoryPropertiesAsync(FilePanelViewModel* panel, std::optional<FileEntry> entry);

    // The name a directory is shown with: the last component of the normalised path, or
    // the normalised path itself for a root.
    static QString directoryName(const QString& path);

    // Statistics of the active panel's cursor entry, or of its directory without one.
    Task<void> entryStatisticsAsync();
    // A file is measured at once; a directory (the panel's own without an entry) behind
    // the cancellable working window. The report opens in the statistics window. A null
    // panel is an argument error naming "panel".
    Task<void> showEntryStatisticsAsync(FilePanelViewModel* panel, std::optional<FileEntry> entry);
    // The statistics window, modal; a subdirectory the user activated in it then opens
    // in the panel the report came from (none: nothing opens).
    Task<void> showStatsWindowAsync(std::shared_ptr<EntryStatsViewModel> model,
                                           FilePanelViewModel* panel);

    // Makes sure the active panel's directory has its rule files and adds the selected
    // entries to the ignore file, each as a rule that names that entry only.
    Task<void> addQbignoreAsync();

    // Packs the entry set into one archive, or one archive per entry, beside them.
    Task<void> compressAsync();
    // Writes the packing progress into the working window.
    static void updateCompressProgress(TransferPreparationViewModel* preparation,
                                       const ArchiveProgress& report, qint32 totalCount, qint64 totalBytes,
                                       QChar separator, double elapsedSeconds);
    // The suggested archive name without extension. A null panel is an argument error
    // naming "panel".
    static QString defaultCompressName(const FilePanelViewModel* panel, const QList<FileEntry>& entries);
    // The name cut at its last dot, unless that dot is its first or last character.
    static QString pathStem(const QString& name);

    // The context menu offers video conversion and audio extraction by these.
    static bool isMp4(const FileEntry& entry);
    static bool isVideoScope(const FilePanelViewModel* panel, const std::optional<FileEntry>& entry);
    static bool isAudioExtractionScope(const FilePanelViewModel* panel,
                                       const std::optional<FileEntry>& entry);
    // The two scopes above as the window's entry menu takes them.
    static EntryMenuScopes entryMenuScopes();

    // Converts the videos of the entry set, or extracts the audio of MP4 files, from the
    // local disk: ffmpeg is found first (its install help when it is missing), the
    // options dialog, then one file after another behind the working window. Nothing is
    // overwritten; a failed or cancelled file's partial output is removed.
    Task<void> convertVideoAsync();
    Task<void> extractAudioAsync();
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
    // Writes file index's progress into the working window; a report for a file that is
    // not the current one, or one that finished, changes nothing. Null window or
    // tracker: argument errors naming "preparation" and "tracker".
    static void updateVideoProgress(TransferPreparationViewModel* preparation, VideoProgressTracker* tracker,
                                    int index, int count, const QString& sourceName,
                                    const QString& outputName, const std::optional<FfmpegProgress>& report);
    // Where ffmpeg is looked for and what runs it; the system's own unless set.
    void setFfmpegLocator(FfmpegLocator locator) { ffmpegLocator_.emplace(std::move(locator)); }
    void setVideoProcesses(std::shared_ptr<IProcessRunner> runner);

    // --- Directory compare of the two panels (FunctionsControllerCompare*.cpp) ---------
    // Options, the compare behind the working window, then the result window until no
    // difference is left or it closes without an action; a synchronisation or deletion
    // from it brings the result up to date without comparing again.
    Task<void> compareDirectoriesAsync();
    // Copies the rows' entries both ways (the newer file wins; replacing asks first).
    Task<CompareActionOutcome> synchronizeCompareRowsAsync(FileSystemPtr left, FileSystemPtr right,
                                                                  DirectoryCompareResult result,
                                                                  QList<DirectoryDifference> rows);
    // Deletes the rows' entries on the side or sides the user picks.
    Task<CompareActionOutcome> deleteCompareRowsAsync(FileSystemPtr left, FileSystemPtr right,
                                                             DirectoryCompareResult result,
                                                             QList<DirectoryDifference> rows);
    // The result after deletions: a row whose entry is gone on one side only becomes a
    // row missing there, with the other side's value read again.
    Task<DirectoryCompareResult> remainingAfterDeleteAsync(DirectoryCompareResult result,
                                                                  QSet<QString> deletedLeft,
                                                                  QSet<QString> deletedRight,
                                                                  FileSystemPtr left, FileSystemPtr right);
    // Opens a result row's directory in the active panel with the cursor on its name.
    Task<void> selectCompareResultPathAsync(QString relativePath);
    Task<void> refreshComparedPanelsAsync();

    static std::shared_ptr<TransferPreparationViewModel> createComparePreparation(bool showLog);
    static std::shared_ptr<ThrottledProgress<DirectoryCompareProgress>>
    createCompareProgress(const std::shared_ptr<TransferPreparationViewModel>& preparation);
    static QString comparePhaseKey(DirectoryComparePhase phase);
    // Planner progress: the key's text with its two counts, and the path.
    static std::shared_ptr<ThrottledProgress<DirectoryPlanProgress>>
    createCompareActionProgress(const std::shared_ptr<TransferPreparationViewModel>& preparation,
                                const QString& messageKey);
    static QString syncQuestionText(const DirectorySyncPlan& plan);
    static QString syncNothingText(const DirectorySyncPlan& plan);
    static std::optional<QString> skippedText(const DirectorySyncPlan& plan);
    static QString skipReasonText(DirectorySyncSkipReason reason);
    // The first ten names, one per line, then "... (+n)" for the rest.
    static QString formatCompareNames(const QStringList& names);
    // The scanned files announced to the copy window; without replace, those of the
    // replacing items are left out.
    static QList<FileEntry> scannedFiles(const TransferScan& scan, const QList<DirectorySyncItem>& items,
                                         bool replace);
    static QList<TransferItem> transferItems(const QList<DirectorySyncItem>& items);
    static bool isDirectoryOn(const DirectoryDifference& difference, CompareSide side);
    static bool isSameOrUnderFsPath(const QString& path, const QString& root);
    static void attachCompareLog(const QList<FileSystemPtr>& remotes,
                                 const std::function<void(const QString&)>& log);

private:
    struct MediaRun;
    static QList<FileEntry> entrySetOf(const FilePanelViewModel& panel);

    // The frame the flows share.
    Task<void> showWarningAsync(QString title, QString text);
    Task<void> showCriticalAsync(QString title, QString text);
    void showStatus(const QString& text);
    void restoreFocus();

    Task<void> compressSeparatelyAsync(FilePanelViewModel* panel, FileSystemPtr fileSystem,
                                              QList<FileEntry> entries,
                                              std::shared_ptr<CompressViewModel> model);
    Task<void> packAsync(FileSystemPtr fileSystem, QList<FileEntry> entries, ArchiveFormat format,
                                ArchiveOptions options, QString targetPath,
                                std::shared_ptr<TransferPreparationViewModel> preparation,
                                CancellationToken token);

    FfmpegLocator& ffmpegLocator();
    std::shared_ptr<IProcessRunner> videoProcesses();
    Task<void> runMediaConversionAsync(std::shared_ptr<MediaRun> run);
    Task<void> refreshAfterConversionAsync(QPointer<FilePanelViewModel> panel, QString outputDirectory,
                                                  QString name);

    MainWindowViewModel* window_;
    ITransferDialogs* dialogs_;
    IFunctionDialogs* functionDialogs_;
    std::shared_ptr<IDiscBurner> burner_;
    IDelayScheduler* scheduler_ = nullptr;
    std::optional<FfmpegLocator> ffmpegLocator_;
    std::shared_ptr<IProcessRunner> videoProcesses_;
    std::shared_ptr<FfmpegVideoConverter> converter_;
};

} // namespace qb
