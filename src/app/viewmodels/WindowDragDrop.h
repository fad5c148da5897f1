#pragma once

#include "app/viewmodels/DropDecision.h"
#include "core/filesystems/FileEntry.h"
#include "core/filesystems/IFileSystem.h"

#include <QObject>
#include <QStringList>
#include "app/viewmodels/Task.h"

#include <functional>
#include <memory>

namespace qb {

class FilePanelViewModel;
class IDelayHandle;
class IDelayScheduler;
class MainWindowViewModel;
class PanelDragSource;

// Drops onto the panels of a main window and the clipboard's pasted paths: the busy
// state the decision needs (the rules themselves are DropPolicy's), the checks that
// need a file system once the drop happens (off the UI thread), the hand-over to the
// transfer controller, and the refresh after a drag that left the program. Only one
// drop runs at a time; the flag is cleared however a drop ends.
class WindowDragDrop final : public QObject {
    Q_OBJECT

public:
    WindowDragDrop(MainWindowViewModel& window, std::shared_ptr<IDelayScheduler> scheduler);

    bool dropInProgress() const { return dropInProgress_; }
    void setDropInProgress(bool value) { dropInProgress_ = value; }
    void setOwnedWindowOpen(std::function<bool()> predicate) { ownedWindowOpen_ = std::move(predicate); }
    bool isDropBusy() const;
    DropDecision evaluate(const PanelDragSource* source, FilePanelViewModel* panel, int row,
                          const DropKeys& keys) const;

    Task<void> dropEntriesAsync(std::shared_ptr<PanelDragSource> source, FilePanelViewModel* panel,
                                       QString targetPath, int targetRow, DropOperation operation,
                                       bool yieldFirst);
    Task<void> dropLocalPathsAsync(QStringList paths, FilePanelViewModel* panel, QString targetPath,
                                          int targetRow, DropOperation operation, bool yieldFirst);
    Task<bool> transferLocalPathsAsync(QStringList paths, FilePanelViewModel* panel,
                                              FileSystemPtr targetFileSystem, QString targetPath,
                                              int targetRow, DropOperation operation, bool askTarget,
                                              bool allowOperationChoice);
    // The local entries of the paths, each once; gone and root paths left out.
    Task<QList<FileEntry>> statDroppedPathsAsync(QStringList paths) const;
    // Whether the target directory still exists; a vanished folder row refreshes the panel.
    Task<bool> dropTargetExistsAsync(FilePanelViewModel* panel, FileSystemPtr fileSystem,
                                            QString targetPath, int targetRow, DropOperation operation);
    // Shows the busy text when another transfer, a dialog or a rename is under way.
    bool canStartDropTransfer(FilePanelViewModel* panel, const FileSystemPtr& fileSystem);

    void refreshAfterDragOut();
    bool isDragOutRefreshOpen() const { return dragOutRefreshOpen_; }

private:
    bool ownedWindowOpen() const { return ownedWindowOpen_ && ownedWindowOpen_(); }

    MainWindowViewModel& window_;
    std::shared_ptr<IDelayScheduler> scheduler_;
    bool dropInProgress_ = false;
    std::function<bool()> ownedWindowOpen_;
    std::shared_ptr<IDelayHandle> dragOutRefresh_;
    std::shared_ptr<IDelayHandle> dragOutWindowEnd_;
    bool dragOutRefreshOpen_ = false;
};

} // namespace qb
