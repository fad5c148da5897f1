#pragma once

#include "app/imaging/ImageDocument.h"
#include "app/viewmodels/FileEditSaveRequest.h"
#include "app/viewmodels/PreviewViewModel.h"
#include "core/filesystems/FileEntry.h"
#include "core/filesystems/FileVersion.h"
#include "core/filesystems/IFileSystem.h"
#include "core/preview/FilePreviewContent.h"
#include "core/scheduling/IDelayScheduler.h"

#include "app/viewmodels/Task.h"
#include <QHash>
#include <QObject>
#include <QPointer>
#include <exception>
#include <memory>
#include <optional>

namespace qb {

class DownloadProgressViewModel;
class EditViewModel;
class FileDocumentSession;
class FilePanelViewModel;
class IDelayScheduler;
class IPreviewDialogs;
class ITransferDialogs;
class IVideoPoster;
class IPreviewWindow;
class TextCodec;

// Where F3 enters the viewers. It reads a file the cheapest way that shows it: small
// text and pictures whole into memory, larger or binary local files paged in place,
// larger remote files copied to a private temporary file under a download window.
// Every whole read stops once it passes its limit (4 MiB, 256 MiB for a picture) and a
// file found larger than its listing said takes the paged route, so neither a stale
// listing nor a server's size of 0 makes it read gigabytes into memory. A local entry
// that is no regular file (a FIFO would block its reader forever) shows the
// unsupported page unopened. The new session's first and last 4 MiB are loaded before
// the window opens and the line index is counted afterwards.
//
// F4 and Shift+F4 (PreviewControllerEdit.cpp) open the same reads in the editor and save
// back to the file system the file came from: a session saves itself on a pool task, any
// other save writes the whole file, and only over the file's state that the editor read
// or last saved (CheckedSave): another program's change is never written over. Small text whose bytes do not
// decode in their own encoding is edited as bytes, so a save changes only what the user changed. UI thread
// only.
class PreviewController final : public QObject {
    Q_OBJECT

public:
    static constexpr qint32 sampleSize = 65536;
    static constexpr qint64 inMemoryLimit = 4 * 1024 * 1024;
    static constexpr qint64 imageLimit = 256 * 1024 * 1024;
    static constexpr qint64 prefetchWindow = 4 * 1024 * 1024;
    static constexpr int posterSize = 1024;
    // How long F3 on a local file waits before it shows that it waits.
    static constexpr std::chrono::milliseconds waitShownAfter{300};

    struct OpenedFile {
        FilePreviewContent content;
        std::optional<ImageDocument> image;
        std::shared_ptr<FileDocumentSession> session;
        std::optional<QByteArray> data;
        // For editing: the file's state that data is of, which a save of whole bytes must
        // find (a session keeps its own).
        std::optional<FileVersion> version;
    };
    // The state of each file an edit window read or wrote, by path: what its next save
    // must find on disk (CheckedSave).
    using FileVersions = QHash<QString, FileVersion>;
    using SiblingBrowser = PreviewViewModel::SiblingBrowser;

    // Missing arguments are argument errors naming "window", "dialogs" and
    // "previewDialogs"; no scheduler is the one that does nothing.
    PreviewController(IPreviewWindow* window, ITransferDialogs* dialogs, IPreviewDialogs* previewDialogs,
                      IDelayScheduler* scheduler = nullptr, QObject* parent = nullptr);
    ~PreviewController() override;

    void setVideoPoster(std::shared_ptr<IVideoPoster> poster) { videoPoster_ = std::move(poster); }
    const std::shared_ptr<IVideoPoster>& videoPoster() const { return videoPoster_; }

    Task<void> viewAsync();
    // Missing arguments are argument errors naming "entry" and "fileSystem".
    Task<void> showFilePreviewAsync(std::optional<FileEntry> entry, FileSystemPtr fileSystem,
                                    SiblingBrowser browser);
    Task<void> showVideoPreviewAsync(FileEntry entry, FileSystemPtr fileSystem, SiblingBrowser browser);
    Task<void> showPreviewAsync(std::shared_ptr<PreviewViewModel> model);

    Task<void> editAsync();
    // Given bytes are edited instead of reading the file. Missing arguments are argument
    // errors naming "panel" and "entry".
    // version: the state of the file that data is of (a file just made), when known.
    Task<void> editFileEntryAsync(FilePanelViewModel* panel, std::optional<FileEntry> entry,
                                  std::optional<QByteArray> data,
                                  std::optional<FileVersion> version = std::nullopt);
    Task<void> newTextFileAsync();
    // True when saved; every failure has shown its message. Missing arguments are
    // argument errors naming "panel", "fileSystem" and "request". With versions, whole
    // bytes are written only over the state recorded for the path (when there is one),
    // and the saved state is recorded for the next save.
    Task<bool> saveEditRequestAsync(FilePanelViewModel* panel, FileSystemPtr fileSystem,
                                    std::optional<FileEditSaveRequest> request,
                                    std::shared_ptr<FileVersions> versions = nullptr);
    const std::shared_ptr<EditViewModel>& lastEditModel() const { return lastEditModel_; }

