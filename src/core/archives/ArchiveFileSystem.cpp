/*
 * Serves an archive's paths by turning them into paths below an extracted tree on disk and letting
 * a local file system do the work there. open() builds that tree from the archive, while adopt()
 * takes over one that already exists; both hand back an object that holds a claim on its work
 * directory. A read goes through toLocal() and then onTree(), which puts errors back into archive
 * terms. A change also passes checkWritable() and noteChange() before the tree is touched, and
 * sets changed_ once it has succeeded. changed_ decides whether close() and writeBack() commit,
 * unsavedMarked_ mirrors the mark kept in the work directory, and closed_ makes toLocal() refuse
 * further calls.
 */
#include "core/archives/ArchiveFileSystem.h"

#include "core/archives/ArchiveExceptions.h"
#include "core/archives/ArchiveExtractor.h"
#include "core/archives/ArchiveFormats.h"
#include "core/archives/ArchivePacker.h"
#include "core/archives/ArchivePaths.h"
#include "core/archives/ArchiveTransfer.h"
#include "core/archives/ArchiveWorkDirectory.h"
#include "core/filesystems/FileSystemException.h"
#include "core/filesystems/LocalErrors.h"
#include "core/filesystems/LocalFileIo.h"
#include "core/filesystems/LocalFileSystem.h"
#include "core/loc/Loc.h"

#include <QDir>

#include <algorithm>
#include <cerrno>

