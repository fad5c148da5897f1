/*
 * Takes the lock file without holding the mutex and keeps its handle as the mark of ownership,
 * which holds looks for and release gives up.
 */
#include "network/lan/LanServiceOwnership.h"

#include "core/filesystems/FileSystemException.h"
#include "network/lan/LanServiceCore.h"

namespace qb {

bool LanServiceOwnership::tryAcquire() {
    std::optional<FileLock::Handle> handle;
    try {
        handle = FileLock::tryAcquire(core_.lockPath);
    } catch (const std::bad_alloc&) {
        throw;
    } catch (const FileSystemException& e) {
        core_.writeLog(QStringLiteral("service lock unavailable (%1)").arg(e.typeName()));
        return false;
    }
    if (!handle)
        return false;
    std::lock_guard lock(mutex_);
    handle_ = std::move(handle);
    return true;
}

bool LanServiceOwnership::holds() {
    std::lock_guard lock(mutex_);
    return handle_.has_value();
}

void LanServiceOwnership::release() {
    std::optional<FileLock::Handle> handle;
    {
        std::lock_guard lock(mutex_);
        // Swapping empties handle_ under the mutex, while the file is closed only after the mutex
        // is free again.
        handle.swap(handle_);
    }
    // The handle closes the lock file when it goes out of scope here.
}

} // namespace qb
