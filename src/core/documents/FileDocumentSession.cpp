#include "core/documents/FileDocumentSession.h"

#include "core/RuntimeExceptions.h"
#include "core/documents/BackgroundJobs.h"
#include "core/documents/CheckedSave.h"
#include "core/documents/DocumentChangedOnDiskException.h"
#include "core/documents/DocumentSaveJournal.h"
#include "core/documents/DocumentTemporaryCopies.h"
#include "core/documents/FileByteSource.h"
#include "core/documents/MemoryByteSource.h"
#include "core/filesystems/FileSystemException.h"
#include "core/filesystems/LibC.h"
#include "core/filesystems/LocalErrors.h"
#include "core/filesystems/LocalFileSystem.h"
#include "core/filesystems/LocalPath.h"
#include "core/loc/Loc.h"
#include "core/logging/TransferLog.h"

#include <QFile>
#include <QPromise>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <exception>
#include <fcntl.h>
#include <mutex>
#include <new>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <thread>
#include <unistd.h>

namespace qb {

namespace {

const QString unreadableOriginal() {
    return Loc::tr(QStringLiteral("error.document_original_unreadable"));
}

QString directoryOf(const QString& path) {
    const qsizetype slash = path.lastIndexOf(QLatin1Char('/'));
    if (slash < 0)
        return QStringLiteral(".");
    return slash == 0 ? QStringLiteral("/") : path.left(slash);
}

QString nameOf(const QString& path) {
    return path.mid(path.lastIndexOf(QLatin1Char('/')) + 1);
}

std::optional<FileStamp> stampOf(const QString& path) {
    struct ::stat info {};
    if (::stat(LocalPath::encode(path).constData(), &info) != 0 || !S_ISREG(info.st_mode))
        return std::nullopt;
    return FileStamp::of(info);
}

void syncFolder(const QString& directory) {
    LocalFileIo::Descriptor folder(
        ::open(LocalPath::encode(directory).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (folder.get() < 0 || ::fsync(folder.get()) != 0)
        throw LocalErrors::wrap(LocalErrors::systemError(errno, directory), directory);
}

// Opens the file that a rewrite is about to replace, so that it stays allocated past the
// rename: dropping the last link of a large file frees its cached pages and its blocks
// inside the rename (about a second for 2 GiB), which the save need not wait for.
LocalFileIo::Descriptor holdReplacedFile(const QString& path) {
    return LocalFileIo::Descriptor(
        ::open(LocalPath::encode(path).constData(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
}

// Lets go of the replaced file on a pool thread, where freeing it delays nobody.
void releaseReplacedFile(LocalFileIo::Descriptor held) {
    const int fd = held.release();
    if (fd >= 0)
        BackgroundJobs::start([fd] { ::close(fd); });
}

// How many blocks behind the newest the writers wait for the disk: far enough that the
// disk always has the blocks between in hand, near enough that a rewrite of gigabytes
// holds no more than this many dirty blocks in memory.
constexpr qint64 rewriteWritebackLag = 16;

// The blocks of a rewrite's temporary file, taken in turn by its writers: each copies
// its block from the snapshot into its own buffer, writes it at its offset and starts
// its writeback at once. The first failure stops the others at their next block.
class RewriteBlocks {
public:
    RewriteBlocks(const DocumentSnapshot& snapshot, int fd, qint64 blockSize, qint64 end,
                  const QString& temporaryPath)
        : snapshot_(snapshot), fd_(fd), blockSize_(blockSize), end_(end), temporaryPath_(temporaryPath) {}

    static std::unique_ptr<char[]> buffer(qint64 size) {
        return std::make_unique_for_overwrite<char[]>(size_t(size));
    }

    qint64 end() const { return end_; }

    // Takes blocks until none is left or a writer failed; written, when given, hears the
    // bytes written by all writers so far after each block of this one.
    void writeBlocks(char* buffer, const CancellationToken& token,
                     const std::function<void(qint64)>& written) {
        while (!stopped_.load(std::memory_order_acquire)) {
            token.throwIfCancelled();
            const qint64 offset = next_.fetch_add(blockSize_);
            if (offset >= end_)
                return;
            const qint64 length = std::min(blockSize_, end_ - offset);
            fill(buffer, offset, length);
            write(buffer, offset, length);
            // Left to the kernel, the writeback starts late and the final fsync writes most of
            // the file while nothing else happens. Errors of either call come again from that
            // fsync, which alone decides whether the copy is whole.
            ::sync_file_range(fd_, off_t(offset), off_t(length), SYNC_FILE_RANGE_WRITE);
            const qint64 behind = offset - rewriteWritebackLag * blockSize_;
            if (behind >= 0)
                ::sync_file_range(fd_, off_t(behind), off_t(blockSize_),
                                  SYNC_FILE_RANGE_WAIT_BEFORE | SYNC_FILE_RANGE_WRITE |
                                      SYNC_FILE_RANGE_WAIT_AFTER);
            const qint64 all = written_.fetch_add(length) + length;
            if (written)
                written(all);
        }
    }

    void fail(std::exception_ptr failure) {
        std::lock_guard lock(mutex_);
        if (!failure_)
            failure_ = std::move(failure);
        stopped_.store(true, std::memory_order_release);
    }
    void rethrow() {
        std::lock_guard lock(mutex_);
        if (failure_)
            std::rethrow_exception(failure_);
    }

private:
    // A copy that comes back short goes on from where it ended.
    void fill(char* buffer, qint64 offset, qint64 length) const {
        for (qint64 have = 0; have < length;) {
            const qint32 got =
                snapshot_.copy(offset + have, std::span<char>(buffer + have, size_t(length - have)),
                               SnapshotReadMode::Direct);
            if (got < 1)
                throw FileSystemException(FileSystemExceptionKind::IoError, QString(), unreadableOriginal());
            have += got;
        }
    }

    void write(const char* buffer, qint64 offset, qint64 length) const {
        for (qint64 done = 0; done < length;) {
            const ssize_t n = ::pwrite(fd_, buffer + done, size_t(length - done), off_t(offset + done));
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0)
                LocalErrors::throwErrno(errno, temporaryPath_);
            if (n == 0)
                LocalErrors::throwErrno(EIO, temporaryPath_);
            done += n;
        }
    }

    const DocumentSnapshot& snapshot_;
    const int fd_;
    const qint64 blockSize_;
    const qint64 end_;
    const QString& temporaryPath_;
    std::atomic<qint64> next_{0};
    std::atomic<qint64> written_{0};
    std::atomic<bool> stopped_{false};
    std::mutex mutex_;
    std::exception_ptr failure_;
};

void recoverJournals() {
    try {
        DocumentSaveJournal::recoverDefault();
    } catch (const std::exception& error) {
        // A journal that cannot be completed now stays for the next start; opening the
        // file does not depend on it.
        TransferLog::shared().write(QStringLiteral("save journal recovery failed: ") +
                                        QString::fromUtf8(error.what()),
                                    QStringLiteral("error"));
    }
}

} // namespace

struct FileDocumentSession::SaveJob {
    // Taken by beginSave on the owner thread.
    DocumentOrigin origin = DocumentOrigin::InMemory;
    std::shared_ptr<IFileSystem> fileSystem;
    QString path;
    std::optional<QString> temporaryPath;
    std::shared_ptr<const DocumentSnapshot> snapshot;
    std::shared_ptr<IByteSource> original;
    // Made by writeSave for endSave. rebaseTo: the written content as the new original.
    // replaceWith: the same bytes at the same offsets, opened anew after a failure that
    // closed the original or moved its file's status-change time.
    std::shared_ptr<IByteSource> rebaseTo;
    std::shared_ptr<IByteSource> replaceWith;
    // A downloaded document's new private copy, once uploaded.
    std::optional<QString> newCopy;
    // Private copies endSave let go of, for removeLeftovers to delete.
    QStringList leftoverCopies;
    // A document of another file system: the file's state the save must find (taken by
    // beginSave), and the state it left (made by writeSave), the next save's baseline.
    std::optional<FileVersion> expected;
    std::optional<FileVersion> saved;
    bool ended = false;
};

FileDocumentSession::FileDocumentSession(std::shared_ptr<IFileSystem> fileSystem, QString path,
                                         std::optional<QString> temporaryPath,
                                         std::shared_ptr<IByteSource> source,
                                         std::shared_ptr<const TextCodec> codec, DocumentOrigin origin)
    : fileSystem_(std::move(fileSystem)), path_(std::move(path)), temporaryPath_(std::move(temporaryPath)),
      document_(std::make_unique<ByteDocument>(std::move(source), CachePages)), codec_(std::move(codec)),
      origin_(origin) {}

FileDocumentSession::~FileDocumentSession() {
    dispose();
    stopLinePass(true);
}

std::unique_ptr<FileDocumentSession>
FileDocumentSession::openLocalFile(std::shared_ptr<IFileSystem> fileSystem, const QString& path,
                                   std::shared_ptr<const TextCodec> codec) {
    if (!fileSystem)
        throw ArgumentNullException(QStringLiteral("fileSystem"));
    recoverJournals();
    auto source = std::make_shared<FileByteSource>(path);
    return std::unique_ptr<FileDocumentSession>(
        new FileDocumentSession(std::move(fileSystem), path, std::nullopt, std::move(source),
                                std::move(codec), DocumentOrigin::LocalFile));
}

std::unique_ptr<FileDocumentSession>
FileDocumentSession::openInMemory(std::shared_ptr<IFileSystem> fileSystem, const QString& path,
                                  const QByteArray& bytes, std::shared_ptr<const TextCodec> codec,
                                  std::optional<FileVersion> version) {
    if (!fileSystem)
        throw ArgumentNullException(QStringLiteral("fileSystem"));
    std::unique_ptr<FileDocumentSession> session(new FileDocumentSession(
        std::move(fileSystem), path, std::nullopt, std::make_shared<MemoryByteSource>(bytes),
        std::move(codec), DocumentOrigin::InMemory));
    session->version_ = std::move(version);
    return session;
}

std::unique_ptr<FileDocumentSession> FileDocumentSession::openBytes(const QByteArray& bytes,
                                                                    std::shared_ptr<const TextCodec> codec) {
    return std::unique_ptr<FileDocumentSession>(
        new FileDocumentSession(nullptr, QString(), std::nullopt, std::make_shared<MemoryByteSource>(bytes),
                                std::move(codec), DocumentOrigin::InMemory));
}

std::unique_ptr<FileDocumentSession>
FileDocumentSession::openDownloaded(std::shared_ptr<IFileSystem> fileSystem, const QString& path,
                                    const QString& temporaryPath, std::shared_ptr<const TextCodec> codec,
                                    std::optional<FileVersion> version) {
    if (!fileSystem)
        throw ArgumentNullException(QStringLiteral("fileSystem"));
    auto source = std::make_shared<FileByteSource>(temporaryPath);
    std::unique_ptr<FileDocumentSession> session(
        new FileDocumentSession(std::move(fileSystem), path, temporaryPath, std::move(source),
                                std::move(codec), DocumentOrigin::Downloaded));
    session->version_ = std::move(version);
    return session;
}

bool FileDocumentSession::hasShrunkOnDisk() const {
    if (origin_ != DocumentOrigin::LocalFile || !document_)
        return false;
    const auto source = std::dynamic_pointer_cast<FileByteSource>(document_->source());
    return source && source->hasShrunk();
}

std::function<bool()> FileDocumentSession::changedOnDiskCheck() const {
    if (origin_ != DocumentOrigin::LocalFile || !document_)
        return {};
    const auto source = std::dynamic_pointer_cast<FileByteSource>(document_->source());
    if (!source)
        return {};
    return [source] { return !source->isUnchangedOnDisk(); };
}

QString FileDocumentSession::createTemporaryPath(const QString& fileName) {
    return DocumentTemporaryCopies::createPath(fileName);
}

QFuture<void> FileDocumentSession::startLineIndex(const std::function<void(double)>& progress) {
    if (!codec_)
        return QtFuture::makeReadyFuture();
    stopLinePass(false);
    lineSource_.emplace();
    const CancellationToken token = lineSource_->token();
    auto index = std::make_shared<LineIndex>(codec_);
    connect(
        index.get(), &LineIndex::ready, this, [this] { Q_EMIT linesChanged(); }, Qt::DirectConnection);
    lineIndex_ = index;
    Q_EMIT linesChanged();

    const std::shared_ptr<IByteSource> source = document_->source();
    auto promise = std::make_shared<QPromise<void>>();
    promise->start();
    QFuture<void> future = promise->future();
    BackgroundJobs::start([promise, index, source, progress, token] {
        try {
            index->build(source, progress, token);
        } catch (const OperationCanceled&) {
            // A save or a newer pass stopped this one; its counts are not wanted.
        } catch (const FileSystemException&) {
            // The file became unreadable: the index stays not ready.
        } catch (const ObjectDisposedException&) {
            // The session was disposed meanwhile.
        } catch (...) {
            promise->setException(std::current_exception());
        }
        promise->finish();
    });
    passes_.erase(
        std::remove_if(passes_.begin(), passes_.end(), [](const QFuture<void>& f) { return f.isFinished(); }),
        passes_.end());
    passes_.push_back(future);
    return future;
}

void FileDocumentSession::stopLinePass(bool wait) {
    if (lineSource_) {
        lineSource_->cancel();
        lineSource_.reset();
    }
    if (wait) {
        for (QFuture<void>& pass : passes_) {
            try {
                pass.waitForFinished();
            } catch (...) {
                // The pass's own failure belongs to whoever awaited its future.
            }
        }
        passes_.clear();
    }
}

void FileDocumentSession::save(const ProgressSink<BytesProgress>& progress, const CancellationToken& token) {
    const std::shared_ptr<SaveJob> job = beginSave();
    try {
        writeSave(*job, progress, token);
    } catch (...) {
        endSave(*job);
        removeLeftovers(*job);
        throw;
    }
    endSave(*job);
    removeLeftovers(*job);
}

std::shared_ptr<FileDocumentSession::SaveJob> FileDocumentSession::beginSave() {
    if (disposed_)
        throw ObjectDisposedException(QStringLiteral("The document session is closed."));
    // The pass reads the original, which a rewrite closes.
    stopLinePass(false);
    auto job = std::make_shared<SaveJob>();
    job->origin = origin_;
    job->fileSystem = fileSystem_;
    job->path = path_;
    job->temporaryPath = temporaryPath_;
    job->snapshot = document_->snapshot();
    job->original = document_->source();
    job->expected = version_;
    return job;
}

void FileDocumentSession::writeSave(SaveJob& job, const ProgressSink<BytesProgress>& progress,
                                    const CancellationToken& token) {
    switch (job.origin) {
    case DocumentOrigin::LocalFile:
        writeLocalFile(job, progress, token);
        break;
    case DocumentOrigin::InMemory:
        writeInMemory(job, progress, token);
        break;
    case DocumentOrigin::Downloaded:
        writeDownloaded(job, progress, token);
        break;
    }
}

void FileDocumentSession::endSave(SaveJob& job) {
    if (job.ended)
        return;
    job.ended = true;
    if (disposed_) {
        // Closed while the file was written: nothing the save made stays open or on disk.
        if (job.rebaseTo)
            job.rebaseTo->dispose();
        if (job.replaceWith)
            job.replaceWith->dispose();
        if (job.newCopy)
            job.leftoverCopies.append(*job.newCopy);
        return;
    }
    if (job.rebaseTo) {
        // The old original's counts must not be read against the new one; the pass
        // started below counts it.
        lineIndex_.reset();
        document_->rebase(job.rebaseTo);
        job.original->dispose();
        version_ = job.saved;
        if (job.newCopy) {
            const std::optional<QString> oldCopy = std::exchange(temporaryPath_, *job.newCopy);
            if (oldCopy)
                job.leftoverCopies.append(*oldCopy);
        }
    } else if (job.replaceWith) {
        document_->replaceSource(job.replaceWith);
        job.original->dispose();
    }
    if (codec_)
        startLineIndex({});
}

void FileDocumentSession::removeLeftovers(SaveJob& job) {
    for (const QString& copy : std::exchange(job.leftoverCopies, {}))
        DocumentTemporaryCopies::remove(copy);
}

void FileDocumentSession::writeLocalFile(SaveJob& job, const ProgressSink<BytesProgress>& progress,
                                         const CancellationToken& token) {
    auto source = std::dynamic_pointer_cast<FileByteSource>(job.original);
    if (!source)
        throw InvalidOperationException(QStringLiteral("The document's original is not a local file."));
    token.throwIfCancelled();
    const QString& path = job.path;
    // The file must still be the one opened: same device and inode (not replaced), same
    // length, and the same times to the nanosecond (not written, also not by a copy that
    // keeps times).
    const std::optional<FileStamp> now = stampOf(path);
    if (!now || *now != source->stamp())
        throw DocumentChangedOnDiskException(path);

    const std::shared_ptr<const DocumentSnapshot>& snapshot = job.snapshot;
    if (!snapshot->isInPlaceOverwriteOf(source->length())) {
        rewriteLocalFile(job, *source, progress, token);
        return;
    }
    const std::vector<EditedSegment> segments = snapshot->editedSegments();
    if (!segments.empty()) {
        try {
            DocumentSaveJournal(DocumentSaveJournal::defaultDirectory())
                .patch(path, source->stamp(), segments, *source, progress);
        } catch (const DocumentChangedOnDiskException&) {
            throw;
        } catch (...) {
            // A patch that was undone leaves the file's bytes and modification time as
            // they were, but its status-change time moved: the original is taken anew so
            // that the next save is not refused for our own undo.
            const std::optional<FileStamp> after = stampOf(path);
            FileStamp recorded = source->stamp();
            if (after && *after != recorded) {
                recorded.changedSeconds = after->changedSeconds;
                recorded.changedNanoseconds = after->changedNanoseconds;
                if (*after == recorded) {
                    try {
                        auto reopened = std::make_shared<FileByteSource>(path);
                        if (reopened->stamp() == *after)
                            job.replaceWith = reopened;
                    } catch (const FileSystemException&) {
                        // Without a new original the next save is refused as changed,
                        // which loses nothing.
                    }
                }
            }
            throw;
        }
    }
    job.rebaseTo = std::make_shared<FileByteSource>(path);
}

void FileDocumentSession::rewriteLocalFile(SaveJob& job, FileByteSource& source,
                                           const ProgressSink<BytesProgress>& progress,
                                           const CancellationToken& token) {
    auto local = std::dynamic_pointer_cast<LocalFileSystem>(job.fileSystem);
    if (!local)
        throw InvalidOperationException(QStringLiteral("A rewrite needs the local file system."));
    const QString& path = job.path;
    const std::shared_ptr<const DocumentSnapshot>& snapshot = job.snapshot;
    const qint64 length = snapshot->length();
    // A full disk fails here, before gigabytes are written.
    struct ::statvfs volume {};
    if (::statvfs(LocalPath::encode(path).constData(), &volume) == 0) {
        const qint64 available = qint64(volume.f_bavail) * qint64(volume.f_frsize);
        if (available < length + RewriteReserve)
            throw FileSystemException(
                FileSystemExceptionKind::IoError, path,
                DocumentSaveJournal::spaceMessage(path, length + RewriteReserve, available));
    }

    const DocumentSaveJournal journal(DocumentSaveJournal::defaultDirectory());
    std::optional<DocumentSaveJournal::RewriteNote> note;
    bool closedOld = false;
    LocalFileIo::Descriptor replaced = holdReplacedFile(path);
    try {
        // The file is checked once more when the copy is whole, just before it takes the
        // file's place: a change made while gigabytes were written is not lost either.
        // Only then does the old read handle close.
        const LocalFileSystem::SaveCheck check = [&](const std::optional<FileStamp>& current) {
            if (!current || *current != source.stamp())
                throw DocumentChangedOnDiskException(path);
            source.dispose();
            closedOld = true;
        };
        local->saveAtomically(
            path,
            [&](int fd, const QString& temporaryPath, const LocalOutputOptions&,
                const CancellationToken& inner) {
                note.emplace(journal, temporaryPath);
                const int reserved = length > 0 ? ::posix_fallocate(fd, 0, off_t(length)) : 0;
                if (reserved == ENOSPC || reserved == EFBIG)
                    throw FileSystemException(
                        FileSystemExceptionKind::IoError, path,
                        DocumentSaveJournal::spaceMessage(path, length + RewriteReserve,
                                                          qint64(volume.f_bavail) * qint64(volume.f_frsize)));
                if (reserved != 0 && reserved != EOPNOTSUPP && reserved != EINVAL)
                    LocalErrors::throwErrno(reserved, temporaryPath);
                try {
                    writeRewrite(snapshot, fd, temporaryPath, progress, inner);
                } catch (const FileSystemException& error) {
                    if (error.message() == unreadableOriginal())
                        throw FileSystemException(FileSystemExceptionKind::IoError, path, error.message());
                    throw;
                }
                // Renamed unflushed, the new file could be empty or short after a crash.
                if (::fsync(fd) != 0)
                    LocalErrors::throwErrno(errno, temporaryPath);
                DocumentSaveJournal::notify(DocumentSaveJournal::Step::TemporaryFileFull);
                inner.throwIfCancelled();
            },
            check, token);
    } catch (...) {
        note.reset();
        if (closedOld)
            job.replaceWith = std::make_shared<FileByteSource>(path);
        throw;
    }
    note.reset();
    job.rebaseTo = std::make_shared<FileByteSource>(path);
    // The rename reaches the disk with its folder; the file already holds the new bytes,
    // so the document is rebased whatever this reports.
    const auto target = LibC::realPath(path);
    syncFolder(directoryOf(target.value_or(path)));
    releaseReplacedFile(std::move(replaced));
}

void FileDocumentSession::writeInMemory(SaveJob& job, const ProgressSink<BytesProgress>& progress,
                                        const CancellationToken& token) {
    if (!job.fileSystem)
        throw InvalidOperationException(QStringLiteral("Dokument bez pliku zapisuje właściciel okna."));
    const QByteArray bytes = ByteDocument::arrayOf(*job.snapshot);
    job.saved = CheckedSave::writeWhole(*job.fileSystem, job.path, bytes, job.expected, progress, token);
    job.rebaseTo = std::make_shared<MemoryByteSource>(bytes);
}

void FileDocumentSession::writeDownloaded(SaveJob& job, const ProgressSink<BytesProgress>& progress,
                                          const CancellationToken& token) {
    const QString newPath = createTemporaryPath(nameOf(job.temporaryPath ? *job.temporaryPath : job.path));
    try {
        QFile output;
        const int fd = DocumentTemporaryCopies::createFile(newPath);
        if (!output.open(fd, QIODevice::WriteOnly | QIODevice::Unbuffered, QFileDevice::AutoCloseHandle)) {
            ::close(fd);
            throw FileSystemException(FileSystemExceptionKind::IoError, newPath, output.errorString());
        }
        writeSnapshot(job.snapshot, &output, progress, token);
        output.close();
        CheckedSave::requireUnchanged(*job.fileSystem, job.path, job.expected, token);
        LocalFileSystem uploader;
        uploader.copy(newPath, job.fileSystem, job.path, progress, token);
        job.saved = CheckedSave::stateAfterSave(*job.fileSystem, job.path, token);
        job.rebaseTo = std::make_shared<FileByteSource>(newPath);
    } catch (...) {
        DocumentTemporaryCopies::remove(newPath);
        throw;
    }
    job.newCopy = newPath;
}

void FileDocumentSession::writeSnapshot(const std::shared_ptr<const DocumentSnapshot>& snapshot,
                                        QIODevice* output, const ProgressSink<BytesProgress>& progress,
                                        const CancellationToken& token) {
    if (!snapshot)
        throw ArgumentNullException(QStringLiteral("snapshot"));
    if (!output)
        throw ArgumentNullException(QStringLiteral("output"));
    const qint64 total = snapshot->length();
    std::vector<char> buffer(size_t(std::min(WriteBlockSize, std::max<qint64>(total, 1))));
    qint64 written = 0;
    while (written < total) {
        token.throwIfCancelled();
        const qint64 wanted = std::min(qint64(buffer.size()), total - written);
        const qint32 got =
            snapshot->copy(written, std::span<char>(buffer.data(), size_t(wanted)), SnapshotReadMode::Direct);
        if (got < 1)
            throw FileSystemException(FileSystemExceptionKind::IoError, QString(), unreadableOriginal());
        for (qint64 done = 0; done < got;) {
            const qint64 n = output->write(buffer.data() + done, got - done);
            if (n <= 0)
                throw FileSystemException(FileSystemExceptionKind::IoError, QString(), output->errorString());
            done += n;
        }
        written += got;
        report(progress, BytesProgress{written, total});
    }
    if (auto* file = qobject_cast<QFileDevice*>(output); file && !file->flush())
        throw FileSystemException(FileSystemExceptionKind::IoError, file->fileName(), file->errorString());
}

void FileDocumentSession::writeRewrite(const std::shared_ptr<const DocumentSnapshot>& snapshot, int fd,
                                       const QString& temporaryPath,
                                       const ProgressSink<BytesProgress>& progress,
                                       const CancellationToken& token) {
    const qint64 total = snapshot->length();
    const qint64 size = std::min(WriteBlockSize, std::max<qint64>(total, 1));
    // Through the page cache, with each block's writeback started as soon as it is written
    // and a bounded lag waited for: measured faster than direct writes, which leave the
    // disk idle while the writer fills its next buffer, and than leaving the whole
    // writeback to the final fsync. The fsync after the copy makes the file durable.
    RewriteBlocks blocks(*snapshot, fd, size, total, temporaryPath);
    const auto mine = RewriteBlocks::buffer(size);
    // A second writer copies its next block out of the snapshot while the first waits on
    // the kernel. Both take the blocks in turn; the progress is reported on the calling
    // thread alone, and a failure of either writer reaches the caller once both have
    // stopped.
    std::thread helper;
    if (blocks.end() > size) {
        try {
            helper = std::thread([&blocks, size, &token] {
                try {
                    const auto buffer = RewriteBlocks::buffer(size);
                    blocks.writeBlocks(buffer.get(), token, {});
                } catch (...) {
                    blocks.fail(std::current_exception());
                }
            });
        } catch (const std::system_error&) {
            // No thread to be had: the calling thread writes every block.
        }
    }
    qint64 reported = 0;
    try {
        blocks.writeBlocks(mine.get(), token, [&](qint64 written) {
            if (written > reported) {
                reported = written;
                report(progress, BytesProgress{written, total});
            }
        });
    } catch (...) {
        blocks.fail(std::current_exception());
    }
    if (helper.joinable())
        helper.join();
    blocks.rethrow();
    if (total > reported)
        report(progress, BytesProgress{total, total});
}

void FileDocumentSession::dispose() {
    if (disposed_)
        return;
    disposed_ = true;
    stopLinePass(false);
    document_->dispose();
    if (temporaryPath_)
        DocumentTemporaryCopies::remove(*temporaryPath_);
}

} // namespace qb
