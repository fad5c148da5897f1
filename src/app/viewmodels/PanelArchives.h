#pragma once

#include "core/archives/ArchiveFileSystem.h"
#include "core/archives/ArchiveTypes.h"
#include "core/archives/ArchiveWorkFolder.h"
#include "core/filesystems/FileEntry.h"
#include "core/filesystems/IFileSystem.h"

#include "app/viewmodels/Task.h"
#include <QList>
#include <QObject>
#include <QString>

#include <memory>
#include <optional>

namespace qb {

class FilePanelViewModel;
class MainWindowViewModel;

// Archives browsed in the panels of one main window. Enter on an archive file fetches
// and extracts it on the pool behind a cancellable working window (byte progress, the
// password asked on the UI thread while the worker waits) and puts the archive into
// the panel, its previous file system staying connected as the archive's source; ".."
// at the archive's root packs a changed archive back into its source and returns to
// the directory holding it. Archives nest: an archive opened inside another has the
// outer one as its source, so leaving or closing always goes innermost first.
//
// Opening costs a full copy and extraction, leaving a changed archive a full repack
// and upload; both run on the pool, registered with the operation host, so the UI
// thread never waits and closing the window asks about them like any long operation.
// When the process ends on a request (a signal, the session) the archives are still
// written back, without questions; one that cannot be keeps its work folder, which the
// next start offers back with the folders any abnormal end left.
class PanelArchives final : public QObject {
    Q_OBJECT

public:
    // Subscribes to both panels' file-open and archive-exit requests.
    explicit PanelArchives(MainWindowViewModel& window);

    // The archive itself and the archives holding it, innermost first; empty when the
    // file system is no archive.
    static QList<std::shared_ptr<IContainedFileSystem>> chainOf(const FileSystemPtr& fileSystem);
    // Either panel shows an archive that is still open.
    bool hasOpenArchives() const;

    Task<void> openPanelFileAsync(FilePanelViewModel* panel, FileEntry entry);
    // True when the entry was taken as an archive: opened, failed with a message, or
    // cancelled; false when it is none (a directory, or a name no format claims).
    Task<bool> openArchiveEntryAsync(FilePanelViewModel* panel, FileEntry entry);
    // The password, or none when cancelled or when no window can ask.
    Task<std::optional<QString>> askPasswordAsync(ArchivePasswordRequest request);
    Task<bool> exitArchivePanelAsync(FilePanelViewModel* panel);
    Task<bool> leaveStackAsync(FilePanelViewModel* panel);
    // The window is closing: left chain, then right, each innermost first. False keeps
    // the window open; the panels then show only archives that are still open.
    Task<bool> closeChainsAsync();
    // The process is ending (a signal, the session, a quit with the operations already
    // stopped): the same order, uncancellable and without a question. An archive that
    // cannot be written keeps its work folder and its lock goes with the process, so the
    // next start offers it back; the others are written all the same.
    Task<void> closeChainsForQuitAsync();
    // At start: the work folders of archives an abnormal end left with unsaved changes,
    // each offered with a question naming its archive: written back into the archive,
    // opened in the active panel, kept for the next start, or discarded. Nothing is
    // removed without that answer.
    Task<void> offerLeftWorkFoldersAsync();

    // Asked from a worker, through the relay, before a commit leaves out entries the
    // extracted tree could not hold; No by default.
    Task<bool> confirmLossyCommitAsync(QString archiveName, QStringList dropped);

private:
    Task<void> showErrorAsync(QString title, QString text);
    Task<bool> askYesNoAsync(QString title, QString text);
    Task<void> closeArchiveAsync(std::shared_ptr<IContainedFileSystem> archive, QString kind);
    Task<void> returnFromClosedArchivesAsync();
    Task<void> offerLeftAsync(ArchiveWorkFolder::Left left);
    // The left folder as the open archive it was, its password asked again.
    Task<std::shared_ptr<ArchiveFileSystem>> adoptAsync(ArchiveWorkFolder::Left left, FileSystemPtr local);
    // The password prompt and lossy-commit question of the archive code, asked from its worker.
    ArchiveFileSystem::PasswordCallback passwordPrompt();
    ArchiveFileSystem::LossyCommitConfirmation lossyCommitPrompt();

    MainWindowViewModel& window_;
};

} // namespace qb
