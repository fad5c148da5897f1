#pragma once

#include <QObject>
#include <QString>
#include "app/viewmodels/Task.h"

#include <chrono>
#include <memory>

namespace qb {

class INetworkMounter;
class MainWindowViewModel;
class NetworkMountMemory;

// The network shares a main window remembers and mounts again: every directory a panel
// enters is handed to the mount memory (which notes the share it lives on), and a
// favourite on a share that is no longer mounted is mounted again from the remembered
// address before the panel opens it. Without memory and mounter nothing is remembered.
class NetworkShares final : public QObject {
    Q_OBJECT

public:
    explicit NetworkShares(MainWindowViewModel& window);

    void attach(std::shared_ptr<NetworkMountMemory> memory, std::shared_ptr<INetworkMounter> mounter);
    // The general "network_mount_timeout_seconds", read at every use; not a number is an
    // argument error.
    std::chrono::milliseconds mountTimeout() const;
    // Mounts the share a path lived on; true when the path is reachable afterwards.
    Task<bool> tryReconnectAsync(QString path);
    // A panel entered a directory: remembered off the UI thread, nobody waits for it.
    void remember(const QString& path);

private:
    MainWindowViewModel& window_;
    std::shared_ptr<NetworkMountMemory> memory_;
    std::shared_ptr<INetworkMounter> mounter_;
};

} // namespace qb
