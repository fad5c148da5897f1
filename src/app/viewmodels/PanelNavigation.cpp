/*
 * Carries out the panel commands that go to a place or change one: jumps to local folders and
 * drives, the root, syncing one panel to the other, refreshing, swapping, renaming an entry and
 * copying links. The constructor ties most of these flows to command names; each flow starts from
 * the window's panels and reports back through the window's status line and message boxes.
 * Existence checks, clones and renames run as worker tasks that the coroutines wait for. A panel
 * can be destroyed during a wait, so panels needed afterwards are held in QPointer, which then
 * reads null.
 */
#include "app/viewmodels/PanelNavigation.h"
#include "app/viewmodels/FavoritePlaces.h"
#include "app/viewmodels/MainWindowViewModelParts.h"

#include "app/viewmodels/CommandRegistry.h"

#include "app/viewmodels/DriveBarViewModel.h"
#include "app/viewmodels/FilePanelViewModel.h"
#include "app/viewmodels/MainWindowViewModel.h"
#include "app/viewmodels/OwnedCallback.h"
#include "app/viewmodels/PanelArchives.h"
#include "app/viewmodels/PanelPair.h"
#include "app/viewmodels/PanelPlaces.h"
#include "app/viewmodels/PanelRefresh.h"
#include "app/viewmodels/WorkerTask.h"
#include "core/Exception.h"
#include "core/configuration/DirectoryMarks.h"
#include "core/filesystems/FileSystemException.h"
#include "core/filesystems/FileSystemValues.h"
#include "core/filesystems/RemoteFileSystems.h"
#include "core/loc/Loc.h"

#include <QPointer>
#include <qcoro/qcorofuture.h>

#include <algorithm>

