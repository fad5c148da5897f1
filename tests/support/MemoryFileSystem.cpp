/*
 * Keeps a file tree as a flat map from full path to entry, with file bytes in a second table under
 * the same path. The tree exists only in the paths: listing and deleting find children by
 * comparing prefixes, and adding an entry does not create its parents. Reads pass through
 * cancellation, then the injected failure, then the lookup, so an injected error wins over a
 * missing path.
 */
#include "support/MemoryFileSystem.h"

#include "core/filesystems/FileSystemException.h"

namespace qb::test {

namespace {

// The part after the last slash: "/a/b.txt" gives "b.txt". Without a slash lastIndexOf is -1, so
// mid(0) returns the whole string.
QString nameOf(const QString& path) { return path.mid(path.lastIndexOf(QLatin1Char('/')) + 1); }

} // namespace

void MemoryFileSystem::addDirectory(const QString& path) {
    FileEntry entry;
    entry.name = nameOf(path);
    entry.path = path;
    entry.fileType = FileType::Directory;
    entry.permissions = QStringLiteral("rwxr-xr-x");
    entries_.insert(path, entry);
}

// An existing file at the path is replaced together with its bytes and time; without a modified
// argument the new entry has no time.
void MemoryFileSystem::addFile(const QString& path, const QByteArray& content, std::optional<QDateTime> modified) {
    FileEntry entry;
    entry.name = nameOf(path);
    entry.path = path;
    entry.size = content.size();
    entry.modified = modified;
    entry.fileType = FileType::File;
    entry.permissions = QStringLiteral("rw-r--r--");
    entry.isHidden = entry.name.startsWith(QLatin1Char('.'));
    entries_.insert(path, entry);
    contents_.insert(path, content);
}

void MemoryFileSystem::addLink(const QString& path, const QString& target, bool targetIsDir) {
    FileEntry entry;
    entry.name = nameOf(path);
    entry.path = path;
    entry.fileType = FileType::Symlink;
    entry.linkTarget = target;
    entry.targetIsDir = targetIsDir;
    entries_.insert(path, entry);
}

void MemoryFileSystem::checkFailure(const QString& path) {
    auto it = failures_.constFind(path);
    // The thrower stays registered after it fires, so later calls on the path fail too. If it
    // returns instead of throwing, the operation carries on.
    if (it != failures_.constEnd())
        (*it)();
}

// Returns a reference into the map, which setModifiedTime() writes through; it must not be used
// after the entry is removed.
FileEntry& MemoryFileSystem::entryOrThrow(const QString& path) {
    auto it = entries_.find(path);
    if (it == entries_.end())
        throw FileSystemException(FileSystemExceptionKind::NotFound, path,
                                  QStringLiteral("No such file or directory: ") + path);
    return *it;
}

QList<FileEntry> MemoryFileSystem::list(const QString& path, bool showHidden, const CancellationToken& token) {
    token.throwIfCancelled();
    // Counted before the injected failure, so a failed listing counts, while a cancelled one does
    // not.
    ++listCalls_;
    checkFailure(path);
    // The root can be listed without having an entry of its own. A path that names a file passes
    // too and normally yields an empty list.
    if (path != QLatin1String("/") && !entries_.contains(path))
        entryOrThrow(path);
    const QString prefix = path.endsWith(QLatin1Char('/')) ? path : path + QLatin1Char('/');
    QList<FileEntry> result;
    for (auto it = entries_.constBegin(); it != entries_.constEnd(); ++it) {
        // Keeps direct children only: for "/a" the prefix is "/a/", so "/a/b" stays, while
        // "/a/b/c" is dropped for its further slash and "/ab" for not matching. Results come in
        // path order, as the map is sorted.
        if (!it.key().startsWith(prefix) || it.key().mid(prefix.size()).contains(QLatin1Char('/')))
            continue;
        if (!showHidden && it->isHidden)
            continue;
        result.append(*it);
    }
    return result;
}

FileEntry MemoryFileSystem::stat(const QString& path, const CancellationToken& token) {
    token.throwIfCancelled();
    checkFailure(path);
    return entryOrThrow(path);
}

void MemoryFileSystem::createDirectory(const QString& path, const CancellationToken&) { addDirectory(path); }

void MemoryFileSystem::deletePath(const QString& path, const CancellationToken&) {
    entryOrThrow(path);
    // The trailing slash keeps siblings apart: deleting "/a" removes "/a/b" but not "/ab".
    const QString prefix = path + QLatin1Char('/');
    for (auto it = entries_.begin(); it != entries_.end();) {
        if (it.key() == path || it.key().startsWith(prefix))
            it = entries_.erase(it);
        else
            ++it;
    }
}

void MemoryFileSystem::rename(const QString& sourcePath, const QString& destinationPath, const CancellationToken&) {
    // A copy, not a reference, because the next line removes the original from the map.
    FileEntry entry = entryOrThrow(sourcePath);
    entries_.remove(sourcePath);
    entry.path = destinationPath;
    entry.name = nameOf(destinationPath);
    entries_.insert(destinationPath, entry);
    if (contents_.contains(sourcePath))
        contents_.insert(destinationPath, contents_.take(sourcePath));
}

void MemoryFileSystem::copy(const QString& sourcePath, const std::shared_ptr<IFileSystem>& destination,
                            const QString& destinationPath, const ProgressSink<BytesProgress>& progress,
                            const CancellationToken& token) {
    // The source is read in full before the destination is touched, so a cancelled or failing read
    // writes nothing. The destination may be any file system, this one included.
    destination->writeFile(destinationPath, readFile(sourcePath, progress, token), progress, token);
}

QByteArray MemoryFileSystem::readFile(const QString& path, const ProgressSink<BytesProgress>&,
                                      const CancellationToken& token) {
    token.throwIfCancelled();
    checkFailure(path);
    entryOrThrow(path);
    // An entry without stored bytes, such as a link, reads as an empty array instead of failing.
    return contents_.value(path);
}

QByteArray MemoryFileSystem::readFileRange(const QString& path, qint64 offset, qint32 count,
                                           const CancellationToken& token) {
    // mid() clamps to the content: offset 4 and count 10 on "abcdef" give "ef", and an offset past
    // the end gives nothing.
    return readFile(path, {}, token).mid(offset, count);
}

void MemoryFileSystem::writeFile(const QString& path, const QByteArray& data, const ProgressSink<BytesProgress>&,
                                 const CancellationToken&) {
    addFile(path, data);
}

void MemoryFileSystem::setModifiedTime(const QString& path, const QDateTime& time, const CancellationToken&) {
    entryOrThrow(path).modified = time;
}

bool MemoryFileSystem::exists(const QString& path, const CancellationToken&) { return entries_.contains(path); }

bool MemoryFileSystem::isDirectory(const QString& path, const CancellationToken&) {
    auto it = entries_.constFind(path);
    return it != entries_.constEnd() && it->isDir();
}

QString MemoryFileSystem::parent(const QString& path) const {
    const qsizetype slash = path.lastIndexOf(QLatin1Char('/'));
    // Index 0 means a child of the root and -1 a path without a slash; both give "/". "/a/b" gives
    // "/a".
    return slash <= 0 ? QStringLiteral("/") : path.left(slash);
}

QString MemoryFileSystem::join(const QString& basePath, const QStringList& names) const {
    QString result = basePath;
    for (const QString& name : names) {
        // Adds a slash only where one is lacking, so "/" with "a" gives "/a" and not "//a". With
        // no names the base path comes back unchanged.
        if (!result.endsWith(QLatin1Char('/')))
            result += QLatin1Char('/');
        result += name;
    }
    return result;
}

} // namespace qb::test
