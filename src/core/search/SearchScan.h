#pragma once

#include "core/CancellationToken.h"
#include "core/filesystems/IFileSystem.h"
#include "core/search/SearchHit.h"
#include "core/search/SearchMatcher.h"
#include "core/search/SearchWalker.h"

#include <functional>

namespace qb {

// One search: the walk (SearchWalker, with the detail the matcher needs) and the
// matcher's test of every entry it hands on, the finds reaching the sink in the walk's
// order. The content test is where a search spends its time: every candidate file is
// opened, read and closed. On local disks those tests therefore run on a few threads
// of the scan's own, up to window files ahead of the finds already handed on, while the
// walk goes on listing; a find is held until every entry before it has been decided,
// so the sink sees exactly what, and in what order, a test of one entry after the other
// gives. Elsewhere (one connection per file system) the tests run on the walk's thread.
// The threads start with the first file whose content is tested and end with the run;
// memory: the walk's, and at most window entries waiting for their test.
class SearchScan {
public:
    static constexpr int threadCount = 3;
    static constexpr int window = 256;

    using Found = std::function<void(const SearchHit& hit)>;

    // Blocks until the tree is walked or the token is cancelled (OperationCanceled). An
    // error of the skip test or the sink passes through; a file whose content cannot be
    // read does not match.
    static void run(const FileSystemPtr& fileSystem, const QString& rootPath, const SearchMatcher& matcher,
                    const SearchWalker::SkipTest& skip, const Found& found, const CancellationToken& token);
};

} // namespace qb
