/*
 * Copies a stat result into fixed-width integers for field-by-field comparison, keeping seconds
 * and nanoseconds apart so that no precision of the times is lost.
 */
#include "core/filesystems/FileStamp.h"

#include <sys/stat.h>

namespace qb {

FileStamp FileStamp::of(const struct ::stat& status) {
    FileStamp stamp;
    stamp.device = quint64(status.st_dev);
    stamp.inode = quint64(status.st_ino);
    stamp.length = qint64(status.st_size);
    stamp.modifiedSeconds = qint64(status.st_mtim.tv_sec);
    stamp.modifiedNanoseconds = qint64(status.st_mtim.tv_nsec);
    stamp.changedSeconds = qint64(status.st_ctim.tv_sec);
    stamp.changedNanoseconds = qint64(status.st_ctim.tv_nsec);
    return stamp;
}

} // namespace qb
