/*
 * Copies an archive in or out by one of three routes, tried in the same order both ways:
 * descriptors when the file system reports itself local, its own local-file transfer when it
 * implements that interface, otherwise the whole content through memory. fetch fills a local copy
 * from the source, and deliver puts a local file in the target's place. The helpers at the top
 * open the descriptors for both and turn a failed open into the exception callers expect.
 */
#include "core/archives/ArchiveTransfer.h"

#include "core/filesystems/IFileSystem.h"
#include "core/filesystems/LocalDataCopy.h"
#include "core/filesystems/LocalErrors.h"
#include "core/filesystems/LocalFileIo.h"
#include "core/filesystems/LocalFileSystem.h"
#include "core/filesystems/LocalPath.h"

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

namespace qb {

namespace {

// The copy buffer of a local fetch and the largest single read of deliver's in-memory route;
// deliver's local route takes its buffer size from the writer's options instead.
constexpr qint64 kBlock = 262144;

bool isLocal(const IFileSystem& fs) {
    return fs.capabilities().local;
}

LocalFileIo::Descriptor openInput(const QString& path, qint64* length) {
    try {
        return LocalFileIo::openRegularForReading(path, length);
    } catch (const PlatformError& error) {
        throw LocalErrors::wrap(error, path);
    }
}

LocalFileIo::Descriptor createOutput(const QString& path) {
    // O_TRUNC empties a file already there, and O_NOFOLLOW makes the open fail when the last part
    // of the path is a symbolic link. Mode 0600 applies only when the file is created here.
    LocalFileIo::Descriptor fd(::open(LocalPath::encode(path).constData(),
                                      O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600));
    if (fd.get() < 0)
        throw LocalErrors::wrap(LocalErrors::systemError(errno, path), path);
    return fd;
}

} // namespace

void ArchiveTransfer::fetch(IFileSystem& source, const QString& sourcePath, const QString& localCopy,
                            const ProgressSink<BytesProgress>& progress, const CancellationToken& token) {
    if (isLocal(source)) {
        try {
            qint64 length = 0;
            // Opened before the output, so a source that cannot be read leaves localCopy neither
            // created nor truncated.
            LocalFileIo::Descriptor in = openInput(sourcePath, &length);
            LocalFileIo::Descriptor out = createOutput(localCopy);
            LocalDataCopy::copy(in.get(), out.get(), length, kBlock, sourcePath, localCopy, progress, token);
            out.close(localCopy);
        } catch (const PlatformError& error) {
            throw LocalErrors::wrap(error, sourcePath);
        }
        return;
    }
    // The cast gives null for a file system without this interface, and control falls through to
    // the in-memory route.
    if (auto* direct = dynamic_cast<ILocalFileTransferFileSystem*>(&source)) {
        direct->downloadToLocalFile(sourcePath, localCopy, progress, token);
        return;
    }
    // Read in full before the output is created, so a failed download leaves no partial copy. It
    // stands outside the try so that the source's own errors are not wrapped as failures of
    // localCopy.
    const QByteArray bytes = source.readFile(sourcePath, progress, token);
    try {
        LocalFileIo::Descriptor out = createOutput(localCopy);
        LocalFileIo::writeAll(out.get(), bytes.constData(), bytes.size(), localCopy);
        out.close(localCopy);
    } catch (const PlatformError& error) {
        throw LocalErrors::wrap(error, localCopy);
    }
}

void ArchiveTransfer::deliver(IFileSystem& target, const QString& targetPath, const QString& localFile,
                              const CancellationToken& token) {
    if (isLocal(target)) {
        // Every local file system writes the same disk; ours gives the atomic write.
        LocalFileSystem local;
        // The writer only fills the descriptor it is given, which belongs to a temporary path;
        // putting that file in place of targetPath is left to writeAtomically. EINVAL from
        // fdatasync is let through because it means that the file does not support syncing.
        local.writeAtomically(targetPath,
                              LocalFileSystem::DescriptorWriter([&](int fd, const QString& temporaryPath,
                                                                    const LocalOutputOptions& options,
                                                                    const CancellationToken& writeToken) {
                                  qint64 length = 0;
                                  LocalFileIo::Descriptor in = openInput(localFile, &length);
                                  LocalDataCopy::copy(in.get(), fd, length, options.bufferSize, localFile,
                                                      temporaryPath, {}, writeToken);
                                  // On the disk before it replaces the archive: a move deletes
                                  // its sources once this returns.
                                  if (::fdatasync(fd) != 0 && errno != EINVAL)
                                      throw LocalErrors::systemError(errno, temporaryPath);
                              }),
                              token);
        return;
    }
    if (auto* direct = dynamic_cast<ILocalFileTransferFileSystem*>(&target)) {
        direct->uploadLocalFile(localFile, targetPath, {}, token);
        return;
    }
    QByteArray bytes;
    try {
        qint64 length = 0;
        LocalFileIo::Descriptor in = openInput(localFile, &length);
        // Sized once from the length found at opening, so the reads below land directly in place
        // and bytes appended to the file later are not picked up.
        bytes.resize(length);
        qint64 done = 0;
        // Cancellation is checked before each read. A file of 600000 bytes takes reads of 262144,
        // 262144 and 75712 when none comes back short; a short read only moves done less far.
        while (done < length) {
            token.throwIfCancelled();
            const ssize_t got =
                ::read(in.get(), bytes.data() + done, size_t(std::min(kBlock, length - done)));
            if (got < 0 && errno == EINTR)
                continue;
            // Zero bytes before length is reached means that the file shrank. Such a read sets no
            // errno, so EIO is reported in its place.
            if (got <= 0)
                throw LocalErrors::wrap(LocalErrors::systemError(got < 0 ? errno : EIO, localFile),
                                        targetPath);
            done += got;
        }
    } catch (const PlatformError& error) {
        throw LocalErrors::wrap(error, targetPath);
    }
    // Reached only with the complete content in memory, so a failed local read never touches the
    // target. As in fetch, the remote call stays outside the try.
    target.writeFile(targetPath, bytes, {}, token);
}

} // namespace qb
