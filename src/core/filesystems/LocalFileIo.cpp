#include "core/filesystems/LocalFileIo.h"

#include "core/filesystems/FileSystemException.h"
#include "core/filesystems/LocalErrors.h"
#include "core/filesystems/LocalPath.h"
#include "core/filesystems/UnixFileStatus.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <linux/magic.h>
#include <memory>
#include <mutex>
#include <sched.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace qb {

namespace {

// Large enough that a 2 GiB copy reports progress a few hundred times, small enough
// that cancellation answers within a fraction of a second.
constexpr size_t copyRangeChunk = 8 * 1024 * 1024;

// Below this a second thread costs more than the overlap gains.
constexpr qint64 readAheadLength = 8 * 1024 * 1024;
// Blocks read ahead of the writes: 4 MiB of 256 KiB blocks, small enough to stay in the
// processors' caches, deep enough that a stalled write does not stall the reads.
constexpr int readAheadBlocks = 16;

bool isLinkNotReachable(int error) {
    return error == ENOENT || error == ENOTDIR || error == ELOOP;
}

// Whether the kernel's copy into this file is a plain copy of page after page, with no
// shared extents and no copy done by a server: ext4 and tmpfs have neither, so
// copy_file_range there reads and writes each page in turn on the calling thread.
bool copiesPageByPage(int out) {
    struct ::statfs volume {};
    if (::fstatfs(out, &volume) != 0)
        return false;
    return volume.f_type == EXT4_SUPER_MAGIC || volume.f_type == TMPFS_MAGIC;
}

// Reading ahead does two copies of every byte, into the ring and out of it, where the
// kernel's copy does one: it pays while the two threads have processors of their own.
// With two processors or fewer to run on they share them with the rest of the program
// and whatever else runs, and the plain copy ends sooner.
bool hasProcessorsToSpare() {
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    return ::sched_getaffinity(0, sizeof allowed, &allowed) == 0 && CPU_COUNT(&allowed) > 2;
}

// Reads the source on a second thread into a ring of blocks while the calling thread
// writes the blocks read before. Reading the source's cached pages and filling the
// target's new ones take about equal shares of a copy between two files of one disk;
// overlapped, a large copy takes little more than the writes alone. The writes, the
// token and the progress stay on the calling thread, so the copy answers as the plain
// loop does. False when no thread could be started; nothing is read then.
bool copyReadingAhead(int in, int out, qint64 length, qint64 bufferSize, const QString& sourcePath,
                      const QString& targetPath, const ProgressSink<BytesProgress>& progress,
                      const CancellationToken& token) {
    struct Block {
        std::unique_ptr<char[]> bytes;
        qint64 size = 0;
    };
    std::array<Block, readAheadBlocks> ring;
    for (Block& block : ring)
        block.bytes = std::make_unique_for_overwrite<char[]>(size_t(bufferSize));
    // A side that has to wait sleeps until half the ring is ready for it, so that the two
    // threads do not wake each other for every block.
    constexpr qint64 half = readAheadBlocks / 2;
    std::mutex mutex;
    std::condition_variable readerWakes;
    std::condition_variable writerWakes;
    qint64 filled = 0;  // blocks the reader has read
    qint64 drained = 0; // blocks the writer is done with
    bool readerWaits = false;
    bool writerWaits = false;
    bool ended = false; // the reader met the end of the file or an error
    int readError = 0;
    bool stopping = false;
    std::thread reader;
    try {
        reader = std::thread([&] {
            for (qint64 index = 0;; ++index) {
                {
                    std::unique_lock lock(mutex);
                    if (index - drained >= readAheadBlocks) {
                        readerWaits = true;
                        readerWakes.wait(lock, [&] { return stopping || index - drained <= half; });
                        readerWaits = false;
                    }
                    if (stopping)
                        return;
                }
                Block& block = ring[size_t(index % readAheadBlocks)];
                ssize_t got = 0;
                do {
                    got = ::read(in, block.bytes.get(), size_t(bufferSize));
                } while (got < 0 && errno == EINTR);
                const int error = got < 0 ? errno : 0;
                bool wake = false;
                {
                    std::lock_guard lock(mutex);
                    if (got > 0) {
                        block.size = got;
                        ++filled;
                    } else {
                        ended = true;
                        readError = error;
                    }
                    wake = writerWaits && (ended || filled - drained >= half);
                }
                if (wake)
                    writerWakes.notify_one();
                if (got <= 0)
                    return;
            }
        });
    } catch (const std::system_error&) {
        return false;
    }
    struct Join {
        std::thread& reader;
        std::mutex& mutex;
        std::condition_variable& readerWakes;
        bool& stopping;
        ~Join() {
            {
                std::lock_guard lock(mutex);
                stopping = true;
            }
            readerWakes.notify_one();
            reader.join();
        }
    } join{reader, mutex, readerWakes, stopping};

    qint64 total = 0;
    for (qint64 index = 0;; ++index) {
        token.throwIfCancelled();
        {
            std::unique_lock lock(mutex);
            if (filled <= index && !ended) {
                writerWaits = true;
                writerWakes.wait(lock, [&] { return ended || filled - index >= half; });
                writerWaits = false;
            }
            if (filled <= index) {
                if (readError != 0)
                    LocalErrors::throwErrno(readError, sourcePath);
                break;
            }
        }
        const Block& block = ring[size_t(index % readAheadBlocks)];
        LocalFileIo::writeAll(out, block.bytes.get(), block.size, targetPath);
        bool wake = false;
        {
            std::lock_guard lock(mutex);
            ++drained;
            wake = readerWaits && filled - drained <= half;
        }
        if (wake)
            readerWakes.notify_one();
        total += block.size;
        report(progress, BytesProgress{total, length});
    }
    return true;
}

// Writes all of size bytes at offset, whatever the kernel takes per call.
void writeAllAt(int fd, const char* data, qint64 size, qint64 offset, const QString& path) {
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

// Copies count bytes at offset of in to the same offset of out: copy_file_range where
// the kernel can, pread and pwrite in bufferSize blocks where it cannot (useRange then
// stays off for the rest of the file). Reports the offset reached after each step.
void copyStretch(int in, int out, qint64 offset, qint64 count, qint64 length, qint64 bufferSize,
                 bool& useRange, std::vector<char>& buffer, const QString& sourcePath,
                 const QString& targetPath, const ProgressSink<BytesProgress>& progress,
                 const CancellationToken& token) {
    loff_t from = offset;
    loff_t to = offset;
    qint64 left = count;
    while (left > 0) {
        token.throwIfCancelled();
        ssize_t done = 0;
        if (useRange) {
            done = ::copy_file_range(in, &from, out, &to, size_t(std::min<qint64>(left, copyRangeChunk)), 0);
            if (done < 0) {
                const int error = errno;
                if (error == EINTR)
                    continue;
                if (error == EXDEV || error == EINVAL || error == ENOSYS || error == EOPNOTSUPP ||
                    error == EBADF || error == ETXTBSY || error == EPERM) {
                    useRange = false;
                    continue;
                }
                LocalErrors::throwErrno(error, error == ENOSPC || error == EDQUOT ? targetPath : sourcePath);
            }
        } else {
            if (buffer.empty())
                buffer.resize(size_t(bufferSize > 0 ? bufferSize : 262144));
            done = ::pread(in, buffer.data(), size_t(std::min<qint64>(left, qint64(buffer.size()))), from);
            if (done < 0) {
                if (errno == EINTR)
                    continue;
                LocalErrors::throwErrno(errno, sourcePath);
            }
            writeAllAt(out, buffer.data(), done, to, targetPath);
            from += done;
            to += done;
        }
        // The source became shorter meanwhile: what is left of the stretch is gone.
        if (done == 0)
            return;
        left -= done;
        report(progress, BytesProgress{qint64(from), length});
    }
}

// A source with holes (fewer blocks allocated than its length takes, the rule of
// cp --sparse=auto) is copied one stretch of data at a time, as SEEK_DATA and SEEK_HOLE
// find them; the new file gets no blocks where the source has none, and its length at
// the end. A 4 GiB disk image holding 8 KiB so costs a few calls and 8 KiB, not 4 GiB
// of zeros written. Progress counts the apparent length, holes included, and so ends at
// the file's length. False, before anything was written, for a file without holes or
// one whose file system cannot tell where they are: the caller copies every byte.
bool copySparse(int in, int out, qint64 length, qint64 bufferSize, const QString& sourcePath,
                const QString& targetPath, const ProgressSink<BytesProgress>& progress,
                const CancellationToken& token) {
    struct ::stat st {};
    if (::fstat(in, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size <= 0 ||
        qint64(st.st_blocks) * 512 >= qint64(st.st_size))
        return false;
    bool useRange = true;
    std::vector<char> buffer;
    qint64 position = 0;
    for (;;) {
        token.throwIfCancelled();
        const off_t data = ::lseek(in, off_t(position), SEEK_DATA);
        if (data < 0) {
            const int error = errno;
            // Nothing but a hole from here to the end.
            if (error == ENXIO)
                break;
            if (position == 0 && (error == EINVAL || error == EOPNOTSUPP))
                return false;
            LocalErrors::throwErrno(error, sourcePath);
        }
        const off_t hole = ::lseek(in, data, SEEK_HOLE);
        if (hole < 0)
            LocalErrors::throwErrno(errno, sourcePath);
        if (qint64(data) > position)
            report(progress, BytesProgress{qint64(data), length});
        copyStretch(in, out, qint64(data), qint64(hole - data), length, bufferSize, useRange, buffer,
                    sourcePath, targetPath, progress, token);
        position = qint64(hole);
    }
    // The length, where a hole the file ends in ends (a source that grew meanwhile keeps
    // what it has now).
    struct ::stat now {};
    if (::fstat(in, &now) != 0)
        LocalErrors::throwErrno(errno, sourcePath);
    const qint64 end = std::max<qint64>(position, qint64(now.st_size));
    token.throwIfCancelled();
    if (::ftruncate(out, off_t(end)) != 0)
        LocalErrors::throwErrno(errno, targetPath);
    if (end > position)
        report(progress, BytesProgress{end, length});
    return true;
}

} // namespace

void LocalFileIo::Descriptor::reset() {
    if (fd_ >= 0)
        ::close(fd_);
    fd_ = -1;
}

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
                if (bits & (0400u >> i))
                    text[i] = QLatin1Char(letters[i]);
            }
            made[bits] = text;
        }
        return made;
    }();
    return texts[mode & 0777u];
}

