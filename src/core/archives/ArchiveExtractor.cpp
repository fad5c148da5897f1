/*
 * Unpacks an archive into a directory, choosing the reader by format. Zip goes to
 * EncryptedZipReader; the other formats go through libarchive, whose entries are passed one by one
 * to an ArchiveExtractionTarget. Both public entry points that open an archive run inside
 * translated, which turns errors about damaged data into InvalidArchiveException and lets
 * cancellation and file system errors pass. The libarchive path sets up its readers first, then
 * alternates between reading a header and copying that entry's data, and calls finish on the
 * target after the last entry.
 */
#include "core/archives/ArchiveExtractor.h"

#include "core/archives/ArchiveExceptions.h"
#include "core/archives/ArchiveFormats.h"
#include "core/archives/LibArchiveLocale.h"
#include "core/archives/SevenZipHeaderCheck.h"
#include "core/filesystems/LocalErrors.h"
#include "core/filesystems/LocalPath.h"
#include "core/loc/Loc.h"

#include <QLocale>

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace qb {

namespace {

// Whatever libarchive reports: every one of its errors means the archive's data.
class LibArchiveError : public Exception {
public:
    using Exception::Exception;
    QString typeName() const override { return QStringLiteral("ArchiveReaderException"); }
};

// Small enough that the position in a highly compressed archive moves often.
constexpr size_t kReadBlock = 131072;

// Owns the libarchive handle, so it is freed on every way out of the extraction, including an
// exception from the target.
struct ReadArchive {
    archive* handle = archive_read_new();
    ~ReadArchive() { archive_read_free(handle); }
    [[noreturn]] void fail() const {
        // The text belongs to the handle and can be null, so it is copied into the exception
        // before unwinding frees the handle.
        const char* text = archive_error_string(handle);
        throw LibArchiveError(text ? QString::fromLocal8Bit(text) : QStringLiteral("libarchive"));
    }
};

// Without a stored time the result is empty, and the extracted file keeps the time of its writing.
// Otherwise seconds and nanoseconds become milliseconds: 5 s and 250000000 ns give 5250.
std::optional<QDateTime> modifiedOf(archive_entry* entry) {
    if (!archive_entry_mtime_is_set(entry))
        return std::nullopt;
    return QDateTime::fromMSecsSinceEpoch(qint64(archive_entry_mtime(entry)) * 1000 +
                                          archive_entry_mtime_nsec(entry) / 1000000);
}

QString nameOf(archive_entry* entry, bool rawBytes) {
    // Tar names are the bytes they had on disk; 7z and RAR store Unicode, which comes
    // out as UTF-8 in the character set the caller's scope gives libarchive.
    if (!rawBytes) {
        // A name that libarchive cannot convert gives null here, and the stored bytes are used
        // instead.
        if (const char* utf8 = archive_entry_pathname_utf8(entry))
            return QString::fromUtf8(utf8);
    }
    const char* bytes = archive_entry_pathname(entry);
    return bytes ? LocalPath::decode(bytes, qsizetype(std::strlen(bytes))) : QString();
}

// The modification time a gzip header carries (0 means none was stored).
std::optional<QDateTime> gzipHeaderTime(const QString& archivePath) {
    // Opens the archive separately from libarchive. Any failure just means that no time is known,
    // so it cannot make the extraction fail.
    const int fd = ::open(LocalPath::encode(archivePath).constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return std::nullopt;
    unsigned char head[8] = {};
    const ssize_t got = ::pread(fd, head, sizeof head, 0);
    ::close(fd);
    // A gzip stream starts with 1F 8B; a shorter file or another start yields no time.
    if (got != 8 || head[0] != 0x1F || head[1] != 0x8B)
        return std::nullopt;
    // Bytes 4 to 7 hold Unix seconds, lowest byte first: 10 0E 00 00 is 0x0E10 = 3600, one hour
    // after the epoch. The casts to quint32 keep the shift by 24 out of the sign bit of an int.
    const quint32 seconds =
        quint32(head[4]) | quint32(head[5]) << 8 | quint32(head[6]) << 16 | quint32(head[7]) << 24;
    if (seconds == 0)
        return std::nullopt;
    return QDateTime::fromSecsSinceEpoch(seconds);
}

// A block that starts past the end of the one before follows a hole: the target seeks
// over it, so the file gets no blocks there. With recordsHoles (tar, whose sparse
// entries libarchive reports this way), the end of the data also names the file's
// length, which a file that ends in a hole reaches only there.
void copyData(ReadArchive& reader, ArchiveExtractionTarget& target, bool recordsHoles) {
    // End of the data written so far. After 4096 bytes at offset 0 it is 4096; a next block at
    // offset 65536 differs from it and goes through writeAt, leaving a hole of 61440 bytes.
    qint64 position = 0;
    for (;;) {
        const void* block = nullptr;
        size_t size = 0;
        la_int64_t offset = 0;
        const int result = archive_read_data_block(reader.handle, &block, &size, &offset);
        if (result == ARCHIVE_EOF) {
            // No block follows a hole at the end, so an empty write moves the file position there
            // and endFile sets the length from it.
            if (recordsHoles && offset > position)
                target.writeAt(offset, nullptr, 0);
            break;
        }
        // Warnings are tolerated because libarchive can still go on after them; failed and fatal
        // results lie below ARCHIVE_WARN.
        if (result < ARCHIVE_WARN)
            reader.fail();
        if (offset != position)
            target.writeAt(offset, static_cast<const char*>(block), qint64(size));
        else
            target.write(static_cast<const char*>(block), qint64(size));
        position = offset + qint64(size);
        // Filter -1 is the one nearest the file, so this counts compressed bytes read, the same
        // measure as the file size given to setTotal.
        target.reportDone(archive_filter_bytes(reader.handle, -1));
    }
}

void extractWithLibArchive(const ArchiveFormat& format, const QString& archivePath,
                           const QString& displayName, ArchiveExtractionTarget& target) {
    // Must be declared before the reader and live to the end of the function, since entry names
    // are converted during the loop.
    const LibArchiveLocale names;
    ReadArchive reader;
    archive* a = reader.handle;
    const bool singleFile = format.isSingleFile();
    if (singleFile) {
        // The raw format presents the whole decompressed stream as one entry. It has no useful
        // name of its own, so the loop takes the name from the archive's display name.
        archive_read_support_format_raw(a);
        if (format.compression == ArchiveCompression::BZip2)
            archive_read_support_filter_bzip2(a);
        else if (format.compression == ArchiveCompression::Xz)
            archive_read_support_filter_xz(a);
        else
            archive_read_support_filter_gzip(a);
    } else if (format.isSevenZip()) {
        // Runs before libarchive parses the file, so an archive on which it throws is never opened
        // by the reader.
        SevenZipHeaderCheck::verify(archivePath);
        archive_read_support_format_7zip(a);
    } else if (format.isRar()) {
        // RAR 5 has a different layout from older RAR versions and a separate reader in
        // libarchive; with both enabled, the content decides which one is used.
        archive_read_support_format_rar(a);
        archive_read_support_format_rar5(a);
    } else {
        // The content decides the compression, never the name.
        archive_read_support_format_tar(a);
        archive_read_support_filter_gzip(a);
        archive_read_support_filter_bzip2(a);
        archive_read_support_filter_xz(a);
    }
    if (archive_read_open_filename(a, LocalPath::encode(archivePath).constData(), kReadBlock) != ARCHIVE_OK)
        reader.fail();
    struct stat info {};
    // Serves progress alone: if stat fails, the total stays 0 and the extraction continues.
    if (::stat(LocalPath::encode(archivePath).constData(), &info) == 0)
        target.setTotal(qint64(info.st_size));

    const bool rawNames = format.isTar();
    for (;;) {
        archive_entry* entry = nullptr;
        const int result = archive_read_next_header(a, &entry);
        if (result == ARCHIVE_EOF)
            break;
        if (result < ARCHIVE_WARN)
            reader.fail();
        if (singleFile) {
            // libarchive counts the plain file source as a filter too, so a count of 1 means no
            // decompressor recognised the data. The raw format would accept such a file and copy
            // it unchanged under the shortened name.
            if (archive_filter_count(a) < 2)
                throw LibArchiveError(Loc::tr(QStringLiteral("error.archive_not_compressed_stream"),
                                              {{QStringLiteral("format"), format.key}}));
            const QString name = ArchiveFormats::archiveBaseName(displayName);
            const QString relative = ArchiveExtractionTarget::relativePathOf(name);
            if (relative.isEmpty())
                throw InvalidArchiveException::forEntryPath(name);
            target.beginFile(relative, name);
            copyData(reader, target, false);
            // Of the single-file formats only gzip has a time field in its header. No permission
            // bits are available either, so the file keeps those it was created with.
            target.endFile(format.isGzip() ? gzipHeaderTime(archivePath) : std::nullopt, std::nullopt);
            break;
        }
        const QString name = nameOf(entry, rawNames);
        const QString relative = ArchiveExtractionTarget::relativePathOf(name);
        // Such an entry is not listed in skipped() either. Its data needs no reading, as the next
        // header call moves past it.
        if (relative.isEmpty())
            continue;
        const auto modified = modifiedOf(entry);
        const auto mode = std::optional<quint32>(quint32(archive_entry_perm(entry)));
        const mode_t type = archive_entry_filetype(entry);
        // Tested before the type, because a tar hard link can be reported as a regular file. It
        // carries the name of its target and often no data, so it would otherwise become an empty
        // file.
        if (archive_entry_hardlink(entry) != nullptr) {
            target.skip(name);
        } else if (type == AE_IFDIR) {
            target.addDirectory(relative, name, modified, mode);
        } else if (type == AE_IFREG || type == 0) {
            // A type of 0 means that the archive recorded none; such an entry is treated as a
            // regular file.
            target.beginFile(relative, name);
            copyData(reader, target, format.isTar());
            target.endFile(modified, mode);
        } else {
            target.skip(name);
        }
    }
    // Reached only when all entries were read; after an exception the queued directory modes and
    // times are not applied.
    target.finish();
}

// Runs work and returns its result, sorting what it throws. The first three handlers must precede
// the general one, so that refused names, file system errors and cancellation keep their type and
// message. Data errors are wrapped with the display name, system errors with the archive's path,
// and anything else passes unchanged.
template <typename Work>
auto translated(const QString& archivePath, const QString& displayName, Work&& work) {
    try {
        return work();
    } catch (const InvalidArchiveException&) {
        throw;
    } catch (const FileSystemException&) {
        throw;
    } catch (const OperationCanceled&) {
        throw;
    } catch (const std::exception& error) {
        if (ArchiveExtractor::isCorruptData(error)) {
            // Exceptions of this program carry their text as a QString in message(); others offer
            // just what(), read in the local 8-bit encoding.
            const QString text = dynamic_cast<const Exception*>(&error)
                                     ? static_cast<const Exception&>(error).message()
                                     : QString::fromLocal8Bit(error.what());
            throw InvalidArchiveException(
                Loc::tr(QStringLiteral("error.archive_corrupt"),
                        {{QStringLiteral("name"), displayName}, {QStringLiteral("error"), text}}),
                std::current_exception());
        }
        if (const auto* system = dynamic_cast<const std::system_error*>(&error))
            throw LocalErrors::wrap(*system, archivePath);
        throw;
    }
}

} // namespace

// typeid on a reference gives the dynamic type, so a class derived from one of these does not
// match and translated leaves it to the later cases.
bool ArchiveExtractor::isCorruptData(const std::exception& error) {
    // Exactly these types: a truncated zip is an ArchiveIoException, an impossible
    // header an InvalidDataException, and every libarchive error is about the data.
    return typeid(error) == typeid(InvalidDataException) || typeid(error) == typeid(ArchiveIoException) ||
           typeid(error) == typeid(LibArchiveError);
}

// Returns what the extracted tree could not hold. The zip key is used for zip alone. For other
// formats the target directory is created before the archive is opened, so it exists even when
// opening fails, and removing it is left to the caller.
QStringList ArchiveExtractor::extract(const ArchiveFormat& format, const QString& archivePath,
                                      const QString& targetDirectory, const QString& displayName,
                                      const std::optional<ZipEncryptionKey>& zipKey,
                                      const CancellationToken& token,
                                      const ArchiveExtractionOptions& options) {
    return translated(archivePath, displayName, [&] {
        token.throwIfCancelled();
        if (format.isZip()) {
            auto reader = EncryptedZipReader::open(archivePath, displayName,
                                                   ZipEntryNameEncoding::forCulture(QLocale()));
            return reader->extractTo(targetDirectory, zipKey, token, options);
        }
        ArchiveExtractionTarget target(targetDirectory, displayName, token, options);
        extractWithLibArchive(format, archivePath, displayName, target);
        // Asked after finish, when the duplicate counts are complete.
        return target.skipped();
    });
}

// Returns an open reader if at least one entry is encrypted, else null, also for a zip without
// entries. Null therefore means that no key is needed, while an archive that cannot be read
// throws.
std::unique_ptr<EncryptedZipReader> ArchiveExtractor::openEncryptedZip(const QString& archivePath,
                                                                       const QString& displayName) {
    // The explicit return type is needed because the lambda returns both nullptr and a unique_ptr,
    // from which no common type could be deduced.
    return translated(archivePath, displayName, [&]() -> std::unique_ptr<EncryptedZipReader> {
        auto reader =
            EncryptedZipReader::open(archivePath, displayName, ZipEntryNameEncoding::forCulture(QLocale()));
        const auto& entries = reader->entries();
        const bool encrypted =
            std::any_of(entries.begin(), entries.end(),
                        [](const EncryptedZipReader::Entry& entry) { return entry.isEncrypted(); });
        if (!encrypted)
            return nullptr;
        return reader;
    });
}

} // namespace qb
