/*
 * Does the plain POSIX file work for the settings: whole-file reads, owner-only writes, copies,
 * renames and directory syncs. Nothing is kept between calls. Reported failures pass through
 * throwErrno, which sorts errno with kindOf and throws; exists and removeQuietly give no reason
 * for a failure. To replace a file durably, a caller writes a flushed temporary file, renames it
 * over the target and then syncs the directory.
 */
#include "core/configuration/SettingsFiles.h"

#include "core/filesystems/FileSystemException.h"
#include "core/filesystems/LocalPath.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace qb {

namespace {

FileSystemExceptionKind kindOf(int error) {
    switch (error) {
    case ENOENT:
    case ENOTDIR:
        return FileSystemExceptionKind::NotFound;
    case EACCES:
    case EPERM:
    case EROFS:
        return FileSystemExceptionKind::AccessDenied;
    case EEXIST:
        return FileSystemExceptionKind::AlreadyExists;
    default:
        return FileSystemExceptionKind::IoError;
    }
}

// write may take fewer bytes than offered, so the loop moves on by what was taken: of 100 bytes
// with 60 written, data advances by 60 and left becomes 40. Empty input makes no call.
void writeAll(int fd, const QByteArray& bytes, const QString& path) {
    const char* data = bytes.constData();
    qsizetype left = bytes.size();
    while (left > 0) {
        const ssize_t written = ::write(fd, data, size_t(left));
        if (written < 0) {
            if (errno == EINTR)
                continue;
            SettingsFiles::throwErrno(errno, path);
        }
        data += written;
        left -= written;
    }
}

// Closes the descriptor when an exception leaves the scope. After a write, close is called
// explicitly first so that its error can still be thrown.
class Descriptor {
public:
    explicit Descriptor(int fd) : fd_(fd) {}
    ~Descriptor() {
        if (fd_ >= 0)
            ::close(fd_);
    }
    int get() const { return fd_; }
    // A failed close can lose written data, so it is reported.
    void close(const QString& path) {
        const int fd = fd_;
        // Cleared before closing, so the destructor does not close the same number again if
        // throwErrno throws; another thread may have been given that number by then.
        fd_ = -1;
        if (::close(fd) != 0 && errno != EINTR)
            SettingsFiles::throwErrno(errno, path);
    }

private:
    int fd_;
};

// Opens with the given creation flags, mode 0600, writes every byte, fsyncs when asked.
void writeOwnerOnlyFile(const QString& path, const QByteArray& bytes, int createFlags, bool flushToDisk) {
    // O_NOFOLLOW refuses a symbolic link as the last path component. createFlags decides about an
    // existing file: O_EXCL fails on it, O_TRUNC empties it.
    const int fd = ::open(LocalPath::encode(path).constData(),
                          O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC | createFlags, 0600);
    if (fd < 0)
        SettingsFiles::throwErrno(errno, path);
    Descriptor file(fd);
    // The mode given to open is masked by the umask; owner-only is what we want anyway.
    ::fchmod(fd, 0600);
    writeAll(fd, bytes, path);
    if (flushToDisk && ::fsync(fd) != 0)
        SettingsFiles::throwErrno(errno, path);
    file.close(path);
}

} // namespace

void SettingsFiles::throwErrno(int error, const QString& path) {
    throw FileSystemException(kindOf(error), path,
                              QString::fromLocal8Bit(std::strerror(error)) + QLatin1String(": ") + path);
}

void SettingsFiles::makeDirectory(const QString& path) {
    const QByteArray native = LocalPath::encode(path);
    struct stat st {};
    if (native.isEmpty() || ::stat(native.constData(), &st) == 0)
        return;
    const qsizetype slash = native.lastIndexOf('/');
    // Parents come first: with just /a present, /a/b/c makes /a/b and then itself. A slash at
    // index 0, or none, ends the recursion.
    if (slash > 0)
        makeDirectory(LocalPath::decode(native.left(slash)));
    // Another process may create the directory between stat and mkdir, so EEXIST counts as
    // success.
    if (::mkdir(native.constData(), 0700) != 0 && errno != EEXIST)
        throwErrno(errno, path);
}

bool SettingsFiles::exists(const QString& path) {
    struct stat st {};
    return ::stat(LocalPath::encode(path).constData(), &st) == 0;
}

std::optional<QByteArray> SettingsFiles::read(const QString& path) {
    const int fd = ::open(LocalPath::encode(path).constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        if (errno == ENOENT)
            return std::nullopt;
        throwErrno(errno, path);
    }
    Descriptor file(fd);
    QByteArray out;
    char buffer[65536];
    for (;;) {
        const ssize_t got = ::read(fd, buffer, sizeof buffer);
        if (got < 0) {
            if (errno == EINTR)
                continue;
            throwErrno(errno, path);
        }
        if (got == 0)
            break;
        out.append(buffer, got);
    }
    return out;
}

void SettingsFiles::writeOwnerOnly(const QString& path, const QByteArray& bytes, bool flushToDisk) {
    writeOwnerOnlyFile(path, bytes, O_EXCL, flushToDisk);
}

void SettingsFiles::copy(const QString& source, const QString& target, bool overwrite) {
    const std::optional<QByteArray> bytes = read(source);
    // The source is read in full before the target is opened, so a missing source leaves the
    // target untouched.
    if (!bytes)
        throwErrno(ENOENT, source);
    writeOwnerOnlyFile(target, *bytes, overwrite ? O_TRUNC : O_EXCL, false);
}

void SettingsFiles::rename(const QString& source, const QString& target) {
    if (::rename(LocalPath::encode(source).constData(), LocalPath::encode(target).constData()) != 0)
        throwErrno(errno, source);
}

void SettingsFiles::syncDirectory(const QString& path) {
    const int fd = ::open(LocalPath::encode(path).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        throwErrno(errno, path);
    Descriptor dir(fd);
    // Some file systems cannot sync a directory and answer EINVAL; that is accepted.
    if (::fsync(fd) != 0 && errno != EINVAL)
        throwErrno(errno, path);
    dir.close(path);
}

void SettingsFiles::removeQuietly(const QString& path) {
    ::unlink(LocalPath::encode(path).constData());
}

} // namespace qb
