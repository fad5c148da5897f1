#pragma once

#include "core/CancellationToken.h"
#include "core/filesystems/IFileSystem.h"

#include <QList>
#include <memory>

namespace qb {

// The chain of contained file systems (archives) a file system sits in, and writing
// that chain back so that the file on the real file system beneath it holds every
// change: a change made inside an archive inside another archive reaches the disk only
// when the inner one has been packed into the outer one's tree and the outer one then
// packed too. Each level written costs one full repack of that level.
class ContainedFileSystems {
public:
    // The file system itself and the contained ones holding it, innermost first; empty
    // when it is contained in nothing.
    static QList<std::shared_ptr<IContainedFileSystem>> chainOf(const FileSystemPtr& fileSystem);
    // Any level of the chain has changes not yet written back.
    static bool hasChanges(const FileSystemPtr& fileSystem);
    // Writes back every changed level, innermost first; the first failure stops it and
    // passes on. Closed levels are left alone.
    static void writeBackChain(const FileSystemPtr& fileSystem, const CancellationToken& token);
};

} // namespace qb
