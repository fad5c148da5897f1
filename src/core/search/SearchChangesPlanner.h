#pragma once

#include "core/CancellationToken.h"
#include "core/Progress.h"
#include "core/filesystems/IFileSystem.h"
#include "core/search/SearchChangeItem.h"

#include <QList>

namespace qb {

// Plans the copy of changed files into a destination directory: for each file, in
// order, the path it would get below the destination root, whether its directory
// exists and whether a file is already there. Two or three queries per file, one
// after another. A relative path holding a "." or ".." part is refused: the plan must
// never point outside the destination root.
class SearchChangesPlanner {
public:
    static QList<SearchChangeCopyPlanItem> build(const QList<SearchChangeItem>& changes,
                                                 const FileSystemPtr& destinationFileSystem,
                                                 const QString& destinationRoot,
                                                 const ProgressSink<SearchChangesPlanProgress>& progress,
                                                 const CancellationToken& token);
    // Splits at "/" (and at the file system's own separator) and joins each non-empty
    // part below the root; no parts give the root. InvalidDataException for "." or "..".
    static QString destinationPathForRelative(const IFileSystem& destinationFileSystem,
                                              const QString& destinationRoot, const QString& relativePath);
    // An empty path counts as existing; not found is false; other errors pass through.
    static bool destinationDirectoryExists(IFileSystem& fileSystem, const QString& path,
                                           const CancellationToken& token);
    // True for anything but a directory (or a link to one) at path. After an unexpected
    // error of the status call, asks again through exists and isDirectory.
    static bool destinationFileExists(IFileSystem& fileSystem, const QString& path,
                                      const CancellationToken& token);
};

} // namespace qb