QDateTime LocalFileIo::modifiedOf(const struct ::stat& st) {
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

    struct ::stat facts = self;
    bool isLink = false;
    if (S_ISLNK(self.st_mode)) {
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
    if (isLink) {
        entry.fileType = FileType::Symlink;
        entry.targetIsDir = isDir;
    } else if (isDir) {
        entry.fileType = FileType::Directory;
    } else if (S_ISREG(facts.st_mode)) {
        entry.fileType = FileType::File;
    } else if (S_ISLNK(facts.st_mode)) {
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
    if (name.type == DT_DIR) {
        type = FileType::Directory;
    } else if (name.type == DT_REG) {
        struct ::statx facts {};
        if (::statx(dirFd, name.bytes.constData(), AT_SYMLINK_NOFOLLOW | AT_NO_AUTOMOUNT,
                    STATX_TYPE | STATX_SIZE, &facts) != 0) {
            // Removed or replaced meanwhile, or refused: the full path reports it.
            return std::nullopt;
        }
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
    unsigned char type = name.type;
    if (detail == EntryDetail::SizeAndTime) {
        struct ::stat facts {};
        if (::fstatat(dirFd, name.bytes.constData(), &facts, AT_SYMLINK_NOFOLLOW) != 0)
            LocalErrors::throwErrno(errno, path);
        // Replaced since the directory was read: the full form knows every kind.
        if (S_ISLNK(facts.st_mode))
            return trimmed();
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
    default:
        return QStringLiteral("Symbolic link target cannot be reached: ") + arrow + QStringLiteral(" (") +
               QString::fromLocal8Bit(std::strerror(link.error)) + QLatin1Char(')');
    }
}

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

void LocalFileIo::copyData(int in, int out, qint64 length, qint64 bufferSize, const QString& sourcePath,
                           const QString& targetPath, const ProgressSink<BytesProgress>& progress,
                           const CancellationToken& token) {
    if (copySparse(in, out, length, bufferSize, sourcePath, targetPath, progress, token))
        return;
    if (length >= readAheadLength && bufferSize > 0 && copiesPageByPage(out) && hasProcessorsToSpare() &&
        copyReadingAhead(in, out, length, bufferSize, sourcePath, targetPath, progress, token))
        return;
    qint64 total = 0;
    bool useRange = true;
    std::vector<char> buffer;
    for (;;) {
        token.throwIfCancelled();
        ssize_t done = 0;
        if (useRange) {
            done = ::copy_file_range(in, nullptr, out, nullptr, copyRangeChunk, 0);
            if (done < 0) {
                const int error = errno;
                if (error == EINTR)
                    continue;
                // Kernels and file systems that cannot copy between these two files say so
                // here; nothing has moved, so the plain loop takes over at the same offsets.
                if (error == EXDEV || error == EINVAL || error == ENOSYS || error == EOPNOTSUPP ||
                    error == EBADF || error == ETXTBSY || error == EPERM) {
                    useRange = false;
                    continue;
                }
                LocalErrors::throwErrno(error, error == ENOSPC || error == EDQUOT ? targetPath : sourcePath);
            }
            // Pseudo files report size 0 and copy_file_range copies nothing from them:
            // let read(2) decide where the end is.
            if (done == 0 && total == 0) {
                useRange = false;
                continue;
            }
        } else {
            if (buffer.empty())
                buffer.resize(size_t(bufferSize));
            done = ::read(in, buffer.data(), buffer.size());
            if (done < 0) {
                if (errno == EINTR)
                    continue;
                LocalErrors::throwErrno(errno, sourcePath);
            }
            if (done > 0)
                writeAll(out, buffer.data(), done, targetPath);
        }
        if (done == 0)
            break;
        total += done;
        report(progress, BytesProgress{total, length});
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
    struct ::stat st {};
    if (::fstat(fd.get(), &st) != 0)
        LocalErrors::throwErrno(errno, path);
    if (S_ISDIR(st.st_mode))
        LocalErrors::throwErrno(EISDIR, path);
    if (!S_ISREG(st.st_mode))
        throw FileSystemException(FileSystemExceptionKind::IoError, path,
                                  QStringLiteral("Not a regular file: ") + path);
    // O_NONBLOCK changes nothing for a regular file, so it stays set. Read-ahead
    // advice pays off only past the kernel's own default window.
    if (st.st_size > 1024 * 1024)
        ::posix_fadvise(fd.get(), 0, 0, POSIX_FADV_SEQUENTIAL);
    if (length)
        *length = qint64(st.st_size);
    return fd;
}

QList<LocalFileIo::Name> LocalFileIo::readNames(int dirFd, const QString& path) {
    const int copy = ::dup(dirFd);
    if (copy < 0)
        LocalErrors::throwErrno(errno, path);
    DIR* dir = ::fdopendir(copy);
    if (!dir) {
        const int error = errno;
        ::close(copy);
        LocalErrors::throwErrno(error, path);
    }
    ::rewinddir(dir);
    QList<Name> names;
    for (;;) {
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
        if (name[0] == '.' && (name[1] == 0 || (name[1] == '.' && name[2] == 0)))
            continue;
        names.append(Name{QByteArray(name), item->d_type});
    }
}

bool LocalFileIo::isDirectory(int dirFd, const Name& name) {
    if (name.type != DT_UNKNOWN)
        return name.type == DT_DIR;
    struct ::stat st {};
    return ::fstatat(dirFd, name.bytes.constData(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode);
}

void LocalFileIo::removeTree(int parentFd, const QByteArray& name, const QString& path,
                             const CancellationToken& token) {
    Descriptor fd(::openat(parentFd, name.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (fd.get() < 0)
        LocalErrors::throwErrno(errno, path);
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
    if (::unlinkat(parentFd, name.constData(), AT_REMOVEDIR) != 0 && errno != ENOENT)
        LocalErrors::throwErrno(errno, path);
}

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

void LocalFileIo::createDirectories(const QString& path) {
    const QByteArray bytes = LocalPath::encode(path);
    if (::mkdir(bytes.constData(), 0777) == 0)
        return;
    const int error = errno;
    if (error == EEXIST) {
        struct ::stat st {};
        if (::stat(bytes.constData(), &st) == 0 && S_ISDIR(st.st_mode))
            return;
        throw FileSystemException(FileSystemExceptionKind::AlreadyExists, path,
                                  QStringLiteral("Path already exists: ") + path);
    }
    if (error != ENOENT)
        LocalErrors::throwErrno(error, path);
    QString trimmed = path;
    while (trimmed.size() > 1 && trimmed.endsWith(QLatin1Char('/')))
        trimmed.chop(1);
    const qsizetype slash = trimmed.lastIndexOf(QLatin1Char('/'));
    if (slash <= 0)
        LocalErrors::throwErrno(error, path);
    createDirectories(trimmed.left(slash));
    if (::mkdir(bytes.constData(), 0777) != 0 && errno != EEXIST)
        LocalErrors::throwErrno(errno, path);
}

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
        filled += size_t(n);
    }
    return QByteArray(reinterpret_cast<const char*>(random), sizeof random).toHex();
}

} // namespace qb
