#include "app/viewmodels/SystemDriveSource.h"

#include "app/viewmodels/WorkerTask.h"
#include "core/drives/DriveList.h"
#include "core/mounts/MountTable.h"

#include <new>

namespace qb {

Task<std::optional<QList<DriveEntry>>> SystemDriveSource::scanAsync() {
    try {
        auto scan = WorkerTask::run(
            nullptr, CancellationToken::none(), [probe = probe_]() -> std::optional<QList<DriveEntry>> {
                QList<DriveEntry> drives = probe ? DriveList::enumerateLocal(*probe) : DriveList::enumerate();
                // Fills the shared table's cache while we are off the UI thread anyway, so
                // that panels opening these drives get their network answer at once. The
                // lookup resolves the path: a mount that did not answer is left alone.
                for (const DriveEntry& drive : drives) {
                    if (drive.isAvailable)
                        MountTable::shared().isNetworkPath(drive.path);
                }
                return drives;
            });
        std::optional<QList<DriveEntry>> drives = co_await std::move(scan);
        co_return drives;
    } catch (const std::bad_alloc&) {
        throw;
    } catch (...) {
        co_return std::nullopt;
    }
}

} // namespace qb
