#pragma once

#include "app/viewmodels/MessageRequest.h"
#include "core/CancellationToken.h"
#include "core/filesystems/IFileSystem.h"

#include "app/viewmodels/Task.h"
#include <QObject>
#include <QPointer>
#include <atomic>
#include <functional>
#include <memory>
#include <optional>

namespace qb {

class FilePanelViewModel;
class IDelayScheduler;
class IFileOperationDialogs;
class ITransferWindow;
class OperationHost;
class PlatformActions;
class TransferPreparationViewModel;

// The simple panel commands of one window: new folder (F7), delete (F8) with a
// progress window for trees and remote panels (and for any deletion that lasts, so a
// hung mount shows itself and can be left), move to the trash, open with the
// system's application. Runs on the UI thread; the deletion walk itself runs on the
// thread pool, strictly one entry at a time, children before their directory, and
// never enters a linked directory (the link is removed, never its target's content).
// The chosen entries go to the pool as one walk: a long selection costs no trip
// through the UI thread per entry, and the window stays free to show the progress
// window and its Cancel.
class FileOperationsController : public QObject {
    Q_OBJECT

public:
    // Entries deleted so far in one run, shared by every step of it.
    struct DeleteState {
        std::atomic<qint32> count{0};
    };

    // Null window or dialogs are argument errors naming "window" and "dialogs"; no
    // platform actions: the default ones; no scheduler: timers of the controller's own.
    // Window, dialogs and scheduler must outlive the controller.
    FileOperationsController(ITransferWindow* window, IFileOperationDialogs* dialogs,
                             std::shared_ptr<PlatformActions> platformActions = {},
                             IDelayScheduler* scheduler = nullptr, QObject* parent = nullptr);
    ~FileOperationsController() override;

    // Deletes, trashing, new folders and clipboard files register with the host as long
    // operations of the owner (the window's view model); without a host they run
    // unregistered. After every await a flow goes on only while the controller, a child
    // of its window, is alive.
    void setOperations(OperationHost* host, QObject* owner);

    Task<> newFolderAsync();
    Task<> deleteAsync();
    Task<> moveToTrashAsync(FilePanelViewModel* panel, std::optional<FileEntry> entry);
    Task<bool> openWithSystemAsync(QString path, bool showErrors);
    // Pastes the clipboard into the active panel's directory: copied files through the
    // window's transfer flow, other content saved as a new file of a chosen form and name
    // (FileOperationsControllerPaste.cpp).
    Task<> pasteFromClipboardAsync();
    // Writes the bytes, with a progress window for targets that are not the local disk.
    // A new file (replace false) is created exclusively: a file that appeared under the
    // name meanwhile is never replaced. False after a failure or cancellation, which
    // the method has reported itself.
    Task<bool> writeClipboardFileAsync(FileSystemPtr fileSystem, QString path, QString name, QByteArray data,
                                       bool replace);
    // Blocking: writes a hidden sibling, then moves it to the path only if nothing is
    // there yet (FileSystemException AlreadyExists otherwise); the sibling never stays.
    static void createFileExclusively(IFileSystem& fileSystem, const QString& path, const QByteArray& data,
                                      const ProgressSink<BytesProgress>& progress,
                                      const CancellationToken& token);
    // The desktop actions the controller uses, which the entry menu shares.
    const std::shared_ptr<PlatformActions>& platformActions() const { return platformActions_; }

    // False for ".", ".." and names holding "/" or "\"; not trimmed, empty passes.
    static bool isValidEntryName(const QString& name);
    // The first ten names, one per line, then "\n... (+n)" for the rest.
    static QString formatDeleteNames(const QList<FileEntry>& entries);
    // Deletes the entry and everything below it; entries below a chosen one that
    // vanish meanwhile are skipped. Progress, when given, runs on the working thread
    // with the count so far and the path about to be deleted.
    static void
    deleteEntryWithProgress(IFileSystem& fileSystem, const FileEntry& entry,
                            const std::function<void(qint32 count, const QString& path)>& progress,
                            DeleteState& state, bool topLevel, const CancellationToken& token);
    // The chosen entries one after another, each as above with the top-level flag set;
    // the first failure or cancellation stops the walk and leaves the rest untouched.
    static void
    deleteEntriesWithProgress(IFileSystem& fileSystem, const QList<FileEntry>& entries,
                              const std::function<void(qint32 count, const QString& path)>& progress,
                              DeleteState& state, const CancellationToken& token);
    // The same, awaited on the thread pool with the progress shown in the model. Leavable:
    // a cancelled token ends the await at once, while a walk stuck on a dead mount may
    // still run (and finish its entry) unseen; otherwise the await ends with the walk.
    static Task<> deleteEntryWithProgressAsync(FileSystemPtr fileSystem, FileEntry entry,
                                               std::shared_ptr<TransferPreparationViewModel> progress,
                                               std::shared_ptr<DeleteState> state, bool topLevel,
                                               CancellationToken token, bool leavable = false);
    // The whole list in one walk on the pool, as deleteEntriesWithProgress, awaited and
    // shown as deleteEntryWithProgressAsync.
    static Task<> deleteEntriesWithProgressAsync(FileSystemPtr fileSystem, QList<FileEntry> entries,
                                                 std::shared_ptr<TransferPreparationViewModel> progress,
                                                 std::shared_ptr<DeleteState> state, CancellationToken token,
                                                 bool leavable = false);
    // True when the path no longer exists; a failure of the check answers false.
    static bool hasVanished(IFileSystem& fileSystem, const QString& path, const CancellationToken& token);

private:
    using DeleteWalk = std::function<void(const std::function<void(qint32, const QString&)>& progress)>;
    // Runs the walk on the pool with its progress relayed into the model.
    static Task<> runDeleteWalkAsync(DeleteWalk walk, std::shared_ptr<TransferPreparationViewModel> progress,
                                     CancellationToken token, bool leavable);
    Task<> cleanupMacOsMetadataAsync(FileSystemPtr fileSystem, QStringList paths);
    // Trees and remote panels; plain local files get the window only once they take long.
    static bool showsDeleteProgressAtOnce(const FileSystemPtr& fileSystem, const QList<FileEntry>& entries);
    std::shared_ptr<TransferPreparationViewModel> createDeleteProgress(const FileSystemPtr& fileSystem) const;
    Task<> showBoxAsync(QString title, QString text, MessageIcon icon);
    void showStatus(const QString& text) const;

    ITransferWindow* window_;
    IFileOperationDialogs* dialogs_;
    std::shared_ptr<PlatformActions> platformActions_;
    std::unique_ptr<IDelayScheduler> ownScheduler_;
    IDelayScheduler* scheduler_;
    QPointer<OperationHost> operations_;
    QPointer<QObject> operationOwner_;
};

} // namespace qb
