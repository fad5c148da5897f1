#pragma once

#include "core/CancellationToken.h"
#include "core/Progress.h"
#include "core/compare/DirectorySyncPlan.h"
#include "core/filesystems/IFileSystem.h"

#include <QDateTime>
#include <QSet>
#include <optional>

namespace qb {

// Turns the paths a user selected in a compare result into plans, changing nothing:
// which side's entry is copied to the other (the newer file by whole seconds; an entry
// on one side only goes over), and which entries a deletion removes. Paths are taken
// shallow first, so a directory copied or deleted whole brings its selected
// descendants along without a query of their own. A deletion never reaches through a
// symbolic link: a link is removed as itself and covers the paths below it, and a
// selected path whose parent chain below the root passes through a link is left out.
// A relative path with a "." or ".." part ends the planning with an error, so no plan
// points outside the roots. Costs two status queries per path to synchronise, one per
// path to delete plus one per parent directory not yet known.
class DirectorySynchronizer {
public:
    static DirectorySyncPlan planSync(const FileSystemPtr& leftFs, const QString& leftRoot,
                                      const FileSystemPtr& rightFs, const QString& rightRoot,
                                      const QStringList& relativePaths,
                                      const ProgressSink<DirectoryPlanProgress>& progress,
                                      const CancellationToken& token);
    static DirectoryDeletePlan planDelete(const FileSystemPtr& fs, const QString& root,
                                          const QStringList& relativePaths,
                                          const ProgressSink<DirectoryPlanProgress>& progress,
                                          const CancellationToken& token);

    // The root joined with each non-empty "/" part; InvalidDataException for "." or "..".
    static QString fullPath(const IFileSystem& fs, const QString& root, const QString& relativePath);
    static bool isSameOrUnderAny(const QString& relativePath, const QSet<QString>& roots) {
        return isUnderAny(relativePath, roots, true);
    }
    static bool isUnderAny(const QString& relativePath, const QSet<QString>& set, bool includeSelf);
    // Without duplicates, by depth ("/" count), then ordinally.
    static QStringList shallowFirst(const QStringList& relativePaths);
    // Whole seconds of the instant, rounded down.
    static std::optional<qint64> wholeSeconds(const std::optional<QDateTime>& time);
};

} // namespace qb
