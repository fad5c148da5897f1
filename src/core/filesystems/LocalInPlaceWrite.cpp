/*
 * Puts new content into an existing file without replacing it, so the inode and its other hard
 * links stay. The old content is first copied to a hidden sibling backup and synced; only then is
 * the file overwritten from the descriptor that holds the new content. When the overwrite fails,
 * the same copying helper runs the other way, from backup to file. Once overwriting has begun, the
 * backup is removed only after one of the two directions has been finished and flushed.
 */
#include "core/filesystems/LocalInPlaceWrite.h"

#include "core/CancellationToken.h"
#include "core/filesystems/FileSystemException.h"
#include "core/filesystems/LocalDataCopy.h"
#include "core/filesystems/LocalErrors.h"
#include "core/filesystems/LocalFileIo.h"
#include "core/filesystems/LocalPath.h"
#include "core/filesystems/LocalTemporaryCleanup.h"
#include "core/loc/Loc.h"

#include <cerrno>
#include <exception>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace qb {

namespace {

using Fd = LocalFileIo::Descriptor;

constexpr int backupNameAttempts = 100;

// Syncing a file covers its content, not its name; the folder needs its own fsync for a new entry
// to outlast a crash.
void syncFolder(const QByteArray& directory) {
    Fd folder(::open(directory.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (folder.get() < 0 || ::fsync(folder.get()) != 0)
        LocalErrors::throwErrno(errno, LocalPath::decode(directory));
}

void rewind(int fd, const QString& path) {
    if (::lseek(fd, 0, SEEK_SET) < 0)
        LocalErrors::throwErrno(errno, path);
}

// The whole of from, from its start, over into from its start, cut to that length. Not
// cancellable: once the file is being overwritten, stopping would only leave it damaged.
void copyOver(int from, int into, qint64 length, qint64 bufferSize, const QString& fromPath,
              const QString& intoPath) {
    // Descriptors are reused: the file is read to its end for the backup before it is written, and
    // the backup is written before a restore reads it.
    rewind(from, fromPath);
    rewind(into, intoPath);
    LocalDataCopy::copy(from, into, length, bufferSize, fromPath, intoPath, {}, CancellationToken::none());
    // Without the cut, 10 new bytes over an old 25 would leave 15 old bytes at the end.
    if (::ftruncate(into, off_t(length)) != 0)
        LocalErrors::throwErrno(errno, intoPath);
}

void flush(int fd, const QString& path) {
    if (::fsync(fd) != 0)
        LocalErrors::throwErrno(errno, path);
}

} // namespace

// The target must already exist, since nothing here creates it, and content must be readable and
// complete; its current offset does not matter.
FileStamp LocalInPlaceWrite::run(const QString& target, int content, const QByteArray& directory,
                                 const QByteArray& stem, qint64 bufferSize, const Check* check) {
    const QByteArray targetBytes = LocalPath::encode(target);
    // No O_TRUNC, because the old content is still to be read for the backup. O_NONBLOCK keeps a
    // FIFO from stalling the open before the regular-file test refuses it.
    Fd file(::open(targetBytes.constData(), O_RDWR | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
    if (file.get() < 0)
        LocalErrors::throwErrno(errno, target);
    struct ::stat before {};
    if (::fstat(file.get(), &before) != 0)
        LocalErrors::throwErrno(errno, target);
    if (!S_ISREG(before.st_mode))
        LocalErrors::throwErrno(EINVAL, target);
    // Nothing has been created or changed yet, so a throw from the check needs no cleanup.
    if (check && *check)
        (*check)(FileStamp::of(before));
    struct ::stat filled {};
    if (::fstat(content, &filled) != 0)
        LocalErrors::throwErrno(errno, target);

    Fd backup;
    QByteArray backupName;
    for (int attempt = 0; attempt < backupNameAttempts && backup.get() < 0; ++attempt) {
        backupName = directory + (directory.endsWith('/') ? "." : "/.") + stem + '.' +
                     LocalFileIo::randomHex16() + ".bak";
        // O_EXCL turns a taken name into EEXIST, which draws another random one; any other error
        // ends the save. Mode 0600 keeps the copy private to its owner.
        backup = Fd(::open(backupName.constData(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
        if (backup.get() < 0 && errno != EEXIST)
            LocalErrors::throwErrno(errno, LocalPath::decode(backupName));
    }
    if (backup.get() < 0)
        LocalErrors::throwErrno(EEXIST, LocalPath::decode(backupName));
    const QString backupPath = LocalPath::decode(backupName);
    try {
        copyOver(file.get(), backup.get(), qint64(before.st_size), bufferSize, target, backupPath);
        flush(backup.get(), backupPath);
        // The backup must be found after a crash before the first byte of the file changes.
        syncFolder(directory);
    } catch (...) {
        // The file is still untouched here, so the partial backup can go.
        backup = Fd();
        ::unlink(backupName.constData());
        throw;
    }

    try {
        copyOver(content, file.get(), qint64(filled.st_size), bufferSize, target, target);
        // A write clears the set-ID bits of a process without the privilege to keep them;
        // the owner may set them again.
        struct ::stat now {};
        // For example, 04755 that became 0755 during the write is set back to 04755.
        if ((before.st_mode & 06000) != 0 && ::fstat(file.get(), &now) == 0 &&
            (now.st_mode & 07777) != (before.st_mode & 07777))
            ::fchmod(file.get(), before.st_mode & 07777);
        flush(file.get(), target);
    } catch (...) {
        // Held here because the restore below may throw and catch an exception of its own.
        const std::exception_ptr failure = std::current_exception();
        bool restored = false;
        try {
            copyOver(backup.get(), file.get(), qint64(before.st_size), bufferSize, backupPath, target);
            // Set after the copy, since writing moves the modification time; the access time is
            // left alone.
            const struct ::timespec times[2] = {{0, UTIME_OMIT}, before.st_mtim};
            if (::futimens(file.get(), times) != 0)
                LocalErrors::throwErrno(errno, target);
            flush(file.get(), target);
            restored = true;
        } catch (...) {
            // The backup is then the only whole copy of the old content; it stays.
        }
        if (restored) {
            backup = Fd();
            LocalTemporaryCleanup::remove(backupPath);
            std::rethrow_exception(failure);
        }
        throw FileSystemException(
            FileSystemExceptionKind::IoError, target,
            Loc::tr(QStringLiteral("error.save_backup_kept"),
                    {{QStringLiteral("path"), target}, {QStringLiteral("backup"), backupPath}}),
            failure);
    }
    struct ::stat after {};
    if (::fstat(file.get(), &after) != 0)
        LocalErrors::throwErrno(errno, target);
    backup = Fd();
    LocalTemporaryCleanup::remove(backupPath);
    file.close(target);
    return FileStamp::of(after);
}

} // namespace qb
