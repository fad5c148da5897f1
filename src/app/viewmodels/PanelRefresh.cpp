/*
 * Works out which panels show something that a file operation changed, and lists those again.
 * removalOf describes a removal as a Change, isAffected tests a panel against it, and
 * refreshOthersAsync takes the panels through that test one after another.
 */
#include "app/viewmodels/PanelRefresh.h"

#include "app/viewmodels/FilePanelViewModel.h"
#include "core/transfers/TransferDestinations.h"

#include <QSet>

namespace qb {

PanelRefresh::Change PanelRefresh::removalOf(const FileSystemPtr& fileSystem,
                                             const QList<FileEntry>& entries) {
    Change change{fileSystem, {}, {}};
    // A change without directories affects no panel, so a null file system ends in no refresh.
    if (!fileSystem)
        return change;
    // The set answers the lookup while the list keeps the order found: 1000 files deleted from one
    // folder give one directory, not 1000.
    QSet<QString> parents;
    for (const FileEntry& entry : entries) {
        const QString parent = fileSystem->parent(entry.path);
        if (!parents.contains(parent)) {
            parents.insert(parent);
            change.directories.append(parent);
        }
        // A link may lead to a folder a panel went into.
        if (entry.fileType != FileType::File)
            change.removed.append(entry.path);
    }
    return change;
}

bool PanelRefresh::shows(const FilePanelViewModel* panel, const FileSystemPtr& fileSystem,
                         const QString& directory) {
    if (!panel)
        return false;
    const FileSystemPtr shown = panel->fileSystem();
    if (!TransferDestinations::sameFileSystem(shown, fileSystem))
        return false;
    return TransferDestinations::normalizePath(shown.get(), panel->path()) ==
           TransferDestinations::normalizePath(fileSystem.get(), directory);
}

bool PanelRefresh::isAffected(const FilePanelViewModel* panel, const Change& change) {
    if (!panel || panel->content() != PanelContent::Files)
        return false;
    bool below = false;
    for (const QString& directory : change.directories) {
        if (shows(panel, change.fileSystem, directory))
            return true;
        // Remembered rather than returned, since a later directory may still be exactly the one
        // the panel shows.
        below = below ||
                (TransferDestinations::sameFileSystem(panel->fileSystem(), change.fileSystem) &&
                 TransferDestinations::isDescendantPath(change.fileSystem.get(), directory, panel->path()));
    }
    // Only a panel below a changed folder can be inside a removed entry: a deletion of
    // many files beside a panel elsewhere compares no path of theirs.
    if (!below)
        return false;
    for (const QString& removed : change.removed) {
        if (TransferDestinations::isDescendantPath(change.fileSystem.get(), removed, panel->path()))
            return true;
    }
    return false;
}

Task<void> PanelRefresh::refreshOthersAsync(Change change, const QList<FilePanelViewModel*>& panels,
                                            const FilePanelViewModel* done) {
    // This part is no coroutine: the raw pointers become QPointers before any await, and the
    // caller's list need not outlive the call. A panel listed twice is taken once.
    QList<QPointer<FilePanelViewModel>> others;
    for (FilePanelViewModel* panel : panels) {
        if (panel && panel != done && !others.contains(panel))
            others.append(panel);
    }
    return refreshAffectedAsync(std::move(change), std::move(others));
}

Task<void> PanelRefresh::refreshAffectedAsync(Change change, QList<QPointer<FilePanelViewModel>> panels) {
    // Each panel is tested just before its turn, because it may have moved elsewhere or closed
    // while an earlier one was refreshing.
    for (const QPointer<FilePanelViewModel>& panel : panels) {
        // A panel gone meanwhile is null here.
        if (!isAffected(panel, change))
            continue;
        auto refreshing = panel->refreshKeepingCursorAsync();
        co_await std::move(refreshing);
    }
}

} // namespace qb
