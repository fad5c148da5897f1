#pragma once

#include "app/viewmodels/Task.h"
#include "core/configuration/Settings.h"

#include <QDateTime>
#include <QString>

#include <memory>

namespace qb {

class ConnectionPasswords;
class ILanService;
class OperationHost;
class SettingsStore;

// What the settings export and import uses of its window: the settings and the store
// they live in, applying accepted and imported settings, recording the last export or
// import, the saved passwords a package carries, the home folder its file dialogs start
// in, the LAN service settings are pulled through, and the operations its sync runs are
// registered with. The window outlives the controller.
class ISettingsSyncWindow {
public:
    virtual ~ISettingsSyncWindow() = default;

    virtual const Settings& settings() const = 0;
    // None: the window saves nothing.
    virtual SettingsStore* store() const = 0;
    virtual Task<void> applySettingsAsync(Settings accepted) = 0;
    virtual Task<void> applyImportedSettingsAsync(Settings imported) = 0;
    virtual Task<void> recordSyncOperationAsync(bool isExport, QString path, QDateTime time) = 0;
    virtual std::shared_ptr<ConnectionPasswords> connectionPasswords() const = 0;
    virtual const QString& homeDirectory() const = 0;
    // None while the window has no LAN service attached.
    virtual ILanService* lanService() const = 0;
    // Where the window's long operations are registered; the window as their owner.
    virtual OperationHost* operations() const = 0;
    virtual QObject* windowObject() = 0;
};

} // namespace qb
