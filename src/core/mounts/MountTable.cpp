/*
 * Answers mount questions by normalising the path, trying the two cache maps under the mutex, and
 * falling back to the injected lookup. A cache hit takes two steps, path to mount point and mount
 * point to network flag, so many paths on one volume share a flag. A lookup that finds a mount
 * fills both maps. Once cached, an answer is not checked against later mounts until the path map
 * is emptied; describe goes round the cache.
 */
#include "core/mounts/MountTable.h"

#include "core/Exception.h"
#include "core/filesystems/CanonicalPath.h"
#include "core/mounts/MountInfoProvider.h"

namespace qb {

MountTable::MountTable(Lookup mountInfo) : lookup_(std::move(mountInfo)) {
    if (!lookup_)
        throw ArgumentNullException(QStringLiteral("mountInfo"));
}

// C++ initialises a function-local static once even if several threads arrive together, so callers
// share one table and one cache.
MountTable& MountTable::shared() {
    // Never destroyed: a pool thread may still be resolving a path while the program ends,
    // and a table torn down under it corrupted the heap at exit.
    static MountTable* const table = new MountTable(&MountInfoProvider::query);
    return *table;
}

bool MountTable::isNetworkType(const QString& fileSystemType) {
    static const QStringList types = {
        QStringLiteral("9p"),     QStringLiteral("afpfs"),      QStringLiteral("afs"),
        QStringLiteral("cifs"),   QStringLiteral("davfs"),      QStringLiteral("davfs2"),
        QStringLiteral("ftpfs"),  QStringLiteral("fuse.sshfs"), QStringLiteral("nfs"),
        QStringLiteral("nfs4"),   QStringLiteral("smb2"),       QStringLiteral("smb3"),
        QStringLiteral("smbfs"),  QStringLiteral("sshfs"),      QStringLiteral("unc"),
        QStringLiteral("webdav"),
    };
    // The whole name must match, which is why variants such as nfs and nfs4 are listed separately.
    return types.contains(fileSystemType.trimmed().toLower());
}

std::optional<QString> MountTable::normalize(const QString& path) {
    if (path.isEmpty())
        return std::nullopt;
    // fullPath folds "." and "..", drops trailing separators and refuses malformed paths.
    return CanonicalPath::fullPath(path);
}

std::optional<MountTable::Resolved> MountTable::resolve(const QString& normalized) {
    // The lookup may block on a slow volume, so the mutex is taken only after it returns.
    const auto info = lookup_(normalized);
    if (!info)
        return std::nullopt;
    Resolved resolved{info->mountPoint, isNetworkType(info->fileSystemType)};
    std::lock_guard lock(mutex_);
    // With 4,096 paths stored, the next insert first empties the map and then becomes its single
    // entry. The flags stay, since they grow with mount points and not with paths.
    if (mountPoints_.size() >= pathCacheLimit)
        mountPoints_.clear();
    mountPoints_.insert(normalized, resolved.mountPoint);
    networkFlags_.insert(resolved.mountPoint, resolved.network);
    return resolved;
}

std::optional<MountTable::Resolved> MountTable::cachedOrResolved(const QString& normalized) {
    {
        std::lock_guard lock(mutex_);
        const auto point = mountPoints_.constFind(normalized);
        if (point != mountPoints_.constEnd()) {
            // Flags are never dropped, so every cached mount point has one.
            const auto flag = networkFlags_.constFind(*point);
            if (flag != networkFlags_.constEnd())
                return Resolved{*point, *flag};
        }
    }
    // The block above has released the mutex by now; resolve locks it again, and std::mutex is not
    // recursive. Two threads may therefore look up the same new path, and the later insert
    // replaces the earlier.
    return resolve(normalized);
}

bool MountTable::isNetworkPath(const QString& path) {
    const auto normalized = normalize(path);
    if (!normalized)
        return false;
    const auto resolved = cachedOrResolved(*normalized);
    // A path that no mount could be found for counts as local.
    return resolved && resolved->network;
}

std::optional<QString> MountTable::mountPointOf(const QString& path) {
    const auto normalized = normalize(path);
    if (!normalized)
        return std::nullopt;
    const auto resolved = cachedOrResolved(*normalized);
    if (!resolved)
        return std::nullopt;
    return resolved->mountPoint;
}

std::optional<MountInfo> MountTable::describe(const QString& path) {
    const auto normalized = normalize(path);
    if (!normalized)
        return std::nullopt;
    return lookup_(*normalized);
}

bool MountTable::anyNetworkPath(const QStringList& paths) {
    // Stops at the first network path, so later paths are neither looked up nor cached.
    for (const QString& path : paths) {
        if (isNetworkPath(path))
            return true;
    }
    return false;
}

int MountTable::cachedPathCount() const {
    std::lock_guard lock(mutex_);
    return static_cast<int>(mountPoints_.size());
}

} // namespace qb
