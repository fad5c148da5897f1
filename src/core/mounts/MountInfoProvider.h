#pragma once

#include "core/mounts/MountInfo.h"

#include <QByteArray>
#include <QList>
#include <optional>

namespace qb {

// The volume record of a local path. On Linux the kernel's per-process mount table
// (/proc/self/mountinfo) is the only place that names mount points and sources, so a
// query resolves the path, reads the table and takes the innermost mount point that
// holds it; the last of several mounts on one point is the visible one.
class MountInfoProvider {
public:
    // Nothing when the path cannot be resolved or no mount holds it.
    static std::optional<MountInfo> query(const QString& path);

    // The entries of mountinfo text in table order; malformed lines are skipped.
    static QList<MountInfo> parseMountInfo(const QByteArray& text);
    // The mount that holds an absolute, resolved path among the given entries.
    static std::optional<MountInfo> find(const QList<MountInfo>& mounts, const QString& resolvedPath);
};

} // namespace qb
