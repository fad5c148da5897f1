#pragma once

#include <qcoro/qcorotask.h>

namespace qb {

class ISyncDialogs;
class SettingsViewModel;

// The settings-sync work behind the sync tab's two file buttons: saving the settings to
// an encrypted file and loading them from one, for the model of the open settings
// window. Failures the user should read are the controller's to show; what escapes is
// caught by the tab's commands.
class ISettingsSyncController {
public:
    virtual ~ISettingsSyncController() = default;
    virtual QCoro::Task<void> exportAsync(SettingsViewModel& model, ISyncDialogs& dialogs) = 0;
    virtual QCoro::Task<void> importAsync(SettingsViewModel& model, ISyncDialogs& dialogs) = 0;
};

} // namespace qb
