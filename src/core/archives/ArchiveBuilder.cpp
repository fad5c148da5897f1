/*
 * Packs chosen entries of one file system into an archive and delivers it to a path on the same or
 * another one. The archive is first completed as a local file in a fresh work directory, which is
 * removed after success and failure alike. A BuildContext travels through the recursive walk with
 * the running totals, the cancellation checks and the test that keeps the target out of its own
 * archive. A separate scan walks the entries under the same skipping rules to total them without
 * reading file contents.
 */
#include "core/archives/ArchiveBuilder.h"

#include "core/archives/ArchiveExceptions.h"
#include "core/archives/ArchiveFormats.h"
#include "core/archives/ArchivePacker.h"
#include "core/archives/ArchivePaths.h"
#include "core/archives/ArchiveProgressStream.h"
#include "core/archives/ArchiveTransfer.h"
#include "core/archives/ArchiveWorkDirectory.h"
#include "core/archives/EncryptedZipWriter.h"
#include "core/archives/TarWriter.h"
#include "core/archives/ZipArchiveSink.h"
#include "core/filesystems/LocalErrors.h"
#include "core/filesystems/LocalFileIo.h"
#include "core/filesystems/LocalFileSystem.h"
#include "core/filesystems/LocalPath.h"

#include <QBuffer>
#include <QFile>

#include <cerrno>
#include <fcntl.h>
#include <typeinfo>
#include <unistd.h>

