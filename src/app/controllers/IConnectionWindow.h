#pragma once

#include "app/viewmodels/Task.h"
#include "core/configuration/Settings.h"
#include "core/filesystems/IFileSystem.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

class QObject;

namespace qb {

class FilePanelViewModel;
class OperationHost;

// What the connection controller uses of its window: the saved connections and their
// categories, the hand-over of a changed list and its saving, the panel a connection
// opens in, the status line, and the operation host a connection registers with. The
// window outlives the controller.
class IConnectionWindow {
public:
    virtual ~IConnectionWindow() = default;

    virtual const Settings& settings() const = 0;
    virtual void replaceConnections(const QList<FtpConnectionInfo>& connections,
                                    const std::optional<QStringList>& categories = std::nullopt) = 0;
    // Saves the "connections" section; previous is the list before the change, whose
    // removed entries lose their stored passwords.
    virtual Task<void>
    saveConnectionsAsync(std::optional<QList<FtpConnectionInfo>> previous = std::nullopt) = 0;
    virtual FilePanelViewModel* activePanel() const = 0;
    virtual void setActive(FilePanelViewModel* panel) = 0;
    // Puts the file system and path into the panel; false when the panel did not change.
    virtual Task<bool> replacePanelFileSystemAsync(FilePanelViewModel* panel, FileSystemPtr fileSystem,
                                                   QString path) = 0;
    // Saves the panels' places a moment later.
    virtual void scheduleSave() = 0;
    virtual void showStatus(const QString& text, double seconds) = 0;
    virtual void clearStatus() = 0;
    // True once the window is being closed.
    virtual bool isDisposed() const = 0;
    // The host of the window's long operations, and the window they are registered for.
    virtual OperationHost* operations() const = 0;
    virtual QObject* windowObject() = 0;
};

} // namespace qb
