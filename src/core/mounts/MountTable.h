#pragma once

#include "core/mounts/MountInfo.h"

#include <QHash>
#include <QStringList>
#include <functional>
#include <mutex>
#include <optional>

namespace qb {

// Which mount point holds a path and whether that volume is a network file system.
// Local writes ask it for every directory they write into (large write-through
// buffers on network volumes) and renames ask it before moving, so answers are
// cached: path -> mount point and mount point -> network flag, emptied when the path
// map reaches 4,096 entries. Unresolved paths are not cached, so a directory that
// does not exist yet is asked again next time. The lookup runs outside the lock.
class MountTable {
public:
    using Lookup = std::function<std::optional<MountInfo>(const QString& path)>;

    static constexpr int pathCacheLimit = 4096;

    explicit MountTable(Lookup mountInfo);

    // The process-wide table over MountInfoProvider::query.
    static MountTable& shared();
    static bool isNetworkType(const QString& fileSystemType);

    bool isNetworkPath(const QString& path);
    std::optional<QString> mountPointOf(const QString& path);
    // The lookup on the normalised path, uncached.
    std::optional<MountInfo> describe(const QString& path);
    bool anyNetworkPath(const QStringList& paths);

    // Cached paths, for tests of the emptying rule.
    int cachedPathCount() const;

private:
    struct Resolved {
        QString mountPoint;
        bool network = false;
    };
    static std::optional<QString> normalize(const QString& path);
    std::optional<Resolved> resolve(const QString& normalized);
    // The cached answer, else the lookup (which fills the cache).
    std::optional<Resolved> cachedOrResolved(const QString& normalized);

    Lookup lookup_;
    mutable std::mutex mutex_;
    QHash<QString, QString> mountPoints_;
    QHash<QString, bool> networkFlags_;
};

} // namespace qb