namespace qb {

namespace {

// Trailing separators are cut first, so "/a/b.zip/" gives "b.zip" and not an empty name. The size
// check leaves a lone separator in place, and for that path the result is empty. A path with no
// separator comes back whole.
QString lastSegment(const QString& path, QChar separator) {
    QString trimmed = path;
    while (trimmed.size() > 1 && trimmed.endsWith(separator))
        trimmed.chop(1);
    const qsizetype at = trimmed.lastIndexOf(separator);
    return at < 0 ? trimmed : trimmed.mid(at + 1);
}

// Only a null string is refused. An empty one passes, because Qt tells the two apart and isNull()
// is false for an empty non-null string.
void requirePath(const QString& path, const char* name) {
    if (path.isNull())
        throw ArgumentNullException(QString::fromLatin1(name));
}

} // namespace

// Only the member paths are set here; open() creates the directories afterwards, and adopt()
// passes a directory that is already there.
ArchiveFileSystem::ArchiveFileSystem(FileSystemPtr source, QString sourcePath, QString displayName,
                                     ArchiveFormat format, const QString& temporaryRoot,
                                     LossyCommitConfirmation confirmLossyCommit, const QString& workDirectory)
    : source_(std::move(source)), sourcePath_(std::move(sourcePath)), displayName_(std::move(displayName)),
      format_(std::move(format)), confirmLossyCommit_(std::move(confirmLossyCommit)),
      local_(std::make_shared<LocalFileSystem>()) {
    // A given directory is used as it is and temporaryRoot is then ignored. Otherwise a new name
    // is made under temporaryRoot, or under the system's temporary directory when that is empty.
    workDirectory_ = !workDirectory.isEmpty()
                         ? workDirectory
                         : LocalFileIo::childPath(
                               temporaryRoot.isEmpty() ? QDir::tempPath() : temporaryRoot,
                               ArchiveWorkDirectory::newName(QString::fromLatin1(ArchiveWorkFolder::prefix)));
    // This name and the one of the local copy below must stay stable between program versions:
    // adopt() does not read them from anywhere but derives them again to find the tree and the
    // copy an earlier process left.
    contentDirectory_ = LocalFileIo::childPath(workDirectory_, QStringLiteral("content"));
    localCopy_ = LocalFileIo::childPath(workDirectory_,
                                        QStringLiteral("source") + ArchiveFormats::extensionFor(format_));
}

// Dropping the last reference without close() discards uncommitted changes, since cleanup() does
// not commit. After abandon() closed_ is set, so the directory survives this destructor.
ArchiveFileSystem::~ArchiveFileSystem() {
    if (!closed_)
        cleanup();
}

// The steps depend on each other: the directory must exist before it can be claimed, the copy must
// be fetched before a password can be tested against it, and the key must be known before
// extraction. The origin is written last, so a directory carries one only after its tree was
// extracted in full.
std::shared_ptr<ArchiveFileSystem>
ArchiveFileSystem::open(const FileSystemPtr& sourceFileSystem, const QString& sourcePath,
                        const std::optional<QString>& displayName,
                        const ProgressSink<BytesProgress>& progress, const CancellationToken& token,
                        const std::optional<QString>& temporaryRoot, const PasswordCallback& passwordCallback,
                        const LossyCommitConfirmation& confirmLossyCommit) {
    if (!sourceFileSystem)
        throw ArgumentNullException(QStringLiteral("sourceFileSystem"));
    if (sourcePath.isEmpty())
        throw ArgumentNullException(QStringLiteral("sourcePath"));
    // The format comes from the source path, not from displayName, so a caller may show any name
    // without changing how the archive is read.
    const auto format = ArchiveFormats::forPath(sourcePath);
    if (!format)
        throw ArgumentException(QStringLiteral("sourcePath"),
                                Loc::tr(QStringLiteral("error.archive_unsupported_format"),
                                        {{QStringLiteral("path"), sourcePath}}));
    const QString name = displayName ? *displayName : lastSegment(sourcePath, sourceFileSystem->separator());
    // The constructor is private, which rules out std::make_shared, so the object is created with
    // new and handed to the pointer at once.
    std::shared_ptr<ArchiveFileSystem> fs(new ArchiveFileSystem(
        sourceFileSystem, sourcePath, name, *format, temporaryRoot.value_or(QString()), confirmLossyCommit));
    try {
        token.throwIfCancelled();
        ArchiveWorkDirectory::createPrivate(fs->workDirectory_);
        // The lock before the content: a folder with content and no lock is one an
        // earlier version left, never one being made.
        try {
            fs->workFolder_ = ArchiveWorkFolder::claim(fs->workDirectory_);
        } catch (const PlatformError& error) {
            throw LocalErrors::wrap(error, fs->workDirectory_);
        }
        // An empty claim without an exception is reported as EWOULDBLOCK, the system's error for a
        // lock somebody else holds.
        if (!fs->workFolder_)
            throw LocalErrors::wrap(LocalErrors::systemError(EWOULDBLOCK, fs->workDirectory_),
                                    fs->workDirectory_);
        ArchiveWorkDirectory::createPrivate(fs->contentDirectory_);
        // From here on the password test, the extraction and later repacks use this copy; the
        // source file system is needed again only when a commit delivers the result.
        ArchiveTransfer::fetch(*sourceFileSystem, sourcePath, fs->localCopy_, progress, token);
        if (format->isZip())
            fs->askForPassword(passwordCallback, token);
        ArchiveExtractionOptions options;
        options.progress = progress;
        fs->dropped_ = ArchiveExtractor::extract(*format, fs->localCopy_, fs->contentDirectory_, name,
                                                 fs->zipKey_, token, options);
        // What adopt() needs later is recorded here: the format key to find the format again, the
        // path to deliver to, the name to show, and whether a password must be asked for.
        ArchiveWorkFolder::Origin origin;
        origin.formatKey = format->key;
        origin.sourcePath = sourcePath;
        origin.local = sourceFileSystem->capabilities().local;
        const auto* shown = dynamic_cast<const IDisplayPathFileSystem*>(sourceFileSystem.get());
        // A source that is not local and can format its own paths supplies the readable form; in
        // the other cases the plain source path is stored.
        origin.displayPath = !origin.local && shown ? shown->displayPath(sourcePath) : sourcePath;
        origin.displayName = name;
        origin.encrypted = fs->zipKey_.has_value();
        // adopt() does not extract again, so without this list a later commit could not warn about
        // the entries missing from the tree.
        origin.dropped = fs->dropped_;
        try {
            fs->workFolder_->writeOrigin(origin);
        } catch (const PlatformError& error) {
            throw LocalErrors::wrap(error, fs->workDirectory_);
        }
    } catch (...) {
        // cleanup() also sets closed_, so the destructor that runs when fs goes out of scope does
        // not clean up a second time.
        fs->cleanup();
        throw;
    }
    return fs;
}

// Nothing is fetched or extracted here: the tree and the local copy in left.directory are used as
// they stand. Both the claim and the origin are required, because without the origin neither the
// format nor the place to write back to is known.
std::shared_ptr<ArchiveFileSystem>
ArchiveFileSystem::adopt(const ArchiveWorkFolder::Left& left, const FileSystemPtr& sourceFileSystem,
                         const CancellationToken& token, const PasswordCallback& passwordCallback,
                         const LossyCommitConfirmation& confirmLossyCommit) {
    if (!sourceFileSystem)
        throw ArgumentNullException(QStringLiteral("sourceFileSystem"));
    if (!left.claim || !left.origin)
        throw ArgumentNullException(QStringLiteral("left"));
    const ArchiveWorkFolder::Origin& origin = *left.origin;
    const QList<ArchiveFormat>& formats = ArchiveFormats::all();
    // The format is looked up by its recorded key and not by the path's extension, so the choice
    // made when the archive was opened is kept. An unknown key is an error raised before this
    // object takes a share in the claim.
    const auto format = std::find_if(formats.begin(), formats.end(),
                                     [&](const ArchiveFormat& f) { return f.key == origin.formatKey; });
    if (format == formats.end())
        throw ArgumentException(QStringLiteral("left"),
                                Loc::tr(QStringLiteral("error.archive_unsupported_format"),
                                        {{QStringLiteral("path"), origin.sourcePath}}));
    const QString name = origin.displayName.isEmpty()
                             ? lastSegment(origin.sourcePath, sourceFileSystem->separator())
                             : origin.displayName;
    std::shared_ptr<ArchiveFileSystem> fs(new ArchiveFileSystem(
        sourceFileSystem, origin.sourcePath, name, *format, {}, confirmLossyCommit, left.directory));
    fs->workFolder_ = left.claim;
    // Both flags start as true because the tree holds changes the archive lacks. changed_ makes
    // close(true) commit without any further edit, and unsavedMarked_ makes that commit clear the
    // mark in the directory.
    fs->unsavedMarked_ = true;
    fs->changed_ = true;
    fs->dropped_ = origin.dropped;
    try {
        token.throwIfCancelled();
        if (origin.encrypted) {
            fs->askForPassword(passwordCallback, token);
            // Written back without its key the archive would lose its encryption.
            if (!fs->zipKey_)
                throw InvalidArchiveException(Loc::tr(QStringLiteral("error.archive_password_required"),
                                                      {{QStringLiteral("name"), name}}));
        }
    } catch (...) {
        // The folder stays for another try; only its claim goes.
        fs->abandon();
        throw;
    }
    return fs;
}

// Sets zipKey_ when the local copy has encrypted entries and leaves it empty otherwise, so a plain
// zip never prompts. The callback is asked again until a password fits, with no limit on attempts;
// the loop ends otherwise only by an exception, such as a cancelled token or a callback without an
// answer.
void ArchiveFileSystem::askForPassword(const PasswordCallback& callback, const CancellationToken& token) {
    const std::unique_ptr<EncryptedZipReader> reader =
        ArchiveExtractor::openEncryptedZip(localCopy_, displayName_);
    if (!reader)
        return;
    if (!callback)
        throw InvalidArchiveException(Loc::tr(QStringLiteral("error.archive_password_required"),
                                              {{QStringLiteral("name"), displayName_}}));
    // False for the first request and true for each one after a failed try, so the prompt can say
    // that the last password did not fit.
    bool wrong = false;
    for (;;) {
        token.throwIfCancelled();
        const std::optional<QString> answer = callback(ArchivePasswordRequest{displayName_, wrong}, token);
        // No answer counts as cancelling. The exception makes open() remove the work directory,
        // while adopt() leaves it on disk.
        if (!answer)
            throw OperationCanceled();
        if (auto key = reader->tryPassword(*answer)) {
            // The key is kept for the life of the object: extraction in open() uses it, and
            // commit() hands it to the packer so that the archive is written encrypted again.
            zipKey_ = std::move(key);
            return;
        }
        wrong = true;
    }
}

// A second call does nothing. With commitChanges false the changes are thrown away together with
// the tree. If commit() throws, cleanup() is not reached, and the tree and closed_ stay as they
// were.
void ArchiveFileSystem::close(bool commitChanges, const CancellationToken& token) {
    if (closed_)
        return;
    if (commitChanges && changed_)
        commit(token);
    cleanup();
}

// Unlike close(), this keeps the tree open for more work, and it throws on a closed archive
// instead of returning quietly. Without changes it returns at once and spares the repack.
void ArchiveFileSystem::writeBack(const CancellationToken& token) {
    if (closed_)
        throw InvalidOperationException(
            Loc::tr(QStringLiteral("error.archive_closed"), {{QStringLiteral("name"), displayName_}}));
    if (changed_)
        commit(token);
}

void ArchiveFileSystem::commit(const CancellationToken& token) {
    // dropped_ is not emptied by a commit, so the question comes again with each later one.
    // Without a callback the commit fails rather than leaving entries out unasked, and both
    // refusals happen before anything is packed.
    if (!dropped_.isEmpty()) {
        // Rewriting would silently lose what the tree could not hold.
        if (!confirmLossyCommit_)
            throw InvalidArchiveException(
                Loc::tr(QStringLiteral("error.archive_commit_drops"),
                        {{QStringLiteral("name"), displayName_},
                         {QStringLiteral("entries"), dropped_.join(QLatin1Char('\n'))}}));
        if (!confirmLossyCommit_(displayName_, dropped_))
            throw OperationCanceled();
    }
    try {
        // Packing overwrites the local copy, and only a finished pack is delivered. If either step
        // throws, changed_ stays true, so the next commit packs again from the tree.
        ArchivePacker::writeFromDirectory(format_, contentDirectory_, localCopy_, zipKey_, token);
        ArchiveTransfer::deliver(*source_, sourcePath_, localCopy_, token);
    } catch (const PlatformError& error) {
        throw LocalErrors::wrap(error, sourcePath_);
    } catch (const std::system_error& error) {
        throw LocalErrors::wrap(error, sourcePath_);
    }
    changed_ = false;
    // The mark goes only after delivery has succeeded; cleared earlier, a process ending in
    // between would leave a directory that claims to hold nothing unsaved. Resetting
    // unsavedMarked_ lets noteChange() set the mark again for the next edit.
    if (workFolder_ && unsavedMarked_) {
        workFolder_->markSaved();
        unsavedMarked_ = false;
    }
}

// The directory is removed while the claim is still held, so that no other process can take it
// over half deleted. closed_ is set before the removal, which keeps the destructor from starting
// another one.
void ArchiveFileSystem::cleanup() {
    closed_ = true;
    ArchiveWorkDirectory::remove(workDirectory_);
    workFolder_.reset();
}

// Gives up this object's hold but leaves the directory on disk for a later adopt(). Setting
// closed_ is what stops the destructor from deleting it.
void ArchiveFileSystem::abandon() {
    closed_ = true;
    workFolder_.reset();
}

// The mark is written once per run of changes: after the first edit the flag makes further calls
// return at once, until a commit resets it. Callers run this before they touch the tree, so a
// process that ends in the middle of an edit still leaves a marked directory. If marking fails,
// the exception stops the edit before it begins.
void ArchiveFileSystem::noteChange() {
    if (unsavedMarked_ || !workFolder_)
        return;
    try {
        workFolder_->markUnsaved();
    } catch (const PlatformError& error) {
        throw LocalErrors::wrap(error, workDirectory_);
    }
    unsavedMarked_ = true;
}

// The methods that work on the tree come through here first, so this is where null paths and
// closed archives are refused. For a content directory "/w/content", the path "/a/b" is stripped
// to "a/b" and becomes "/w/content/a/b".
QString ArchiveFileSystem::toLocal(const QString& archivePath) const {
    requirePath(archivePath, "archivePath");
    if (closed_)
        throw InvalidOperationException(
            Loc::tr(QStringLiteral("error.archive_closed"), {{QStringLiteral("name"), displayName_}}));
    const QString normalized = ArchivePaths::normalize(archivePath);
    // The root has no relative part to check, so it maps straight to the content directory.
    if (normalized == QLatin1String("/"))
        return contentDirectory_;
    QString stripped = normalized;
    while (stripped.startsWith(QLatin1Char('/')))
        stripped.remove(0, 1);
    try {
        return ArchivePaths::toLocal(contentDirectory_, ArchivePaths::safeRelativePath(stripped));
    } catch (const InvalidArchiveException& error) {
        // Callers of a file system expect its own exception type, so a refused path is reported as
        // an IoError carrying the path they passed, with the original exception attached.
        throw FileSystemException(FileSystemExceptionKind::IoError, archivePath, error.message(),
                                  std::current_exception());
    }
}

// Local errors name the private tree; the caller knows only archive paths.
template <typename Work> auto ArchiveFileSystem::onTree(const QString& path, Work&& work) const {
    try {
        // Returning the call directly also works for work that returns void, so one template
        // serves both reads and changes.
        return work();
    } catch (const FileSystemException& error) {
        QString message = error.message();
        // The form with the slash must be replaced first. With "/w/content" as the directory,
        // "/w/content/a" becomes "/a"; replacing the bare directory first would give "//a". The
        // second replacement then covers messages that name the root itself.
        message.replace(contentDirectory_ + QLatin1Char('/'), QStringLiteral("/"));
        message.replace(contentDirectory_, QStringLiteral("/"));
        throw FileSystemException(error.kind(), ArchivePaths::normalize(path), message,
                                  std::current_exception());
    }
}

// Tests the same flag that capabilities() reports as writable. Callers run it before noteChange(),
// so a refused change to a read-only format leaves no unsaved mark behind.
void ArchiveFileSystem::checkWritable(const QString& path) const {
    if (format_.canCreate)
        return;
    throw FileSystemException(FileSystemExceptionKind::AccessDenied, path,
                              Loc::tr(QStringLiteral("error.archive_read_only"),
                                      {{QStringLiteral("name"), displayName_},
                                       {QStringLiteral("format"), Loc::tr(format_.labelKey)}}));
}

// Paths are rebuilt from the listed directory and each entry's name, so the local path is simply
// overwritten: "a.txt" listed in "/docs" becomes "/docs/a.txt".
QList<FileEntry> ArchiveFileSystem::mapped(const QString& path, QList<FileEntry> entries) const {
    const QString base = ArchivePaths::normalize(path);
    for (FileEntry& entry : entries)
        entry.path = ArchivePaths::join(base, {entry.name});
    return entries;
}

QList<FileEntry> ArchiveFileSystem::list(const QString& path, bool showHidden,
                                         const CancellationToken& token) {
    return list(path, showHidden, ProgressSink<qint64>(), token);
}

QList<FileEntry> ArchiveFileSystem::list(const QString& path, bool showHidden,
                                         const ProgressSink<qint64>& counted,
                                         const CancellationToken& token) {
    const QString local = toLocal(path);
    return onTree(path, [&] { return mapped(path, local_->list(local, showHidden, counted, token)); });
}

StrictListing ArchiveFileSystem::listStrict(const QString& path, bool showHidden,
                                            const ProgressSink<qint64>& counted,
                                            const CancellationToken& token) {
    const QString local = toLocal(path);
    return onTree(path, [&] {
        StrictListing listing = local_->listStrict(local, showHidden, counted, token);
        listing.entries = mapped(path, std::move(listing.entries));
        const QString base = ArchivePaths::normalize(path);
        for (UnlistedEntry& entry : listing.unlisted) {
            // The reason text must be changed before the path: entry.path still holds the local
            // path here, and that is the text to search for. In the other order the private
            // directory would stay in the message.
            entry.reason.replace(entry.path, ArchivePaths::join(base, {entry.name}));
            entry.path = ArchivePaths::join(base, {entry.name});
        }
        return listing;
    });
}

FileEntry ArchiveFileSystem::stat(const QString& path, const CancellationToken& token) {
    const QString local = toLocal(path);
    const QString normalized = ArchivePaths::normalize(path);
    // The root is described by hand because on disk it is a directory called "content", a name
    // callers must not see. toLocal() has already run, so a closed archive throws for the root
    // too.
    if (normalized == QLatin1String("/")) {
        FileEntry root;
        root.name = QStringLiteral("/");
        root.path = QStringLiteral("/");
        root.fileType = FileType::Directory;
        return root;
    }
    return onTree(path, [&] {
        FileEntry entry = local_->stat(local, token);
        entry.path = normalized;
        return entry;
    });
}

// A missing entry gives an empty result, but a null path or a closed archive still throws from
// toLocal().
std::optional<FileEntry> ArchiveFileSystem::tryStat(const QString& path, const CancellationToken& token) {
    const QString local = toLocal(path);
    if (ArchivePaths::normalize(path) == QLatin1String("/"))
        return stat(path, token);
    return onTree(path, [&]() -> std::optional<FileEntry> {
        auto entry = local_->tryStat(local, token);
        if (entry)
            entry->path = ArchivePaths::normalize(path);
        return entry;
    });
}

// The order is the one the other changing methods follow: checks that can refuse come first, then
// the unsaved mark, then the edit, and changed_ only when the edit returned without an exception.
void ArchiveFileSystem::createDirectory(const QString& path, const CancellationToken& token) {
    const QString local = toLocal(path);
    checkWritable(path);
    noteChange();
    onTree(path, [&] { local_->createDirectory(local, token); });
    changed_ = true;
}

void ArchiveFileSystem::deletePath(const QString& path, const CancellationToken& token) {
    const QString local = toLocal(path);
    checkWritable(path);
    noteChange();
    onTree(path, [&] { local_->deletePath(local, token); });
    changed_ = true;
}

void ArchiveFileSystem::rename(const QString& sourcePath, const QString& destinationPath,
                               const CancellationToken& token) {
    // Both paths are resolved before the mark is set, so a bad destination fails with nothing
    // marked or moved. Errors are reported under the source path.
    const QString from = toLocal(sourcePath);
    const QString to = toLocal(destinationPath);
    checkWritable(sourcePath);
    noteChange();
    onTree(sourcePath, [&] { local_->rename(from, to, token); });
    changed_ = true;
}

// destinationPath belongs to the destination file system and is passed on as it is; only the
// source is mapped into the tree. The archive itself is not changed, so neither mark nor flag is
// set.
void ArchiveFileSystem::copy(const QString& sourcePath, const std::shared_ptr<IFileSystem>& destination,
                             const QString& destinationPath, const ProgressSink<BytesProgress>& progress,
                             const CancellationToken& token) {
    const QString local = toLocal(sourcePath);
    if (!destination)
        throw ArgumentNullException(QStringLiteral("destination"));
    onTree(sourcePath, [&] { local_->copy(local, destination, destinationPath, progress, token); });
}

QByteArray ArchiveFileSystem::readFile(const QString& path, const ProgressSink<BytesProgress>& progress,
                                       const CancellationToken& token) {
    const QString local = toLocal(path);
    return onTree(path, [&] { return local_->readFile(local, progress, token); });
}

QByteArray ArchiveFileSystem::readFileRange(const QString& path, qint64 offset, qint32 count,
                                            const CancellationToken& token) {
    const QString local = toLocal(path);
    return onTree(path, [&] { return local_->readFileRange(local, offset, count, token); });
}

void ArchiveFileSystem::writeFile(const QString& path, const QByteArray& data,
                                  const ProgressSink<BytesProgress>& progress,
                                  const CancellationToken& token) {
    const QString local = toLocal(path);
    checkWritable(path);
    noteChange();
    onTree(path, [&] { local_->writeFile(local, data, progress, token); });
    changed_ = true;
}

// Throws for any path, even when the format is writable, and does so without looking at whether
// the archive is open.
void ArchiveFileSystem::setModifiedTime(const QString&, const QDateTime&, const CancellationToken&) {
    throw ArchiveNotSupportedException(Loc::tr(QStringLiteral("error.archive_modified_time")));
}

// On a closed archive this throws instead of answering false, because toLocal() runs first.
bool ArchiveFileSystem::exists(const QString& path, const CancellationToken& token) {
    const QString local = toLocal(path);
    return onTree(path, [&] { return local_->exists(local, token); });
}

bool ArchiveFileSystem::isDirectory(const QString& path, const CancellationToken& token) {
    const QString local = toLocal(path);
    return onTree(path, [&] { return local_->isDirectory(local, token); });
}

// This and join() work on the path text alone and skip toLocal(), so they also answer after the
// archive is closed.
QString ArchiveFileSystem::parent(const QString& path) const {
    requirePath(path, "path");
    return ArchivePaths::parent(path);
}

QString ArchiveFileSystem::join(const QString& basePath, const QStringList& names) const {
    requirePath(basePath, "basePath");
    return ArchivePaths::join(basePath, names);
}

void ArchiveFileSystem::uploadLocalFile(const QString& localPath, const QString& path,
                                        const ProgressSink<BytesProgress>& progress,
                                        const CancellationToken& token) {
    const QString local = toLocal(path);
    checkWritable(path);
    noteChange();
    onTree(path, [&] {
        const qsizetype slash = local.lastIndexOf(QLatin1Char('/'));
        try {
            // Missing parent directories are made first, so a file can be uploaded into a folder
            // the tree does not have yet. For "/w/content/a/b.txt" the part before the last slash
            // is "/w/content/a".
            LocalFileIo::createDirectories(local.left(slash));
        } catch (const PlatformError& error) {
            throw LocalErrors::wrap(error, local);
        }
        // Both ends are on the local disk, so local_ serves as source and destination. localPath
        // lies outside the tree and is therefore not mapped.
        local_->copy(localPath, local_, local, progress, token);
    });
    changed_ = true;
}

void ArchiveFileSystem::downloadToLocalFile(const QString& path, const QString& localPath,
                                            const ProgressSink<BytesProgress>& progress,
                                            const CancellationToken& token) {
    const QString local = toLocal(path);
    // A streamed local copy: the same bytes as reading the whole file and writing it
    // atomically, without holding a large entry in memory.
    onTree(path,
           [&] { local_->copy(local, std::make_shared<LocalFileSystem>(), localPath, progress, token); });
}

bool ArchiveFileSystem::hasVirtualParent(const QString& path) const {
    return ArchivePaths::normalize(path) == QLatin1String("/");
}

// With the name "site.zip", the path "/a/b" is shown as "site.zip!/a/b".
QString ArchiveFileSystem::displayPath(const QString& path) const {
    return displayName_ + QLatin1Char('!') + ArchivePaths::normalize(path);
}

// Undoes displayPath(). The whole name is compared and not just the first "!", so for an archive
// called "a!b.zip" the text "a!b.zip!/c" still gives "/c". Text without the prefix is returned
// unchanged, which lets a plain archive path be typed as well.
QString ArchiveFileSystem::parseDisplayPath(const QString& text) const {
    requirePath(text, "path");
    const QString prefix = displayName_ + QLatin1Char('!');
    if (text.startsWith(prefix))
        return text.mid(prefix.size());
    return text;
}

} // namespace qb
