/*
 * Remounts a remembered network share on demand and records visited directories for that purpose.
 * tryReconnectAsync() looks up the share's address, mounts it on a worker, then checks the wanted
 * directory, reporting progress in the window's status line. remember() feeds the same memory from
 * a detached worker. Both do nothing until attach() has supplied what they need.
 */
#include "app/viewmodels/NetworkShares.h"
#include "app/viewmodels/MainWindowViewModelParts.h"
#include "app/viewmodels/PanelNavigation.h"

#include "app/viewmodels/MainWindowViewModel.h"
#include "app/viewmodels/WorkerTask.h"
#include "core/Exception.h"
#include "core/loc/Loc.h"
#include "core/mounts/NetworkMountMemory.h"
#include "core/platform/INetworkMounter.h"

#include <QPointer>
#include <qcoro/qcorofuture.h>

#include <cmath>

namespace qb {

NetworkShares::NetworkShares(MainWindowViewModel& window) : QObject(&window), window_(window) {}

void NetworkShares::attach(std::shared_ptr<NetworkMountMemory> memory,
                           std::shared_ptr<INetworkMounter> mounter) {
    memory_ = std::move(memory);
    mounter_ = std::move(mounter);
}

std::chrono::milliseconds NetworkShares::mountTimeout() const {
    const double seconds = window_.settings().general.networkMountTimeoutSeconds;
    // Checked first because std::max(0.0, NaN) yields 0.0, which would turn a broken setting into
    // a zero time-out. Negative values do become 0, and 2.5 seconds gives 2500 ms.
    if (std::isnan(seconds))
        throw ArgumentException(QStringLiteral("networkMountTimeoutSeconds"),
                                QStringLiteral("The time-out is not a number."));
    return std::chrono::milliseconds(std::llround(std::max(0.0, seconds) * 1000));
}

// The path is taken by value because the coroutine still needs it after suspending, when a
// caller's string may be gone.
Task<bool> NetworkShares::tryReconnectAsync(QString path) {
    // Local copies keep the pair in use alive if attach() replaces the members during a wait.
    const std::shared_ptr<NetworkMountMemory> memory = memory_;
    const std::shared_ptr<INetworkMounter> mounter = mounter_;
    if (!memory || !mounter)
        co_return false;
    const std::optional<QString> url = memory->urlFor(path);
    if (!url)
        co_return false;
    window_.showStatus(
        Loc::tr(QStringLiteral("status.network_mount_connecting"), {{QStringLiteral("url"), *url}}), 0);
    const QString address = *url;
    auto mounting = WorkerTask::run(this, CancellationToken::none(), [mounter, address] {
        try {
            return mounter->mount(address, CancellationToken::none());
        } catch (const std::exception&) {
            // A failed mount is reported below like an unreachable share.
            return false;
        }
    });
    const bool mounted = co_await std::move(mounting);
    bool reachable = false;
    // A successful mount does not prove that this directory still exists on the share, so the path
    // itself is tested before reporting success.
    if (mounted) {
        auto checking = window_.parts().navigation->localDirectoryExistsAsync(path);
        reachable = co_await std::move(checking);
    }
    if (!reachable) {
        window_.showStatus(
            Loc::tr(QStringLiteral("status.network_mount_failed"), {{QStringLiteral("url"), address}}), 5);
        co_return false;
    }
    window_.clearStatus();
    co_return true;
}

void NetworkShares::remember(const QString& path) {
    if (const std::shared_ptr<NetworkMountMemory> memory = memory_) {
        // Nobody waits for it: the task is dropped, the work runs to its end.
        auto remembering = WorkerTask::run(nullptr, CancellationToken::none(), [memory, path] {
            try {
                memory->remember(path);
            } catch (const std::exception&) {
                // Remembering is a convenience for the next reconnect; the panel already
                // shows the directory, so a failed write changes nothing the user sees.
            }
            return true;
        });
        Q_UNUSED(remembering);
    }
}

} // namespace qb
