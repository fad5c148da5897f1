/*
 * Changes segments of a file in place so that an interrupted save can be finished or undone. The
 * old and new bytes go into a journal, which is flushed and named before the file is touched and
 * removed once the file is flushed. When patching throws, the old bytes are put back; when the
 * process is killed, the journal stays and recover writes the new bytes. RewriteNote keeps the
 * path of a temporary file in the same folder, for recover to delete. A running save holds an
 * flock on its entry, which makes recover pass over it.
 */
#include "core/documents/DocumentSaveJournal.h"

#include "core/configuration/SettingsStore.h"
#include "core/documents/DocumentChangedOnDiskException.h"
#include "core/documents/IByteSource.h"
#include "core/documents/PrivateFolder.h"
#include "core/filesystems/FileSystemException.h"
#include "core/filesystems/LocalErrors.h"
#include "core/filesystems/LocalFileIo.h"
#include "core/filesystems/LocalPath.h"
#include "core/loc/Loc.h"
#include "core/logging/TransferLog.h"
#include "core/preview/PreviewSizeFormat.h"

#include <QUuid>

#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <mutex>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>
#include <zlib.h>

namespace qb {

namespace {

using Fd = LocalFileIo::Descriptor;

constexpr char magic[8] = {'Q', 'B', 'S', 'A', 'V', 'E', 'J', '1'};
// Both the journal writer's buffer and the unit of the copy and compare loops, so memory use does
// not grow with the segment length.
constexpr qint64 blockSize = 1 << 20;
const char* const journalSuffix = ".journal";
const char* const noteSuffix = ".rewrite";

// Takes the error number as an argument because errno may be overwritten by any later call;
// callers pass it straight after the one that failed.
[[noreturn]] void fail(int error, const QString& path) {
    throw LocalErrors::wrap(LocalErrors::systemError(error, path), path);
}

// The errno behind a wrapped platform failure, 0 for none.
int errnoOf(const FileSystemException& error) {
    if (!error.inner())
        return 0;
    // An exception_ptr can only be inspected by throwing it again. Anything but a system_error
    // counts as having no number.
    try {
        std::rethrow_exception(error.inner());
    } catch (const std::system_error& platform) {
        return platform.code().value();
    } catch (...) {
        return 0;
    }
}

std::mutex observerMutex;
DocumentSaveJournal::StepObserver stepObserver;

QByteArray encoded(const QString& path) {
    return LocalPath::encode(path);
}

QString childOf(const QString& directory, const QString& name) {
    return LocalFileIo::childPath(directory, name);
}

qint64 availableBytes(const QString& path) {
    struct ::statvfs info {};
    // On failure the result is -1, which spaceMessage shows as 0 free. f_bavail counts the blocks
    // open to ordinary users, without those reserved for root.
    if (::statvfs(encoded(path).constData(), &info) != 0)
        return -1;
    return qint64(info.f_bavail) * qint64(info.f_frsize);
}

// Two paths on purpose: the message names the file being saved, while the free space is measured
// on the volume that holds the journal.
[[noreturn]] void throwSpace(const QString& path, const QString& volumePath, qint64 needed) {
    throw FileSystemException(FileSystemExceptionKind::IoError, path,
                              DocumentSaveJournal::spaceMessage(path, needed, availableBytes(volumePath)));
}

// Fills exactly size bytes or throws. One pread may deliver less than asked, so the loop goes on
// from where it stopped, and an end of file before the last byte is an error.
void preadAll(int fd, char* data, qint64 size, qint64 offset, const QString& path) {
    while (size > 0) {
        const ssize_t got = ::pread(fd, data, size_t(size), off_t(offset));
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            fail(errno, path);
        if (got == 0)
            throw FileSystemException(FileSystemExceptionKind::IoError, path,
                                      QStringLiteral("Unexpected end of ") + path);
        data += got;
        size -= got;
        offset += got;
    }
}

// A single pwrite may store only part of the data, for instance on a disk that is filling up; the
// next round then reports the actual error.
void pwriteAll(int fd, const char* data, qint64 size, qint64 offset, const QString& path) {
    while (size > 0) {
        const ssize_t done = ::pwrite(fd, data, size_t(size), off_t(offset));
        if (done < 0 && errno == EINTR)
            continue;
        if (done < 0)
            fail(errno, path);
        data += done;
        size -= done;
        offset += done;
    }
}

void syncDescriptor(int fd, const QString& path) {
    if (::fsync(fd) != 0)
        fail(errno, path);
}

// Flushing a file does not make its directory entry durable. Without this a power loss could take
// the journal's name away while the patched bytes stay.
void syncFolder(const QString& directory) {
    Fd folder(::open(encoded(directory).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (folder.get() < 0 || ::fsync(folder.get()) != 0)
        fail(errno, directory);
}

// Opens an unnamed file in the folder, or a named one where the file system has no
// unnamed files; either is locked before anyone can find it by its name.
Fd openUnnamed(const QString& directory, const QString& name, bool* named) {
    *named = false;
    // An unnamed file vanishes when its last descriptor closes, so a process killed while writing
    // it leaves nothing behind. The errors tested below are those of file systems or kernels
    // without O_TMPFILE.
    int fd = ::open(encoded(directory).constData(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    if (fd < 0 && (errno == EOPNOTSUPP || errno == EISDIR || errno == EINVAL)) {
        // O_EXCL makes the call fail instead of taking over an existing entry.
        fd = ::open(encoded(childOf(directory, name)).constData(),
                    O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        *named = true;
    }
    if (fd < 0)
        fail(errno, directory);
    Fd result(fd);
    // The lock belongs to the open file and ends when its descriptor is closed, also by a crash.
    // That is how recover tells a running save from a dead one.
    if (::flock(fd, LOCK_EX) != 0)
        fail(errno, directory);
    return result;
}

// Makes the entry findable by recover, so the contents must be complete and flushed by now. A file
// that was created with a name only needs the folder flush.
void giveName(int fd, const QString& directory, const QString& name, bool named) {
    if (!named) {
        // Linking through the /proc entry, with the symlink followed, gives an O_TMPFILE file a
        // name without special privileges.
        const QByteArray self = "/proc/self/fd/" + QByteArray::number(fd);
        if (::linkat(AT_FDCWD, self.constData(), AT_FDCWD, encoded(childOf(directory, name)).constData(),
                     AT_SYMLINK_FOLLOW) != 0)
            fail(errno, directory);
    }
    syncFolder(directory);
}

// 32 random hex digits and the suffix; recover goes by the suffix alone.
QString newName(const char* suffix) {
    return QString::fromLatin1(QUuid::createUuid().toRfc4122().toHex()) + QLatin1String(suffix);
}

// Appends to the journal through a buffer while it sums what it wrote.
class JournalWriter {
public:
    JournalWriter(int fd, QString path) : fd_(fd), path_(std::move(path)) { buffer_.reserve(blockSize); }

    // Stores the value in the machine's own byte order, and readJournal reads it back the same
    // way, so a journal is only meaningful on the same kind of machine.
    template <typename T> void put(T value) { bytes(reinterpret_cast<const char*>(&value), sizeof value); }
    void bytes(const char* data, qint64 size) {
        // Summed before buffering, so crc covers bytes that are not written yet.
        crc_ = crc32_z(crc_, reinterpret_cast<const Bytef*>(data), size_t(size));
        while (size > 0) {
            // Fills the buffer up to blockSize and no further. 1.5 MiB put into an empty buffer
            // writes 1 MiB at once and keeps 0.5 MiB for the next flush.
            const qint64 room = std::min(size, blockSize - qint64(buffer_.size()));
            buffer_.insert(buffer_.end(), data, data + room);
            data += room;
            size -= room;
            if (qint64(buffer_.size()) == blockSize)
                flush();
        }
    }
    void flush() {
        pwriteAll(fd_, buffer_.data(), qint64(buffer_.size()), written_, path_);
        written_ += qint64(buffer_.size());
        buffer_.clear();
    }
    // The offset the next byte will have in the journal, counting what still sits in the buffer.
    qint64 position() const { return written_ + qint64(buffer_.size()); }
    quint32 crc() const { return quint32(crc_); }

private:
    int fd_;
    QString path_;
    std::vector<char> buffer_;
    uLong crc_ = crc32_z(0, nullptr, 0);
    qint64 written_ = 0;
};

struct JournalHeader {
    QString path;
    FileStamp stamp;
    // Where each segment's offset in the file, length, old bytes and new bytes lie.
    struct Segment {
        qint64 offset = 0;
        qint64 length = 0;
        qint64 oldAt = 0;
        qint64 newAt = 0;
    };
    std::vector<Segment> segments;
};

qint64 headerSize(const QByteArray& path) {
    // Magic, total size, path length, path, five stamp numbers and the segment count. A path of 10
    // bytes gives 8 + 8 + 4 + 10 + 40 + 4 = 74, where the first segment begins.
    return 8 + 8 + 4 + path.size() + 8 * 5 + 4;
}

// Reads and checks a journal; none when it is incomplete or damaged.
std::optional<JournalHeader> readJournal(int fd, const QString& name) {
    struct ::stat info {};
    if (::fstat(fd, &info) != 0)
        return std::nullopt;
    const qint64 size = info.st_size;
    // Refuses a range outside the file instead of letting preadAll throw, so damaged lengths end
    // as "no journal" and not as an error that stops the recovery.
    auto readAt = [&](qint64 at, void* into, qint64 count) {
        if (at < 0 || count < 0 || at + count > size)
            return false;
        preadAll(fd, static_cast<char*>(into), count, at, name);
        return true;
    };
    char head[8];
    quint64 total = 0;
    if (!readAt(0, head, 8) || std::memcmp(head, magic, 8) != 0 || !readAt(8, &total, 8))
        return std::nullopt;
    // The stored total is checked before it steers the loop below. The smallest possible journal,
    // with an empty path and no segments, has 64 + 4 = 68 bytes.
    if (total < quint64(headerSize({}) + 4) || total > quint64(size))
        return std::nullopt;
    // The checksum over everything before it.
    uLong crc = crc32_z(0, nullptr, 0);
    std::vector<char> block(blockSize);
    for (qint64 at = 0; at < qint64(total) - 4;) {
        const qint64 count = std::min(blockSize, qint64(total) - 4 - at);
        preadAll(fd, block.data(), count, at, name);
        crc = crc32_z(crc, reinterpret_cast<const Bytef*>(block.data()), size_t(count));
        at += count;
    }
    quint32 stored = 0;
    // A journal cut off while being written fails here even when its size is right, since the
    // space is reserved in full before the first byte is stored.
    if (!readAt(qint64(total) - 4, &stored, 4) || stored != quint32(crc))
        return std::nullopt;

    JournalHeader header;
    // Just past the magic and the total.
    qint64 at = 16;
    quint32 pathLength = 0;
    if (!readAt(at, &pathLength, 4) || qint64(pathLength) > qint64(total))
        return std::nullopt;
    QByteArray pathBytes(pathLength, Qt::Uninitialized);
    if (!readAt(at + 4, pathBytes.data(), pathLength))
        return std::nullopt;
    at += 4 + pathLength;
    header.path = LocalPath::decode(pathBytes);
    // The order must stay that of the puts in patch: device, inode, length, seconds, nanoseconds.
    qint64 numbers[5] = {};
    if (!readAt(at, numbers, sizeof numbers))
        return std::nullopt;
    at += sizeof numbers;
    header.stamp.device = quint64(numbers[0]);
    header.stamp.inode = quint64(numbers[1]);
    header.stamp.length = numbers[2];
    header.stamp.modifiedSeconds = numbers[3];
    header.stamp.modifiedNanoseconds = numbers[4];
    quint32 count = 0;
    if (!readAt(at, &count, 4))
        return std::nullopt;
    at += 4;
    for (quint32 i = 0; i < count; ++i) {
        qint64 place[2] = {};
        if (!readAt(at, place, sizeof place) || place[0] < 0 || place[1] < 0 || place[1] > qint64(total))
            return std::nullopt;
        // The old bytes follow the 16 bytes of offset and length, and the new ones follow the old.
        // With a path of 10 bytes and one segment of 3, the record starts at 74, oldAt is 90,
        // newAt is 93 and the end is 96, right where the checksum of the 100-byte journal begins.
        JournalHeader::Segment segment{place[0], place[1], at + 16, at + 16 + place[1]};
        at = segment.newAt + segment.length;
        // A segment may reach up to the checksum but not into it.
        if (at > qint64(total) - 4)
            return std::nullopt;
        header.segments.push_back(segment);
    }
    return header;
}

// Copies length bytes from the journal at from into the file at offset.
void copyFromJournal(int journal, qint64 from, int file, qint64 offset, qint64 length, const QString& path,
                     std::vector<char>& block) {
    // The caller's block must hold blockSize bytes; it is passed in so that one allocation serves
    // all segments.
    for (qint64 done = 0; done < length;) {
        const qint64 count = std::min(blockSize, length - done);
        preadAll(journal, block.data(), count, from + done, path);
        pwriteAll(file, block.data(), count, offset + done, path);
        done += count;
    }
}

// Whether every byte of every segment is still the old or the new one, as a patch that
// stopped part way leaves them. A file deleted and written anew can get the same inode
// and length; its bytes tell it from the file the journal was written for.
bool holdsOnlyOldOrNewBytes(int journal, int file, const JournalHeader& header) {
    std::vector<char> current(blockSize), old(blockSize), fresh(blockSize);
    for (const JournalHeader::Segment& segment : header.segments) {
        for (qint64 done = 0; done < segment.length;) {
            const qint64 count = std::min(blockSize, segment.length - done);
            preadAll(file, current.data(), count, segment.offset + done, header.path);
            preadAll(journal, old.data(), count, segment.oldAt + done, header.path);
            preadAll(journal, fresh.data(), count, segment.newAt + done, header.path);
            for (qint64 i = 0; i < count; ++i) {
                // Compared byte by byte because a write can stop anywhere. With old "abc" and new
                // "xyz", "xbc" passes as a half-done patch, while "xqc" shows that something else
                // wrote to the file.
                if (current[i] != old[i] && current[i] != fresh[i])
                    return false;
            }
            done += count;
        }
    }
    return true;
}

// Times are left out: a patch that stopped part way has already moved the modification time, and
// recovery must still recognise the file. The length can be compared because a segment replaces as
// many bytes as it holds.
bool sameFile(const FileStamp& recorded, const struct ::stat& now) {
    return quint64(now.st_dev) == recorded.device && quint64(now.st_ino) == recorded.inode &&
           qint64(now.st_size) == recorded.length;
}

} // namespace

DocumentSaveJournal::DocumentSaveJournal(QString directory) : directory_(std::move(directory)) {}

QString DocumentSaveJournal::defaultDirectory() {
    return childOf(SettingsStore::resolveConfigDirectory(), QStringLiteral("journal"));
}

void DocumentSaveJournal::setStepObserver(StepObserver observer) {
    std::lock_guard lock(observerMutex);
    stepObserver = std::move(observer);
}

void DocumentSaveJournal::notify(Step step, int index) {
    StepObserver observer;
    {
        std::lock_guard lock(observerMutex);
        // Copied under the mutex and called outside it, so an observer may itself call
        // setStepObserver without a deadlock.
        observer = stepObserver;
    }
    if (observer)
        observer(step, index);
}

QString DocumentSaveJournal::spaceMessage(const QString& path, qint64 needed, qint64 available) {
    return Loc::tr(QStringLiteral("error.document_save_disk_space"),
                   {{QStringLiteral("name"), path},
                    {QStringLiteral("needed"), PreviewSizeFormat::format(needed)},
                    {QStringLiteral("free"), PreviewSizeFormat::format(std::max<qint64>(available, 0))}});
}

QString DocumentSaveJournal::ensureDirectory() const {
    QString trimmed = directory_;
    // With a trailing slash kept, the parent computed below would be the folder itself, and it
    // would be made by createDirectories before PrivateFolder::ensure sees it. "/a/journal/"
    // becomes "/a/journal" with parent "/a"; a lone "/" stays.
    while (trimmed.size() > 1 && trimmed.endsWith(QLatin1Char('/')))
        trimmed.chop(1);
    const qsizetype slash = trimmed.lastIndexOf(QLatin1Char('/'));
    if (slash > 0)
        LocalFileIo::createDirectories(trimmed.left(slash));
    PrivateFolder::ensure(trimmed);
    return trimmed;
}

// Runs in a fixed order: write and flush the journal, name it, check the file, patch it, flush it,
// drop the journal. Until the journal is named the file is untouched, so a failure there costs
// only the journal; after that a failure must restore the old bytes. The source has to deliver the
// old bytes of every segment.
void DocumentSaveJournal::patch(const QString& path, const FileStamp& expected,
                                const std::vector<EditedSegment>& segments, IByteSource& source,
                                const ProgressSink<BytesProgress>& progress) {
    const QString directory = ensureDirectory();
    const QByteArray pathBytes = encoded(path);
    // The exact journal size: header, checksum, and for each segment 16 bytes of offset and length
    // plus its old and new bytes. For a path of 10 bytes and one segment of 3 that is 74 + 4 + 16
    // + 6 = 100.
    qint64 total = headerSize(pathBytes) + 4;
    for (const EditedSegment& segment : segments)
        total += 16 + 2 * qint64(segment.bytes.size());

    const QString name = newName(journalSuffix);
    const QString journalPath = childOf(directory, name);
    bool named = false;
    Fd journal = openUnnamed(directory, name, &named);
    bool linked = false;
    // An unnamed file needs no unlink, as closing the descriptor frees it. Closing also gives up
    // the lock.
    auto dropJournal = [&] {
        if (named || linked)
            ::unlink(encoded(journalPath).constData());
        journal = Fd();
    };

    std::vector<JournalHeader::Segment> places;
    try {
        // Reserving the space first lets a full disk show before any data is copied.
        // posix_fallocate returns its error and does not set errno; EOPNOTSUPP and EINVAL only
        // mean that the file system cannot reserve, and the writes then find out for themselves.
        const int reserved = ::posix_fallocate(journal.get(), 0, off_t(total));
        if (reserved == ENOSPC || reserved == EFBIG)
            throwSpace(path, directory, total);
        if (reserved != 0 && reserved != EOPNOTSUPP && reserved != EINVAL)
            fail(reserved, journalPath);

        JournalWriter writer(journal.get(), journalPath);
        writer.bytes(magic, 8);
        writer.put(quint64(total));
        writer.put(quint32(pathBytes.size()));
        writer.bytes(pathBytes.constData(), pathBytes.size());
        writer.put(qint64(expected.device));
        writer.put(qint64(expected.inode));
        writer.put(expected.length);
        writer.put(expected.modifiedSeconds);
        writer.put(expected.modifiedNanoseconds);
        writer.put(quint32(segments.size()));
        std::vector<char> block(blockSize);
        for (const EditedSegment& segment : segments) {
            const qint64 length = segment.bytes.size();
            writer.put(segment.offset);
            writer.put(length);
            // Taken after offset and length are put and before any segment bytes, so position is
            // where the old bytes will start. The rollback uses these places without parsing the
            // journal again.
            JournalHeader::Segment place{segment.offset, length, writer.position(),
                                         writer.position() + length};
            for (qint64 done = 0; done < length;) {
                const qint64 count = std::min(blockSize, length - done);
                qint64 got = 0;
                // The source may deliver fewer bytes than asked. Nothing at all ends the save,
                // because a journal without the old bytes could not undo the patch.
                while (got < count) {
                    const qint32 n = source.read(segment.offset + done + got,
                                                 std::span<char>(block.data() + got, size_t(count - got)));
                    if (n <= 0)
                        throw FileSystemException(
                            FileSystemExceptionKind::IoError, path,
                            Loc::tr(QStringLiteral("error.document_original_unreadable")));
                    got += n;
                }
                writer.bytes(block.data(), count);
                done += count;
            }
            writer.bytes(segment.bytes.data(), length);
            places.push_back(place);
        }
        writer.flush();
        notify(Step::JournalPartlyWritten);
        const quint32 crc = writer.crc();
        // Written past the writer, as the checksum must not be part of its own sum. The flush
        // above has put everything before it in place.
        pwriteAll(journal.get(), reinterpret_cast<const char*>(&crc), 4, writer.position(), journalPath);
        // The contents must be on disk before the name is, otherwise a power loss could leave a
        // findable journal without its data.
        if (::fdatasync(journal.get()) != 0)
            fail(errno, journalPath);
        giveName(journal.get(), directory, name, named);
        linked = true;
    } catch (const FileSystemException& error) {
        dropJournal();
        const int code = errnoOf(error);
        // A disk or quota that filled up despite the reservation gets the same message as a
        // refused reservation.
        if (code == ENOSPC || code == EDQUOT)
            throwSpace(path, directory, total);
        throw;
    } catch (...) {
        dropJournal();
        throw;
    }
    notify(Step::JournalComplete);

    // Opened without O_CREAT and O_TRUNC: the existing file is changed in place, and one that has
    // gone is not made anew.
    Fd file(::open(encoded(path).constData(), O_WRONLY | O_CLOEXEC | O_NOCTTY));
    struct ::stat now {};
    if (file.get() < 0 || ::fstat(file.get(), &now) != 0 || !sameFile(expected, now)) {
        // Saved at once, because the unlink and close in dropJournal can overwrite errno.
        const int error = errno;
        dropJournal();
        if (file.get() < 0 && error != ENOENT)
            fail(error, path);
        throw DocumentChangedOnDiskException(path);
    }

    std::size_t reached = 0;
    try {
        qint64 written = 0;
        for (std::size_t i = 0; i < segments.size(); ++i) {
            // Set before the write, so a segment that fails half-way is restored too. If the
            // second of three fails, reached is 2 and the third, never touched, is left alone.
            reached = i + 1;
            pwriteAll(file.get(), segments[i].bytes.data(), segments[i].bytes.size(), segments[i].offset,
                      path);
            written += segments[i].bytes.size();
            notify(Step::SegmentPatched, int(i));
            report(progress, BytesProgress{written, written});
        }
        // The new bytes must be on disk before the journal is unlinked below, as it is the only
        // means of completing them.
        syncDescriptor(file.get(), path);
        notify(Step::PatchSynced);
    } catch (...) {
        // The file gets its old bytes and time back; when even that fails the journal
        // stays, and the next recovery completes the save it describes.
        try {
            std::vector<char> block(blockSize);
            for (std::size_t i = 0; i < reached; ++i)
                copyFromJournal(journal.get(), places[i].oldAt, file.get(), places[i].offset,
                                places[i].length, path, block);
            // Set after the old bytes are written, since each write moves the modification time.
            // The access time is left as it is.
            const struct ::timespec times[2] = {
                {0, UTIME_OMIT}, {time_t(expected.modifiedSeconds), long(expected.modifiedNanoseconds)}};
            if (::futimens(file.get(), times) != 0)
                fail(errno, path);
            // The restored bytes have to be durable before the journal that also holds them goes
            // away.
            syncDescriptor(file.get(), path);
            ::unlink(encoded(journalPath).constData());
            // Here the removal itself must be flushed: a journal that came back after a power loss
            // would be rolled forward and apply a save that was reported as failed.
            syncFolder(directory);
        } catch (...) {
            // The journal is left for recovery; the error of the patch is the one to report.
        }
        throw;
    }
    // The removal is not flushed on its own: a journal that comes back after a power
    // loss finds every segment holding its new bytes already, and rolling it forward
    // writes them again; the next flush of the file system takes the removal along.
    if (::unlink(encoded(journalPath).constData()) != 0)
        fail(errno, journalPath);
}

// Records the temporary file's path durably, so that recover can delete the file if the process
// dies. A constructor that throws leaves no object, hence the cleanup in its own handler.
DocumentSaveJournal::RewriteNote::RewriteNote(const DocumentSaveJournal& journal,
                                              const QString& temporaryPath) {
    directory_ = journal.ensureDirectory();
    name_ = newName(noteSuffix);
    bool named = false;
    Fd note = openUnnamed(directory_, name_, &named);
    try {
        const QByteArray bytes = encoded(temporaryPath);
        pwriteAll(note.get(), bytes.constData(), bytes.size(), 0, name_);
        if (::fdatasync(note.get()) != 0)
            fail(errno, name_);
        giveName(note.get(), directory_, name_, named);
    } catch (...) {
        ::unlink(encoded(childOf(directory_, name_)).constData());
        throw;
    }
    // Kept open for the life of the object, because closing it would release the lock and let
    // recover treat the rewrite as dead.
    descriptor_ = note.release();
}

// The name goes first, while the lock is still held, so recover cannot lock a note that is still
// listed.
DocumentSaveJournal::RewriteNote::~RewriteNote() {
    ::unlink(encoded(childOf(directory_, name_)).constData());
    ::close(descriptor_);
}

// Works through the folder entry by entry: notes lead to the removal of a temporary file, journals
// are discarded, dropped or rolled forward. Entries that cannot be opened or locked are left for a
// later run. A missing folder gives an empty report.
DocumentSaveJournal::RecoveryReport
DocumentSaveJournal::recover(const std::function<void(const QString& line)>& log) const {
    RecoveryReport report;
    const QByteArray folderBytes = encoded(directory_);
    struct ::stat folderInfo {};
    if (::lstat(folderBytes.constData(), &folderInfo) != 0 && errno == ENOENT)
        return report;
    if (!PrivateFolder::isPrivate(directory_))
        PrivateFolder::ensure(directory_); // raises the refusal
    Fd folder(::open(folderBytes.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOFOLLOW));
    if (folder.get() < 0)
        fail(errno, directory_);
    // The names are collected before the loop, so removing entries does not disturb the listing.
    const QList<LocalFileIo::Name> names = LocalFileIo::readNames(folder.get(), directory_);
    auto note = [&](const QString& message) {
        if (log)
            log(message);
    };
    for (const LocalFileIo::Name& entry : names) {
        const QString name = LocalPath::decode(entry.bytes);
        const bool isJournal = name.endsWith(QLatin1String(journalSuffix));
        const bool isNote = name.endsWith(QLatin1String(noteSuffix));
        if (!isJournal && !isNote)
            continue;
        const QString entryPath = childOf(directory_, name);
        // Opened relative to the folder's descriptor, so the entry comes from the very folder that
        // was listed, and a symbolic link in its place is refused.
        Fd fd(::openat(folder.get(), entry.bytes.constData(), O_RDWR | O_CLOEXEC | O_NOFOLLOW));
        if (fd.get() < 0)
            continue;
        // A running save holds its file; one that was killed holds nothing.
        if (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0)
            continue;
        struct ::stat opened {};
        struct ::stat named {};
        // Between the open and the lock a finishing save may have removed its entry. The name must
        // still lead to the locked inode, otherwise the descriptor belongs to a file that is
        // already gone.
        if (::fstat(fd.get(), &opened) != 0 ||
            ::fstatat(folder.get(), entry.bytes.constData(), &named, AT_SYMLINK_NOFOLLOW) != 0 ||
            opened.st_ino != named.st_ino || !S_ISREG(opened.st_mode))
            continue;
        auto remove = [&] {
            ::unlinkat(folder.get(), entry.bytes.constData(), 0);
            ::fsync(folder.get());
        };

        if (isNote) {
            QByteArray target(qsizetype(std::min<qint64>(opened.st_size, 8192)), Qt::Uninitialized);
            preadAll(fd.get(), target.data(), target.size(), 0, entryPath);
            const QString temporary = LocalPath::decode(target);
            const QString fileName = temporary.section(QLatin1Char('/'), -1);
            struct ::stat leftover {};
            // Only what a rewrite makes: a hidden ".name.<hex>.tmp" file of this user.
            if (fileName.startsWith(QLatin1Char('.')) && fileName.endsWith(QLatin1String(".tmp")) &&
                ::lstat(target.constData(), &leftover) == 0 && S_ISREG(leftover.st_mode) &&
                leftover.st_uid == ::geteuid() && ::unlink(target.constData()) == 0)
                ++report.removedTemporaryFiles;
            // The note goes whether or not a temporary file was found, since the rewrite may have
            // ended before or after its file was renamed.
            remove();
            continue;
        }

        const std::optional<JournalHeader> header = readJournal(fd.get(), entryPath);
        if (!header) {
            // Never complete, so the file was never touched.
            remove();
            ++report.discarded;
            continue;
        }
        // Opened for reading as well as writing: the comparison reads the file before anything is
        // copied into it.
        Fd file(::open(encoded(header->path).constData(), O_RDWR | O_CLOEXEC | O_NOCTTY));
        struct ::stat now {};
        if (file.get() < 0 || ::fstat(file.get(), &now) != 0 || !sameFile(header->stamp, now) ||
            !holdsOnlyOldOrNewBytes(fd.get(), file.get(), *header)) {
            note(QStringLiteral("save journal dropped: %1 changed since the interrupted save")
                     .arg(TransferLog::escapeControlCharacters(header->path)));
            remove();
            ++report.changedFiles;
            continue;
        }
        std::vector<char> block(blockSize);
        // Writes every segment, including those already patched. The result is the same each time,
        // so a recovery that is itself interrupted can simply run again.
        for (const JournalHeader::Segment& segment : header->segments)
            copyFromJournal(fd.get(), segment.newAt, file.get(), segment.offset, segment.length, header->path,
                            block);
        // As in patch, the file is flushed before its journal is removed.
        syncDescriptor(file.get(), header->path);
        remove();
        ++report.rolledForward;
    }
    return report;
}

DocumentSaveJournal::RecoveryReport DocumentSaveJournal::recoverDefault() {
    return DocumentSaveJournal(defaultDirectory()).recover([](const QString& line) {
        TransferLog::shared().write(line, QStringLiteral("document-save"));
    });
}

// A failed recovery is logged and not passed on, so leftovers of an earlier save do not keep the
// program from starting.
void DocumentSaveJournal::recoverAtStart() {
    try {
        recoverDefault();
    } catch (const std::exception& error) {
        try {
            TransferLog::shared().write(QStringLiteral("save journal recovery failed: ") +
                                            QString::fromUtf8(error.what()),
                                        QStringLiteral("error"));
        } catch (...) {
            // The log never decides anything at start-up.
        }
    }
}

} // namespace qb
