/*
 * Turns names in a directory into FileEntry values, and opens, fills and removes files by
 * descriptor. A listing reads the names first, then passes each one with the directory's
 * descriptor to an entry builder. The two cheaper builders rely on the type the directory stream
 * gave; where that is not enough, one returns nothing and leaves the full form to its caller,
 * while the other calls it itself. Failed system calls are mostly reported from errno together
 * with a path, so errno has to be used or saved before another call can change it.
 */
#include "core/filesystems/LocalFileIo.h"

#include "core/filesystems/FileSystemException.h"
#include "core/filesystems/LocalErrors.h"
#include "core/filesystems/LocalPath.h"
#include "core/filesystems/UnixFileStatus.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <memory>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace qb {

namespace {

// The errors that mean a link leads nowhere: a missing target, a non-directory in its path, or a
// loop. buildEntry leaves such links out quietly, while other errors are thrown unless the caller
// asked for the reason.
bool isLinkNotReachable(int error) {
    return error == ENOENT || error == ENOTDIR || error == ELOOP;
}

} // namespace

LocalFileIo::PageBuffer::PageBuffer(size_t size) : size_(size) {
    // A zero size allocates nothing: data() is then null and empty() is true.
    if (size == 0)
        return;
    // A size of 5000 is rounded up to 8192 for the allocation, while size_ stays 5000, so callers
    // never see the padding.
    constexpr size_t page = 4096;
    // aligned_alloc wants a whole number of alignments.
    bytes_.reset(static_cast<char*>(std::aligned_alloc(page, (size + page - 1) / page * page)));
    if (!bytes_)
        throw std::bad_alloc();
}

// Memory from aligned_alloc has to go back through free; the default deleter of unique_ptr would
// use delete.
void LocalFileIo::PageBuffer::Free::operator()(char* bytes) const {
    std::free(bytes);
}

// Drops any error of close, as the destructor and move assignment need. Setting -1 makes a second
// call do nothing.
void LocalFileIo::Descriptor::reset() {
    if (fd_ >= 0)
        ::close(fd_);
    fd_ = -1;
}

// The descriptor is released first, so the destructor does not close the same number again when
// this throws; by then it could belong to another file. EINTR is not a failure here, because Linux
// has already let the descriptor go.
void LocalFileIo::Descriptor::close(const QString& path) {
    const int fd = release();
    if (fd >= 0 && ::close(fd) != 0 && errno != EINTR)
        LocalErrors::throwErrno(errno, path);
}

QString LocalFileIo::permissionText(quint32 mode) {
    // One shared string per mode: a listing of a million entries would otherwise hold a
    // million copies of a handful of texts.
    static const std::array<QString, 512> texts = [] {
        static const char letters[] = "rwxrwxrwx";
        std::array<QString, 512> made;
        for (quint32 bits = 0; bits < 512; ++bits) {
            QString text(9, QLatin1Char('-'));
            for (int i = 0; i < 9; ++i) {
                // Bit 0400 belongs to the first letter and 0001 to the last: 0640 sets positions
                // 0, 1 and 3, giving "rw-r-----".
                if (bits & (0400u >> i))
                    text[i] = QLatin1Char(letters[i]);
            }
            made[bits] = text;
        }
        return made;
    }();
    // The mask keeps the index below 512 and ignores file type, set-ID and sticky bits, so 04755
    // reads "rwxr-xr-x".
    return texts[mode & 0777u];
}

QDateTime LocalFileIo::modifiedOf(const struct ::stat& st) {
    // Nanoseconds are cut, not rounded: 10 s and 1,999,999 ns give 10,001 ms.
    const qint64 msecs = qint64(st.st_mtim.tv_sec) * 1000 + st.st_mtim.tv_nsec / 1000000;
    return QDateTime::fromMSecsSinceEpoch(msecs, Qt::LocalTime);
}

