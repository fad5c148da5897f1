/*
 * Opens the file under the cursor for preview, from the choice of how to read it to the model
 * handed to the preview dialog. Videos become a model of metadata and a poster; other files go
 * through openFileAsync, which keeps small ones whole in memory and pages large ones through a
 * document session. Reads that belong to a download run between beginDownload and
 * endDownloadAsync, which share one record of cancellation, progress window and host operation.
 * Pictures and videos also get a browser that builds the model of a neighbouring file on request.
 */
#include "app/controllers/PreviewController.h"

#include "app/controllers/FileOperationsController.h"
#include "app/controllers/IPreviewDialogs.h"
#include "app/controllers/IPreviewWindow.h"
#include "app/controllers/ITransferDialogs.h"
#include "app/services/OperationHost.h"
#include "app/viewmodels/DownloadProgressViewModel.h"
#include "app/viewmodels/FilePanelViewModel.h"
#include "app/viewmodels/OwnedCallback.h"
#include "app/viewmodels/WorkerTask.h"
#include "core/Exception.h"
#include "core/configuration/Settings.h"
#include "core/documents/ByteDocument.h"
#include "core/documents/CheckedSave.h"
#include "core/documents/DocumentSnapshot.h"
#include "core/documents/FileDocumentSession.h"
#include "core/documents/ImageFiles.h"
#include "core/documents/TextCodec.h"
#include "core/documents/TextDecoding.h"
#include "core/documents/TextDetection.h"
#include "core/filesystems/FileSystemException.h"
#include "core/filesystems/LocalFileSystem.h"
#include "core/filesystems/LocalPath.h"
#include "core/filesystems/RemoteFileSystems.h"
#include "core/loc/Loc.h"
#include "core/platform/IVideoPoster.h"
#include "core/platform/PlatformActions.h"
#include "core/preview/FilePreviewContentBuilder.h"
#include "core/preview/ImageSignatures.h"
#include "core/preview/VideoFiles.h"
#include "core/scheduling/NullDelayScheduler.h"
#include "core/video/VideoMetadataReader.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <qcoro/qcorofuture.h>

#include <sys/stat.h>

