#pragma once

#include "core/filesystems/FileEntry.h"
#include "core/filesystems/IFileSystem.h"

#include "app/viewmodels/Task.h"
#include <QList>
#include <QPointer>
#include <QStringList>

namespace qb {

class FilePanelViewModel;

// A file operation changes folders that both panels of a window may show. The panel it
// started from refreshes itself (keeping its cursor or selecting what was made); every
// other panel showing files of a changed folder lists again too, keeping its cursor, so
// that it never offers the next command names that are gone. A panel shows a folder
// when it is on the same file system (the same object, or the same place by
// RemoteFileSystems::fileSystemsMatch) and the normalised paths are equal; a panel
// inside a removed folder lists again as well and so goes to the nearest folder left.
// Costs one listing per such panel, none for the others.
class PanelRefresh {
public:
    // What an operation changed on one file system.
    struct Change {
        FileSystemPtr fileSystem;
        // Folders whose entries changed: the parents of what was made, changed or removed.
        QStringList directories;
        // Entries that are gone under their old path (deleted, moved away or renamed),
        // each inside one of the directories; only folders matter, as only a folder holds
        // a panel.
        QStringList removed;
    };

    // What removing the entries (deleting or moving them away) changes: the folders
    // holding them, and those of them that may hold a panel.
    static Change removalOf(const FileSystemPtr& fileSystem, const QList<FileEntry>& entries);
    static bool shows(const FilePanelViewModel* panel, const FileSystemPtr& fileSystem,
                      const QString& directory);
    // The panel shows files of a changed folder, or of a removed one or a folder inside it.
    static bool isAffected(const FilePanelViewModel* panel, const Change& change);
    // Refreshes the affected panels among panels, leaving out the one the operation
    // refreshed itself (done, may be null).
    static Task<void> refreshOthersAsync(Change change, const QList<FilePanelViewModel*>& panels,
                                         const FilePanelViewModel* done);

private:
    static Task<void> refreshAffectedAsync(Change change, QList<QPointer<FilePanelViewModel>> panels);
};

} // namespace qb
