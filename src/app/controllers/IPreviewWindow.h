#pragma once

#include <QString>

class QObject;

namespace qb {

class FileOperationsController;
class FilePanelViewModel;
class OperationHost;
struct GeneralSettings;

// What the preview and editor controller uses of its window: the active panel whose
// entry it opens, the live general settings, the status line, the operation host its
// downloads and saves register with, and the file operations that open a file with
// another program. The window outlives the controller.
class IPreviewWindow {
public:
    virtual ~IPreviewWindow() = default;

    virtual FilePanelViewModel* activePanel() const = 0;
    // The other panel, which may show the folder of a file saved or made.
    virtual FilePanelViewModel* inactivePanel() const = 0;
    // The window's current general settings; null while it has none.
    virtual const GeneralSettings* generalSettings() const = 0;
    virtual void showStatus(const QString& text, int seconds) = 0;
    // The host of the window's long operations, and the window they are registered for.
    virtual OperationHost* operations() const = 0;
    virtual QObject* windowObject() = 0;
    // None while the window has not attached its transfers.
    virtual FileOperationsController* fileOperationsController() const = 0;
};

} // namespace qb