namespace qb {

namespace {

// Whole reads go in slices so that progress shows and a read stops at its limit.
constexpr qint32 readSlice = 1024 * 1024;

// Reads at most limit + 1 bytes, and the extra byte tells the caller that the file is larger than
// the limit. With a limit of 10, a file of 25 bytes is asked for 11 and comes back with 11. A file
// of exactly 10 gives 10, and one more request, for a single byte, finds the end. Callers must
// therefore compare the size with the limit before they treat the result as the whole file.
QByteArray readBounded(IFileSystem& fileSystem, const QString& path, qint64 limit, qint64 listedSize,
                       const ProgressSink<BytesProgress>& progress, const CancellationToken& token) {
    QByteArray bytes;
    while (bytes.size() <= limit) {
        token.throwIfCancelled();
        const auto want = static_cast<qint32>(qMin<qint64>(readSlice, limit + 1 - bytes.size()));
        const QByteArray part = fileSystem.readFileRange(path, bytes.size(), want, token);
        if (part.isEmpty())
            break;
        bytes.append(part);
        // The listed size may be 0 or out of date, so the total is raised to what has been read
        // and progress never passes 100 percent.
        if (progress)
            progress(BytesProgress{bytes.size(), qMax(listedSize, bytes.size())});
    }
    return bytes;
}

// The bytes with the file's state they are of: the state before the read when the state
// after it is the same. A file that changes while it is read is read again, at most three
// times in all, and then keeps the state from before its last read, which a save will not
// find again: refusing that save loses nothing. A file system that cannot give the state
// reads once.
std::pair<QByteArray, std::optional<FileVersion>> readVersioned(IFileSystem& fileSystem, const QString& path,
                                                                qint64 limit, qint64 listedSize,
                                                                const ProgressSink<BytesProgress>& progress,
                                                                const CancellationToken& token) {
    std::pair<QByteArray, std::optional<FileVersion>> read;
    for (int attempt = 0; attempt < 3; ++attempt) {
        const std::optional<FileVersion> before = CheckedSave::stateBeforeEditing(fileSystem, path, token);
        read.first = readBounded(fileSystem, path, limit, listedSize, progress, token);
        read.second = before;
        if (!before || CheckedSave::stateBeforeEditing(fileSystem, path, token) == before)
            break;
    }
    return read;
}

// Regular file → its size; anything else (FIFO, socket, device, or a link to one)
// → none. Follows links, as opening would.
std::optional<qint64> regularFileSize(const QString& path) {
    struct stat info {};
    // stat follows links, so a link to a regular file passes and a dangling one fails here. An
    // errno other than EACCES is reported as NotFound, which is why the system's own text goes
    // along as the message.
    if (::stat(LocalPath::encode(path).constData(), &info) != 0)
        throw FileSystemException(errno == EACCES ? FileSystemExceptionKind::AccessDenied
                                                  : FileSystemExceptionKind::NotFound,
                                  path, QString::fromLocal8Bit(strerror(errno)));
    if (!S_ISREG(info.st_mode))
        return std::nullopt;
    return static_cast<qint64>(info.st_size);
}

// Carries only the size, for entries that must not be opened at all: opening a FIFO, for one, can
// block until something writes to it.
FilePreviewContent unsupportedContent(qint64 size) {
    FilePreviewContent content;
    content.kind = PreviewKind::Unsupported;
    content.fileSize = size;
    return content;
}

// Free coroutines rather than lambdas that capture: their parameters are copied into the
// coroutine's own frame, so they last while it is suspended even when the callback that started it
// is gone.
Task<void> openExternally(QPointer<FileOperationsController> operations, QString path);
Task<QList<AssociatedApplication>> listApplications(std::shared_ptr<PlatformActions> actions, QString path);

// The message of a read that failed; none when it was cancelled.
std::optional<QString> failureMessage(const std::exception_ptr& error) {
    // The cancel is caught ahead of the wider types, so that it does not turn into a message.
    // Exceptions that are not a std::exception would pass through; the callers store only what
    // they caught as one.
    try {
        std::rethrow_exception(error);
    } catch (const OperationCanceled&) {
        return std::nullopt;
    } catch (const Exception& failed) {
        return failed.message();
    } catch (const std::exception& failed) {
        return QString::fromUtf8(failed.what());
    }
}

// Decides which failures of opening a local session become a message box. Other kinds are thrown
// on by openLocalSessionAsync to whoever awaits it.
bool isUserFacingOpenError(const FileSystemException& error) {
    return error.kind() == FileSystemExceptionKind::IoError ||
           error.kind() == FileSystemExceptionKind::AccessDenied;
}

} // namespace

// What one read shares between its start and its end. For a file system that is not remote the
// model stays null and progress stays empty, so code that uses them has to test first; source and
// operation are set in both cases.
struct PreviewController::Download {
    CancellationSource source;
    std::shared_ptr<DownloadProgressViewModel> model;
    OperationScope operation;
    ProgressSink<BytesProgress> progress;
};

// The window and both dialog seams are required. The scheduler may be null, and the shared
// NullDelayScheduler then takes its place, so scheduler_ can be used without a test.
PreviewController::PreviewController(IPreviewWindow* window, ITransferDialogs* dialogs,
                                     IPreviewDialogs* previewDialogs, IDelayScheduler* scheduler,
                                     QObject* parent)
    : QObject(parent), window_(window), dialogs_(dialogs), previewDialogs_(previewDialogs),
      scheduler_(scheduler ? scheduler : &NullDelayScheduler::instance()) {
    if (!window)
        throw ArgumentNullException(QStringLiteral("window"));
    if (!dialogs)
        throw ArgumentNullException(QStringLiteral("dialogs"));
    if (!previewDialogs)
        throw ArgumentNullException(QStringLiteral("previewDialogs"));
}

PreviewController::~PreviewController() = default;

// A null file system answers false instead of failing.
bool PreviewController::isLocal(const FileSystemPtr& fileSystem) {
    return fileSystem && fileSystem->capabilities().local;
}

// Gives "b.txt" for "/a/b.txt", the whole text when there is no slash, and an empty name for a
// path that ends in one.
QString PreviewController::baseName(const QString& path) {
    const qsizetype cut = path.lastIndexOf(QLatin1Char('/'));
    return cut < 0 ? path : path.mid(cut + 1);
}

std::optional<QString> PreviewController::localDirectoryOf(const FileEntry& entry,
                                                           const FileSystemPtr& fileSystem) {
    if (!isLocal(fileSystem))
        return std::nullopt;
    return fileSystem->parent(entry.path);
}

// Removes a temporary file and then the directory that held it. Both results are ignored, so it
// may also be called when the file was never created. A cut of 0 means the file lies directly in
// the root, and no directory is then removed.
void PreviewController::tryDelete(const QString& path) {
    const QByteArray file = LocalPath::encode(path);
    ::unlink(file.constData());
    const qsizetype cut = path.lastIndexOf(QLatin1Char('/'));
    if (cut > 0)
        ::rmdir(LocalPath::encode(path.left(cut)).constData()); // only when empty
}

// Directories give none, so viewing one does nothing. Other entries that are not regular files
// still pass here and are sorted out by openFileAsync when the file system is local.
std::optional<PreviewController::CursorFile> PreviewController::fileUnderCursor() const {
    FilePanelViewModel* panel = window_->activePanel();
    if (!panel)
        return std::nullopt;
    const std::optional<FileEntry> entry = panel->entryUnderCursor();
    if (!entry || entry->isDir())
        return std::nullopt;
    return CursorFile{panel, *entry};
}

Task<void> PreviewController::viewAsync() {
    const std::optional<CursorFile> file = fileUnderCursor();
    if (!file)
        co_return;
    FilePanelViewModel* panel = file->panel;
    // Built before the preview opens, so stepping follows the panel's entries as they are at this
    // moment and not later changes to the listing.
    SiblingBrowser browser = siblingBrowserFor(panel, file->entry);
    auto showing = showFilePreviewAsync(file->entry, panel->fileSystem(), std::move(browser));
    co_await std::move(showing);
}

// Videos take their own route, since they are never read whole. For other files the steps are:
// open, wrap the result in a model, attach what the window may call back, and await the dialog. A
// missing entry or file system is an argument error raised before the focus guard exists.
Task<void> PreviewController::showFilePreviewAsync(std::optional<FileEntry> entry, FileSystemPtr fileSystem,
                                                   SiblingBrowser browser) {
    if (!entry)
        throw ArgumentNullException(QStringLiteral("entry"));
    if (!fileSystem)
        throw ArgumentNullException(QStringLiteral("fileSystem"));
    ITransferDialogs* dialogs = dialogs_;
    // The focus goes back to the panel whatever happens, also when an error escapes.
    struct FocusBack {
        ITransferDialogs* dialogs;
        ~FocusBack() { dialogs->restoreActivePanelFocus(); }
    } focusBack{dialogs};
    if (VideoFiles::isVideoFile(*entry)) {
        auto video = showVideoPreviewAsync(*entry, fileSystem, std::move(browser));
        co_await std::move(video);
        co_return;
    }
    std::optional<OpenedFile> opened;
    {
        // A local read that takes long (a mount that stopped answering) shows the download
        // window, whose Cancel and Escape leave the wait; remote reads show it at once.
        CancellationSource leave;
        // Lives only in this inner block: leaving it stops the timer and closes the wait window
        // before the preview itself opens, whether the read succeeded, failed or was cancelled.
        WaitWindow waiting;
        showWaitLater(waiting, *entry, fileSystem, leave);
        try {
            auto opening = openFileAsync(*entry, fileSystem, QStringLiteral("error.preview"), leave.token());
            std::optional<OpenedFile> result = co_await std::move(opening);
            opened = std::move(result);
        } catch (const OperationCanceled&) {
            // Left by the user: nothing is shown, now or when the read ends.
            if (TaskScope::isStopping() || !leave.isCancellationRequested())
                throw;
        }
    }
    // None means that the failure has already been told or that the user cancelled, so no further
    // message belongs here.
    if (!opened)
        co_return;
    // Text that was read whole has no session yet. The model gets a factory that can make one from
    // the same bytes later, without reading the file again. The bytes and the encoding are
    // captured by value because opened is emptied below; for the QByteArray that is a shared
    // reference, not a second copy.
    PreviewViewModel::SessionFactory factory;
    if (opened->content.kind == PreviewKind::Text && !opened->session && opened->data) {
        const QByteArray bytes = *opened->data;
        const QString encoding =
            opened->content.encoding.isEmpty() ? QStringLiteral("utf-8") : opened->content.encoding;
        factory = [bytes, encoding]() -> std::shared_ptr<FileDocumentSession> {
            return FileDocumentSession::openBytes(bytes, TextCodec::forName(encoding));
        };
    }
    auto model =
        std::make_shared<PreviewViewModel>(*entry, opened->content, std::move(opened->image), scheduler_,
                                           std::move(opened->session), std::move(factory));
    // The image and the session have been moved out by now. The reset drops what is left, so that
    // this coroutine does not hold the file's bytes itself while the preview is showing.
    opened.reset();
    model->setShowSiblingAsync(std::move(browser));
    model->setLocalDirectory(localDirectoryOf(*entry, fileSystem));
    auto showing = showPreviewAsync(model);
    co_await std::move(showing);
}

Task<void> PreviewController::showVideoPreviewAsync(FileEntry entry, FileSystemPtr fileSystem,
                                                    SiblingBrowser browser) {
    auto building = buildVideoModelAsync(entry, fileSystem);
    std::shared_ptr<PreviewViewModel> model = co_await std::move(building);
    if (!model)
        co_return;
    model->setShowSiblingAsync(std::move(browser));
    auto showing = showPreviewAsync(model);
    co_await std::move(showing);
}

Task<void> PreviewController::showPreviewAsync(std::shared_ptr<PreviewViewModel> model) {
    // Stored before the pointer is moved into the dialog call, which leaves the local one empty.
    lastPreviewModel_ = model;
    auto showing = previewDialogs_->showPreviewAsync(std::move(model));
    co_await std::move(showing);
}

Task<void> PreviewController::showErrorAsync(QString errorTitleKey, QString message) {
    auto box = dialogs_->showMessageAsync(Loc::tr(errorTitleKey), message, std::nullopt, 0, -1,
                                          MessageIcon::Critical);
    co_await std::move(box);
}

// Ends the wait in an order that leaves no gap: the timer is disposed first so that no window can
// still appear, and then a window that is already up is finished. The slot is shared with the
// timer's callback, which is how a model made there is found here.
PreviewController::WaitWindow::~WaitWindow() {
    if (timer)
        timer->dispose();
    if (*shown)
        (*shown)->finish();
}

// Does nothing for a file system that is not local, because beginDownload opens its own window for
// remote reads. For a local one the window appears only if waiting still exists after the delay.
void PreviewController::showWaitLater(WaitWindow& waiting, const FileEntry& entry,
                                      const FileSystemPtr& fileSystem, CancellationSource leave) {
    if (!isLocal(fileSystem))
        return;
    const QString name = entry.name.isEmpty() ? baseName(entry.path) : entry.name;
    // The callback keeps the shared slot and not a reference to waiting, which is a local of the
    // calling coroutine. Its copy of leave has to stand for the same source as the caller's, or
    // Cancel in the window would not reach the read.
    waiting.timer =
        scheduler_->schedule(waitShownAfter, whileAlive(this, [this, shown = waiting.shown, leave, name] {
                                 auto model = DownloadProgressViewModel::forLocalRead(name);
                                 connect(model.get(), &DownloadProgressViewModel::cancelRequested, this,
                                         [leave]() mutable { leave.cancel(); });
                                 *shown = model;
                                 previewDialogs_->showDownload(model);
                             }));
}

// Starts the record that endDownloadAsync must close. Each read gets a host operation and a
// cancellation source; a remote one also gets the progress model, its window and, when the setting
// asks for it, the conversation log. The early return leaves local reads without a window of their
// own.
std::shared_ptr<PreviewController::Download>
PreviewController::beginDownload(const FileEntry& entry, const FileSystemPtr& fileSystem) {
    auto download = std::make_shared<Download>();
    download->operation = OperationHost::begin(window_->operations(), window_->windowObject(),
                                               QStringLiteral("preview_download"));
    // Linked to the operation's token, so that a cancel by the host and a cancel in the window end
    // the same read.
    download->source = CancellationSource::createLinked({download->operation.token()});
    if (!RemoteFileSystems::isRemote(fileSystem))
        return download;
    const bool showLog = window_->generalSettings()->showFtpConversationLog;
    auto model = std::make_shared<DownloadProgressViewModel>(showLog);
    // Only the source is captured: the record owns the model, and a handler on that model holding
    // the record would keep both alive.
    CancellationSource source = download->source;
    connect(model.get(), &DownloadProgressViewModel::cancelRequested, this,
            [source]() mutable { source.cancel(); });
    lastDownloadModel_ = model;
    download->model = model;
    download->operation.setProgress(model);
    if (showLog) {
        // The callback stays with the file system until endDownloadAsync removes it, and the file
        // system may live longer than this download. A weak reference lets lines that arrive late
        // fall away.
        std::weak_ptr<DownloadProgressViewModel> weak = model;
        RemoteFileSystems::setLogCallback(fileSystem, [weak](const QString& line) {
            if (const auto shown = weak.lock())
                shown->appendLogLine(line);
        });
    }
    model->start(entry.name.isEmpty() ? baseName(entry.path) : entry.name, entry.size);
    previewDialogs_->showDownload(model);
    download->progress = [model](const BytesProgress& progress) {
        model->updateProgress(progress.transferred, progress.total);
    };
    return download;
}

// Closes what beginDownload started, for success, failure and cancellation alike. The error box is
// awaited first, so the download window, the log callback and the host operation last until the
// user has answered it. After that the callback is removed, the model finished and the operation
// ended.
Task<void> PreviewController::endDownloadAsync(std::shared_ptr<Download> download, FileSystemPtr fileSystem,
                                               QString errorTitleKey, std::exception_ptr error) {
    // Once the user has cancelled the download, the error it ended with is no news.
    const std::optional<QString> failure =
        error && !download->source.isCancellationRequested() ? failureMessage(error) : std::nullopt;
    if (failure) {
        auto box = showErrorAsync(errorTitleKey, *failure);
        co_await std::move(box);
    }
    if (RemoteFileSystems::isRemote(fileSystem))
        RemoteFileSystems::setLogCallback(fileSystem, {});
    if (download->model)
        download->model->finish();
    // The sink captured the model strongly, so clearing it drops one of the references that keep
    // the model alive.
    download->progress = {};
    download->operation.end();
}

// Gives the bytes, or none after a failure already shown or a cancel. The bytes may number limit +
// 1, which means the file is too large for the caller's route. When version is given, the read is
// repeated while the file changes and the slot receives the state that belongs to the bytes; when
// it is null no state is taken.
Task<std::optional<QByteArray>>
PreviewController::readForPreviewAsync(FileEntry entry, FileSystemPtr fileSystem, QString errorTitleKey,
                                       qint64 limit, CancellationToken leave,
                                       std::shared_ptr<std::optional<FileVersion>> version) {
    std::shared_ptr<Download> download = beginDownload(entry, fileSystem);
    const CancellationToken token = download->source.token();
    // Cancelling the download leaves the read as leaving the wait does.
    const CancellationSource stop = CancellationSource::createLinked({token, leave});
    const ProgressSink<BytesProgress> progress = download->progress;
    const QString path = entry.path;
    const qint64 listed = entry.size;
    std::optional<QByteArray> result;
    std::exception_ptr error;
    const bool versioned = version != nullptr;
    try {
        // The await ends on stop, which joins the download's cancel and the caller's leave. The
        // read's own checks look at the download's token alone, so leaving through leave ends the
        // wait without being seen by readBounded.
        auto reading = WorkerTask::runLeavable(
            nullptr, stop.token(),
            [](const FileSystemPtr& fileSystem, const QString& path, qint64 limit, qint64 listed,
               const ProgressSink<BytesProgress>& progress, const CancellationToken& token, bool versioned) {
                if (versioned)
                    return readVersioned(*fileSystem, path, limit, listed, progress, token);
                return std::pair<QByteArray, std::optional<FileVersion>>(
                    readBounded(*fileSystem, path, limit, listed, progress, token), std::nullopt);
            },
            fileSystem, path, limit, listed, progress, token, versioned);
        std::pair<QByteArray, std::optional<FileVersion>> read = co_await std::move(reading);
        result = std::move(read.first);
        if (version)
            *version = read.second;
    } catch (const std::exception&) {
        // Kept for after the handler, because C++ allows no co_await inside a catch block and
        // closing the download may have to await an error box.
        error = std::current_exception();
    }
    auto ending = endDownloadAsync(download, fileSystem, errorTitleKey, error);
    co_await std::move(ending);
    co_return result;
}

// Opens a session that reads the local file in place. I/O errors and refused access are shown and
// give a null session, while other exceptions, a cancel among them, go on to the caller. A null
// codec asks for a session without text decoding.
Task<std::shared_ptr<FileDocumentSession>>
PreviewController::openLocalSessionAsync(FileSystemPtr fileSystem, FileEntry entry,
                                         std::shared_ptr<const TextCodec> codec, QString errorTitleKey,
                                         CancellationToken leave) {
    const QString path = entry.path;
    std::optional<QString> failure;
    try {
        auto opening = WorkerTask::runLeavable(
            nullptr, leave,
            [](const FileSystemPtr& fileSystem, const QString& path,
               const std::shared_ptr<const TextCodec>& codec) {
                return std::shared_ptr<FileDocumentSession>(
                    FileDocumentSession::openLocalFile(fileSystem, path, codec));
            },
            fileSystem, path, codec);
        std::shared_ptr<FileDocumentSession> session = co_await std::move(opening);
        co_return session;
    } catch (const FileSystemException& error) {
        if (!isUserFacingOpenError(error))
            throw;
        failure = error.message();
    }
    auto box = showErrorAsync(errorTitleKey, *failure);
    co_await std::move(box);
    co_return {};
}

// Copies a remote file to a temporary one and opens a paged session over the copy. A null session
// means that the download failed or was cancelled, and endDownloadAsync has by then told what
// there was to tell. It takes no leave token: the user cancels through the download window, whose
// source supplies the token used here.
Task<std::shared_ptr<FileDocumentSession>>
PreviewController::downloadSessionAsync(FileEntry entry, FileSystemPtr fileSystem,
                                        std::shared_ptr<const TextCodec> codec, QString errorTitleKey,
                                        bool forEditing) {
    const QString name = entry.name.isEmpty() ? baseName(entry.path) : entry.name;
    const QString temporaryPath = FileDocumentSession::createTemporaryPath(name);
    std::shared_ptr<Download> download = beginDownload(entry, fileSystem);
    const CancellationToken token = download->source.token();
    const ProgressSink<BytesProgress> progress = download->progress;
    const QString path = entry.path;
    std::shared_ptr<FileDocumentSession> session;
    std::exception_ptr error;
    try {
        auto copying = WorkerTask::run(
            nullptr, token,
            [fileSystem, path, temporaryPath, progress, codec, forEditing](const CancellationToken& token) {
                // Taken before the copy: a change while it runs makes the upload refused.
                std::optional<FileVersion> version;
                if (forEditing)
                    version = CheckedSave::stateBeforeEditing(*fileSystem, path, token);
                auto local = std::make_shared<LocalFileSystem>();
                fileSystem->copy(path, local, temporaryPath, progress, token);
                // A cancel that arrives as the copy completes still counts, so no session is
                // opened for a preview the user has given up.
                token.throwIfCancelled();
                return std::shared_ptr<FileDocumentSession>(
                    FileDocumentSession::openDownloaded(fileSystem, path, temporaryPath, codec, version));
            });
        std::shared_ptr<FileDocumentSession> opened = co_await std::move(copying);
        session = std::move(opened);
    } catch (const std::exception&) {
        // Reached only when no session came out. After a success the temporary file must stay,
        // since the session was opened over it.
        tryDelete(temporaryPath);
        error = std::current_exception();
    }
    auto ending = endDownloadAsync(download, fileSystem, errorTitleKey, error);
    co_await std::move(ending);
    co_return session;
}

// A local session goes back to the file itself, so data and version matter only for the in-memory
// session of another file system, where they stand for what was downloaded.
std::shared_ptr<FileDocumentSession> PreviewController::openSession(const FileSystemPtr& fileSystem,
                                                                    const FileEntry& entry,
                                                                    const QByteArray& data,
                                                                    std::shared_ptr<const TextCodec> codec,
                                                                    std::optional<FileVersion> version) {
    if (isLocal(fileSystem))
        return FileDocumentSession::openLocalFile(fileSystem, entry.path, std::move(codec));
    return FileDocumentSession::openInMemory(fileSystem, entry.path, data, std::move(codec),
                                             std::move(version));
}

// The builder asks through the callback whether the bytes decode as a picture. The answer is
// worked out once at most, and the decoded picture is kept, so that the preview need not decode it
// a second time.
std::pair<FilePreviewContent, std::optional<ImageDocument>>
PreviewController::buildContent(const FileEntry& entry, const QByteArray& data) {
    std::optional<ImageDocument> image;
    bool tried = false;
    const FilePreviewContent content =
        FilePreviewContentBuilder::build(entry, data, [&](const QByteArray& bytes) {
            if (!tried) {
                tried = true;
                image = ImageDocument::decode(bytes);
            }
            return image.has_value();
        });
    // Bytes can decode and the builder still settle on another kind; the picture then has no use
    // and is dropped.
    if (content.kind != PreviewKind::Image)
        image.reset();
    return {content, std::move(image)};
}

// Turns bytes already in memory into an opened file. Binary content needs a session at once, while
// text and images carry the bytes in data, from which showFilePreviewAsync can make a text session
// later.
Task<std::optional<PreviewController::OpenedFile>>
PreviewController::openWholeAsync(FileEntry entry, FileSystemPtr fileSystem, QByteArray bytes,
                                  std::optional<FileVersion> version) {
    auto building = WorkerTask::run(nullptr, CancellationToken::none(),
                                    [entry, bytes] { return buildContent(entry, bytes); });
    std::pair<FilePreviewContent, std::optional<ImageDocument>> built = co_await std::move(building);
    OpenedFile opened{built.first, std::move(built.second), nullptr, bytes, version};
    if (opened.content.kind == PreviewKind::Binary)
        opened.session = openSession(fileSystem, entry, bytes, nullptr, version);
    co_return opened;
}

// Chooses the route by size and content. A remote file within inMemoryLimit is read whole straight
// away. Otherwise a sample from the head decides: a picture within imageLimit is read and decoded,
// text within inMemoryLimit is read whole, and the rest goes to a paged session, in place for a
// local file and over a temporary copy for a remote one. A read that turns out longer than its
// limit falls through to a later route. None means the failure was shown or the download
// cancelled; leaving through leave may also surface as OperationCanceled.
Task<std::optional<PreviewController::OpenedFile>>
PreviewController::openFileAsync(FileEntry entry, FileSystemPtr fileSystem, QString errorTitleKey,
                                 CancellationToken leave, bool forEditing) {
    const bool local = isLocal(fileSystem);
    // The state of the file that whole reads are of, when they are made for editing.
    const auto version = forEditing ? std::make_shared<std::optional<FileVersion>>() : nullptr;
    qint64 size = entry.size;
    std::optional<QByteArray> sample;

    if (local) {
        // The listing may be stale and the entry may not be a regular file at all.
        const QString path = entry.path;
        std::optional<qint64> regular;
        std::optional<QString> failure;
        try {
            auto statting = WorkerTask::runLeavable(nullptr, leave, &regularFileSize, path);
            std::optional<qint64> found = co_await std::move(statting);
            regular = found;
            // A FIFO, socket or device becomes an Unsupported preview and not an error, and this
            // return comes before anything tries to open it.
            if (!regular)
                co_return OpenedFile{unsupportedContent(entry.size), std::nullopt, nullptr, std::nullopt};
            size = *regular;
        } catch (const OperationCanceled&) {
            throw;
        } catch (const Exception& error) {
            // While the tasks are being stopped there must be no new message box, so the error
            // goes on instead.
            if (TaskScope::isStopping())
                throw;
            failure = error.message();
        }
        if (failure) {
            auto box = showErrorAsync(errorTitleKey, *failure);
            co_await std::move(box);
            co_return std::nullopt;
        }
    } else if (size <= inMemoryLimit) {
        // A small remote file is fetched in one read without taking a sample first, which saves a
        // second trip to the server.
        auto reading = readForPreviewAsync(entry, fileSystem, errorTitleKey, inMemoryLimit, leave, version);
        std::optional<QByteArray> bytes = co_await std::move(reading);
        if (!bytes)
            co_return std::nullopt;
        if (bytes->size() <= inMemoryLimit) {
            auto whole = openWholeAsync(entry, fileSystem, *bytes, version ? *version : std::nullopt);
            std::optional<OpenedFile> opened = co_await std::move(whole);
            co_return opened;
        }
        // Listed smaller than it is (a server's size of 0): the paged route, with the
        // head already read as its sample.
        sample = bytes->left(sampleSize);
        // The read came back with inMemoryLimit + 1 bytes, so size is now above that limit even if
        // the server listed 0. That keeps the whole-text route below from fetching the same file
        // again.
        size = qMax<qint64>(size, bytes->size());
    }

    if (!sample) {
        const QString path = entry.path;
        std::optional<QString> failure;
        try {
            // The await can be left through leave, but the read itself gets no cancellation and
            // may run on after the user has gone. Its late result is dropped.
            auto reading = WorkerTask::runLeavable(
                nullptr, leave,
                [](const FileSystemPtr& fileSystem, const QString& path) {
                    return fileSystem->readFileRange(path, 0, sampleSize, CancellationToken::none());
                },
                fileSystem, path);
            QByteArray head = co_await std::move(reading);
            sample = std::move(head);
        } catch (const OperationCanceled&) {
            throw;
        } catch (const Exception& error) {
            failure = error.message();
        }
        if (failure) {
            auto box = showErrorAsync(errorTitleKey, *failure);
            co_await std::move(box);
            co_return std::nullopt;
        }
    }
    // The sample proves that the file has at least that many bytes, whatever the listing said.
    const qint64 effectiveSize = qMax<qint64>(size, sample->size());
    // A sample shorter than asked for reached the end of the file. A file of exactly sampleSize
    // bytes counts as not whole, so the encoding check treats its end as a possible cut.
    const bool sampleIsWhole = sample->size() < sampleSize;

    // The signature in the bytes decides here, not the file's extension, so a picture with a wrong
    // name is still tried as one.
    if (ImageSignatures::detect(*sample) && effectiveSize <= imageLimit) {
        auto reading = readForPreviewAsync(entry, fileSystem, errorTitleKey, imageLimit, leave, version);
        std::optional<QByteArray> bytes = co_await std::move(reading);
        if (!bytes)
            co_return std::nullopt;
        if (bytes->size() <= imageLimit) {
            auto building = WorkerTask::run(nullptr, CancellationToken::none(),
                                            [entry, data = *bytes] { return buildContent(entry, data); });
            std::pair<FilePreviewContent, std::optional<ImageDocument>> built = co_await std::move(building);
            // A picture that decoded is kept up to imageLimit. One that did not is kept whole only
            // within inMemoryLimit, as the kind the builder chose; a larger one goes on to the
            // sample's verdict as text or binary.
            if (built.first.kind == PreviewKind::Image || bytes->size() <= inMemoryLimit) {
                const std::optional<FileVersion> readState = version ? *version : std::nullopt;
                OpenedFile opened{built.first, std::move(built.second), nullptr, *bytes, readState};
                if (opened.content.kind == PreviewKind::Binary)
                    opened.session = openSession(fileSystem, entry, *bytes, nullptr, readState);
                co_return opened;
            }
        }
        // A large file whose picture did not decode goes on as any other file.
    }

    // From here on an encoding means text and none means binary. Text whose encoding the sample
    // does not reveal is taken as utf-8.
    std::optional<QString> encoding;
    if (TextDetection::isProbablyText(entry.name, *sample))
        encoding =
            TextDecoding::detectSampleEncoding(*sample, sampleIsWhole).value_or(QStringLiteral("utf-8"));

    // Only local files arrive here within the limit: remote ones of that size have returned above
    // or had their size raised. A file that has grown past the limit since it was measured goes on
    // to the paged session.
    if (encoding && effectiveSize <= inMemoryLimit) {
        auto reading = readForPreviewAsync(entry, fileSystem, errorTitleKey, inMemoryLimit, leave, version);
        std::optional<QByteArray> bytes = co_await std::move(reading);
        if (!bytes)
            co_return std::nullopt;
        if (bytes->size() <= inMemoryLimit) {
            auto whole = openWholeAsync(entry, fileSystem, *bytes, version ? *version : std::nullopt);
            std::optional<OpenedFile> opened = co_await std::move(whole);
            co_return opened;
        }
    }

    std::shared_ptr<const TextCodec> codec = encoding ? TextCodec::forName(*encoding) : nullptr;
    std::shared_ptr<FileDocumentSession> session;
    if (local) {
        auto opening = openLocalSessionAsync(fileSystem, entry, codec, errorTitleKey, leave);
        std::shared_ptr<FileDocumentSession> opened = co_await std::move(opening);
        session = std::move(opened);
    } else {
        auto downloading = downloadSessionAsync(entry, fileSystem, codec, errorTitleKey, forEditing);
        std::shared_ptr<FileDocumentSession> opened = co_await std::move(downloading);
        session = std::move(opened);
    }
    if (!session)
        co_return std::nullopt;

    // The length comes from the opened document and not from the earlier size, which may be out of
    // date by now.
    const std::shared_ptr<const DocumentSnapshot> snapshot = session->document()->snapshot();
    const qint64 length = snapshot->length();
    // Both ends are requested before either is awaited, so that the two loads can overlap. With a
    // window of 4 and a length of 10 the tail starts at 6; with a length of 3 it starts at 0 and
    // covers the same bytes as the head.
    QFuture<void> head = snapshot->prefetch(0, prefetchWindow, CancellationToken::none());
    QFuture<void> tail = snapshot->prefetch(qMax<qint64>(0, length - prefetchWindow), prefetchWindow,
                                            CancellationToken::none());
    try {
        auto loadingHead = WorkerTask::awaitLeavable(head, leave);
        co_await std::move(loadingHead);
        auto loadingTail = WorkerTask::awaitLeavable(tail, leave);
        co_await std::move(loadingTail);
    } catch (...) {
        // A page that fails to load shows its error where it is drawn; a closing window
        // or a user who left the wait ends the preview here, and its session with it.
        if (TaskScope::isStopping() || leave.isCancellationRequested()) {
            // No caller has received the session yet, so this is the last place that can close it.
            session->dispose();
            throw;
        }
    }
    session->startLineIndex({});

    // The bytes stay in the session and data is left empty, so showFilePreviewAsync makes no
    // session factory for this result. An empty encoding goes with binary content.
    FilePreviewContent content;
    content.kind = codec ? PreviewKind::Text : PreviewKind::Binary;
    content.fileSize = length;
    content.encoding = codec ? *encoding : QString();
    co_return OpenedFile{content, std::nullopt, session, std::nullopt};
}

// Builds the model for a step to another picture. It gives null when the panel has gone, the read
// failed or was cancelled, or the file exceeds imageLimit. Bytes that do not decode still give a
// model, of the kind the builder chose and without a picture.
Task<std::shared_ptr<PreviewViewModel>>
PreviewController::buildImageModelAsync(FileEntry entry, QPointer<FilePanelViewModel> panel) {
    if (!panel)
        co_return {};
    // Taken before the first await: the panel may be closed while the file is read, and the local
    // pointer keeps the file system usable.
    FileSystemPtr fileSystem = panel->fileSystem();
    auto reading = readForPreviewAsync(entry, fileSystem, QStringLiteral("error.preview"), imageLimit);
    std::optional<QByteArray> bytes = co_await std::move(reading);
    if (!bytes || bytes->size() > imageLimit)
        co_return {};
    auto building = WorkerTask::run(nullptr, CancellationToken::none(),
                                    [entry, data = *bytes] { return buildContent(entry, data); });
    std::pair<FilePreviewContent, std::optional<ImageDocument>> built = co_await std::move(building);
    co_return std::make_shared<PreviewViewModel>(entry, built.first, std::move(built.second), scheduler_);
}

// Metadata and poster are both optional: when either fails, the model is still built from what the
// entry tells. Opening in another program and the list of applications are added only for local
// files, since both work on a path of this computer.
Task<std::shared_ptr<PreviewViewModel>> PreviewController::buildVideoModelAsync(FileEntry entry,
                                                                                FileSystemPtr fileSystem) {
    FilePreviewContent content = FilePreviewContentBuilder::buildVideo(entry);
    const bool local = isLocal(fileSystem);
    // The renderer takes a path and not a file system, so a file that is not local gets no poster.
    std::shared_ptr<IVideoPoster> poster = local ? videoPoster_ : nullptr;
    auto reading = WorkerTask::run(nullptr, CancellationToken::none(), [fileSystem, entry, poster] {
        std::pair<std::optional<VideoMetadata>, std::optional<QByteArray>> found;
        // Metadata and poster have separate handlers, so a video whose headers cannot be read may
        // still show a picture, and the other way round.
        try {
            found.first = VideoMetadataReader::read(*fileSystem, entry, CancellationToken::none());
        } catch (const Exception&) {
        }
        if (poster) {
            try {
                found.second = poster->render(entry.path, posterSize, CancellationToken::none());
            } catch (const Exception&) {
            }
        }
        return found;
    });
    std::pair<std::optional<VideoMetadata>, std::optional<QByteArray>> found = co_await std::move(reading);
    if (found.first) {
        content.width = found.first->width;
        content.height = found.first->height;
        content.duration = found.first->duration;
    }
    std::optional<ImageDocument> picture;
    // A poster that does not decode leaves picture empty, and the model is then made without one.
    if (found.second)
        picture = ImageDocument::decode(*found.second);
    auto model = std::make_shared<PreviewViewModel>(entry, content, std::move(picture), scheduler_);
    FileOperationsController* operations = window_->fileOperationsController();
    if (local && operations) {
        // The model keeps this callback and may outlast the operations controller, hence the
        // guarded pointer, which openExternally tests before use.
        QPointer<FileOperationsController> guarded(operations);
        const QString path = entry.path;
        model->setOpenExternallyAsync([guarded, path] { return openExternally(guarded, path); });
        std::shared_ptr<PlatformActions> actions = operations->platformActions();
        if (actions) {
            PreviewApplications applications;
            // Both callbacks share ownership of the platform actions, so these stay alive as long
            // as the model can call them.
            applications.listAsync = [actions, path] { return listApplications(actions, path); };
            applications.open = [actions, path](const AssociatedApplication& application) {
                return actions->openWithApplication(path, application.id);
            };
            model->setApplications(std::move(applications));
        }
    }
    co_return model;
}

// An empty browser means that there is nothing to step to: the entry is neither picture nor video,
// it is not among the visible entries, or it is the only match. Otherwise the matching files are
// collected in the panel's order and the entry's place among them is where stepping starts.
PreviewController::SiblingBrowser PreviewController::siblingBrowserFor(FilePanelViewModel* panel,
                                                                       const FileEntry& entry) {
    if (!panel)
        return {};
    const bool isPicture = ImageFiles::hasImageExtension(entry.name);
    const bool isVideo = VideoFiles::isVideoFile(entry);
    if (!isPicture && !isVideo)
        return {};
    const bool all = window_->generalSettings()->previewBrowseAllMedia;
    QList<FileEntry> list;
    for (const FileEntry& candidate : panel->listing().visibleEntries()) {
        if (candidate.isDir())
            continue;
        const bool picture = ImageFiles::hasImageExtension(candidate.name);
        const bool video = VideoFiles::isVideoFile(candidate);
        // With the setting on, pictures and videos form one list. With it off, a picture steps
        // only among files with an image extension and a video only among videos.
        if (all ? (picture || video) : (isPicture ? picture : video))
            list.append(candidate);
    }
    // Matched by path, the rest of the entry being free to differ from the one in the listing.
    qsizetype position = -1;
    for (qsizetype i = 0; i < list.size(); ++i) {
        if (list[i].path == entry.path) {
            position = i;
            break;
        }
    }
    if (position < 0 || list.size() < 2)
        return {};
    return siblingBrowser(panel, list, static_cast<int>(position));
}

PreviewController::SiblingBrowser PreviewController::siblingBrowser(QPointer<FilePanelViewModel> panel,
                                                                    QList<FileEntry> list, int index) {
    // The preview window holds the browser and may step after this controller has gone,
    // which whileAlive drops. The step is a free coroutine: a capturing lambda's state would die with the
    // function object while the step is suspended. It belongs to the controller.
    return whileAlive(
        this, [this, panel, list, index](int delta) { return stepAsync(this, panel, list, index, delta); });
}

// Gives the model for the file delta places away, or null when there is no such file or its model
// could not be built. The list is the one collected when the preview opened, so a file deleted
// since then still has its place and fails only when it is read.
Task<std::shared_ptr<PreviewViewModel>> PreviewController::stepAsync(PreviewController* controller,
                                                                     QPointer<FilePanelViewModel> panel,
                                                                     QList<FileEntry> list, int index,
                                                                     int delta) {
    // Asked for by the preview window through whileAlive, so the controller is there;
    // the panel may have been closed.
    if (!panel || list.isEmpty())
        co_return {};
    qsizetype target = index + delta;
    const qsizetype count = list.size();
    if (target < 0 || target >= count) {
        const bool wrap = controller->window_->generalSettings()->previewImageWrap;
        if (!wrap)
            co_return {};
        // The second addition is needed because % keeps the sign in C++. With 5 files, -1 gives
        // -1, then 4, then 4, which is the last file; 5 gives 0, then 5, then 0, the first. A
        // delta longer than the list works too: -7 gives -2, then 3.
        target = ((target % count) + count) % count;
    }
    const FileEntry entry = list[target];
    std::shared_ptr<PreviewViewModel> model;
    if (VideoFiles::isVideoFile(entry)) {
        // The file system is fetched here, before the await, because the panel may be closed while
        // the video is read.
        auto building = controller->buildVideoModelAsync(entry, panel->fileSystem());
        std::shared_ptr<PreviewViewModel> built = co_await std::move(building);
        model = std::move(built);
    } else {
        auto building = controller->buildImageModelAsync(entry, panel);
        std::shared_ptr<PreviewViewModel> built = co_await std::move(building);
        model = std::move(built);
    }
    if (!model)
        co_return {};
    // Each new model gets a browser that starts from its own place, which is how one step leads to
    // the next. The position is stored after wrapping, so it is a valid index into the list.
    model->setShowSiblingAsync(controller->siblingBrowser(panel, list, static_cast<int>(target)));
    controller->lastPreviewModel_ = model;
    co_return model;
}

namespace {

// The preview may call this after the operations controller has gone, and the request is then
// dropped without a message.
Task<void> openExternally(QPointer<FileOperationsController> operations, QString path) {
    if (!operations)
        co_return;
    auto opening = operations->openWithSystemAsync(path, true);
    co_await std::move(opening);
}

// The lookup goes through WorkerTask so that the window asking for the list does not wait on it.
// The captured pointer keeps the platform actions alive until the lookup returns, even if the
// model that asked is closed first.
Task<QList<AssociatedApplication>> listApplications(std::shared_ptr<PlatformActions> actions, QString path) {
    auto listing = WorkerTask::run(nullptr, CancellationToken::none(), [actions, path] {
        return actions->getAssociatedApplications(path, CancellationToken::none());
    });
    QList<AssociatedApplication> found = co_await std::move(listing);
    co_return found;
}

} // namespace

} // namespace qb
