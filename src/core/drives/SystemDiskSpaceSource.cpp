/*
 * Passes each query to DiskSpaceProbe on the calling thread; the shared instance is created on the
 * first call to shared().
 */
#include "core/drives/SystemDiskSpaceSource.h"

#include "core/drives/DiskSpaceProbe.h"

namespace qb {

std::optional<DiskSpaceInfo> SystemDiskSpaceSource::query(const QString& path) {
    return DiskSpaceProbe::query(path);
}

const std::shared_ptr<SystemDiskSpaceSource>& SystemDiskSpaceSource::shared() {
    static const auto instance = std::make_shared<SystemDiskSpaceSource>();
    return instance;
}

} // namespace qb
