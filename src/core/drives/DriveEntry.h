#pragma once

#include <QString>
#include <optional>

namespace qb {

// One drive offered to the user: a mounted volume, a cloud folder or (on the drive
// bar) a paired computer. Sizes are absent when they cannot be read. A mount that did
// not answer its check in time is still offered, unavailable and without sizes.
struct DriveEntry {
    QString path;
    QString label;
    QString name;
    std::optional<qint64> totalBytes;
    std::optional<qint64> freeBytes;
    bool isCloud = false;
    bool isAvailable = true;
    // A network file system's mount (NFS, SMB, sshfs...), not a disk of this computer.
    bool isNetwork = false;

    bool operator==(const DriveEntry&) const = default;
    QString toString() const;
};

} // namespace qb
