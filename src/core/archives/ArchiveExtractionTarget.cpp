/*
 * Turns a reader's sequence of entries into directories and files below one root. For each entry
 * the reader calls addDirectory, or beginFile, then write or writeAt, then endFile; finish comes
 * once, after the last entry. These calls share one descriptor and its path, so a single file is
 * open at a time. Directory modes and times wait in a queue until finish, while free space is
 * measured again as the written bytes add up.
 */
#include "core/archives/ArchiveExtractionTarget.h"

#include "core/archives/ArchiveExceptions.h"
#include "core/archives/ArchivePaths.h"
#include "core/filesystems/LocalErrors.h"
#include "core/filesystems/LocalFileIo.h"
#include "core/filesystems/LocalPath.h"
#include "core/loc/Loc.h"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

namespace qb {

namespace {

// Doubles as the margin in checkSpace, because about this much may be written before the volume is
// measured again.
constexpr qint64 kSpaceCheckInterval = 8ll * 1024 * 1024;
constexpr qint64 kWritebackInterval = 8ll * 1024 * 1024;

[[noreturn]] void throwLocalError(int error, const QString& path) {
    throw LocalErrors::wrap(LocalErrors::systemError(error, path), path);
}

// Rounds the seconds down, also before 1970, because tv_nsec must lie between 0 and 999999999. For
// -1 ms the seconds become -((1 + 999) / 1000) = -1 and the rest is (-1 + 1000) * 1000000 =
// 999000000 ns.
timespec toTimespec(const QDateTime& time) {
    const qint64 ms = time.toMSecsSinceEpoch();
    timespec result{};
    result.tv_sec = static_cast<time_t>(ms >= 0 ? ms / 1000 : -((-ms + 999) / 1000));
    result.tv_nsec = static_cast<long>((ms - qint64(result.tv_sec) * 1000) * 1000000);
    return result;
}

// Sets the modification time alone; UTIME_OMIT leaves the access time as it is. An open file is
// reached through its descriptor, a directory (fd -1) through its path without following a link. A
// missing or invalid time changes nothing.
void applyTimes(int fd, const QString& path, const std::optional<QDateTime>& modified) {
    if (!modified || !modified->isValid())
        return;
    const timespec times[2] = {{0, UTIME_OMIT}, toTimespec(*modified)};
    const int result =
        fd >= 0 ? ::futimens(fd, times)
                : ::utimensat(AT_FDCWD, LocalPath::encode(path).constData(), times, AT_SYMLINK_NOFOLLOW);
    if (result != 0)
        throwLocalError(errno, path);
}

} // namespace

ArchiveExtractionTarget::ArchiveExtractionTarget(QString root, QString archiveName, CancellationToken token,
                                                 ArchiveExtractionOptions options)
    : root_(std::move(root)), archiveName_(std::move(archiveName)), token_(std::move(token)),
      options_(std::move(options)) {
    // The target itself, with any missing parents.
    QString prefix = root_.startsWith(QLatin1Char('/')) ? QString() : QStringLiteral(".");
    for (const QString& segment : root_.split(QLatin1Char('/'), Qt::SkipEmptyParts)) {
        // An absolute "/a/b" creates "/a", then "/a/b"; a relative "a/b" starts from "." and
        // creates "./a", then "./a/b". Levels that exist already are accepted through EEXIST.
        prefix += QLatin1Char('/') + segment;
        if (::mkdir(LocalPath::encode(prefix).constData(), 0777) != 0 && errno != EEXIST)
            throwLocalError(errno, prefix);
    }
    // A size of zero bypasses the interval test, so a volume that is already too full is refused
    // before the first entry.
    checkSpace(0);
}

QString ArchiveExtractionTarget::relativePathOf(const QString& entryName) {
    return ArchivePaths::safeRelativePath(entryName);
}

void ArchiveExtractionTarget::ensureDirectories(const QString& relative, const QString& entryName) {
    // One level at a time: an existing symbolic link or file on the way is refused,
    // so nothing is ever written through it.
    QString local = root_;
    for (const QString& segment : relative.split(QLatin1Char('/'), Qt::SkipEmptyParts)) {
        local = ArchivePaths::toLocal(local, segment);
        // Levels made or verified earlier in this extraction need no further system call, which
        // matters when many files share a directory.
        if (knownDirectories_.contains(local))
            continue;
        const QByteArray encoded = LocalPath::encode(local);
        if (::mkdir(encoded.constData(), 0777) != 0) {
            if (errno != EEXIST)
                throwLocalError(errno, local);
            struct stat info {};
            // lstat describes the link itself, so a symbolic link fails the directory test below
            // even when it points to a directory.
            if (::lstat(encoded.constData(), &info) != 0)
                throwLocalError(errno, local);
            if (!S_ISDIR(info.st_mode))
                throw InvalidArchiveException::forEntryPath(entryName);
        }
        knownDirectories_.insert(local);
    }
}

void ArchiveExtractionTarget::addDirectory(const QString& relative, const QString& entryName,
                                           const std::optional<QDateTime>& modified,
                                           std::optional<quint32> mode) {
    token_.throwIfCancelled();
    ensureDirectories(relative, entryName);
    // The mode has to wait as well as the time: a directory stored as 0555 would refuse the
    // children still to be created in it.
    if (modified || mode)
        directories_.append({ArchivePaths::toLocal(root_, relative), modified, mode});
}

void ArchiveExtractionTarget::beginFile(const QString& relative, const QString& entryName) {
    token_.throwIfCancelled();
    // If the previous file never reached endFile, it is closed here and gets neither its stored
    // time nor its mode.
    closeFile();
    const qsizetype slash = relative.lastIndexOf(QLatin1Char('/'));
    if (slash > 0)
        ensureDirectories(relative.left(slash), entryName);
    const QString local = ArchivePaths::toLocal(root_, relative);
    // The path was written before, so this entry replaces that content. The record starts at 1 for
    // the first entry and is raised below, giving 2 at the second entry and 3 at the third;
    // sharedOrder_ gets the path just once.
    if (const auto written = files_.constFind(relative); written != files_.cend()) {
        auto found = shared_.find(relative);
        if (found == shared_.end()) {
            found = shared_.insert(relative, Shared{*written, 1});
            sharedOrder_.append(relative);
        }
        ++found->count;
    } else {
        files_.insert(relative, entryName);
    }
    const QByteArray encoded = LocalPath::encode(local);
    const int flags = O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC;
    int fd = ::open(encoded.constData(), flags, 0666);
    // With O_NOFOLLOW, open reports a symbolic link in the last path component as ELOOP.
    if (fd < 0 && errno == ELOOP) {
        // A link sitting where the file goes is replaced, never written through.
        ::unlink(encoded.constData());
        // O_EXCL makes the second open fail if anything has appeared under the name since the
        // unlink.
        fd = ::open(encoded.constData(), flags | O_EXCL, 0666);
    }
    if (fd < 0)
        throwLocalError(errno, local);
    file_ = LocalFileIo::Descriptor(fd);
    filePath_ = local;
}

void ArchiveExtractionTarget::write(const char* data, qint64 size) {
    token_.throwIfCancelled();
    // Runs before the bytes are written, so the reserve is tested while they are not yet on the
    // volume.
    checkSpace(size);
    try {
        LocalFileIo::writeAll(file_.get(), data, size, filePath_);
    } catch (const PlatformError& error) {
        throw LocalErrors::wrap(error, filePath_);
    }
    if (options_.startWriteback && (sinceWriteback_ += size) >= kWritebackInterval) {
        sinceWriteback_ = 0;
        // Only dirty pages not yet under writeback are started; errors come again from the
        // caller's sync, which alone decides whether the tree is whole.
        ::sync_file_range(file_.get(), 0, 0, SYNC_FILE_RANGE_WRITE);
    }
}

// Seeking past the current end leaves a hole that reads as zeros. With a size of 0 and null data
// only the position moves, which is how a reader marks the length of a file that ends in a hole;
// endFile then makes that length real.
void ArchiveExtractionTarget::writeAt(qint64 offset, const char* data, qint64 size) {
    if (::lseek(file_.get(), offset, SEEK_SET) < 0)
        throwLocalError(errno, filePath_);
    write(data, size);
}

void ArchiveExtractionTarget::endFile(const std::optional<QDateTime>& modified, std::optional<quint32> mode) {
    const int fd = file_.get();
    if (fd < 0)
        return;
    // A file that ends in a hole still gets its full length.
    const off_t end = ::lseek(fd, 0, SEEK_CUR);
    // Seeking alone does not lengthen a file. With data up to 4096 and a last writeAt at 10000
    // with size 0, the position is 10000 and ftruncate extends the file to it.
    if (end > 0 && ::ftruncate(fd, end) != 0)
        throwLocalError(errno, filePath_);
    // The owner can always read, or the extracted file could not even be browsed.
    if (mode && ::fchmod(fd, static_cast<mode_t>((*mode & 0777) | 0400)) != 0)
        throwLocalError(errno, filePath_);
    // Comes after the last change to the content, since writing or truncating would set the
    // modification time to now again.
    applyTimes(fd, filePath_, modified);
    closeFile();
}

void ArchiveExtractionTarget::closeFile() {
    if (file_.get() < 0)
        return;
    try {
        file_.close(filePath_);
    } catch (const PlatformError& error) {
        throw LocalErrors::wrap(error, filePath_);
    }
}

void ArchiveExtractionTarget::skip(const QString& entryName) {
    skipped_.append(entryName);
}

// Entries that were skipped come first, in the order met, followed by one translated line per
// shared path. The line names the first entry written there and the total count, so three entries
// for one path give a single line with count 3.
QStringList ArchiveExtractionTarget::skipped() const {
    QStringList all = skipped_;
    for (const QString& relative : sharedOrder_) {
        const Shared& shared = shared_[relative];
        all.append(Loc::tr(QStringLiteral("archive.duplicate_entry"),
                           {{QStringLiteral("entry"), shared.entryName},
                            {QStringLiteral("count"), QString::number(shared.count)}}));
    }
    return all;
}

void ArchiveExtractionTarget::finish() {
    // The sort that follows is stable, so when a directory occurs twice in the archive its later
    // entry is applied last and wins.
    closeFile();
    // Deepest first, so that setting a parent's time is the last change inside it.
    std::stable_sort(directories_.begin(), directories_.end(),
                     [](const PendingDirectory& a, const PendingDirectory& b) {
                         // Depth is the number of slashes: "/t/a/b" has three and is handled
                         // before "/t/a" with two.
                         return a.path.count(QLatin1Char('/')) > b.path.count(QLatin1Char('/'));
                     });
    for (const PendingDirectory& directory : directories_) {
        // The owner keeps full rights, or the tree could be neither edited nor removed.
        if (directory.mode && ::chmod(LocalPath::encode(directory.path).constData(),
                                      static_cast<mode_t>((*directory.mode & 0777) | 0700)) != 0)
            throwLocalError(errno, directory.path);
        // The descriptor of -1 selects the variant by path, as directories are never opened here.
        applyTimes(-1, directory.path, directory.modified);
    }
    // An empty queue keeps a repeated finish from applying the same modes and times again.
    directories_.clear();
}

void ArchiveExtractionTarget::reportDone(qint64 done) {
    report(options_.progress, BytesProgress{done, total_});
}

// Counts the coming bytes and asks the volume for its free space once 8 MiB have gathered, or at
// once when coming is 0. If statvfs fails, the extraction goes on without this test.
void ArchiveExtractionTarget::checkSpace(qint64 coming) {
    sinceSpaceCheck_ += coming;
    written_ += coming;
    if (coming > 0 && sinceSpaceCheck_ < kSpaceCheckInterval)
        return;
    sinceSpaceCheck_ = 0;
    struct statvfs info {};
    if (::statvfs(LocalPath::encode(root_).constData(), &info) != 0)
        return;
    const qint64 available = qint64(info.f_bavail) * qint64(info.f_frsize);
    // With the default reserve of 256 MiB, extraction stops when less than 264 MiB are available:
    // the additional 8 MiB cover what may be written before the next measurement.
    if (available - kSpaceCheckInterval < options_.minimumFreeBytes)
        throwNoSpace();
}

// Tests a size known in advance against the space above the reserve. With 1024 MiB available and a
// reserve of 256 MiB, up to 768 MiB pass. Nothing is set aside on the volume, so checkSpace still
// measures during the writing.
void ArchiveExtractionTarget::reserve(qint64 bytes) {
    struct statvfs info {};
    if (::statvfs(LocalPath::encode(root_).constData(), &info) != 0)
        return;
    const qint64 available = qint64(info.f_bavail) * qint64(info.f_frsize);
    if (bytes > available - options_.minimumFreeBytes)
        throwNoSpace();
}

void ArchiveExtractionTarget::throwNoSpace() const {
    throw FileSystemException(
        FileSystemExceptionKind::IoError, root_,
        Loc::tr(QStringLiteral("error.archive_disk_space"), {{QStringLiteral("name"), archiveName_}}));
}

} // namespace qb
