#pragma once

#include "core/filesystems/FileStamp.h"

#include <QDateTime>
#include <QString>
#include <optional>

namespace qb {

struct FileEntry;

// One state of a file as its file system can tell it: taken when the file is read for
// editing, and compared before a save writes over the file, so that a change another
// program made meanwhile is not lost. A local file gives its FileStamp (device, inode,
// length, modification and status-change times to the nanosecond), which tells a file
// replaced by another of the same length and an older time; other file systems give
// what their status call gives, the size and the modification time when they have one.
struct FileVersion {
    qint64 size = 0;
    std::optional<QDateTime> modified;
    std::optional<FileStamp> stamp;

    // Whether now is still this state as far as the two can tell: the stamps when both
    // have one; else the size and time when both give a time. A file system that gives
    // no time cannot tell, and the answer is then yes.
    bool sameAs(const FileVersion& now) const;

    static FileVersion of(const FileEntry& entry);
    static FileVersion of(const FileStamp& stamp);

    bool operator==(const FileVersion&) const = default;
    QString toString() const;
};

} // namespace qb
