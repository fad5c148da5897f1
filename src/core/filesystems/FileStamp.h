#pragma once

#include <QtGlobal>

struct stat;

namespace qb {

// What tells one state of a local file from another without reading it: the device and
// inode (a file replaced by another has new ones), the length, and the modification and
// status-change times to the nanosecond. The status-change time is the one a copy that
// keeps times (cp -p, rsync -t) cannot set, so a file overwritten with content of the
// same length and time still differs.
struct FileStamp {
    quint64 device = 0;
    quint64 inode = 0;
    qint64 length = 0;
    qint64 modifiedSeconds = 0;
    qint64 modifiedNanoseconds = 0;
    qint64 changedSeconds = 0;
    qint64 changedNanoseconds = 0;

    static FileStamp of(const struct ::stat& status);
    bool operator==(const FileStamp&) const = default;
};

} // namespace qb
