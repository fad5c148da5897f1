#pragma once

#include "core/filesystems/IFileSystem.h"

#include <QStringList>
#include "app/viewmodels/Task.h"

namespace qb {

class FilePanelViewModel;
struct GeneralSettings;
struct TransferRequest;

// What the transfer and file-operation controllers use of their window's central view
// model: the panels, the live general settings, the status line and the hand-over to
// separate sessions. The main window's view model implements it; a separate session
// has no window at all.
class ITransferWindow {
public:
    virtual ~ITransferWindow() = default;

    // The window's current general settings; null while it has none.
    virtual const GeneralSettings* generalSettings() const = 0;
    virtual FilePanelViewModel* activePanel() const = 0;
    virtual FilePanelViewModel* inactivePanel() const = 0;
    virtual FilePanelViewModel* leftPanel() const = 0;
    virtual FilePanelViewModel* rightPanel() const = 0;
    // Replaces the status line; cleared after seconds unless a newer text came.
    virtual void showStatus(const QString& text, int seconds) = 0;
    // Opens a separate session window that runs the request; returns at once.
    virtual void startRemoteTransferSession(const TransferRequest& request) = 0;
    virtual void startRemoteDeleteSession(const FileSystemPtr& fileSystem,
                                          const QList<FileEntry>& entries) = 0;
    // Copies local paths into the panel's directory through the transfer flow; false
    // only when no path was left to copy.
    virtual Task<bool> pasteLocalPathsAsync(QStringList paths, FilePanelViewModel* panel) = 0;
};

} // namespace qb
