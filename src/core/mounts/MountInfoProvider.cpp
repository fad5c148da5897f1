/*
 * Finds the mount that holds a path in four steps: resolve the path, read the kernel's table as
 * raw bytes, parse it into records, and pick the record with the longest matching mount point. No
 * state is kept between calls, so each query reads the table afresh and sees mounts made since the
 * last one. Parsing and picking take their input as arguments, so both also work on text or
 * records from elsewhere.
 */
#include "core/mounts/MountInfoProvider.h"

#include "core/filesystems/LibC.h"
#include "core/filesystems/LocalPath.h"

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

namespace qb {

namespace {

// mountinfo writes space, tab, newline and backslash in paths as \ooo octal escapes.
QByteArray unescape(const QByteArray& field) {
    QByteArray out;
    out.reserve(field.size());
    for (qsizetype i = 0; i < field.size(); ++i) {
        const char c = field[i];
        // A backslash without three octal digits behind it is copied as it stands. In My\040Disk
        // the digits 040 give byte 32, a space, and i jumps past them. Output is not scanned
        // again, so \134040 ends as the text \040.
        if (c == '\\' && i + 3 < field.size()) {
            const QByteArray digits = field.mid(i + 1, 3);
            bool ok = digits.size() == 3;
            for (char d : digits)
                ok = ok && d >= '0' && d <= '7';
            if (ok) {
                out.append(static_cast<char>(digits.toInt(nullptr, 8)));
                i += 3;
                continue;
            }
        }
        out.append(c);
    }
    return out;
}

QByteArray readProcFile(const char* path) {
    // /proc files report size 0, so read until end of file.
    const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return {};
    QByteArray data;
    char buffer[16384];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        // Zero is end of file; an error other than EINTR also ends the loop, and the bytes read so
        // far are returned.
        if (n <= 0)
            break;
        data.append(buffer, n);
    }
    ::close(fd);
    return data;
}

bool holds(const QString& mountPoint, const QString& path) {
    if (mountPoint == QLatin1String("/"))
        return path.startsWith(QLatin1Char('/'));
    // The slash test stops /mnt/nas from holding /mnt/nasty. The index is in range because an
    // unequal path that starts with the mount point must be longer.
    return path == mountPoint ||
           (path.startsWith(mountPoint) && path.at(mountPoint.size()) == QLatin1Char('/'));
}

} // namespace

QList<MountInfo> MountInfoProvider::parseMountInfo(const QByteArray& text) {
    QList<MountInfo> mounts;
    for (const QByteArray& line : text.split('\n')) {
        // id parent major:minor root mount-point options [optional...] - type source super-options
        const QList<QByteArray> fields = line.split(' ');
        // Optional fields vary in number, so type and source are found from the dash. Six fixed
        // fields precede it: in "36 35 98:0 / /mnt/nas rw shared:1 - nfs server:/export rw" it is
        // at index 7, the type at 8 and the source at 9.
        const qsizetype dash = fields.indexOf(QByteArray("-"));
        if (dash < 6 || dash + 2 >= fields.size())
            continue;
        MountInfo info;
        // Unescaping must follow the split, or a space inside a mount point would shift the later
        // fields.
        info.mountPoint = LocalPath::decode(unescape(fields[4]));
        info.fileSystemType = QString::fromUtf8(unescape(fields[dash + 1])).trimmed().toLower();
        info.source = LocalPath::decode(unescape(fields[dash + 2]));
        if (info.mountPoint.isEmpty())
            continue;
        mounts.append(info);
    }
    return mounts;
}

std::optional<MountInfo> MountInfoProvider::find(const QList<MountInfo>& mounts,
                                                 const QString& resolvedPath) {
    std::optional<MountInfo> best;
    for (const MountInfo& mount : mounts) {
        if (!holds(mount.mountPoint, resolvedPath))
            continue;
        // Longer wins; an equal one listed later was mounted over the earlier one.
        if (!best || mount.mountPoint.size() >= best->mountPoint.size())
            best = mount;
    }
    return best;
}

std::optional<MountInfo> MountInfoProvider::query(const QString& path) {
    if (path.isEmpty())
        return std::nullopt;
    const auto resolved = LibC::realPath(path);
    if (!resolved)
        return std::nullopt;
    return find(parseMountInfo(readProcFile("/proc/self/mountinfo")), *resolved);
}

} // namespace qb
