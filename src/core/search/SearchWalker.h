#pragma once

#include "core/CancellationToken.h"
#include "core/filesystems/EntryDetail.h"
#include "core/filesystems/IFileSystem.h"
#include "core/search/SearchHit.h"

#include <functional>

namespace qb {

// Walks a directory tree of any file system and hands every entry to a sink, one at a
// time, in a fixed order: a directory's entries before any of its subdirectories, and
// the subdirectory listed last entered first (an explicit stack, depth first). Hidden
// entries are always listed; "." and ".." are passed over; an entry the skip test
// names is neither handed on nor entered; a directory that cannot be listed counts as
// empty. Links to directories are entered, except one that leads back to a directory
// on its own path (device and inode on local disks; elsewhere a link whose target text
// names the directory or one above it, and at most maxLinkedDirectoryDepth links
// along one path, since one loop reachable two ways doubles the walk at every level);
// every entry is still handed on.
// On local disks the walk lists with only the facts the caller asks for (EntryDetail;
// SearchMatcher::neededDetail tells a search's): a walk that tests names, types or
// content needs no status call per file. When the listing does need them, directories
// waiting on the stack are listed ahead on a few threads (DirectoryPrefetch) while
// the hits keep this order; without them a listing is a few system calls, and handing
// it between threads would cost more than it saves. Other file systems list in full.
// Memory: the stack of paths and the listings held ahead.
class SearchWalker {
public:
    static constexpr int maxLinkedDirectoryDepth = 40;
    // How many listings the walk's read-ahead holds at most.
    static constexpr int prefetchWindow = 64;

    // Answers true for a path the walk passes over.
    using SkipTest = std::function<bool(const QString& path)>;
    // Answers false to end the walk.
    using HitSink = std::function<bool(const SearchHit& hit)>;

    // Blocks until the tree is walked, the sink says stop, or the token is cancelled
    // (OperationCanceled). An error of the skip test or the sink passes through.
    static void run(const FileSystemPtr& fileSystem, const QString& rootPath, bool recursive,
                    const SkipTest& skip, const HitSink& sink, const CancellationToken& token,
                    EntryDetail detail = EntryDetail::Full);
    // Whether the entries the walk hands on carry their sizes and times: every file
    // system's do, but the local disk's only when detail asks for more than the kind.
    static bool listsSizesAndTimes(const IFileSystem& fileSystem, EntryDetail detail);
};

} // namespace qb