std::optional<FileEntry> LocalFileIo::buildEntry(int dirFd, const QByteArray& name,
                                                 const QString& displayName, const QString& path,
                                                 UnreachableLink* unreachable, bool withTime) {
    struct ::stat self {};
    if (::fstatat(dirFd, name.constData(), &self, AT_SYMLINK_NOFOLLOW) != 0)
        LocalErrors::throwErrno(errno, path);

    FileEntry entry;
    entry.name = displayName;
    entry.path = path;
    entry.isHidden = displayName.startsWith(QLatin1Char('.'));

    // self describes the name, facts what the entry reports. They differ only for a link whose
    // target is reached: its size, time, permissions and owner are then the target's.
    struct ::stat facts = self;
    bool isLink = false;
    if (S_ISLNK(self.st_mode)) {
        // readlinkat adds no NUL and cuts a long text silently, so a completely filled buffer may
        // hold only part of it. One spare byte avoids that doubt: a 10-byte target read into 11
        // bytes returns 10 and skips the loop. Where the status gives no size, 256 is the start,
        // doubled as needed.
        std::vector<char> buffer(size_t(self.st_size > 0 ? self.st_size + 1 : 256));
        ssize_t length = ::readlinkat(dirFd, name.constData(), buffer.data(), buffer.size());
        while (length >= 0 && size_t(length) == buffer.size()) {
            buffer.resize(buffer.size() * 2);
            length = ::readlinkat(dirFd, name.constData(), buffer.data(), buffer.size());
        }
        if (length >= 0) {
            isLink = true;
            entry.linkTarget = LocalPath::decode(buffer.data(), length);
            if (::fstatat(dirFd, name.constData(), &facts, 0) != 0) {
                // Saved at once, since the steps before the throw may change errno.
                const int error = errno;
                if (unreachable) {
                    *unreachable = UnreachableLink{error, *entry.linkTarget};
                    return std::nullopt;
                }
                if (isLinkNotReachable(error))
                    return std::nullopt;
                LocalErrors::throwErrno(error, path);
            }
        }
    }

    const bool isDir = S_ISDIR(facts.st_mode);
    entry.size = isDir ? 0 : qint64(facts.st_size);
    if (withTime)
        entry.modified = modifiedOf(facts);
    // Tested before the directory case, because facts already describes the target: a link to a
    // folder would otherwise be listed as a folder.
    if (isLink) {
        entry.fileType = FileType::Symlink;
        entry.targetIsDir = isDir;
    } else if (isDir) {
        entry.fileType = FileType::Directory;
    } else if (S_ISREG(facts.st_mode)) {
        entry.fileType = FileType::File;
    } else if (S_ISLNK(facts.st_mode)) {
        // Reached when the link's text could not be read: the entry is still a link, with its own
        // facts and no target.
        entry.fileType = FileType::Symlink;
    } else {
        entry.fileType = FileType::Other;
    }
    entry.permissions = permissionText(facts.st_mode);
    entry.owner = UnixFileStatus::ownerName(facts.st_uid);
    entry.group = UnixFileStatus::groupName(facts.st_gid);
    return entry;
}

std::optional<FileEntry> LocalFileIo::buildSizeEntry(int dirFd, const Name& name, const QString& displayName,
                                                     const QString& path) {
    FileType type;
    qint64 size = 0;
    // The stream's word is enough for a directory, which gets size 0 without any system call.
    if (name.type == DT_DIR) {
        type = FileType::Directory;
    } else if (name.type == DT_REG) {
        struct ::statx facts {};
        if (::statx(dirFd, name.bytes.constData(), AT_SYMLINK_NOFOLLOW | AT_NO_AUTOMOUNT,
                    STATX_TYPE | STATX_SIZE, &facts) != 0) {
            // Removed or replaced meanwhile, or refused: the full path reports it.
            return std::nullopt;
        }
        // stx_mask says which fields were really filled in; without this test a size that was not
        // supplied would pass for 0. The type is checked again because the name may have been
        // replaced since the directory was read.
        if ((facts.stx_mask & (STATX_TYPE | STATX_SIZE)) != (STATX_TYPE | STATX_SIZE) ||
            !S_ISREG(facts.stx_mode))
            return std::nullopt;
        type = FileType::File;
        size = qint64(facts.stx_size);
    } else {
        return std::nullopt;
    }
    FileEntry entry;
    entry.name = displayName;
    entry.path = path;
    entry.size = size;
    entry.fileType = type;
    entry.isHidden = displayName.startsWith(QLatin1Char('.'));
    return entry;
}

