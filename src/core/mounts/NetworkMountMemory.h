#pragma once

#include "core/mounts/MountTable.h"

#include <QMap>
#include <memory>
#include <mutex>

namespace qb {

// Remembers, per mount point, the URL of every network volume the user has browsed,
// in "network-mounts.toml", so that a later visit to a path on a volume that has gone
// away can mount it again. Loaded once when made; from then on entries are only
// added or changed, and every change rewrites the whole file (atomically, owner-only)
// under the memory's lock. Nothing here fails for file-system reasons: a damaged file
// loads as far as it can, a failed save keeps the entry in memory.
class NetworkMountMemory {
public:
    static constexpr const char* fileName = "network-mounts.toml";

    // An empty path is an argument error naming "filePath"; no lookup means
    // MountInfoProvider::query.
    explicit NetworkMountMemory(QString filePath, MountTable::Lookup mountInfo = {});
    // The memory over configDirectory/network-mounts.toml.
    static std::unique_ptr<NetworkMountMemory> createDefault(const QString& configDirectory);

    const QString& filePath() const { return filePath_; }
    void remember(const QString& path);
    // The URL of the longest remembered mount point that holds the path.
    std::optional<QString> urlFor(const QString& path) const;

private:
    void load();
    void saveLocked();

    QString filePath_;
    MountTable::Lookup lookup_;
    mutable std::mutex mutex_;
    QMap<QString, QString> urls_;
};

} // namespace qb
