#pragma once

#include "core/filesystems/FileType.h"

#include <QString>
#include <QtGlobal>
#include <optional>

namespace qb {

// Byte progress of one file: total is that file's size, 0 when unknown.
struct BytesProgress {
    qint64 transferred = 0;
    qint64 total = 0;
    bool operator==(const BytesProgress&) const = default;
    QString toString() const {
        return QStringLiteral("BytesProgress { Transferred = %1, Total = %2 }").arg(transferred).arg(total);
    }
};

// Device and inode: two paths name the same file object when both are equal.
// The inode is 128 bits wide so that no platform's identifier is cut; only the low
// 64 bits are filled on the platforms we know.
struct FileIdentity {
    quint64 device = 0;
    unsigned __int128 id = 0;
    bool operator==(const FileIdentity&) const = default;
    QString toString() const {
        return QStringLiteral("FileIdentity { Device = %1, Id = %2 }").arg(device).arg(quint64(id));
    }
};

enum class FileProbeStatus { Exists = 0, Missing = 1, Unknown = 2 };

// A local status probe, used by the transfer target guard to tell files apart by
// identity rather than by spelling.
struct FileProbe {
    FileProbeStatus status = FileProbeStatus::Unknown;
    FileIdentity identity;
    FileType fileType = FileType::Other;
    quint32 linkCount = 0;

    bool operator==(const FileProbe&) const = default;
    QString toString() const;

    static FileProbe unknown() { return FileProbe{FileProbeStatus::Unknown, {}, FileType::Other, 0}; }
    static FileProbe missing() { return FileProbe{FileProbeStatus::Missing, {}, FileType::Other, 0}; }
    // Probes a local path, following symbolic links or describing the link itself.
    static FileProbe of(const QString& path, bool followLinks);
};

// The verdict on following a symbolic link during a walk: refused when following it
// would copy something into itself or loop; otherwise position is the canonical path
// of the link entry to record among the links entered (absent: nothing to record).
struct FileSystemLinkCheck {
    bool refused = false;
    std::optional<QString> position;
    bool operator==(const FileSystemLinkCheck&) const = default;
};

} // namespace qb
