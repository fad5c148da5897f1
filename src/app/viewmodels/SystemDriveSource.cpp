#include "app/viewmodels/SystemDriveSource.h"

#include "app/viewmodels/PanelWork.h"
#include "core/drives/DriveList.h"
#include "core/mounts/MountTable.h"

#include <new>

namespace qb {

QCoro::Task<std::optional<QList<DriveEntry>>> SystemDriveSource::scanAsync() {
    try {
        auto scan = PanelWork::run([]() -> std::optional<QList<DriveEntry>> {
            QList<DriveEntry> drives = DriveList::enumerate();
            // Fills the shared table's cache while we are off the UI thread anyway, so
            // that panels opening these drives get their network answer at once.
            for (const DriveEntry& drive : drives)
                MountTable::shared().isNetworkPath(drive.path);
            return drives;
        });
        co_return co_await std::move(scan);
    } catch (const std::bad_alloc&) {
        throw;
    } catch (...) {
        co_return std::nullopt;
    }
}

} // namespace qb
