#pragma once

#include "core/CancellationToken.h"
#include "network/lan/LanPeerInfo.h"

#include <QString>
#include "app/viewmodels/Task.h"

#include <functional>

namespace qb {

class ISyncDialogs;
class SettingsViewModel;

// The settings-sync work behind the sync tab: saving the settings to an encrypted file
// and loading them from one, pulling them from a paired computer and reading the
// passwords that paired computers may receive, for the model of the open settings
// window. Failures the user should read are the controller's to show; what escapes is
// caught by the tab's commands.
class ISettingsSyncController {
public:
    // Each report replaces the sync tab's status line; called on the UI thread.
    using StatusSink = std::function<void(const QString&)>;

    virtual ~ISettingsSyncController() = default;
    virtual Task<void> exportAsync(SettingsViewModel& model, ISyncDialogs& dialogs) = 0;
    virtual Task<void> importAsync(SettingsViewModel& model, ISyncDialogs& dialogs) = 0;
    // Pulls the settings of a paired computer and imports them through the preview. A
    // stop (the token) ends it quietly; an empty status is an argument error ("status").
    virtual Task<void> syncFromPeerAsync(SettingsViewModel& model, ISyncDialogs& dialogs,
                                                LanPeerInfo peer, StatusSink status,
                                                CancellationToken token) = 0;
    // Reads the saved connections' passwords again, so that paired computers receive the
    // current ones; the status may be empty.
    virtual Task<void> refreshSharedPasswordsAsync(ISyncDialogs& dialogs, StatusSink status) = 0;
    // The saved sync settings select server passwords.
    virtual bool passwordsSelected() const = 0;
};

} // namespace qb
