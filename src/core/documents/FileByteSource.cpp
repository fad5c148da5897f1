/*
 * Serves positional reads of one opened file to several threads at once. The constructor records
 * length, times and identity from a single fstat, and later reads are bounded by that recorded
 * length, not by the file's current one. read and prefetch count themselves in readsInFlight_
 * before they use the descriptor and leave through endRead. dispose marks the source, and the
 * descriptor is closed there if no read is running, otherwise by the last endRead. mutex_ guards
 * the count and the descriptor after construction.
 */
#include "core/documents/FileByteSource.h"

#include "core/RuntimeExceptions.h"
#include "core/filesystems/LocalErrors.h"
#include "core/filesystems/LocalPath.h"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace qb {

namespace {

[[noreturn]] void throwFileError(int error, const QString& path) {
    if (error == ENOENT)
        throw LocalErrors::notFound(path);
    throw LocalErrors::wrap(LocalErrors::systemError(error, path), path);
}

ObjectDisposedException closedFile() {
    return ObjectDisposedException(QStringLiteral("Cannot access a closed file."));
}

} // namespace

FileByteSource::FileByteSource(QString path) : path_(std::move(path)) {
    const QByteArray name = LocalPath::encode(path_);
    // O_NONBLOCK keeps the open of a FIFO from waiting for a writer; it changes nothing
    // for regular files.
    const int descriptor = ::open(name.constData(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (descriptor < 0)
        throwFileError(errno, path_);
    struct ::stat st {};
    if (::fstat(descriptor, &st) != 0) {
        // close may overwrite errno, so the fstat error is kept first.
        const int error = errno;
        ::close(descriptor);
        throwFileError(error, path_);
    }
    // A read-only open succeeds on a directory, so it has to be refused here.
    if (S_ISDIR(st.st_mode)) {
        ::close(descriptor);
        throwFileError(EISDIR, path_);
    }
    // Views jump around the file; read-ahead would fetch what nobody asked for.
    ::posix_fadvise(descriptor, 0, 0, POSIX_FADV_RANDOM);
    // Stored only after the checks: a throwing constructor runs no destructor, so the failure
    // paths above close the local descriptor themselves.
    descriptor_ = descriptor;
    length_ = qint64(st.st_size);
    lastWriteTimeUtc_ = QDateTime::fromMSecsSinceEpoch(
        qint64(st.st_mtim.tv_sec) * 1000 + st.st_mtim.tv_nsec / 1000000, Qt::UTC);
    device_ = quint64(st.st_dev);
    inode_ = quint64(st.st_ino);
    stamp_ = FileStamp::of(st);
}

FileByteSource::~FileByteSource() {
    // Reads hold the source alive, so none can be in flight here.
    std::lock_guard lock(mutex_);
    closeDescriptor();
}

qint32 FileByteSource::read(qint64 offset, std::span<char> destination) {
    if (offset < 0)
        throw ArgumentOutOfRangeException(QStringLiteral("offset"), QString::number(offset),
                                          QStringLiteral("The offset must not be negative."));
    if (offset >= length_ || destination.empty())
        return 0;
    // With length_ 100, offset 90 and a 64-byte destination this gives 10. The INT32_MAX cap keeps
    // the returned count within qint32.
    const qint64 wanted = std::min({length_ - offset, qint64(destination.size()), qint64(INT32_MAX)});
    const int descriptor = beginRead();
    qint64 done = 0;
    // A failure is held until endRead has run; otherwise the count would stay raised and a later
    // dispose would never close the descriptor.
    std::exception_ptr failure;
    try {
        while (done < wanted && !disposed_.load(std::memory_order_acquire)) {
            const qint64 got = readAt(descriptor, destination.data() + done, wanted - done, offset + done);
            if (got <= 0)
                break;
            done += got;
        }
    } catch (...) {
        failure = std::current_exception();
    }
    const bool disposedMeanwhile = endRead();
    if (failure)
        std::rethrow_exception(failure);
    if (disposedMeanwhile)
        throw closedFile();
    // Disposal and failures have left by now, so a short count means the file ended early.
    if (done < wanted)
        shrunk_.store(true, std::memory_order_release);
    return qint32(done);
}

bool FileByteSource::isUnchangedOnDisk() const {
    if (hasShrunk())
        return false;
    struct ::stat st {};
    // Asks by path, since the open descriptor would still describe the old file after a rename put
    // another in its place.
    if (::stat(LocalPath::encode(path_).constData(), &st) != 0)
        return false;
    return FileStamp::of(st) == stamp_;
}

void FileByteSource::prefetch(qint64 offset, qint64 length) {
    if (offset < 0 || offset >= length_ || length <= 0 || disposed_.load(std::memory_order_acquire))
        return;
    int descriptor = -1;
    {
        std::lock_guard lock(mutex_);
        // The check above ran without the lock, so dispose may have closed the descriptor since.
        // Being only a hint, this returns quietly where beginRead throws.
        if (disposed_.load(std::memory_order_relaxed))
            return;
        ++readsInFlight_;
        descriptor = descriptor_;
    }
    ::posix_fadvise(descriptor, off_t(offset), off_t(std::min(length, length_ - offset)),
                    POSIX_FADV_WILLNEED);
    endRead();
}

qint64 FileByteSource::readAt(int descriptor, char* destination, qint64 count, qint64 offset) {
    for (;;) {
        const ssize_t got = ::pread(descriptor, destination, size_t(count), off_t(offset));
        if (got >= 0)
            return qint64(got);
        if (errno != EINTR)
            throwFileError(errno, path_);
    }
}

void FileByteSource::dispose() {
    std::lock_guard lock(mutex_);
    if (disposed_.load(std::memory_order_relaxed))
        return;
    disposed_.store(true, std::memory_order_release);
    if (readsInFlight_ == 0)
        closeDescriptor();
}

int FileByteSource::beginRead() {
    std::lock_guard lock(mutex_);
    if (disposed_.load(std::memory_order_relaxed))
        throw closedFile();
    ++readsInFlight_;
    return descriptor_;
}

bool FileByteSource::endRead() {
    std::lock_guard lock(mutex_);
    // Count and flag are examined under one lock, so a concurrent dispose cannot miss the last
    // reader.
    --readsInFlight_;
    const bool disposed = disposed_.load(std::memory_order_relaxed);
    if (disposed && readsInFlight_ == 0)
        closeDescriptor();
    return disposed;
}

// Callers hold mutex_. The -1 makes a repeated call harmless, as when the destructor follows
// dispose.
void FileByteSource::closeDescriptor() {
    if (descriptor_ >= 0) {
        ::close(descriptor_);
        descriptor_ = -1;
    }
}

} // namespace qb
