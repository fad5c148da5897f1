/*
 * Walks outward from a file system through sourceFileSystem() to collect the contained levels
 * around it, then asks them for changes or writes them back from the inside out.
 */
#include "core/filesystems/ContainedFileSystems.h"

namespace qb {

QList<std::shared_ptr<IContainedFileSystem>> ContainedFileSystems::chainOf(const FileSystemPtr& fileSystem) {
    QList<std::shared_ptr<IContainedFileSystem>> chain;
    // A null pointer or a file system of another kind casts to null, which ends the walk.
    for (auto level = std::dynamic_pointer_cast<IContainedFileSystem>(fileSystem); level;
         level = std::dynamic_pointer_cast<IContainedFileSystem>(level->sourceFileSystem()))
        chain.append(level);
    return chain;
}

bool ContainedFileSystems::hasChanges(const FileSystemPtr& fileSystem) {
    for (const std::shared_ptr<IContainedFileSystem>& level : chainOf(fileSystem)) {
        if (!level->isClosed() && level->isChanged())
            return true;
    }
    return false;
}

void ContainedFileSystems::writeBackChain(const FileSystemPtr& fileSystem, const CancellationToken& token) {
    // Each level is asked only after the one inside it was written into it.
    for (const std::shared_ptr<IContainedFileSystem>& level : chainOf(fileSystem)) {
        // Cancelling between levels leaves the inner ones already written back.
        token.throwIfCancelled();
        if (!level->isClosed())
            level->writeBack(token);
    }
}

} // namespace qb
