#pragma once

#include <QString>
#include <optional>

namespace qb {

// Turns the mount source of a network volume into the URL that mounts it again:
// //server/share of an SMB volume becomes smb://server/share, server:/export of
// an NFS volume nfs://server/export. Types without a scheme have no URL.
class NetworkMountUrl {
public:
    static std::optional<QString> fromSource(const QString& source, const QString& fileSystemType);
};

} // namespace qb
