#pragma once

#include "core/filesystems/FileEntry.h"
#include "core/filesystems/IFileSystem.h"

#include <QObject>
#include <QString>
#include <qcoro/qcorotask.h>

#include <functional>

namespace qb {

class FilePanelViewModel;
class MainWindowViewModel;

// The panel flows of a main window that move a panel or an entry: the jumps to
// standard folders, drives and the root, synchronising the active panel with the
// other one (over a second connection for a remote place), inline rename, and copying
// entry links. Every blocking file-system call runs on the thread pool; each flow
// re-checks the window after every await, as the window may close meanwhile.
class PanelNavigation final : public QObject {
    Q_OBJECT

public:
    explicit PanelNavigation(MainWindowViewModel& window);

    // A second connection to a remote place; the window's local file system otherwise.
    QCoro::Task<FileSystemPtr> cloneFileSystemAsync(FileSystemPtr fileSystem);
    QCoro::Task<bool> localDirectoryExistsAsync(QString path);
    // A missing folder is reported on the status line; a missing drive also refreshes
    // the drive bar.
    QCoro::Task<void> goToLocalPlaceAsync(QString path, bool drive);
    QCoro::Task<void> goToRootAsync();
    QCoro::Task<void> syncActivePanelAsync();
    QCoro::Task<void> renameEntryAsync(FilePanelViewModel* panel, FileEntry entry, QString newName);
    QCoro::Task<void> copyEntryLinkAsync();
    void setClipboardWriter(std::function<QCoro::Task<void>(QString)> writer) {
        clipboardWriter_ = std::move(writer);
    }

private:
    MainWindowViewModel& window_;
    std::function<QCoro::Task<void>(QString)> clipboardWriter_;
};

} // namespace qb