namespace qb {

namespace {

// The program's own exceptions hold their text as a QString, which is taken as it is; the text of
// any other exception is read as UTF-8.
QString messageOf(const std::exception& error) {
    if (const auto* own = dynamic_cast<const Exception*>(&error))
        return own->message();
    return QString::fromUtf8(error.what());
}

// Whether renaming oldPath to newPath would put the entry in place of another one.
// Spellings that differ only in letter case are one entry on a volume that ignores
// case and two on one that does not: locally device and inode tell, elsewhere only an
// entry listed under exactly the new name proves a second one.
bool renameTargetTaken(const FileSystemPtr& fileSystem, const QString& oldPath, const QString& newPath,
                       const QString& newName, bool caseOnly, const CancellationToken& token) {
    // With a different name, anything found at the new path must be another entry, so existence
    // alone decides.
    if (!caseOnly)
        return fileSystem->exists(newPath, token);
    if (fileSystem->capabilities().local) {
        const FileProbe target = FileProbe::of(newPath, false);
        // Nothing answers to the new spelling, as on a volume that tells case apart and holds no
        // second entry, so the name is free.
        if (target.status == FileProbeStatus::Missing)
            return false;
        const FileProbe source = FileProbe::of(oldPath, false);
        // Doubt counts as taken: unless both probes report Exists, the identities can't be
        // compared. On a volume that ignores case, "a.txt" and "A.txt" give one identity, so the
        // result is false and the rename may go on.
        return target.status != FileProbeStatus::Exists || source.status != FileProbeStatus::Exists ||
               target.identity != source.identity;
    }
    // There is no identity to compare here, and an existence check could be answered by the entry
    // itself. Renaming "Readme" to "README" is refused only if the folder already lists exactly
    // "README".
    const QList<FileEntry> siblings = fileSystem->list(fileSystem->parent(oldPath), true, token);
    for (const FileEntry& sibling : siblings) {
        if (sibling.name == newName)
            return true;
    }
    return false;
}

} // namespace

// The window is the QObject parent, so it destroys this object along with itself. The registered
// commands capture this object by pointer.
PanelNavigation::PanelNavigation(MainWindowViewModel& window, PanelPair& panels)
    : QObject(&window), window_(window), panels_(panels) {
    CommandRegistry& commands = window_.commands();
    // Only the pointer to the member is bound here. The path is read each time the command runs,
    // so a changed directory is picked up without registering again.
    const auto standard = [this](QString StandardDirectories::*place) {
        return [this, place] { return goToLocalPlaceAsync(window_.standardDirectories().*place, false); };
    };
    commands.addFlow(QStringLiteral("go_home"), standard(&StandardDirectories::home));
    commands.addFlow(QStringLiteral("go_downloads"), standard(&StandardDirectories::downloads));
    commands.addFlow(QStringLiteral("go_desktop"), standard(&StandardDirectories::desktop));
    commands.addFlow(QStringLiteral("go_to_root"), [this] { return goToRootAsync(); });
    commands.addFlow(QStringLiteral("sync_panels"), [this] { return syncActivePanelAsync(); });
    commands.addFlow(QStringLiteral("refresh"), [this] { return refreshPanelsAsync(); });
    commands.addFlow(QStringLiteral("swap_panels"), [this] { return swapPanelsAsync(); });
}

Task<bool> PanelNavigation::localDirectoryExistsAsync(QString path) {
    FileSystemPtr fileSystem = window_.localFileSystem();
    // The file system pointer and the path are captured by value, so the worker does not depend on
    // the coroutine's own variables.
    auto check = WorkerTask::run(this, CancellationToken::none(), [fileSystem, path] {
        try {
            CancellationToken token;
            // The second question is asked only if the first says yes. A path that exists but is a
            // file gives false, and so does a FileSystemException.
            return fileSystem->exists(path, token) && fileSystem->isDirectory(path, token);
        } catch (const FileSystemException&) {
            return false;
        }
    });
    const bool exists = co_await std::move(check);
    co_return exists;
}

Task<FileSystemPtr> PanelNavigation::cloneFileSystemAsync(FileSystemPtr fileSystem) {
    if (!fileSystem)
        throw ArgumentNullException(QStringLiteral("fileSystem"));
    // Whatever is not remote comes back as the window's own local file system, not as a copy of
    // the argument. A caller holding an archive therefore has to pass the file system the archive
    // lies on.
    if (!RemoteFileSystems::isRemote(fileSystem))
        co_return FileSystemPtr(window_.localFileSystem());
    auto cloning = WorkerTask::run(this, CancellationToken::none(), [fileSystem] {
        CancellationToken token;
        return RemoteFileSystems::clone(fileSystem, token);
    });
    FileSystemPtr clone = co_await std::move(cloning);
    co_return clone;
}

Task<void> PanelNavigation::goToLocalPlaceAsync(QString path, bool drive) {
    // The target is fixed at the start: it stays the same panel even if the user activates the
    // other one during the wait.
    QPointer<FilePanelViewModel> panel(window_.activePanel());
    if (!panel)
        co_return;
    // The keys go to the panel that waits (Escape leaves the wait), not to the drive
    // button that was clicked.
    if (drive)
        window_.requestPanelFocus(panel);
    // Waited for as the panel's own loads are: a drive that does not answer shows the
    // wait, Escape leaves it, and an answer that comes after the user went elsewhere is
    // dropped.
    auto checking = panel->checkFolderAsync(window_.localFileSystem(), path);
    // There are three outcomes: no value means the check gave no answer to act on and ends the
    // flow silently, false reports the missing folder, and true goes there.
    const std::optional<bool> exists = co_await std::move(checking);
    if (!panel || !exists)
        co_return;
    if (!*exists) {
        window_.showStatus(
            Loc::tr(QStringLiteral("status.local_directory_missing"), {{QStringLiteral("path"), path}}), 3);
        // A drive that no longer answers may still have its button, so the bar is brought up to
        // date as well.
        if (drive)
            window_.driveBar()->refresh(true);
        co_return;
    }
    auto replacing = window_.replacePanelFileSystemAsync(panel, window_.localFileSystem(), path);
    const bool moved = co_await std::move(replacing);
    // Without a completed move, the focus is not requested again and no save is scheduled.
    if (!moved || !panel)
        co_return;
    window_.requestPanelFocus(panel);
    window_.scheduleSave();
}

Task<void> PanelNavigation::goToStandardLocalDirectoryAsync(QString targetPath) {
    // Only a null string is an argument error; an empty one passes on to the folder check.
    if (targetPath.isNull())
        throw ArgumentNullException(QStringLiteral("targetPath"));
    auto going = goToLocalPlaceAsync(std::move(targetPath), false);
    co_await std::move(going);
}

Task<void> PanelNavigation::goToLocalDriveAsync(QString path) {
    if (path.isNull())
        throw ArgumentNullException(QStringLiteral("path"));
    // The drive flag makes the panel take the focus before the check and refreshes the drive bar
    // if the folder is missing.
    auto going = goToLocalPlaceAsync(std::move(path), true);
    co_await std::move(going);
}

Task<void> PanelNavigation::refreshPanelsAsync() {
    return panels_.refreshAsync();
}

Task<void> PanelNavigation::swapPanelsAsync() {
    // Called when the swap ends, perhaps after the window has gone.
    return panels_.swapAsync(whileAlive(this, [this] {
        // The active panel is looked up when the callback runs, so the focus follows the state
        // after the swap.
        window_.requestPanelFocus(window_.activePanel());
        window_.showStatus(Loc::tr(QStringLiteral("status.panels_swapped")), 3);
        window_.scheduleSave();
    }));
}

bool PanelNavigation::isSwapRunning() const {
    return panels_.isSwapRunning();
}

Task<void> PanelNavigation::goToRootAsync() {
    QPointer<FilePanelViewModel> panel(window_.activePanel());
    if (!panel)
        co_return;
    const FileSystemPtr fileSystem = panel->fileSystem();
    // The root is built from the separator of the panel's current file system, so a remote panel
    // goes to its own root and not to the local one.
    const QString root = fileSystem->join(QString(fileSystem->separator()), {QString()});
    auto going = panel->navigateToAsync(root);
    const bool shown = co_await std::move(going);
    // A panel that shows connections or terminals switches to files only once the root has been
    // reached; after a failure it keeps its list.
    if (shown && panel)
        panel->setContent(PanelContent::Files);
}

// Brings the active panel to the place the inactive one shows, never the other way round. The
// place is worked out first, unwrapping archives, then a file system is obtained for it, and only
// then is the active panel changed.
Task<void> PanelNavigation::syncActivePanelAsync() {
    QPointer<FilePanelViewModel> active(window_.activePanel());
    QPointer<FilePanelViewModel> other(window_.inactivePanel());
    if (!active || !other)
        co_return;
    // A panel that shows a list offers no folder to go to, so the user is told which shortcut
    // brings its files back.
    if (other->content() != PanelContent::Files) {
        const QString list = Loc::tr(other->content() == PanelContent::Connections
                                         ? QStringLiteral("panel.list_name.connections")
                                         : QStringLiteral("panel.list_name.terminals"));
        window_.showMessage(
            Loc::tr(QStringLiteral("error.panel_list_target")),
            Loc::tr(QStringLiteral("error.panel_list_target_text"),
                    {{QStringLiteral("list"), list},
                     {QStringLiteral("shortcut"),
                      window_.shortcutMap().displayText(QStringLiteral("panel_content_files"))}}),
            MessageIcon::Warning);
        window_.requestPanelFocus(active);
        co_return;
    }
    // What is needed from the other panel is copied before the first wait, so that panel may
    // vanish later without effect.
    const FileSystemPtr activeFileSystem = active->fileSystem();
    FileSystemPtr otherFileSystem = other->fileSystem();
    QString otherPath = other->path();
    // An archive's tree lives in its own working copy, which only the panel that opened
    // it may close: the other place is then the archive file itself, in the folder that
    // holds it (the outermost archive's folder when archives nest).
    std::optional<QString> archiveName;
    // The last element of the chain is the outermost archive. With inner.zip opened inside
    // /data/outer.zip, the target becomes /data and the name to select is that of outer.zip.
    if (const auto chain = PanelArchives::chainOf(otherFileSystem); !chain.isEmpty()) {
        const std::shared_ptr<IContainedFileSystem>& outermost = chain.last();
        otherFileSystem = outermost->sourceFileSystem();
        otherPath = otherFileSystem->parent(outermost->sourcePath());
        archiveName = outermost->displayName();
    }
    // If both panels are already in the same place, a refresh is enough and no clone is made. An
    // archive skips this shortcut, because its file still has to be selected even when the folders
    // match.
    if (!archiveName && RemoteFileSystems::fileSystemsMatch(activeFileSystem, otherFileSystem) &&
        PanelPlaces::normalizePath(activeFileSystem, active->path()) ==
            PanelPlaces::normalizePath(otherFileSystem, otherPath)) {
        auto refreshing = active->refreshKeepingCursorAsync();
        co_await std::move(refreshing);
        if (!active)
            co_return;
        // The active panel may have had the same path while showing a list, so it is switched to
        // files here.
        active->setContent(PanelContent::Files);
        window_.showStatus(Loc::tr(QStringLiteral("status.panels_already_synchronized")), 3);
        co_return;
    }
    FileSystemPtr clone;
    // The error text is kept until after the handlers so that the test of the panel comes first:
    // no message appears for a panel that has gone.
    std::optional<QString> failure;
    try {
        auto cloning = cloneFileSystemAsync(otherFileSystem);
        clone = co_await std::move(cloning);
    } catch (const OperationCanceled&) {
        // A cancelled clone ends the flow without a message.
        co_return;
    } catch (const std::exception& error) {
        failure = messageOf(error);
    }
    if (!active)
        co_return;
    if (failure) {
        // A remote failure names protocol, host and port, so the user can see which connection
        // failed; for a local one the error text is enough.
        if (RemoteFileSystems::isRemote(otherFileSystem)) {
            const QString protocol = RemoteFileSystems::protocolLabel(otherFileSystem);
            window_.showMessage(
                Loc::tr(QStringLiteral("error.ftp_connection"), {{QStringLiteral("protocol"), protocol}}),
                Loc::tr(
                    QStringLiteral("error.ftp_connection_text"),
                    {{QStringLiteral("protocol"), protocol},
                     {QStringLiteral("host"), RemoteFileSystems::hostOf(otherFileSystem)},
                     {QStringLiteral("port"), QString::number(RemoteFileSystems::portOf(otherFileSystem))},
                     {QStringLiteral("error"), *failure}}),
                MessageIcon::Critical);
        } else {
            window_.showMessage(Loc::tr(QStringLiteral("error.generic")), *failure, MessageIcon::Critical);
        }
        co_return;
    }
    auto replacing = window_.replacePanelFileSystemAsync(active, clone, otherPath);
    const bool synced = co_await std::move(replacing);
    if (!synced || !active)
        co_return;
    if (archiveName) {
        // This has to follow the replacement, since the archive file is an entry of the folder
        // just opened.
        active->selectEntryByName(*archiveName);
        window_.showStatus(Loc::tr(QStringLiteral("status.panel_synchronized_archive"),
                                   {{QStringLiteral("name"), *archiveName}}),
                           3);
        co_return;
    }
    window_.showStatus(Loc::tr(QStringLiteral("status.panel_synchronized")), 3);
}

// Renames in a fixed order: check the name, check the target, rename, move the directory marks,
// then refresh the panels. Invalid, taken or failed names end with a message and leave marks and
// panels alone.
Task<void> PanelNavigation::renameEntryAsync(FilePanelViewModel* panel, FileEntry entry, QString newName) {
    if (!panel)
        throw ArgumentNullException(QStringLiteral("panel"));
    if (newName.isNull())
        throw ArgumentNullException(QStringLiteral("newName"));
    const QString title = Loc::tr(QStringLiteral("error.rename"));
    // Either slash would turn the name into a path to another folder, so both are refused on every
    // file system. Trimming serves only this test: a name with outer spaces is used as typed.
    if (newName.trimmed().isEmpty() || newName == QLatin1String(".") || newName == QLatin1String("..") ||
        newName.contains(QLatin1Char('/')) || newName.contains(QLatin1Char('\\'))) {
        window_.showMessage(title, Loc::tr(QStringLiteral("error.rename_invalid")), MessageIcon::Warning);
        co_return;
    }
    QPointer<FilePanelViewModel> guard(panel);
    const FileSystemPtr fileSystem = panel->fileSystem();
    const QString oldPath = entry.path;
    const QString newPath = fileSystem->join(fileSystem->parent(oldPath), {newName});
    if (newPath == oldPath)
        co_return;
    // Both paths share the same parent, so only the last part can differ: "notes" to "Notes" gives
    // true and needs the finer check for a second entry.
    const bool caseOnly = newPath.compare(oldPath, Qt::CaseInsensitive) == 0;

    bool taken = false;
    std::optional<QString> failure;
    try {
        auto checking = WorkerTask::run(
            this, CancellationToken::none(), [fileSystem, oldPath, newPath, newName, caseOnly] {
                CancellationToken token;
                return renameTargetTaken(fileSystem, oldPath, newPath, newName, caseOnly, token);
            });
        taken = co_await std::move(checking);
        // The rename starts only after the check has come back with a free name.
        if (!taken) {
            auto renaming = WorkerTask::run(this, CancellationToken::none(), [fileSystem, oldPath, newPath] {
                CancellationToken token;
                fileSystem->rename(oldPath, newPath, token);
                return true;
            });
            co_await std::move(renaming);
        }
    } catch (const OperationCanceled&) {
        co_return;
    } catch (const std::exception& error) {
        failure = messageOf(error);
    }
    if (failure) {
        window_.showMessage(title, *failure, MessageIcon::Critical);
        co_return;
    }
    if (taken) {
        window_.showMessage(
            title, Loc::tr(QStringLiteral("error.rename_exists"), {{QStringLiteral("name"), newName}}),
            MessageIcon::Warning);
        co_return;
    }
    // Marks are adjusted only for local renames. This comes before the test of the panel, so they
    // follow the entry even if the panel was closed meanwhile.
    if (fileSystem->capabilities().local) {
        const QList<DirectoryMark>& marks = window_.settings().directoryMarks;
        const bool marked = std::any_of(marks.cbegin(), marks.cend(), [&](const DirectoryMark& mark) {
            // A mark on the renamed folder or anywhere below it counts: renaming /a/b affects
            // marks on /a/b and /a/b/x. If there are none, the marks are not updated at all.
            return DirectoryMarks::isSameOrInside(mark.path(), oldPath);
        });
        if (marked)
            window_.parts().favorites->updateDirectoryMarks([oldPath, newPath](QList<DirectoryMark>& marks) {
                DirectoryMarks::move(marks, oldPath, newPath);
            });
    }
    if (!guard)
        co_return;
    auto refreshing = guard->refreshAsync(newName);
    co_await std::move(refreshing);
    // The panel that renamed is refreshed first. This step then gets the changed folder and the
    // old path, so that the other panel can catch up.
    auto others = PanelRefresh::refreshOthersAsync({fileSystem, {fileSystem->parent(oldPath)}, {oldPath}},
                                                   {window_.leftPanel(), window_.rightPanel()}, guard);
    co_await std::move(others);
    window_.showStatus(Loc::tr(QStringLiteral("status.renamed"), {{QStringLiteral("name"), newName}}), 3);
    window_.scheduleSave();
}

Task<void> PanelNavigation::copyEntryLinkAsync() {
    FilePanelViewModel* active = window_.activePanel();
    // Without a clipboard writer the command does nothing.
    if (!clipboardWriter_ || !active)
        co_return;
    // A selection takes precedence, and the entry under the cursor is used only when nothing is
    // selected. With neither, the clipboard is left as it was.
    QList<FileEntry> entries = active->selectedEntries();
    if (entries.isEmpty()) {
        const std::optional<FileEntry> current = active->entryUnderCursor();
        if (!current)
            co_return;
        entries.append(*current);
    }
    // All links are built before the wait, so the plain panel pointer is not used after it. Two
    // entries give two lines, with no line break after the last.
    QStringList lines;
    for (const FileEntry& entry : entries)
        lines.append(PanelPlaces::linkOf(active, entry));
    auto writing = clipboardWriter_(lines.join(QLatin1Char('\n')));
    co_await std::move(writing);
    window_.showStatus(Loc::tr(QStringLiteral("status.link_copied")), 3);
}

} // namespace qb
