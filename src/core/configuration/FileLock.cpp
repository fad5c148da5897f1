/*
 * Takes an exclusive flock on a file and hands it out as a move-only Handle that owns the
 * descriptor. acquire reports a held lock by an exception; tryAcquire turns just that one into an
 * empty result and lets other failures through.
 */
#include "core/configuration/FileLock.h"

#include "core/configuration/SettingsFiles.h"
#include "core/filesystems/LocalPath.h"

#include <QDir>
#include <QFileInfo>

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace qb {

FileLockBusyException::FileLockBusyException(const QString& path)
    : Exception(QStringLiteral("The lock file is held by another process: ") + path) {}

LockTimeoutException::LockTimeoutException(QString message, QString innerMessage)
    : Exception(std::move(message)), innerMessage_(std::move(innerMessage)) {}

FileLock::Handle& FileLock::Handle::operator=(Handle&& other) noexcept {
    if (this != &other) {
        // The lock held so far is given up first; clearing other.fd_ then leaves one owner to
        // close the descriptor.
        release();
        fd_ = other.fd_;
        other.fd_ = -1;
    }
    return *this;
}

void FileLock::Handle::release() {
    if (fd_ >= 0) {
        ::close(fd_);
        fd_ = -1;
    }
}

FileLock::Handle FileLock::acquire(const QString& path) {
    const QByteArray native = LocalPath::encode(path);
    int fd = -1;
    do {
        // O_CLOEXEC keeps started programs from inheriting the descriptor and with it the lock.
        // O_NOFOLLOW makes the open fail if the last path component is a symbolic link.
        fd = ::open(native.constData(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0)
        SettingsFiles::throwErrno(errno, path);
    int result = 0;
    do {
        result = ::flock(fd, LOCK_EX | LOCK_NB);
    } while (result != 0 && errno == EINTR);
    if (result != 0) {
        // Saved before close, which may overwrite errno.
        const int error = errno;
        ::close(fd);
        if (error == EWOULDBLOCK || error == EAGAIN)
            throw FileLockBusyException(path);
        SettingsFiles::throwErrno(error, path);
    }
    return Handle(fd);
}

std::optional<FileLock::Handle> FileLock::tryAcquire(const QString& path) {
    if (path.isEmpty())
        throw ArgumentNullException(QStringLiteral("path"));
    // O_CREAT makes the file but not its directory.
    SettingsFiles::makeDirectory(QFileInfo(path).absolutePath());
    try {
        return acquire(path);
    } catch (const FileLockBusyException&) {
        return std::nullopt;
    }
}

} // namespace qb