namespace qb {

namespace {

constexpr quint32 kZipDirectoryAttributes = 0x41ED0000;
constexpr quint32 kZipFileAttributes = 0x81A40000;

// The size test keeps a root path whole: "/" stays "/", while "/a//" becomes "/a".
QString stripSeparators(QString path, QChar separator) {
    while (path.size() > 1 && path.endsWith(separator))
        path.chop(1);
    return path;
}

// Compares the file system objects by identity and then the path text, so "/a/b/" matches "/a/b"
// on the same object. No link is resolved here.
bool isSameFileSystemPath(const FileSystemPtr& source, const FileEntry& entry, const FileSystemPtr& target,
                          const QString& targetPath) {
    if (source.get() != target.get())
        return false;
    const QChar separator = source->separator();
    return stripSeparators(entry.path, separator) == stripSeparators(targetPath, separator);
}

// A link to a directory is followed only where the user selected it.
bool descends(const FileEntry& entry, bool selected) {
    return entry.isDir() && (selected || entry.fileType != FileType::Symlink);
}

QFile* openLocalFile(QFile& file, const QString& path, int flags, mode_t mode, QIODevice::OpenMode openMode) {
    const int fd = ::open(LocalPath::encode(path).constData(), flags | O_CLOEXEC, mode);
    if (fd < 0)
        throw LocalErrors::wrap(LocalErrors::systemError(errno, path), path);
    // The QFile owns the descriptor only once open succeeds, so after a failure it has to be
    // closed by hand.
    if (!file.open(fd, openMode, QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        throw ArchiveIoException(file.errorString());
    }
    return &file;
}

// One source file ready to read; a spool file is deleted with it.
struct ArchiveSource {
    QFile file;
    QBuffer buffer;
    QString spoolPath;
    // Points to file or buffer in this same object, so it is valid only as long as the object
    // lives.
    QIODevice* device = nullptr;

    // The path is set before the download starts, so a spool file left half written by a failure
    // or a cancellation is deleted too.
    ~ArchiveSource() {
        file.close();
        if (!spoolPath.isEmpty())
            ::unlink(LocalPath::encode(spoolPath).constData());
    }
};

// State of one archive being built, shared by all levels of the walk. The progress sink is held by
// reference and must outlive the context.
class BuildContext {
public:
    BuildContext(QString workDirectory, const ProgressSink<ArchiveProgress>& progress, FileSystemPtr source,
                 FileSystemPtr target, QString targetPath, CancellationToken token)
        : workDirectory_(std::move(workDirectory)), progress_(progress), source_(std::move(source)),
          target_(std::move(target)), targetPath_(std::move(targetPath)), token_(std::move(token)) {}

    const CancellationToken& token() const { return token_; }

    // Returns false for the archive's own target, which is then neither counted nor reported. For
    // anything else it counts the entry before its content is read.
    bool begin(const FileEntry& entry) {
        token_.throwIfCancelled();
        if (isSameFileSystemPath(source_, entry, target_, targetPath_))
            return false;
        ++begun_;
        report(entry, begun_, done_);
        return true;
    }

    // A pair equal to the last one is not sent again; the starting values of -1 let the first
    // report through even at zero bytes. The cancellation check stands outside the test, so it
    // also works when there is nothing new to report.
    void report(const FileEntry& entry, qint32 count, qint64 bytes) {
        if (count != lastCount_ || bytes != lastBytes_) {
            lastCount_ = count;
            lastBytes_ = bytes;
            qb::report(progress_, ArchiveProgress{entry.path, count, bytes});
        }
        token_.throwIfCancelled();
    }

    // Positions are added to the bytes of the files finished before: with 1,000 bytes done,
    // position 300 reports 1,300. The callback holds this context and the stream holds the device,
    // so both must outlive the stream.
    std::unique_ptr<ArchiveProgressStream> track(const FileEntry& entry, QIODevice& device) {
        const qint64 before = done_;
        return std::make_unique<ArchiveProgressStream>(
            &device, [this, entry, before](qint64 position) { report(entry, begun_, before + position); });
    }

    // The total moves only here, once a file is complete. That gives the next file's track() its
    // starting point, so track() must be called after the previous file's finishFile().
    void finishFile(const FileEntry& entry, qint64 length) {
        done_ += length;
        report(entry, begun_, done_);
    }

    QList<FileEntry> list(const FileEntry& entry) { return source_->list(entry.path, true, token_); }

    // Picks the cheapest way to a readable device: the local file itself, a local copy made by the
    // file system, or the content in memory. The result owns whatever was opened.
    std::unique_ptr<ArchiveSource> openRead(const FileEntry& entry) {
        auto result = std::make_unique<ArchiveSource>();
        // typeid matches the exact class only. A class derived from LocalFileSystem goes through
        // the branches below, which use its own methods.
        if (typeid(*source_) == typeid(LocalFileSystem)) {
            qint64 length = 0;
            LocalFileIo::Descriptor fd;
            try {
                fd = LocalFileIo::openRegularForReading(entry.path, &length);
            } catch (const PlatformError& error) {
                throw LocalErrors::wrap(error, entry.path);
            }
            if (!result->file.open(fd.get(), QIODevice::ReadOnly, QFileDevice::AutoCloseHandle))
                throw ArchiveIoException(result->file.errorString());
            // Ownership passes to the QFile only after its open succeeded, so the descriptor has
            // one owner at each moment.
            fd.release();
            result->device = &result->file;
        } else if (auto* direct = dynamic_cast<ILocalFileTransferFileSystem*>(source_.get())) {
            result->spoolPath = LocalFileIo::childPath(
                workDirectory_, ArchiveWorkDirectory::newName(QStringLiteral("spool-")));
            direct->downloadToLocalFile(entry.path, result->spoolPath, {}, token_);
            openLocalFile(result->file, result->spoolPath, O_RDONLY, 0, QIODevice::ReadOnly);
            result->device = &result->file;
        } else {
            // The whole content is held in memory until the source is destroyed, so the cost grows
            // with the file's size.
            result->buffer.setData(source_->readFile(entry.path, {}, token_));
            result->buffer.open(QIODevice::ReadOnly);
            result->device = &result->buffer;
        }
        return result;
    }

private:
    QString workDirectory_;
    const ProgressSink<ArchiveProgress>& progress_;
    FileSystemPtr source_;
    FileSystemPtr target_;
    QString targetPath_;
    CancellationToken token_;
    qint32 begun_ = 0;
    qint64 done_ = 0;
    qint32 lastCount_ = -1;
    qint64 lastBytes_ = -1;
};

// Adds an entry and, for a directory, everything below it, parent first. Only the top call passes
// selected as true, so links to directories met further down are skipped; a link pointing back up
// the tree therefore cannot make the walk endless.
void addEntryToZip(BuildContext& context, const FileEntry& entry, const QString& entryName,
                   IZipEntrySink& sink, bool selected) {
    if (entry.isDir() && !descends(entry, selected))
        return;
    if (!context.begin(entry))
        return;
    // The name is made safe at each level, and children extend the parent's safe name: "docs" with
    // child "a.txt" is passed down as "docs/a.txt".
    const QString name = ArchivePaths::safeRelativePath(entryName);
    if (entry.isDir()) {
        sink.addDirectory(name, entry.modified, kZipDirectoryAttributes);
        for (const FileEntry& child : context.list(entry))
            addEntryToZip(context, child, name + QLatin1Char('/') + child.name, sink, false);
        return;
    }
    // tracked reads through source's device, so source is declared first and destroyed last. A
    // spool file goes away here, before the next entry is opened, so they do not pile up.
    const auto source = context.openRead(entry);
    const auto tracked = context.track(entry, *source->device);
    sink.addFile(name, entry.modified, *tracked, kZipFileAttributes);
    context.finishFile(entry, source->device->size());
}

// The same walk as addEntryToZip with a tar writer. A change to the skipping rules has to be made
// in both and in scanEntry, or the scanned totals no longer match the progress.
void addEntryToTar(BuildContext& context, const FileEntry& entry, const QString& entryName, TarWriter& writer,
                   bool selected) {
    if (entry.isDir() && !descends(entry, selected))
        return;
    if (!context.begin(entry))
        return;
    const QString name = ArchivePaths::safeRelativePath(entryName);
    if (entry.isDir()) {
        ArchivePacker::addTarDirectory(writer, name, entry.modified);
        for (const FileEntry& child : context.list(entry))
            addEntryToTar(context, child, name + QLatin1Char('/') + child.name, writer, false);
        return;
    }
    const auto source = context.openRead(entry);
    const auto tracked = context.track(entry, *source->device);
    ArchivePacker::addTarFile(writer, name, entry.modified, *tracked);
    context.finishFile(entry, source->device->size());
}

void writeGzipFromEntry(BuildContext& context, const QList<FileEntry>& entries, const QString& archiveFile,
                        ArchiveCompressionLevel level, const FileSystemPtr& source,
                        const FileSystemPtr& target, const QString& targetPath) {
    // A gzip file holds one stream here, so several entries, an empty list or a directory are
    // refused before anything is opened.
    if (entries.size() != 1 || entries.first().isDir())
        throw GzipArchiveException::singleFileOnly();
    const FileEntry& entry = entries.first();
    // Zip and tar quietly leave out the target, but here it would be the only content, so it is an
    // error.
    if (isSameFileSystemPath(source, entry, target, targetPath))
        throw GzipArchiveException::sourceIsTarget();
    // The result can be ignored, as the target was ruled out just above. The call is still needed
    // for the count and the first report.
    context.begin(entry);
    const auto input = context.openRead(entry);
    const auto tracked = context.track(entry, *input->device);
    ArchivePacker::writeGzip(*tracked, archiveFile, ArchiveOptions::deflateLevel(level), entry.modified,
                             context.token());
    context.finishFile(entry, input->device->size());
}

// Writes the archive into the work directory and returns its path. If a step throws, the partial
// file stays there for the caller to remove with the directory.
QString build(BuildContext& context, const QString& workDirectory, const FileSystemPtr& source,
              const QList<FileEntry>& entries, const ArchiveFormat& format, const ArchiveOptions& options,
              const FileSystemPtr& target, const QString& targetPath) {
    const QString archiveFile = LocalFileIo::childPath(
        workDirectory, QStringLiteral("archive") + ArchiveFormats::extensionFor(format));
    const ArchiveCompressionLevel level = ArchiveBuilder::effectiveLevel(format, options.compressionLevel);
    if (format.isZip()) {
        QFile output;
        openLocalFile(output, archiveFile, O_RDWR | O_CREAT | O_TRUNC, 0600, QIODevice::ReadWrite);
        // A key in the options selects the encrypting writer; both writers take entries through
        // the same sink interface, so one walk serves both.
        if (const auto key = options.zipKey()) {
            EncryptedZipWriter writer(&output, *key, level, workDirectory, context.token());
            for (const FileEntry& entry : entries)
                addEntryToZip(context, entry, entry.name, writer, true);
            // Must follow the last entry. An exception skips it, and the unfinished file is then
            // not delivered.
            writer.finish();
        } else {
            ZipArchiveSink sink(&output, level, workDirectory, context.token());
            for (const FileEntry& entry : entries)
                addEntryToZip(context, entry, entry.name, sink, true);
            sink.finish();
        }
        // Flushed explicitly so that a failed last write, such as on a full disk, stops the build
        // before delivery; close() returns no result.
        if (!output.flush())
            throw ArchiveIoException(output.errorString());
        output.close();
    } else if (format.isGzip()) {
        writeGzipFromEntry(context, entries, archiveFile, level, source, target, targetPath);
    } else {
        TarWriter writer(archiveFile, format.compression, level);
        for (const FileEntry& entry : entries)
            addEntryToTar(context, entry, entry.name, writer, true);
        writer.close();
    }
    return archiveFile;
}

// Adds to the caller's totals throughout the recursion and reports after each entry. Directories
// count as entries but add no bytes.
void scanEntry(const FileSystemPtr& source, const FileEntry& entry, const FileSystemPtr& target,
               const QString& targetPath, bool selected, ArchiveScanProgress& totals,
               const ProgressSink<ArchiveScanProgress>& progress, const CancellationToken& token) {
    if (isSameFileSystemPath(source, entry, target, targetPath))
        return;
    if (entry.isDir() && !descends(entry, selected))
        return;
    ++totals.count;
    // A negative size adds nothing, so sizes of 100 and -1 total 100 bytes.
    if (!entry.isDir())
        totals.bytes += std::max<qint64>(entry.size, 0);
    report(progress, totals);
    token.throwIfCancelled();
    if (entry.isDir()) {
        for (const FileEntry& child : source->list(entry.path, true, token))
            scanEntry(source, child, target, targetPath, false, totals, progress, token);
    }
}

} // namespace

// Takes the requested level if the format offers it, then Normal, then the first one offered. A
// format that offers none gets Normal.
ArchiveCompressionLevel ArchiveBuilder::effectiveLevel(const ArchiveFormat& format,
                                                       ArchiveCompressionLevel level) {
    const QList<ArchiveCompressionLevel> offered = ArchiveFormats::levelsFor(format);
    if (offered.contains(level))
        return level;
    if (offered.contains(ArchiveCompressionLevel::Normal))
        return ArchiveCompressionLevel::Normal;
    return offered.isEmpty() ? ArchiveCompressionLevel::Normal : offered.first();
}

// For zip and tar the count equals the number of entries the build will begin, provided the tree
// does not change in between, so it can serve as the progress total.
ArchiveScanProgress ArchiveBuilder::scanEntriesForArchive(const FileSystemPtr& sourceFileSystem,
                                                          const QList<FileEntry>& entries,
                                                          const FileSystemPtr& targetFileSystem,
                                                          const QString& targetPath,
                                                          const ProgressSink<ArchiveScanProgress>& progress,
                                                          const CancellationToken& token) {
    if (!sourceFileSystem)
        throw ArgumentNullException(QStringLiteral("sourceFileSystem"));
    if (!targetFileSystem)
        throw ArgumentNullException(QStringLiteral("targetFileSystem"));
    if (targetPath.isEmpty())
        throw ArgumentNullException(QStringLiteral("targetPath"));
    ArchiveScanProgress totals;
    for (const FileEntry& entry : entries)
        scanEntry(sourceFileSystem, entry, targetFileSystem, targetPath, true, totals, progress, token);
    return totals;
}

void ArchiveBuilder::createArchiveFromEntries(
    const FileSystemPtr& sourceFileSystem, const QList<FileEntry>& entries, const ArchiveFormat& format,
    const ArchiveOptions& options, const FileSystemPtr& targetFileSystem, const QString& targetPath,
    const ProgressSink<ArchiveProgress>& progress, const CancellationToken& token) {
    if (!sourceFileSystem)
        throw ArgumentNullException(QStringLiteral("sourceFileSystem"));
    if (!targetFileSystem)
        throw ArgumentNullException(QStringLiteral("targetFileSystem"));
    if (targetPath.isEmpty())
        throw ArgumentNullException(QStringLiteral("targetPath"));
    // Options and cancellation are checked before the work directory exists, so a refusal here
    // leaves nothing to remove.
    options.validate(format);
    token.throwIfCancelled();
    const QString workDirectory = ArchiveWorkDirectory::create(QStringLiteral("quillbarrow-compress-"));
    try {
        BuildContext context(workDirectory, progress, sourceFileSystem, targetFileSystem, targetPath, token);
        const QString archiveFile = build(context, workDirectory, sourceFileSystem, entries, format, options,
                                          targetFileSystem, targetPath);
        // Delivery comes last: until the archive is complete, this function has not asked the
        // target to write anything.
        ArchiveTransfer::deliver(*targetFileSystem, targetPath, archiveFile, token);
    } catch (const std::system_error& error) {
        // System errors are reported against the target path, after the work directory has been
        // removed.
        ArchiveWorkDirectory::remove(workDirectory);
        throw LocalErrors::wrap(error, targetPath);
    } catch (...) {
        // Other errors, including OperationCanceled, go on to the caller unchanged, so a
        // cancellation can still be recognised by its type.
        ArchiveWorkDirectory::remove(workDirectory);
        throw;
    }
    ArchiveWorkDirectory::remove(workDirectory);
}

} // namespace qb