std::optional<FileEntry> LocalFileIo::buildLeanEntry(int dirFd, const Name& name, const QString& displayName,
                                                     const QString& path, EntryDetail detail) {
    if (detail == EntryDetail::Full)
        return buildEntry(dirFd, name.bytes, displayName, path);
    // Links and names the stream gave no type for take the full way, then drop what
    // was not asked for, so that every level answers alike.
    const auto trimmed = [&]() -> std::optional<FileEntry> {
        // Kind skips the time here already, so its costly conversion to local time is never made.
        auto full = buildEntry(dirFd, name.bytes, displayName, path, nullptr, detail != EntryDetail::Kind);
        if (!full)
            return full;
        full->permissions.clear();
        full->owner.clear();
        full->group.clear();
        if (detail == EntryDetail::Kind) {
            full->size = 0;
            full->modified.reset();
        } else if (full->modified) {
            // buildEntry gives local time; the same instant in UTC matches the entries built
            // below.
            full->modified = full->modified->toUTC();
        }
        return full;
    };
    if (name.type == DT_UNKNOWN || name.type == DT_LNK)
        return trimmed();
    FileEntry entry;
    entry.name = displayName;
    entry.path = path;
    entry.isHidden = displayName.startsWith(QLatin1Char('.'));
    // Kind keeps the stream's type; SizeAndTime replaces it with the one from the status call.
    unsigned char type = name.type;
    if (detail == EntryDetail::SizeAndTime) {
        struct ::stat facts {};
        if (::fstatat(dirFd, name.bytes.constData(), &facts, AT_SYMLINK_NOFOLLOW) != 0)
            LocalErrors::throwErrno(errno, path);
        // Replaced since the directory was read: the full form knows every kind.
        if (S_ISLNK(facts.st_mode))
            return trimmed();
        // DT_FIFO stands for every kind that is neither directory nor regular file; it only has to
        // end as FileType::Other below.
        type = S_ISDIR(facts.st_mode) ? DT_DIR : S_ISREG(facts.st_mode) ? DT_REG : DT_FIFO;
        entry.size = type == DT_DIR ? 0 : qint64(facts.st_size);
        entry.modified = QDateTime::fromMSecsSinceEpoch(
            qint64(facts.st_mtim.tv_sec) * 1000 + facts.st_mtim.tv_nsec / 1000000, Qt::UTC);
    }
    entry.fileType = type == DT_DIR ? FileType::Directory : type == DT_REG ? FileType::File : FileType::Other;
    return entry;
}

QString LocalFileIo::unreachableReason(const QString& path, const UnreachableLink& link) {
    const QString arrow = path + QStringLiteral(" -> ") + link.linkTarget;
    switch (link.error) {
    case ENOENT:
    case ENOTDIR:
        return QStringLiteral("Symbolic link target does not exist: ") + arrow;
    case ELOOP:
        return QStringLiteral("Symbolic link loop: ") + arrow;
    // Other errors carry the system's own text, so EACCES on /a/x pointing to /b ends in "/a/x ->
    // /b (Permission denied)".
    default:
        return QStringLiteral("Symbolic link target cannot be reached: ") + arrow + QStringLiteral(" (") +
               QString::fromLocal8Bit(std::strerror(link.error)) + QLatin1Char(')');
    }
}

// Writes at the descriptor's current position. If the kernel takes 60 of 100 bytes, the next call
// offers the remaining 40 from data + 60. After a failure the bytes already taken stay in the
// file.
void LocalFileIo::writeAll(int fd, const char* data, qint64 size, const QString& path) {
    while (size > 0) {
        const ssize_t written = ::write(fd, data, size_t(size));
        if (written < 0) {
            if (errno == EINTR)
                continue;
            LocalErrors::throwErrno(errno, path);
        }
        data += written;
        size -= written;
    }
}

bool LocalFileIo::startAnew(int fd) {
    struct ::stat st {};
    if (::fstat(fd, &st) != 0)
        return false;
    if (st.st_size != 0 && ::ftruncate(fd, 0) != 0)
        return false;
    // Truncating does not move the file position; without the seek the next write would land at
    // the old offset and leave a hole before it.
    return ::lseek(fd, 0, SEEK_SET) == 0;
}

