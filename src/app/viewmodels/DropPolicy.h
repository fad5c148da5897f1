#pragma once

#include "app/viewmodels/DropDecision.h"
#include "core/filesystems/FileEntry.h"
#include "core/filesystems/IFileSystem.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

namespace qb {

class FilePanelViewModel;
class PanelDragSource;

// The rules of a drop onto a file panel, apart from any window: where a drop at a row
// would go, whether the dragged entries may land there, the operation the keys ask
// for, and the hint the panel shows. The decision runs on every pointer movement, so
// it reads memory only (the panels' rows, the drag's entries), never a file system.
class DropPolicy {
public:
    // Where entries placed in a target directory would land relative to themselves.
    enum class Placement { Ok = 0, SamePlace = 1, IntoItself = 2 };

    // What the decision needs of the window the panel belongs to.
    struct Window {
        // Whether a panel belongs to the window (a drag from another window's panel is
        // allowed only from the local disk).
        std::function<bool(const FilePanelViewModel*)> ownsPanel;
        // A transfer, a drop, a rename or a dialog is under way.
        bool busy = false;
        // The key that shows files again in a panel showing a list.
        QString filesShortcut;
    };

    // The decision for one position of a drag over a panel. A null panel is an
    // argument error naming "panel".
    static DropDecision evaluate(const PanelDragSource* source, FilePanelViewModel* panel, int row,
                                 const DropKeys& keys, const Window& window);
    // None at the root's ".." row; a file row or the empty space means the panel's own
    // directory.
    static std::optional<PanelDropTarget> targetAt(const FilePanelViewModel* panel, int row);
    static QString dropHint(const PanelDragSource* source, const IFileSystem* targetFileSystem,
                            const QString& targetPath, DropOperation operation, const DropKeys& keys);
    static Placement checkPlacement(const FileSystemPtr& sourceFileSystem, const QList<FileEntry>& entries,
                                    const FileSystemPtr& targetFileSystem, const QString& targetPath);
    // Both file systems are (inside) one archive file, opened twice.
    static bool isSameArchiveElsewhere(const FileSystemPtr& sourceFileSystem,
                                       const FileSystemPtr& targetFileSystem);
    static bool isInsideOtherEntry(const FileSystemPtr& fileSystem, const FileEntry& entry,
                                   const QList<FileEntry>& entries);
    // The names that occur more than once ignoring case, each in its first spelling.
    static QStringList duplicateNames(const QList<FileEntry>& entries);
};

} // namespace qb
