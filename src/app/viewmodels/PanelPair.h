#pragma once

#include "core/configuration/DirectoryMark.h"
#include "core/filesystems/IFileSystem.h"

#include <QList>
#include <QObject>
#include <QString>
#include "app/viewmodels/Task.h"

#include <functional>
#include <memory>
#include <optional>

namespace qb {

class FilePanelViewModel;
class IDelayScheduler;

// The two file panels of a main window and which of them is active: activation, the
// switch of file systems in one panel (with the disconnection of the one left behind),
// the swap of both panels, their refresh and the directory marks they show. Knows
// nothing of the window around it; the window reacts to activeChanged.
class PanelPair final : public QObject {
    Q_OBJECT

public:
    // Both panels start on fileSystem; neither is active until activateLeft().
    PanelPair(FileSystemPtr fileSystem, std::shared_ptr<IDelayScheduler> scheduler,
              const QString& homeDirectory, QObject* parent = nullptr);

    FilePanelViewModel* left() const { return left_; }
    FilePanelViewModel* right() const { return right_; }
    FilePanelViewModel* active() const { return active_; }
    FilePanelViewModel* inactive() const { return active_ == left_ ? right_ : left_; }
    // 0 for the left panel, 1 for any other.
    int indexOf(const FilePanelViewModel* panel) const { return panel == left_ ? 0 : 1; }
    bool owns(const FilePanelViewModel* panel) const { return panel && (panel == left_ || panel == right_); }
    bool isShown(const FileSystemPtr& fileSystem) const;

    // A null panel is an argument error naming "panel", a panel of another window one
    // with "Panel nie należy do tego okna."; the active panel only re-asserts IsActive.
    void setActive(FilePanelViewModel* panel);
    // The start: the left panel becomes the active one, without activeChanged.
    void activateLeft();

    // Puts a file system into a panel; the one that was there is disconnected after the
    // switch succeeded (unless the other panel still shows it), the new one when it failed.
    Task<bool> replaceFileSystemAsync(FilePanelViewModel* panel, FileSystemPtr fileSystem,
                                             QString path);
    // Exchanges file system, place, cursor and content of both panels; swapped runs once
    // both moved. A second request while one runs is ignored; a swap that fails half-way
    // puts both panels back.
    Task<void> swapAsync(std::function<void()> swapped);
    bool isSwapRunning() const { return swapRunning_; }
    // Re-lists both panels that show files, left first, keeping their cursors.
    Task<void> refreshAsync();
    // Hands changed marks to the panels, whose disc-template lines may depend on them.
    void pushDirectoryMarks(const QList<DirectoryMark>& marks);
    void dispose();

    // Closes an FTP or SFTP connection off the UI thread; others have nothing to close.
    static Task<void> disconnectAsync(FileSystemPtr fileSystem);

Q_SIGNALS:
    void activeChanged();

private:
    Task<void> swapOnceAsync(std::function<void()> swapped);

    FilePanelViewModel* left_ = nullptr;
    FilePanelViewModel* right_ = nullptr;
    FilePanelViewModel* active_ = nullptr;
    bool swapRunning_ = false;
};

} // namespace qb
