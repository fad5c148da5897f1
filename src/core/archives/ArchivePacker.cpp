/*
 * Walks a directory on the local disk and streams what it finds into a zip, tar or gzip file.
 * writeFromDirectory() picks the writer; each one lists directories through children(), which
 * reports links as links, and the zip and tar walks recurse with a growing entry name. Zip and
 * gzip output goes through LocalOutput, while TarWriter is given the archive path itself. The
 * finishing calls, finish() and close(), come last; an exception skips them, and nothing here
 * removes the partial file.
 */
#include "core/archives/ArchivePacker.h"

#include "core/archives/ArchiveExceptions.h"
#include "core/archives/ArchiveOptions.h"
#include "core/archives/EncryptedZipWriter.h"
#include "core/archives/TarWriter.h"
#include "core/archives/ZipArchiveSink.h"
#include "core/filesystems/LocalErrors.h"
#include "core/filesystems/LocalFileIo.h"
#include "core/filesystems/LocalPath.h"

#include <QFile>
#include <QTimeZone>

#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <limits>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

namespace qb {

namespace {

// info describes the entry itself, so a link shows up as a link until walkZip() replaces it with
// the data of the link's target.
struct DiskChild {
    QString name;
    QString path;
    struct stat info {};
};

// The immediate entries of a local directory, hidden ones included, not following links.
QList<DiskChild> children(const QString& directory) {
    const QByteArray encoded = LocalPath::encode(directory);
    DIR* handle = ::opendir(encoded.constData());
    if (!handle)
        LocalErrors::throwErrno(errno, directory);
    QList<DiskChild> result;
    errno = 0;
    while (const dirent* entry = ::readdir(handle)) {
        const QByteArray name(entry->d_name);
        if (name == "." || name == "..")
            continue;
        DiskChild child;
        child.name = LocalPath::decode(name);
        child.path = LocalFileIo::childPath(directory, child.name);
        // Looked up relative to the open directory with the raw bytes of the name, so the check
        // needs no decoded name and stays with the directory being read even if its path changes
        // meanwhile.
        if (::fstatat(::dirfd(handle), name.constData(), &child.info, AT_SYMLINK_NOFOLLOW) != 0) {
            // Saved first because closedir() may overwrite errno.
            const int error = errno;
            ::closedir(handle);
            LocalErrors::throwErrno(error, child.path);
        }
        result.append(std::move(child));
    }
    ::closedir(handle);
    return result;
}

// Nanoseconds are cut to whole milliseconds: 5 s and 250999999 ns give 5250. The cast comes before
// the multiplication so that the product is computed in 64 bits.
QDateTime modifiedOf(const struct stat& info) {
    return QDateTime::fromMSecsSinceEpoch(qint64(info.st_mtim.tv_sec) * 1000 +
                                          info.st_mtim.tv_nsec / 1000000);
}

// An open local file as a QIODevice; the descriptor is closed with the device.
class LocalInput {
public:
    explicit LocalInput(const QString& path) {
        qint64 length = 0;
        LocalFileIo::Descriptor fd;
        try {
            fd = LocalFileIo::openRegularForReading(path, &length);
        } catch (const PlatformError& error) {
            throw LocalErrors::wrap(error, path);
        }
        if (!file.open(fd.get(), QIODevice::ReadOnly, QFileDevice::AutoCloseHandle))
            throw ArchiveIoException(file.errorString());
        // Once open() has succeeded the device closes the descriptor, so fd must give it up here,
        // and not before, or a failed open would leave it without an owner.
        fd.release();
    }
    QFile file;
};

// The archive file, created (or truncated) through the lossless path conversion. It is
// always a copy in a work directory that is then delivered (copied or uploaded) to where
// the archive belongs, so it is not forced to disk: that would cost a full write to the
// disk and keep nothing safe that the delivery does not.
class LocalOutput {
public:
    explicit LocalOutput(const QString& path) {
        const int fd =
            ::open(LocalPath::encode(path).constData(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
        if (fd < 0)
            throw LocalErrors::wrap(LocalErrors::systemError(errno, path), path);
        // QFile takes over the descriptor only when open() succeeds, so on failure it is closed by
        // hand.
        if (!file.open(fd, QIODevice::ReadWrite, QFileDevice::AutoCloseHandle)) {
            ::close(fd);
            throw ArchiveIoException(file.errorString());
        }
    }
    void close() {
        // QFile::close() returns nothing, so buffered data is flushed first to turn a late write
        // error, such as a full disk, into an exception.
        if (!file.flush())
            throw ArchiveIoException(file.errorString());
        file.close();
    }
    QFile file;
};

// The empty prefix stands for the top directory, so entry names never gain a leading slash from
// it: "" and "a" give "a", then "a" and "b" give "a/b".
QString childName(const QString& prefix, const QString& name) {
    return prefix.isEmpty() ? name : prefix + QLatin1Char('/') + name;
}

} // namespace

void ArchivePacker::writeFromDirectory(const ArchiveFormat& format, const QString& sourceDirectory,
                                       const QString& archivePath,
                                       const std::optional<ZipEncryptionKey>& zipKey,
                                       const CancellationToken& token) {
    if (format.isZip())
        writeZipFromDirectory(sourceDirectory, archivePath, zipKey, token);
    else if (format.isGzip())
        writeGzipFromDirectory(sourceDirectory, archivePath, token);
    else
        writeTarFromDirectory(sourceDirectory, archivePath, format.compression, token);
}

void ArchivePacker::writeZipFromDirectory(const QString& sourceDirectory, const QString& archivePath,
                                          const std::optional<ZipEncryptionKey>& zipKey,
                                          const CancellationToken& token) {
    LocalOutput output(archivePath);
    const qsizetype slash = archivePath.lastIndexOf(QLatin1Char('/'));
    // "/work/a.zip" gives "/work"; for "/a.zip" the slash is at 0 and the root itself is used.
    const QString temporary = slash > 0 ? archivePath.left(slash) : QStringLiteral("/");
    // Both writers are IZipEntrySink implementations, so one walk serves both. finish() must
    // follow the walk, and each writer goes out of scope before the output file it points to is
    // closed.
    if (zipKey) {
        EncryptedZipWriter writer(&output.file, *zipKey, ArchiveCompressionLevel::Normal, temporary, token);
        walkZip(writer, sourceDirectory, QString(), token);
        writer.finish();
    } else {
        ZipArchiveSink sink(&output.file, ArchiveCompressionLevel::Normal, temporary, token);
        walkZip(sink, sourceDirectory, QString(), token);
        sink.finish();
    }
    output.close();
}

void ArchivePacker::walkZip(IZipEntrySink& sink, const QString& directory, const QString& prefix,
                            const CancellationToken& token) {
    token.throwIfCancelled();
    // The prefix is empty only at the top of the tree, which therefore gets no entry of its own.
    if (!prefix.isEmpty()) {
        struct stat info {};
        if (::stat(LocalPath::encode(directory).constData(), &info) != 0)
            LocalErrors::throwErrno(errno, directory);
        // The Unix mode sits in the upper 16 bits of zip's external attributes, with 0x4000 as the
        // directory type. Mode 0755 becomes 0x41ED0000; the mask drops the setuid, setgid and
        // sticky bits.
        sink.addDirectory(prefix, modifiedOf(info), (0x4000u | (info.st_mode & 0777)) << 16);
    }
    QList<DiskChild> files;
    QList<DiskChild> directories;
    for (DiskChild& child : children(directory)) {
        if (S_ISDIR(child.info.st_mode)) {
            directories.append(std::move(child));
            continue;
        }
        // A dangling link, or one to anything but a regular file, is left out without an error.
        // For the rest the target's data replaces the link's, so the entry gets the time and
        // permissions of the real file.
        if (S_ISLNK(child.info.st_mode)) {
            struct stat target {};
            if (::stat(LocalPath::encode(child.path).constData(), &target) != 0 || !S_ISREG(target.st_mode))
                continue;
            child.info = target;
        }
        // FIFOs and devices would block or never end.
        if (S_ISREG(child.info.st_mode))
            files.append(std::move(child));
    }
    // readdir() promises no order, so sorting is what makes the entry order repeatable for the
    // same tree.
    const auto byName = [](const DiskChild& a, const DiskChild& b) { return a.name < b.name; };
    std::sort(files.begin(), files.end(), byName);
    std::sort(directories.begin(), directories.end(), byName);
    for (const DiskChild& file : files) {
        token.throwIfCancelled();
        // Lives for one round of the loop, so a single input file is open at a time however many
        // the directory holds.
        LocalInput input(file.path);
        sink.addFile(childName(prefix, file.name), modifiedOf(file.info), input.file,
                     (0x8000u | (file.info.st_mode & 0777)) << 16);
    }
    // children() has closed its directory by now, so depth costs no descriptors, and because links
    // to directories were dropped above, a link cannot send the walk round in a circle.
    for (const DiskChild& child : directories)
        walkZip(sink, child.path, childName(prefix, child.name), token);
}

// Unlike the values walkZip() passes on, the result is not shifted into the upper half: a file
// with mode 0644 gives 0x81A4.
quint32 ArchivePacker::fileModeForZip(const QString& path) {
    struct stat info {};
    if (::stat(LocalPath::encode(path).constData(), &info) != 0)
        LocalErrors::throwErrno(errno, path);
    return 0x8000u | (info.st_mode & 0777);
}

void ArchivePacker::writeTarFromDirectory(const QString& sourceDirectory, const QString& archivePath,
                                          ArchiveCompression compression, const CancellationToken& token) {
    TarWriter writer(archivePath, compression, ArchiveCompressionLevel::Normal);
    QList<DiskChild> top = children(sourceDirectory);
    // Only the top level ignores case: b, A, C become A, b, C here but A, C, b in addTarPath().
    // Names that differ just in case keep the order in which they were read.
    std::stable_sort(top.begin(), top.end(), [](const DiskChild& a, const DiskChild& b) {
        return a.name.compare(b.name, Qt::CaseInsensitive) < 0;
    });
    for (const DiskChild& child : top)
        addTarPath(writer, child.path, child.name, token);
    writer.close();
}

void ArchivePacker::addTarPath(TarWriter& writer, const QString& path, const QString& entryName,
                               const CancellationToken& token) {
    token.throwIfCancelled();
    // Written before the descent, so a directory's entry precedes its content.
    writer.addFromDisk(path, entryName);
    struct stat info {};
    // lstat() and not stat(): a link to a directory has been stored as a link and must not be
    // entered.
    if (::lstat(LocalPath::encode(path).constData(), &info) != 0 || !S_ISDIR(info.st_mode))
        return;
    QList<DiskChild> below = children(path);
    std::sort(below.begin(), below.end(),
              [](const DiskChild& a, const DiskChild& b) { return a.name < b.name; });
    for (const DiskChild& child : below)
        addTarPath(writer, child.path, entryName + QLatin1Char('/') + child.name, token);
}

void ArchivePacker::addTarDirectory(TarWriter& writer, const QString& entryName,
                                    const std::optional<QDateTime>& time) {
    if (entryName.isEmpty())
        throw ArgumentException(QStringLiteral("entryName"), QStringLiteral("Pusta nazwa wpisu."));
    writer.addDirectory(entryName, tarTime(time), 0755);
}

void ArchivePacker::addTarFile(TarWriter& writer, const QString& entryName,
                               const std::optional<QDateTime>& time, QIODevice& data) {
    if (entryName.isEmpty())
        throw ArgumentException(QStringLiteral("entryName"), QStringLiteral("Pusta nazwa wpisu."));
    writer.addFile(entryName, tarTime(time), 0644, data);
}

void ArchivePacker::writeGzipFromDirectory(const QString& sourceDirectory, const QString& archivePath,
                                           const CancellationToken& token) {
    const QList<DiskChild> content = children(sourceDirectory);
    // Gzip holds one stream, so an empty directory, a second entry (hidden ones count) or a lone
    // link or subdirectory is refused. This and opening the input come before writeGzip()
    // truncates the archive path.
    if (content.size() != 1 || !S_ISREG(content.first().info.st_mode))
        throw GzipArchiveException::singleFileOnly();
    LocalInput input(content.first().path);
    writeGzip(input.file, archivePath, ArchiveOptions::deflateLevel(ArchiveCompressionLevel::Normal),
              modifiedOf(content.first().info), token);
}

void ArchivePacker::writeGzip(QIODevice& data, const QString& archivePath, int deflateLevel,
                              const std::optional<QDateTime>& modified, const CancellationToken& token) {
    LocalOutput output(archivePath);
    z_stream stream{};
    // Window bits 31: gzip framing.
    if (deflateInit2(&stream, deflateLevel, Z_DEFLATED, 31, 8, Z_DEFAULT_STRATEGY) != Z_OK)
        throw ArchiveIoException(QStringLiteral("zlib: deflateInit2"));
    // Declared after the successful init, so deflateEnd() runs on each later way out, including
    // exceptions from cancelling, reading or writing.
    struct End {
        z_stream* s;
        ~End() { deflateEnd(s); }
    } end{&stream};
    // zlib keeps a pointer to this struct until the header is written, so it has to outlive the
    // first deflate() calls. Zeroed, it carries no file name.
    gz_header header{};
    // 3 is gzip's code for Unix; the zeroed field would mean FAT.
    header.os = 3;
    // The field holds 32 bits; 0 means no time.
    if (modified && modified->isValid() && modified->toSecsSinceEpoch() > 0 &&
        modified->toSecsSinceEpoch() <= qint64(std::numeric_limits<quint32>::max()))
        header.time = uLong(modified->toSecsSinceEpoch());
    // Valid only between deflateInit2() and the first deflate().
    deflateSetHeader(&stream, &header);
    constexpr qint64 chunk = 131072;
    QByteArray in(chunk, Qt::Uninitialized);
    QByteArray out(chunk, Qt::Uninitialized);
    int flush = Z_NO_FLUSH;
    while (flush != Z_FINISH) {
        token.throwIfCancelled();
        const qint64 got = data.read(in.data(), chunk);
        if (got < 0)
            throw ArchiveIoException(data.errorString());
        // The end shows as an empty read, and that extra round finishes the stream and writes the
        // trailer. With full reads, 200000 bytes arrive as 131072, 68928 and 0, the last with
        // Z_FINISH; an empty source still gives a complete gzip file.
        flush = got == 0 ? Z_FINISH : Z_NO_FLUSH;
        stream.next_in = reinterpret_cast<Bytef*>(in.data());
        stream.avail_in = uInt(got);
        // A full output buffer may mean more is waiting, so deflate() is called again until it
        // leaves space, which also means the input is used up. That last call may have nothing to
        // do and return Z_BUF_ERROR, which is harmless, so Z_STREAM_ERROR alone is treated as
        // fatal.
        do {
            stream.next_out = reinterpret_cast<Bytef*>(out.data());
            stream.avail_out = uInt(chunk);
            if (deflate(&stream, flush) == Z_STREAM_ERROR)
                throw ArchiveIoException(QStringLiteral("zlib: deflate"));
            const qint64 have = chunk - stream.avail_out;
            if (output.file.write(out.constData(), have) != have)
                throw ArchiveIoException(output.file.errorString());
        } while (stream.avail_out == 0);
    }
    output.close();
}

QDateTime ArchivePacker::zipTime(const std::optional<QDateTime>& time) {
    if (!time || !time->isValid())
        return QDateTime(QDate(1980, 1, 1), QTime(0, 0, 0));
    const QDate date = time->date();
    const QTime clock = time->time();
    const QTime whole(clock.hour(), clock.minute(), clock.second());
    // Changing a copy, and not building a new value, is what keeps the input's kind of time.
    // 1975-03-05 10:20:30.5 becomes 1980-03-05 10:20:30.
    QDateTime result = *time;
    if (date.year() < 1980) {
        // 1980 is a leap year, so every month and day has its twin there.
        result.setDate(QDate(1980, date.month(), date.day()));
        result.setTime(whole);
    } else if (date.year() > 2107) {
        result.setDate(QDate(2107, 12, 31));
        // Zip counts seconds in steps of two, so 58 is the last second it can hold.
        result.setTime(QTime(23, 59, 58));
    } else {
        result.setTime(whole);
    }
    return result;
}

QDateTime ArchivePacker::tarTime(const std::optional<QDateTime>& time) {
    if (!time || !time->isValid())
        return QDateTime::fromSecsSinceEpoch(0, QTimeZone::utc());
    // Nothing is clamped here as in zipTime(): a time before 1970 becomes a negative count of
    // seconds.
    return QDateTime::fromSecsSinceEpoch(time->toSecsSinceEpoch(), QTimeZone::utc());
}

} // namespace qb
