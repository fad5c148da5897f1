#pragma once

#include "app/viewmodels/ContextMenuItem.h"
#include "core/volumes/VolumeFormatInfo.h"
#include "core/volumes/VolumeTarget.h"

#include <QList>
#include <QObject>
#include <QPointer>
#include <memory>
#include "app/viewmodels/Task.h"

namespace qb {

class DriveButtonViewModel;
class IVolumeActions;
class IVolumeFormatDialogs;
class IVolumeFormatter;
class MainWindowViewModel;

// The volume entries of the drive-button and directory menus and the flows behind them.
// Describing and inspecting run off the UI thread and never fail a menu: an error only
// removes the entries concerned. Before an eject or unmount, panels showing the volume
// move to its parent; formatting runs one flow at a time (options, confirmation, panels
// leave, progress window) and refreshes the drive bar and panels however the erase ends.
class VolumeMenuFlow final : public QObject {
    Q_OBJECT

public:
    explicit VolumeMenuFlow(MainWindowViewModel& window);

    // Null is an argument error naming "volumes".
    void setVolumeActions(std::shared_ptr<IVolumeActions> volumes);
    void attachFormatting(std::shared_ptr<IVolumeFormatter> formatter, IVolumeFormatDialogs* dialogs);
    bool formatInProgress() const { return formatInProgress_; }

    Task<QList<ContextMenuItem>> buildDriveContextMenuAsync(DriveButtonViewModel* drive);
    Task<QList<ContextMenuItem>> volumeMenuItemsAsync(QString path);
    static QString volumeActionKey(VolumeAction action);
    Task<void> runVolumeActionAsync(VolumeTarget target, VolumeAction action);
    Task<void> runVolumeFormatAsync(VolumeFormatInfo info);

private:
    QString fallbackDirectoryOf(const QString& mountPoint) const;
    // False when a panel could not leave the volume.
    Task<bool> leaveVolumeAsync(QString mountPoint, bool checked);
    Task<void> refreshAfterChangeAsync();
    Task<void> formatFlowAsync(VolumeFormatInfo info);

    MainWindowViewModel& window_;
    std::shared_ptr<IVolumeActions> volumes_;
    std::shared_ptr<IVolumeFormatter> formatter_;
    IVolumeFormatDialogs* dialogs_ = nullptr;
    bool formatInProgress_ = false;
};

} // namespace qb
