#pragma once

#include "core/filesystems/FileSystemValues.h"

#include <QString>
#include <functional>

namespace qb {

// What the platform's file API does not give: mode bits, owner and group numbers,
// allocated blocks, device, inode and link count of a path, and owner and group
// names through a process-wide cache. Nothing here raises for a missing or
// unreadable path: queries report failure, probes say missing or unknown, names
// fall back to their digits.
class UnixFileStatus {
public:
    struct Status {
        bool ok = false;
        quint32 mode = 0;
        quint32 uid = 0;
        quint32 gid = 0;
    };
    struct Blocks {
        bool ok = false;
        qint64 blocks = 0; // allocated 512-byte blocks
    };

    // The user or group lookup: (number, buffer, size, name out) -> 0 or an errno.
    // ERANGE asks for a larger buffer. A success that leaves the name null means
    // "no such entry".
    using EntryLookup = std::function<int(quint32 number, char* buffer, size_t size, const char** name)>;

    static Status tryStat(const QString& path);
    static Blocks tryStatBlocks(const QString& path);
    static FileProbe identify(const QString& path, bool followLinks);
    static QString ownerName(quint32 uid);
    static QString groupName(quint32 gid);
    // The uncached lookup behind both names: grows the buffer from 1 KiB by four up
    // to 1 MiB on ERANGE; any failure gives the number in decimal digits.
    static QString lookupName(quint32 number, const EntryLookup& lookup);
};

} // namespace qb
