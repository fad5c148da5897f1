/*
 * Captures a file's owner, group, mode bits and extended attributes by path, and later puts them
 * on another file through its descriptor. One step fills the object from a status the caller
 * already has plus the attribute list; the other makes the receiving file match and reads its
 * status back to confirm it. Both list attributes through the same template, handed a path call or
 * a descriptor call. An attribute that cannot be read marks the whole identity, which then refuses
 * to be applied before the receiving file is touched.
 */
#include "core/filesystems/LocalFileIdentity.h"

#include <cerrno>
#include <cstring>
#include <optional>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

namespace qb {

namespace {

// Skipped on both sides: it is never recorded, and one already on the receiving file is neither
// removed nor set.
const QByteArray capabilities("security.capability");

// The attribute names of a file (a NUL-separated list from the kernel); none where the
// file system keeps no attributes. False when the list cannot be read.
template <typename List> bool namesOf(List list, std::vector<QByteArray>* names) {
    names->clear();
    // The size is asked first and the list read second, so it can grow in between; after eight
    // such rounds the result is false.
    for (int attempt = 0; attempt < 8; ++attempt) {
        const ssize_t size = list(nullptr, 0);
        if (size < 0)
            return errno == ENOTSUP || errno == EOPNOTSUPP;
        if (size == 0)
            return true;
        QByteArray buffer(qsizetype(size), Qt::Uninitialized);
        const ssize_t got = list(buffer.data(), size_t(buffer.size()));
        if (got < 0 && errno == ERANGE)
            continue; // grew meanwhile
        if (got < 0)
            return false;
        // Runs to got, as the list may have shrunk since its size was asked. "user.a\0user.b\0"
        // gives got = 14: names start at 0 and 7, and at = 14 ends the loop.
        for (qsizetype at = 0; at < got;) {
            const qsizetype end = buffer.indexOf('\0', at);
            const qsizetype stop = end < 0 ? got : end;
            if (stop > at)
                names->push_back(buffer.mid(at, stop - at));
            at = stop + 1;
        }
        return true;
    }
    return false;
}

// On an empty result the caller reads errno to tell a vanished attribute from an unreadable one.
std::optional<QByteArray> valueOf(const QByteArray& path, const QByteArray& name) {
    for (int attempt = 0; attempt < 8; ++attempt) {
        const ssize_t size = ::lgetxattr(path.constData(), name.constData(), nullptr, 0);
        if (size < 0)
            return std::nullopt;
        QByteArray value(qsizetype(size), Qt::Uninitialized);
        const ssize_t got =
            ::lgetxattr(path.constData(), name.constData(), value.data(), size_t(value.size()));
        if (got < 0 && errno == ERANGE)
            continue;
        if (got < 0)
            return std::nullopt;
        value.truncate(qsizetype(got));
        return value;
    }
    return std::nullopt;
}

} // namespace

LocalFileIdentity LocalFileIdentity::of(const QByteArray& path, const struct ::stat& status) {
    LocalFileIdentity identity;
    identity.owner_ = status.st_uid;
    identity.group_ = status.st_gid;
    // Drops the file type and keeps twelve bits: 0104755 becomes 04755.
    identity.mode_ = status.st_mode & 07777;
    std::vector<QByteArray> names;
    if (!namesOf([&](char* list, size_t size) { return ::llistxattr(path.constData(), list, size); },
                 &names)) {
        identity.unreadable_ = true;
        return identity;
    }
    for (const QByteArray& name : names) {
        if (name == capabilities)
            continue;
        std::optional<QByteArray> value = valueOf(path, name);
        if (!value) {
            // Gone since it was listed: not part of the file any more.
            if (errno == ENODATA)
                continue;
            identity.unreadable_ = true;
            continue;
        }
        identity.attributes_.emplace_back(name, std::move(*value));
    }
    return identity;
}

bool LocalFileIdentity::applyTo(int fd) const {
    if (unreadable_)
        return false;
    struct ::stat current {};
    if (::fstat(fd, &current) != 0)
        return false;
    // Skipped when both already match, so a process without the right to change owners can still
    // succeed.
    if ((current.st_uid != owner_ || current.st_gid != group_) && ::fchown(fd, owner_, group_) != 0)
        return false;
    // What the new file was given and the old one lacks (an ACL inherited from the folder's
    // default ACL, a label of the security module) goes first.
    std::vector<QByteArray> present;
    if (!namesOf([&](char* list, size_t size) { return ::flistxattr(fd, list, size); }, &present))
        return false;
    for (const QByteArray& name : present) {
        if (name == capabilities)
            continue;
        bool kept = false;
        for (const auto& attribute : attributes_)
            kept = kept || attribute.first == name;
        // ENODATA means the attribute has already gone, which is the state wanted.
        if (!kept && ::fremovexattr(fd, name.constData()) != 0 && errno != ENODATA)
            return false;
    }
    for (const auto& [name, value] : attributes_) {
        if (::fsetxattr(fd, name.constData(), value.constData(), size_t(value.size()), 0) != 0)
            return false;
    }
    // The second fstat refreshes current, so the comparison below sees what the kernel kept.
    if (::fchmod(fd, mode_) != 0 || ::fstat(fd, &current) != 0)
        return false;
    return current.st_uid == owner_ && current.st_gid == group_ && (current.st_mode & 07777) == mode_;
}

} // namespace qb