    // None when the read failed (after its message), was cancelled or the file is gone.
    // Cancelling leave ends the await at once with OperationCanceled, also while a call
    // that cannot be interrupted still runs; its result is dropped.
    // forEditing: the file's state is taken with what is read (OpenedFile::version, the
    // sessions' own), for the saves to check against.
    Task<std::optional<OpenedFile>> openFileAsync(FileEntry entry, FileSystemPtr fileSystem,
                                                  QString errorTitleKey, CancellationToken leave = {},
                                                  bool forEditing = false);
    // At most limit + 1 bytes: a longer result says the file is larger than the limit.
    // With version, the file's state that the bytes are of goes there: the same before
    // and after the read, which is made again (at most three times) while they differ.
    Task<std::optional<QByteArray>>
    readForPreviewAsync(FileEntry entry, FileSystemPtr fileSystem, QString errorTitleKey,
                        qint64 limit = inMemoryLimit, CancellationToken leave = {},
                        std::shared_ptr<std::optional<FileVersion>> version = {});
    Task<std::shared_ptr<FileDocumentSession>>
    openLocalSessionAsync(FileSystemPtr fileSystem, FileEntry entry, std::shared_ptr<const TextCodec> codec,
                          QString errorTitleKey, CancellationToken leave = {});
    // forEditing: the session checks its upload against the file's state before the download.
    Task<std::shared_ptr<FileDocumentSession>> downloadSessionAsync(FileEntry entry, FileSystemPtr fileSystem,
                                                                    std::shared_ptr<const TextCodec> codec,
                                                                    QString errorTitleKey,
                                                                    bool forEditing = false);
    // version: the state that data is of, for a session over bytes of another file system.
    static std::shared_ptr<FileDocumentSession>
    openSession(const FileSystemPtr& fileSystem, const FileEntry& entry, const QByteArray& data,
                std::shared_ptr<const TextCodec> codec, std::optional<FileVersion> version = std::nullopt);
    static std::pair<FilePreviewContent, std::optional<ImageDocument>> buildContent(const FileEntry& entry,
                                                                                    const QByteArray& data);

    Task<std::shared_ptr<PreviewViewModel>> buildImageModelAsync(FileEntry entry,
                                                                 QPointer<FilePanelViewModel> panel);
    Task<std::shared_ptr<PreviewViewModel>> buildVideoModelAsync(FileEntry entry, FileSystemPtr fileSystem);
    SiblingBrowser siblingBrowserFor(FilePanelViewModel* panel, const FileEntry& entry);
    SiblingBrowser siblingBrowser(QPointer<FilePanelViewModel> panel, QList<FileEntry> list, int index);

    // Deletes a temporary file and its folder when that is left empty; errors ignored.
    static void tryDelete(const QString& path);
    static std::optional<QString> localDirectoryOf(const FileEntry& entry, const FileSystemPtr& fileSystem);
    static QString baseName(const QString& path);
    static bool isLocal(const FileSystemPtr& fileSystem);

    const std::shared_ptr<DownloadProgressViewModel>& lastDownloadModel() const { return lastDownloadModel_; }
    const std::shared_ptr<PreviewViewModel>& lastPreviewModel() const { return lastPreviewModel_; }

private:
    struct Download;
    // The file F3 and F4 open: the active panel's entry under its cursor.
    struct CursorFile {
        FilePanelViewModel* panel = nullptr;
        FileEntry entry;
    };
    // The download window shown once a local read has taken waitShownAfter; closed with this.
    struct WaitWindow {
        DelayHandle timer;
        std::shared_ptr<std::shared_ptr<DownloadProgressViewModel>> shown =
            std::make_shared<std::shared_ptr<DownloadProgressViewModel>>();
        WaitWindow() = default;
        WaitWindow(const WaitWindow&) = delete;
        WaitWindow& operator=(const WaitWindow&) = delete;
        ~WaitWindow();
    };
    void showWaitLater(WaitWindow& waiting, const FileEntry& entry, const FileSystemPtr& fileSystem,
                       CancellationSource leave);
    static Task<std::shared_ptr<PreviewViewModel>> stepAsync(PreviewController* controller,
                                                             QPointer<FilePanelViewModel> panel,
                                                             QList<FileEntry> list, int index, int delta);
    // None without an active panel, without an entry under its cursor or on a folder.
    std::optional<CursorFile> fileUnderCursor() const;
    std::shared_ptr<Download> beginDownload(const FileEntry& entry, const FileSystemPtr& fileSystem);
    // Shows the error the download's work ended with (none when it succeeded), unless that
    // was a cancellation or the user cancelled the download, then closes the download.
    Task<void> endDownloadAsync(std::shared_ptr<Download> download, FileSystemPtr fileSystem,
                                QString errorTitleKey, std::exception_ptr error);
    Task<void> showErrorAsync(QString errorTitleKey, QString message);
    Task<std::optional<OpenedFile>> openWholeAsync(FileEntry entry, FileSystemPtr fileSystem,
                                                   QByteArray bytes, std::optional<FileVersion> version);
    static Task<bool> saveFromEditorAsync(PreviewController* controller, QPointer<FilePanelViewModel> panel,
                                          FileSystemPtr fileSystem, QString editedPath,
                                          std::shared_ptr<bool> saved, std::shared_ptr<FileVersions> versions,
                                          FileEditSaveRequest request);
    Task<bool> confirmReplaceAsync(FileSystemPtr fileSystem, QString path);

    IPreviewWindow* window_;
    ITransferDialogs* dialogs_;
    IPreviewDialogs* previewDialogs_;
    IDelayScheduler* scheduler_;
    std::shared_ptr<IVideoPoster> videoPoster_;
    std::shared_ptr<DownloadProgressViewModel> lastDownloadModel_;
    std::shared_ptr<PreviewViewModel> lastPreviewModel_;
    std::shared_ptr<EditViewModel> lastEditModel_;
};

} // namespace qb
