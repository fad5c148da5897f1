// Panel navigation of MainWindowViewModel: putting a file system into a panel, the
// jumps to standard folders, drives and the root, synchronising and swapping the
// panels, inline rename, entry links and remounting remembered network shares.
//
// Every blocking file-system call runs on the thread pool; each coroutine re-checks
// its QPointer guards after every await, as the window may close meanwhile.

#include "app/viewmodels/DriveBarViewModel.h"
#include "app/viewmodels/FilePanelViewModel.h"
#include "app/viewmodels/MainWindowViewModel.h"
#include "app/viewmodels/WorkerTask.h"
#include "core/Exception.h"
#include "core/configuration/DirectoryMarks.h"
#include "core/filesystems/FileSystemException.h"
#include "core/filesystems/FileSystemValues.h"
#include "core/filesystems/LocalFileSystem.h"
#include "core/filesystems/RemoteFileSystems.h"
#include "core/loc/Loc.h"
#include "core/mounts/NetworkMountMemory.h"
#include "core/platform/INetworkMounter.h"

#include <QPointer>
#include <qcoro/qcorofuture.h>

#include <cmath>

namespace qb {

namespace {

// Moves panels between folders and file systems and carries out renames, link copying and remounts
// around that. Jumps and synchronising pass through replacePanelFileSystemAsync, which closes a
// remote connection once no panel shows it; swapping calls the panels directly. Workers receive
// copies of what they need and do not touch the window, and results are applied after the await.
// Failures are turned into text by messageOf, which prefers the message of the application's own
// Exception to what().
QString messageOf(const std::exception& error) {
    if (const auto* own = dynamic_cast<const Exception*>(&error))
        return own->message();
    return QString::fromUtf8(error.what());
}

// Closes an FTP or SFTP connection off the UI thread; other file systems have nothing
// to close. A failing close is of no interest to the user who already left it.
QCoro::Task<void> disconnectAsync(FileSystemPtr fileSystem) {
    if (!fileSystem || !RemoteFileSystems::isSftpOrFtp(fileSystem.get()))
        co_return;
    // The lambda holds its own copy of the pointer, so the file system lives until the disconnect
    // has ended even if every panel has let go of it.
    QFuture<bool> closing = WorkerTask::run([fileSystem] {
        try {
            RemoteFileSystems::disconnect(fileSystem);
        } catch (const std::exception&) {
        }
        return true;
    });
    co_await std::move(closing);
}

// Whether renaming oldPath to newPath would put the entry in place of another one.
// Spellings that differ only in letter case are one entry on a volume that ignores
// case and two on one that does not: locally device and inode tell, elsewhere only an
// entry listed under exactly the new name proves a second one.
bool renameTargetTaken(const FileSystemPtr& fileSystem, const QString& oldPath, const QString& newPath,
                       const QString& newName, bool caseOnly, const CancellationToken& token) {
    // When more than the letter case differs, whatever exists under the new path must be another
    // entry, so a plain existence test is enough.
    if (!caseOnly)
        return fileSystem->exists(newPath, token);
    if (dynamic_cast<const LocalFileSystem*>(fileSystem.get())) {
        const FileProbe target = FileProbe::of(newPath, false);
        if (target.status == FileProbeStatus::Missing)
            return false;
        const FileProbe source = FileProbe::of(oldPath, false);
        // Renaming a.txt to A.txt on a volume that ignores case finds the same identity twice and
        // returns false, so the rename may go on. A separate A.txt has another identity and
        // returns true. If either probe gives no clear answer, the name counts as taken, so
        // nothing is overwritten on a guess.
        return target.status != FileProbeStatus::Exists || source.status != FileProbeStatus::Exists ||
               target.identity != source.identity;
    }
    const QList<FileEntry> siblings = fileSystem->list(fileSystem->parent(oldPath), true, token);
    for (const FileEntry& sibling : siblings) {
        // Exact comparison: with only a.txt listed, the new name A.txt is free, although exists
        // might have found the old entry under it.
        if (sibling.name == newName)
            return true;
    }
    return false;
}

} // namespace

// --- Paths ------------------------------------------------------------------------------------

QString MainWindowViewModel::normalizePath(const FileSystemPtr& fileSystem, const QString& path) {
    if (!fileSystem)
        throw ArgumentNullException(QStringLiteral("fileSystem"));
    return normalizePath(fileSystem->separator(), path);
}

QString MainWindowViewModel::normalizePath(QChar separator, const QString& input) {
    QString path = input;
    if (separator == QLatin1Char('\\'))
        path.replace(QLatin1Char('/'), QLatin1Char('\\'));
    if (path.isEmpty())
        return QStringLiteral(".");
    qsizetype prefixLength = 0;
    // All leading separators go into the prefix unchanged, so a network path that starts with two
    // backslashes keeps both.
    while (prefixLength < path.size() && path.at(prefixLength) == separator)
        ++prefixLength;
    // C:\a has a prefix of three characters and is rooted. C:a has one of two, so no separator is
    // put after the colon and the path stays relative to the drive's current folder.
    if (prefixLength == 0 && separator == QLatin1Char('\\') && path.size() >= 2 &&
        path.at(1) == QLatin1Char(':'))
        prefixLength = path.size() >= 3 && path.at(2) == separator ? 3 : 2;
    const QString prefix = path.left(prefixLength);
    QStringList kept;
    for (const QString& part : path.mid(prefixLength).split(separator, Qt::SkipEmptyParts)) {
        if (part == QLatin1String("."))
            continue;
        if (part == QLatin1String("..")) {
            // With a slash separator, ../../a/.. keeps both leading climbs and drops a, giving
            // ../.. as the result. For /../a the prefix is not empty, so the climb is ignored and
            // the result is /a.
            if (!kept.isEmpty() && kept.last() != QLatin1String(".."))
                kept.removeLast();
            else if (prefix.isEmpty())
                kept.append(part); // a relative path may climb; nothing climbs above a root
            continue;
        }
        kept.append(part);
    }
    const QString result = prefix + kept.join(separator);
    // A relative path can cancel itself out, as a/.. does; it then becomes a dot, like empty
    // input.
    return result.isEmpty() ? QStringLiteral(".") : result;
}

QCoro::Task<bool> MainWindowViewModel::localDirectoryExistsAsync(QString path) {
    // Copied on the calling thread so that the worker does not read a member of the window.
    FileSystemPtr fileSystem = fileSystem_;
    QFuture<bool> check = WorkerTask::run([fileSystem, path] {
        try {
            CancellationToken token;
            // False covers a missing path and a path that is not a directory; a
            // FileSystemException gives false too. Other exceptions pass through to the caller
            // that awaits the result.
            return fileSystem->exists(path, token) && fileSystem->isDirectory(path, token);
        } catch (const FileSystemException&) {
            return false;
        }
    });
    const bool exists = co_await std::move(check);
    co_return exists;
}

// --- Switching file systems ---------------------------------------------------------------------

QCoro::Task<bool> MainWindowViewModel::replacePanelFileSystemAsync(FilePanelViewModel* panel,
                                                                   FileSystemPtr fileSystem, QString path) {
    if (!panel)
        throw ArgumentNullException(QStringLiteral("panel"));
    if (!fileSystem)
        throw ArgumentNullException(QStringLiteral("fileSystem"));
    QPointer<MainWindowViewModel> self(this);
    QPointer<FilePanelViewModel> guard(panel);
    // Read before the switch, because afterwards the panel no longer tells which file system it
    // had.
    const FileSystemPtr previous = panel->fileSystem();
    auto switching = panel->setFileSystemAsync(fileSystem, path);
    const bool switched = co_await std::move(switching);
    if (!switched) {
        // After a failed switch the new file system may belong to no panel, and its connection
        // would stay open. It is left alone if it is the panel's former one or is shown in the
        // window.
        if (fileSystem != previous && !isShownByAPanel(fileSystem)) {
            auto closing = disconnectAsync(fileSystem);
            co_await std::move(closing);
        }
        co_return false;
    }
    // The other panel may still show the previous file system (a shared paired
    // computer, or the one left after a failed swap): its connection stays open then.
    if (previous != fileSystem && !(self && isShownByAPanel(previous))) {
        auto closing = disconnectAsync(previous);
        co_await std::move(closing);
    }
    // The panel may have been showing another list; files come to the front only after a
    // successful switch. A window or panel that vanished meanwhile does not change the result,
    // which is still true.
    if (self && guard)
        guard->setContent(PanelContent::Files);
    co_return true;
}

bool MainWindowViewModel::isShownByAPanel(const FileSystemPtr& fileSystem) const {
    // Compares the pointers, not the servers behind them: two connections to one host count as
    // different file systems, and each can be closed without the other.
    return (leftPanel_ && leftPanel_->fileSystem() == fileSystem) ||
           (rightPanel_ && rightPanel_->fileSystem() == fileSystem);
}

QCoro::Task<FileSystemPtr> MainWindowViewModel::cloneFileSystemAsync(FileSystemPtr fileSystem) {
    if (!fileSystem)
        throw ArgumentNullException(QStringLiteral("fileSystem"));
    // Anything that is not remote is answered with the window's one local file system, which the
    // panels can share. A remote one is cloned on a worker, and a failure there reaches the caller
    // as an exception.
    if (!RemoteFileSystems::isRemote(fileSystem))
        co_return FileSystemPtr(fileSystem_); // a copy: g++ 12 moves out of a member named in co_return
    QFuture<FileSystemPtr> cloning = WorkerTask::run([fileSystem] {
        CancellationToken token;
        return RemoteFileSystems::clone(fileSystem, token);
    });
    FileSystemPtr clone = co_await std::move(cloning);
    co_return clone;
}

// --- Jumps ----------------------------------------------------------------------------------------

QCoro::Task<void> MainWindowViewModel::goToStandardLocalDirectoryAsync(QString targetPath) {
    // Only a null string is refused; an empty one goes on to the existence check.
    if (targetPath.isNull())
        throw ArgumentNullException(QStringLiteral("targetPath"));
    auto going = goToLocalPlaceAsync(targetPath, false);
    co_await std::move(going);
}

QCoro::Task<void> MainWindowViewModel::goToLocalDriveAsync(QString path) {
    if (path.isNull())
        throw ArgumentNullException(QStringLiteral("path"));
    auto going = goToLocalPlaceAsync(path, true);
    co_await std::move(going);
}

QCoro::Task<void> MainWindowViewModel::goToLocalPlaceAsync(QString path, bool drive) {
    QPointer<MainWindowViewModel> self(this);
    // The target is the panel active at the start. If the user activates the other panel during an
    // await, the jump still goes to the first one.
    QPointer<FilePanelViewModel> panel(activePanel_);
    auto checking = localDirectoryExistsAsync(path);
    const bool exists = co_await std::move(checking);
    if (!self || disposed_ || !panel)
        co_return;
    if (!exists) {
        showStatus(
            Loc::tr(QStringLiteral("status.local_directory_missing"), {{QStringLiteral("path"), path}}), 3);
        // A drive that is no longer there may still be listed in the bar, so the bar is refreshed;
        // a missing standard folder says nothing about the drives.
        if (drive)
            driveBar_->refresh(true);
        co_return;
    }
    auto replacing = replacePanelFileSystemAsync(panel, fileSystem_, path);
    const bool moved = co_await std::move(replacing);
    // After a failed switch, focus and saved settings stay as they were.
    if (!moved || !self || disposed_ || !panel)
        co_return;
    requestPanelFocus(panel);
    scheduleSave();
}

QCoro::Task<void> MainWindowViewModel::goToRootAsync() {
    QPointer<FilePanelViewModel> panel(activePanel_);
    if (!panel)
        co_return;
    const FileSystemPtr fileSystem = panel->fileSystem();
    const QString root = fileSystem->join(QString(fileSystem->separator()), {QString()});
    // Stays on the panel's own file system, unlike the jumps above: a panel on a server goes to
    // the root of that server, not to the local one.
    auto going = panel->navigateToAsync(root);
    const bool shown = co_await std::move(going);
    // The content changes only once the root is shown, so a failed navigation leaves the panel's
    // current list in front.
    if (shown && panel)
        panel->setContent(PanelContent::Files);
}

QCoro::Task<void> MainWindowViewModel::refreshPanelsAsync() {
    QPointer<FilePanelViewModel> left(leftPanel_);
    QPointer<FilePanelViewModel> right(rightPanel_);
    if (left && left->content() == PanelContent::Files) {
        auto task = left->refreshKeepingCursorAsync();
        co_await std::move(task);
    }
    // Tested after the left panel has finished, because the right one may have gone or changed its
    // content during that await.
    if (right && right->content() == PanelContent::Files) {
        auto task = right->refreshKeepingCursorAsync();
        co_await std::move(task);
    }
}

// --- Synchronising and swapping ------------------------------------------------------------------

QCoro::Task<void> MainWindowViewModel::syncActivePanelAsync() {
    QPointer<MainWindowViewModel> self(this);
    QPointer<FilePanelViewModel> active(activePanel_);
    QPointer<FilePanelViewModel> other(inactivePanel());
    if (!active || !other)
        co_return;
    // A panel that shows a list offers no folder to take over, so the user is told which shortcut
    // brings its files back.
    if (other->content() != PanelContent::Files) {
        const QString list = Loc::tr(other->content() == PanelContent::Connections
                                         ? QStringLiteral("panel.list_name.connections")
                                         : QStringLiteral("panel.list_name.terminals"));
        showMessage(Loc::tr(QStringLiteral("error.panel_list_target")),
                    Loc::tr(QStringLiteral("error.panel_list_target_text"),
                            {{QStringLiteral("list"), list},
                             {QStringLiteral("shortcut"),
                              shortcutMap_.displayText(QStringLiteral("panel_content_files"))}}),
                    MessageIcon::Warning);
        requestPanelFocus(active);
        co_return;
    }
    // The other panel's place is read before the first await, so the target stays fixed even if
    // that panel navigates while the clone is being made.
    const FileSystemPtr activeFileSystem = active->fileSystem();
    const FileSystemPtr otherFileSystem = other->fileSystem();
    const QString otherPath = other->path();
    // Normalising lets /a/b/ and /a/b count as the same folder. In that case no clone is made and
    // the active panel is only refreshed.
    if (RemoteFileSystems::fileSystemsMatch(activeFileSystem, otherFileSystem) &&
        normalizePath(activeFileSystem, active->path()) == normalizePath(otherFileSystem, otherPath)) {
        auto refreshing = active->refreshKeepingCursorAsync();
        co_await std::move(refreshing);
        if (!self || !active)
            co_return;
        active->setContent(PanelContent::Files);
        showStatus(Loc::tr(QStringLiteral("status.panels_already_synchronized")), 3);
        co_return;
    }
    FileSystemPtr clone;
    // The text is kept and shown after the try block, once it is known that the window still
    // exists. A cancelled clone ends the task without any message.
    std::optional<QString> failure;
    try {
        auto cloning = cloneFileSystemAsync(otherFileSystem);
        clone = co_await std::move(cloning);
    } catch (const OperationCanceled&) {
        co_return;
    } catch (const std::exception& error) {
        failure = messageOf(error);
    }
    if (!self || disposed_ || !active)
        co_return;
    if (failure) {
        // For a remote source the message names protocol, host and port of the other panel's
        // connection, since that is the one that could not be cloned.
        if (RemoteFileSystems::isRemote(otherFileSystem)) {
            const QString protocol = RemoteFileSystems::protocolLabel(otherFileSystem);
            showMessage(
                Loc::tr(QStringLiteral("error.ftp_connection"), {{QStringLiteral("protocol"), protocol}}),
                Loc::tr(
                    QStringLiteral("error.ftp_connection_text"),
                    {{QStringLiteral("protocol"), protocol},
                     {QStringLiteral("host"), RemoteFileSystems::hostOf(otherFileSystem)},
                     {QStringLiteral("port"), QString::number(RemoteFileSystems::portOf(otherFileSystem))},
                     {QStringLiteral("error"), *failure}}),
                MessageIcon::Critical);
        } else {
            showMessage(Loc::tr(QStringLiteral("error.generic")), *failure, MessageIcon::Critical);
        }
        co_return;
    }
    // The active panel gets the clone, not the other panel's own connection. The file system it
    // had before is closed there unless the other panel shows it.
    auto replacing = replacePanelFileSystemAsync(active, clone, otherPath);
    const bool synced = co_await std::move(replacing);
    if (synced && self && !disposed_)
        showStatus(Loc::tr(QStringLiteral("status.panel_synchronized")), 3);
}

QCoro::Task<void> MainWindowViewModel::swapPanelsAsync() {
    // A second request during a running swap is dropped, not queued. Two interleaved swaps would
    // each read a half-exchanged state.
    if (swapRunning_)
        co_return;
    QPointer<MainWindowViewModel> self(this);
    swapRunning_ = true;
    try {
        auto swapping = swapPanelsOnceAsync();
        co_await std::move(swapping);
    } catch (...) {
        // The flag has to be cleared on the failing path too, or every later swap would return at
        // once. It is a member, hence the test of self.
        if (self)
            swapRunning_ = false;
        throw;
    }
    if (self)
        swapRunning_ = false;
}

// Calls setFileSystemAsync directly. replacePanelFileSystemAsync would close the left file system
// after the first switch, because at that moment it is shown by no panel although the right one is
// about to need it.
QCoro::Task<void> MainWindowViewModel::swapPanelsOnceAsync() {
    QPointer<MainWindowViewModel> self(this);
    QPointer<FilePanelViewModel> left(leftPanel_);
    QPointer<FilePanelViewModel> right(rightPanel_);
    const auto cursorName = [](const FilePanelViewModel* panel) -> std::optional<QString> {
        const std::optional<FileEntry> entry = panel->entryUnderCursor();
        return entry ? std::optional<QString>(entry->name) : std::nullopt;
    };
    // Everything is read from both panels before either one changes; after the first switch the
    // left panel reports the right one's values.
    const FileSystemPtr leftFileSystem = left->fileSystem();
    const QString leftPath = left->path();
    const std::optional<QString> leftCursor = cursorName(left);
    const PanelContent leftContent = left->content();
    const FileSystemPtr rightFileSystem = right->fileSystem();
    const QString rightPath = right->path();
    const std::optional<QString> rightCursor = cursorName(right);
    const PanelContent rightContent = right->content();

    // A failed switch puts its own panel back; a failure of the second one also puts
    // the first one back, so that no file system is left in no panel.
    auto first = left->setFileSystemAsync(rightFileSystem, rightPath, rightCursor);
    const bool leftMoved = co_await std::move(first);
    if (!leftMoved || !self || !left || !right)
        co_return;
    auto second = right->setFileSystemAsync(leftFileSystem, leftPath, leftCursor);
    const bool rightMoved = co_await std::move(second);
    if (!self || !left || !right)
        co_return;
    // By now the left panel shows the right file system and the right panel has kept its own, so
    // the left one must be given back its former place.
    if (!rightMoved) {
        auto back = left->setFileSystemAsync(leftFileSystem, leftPath, leftCursor);
        const bool restored = co_await std::move(back);
        // If the way back fails as well, the left file system may be shown nowhere, and its
        // connection is then closed.
        if (!restored && self && !isShownByAPanel(leftFileSystem)) {
            auto closing = disconnectAsync(leftFileSystem);
            co_await std::move(closing);
        }
        co_return;
    }
    // Content kinds are exchanged last, when both switches have succeeded. activePanel_ is not
    // changed, so the focus stays on the same side and now sees the other folder.
    left->setContent(rightContent);
    right->setContent(leftContent);
    requestPanelFocus(activePanel_);
    showStatus(Loc::tr(QStringLiteral("status.panels_swapped")), 3);
    scheduleSave();
}

// --- Inline rename -------------------------------------------------------------------------------

QCoro::Task<void> MainWindowViewModel::renameEntryAsync(FilePanelViewModel* panel, FileEntry entry,
                                                        QString newName) {
    if (!panel)
        throw ArgumentNullException(QStringLiteral("panel"));
    if (newName.isNull())
        throw ArgumentNullException(QStringLiteral("newName"));
    const QString title = Loc::tr(QStringLiteral("error.rename"));
    // Both slashes are refused on every file system, so a rename cannot move an entry to another
    // folder. trimmed only detects names made of blanks; blanks around a valid name are kept.
    if (newName.trimmed().isEmpty() || newName == QLatin1String(".") || newName == QLatin1String("..") ||
        newName.contains(QLatin1Char('/')) || newName.contains(QLatin1Char('\\'))) {
        showMessage(title, Loc::tr(QStringLiteral("error.rename_invalid")), MessageIcon::Warning);
        co_return;
    }
    QPointer<MainWindowViewModel> self(this);
    QPointer<FilePanelViewModel> guard(panel);
    const FileSystemPtr fileSystem = panel->fileSystem();
    const QString oldPath = entry.path;
    const QString newPath = fileSystem->join(fileSystem->parent(oldPath), {newName});
    if (newPath == oldPath)
        co_return;
    // Both paths normally share their folder, so this tells whether the names differ in case only:
    // Readme to README is true, Readme to Readme2 is false.
    const bool caseOnly = newPath.compare(oldPath, Qt::CaseInsensitive) == 0;

    bool taken = false;
    // Holds the text of a failed check or rename until the window has been tested below; a
    // cancelled operation leaves without a message.
    std::optional<QString> failure;
    try {
        QFuture<bool> checking = WorkerTask::run([fileSystem, oldPath, newPath, newName, caseOnly] {
            CancellationToken token;
            return renameTargetTaken(fileSystem, oldPath, newPath, newName, caseOnly, token);
        });
        taken = co_await std::move(checking);
        if (!taken) {
            QFuture<bool> renaming = WorkerTask::run([fileSystem, oldPath, newPath] {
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
    if (!self || disposed_)
        co_return;
    if (failure) {
        showMessage(title, *failure, MessageIcon::Critical);
        co_return;
    }
    if (taken) {
        showMessage(title,
                    Loc::tr(QStringLiteral("error.rename_exists"), {{QStringLiteral("name"), newName}}),
                    MessageIcon::Warning);
        co_return;
    }
    // Marks are moved only for local renames, since an equal path on a server is a different
    // place.
    if (dynamic_cast<const LocalFileSystem*>(fileSystem.get())) {
        // Marks on the entry itself and on anything inside it are affected. Testing first avoids a
        // write to the store when there is none.
        const bool marked = std::any_of(
            settings_.directoryMarks.cbegin(), settings_.directoryMarks.cend(),
            [&](const DirectoryMark& mark) { return DirectoryMarks::isSameOrInside(mark.path(), oldPath); });
        if (marked)
            updateDirectoryMarks([oldPath, newPath](QList<DirectoryMark>& marks) {
                DirectoryMarks::move(marks, oldPath, newPath);
            });
    }
    // Comes after the marks are moved, so they follow the renamed entry even when the panel has
    // gone.
    if (!guard)
        co_return;
    auto refreshing = guard->refreshAsync(newName);
    co_await std::move(refreshing);
    if (!self || disposed_)
        co_return;
    showStatus(Loc::tr(QStringLiteral("status.renamed"), {{QStringLiteral("name"), newName}}), 3);
    scheduleSave();
}

// --- Links ---------------------------------------------------------------------------------------

QString MainWindowViewModel::linkOf(const FilePanelViewModel* panel, const FileEntry& entry) {
    if (!panel)
        throw ArgumentNullException(QStringLiteral("panel"));
    // File systems that implement IDisplayPathFileSystem supply their own form of the path; for
    // the others the entry's path is used as it is.
    if (const auto* display = dynamic_cast<const IDisplayPathFileSystem*>(panel->fileSystem().get()))
        return display->displayPath(entry.path);
    return entry.path;
}

QCoro::Task<void> MainWindowViewModel::copyEntryLinkAsync() {
    if (!clipboardWriter_ || !activePanel_)
        co_return;
    QList<FileEntry> entries = activePanel_->selectedEntries();
    // A selection takes precedence and the entry under the cursor is only the fallback. With
    // neither, the clipboard is left untouched.
    if (entries.isEmpty()) {
        const std::optional<FileEntry> current = activePanel_->entryUnderCursor();
        if (!current)
            co_return;
        entries.append(*current);
    }
    QStringList lines;
    for (const FileEntry& entry : entries)
        lines.append(linkOf(activePanel_, entry));
    QPointer<MainWindowViewModel> self(this);
    // One link per line, without a line break after the last one.
    auto writing = clipboardWriter_(lines.join(QLatin1Char('\n')));
    co_await std::move(writing);
    if (self && !disposed_)
        showStatus(Loc::tr(QStringLiteral("status.link_copied")), 3);
}

// --- Network shares ------------------------------------------------------------------------------

void MainWindowViewModel::attachNetworkMounts(std::shared_ptr<NetworkMountMemory> memory,
                                              std::shared_ptr<INetworkMounter> mounter) {
    // Either pointer may be null; tryReconnectNetworkPathAsync then returns false before doing
    // anything.
    networkMountMemory_ = std::move(memory);
    networkMounter_ = std::move(mounter);
}

std::chrono::milliseconds MainWindowViewModel::networkMountTimeout() const {
    const double seconds = settings_.general.networkMountTimeoutSeconds;
    // Refused explicitly because std::max(0.0, NaN) yields 0.0, which would silently turn a broken
    // setting into no waiting time.
    if (std::isnan(seconds))
        throw ArgumentException(QStringLiteral("networkMountTimeoutSeconds"),
                                QStringLiteral("The time-out is not a number."));
    // 2.5 seconds become 2500 milliseconds, and a negative value such as -1 becomes 0.
    return std::chrono::milliseconds(std::llround(std::max(0.0, seconds) * 1000));
}

QCoro::Task<bool> MainWindowViewModel::tryReconnectNetworkPathAsync(QString path) {
    // Local copies keep both objects alive across the awaits, even if the window closes or other
    // ones are attached meanwhile.
    const std::shared_ptr<NetworkMountMemory> memory = networkMountMemory_;
    const std::shared_ptr<INetworkMounter> mounter = networkMounter_;
    if (!memory || !mounter)
        co_return false;
    const std::optional<QString> url = memory->urlFor(path);
    // A path without a remembered address is not a known share, so the caller goes on without any
    // status message from here.
    if (!url)
        co_return false;
    QPointer<MainWindowViewModel> self(this);
    // This message must not outlast the attempt: success clears it at the end and failure replaces
    // it.
    showStatus(Loc::tr(QStringLiteral("status.network_mount_connecting"), {{QStringLiteral("url"), *url}}),
               0);
    const QString address = *url;
    QFuture<bool> mounting = WorkerTask::run([mounter, address] {
        try {
            CancellationToken token;
            return mounter->mount(address, token);
        } catch (const std::exception&) {
            // An exception counts as a failed mount, so it ends in the same status message as a
            // plain false.
            return false;
        }
    });
    const bool mounted = co_await std::move(mounting);
    if (!self || disposed_)
        co_return false;
    bool reachable = false;
    if (mounted) {
        // A mounted share is not enough, because the folder inside it may have been removed; the
        // path itself decides.
        auto checking = localDirectoryExistsAsync(path);
        reachable = co_await std::move(checking);
        if (!self || disposed_)
            co_return false;
    }
    if (!reachable) {
        showStatus(Loc::tr(QStringLiteral("status.network_mount_failed"), {{QStringLiteral("url"), address}}),
                   5);
        co_return false;
    }
    clearStatus();
    co_return true;
}

// --- Panel events --------------------------------------------------------------------------------

void MainWindowViewModel::subscribeNavigation(FilePanelViewModel* panel) {
    // Passing this as the context makes Qt drop the connection when the window is destroyed, so
    // the captured pointer is not used after that.
    connect(panel, &FilePanelViewModel::directoryChanged, this,
            [this](const QString& path) { onPanelDirectoryChanged(path); });
    // panel is the sender of the signal and so exists when the lambda runs. The rename goes on
    // after the handler returns, which is why its task is given to keep.
    connect(panel, &FilePanelViewModel::renameRequested, this, [this, panel](const RenameRequest& request) {
        keep(renameEntryAsync(panel, request.entry, request.newName));
    });
}

void MainWindowViewModel::onPanelDirectoryChanged(const QString& path) {
    // The worker holds its own reference to the memory, so the write can finish after the window
    // has closed. A failure is dropped there and navigation goes on as usual.
    if (const std::shared_ptr<NetworkMountMemory> memory = networkMountMemory_) {
        // Remembering writes a file; nobody waits for it.
        WorkerTask::run([memory, path] {
            try {
                memory->remember(path);
            } catch (const std::exception&) {
            }
            return true;
        });
    }
}

} // namespace qb
