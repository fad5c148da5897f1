// F4, Shift+F4 and the saves of the edit window: the file is read and routed as for a
// preview, edited in the edit window, and written back to the file system it came from.

#include "app/controllers/FileOperationsController.h"
#include "app/controllers/IPreviewDialogs.h"
#include "app/controllers/IPreviewWindow.h"
#include "app/controllers/ITransferDialogs.h"
#include "app/controllers/PreviewController.h"
#include "app/services/OperationHost.h"
#include "app/viewmodels/EditViewModel.h"
#include "app/viewmodels/FilePanelViewModel.h"
#include "app/viewmodels/OwnedCallback.h"
#include "app/viewmodels/PanelRefresh.h"
#include "app/viewmodels/WorkerTask.h"
#include "core/Exception.h"
#include "core/configuration/UserHome.h"
#include "core/documents/CheckedSave.h"
#include "core/documents/DocumentChangedOnDiskException.h"
#include "core/documents/FileDocumentSession.h"
#include "core/documents/TextDecoding.h"
#include "core/filesystems/FileSystemException.h"
#include "core/loc/Loc.h"

#include <exception>

namespace qb {

namespace {

QString loc(const char* key, const LocArgs& args = {}) {
    return Loc::tr(QString::fromLatin1(key), args);
}

// The destructor runs when the coroutine that holds it ends, by any co_return or by an exception,
// so no exit path has to give the focus back itself.
struct FocusBack {
    ITransferDialogs* dialogs;
    ~FocusBack() { dialogs->restoreActivePanelFocus(); }
};

// Text that only decoded with replacement characters would be written back with U+FFFD
// over every byte it could not read.
bool isLossyText(const PreviewController::OpenedFile& opened) {
    // Content with a session, or without its bytes at hand, is not tested here and counts as not
    // lossy.
    if (opened.content.kind != PreviewKind::Text || opened.session || !opened.data)
        return false;
    // An empty encoding is tested as UTF-8. For example, a text with a lone byte 0xFF and no
    // encoding named does not decode strictly, so it counts as lossy.
    const QString encoding =
        opened.content.encoding.isEmpty() ? QStringLiteral("utf-8") : opened.content.encoding;
    return !TextDecoding::tryDecode(*opened.data, encoding).has_value();
}

} // namespace

Task<void> PreviewController::editAsync() {
    const std::optional<CursorFile> file = fileUnderCursor();
    if (!file)
        co_return;
    // Passing no data makes editFileEntryAsync read the file through the panel's file system.
    auto editing = editFileEntryAsync(file->panel, file->entry, std::nullopt);
    co_await std::move(editing);
}

// With data given, the content is built from those bytes and version is their state on disk.
// Without data the file is read here, the version parameter is not used, and the baseline comes
// from the read.
Task<void> PreviewController::editFileEntryAsync(FilePanelViewModel* panel, std::optional<FileEntry> entry,
                                                 std::optional<QByteArray> data,
                                                 std::optional<FileVersion> version) {
    if (!panel)
        throw ArgumentNullException(QStringLiteral("panel"));
    if (!entry)
        throw ArgumentNullException(QStringLiteral("entry"));
    // The panel can be destroyed during any co_await below. The guarded pointer then turns null,
    // where the raw one would dangle.
    QPointer<FilePanelViewModel> guardedPanel(panel);
    FocusBack focusBack{dialogs_};
    // Taken before the first wait, so that the later saves go to the file system the entry came
    // from even if the panel has moved to another one.
    const FileSystemPtr fileSystem = panel->fileSystem();
    const FileEntry edited = *entry;

    std::optional<OpenedFile> opened;
    if (data) {
        // The worker gets its own copies of the entry and the bytes, so it shares nothing with
        // this coroutine's parameters.
        const QByteArray bytes = *data;
        auto building = WorkerTask::run(nullptr, CancellationToken::none(),
                                        [edited, bytes] { return buildContent(edited, bytes); });
        std::pair<FilePreviewContent, std::optional<ImageDocument>> built = co_await std::move(building);
        opened = OpenedFile{built.first, std::move(built.second), nullptr, bytes, version};
    } else {
        auto opening = openFileAsync(edited, fileSystem, QStringLiteral("error.edit_file"), {}, true);
        std::optional<OpenedFile> read = co_await std::move(opening);
        opened = std::move(read);
    }
    if (!opened)
        co_return;
    // The panel may have been closed meanwhile.
    if (!guardedPanel) {
        // No edit model has taken the session over yet, so it has to be disposed here.
        if (opened->session)
            opened->session->dispose();
        co_return;
    }
    // Lossy text is edited as bytes instead: the text and encoding are cleared and a session is
    // opened over the raw data, so a save does not encode replacement characters.
    if (isLossyText(*opened)) {
        const QByteArray bytes = *opened->data;
        opened->content.kind = PreviewKind::Binary;
        opened->content.text.clear();
        opened->content.encoding.clear();
        opened->content.data = bytes;
        opened->session = openSession(fileSystem, edited, bytes, nullptr, opened->version);
    }
    // Read after the switch above, so text turned into Binary passes this check. The other kinds
    // are released and answered with a message.
    const PreviewKind kind = opened->content.kind;
    if (kind != PreviewKind::Text && kind != PreviewKind::Image && kind != PreviewKind::Binary) {
        if (opened->image)
            opened->image->dispose();
        if (opened->session)
            opened->session->dispose();
        // Drops the file's content before the box is shown, so it is not held in memory while the
        // user reads the message.
        opened.reset();
        auto box = dialogs_->showMessageAsync(loc("error.edit_file"), loc("error.edit_file_unsupported_text"),
                                              std::nullopt, 0, -1, MessageIcon::Information);
        co_await std::move(box);
        co_return;
    }

    // What each save of whole bytes must find on disk, renewed by every save.
    auto versions = std::make_shared<FileVersions>();
    // Without a known version the path stays out of the map, and the first save of whole bytes
    // then has nothing to compare with.
    if (opened->version)
        versions->insert(edited.path, *opened->version);
    // The image and the session move into the model, which holds them from here on. The reset
    // below drops what is left of the opened file.
    auto model = std::make_shared<EditViewModel>(edited, opened->content, std::move(opened->image),
                                                 std::move(opened->session));
    opened.reset();
    model->setLocalDirectory(localDirectoryOf(edited, fileSystem));
    // Shared by the save handler and this coroutine. The handler can outlive the coroutine, so a
    // local variable would not do.
    auto saved = std::make_shared<bool>(false);
    const QString editedPath = edited.path;
    // The editor window holds the handler and may outlive this controller.
    model->setSaveHandler(whileAlive(
        this, [this, guardedPanel, fileSystem, editedPath, saved, versions](FileEditSaveRequest request) {
            // The captured values are passed on as by-value parameters. They then live in the
            // frame of saveFromEditorAsync and no longer depend on this lambda while the save is
            // suspended.
            return saveFromEditorAsync(this, guardedPanel, fileSystem, editedPath, saved, versions,
                                       std::move(request));
        }));
    lastEditModel_ = model;
    auto showing = previewDialogs_->showEditAsync(model);
    co_await std::move(showing);
    if (!guardedPanel) // the panel may have been closed meanwhile
        co_return;
    // A session went with the window; only whole bytes can still be written.
    const std::optional<FileEditSaveRequest> left = model->lastSaveRequest();
    // Writes the request that the window left behind when it closed. The saved flag prevents a
    // second write after a save through the handler has succeeded, and a request with a session is
    // left out because its session is gone by now.
    if (!*saved && model->closeAfterSave() && left && !left->session) {
        auto saving = saveEditRequestAsync(guardedPanel, fileSystem, left, versions);
        co_await std::move(saving);
    }
}

// The handler behind the edit window's saves. It returns true only when the file was written; a
// closed panel, a declined question and a failed save all give false.
Task<bool> PreviewController::saveFromEditorAsync(PreviewController* controller,
                                                  QPointer<FilePanelViewModel> panel,
                                                  FileSystemPtr fileSystem, QString editedPath,
                                                  std::shared_ptr<bool> saved,
                                                  std::shared_ptr<FileVersions> versions,
                                                  FileEditSaveRequest request) {
    // Called through whileAlive, so the controller is there; its panel may have closed.
    if (!panel)
        co_return false;
    // A picture saved under another name (another format's extension) would replace
    // whatever file has that name without a word.
    if (!request.session && request.path.trimmed() != editedPath) {
        // The panel is tested again after this question, since it can close while the box is open.
        auto asking = controller->confirmReplaceAsync(fileSystem, request.path.trimmed());
        const bool go = co_await std::move(asking);
        if (!go || !panel)
            co_return false;
    }
    auto saving = controller->saveEditRequestAsync(panel, fileSystem, request, versions);
    const bool ok = co_await std::move(saving);
    // Set once and never cleared here, so after one successful save editFileEntryAsync writes
    // nothing more when the window closes.
    if (ok)
        *saved = true;
    co_return ok;
}

// Returns true when the save may go on: either nothing exists at the path or the user agreed to
// replace it.
Task<bool> PreviewController::confirmReplaceAsync(FileSystemPtr fileSystem, QString path) {
    // Expanded for a local path in the same way as in saveEditRequestAsync, so that the check
    // looks where the save will write.
    const QString target = isLocal(fileSystem) ? UserHome::expand(path) : path;
    bool exists = false;
    // A failed check leaves exists false and lets the save go on without a question. While the
    // task scope is stopping, the exception is passed on instead, so that the flow ends here.
    try {
        auto statting = WorkerTask::run(nullptr, CancellationToken::none(), [fileSystem, target] {
            return fileSystem->tryStat(target, CancellationToken::none()).has_value();
        });
        const bool found = co_await std::move(statting);
        exists = found;
    } catch (const Exception&) {
        // The save itself reports what is wrong with the path.
        if (TaskScope::isStopping())
            throw;
    }
    if (!exists)
        co_return true;
    auto asking = dialogs_->askYesNoAsync(
        loc("dialog.edit.replace_title"),
        loc("dialog.edit.replace_question", {{QStringLiteral("name"), baseName(target)}}),
        MessageIcon::Warning);
    const bool yes = co_await std::move(asking);
    co_return yes;
}

// Writes one request, either through its document session or as whole bytes. Failures of the write
// are shown in a message box and returned as false instead of being thrown. The versions map may
// be null, and then whole bytes are written without an expected version.
Task<bool> PreviewController::saveEditRequestAsync(FilePanelViewModel* panel, FileSystemPtr fileSystem,
                                                   std::optional<FileEditSaveRequest> request,
                                                   std::shared_ptr<FileVersions> versions) {
    if (!panel)
        throw ArgumentNullException(QStringLiteral("panel"));
    if (!fileSystem)
        throw ArgumentNullException(QStringLiteral("fileSystem"));
    if (!request)
        throw ArgumentNullException(QStringLiteral("request"));
    QPointer<FilePanelViewModel> guardedPanel(panel);
    QString path = isLocal(fileSystem) ? UserHome::expand(request->path) : request->path;
    const std::shared_ptr<FileDocumentSession> session = request->session;
    // A session is tied to the file it was opened on, so its path wins over the one in the
    // request.
    if (session)
        path = session->path();

    OperationScope operation =
        OperationHost::begin(window_->operations(), window_->windowObject(), QStringLiteral("edit_save"));
    // Either side can stop the save: the token that came with the request or the operation
    // registered with the window.
    CancellationSource source =
        CancellationSource::createLinked({request->cancellationToken, operation.token()});
    const CancellationToken token = source.token();
    // The outcome is only noted in the handlers, because C++ does not allow co_await inside a
    // catch block. The message boxes follow after the try.
    std::optional<QString> changedOnDisk;
    std::optional<QString> failure;
    bool cancelled = false;
    try {
        if (session) {
            // The window keeps drawing and asking the document while the pool writes; the
            // document takes the written file as its new original here, on this thread.
            const std::shared_ptr<FileDocumentSession::SaveJob> job = session->beginSave();
            const ProgressSink<BytesProgress> progress = request->progress;
            auto writing = WorkerTask::run(nullptr, token, [job, progress, token] {
                FileDocumentSession::writeSave(*job, progress, token);
            });
            // Holds back the error of the write so that endSave and the removal of leftovers run
            // in every case. It is rethrown afterwards and sorted by the outer handlers.
            std::exception_ptr writeFailure;
            try {
                co_await std::move(writing);
            } catch (...) {
                writeFailure = std::current_exception();
            }
            session->endSave(*job);
            // Runs without the save's token, as a cancelled save has leftovers to remove too.
            auto removing = WorkerTask::run(nullptr, CancellationToken::none(),
                                            [job] { FileDocumentSession::removeLeftovers(*job); });
            co_await std::move(removing);
            if (writeFailure)
                std::rethrow_exception(writeFailure);
        } else {
            const QByteArray data = request->data.value_or(QByteArray());
            // Looked up by path, so a new name starts without a baseline. For example, a picture
            // opened as a.png and saved as b.jpg is written with no expected version the first
            // time, and the next save of b.jpg is checked against the state that this one
            // returned.
            std::optional<FileVersion> expected;
            if (versions && versions->contains(path))
                expected = versions->value(path);
            // The token goes to the worker task only. The write itself gets none, so a cancel does
            // not reach into a write that has begun.
            auto writing = WorkerTask::run(nullptr, token, [fileSystem, path, data, expected] {
                return CheckedSave::writeWhole(*fileSystem, path, data, expected, {},
                                               CancellationToken::none());
            });
            const std::optional<FileVersion> written = co_await std::move(writing);
            // Unknown after the write: the next save has nothing to check against.
            if (versions && written)
                versions->insert(path, *written);
            else if (versions)
                versions->remove(path);
        }
    } catch (const OperationCanceled&) {
        // A cancelled save returns false without a message.
        cancelled = true;
    } catch (const DocumentChangedOnDiskException&) {
        changedOnDisk = baseName(path);
    } catch (const Exception& error) {
        failure = error.message();
    } catch (const std::exception& error) {
        failure = QString::fromUtf8(error.what());
    }
    // Ended before the boxes and the refreshes, so the operation does not stay open while a
    // message waits for the user.
    operation.end();
    if (cancelled)
        co_return false;
    if (changedOnDisk) {
        auto box = dialogs_->showMessageAsync(
            loc("error.edit_file"),
            loc("error.edit_changed_on_disk", {{QStringLiteral("name"), *changedOnDisk}}), std::nullopt, 0,
            -1, MessageIcon::Warning);
        co_await std::move(box);
        co_return false;
    }
    if (failure) {
        auto box =
            dialogs_->showMessageAsync(loc("error.edit_file"),
                                       loc("error.edit_save_text", {{QStringLiteral("path"), path},
                                                                    {QStringLiteral("error"), *failure}}),
                                       std::nullopt, 0, -1, MessageIcon::Critical);
        co_await std::move(box);
        co_return false;
    }
    const QString name = baseName(path);
    // The file is already written at this point, so a closed panel only skips this refresh; the
    // method still returns true.
    if (guardedPanel) {
        auto refreshing = guardedPanel->refreshAsync();
        co_await std::move(refreshing);
        // The entry is selected only if the panel shows the folder of the saved file. After the
        // refresh the user may be elsewhere, or the file may have been saved to another folder.
        if (guardedPanel && fileSystem->parent(path) == guardedPanel->path())
            guardedPanel->selectEntryByName(name);
    }
    auto others =
        PanelRefresh::refreshOthersAsync({fileSystem, {fileSystem->parent(path)}, {}},
                                         {window_->activePanel(), window_->inactivePanel()}, guardedPanel);
    co_await std::move(others);
    window_->showStatus(loc("status.file_saved", {{QStringLiteral("name"), name}}), 3);
    co_return true;
}

// Asks for a name, creates an empty file in the active panel's folder and opens it through
// editFileEntryAsync. The file exists before the editor opens, so closing the editor without a
// save leaves it there, empty.
Task<void> PreviewController::newTextFileAsync() {
    FocusBack focusBack{dialogs_};
    auto asking = previewDialogs_->askTextAsync(loc("dialog.new_text_file.title"),
                                                loc("dialog.new_text_file.prompt"), QStringLiteral(""));
    std::optional<QString> answer = co_await std::move(asking);
    if (!answer)
        co_return;
    const QString name = answer->trimmed();
    // A name of blanks only is empty after trimming and gets the same message as an invalid one,
    // while a dismissed question ended silently above.
    if (name.isEmpty() || !FileOperationsController::isValidEntryName(name)) {
        auto box = dialogs_->showMessageAsync(loc("error.new_text_file"), loc("error.rename_invalid"),
                                              std::nullopt, 0, -1, MessageIcon::Warning);
        co_await std::move(box);
        co_return;
    }
    QPointer<FilePanelViewModel> panel(window_->activePanel());
    if (!panel)
        co_return;
    const FileSystemPtr fileSystem = panel->fileSystem();
    // Fixed before the next wait, so the file is created and opened under this path even if the
    // panel changes folder meanwhile.
    const QString path = fileSystem->join(panel->path(), {name});

    // Created exclusively: a file of that name made meanwhile is never emptied.
    std::optional<QString> failure;
    // Kept apart from failure because a taken name has its own message, which asks for no error
    // text.
    bool exists = false;
    // The new file's state is the editor's first baseline, as a read's would be.
    std::optional<FileVersion> created;
    try {
        // Creating the file and reading its state happen in one worker run, which keeps the time
        // between the two short.
        auto creating = WorkerTask::run(nullptr, CancellationToken::none(), [fileSystem, path] {
            FileOperationsController::createFileExclusively(*fileSystem, path, QByteArray(), {},
                                                            CancellationToken::none());
            return CheckedSave::stateAfterSave(*fileSystem, path, CancellationToken::none());
        });
        const std::optional<FileVersion> made = co_await std::move(creating);
        created = made;
    } catch (const OperationCanceled&) {
        co_return;
    } catch (const FileSystemException& error) {
        if (error.kind() == FileSystemExceptionKind::AlreadyExists)
            exists = true;
        else
            failure = error.message();
    } catch (const Exception& error) {
        failure = error.message();
    }
    if (exists) {
        auto box = dialogs_->showMessageAsync(loc("error.new_text_file"),
                                              loc("error.rename_exists", {{QStringLiteral("name"), name}}),
                                              std::nullopt, 0, -1, MessageIcon::Warning);
        co_await std::move(box);
        co_return;
    }
    if (failure) {
        auto box = dialogs_->showMessageAsync(loc("error.new_text_file"), *failure, std::nullopt, 0, -1,
                                              MessageIcon::Critical);
        co_await std::move(box);
        co_return;
    }
    if (!panel)
        co_return;
    auto refreshing = panel->refreshAsync(name);
    co_await std::move(refreshing);
    auto others = PanelRefresh::refreshOthersAsync({fileSystem, {fileSystem->parent(path)}, {}},
                                                   {window_->activePanel(), window_->inactivePanel()}, panel);
    co_await std::move(others);
    if (!panel)
        co_return;
    // Built by hand from what was just created, so it does not depend on the refreshed listing
    // containing the file; size 0 matches the empty content.
    FileEntry entry;
    entry.name = name;
    entry.path = path;
    entry.size = 0;
    entry.fileType = FileType::File;
    // The empty array is still a given value, so the file is not read again. Passing the created
    // version lets the first save notice a change made since the creation.
    auto editing = editFileEntryAsync(panel, entry, QByteArray(), created);
    co_await std::move(editing);
}

} // namespace qb
