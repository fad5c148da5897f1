/*
 * Streams tar entries through libarchive into one output file. The constructor opens the file,
 * puts an XzOutputStream in front of it for xz or adds a libarchive filter for gzip and bzip2, and
 * registers writeCallback, which passes finished blocks on to that output. Each add method writes
 * a header first and then, for a regular file, exactly the number of bytes the header declares.
 * They share one copy buffer and one archive handle, so entries go in one after another. close
 * finishes the archive before it finishes the output.
 */
#include "core/archives/TarWriter.h"

#include "core/archives/ArchiveExceptions.h"
#include "core/archives/ArchiveOptions.h"
#include "core/archives/LibArchiveLocale.h"
#include "core/archives/XzOutputStream.h"
#include "core/filesystems/LocalErrors.h"
#include "core/filesystems/LocalFileIo.h"
#include "core/filesystems/LocalPath.h"
#include "core/loc/Loc.h"

#include <QFile>

#include <archive.h>
#include <archive_entry.h>
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace qb {

namespace {

constexpr qint64 kCopyBuffer = 131072;

// The name's bytes as the disk has them, never converted through a locale: under the C
// locale libarchive's UTF-8 setter leaves a pax path it cannot convert that crashes
// the header writer.
void setPathname(archive_entry* entry, const QString& name) {
    archive_entry_copy_pathname(entry, LocalPath::encode(name).constData());
}

// Frees the entry on every way out, including the exceptions thrown while its header or data is
// written.
struct EntryHandle {
    archive_entry* handle = archive_entry_new();
    ~EntryHandle() { archive_entry_free(handle); }
};

} // namespace

struct TarWriter::Impl {
    QString path;
    QFile file;
    // Declared after file so that it is destroyed first: it is constructed with a pointer to that
    // file.
    std::unique_ptr<XzOutputStream> xz;
    QIODevice* output = nullptr;
    archive* handle = nullptr;
    archive* disk = nullptr;
    QByteArray buffer = QByteArray(kCopyBuffer, Qt::Uninitialized);
    bool closed = false;

    // Freeing an unclosed write handle makes libarchive close it, which can still call
    // writeCallback. Doing it in the destructor body means output, xz and file are still alive
    // then.
    ~Impl() {
        if (disk)
            archive_read_free(disk);
        if (handle)
            archive_write_free(handle);
    }

    // An error that writeCallback recorded as EIO leaves through the first branch, as a system
    // error for path. EINVAL is reported with libarchive's own text instead.
    [[noreturn]] void fail() const {
        const char* text = archive_error_string(handle);
        // libarchive reports its own failures with -1; a positive value is a real errno.
        if (archive_errno(handle) > 0 && archive_errno(handle) != EINVAL)
            throw LocalErrors::wrap(LocalErrors::systemError(archive_errno(handle), path), path);
        throw ArchiveIoException(text ? QString::fromLocal8Bit(text) : QStringLiteral("tar"));
    }
    // libarchive's codes fall as they get worse: OK is 0, WARN -20, FAILED -25 and FATAL -30.
    // Warnings therefore pass, and the entry is still written.
    void check(int result) const {
        if (result < ARCHIVE_WARN)
            fail();
    }

    static la_ssize_t writeCallback(archive* a, void* client, const void* data, size_t size) {
        auto* self = static_cast<Impl*>(client);
        // Anything less than the full block counts as a failure; the device's message is stored in
        // the archive, where fail() picks it up.
        if (self->output->write(static_cast<const char*>(data), qint64(size)) != qint64(size)) {
            archive_set_error(a, EIO, "%s", self->output->errorString().toLocal8Bit().constData());
            return -1;
        }
        return la_ssize_t(size);
    }

    void writeHeader(archive_entry* entry) { check(archive_write_header(handle, entry)); }
    void writeData(const char* data, qint64 size) {
        while (size > 0) {
            const la_ssize_t written = archive_write_data(handle, data, size_t(size));
            if (written < 0)
                fail();
            data += written;
            size -= written;
        }
    }
};

// If a step here throws, the destructor of TarWriter does not run, but d_ is already built and
// releases the file and the handles.
TarWriter::TarWriter(const QString& path, ArchiveCompression compression, ArchiveCompressionLevel level)
    : d_(std::make_unique<Impl>()) {
    const LibArchiveLocale names;
    d_->path = path;
    const int fd = ::open(LocalPath::encode(path).constData(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0)
        LocalErrors::throwErrno(errno, path);
    // QFile owns the descriptor only once open has succeeded, so the failure path closes it by
    // hand.
    if (!d_->file.open(fd, QIODevice::WriteOnly, QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        throw ArchiveIoException(d_->file.errorString());
    }
    d_->output = &d_->file;
    if (compression == ArchiveCompression::Xz) {
        d_->xz = std::make_unique<XzOutputStream>(&d_->file, ArchiveOptions::xzPreset(level));
        d_->output = d_->xz.get();
    }
    d_->handle = archive_write_new();
    d_->check(archive_write_set_format_pax_restricted(d_->handle));
    if (compression == ArchiveCompression::GZip) {
        d_->check(archive_write_add_filter_gzip(d_->handle));
        const int deflate = ArchiveOptions::deflateLevel(level);
        // A negative level stands for the default, which the filter option cannot express, so 6 is
        // passed in its place.
        const QByteArray value = QByteArray::number(deflate < 0 ? 6 : deflate);
        d_->check(
            archive_write_set_filter_option(d_->handle, "gzip", "compression-level", value.constData()));
        // No time in the gzip header: the same tree gives the same bytes.
        archive_write_set_filter_option(d_->handle, "gzip", "timestamp", nullptr);
    } else if (compression == ArchiveCompression::BZip2) {
        d_->check(archive_write_add_filter_bzip2(d_->handle));
    }
    // Writes the last block at its real length instead of padding it to a full one.
    d_->check(archive_write_set_bytes_in_last_block(d_->handle, 1));
    // Format, filter and options have to be set before the archive is opened, so this comes last.
    d_->check(archive_write_open2(d_->handle, d_.get(), nullptr, &Impl::writeCallback, nullptr, nullptr));
}

TarWriter::~TarWriter() {
    const LibArchiveLocale names;
    // Reset by hand while the locale scope is active: left to member destruction, the handle would
    // be freed after names had ended.
    d_.reset();
}

void TarWriter::addDirectory(const QString& name, const QDateTime& modified, quint32 permissions) {
    const LibArchiveLocale names;
    EntryHandle entry;
    setPathname(entry.handle, name);
    archive_entry_set_filetype(entry.handle, AE_IFDIR);
    archive_entry_set_perm(entry.handle, permissions);
    archive_entry_set_mtime(entry.handle, modified.toSecsSinceEpoch(), 0);
    d_->writeHeader(entry.handle);
}

void TarWriter::addFile(const QString& name, const QDateTime& modified, quint32 permissions,
                        QIODevice& data) {
    const LibArchiveLocale names;
    EntryHandle entry;
    setPathname(entry.handle, name);
    archive_entry_set_filetype(entry.handle, AE_IFREG);
    archive_entry_set_perm(entry.handle, permissions);
    archive_entry_set_mtime(entry.handle, modified.toSecsSinceEpoch(), 0);
    const qint64 size = data.size();
    archive_entry_set_size(entry.handle, size);
    d_->writeHeader(entry.handle);
    qint64 left = size;
    while (left > 0) {
        // Never asks for more than the header declared, so extra data in the device is ignored. A
        // size of 300000 is copied as 131072, 131072 and 37856 bytes; size 0 writes the header
        // alone.
        const qint64 got = data.read(d_->buffer.data(), std::min(left, kCopyBuffer));
        if (got <= 0)
            throw ArchiveIoException(
                Loc::tr(QStringLiteral("error.archive_source_ended"), {{QStringLiteral("name"), name}}));
        d_->writeData(d_->buffer.constData(), got);
        left -= got;
    }
}

bool TarWriter::addFromDisk(const QString& localPath, const QString& name) {
    const LibArchiveLocale names;
    // Made on first use and kept for later entries. The standard lookup turns owner ids into
    // names, and the physical mode describes a link rather than its target.
    if (!d_->disk) {
        d_->disk = archive_read_disk_new();
        archive_read_disk_set_standard_lookup(d_->disk);
        archive_read_disk_set_symlink_physical(d_->disk);
    }
    const QByteArray encoded = LocalPath::encode(localPath);
    struct stat info {};
    if (::lstat(encoded.constData(), &info) != 0)
        LocalErrors::throwErrno(errno, localPath);
    // Tested before anything is written, so leaving out a socket, pipe or device does not touch
    // the archive.
    if (!S_ISDIR(info.st_mode) && !S_ISREG(info.st_mode) && !S_ISLNK(info.st_mode))
        return false;
    EntryHandle entry;
    // The source path tells libarchive where to look on disk; the name inside the archive is set
    // separately below.
    archive_entry_copy_sourcepath(entry.handle, encoded.constData());
    if (archive_read_disk_entry_from_file(d_->disk, entry.handle, -1, &info) < ARCHIVE_WARN) {
        const char* text = archive_error_string(d_->disk);
        throw ArchiveIoException(text ? QString::fromLocal8Bit(text) : localPath);
    }
    setPathname(entry.handle, name);
    LocalFileIo::Descriptor file;
    if (S_ISREG(info.st_mode)) {
        // Opened before the header is written, so a file that cannot be read fails without leaving
        // a started entry behind.
        qint64 length = 0;
        try {
            file = LocalFileIo::openRegularForReading(localPath, &length);
        } catch (const PlatformError& error) {
            throw LocalErrors::wrap(error, localPath);
        }
    }
    d_->writeHeader(entry.handle);
    if (file.get() < 0)
        return true;
    // The same size from lstat went into the header. A file that has grown since is cut off there,
    // and one that has shrunk throws, because the promised bytes cannot be delivered.
    qint64 left = info.st_size;
    while (left > 0) {
        const ssize_t got = ::read(file.get(), d_->buffer.data(), size_t(std::min(left, kCopyBuffer)));
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            LocalErrors::throwErrno(errno, localPath);
        if (got == 0)
            throw ArchiveIoException(
                Loc::tr(QStringLiteral("error.archive_file_shrank"), {{QStringLiteral("path"), localPath}}));
        d_->writeData(d_->buffer.constData(), got);
        left -= got;
    }
    return true;
}

void TarWriter::close() {
    const LibArchiveLocale names;
    if (d_->closed)
        return;
    // Set before the work, so a second call returns at once even when the first one threw.
    d_->closed = true;
    // Pushes libarchive's last blocks through writeCallback, so it must run before the xz stream
    // or the file is closed.
    d_->check(archive_write_close(d_->handle));
    if (d_->xz) {
        d_->xz->close();
        return;
    }
    // Flushed explicitly so that an error in writing the buffered rest, such as a full disk, is
    // thrown rather than lost in close().
    if (!d_->file.flush())
        throw ArchiveIoException(d_->file.errorString());
    d_->file.close();
}

} // namespace qb
