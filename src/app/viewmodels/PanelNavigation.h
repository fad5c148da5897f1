#pragma once

#include "core/filesystems/FileEntry.h"
#include "core/filesystems/IFileSystem.h"

#include <QObject>
#include <QString>
#include "app/viewmodels/Task.h"

#include <functional>

namespace qb {

class FilePanelViewModel;
class MainWindowViewModel;
class PanelPair;

// The panel flows of a main window that move a panel or an entry: the jumps to
// standard folders, drives and the root, synchronising the active panel with the
// other one (over a second connection for a remote place), inline rename, and copying
// entry links. Every blocking file-system call runs on the thread pool; each flow
// re-checks the window after every await, as the window may close meanwhile.
class PanelNavigation final : public QObject {
    Q_OBJECT

public:
    PanelNavigation(MainWindowViewModel& window, PanelPair& panels);

    // A second connection to a remote place; the window's local file system otherwise.
    Task<FileSystemPtr> cloneFileSystemAsync(FileSystemPtr fileSystem);
    Task<bool> localDirectoryExistsAsync(QString path);
    // A missing folder is reported on the status line; a missing drive also refreshes
    // the drive bar.
    Task<void> goToLocalPlaceAsync(QString path, bool drive);
    // The same with a null path an argument error.
    Task<void> goToStandardLocalDirectoryAsync(QString targetPath);
    Task<void> goToLocalDriveAsync(QString path);
    Task<void> goToRootAsync();
    Task<void> refreshPanelsAsync();
    Task<void> swapPanelsAsync();
    bool isSwapRunning() const;
    Task<void> syncActivePanelAsync();
    Task<void> renameEntryAsync(FilePanelViewModel* panel, FileEntry entry, QString newName);
    Task<void> copyEntryLinkAsync();
    void setClipboardWriter(std::function<Task<void>(QString)> writer) {
        clipboardWriter_ = std::move(writer);
    }

private:
    MainWindowViewModel& window_;
    PanelPair& panels_;
    std::function<Task<void>(QString)> clipboardWriter_;
};

} // namespace qb