// pwrite neither uses nor moves the descriptor's position, so offset has to advance along with
// data after a short write.
void LocalFileIo::writeAllAt(int fd, const char* data, qint64 size, qint64 offset, const QString& path) {
    while (size > 0) {
        const ssize_t written = ::pwrite(fd, data, size_t(size), off_t(offset));
        if (written < 0) {
            if (errno == EINTR)
                continue;
            LocalErrors::throwErrno(errno, path);
        }
        data += written;
        size -= written;
        offset += written;
    }
}

LocalFileIo::Descriptor LocalFileIo::openRegularForReading(const QString& path, qint64* length) {
    const QByteArray bytes = LocalPath::encode(path);
    // O_NONBLOCK so that opening a FIFO does not wait for a writer; it does nothing
    // for regular files.
    Descriptor fd(::open(bytes.constData(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    if (fd.get() < 0) {
        if (errno == ENOENT)
            throw LocalErrors::notFound(path);
        LocalErrors::throwErrno(errno, path);
    }
    // The type is checked on the open descriptor, not on the path, so the file examined is the one
    // that will be read.
    struct ::stat st {};
    if (::fstat(fd.get(), &st) != 0)
        LocalErrors::throwErrno(errno, path);
    // Opening a directory read-only succeeds, so it is refused here. LocalFileSystem::copy relies
    // on this exact error to switch to copying a tree.
    if (S_ISDIR(st.st_mode))
        LocalErrors::throwErrno(EISDIR, path);
    if (!S_ISREG(st.st_mode))
        throw FileSystemException(FileSystemExceptionKind::IoError, path,
                                  QStringLiteral("Not a regular file: ") + path);
    // O_NONBLOCK changes nothing for a regular file, so it stays set. Read-ahead
    // advice pays off only past the kernel's own default window.
    if (st.st_size > 1024 * 1024)
        ::posix_fadvise(fd.get(), 0, 0, POSIX_FADV_SEQUENTIAL);
    // The size at the time of opening; the file may still grow or shrink while it is read.
    if (length)
        *length = qint64(st.st_size);
    return fd;
}

QList<LocalFileIo::Name> LocalFileIo::readNames(int dirFd, const QString& path) {
    // closedir closes the descriptor its stream was made from, so the stream gets a copy and dirFd
    // stays open for the caller. Both share one read position, hence the rewind below: without it,
    // a dirFd that had been read before would yield no names.
    const int copy = ::dup(dirFd);
    if (copy < 0)
        LocalErrors::throwErrno(errno, path);
    DIR* dir = ::fdopendir(copy);
    if (!dir) {
        // The stream was not made, so the copy still has to be closed here, after errno is saved
        // from that call.
        const int error = errno;
        ::close(copy);
        LocalErrors::throwErrno(error, path);
    }
    ::rewinddir(dir);
    QList<Name> names;
    for (;;) {
        // readdir returns null both at the end and on failure, and leaves errno alone at the end.
        // Only clearing it before each call tells the two apart.
        errno = 0;
        const dirent* item = ::readdir(dir);
        if (!item) {
            const int error = errno;
            ::closedir(dir);
            if (error != 0)
                LocalErrors::throwErrno(error, path);
            return names;
        }
        const char* name = item->d_name;
        // Only the exact names "." and ".." are skipped; ".a" and "..." fail these tests and are
        // kept.
        if (name[0] == '.' && (name[1] == 0 || (name[1] == '.' && name[2] == 0)))
            continue;
        // The name is copied, since the next readdir may overwrite the item.
        names.append(Name{QByteArray(name), item->d_type});
    }
}

bool LocalFileIo::isDirectory(int dirFd, const Name& name) {
    if (name.type != DT_UNKNOWN)
        return name.type == DT_DIR;
    // A failed status call counts as no directory; removeTree then tries to unlink the name and
    // reports that error instead.
    struct ::stat st {};
    return ::fstatat(dirFd, name.bytes.constData(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode);
}

void LocalFileIo::removeTree(int parentFd, const QByteArray& name, const QString& path,
                             const CancellationToken& token) {
    // A name that is a link, or has become one, makes this open fail instead of leading into its
    // target. Children are then addressed relative to fd, not by their full path, which serves
    // only for messages. One descriptor stays open per level of depth.
    Descriptor fd(::openat(parentFd, name.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (fd.get() < 0)
        LocalErrors::throwErrno(errno, path);
    // All names are read before the first removal, so deleting entries cannot disturb the reading.
    // A cancellation between two children leaves the tree partly removed.
    for (const Name& child : readNames(fd.get(), path)) {
        token.throwIfCancelled();
        const QString childFullPath = childPath(path, LocalPath::decode(child.bytes));
        if (isDirectory(fd.get(), child)) {
            removeTree(fd.get(), child.bytes, childFullPath, token);
        } else if (::unlinkat(fd.get(), child.bytes.constData(), 0) != 0 && errno != ENOENT) {
            LocalErrors::throwErrno(errno, childFullPath);
        }
    }
    fd.close(path);
    // Already gone is as good as removed. An entry added since the names were read makes this
    // fail, and the directory stays.
    if (::unlinkat(parentFd, name.constData(), AT_REMOVEDIR) != 0 && errno != ENOENT)
        LocalErrors::throwErrno(errno, path);
}

// Adds a slash only where directory does not end in one: "/" and "a" give "/a", "/x" and "a" give
// "/x/a". An empty directory also gives "/a".
QString LocalFileIo::childPath(const QString& directory, const QString& name) {
    // One allocation: listings build a path for every entry.
    const bool slash = !directory.endsWith(QLatin1Char('/'));
    QString path;
    path.reserve(directory.size() + (slash ? 1 : 0) + name.size());
    path.append(directory);
    if (slash)
        path.append(QLatin1Char('/'));
    path.append(name);
    return path;
}

// Tries the whole path first and climbs only when a parent is missing. For /a/b/c with only /a
// present, the first mkdir fails with ENOENT, the recursive call makes /a/b, and the last mkdir
// makes c.
void LocalFileIo::createDirectories(const QString& path) {
    const QByteArray bytes = LocalPath::encode(path);
    if (::mkdir(bytes.constData(), 0777) == 0)
        return;
    const int error = errno;
    if (error == EEXIST) {
        // stat follows links, so a link to a directory is accepted, while a dangling one counts as
        // an existing path.
        struct ::stat st {};
        if (::stat(bytes.constData(), &st) == 0 && S_ISDIR(st.st_mode))
            return;
        throw FileSystemException(FileSystemExceptionKind::AlreadyExists, path,
                                  QStringLiteral("Path already exists: ") + path);
    }
    if (error != ENOENT)
        LocalErrors::throwErrno(error, path);
    QString trimmed = path;
    // Trailing slashes would hide the real parent: "/a/b//" becomes "/a/b", whose last slash then
    // parts off "/a".
    while (trimmed.size() > 1 && trimmed.endsWith(QLatin1Char('/')))
        trimmed.chop(1);
    const qsizetype slash = trimmed.lastIndexOf(QLatin1Char('/'));
    // No slash, or only the leading one, leaves no parent to create. This ends the recursion and
    // reports the first mkdir's error.
    if (slash <= 0)
        LocalErrors::throwErrno(error, path);
    createDirectories(trimmed.left(slash));
    // EEXIST is accepted because another thread or process may have made the directory since the
    // first attempt.
    if (::mkdir(bytes.constData(), 0777) != 0 && errno != EEXIST)
        LocalErrors::throwErrno(errno, path);
}

// Eight random bytes become sixteen digits, leading zeros included. siblingStem in
// LocalFileSystem.cpp counts on that fixed length when it cuts names to fit.
QByteArray LocalFileIo::randomHex16() {
    unsigned char random[8] = {};
    size_t filled = 0;
    while (filled < sizeof random) {
        const ssize_t n = ::getrandom(random + filled, sizeof random - filled, 0);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            LocalErrors::throwErrno(errno, QStringLiteral("getrandom"));
        }
        // getrandom may return fewer bytes than asked, so the loop goes on from where it stopped
        // until all eight are filled.
        filled += size_t(n);
    }
    return QByteArray(reinterpret_cast<const char*>(random), sizeof random).toHex();
}

} // namespace qb
