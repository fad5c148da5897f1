/*
 * Answers questions about a path through LibC's stat and lstat calls, and turns user and group
 * numbers into names. The path queries keep no state: each makes one call into a zeroed structure,
 * and a failure gives a default result or, in identify, a missing or unknown probe. ownerName and
 * groupName go through one process-wide cache each and run lookupName only for a number the cache
 * does not hold yet.
 */
#include "core/filesystems/UnixFileStatus.h"

#include "core/filesystems/LibC.h"

#include <QHash>
#include <cerrno>
#include <grp.h>
#include <limits>
#include <mutex>
#include <pwd.h>
#include <shared_mutex>
#include <sys/stat.h>
#include <vector>

namespace qb {

namespace {

// Entries are not removed or refreshed, so a number that once fell back to its digits keeps them
// until the process ends.
class NameCache {
public:
    // Returns a copy made while a lock is held, so a later insert that rehashes the table cannot
    // disturb the caller. The lookup runs with no lock held: a slow one delays only its own
    // caller, not readers of other numbers.
    QString get(quint32 number, const std::function<QString()>& lookup) {
        {
            std::shared_lock lock(mutex_);
            auto it = names_.constFind(number);
            if (it != names_.constEnd())
                return *it;
        }
        // Two threads may both look up a new number; one answer stays.
        QString name = lookup();
        std::unique_lock lock(mutex_);
        return *names_.insert(number, name);
    }

private:
    std::shared_mutex mutex_;
    QHash<quint32, QString> names_;
};

NameCache& users() {
    static NameCache cache;
    return cache;
}

NameCache& groups() {
    static NameCache cache;
    return cache;
}

// The mask drops the permission bits: 0100644 becomes 0100000, a regular file. Sockets, pipes and
// devices end up as Other. Symlink can come only from an lstat result, since stat reports the
// link's target.
FileType typeFromMode(quint32 mode) {
    switch (mode & S_IFMT) {
    case S_IFDIR:
        return FileType::Directory;
    case S_IFREG:
        return FileType::File;
    case S_IFLNK:
        return FileType::Symlink;
    default:
        return FileType::Other;
    }
}

} // namespace

UnixFileStatus::Status UnixFileStatus::tryStat(const QString& path) {
    struct ::stat st {};
    if (LibC::stat(path, &st) != 0)
        return {};
    return {true, static_cast<quint32>(st.st_mode), static_cast<quint32>(st.st_uid),
            static_cast<quint32>(st.st_gid)};
}

UnixFileStatus::Blocks UnixFileStatus::tryStatBlocks(const QString& path) {
    struct ::stat st {};
    if (LibC::stat(path, &st) != 0)
        return {};
    return {true, static_cast<qint64>(st.st_blocks)};
}

FileProbe UnixFileStatus::identify(const QString& path, bool followLinks) {
    struct ::stat st {};
    // For a link whose target is gone, stat fails with ENOENT and the probe says missing, while
    // lstat finds the link itself.
    const int rc = followLinks ? LibC::stat(path, &st) : LibC::lstat(path, &st);
    if (rc != 0) {
        // Read at once, before another call can overwrite errno.
        const int error = errno;
        // These two errors mean that nothing exists at the path. Others, such as EACCES, leave
        // that open, so the answer is unknown.
        return error == ENOENT || error == ENOTDIR ? FileProbe::missing() : FileProbe::unknown();
    }
    if (st.st_ino == 0)
        return FileProbe::unknown();
    const auto links = static_cast<unsigned long long>(st.st_nlink);
    FileProbe probe;
    probe.status = FileProbeStatus::Exists;
    probe.identity = FileIdentity{static_cast<quint64>(st.st_dev), static_cast<unsigned __int128>(st.st_ino)};
    probe.fileType = typeFromMode(st.st_mode);
    // Clamped, not cut: a plain cast would turn 4294967297 links into 1.
    probe.linkCount = links > std::numeric_limits<quint32>::max() ? std::numeric_limits<quint32>::max()
                                                                  : static_cast<quint32>(links);
    return probe;
}

QString UnixFileStatus::lookupName(quint32 number, const EntryLookup& lookup) {
    constexpr size_t maxBuffer = 1024 * 1024;
    std::vector<char> buffer(1024);
    for (;;) {
        const char* name = nullptr;
        const int rc = lookup(number, buffer.data(), buffer.size(), &name);
        if (rc == ERANGE) {
            // The sizes tried are 1, 4, 16, 64, 256 and 1024 KiB. ERANGE at the last one ends the
            // loop, and the digits are returned.
            if (buffer.size() * 4 > maxBuffer)
                break;
            buffer.assign(buffer.size() * 4, 0);
            continue;
        }
        // The name may point into buffer, so it is copied into a QString before the buffer goes
        // away.
        if (rc == 0 && name && *name)
            return QString::fromUtf8(name);
        break;
    }
    return QString::number(number);
}

QString UnixFileStatus::ownerName(quint32 uid) {
    return users().get(uid, [uid] {
        return lookupName(uid, [](quint32 n, char* buffer, size_t size, const char** name) {
            // The entry dies with this lambda, but the name it points to lies in the caller's
            // buffer and outlives it.
            struct ::passwd entry {};
            struct ::passwd* result = nullptr;
            const int rc = LibC::getPasswordEntry(n, &entry, buffer, size, &result);
            *name = rc == 0 && result ? result->pw_name : nullptr;
            return rc;
        });
    });
}

QString UnixFileStatus::groupName(quint32 gid) {
    return groups().get(gid, [gid] {
        return lookupName(gid, [](quint32 n, char* buffer, size_t size, const char** name) {
            struct ::group entry {};
            struct ::group* result = nullptr;
            // A group's member list has to fit in the buffer too, so a large group can need
            // several rounds although only its name is used.
            const int rc = LibC::getGroupEntry(n, &entry, buffer, size, &result);
            *name = rc == 0 && result ? result->gr_name : nullptr;
            return rc;
        });
    });
}

} // namespace qb
