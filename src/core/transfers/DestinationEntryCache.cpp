/*
 * Tells whether a destination path exists, and as what, by looking its name up in a listing of the
 * parent directory. That listing is fetched on the first question and kept in listings_ for the
 * next ones. The marks patch a listing already held, so later questions see a new entry without
 * listing again. Keys hold the address of the file system object, so that object must stay alive
 * while the cache is in use.
 */
#include "core/transfers/DestinationEntryCache.h"

#include "core/Exception.h"
#include "core/filesystems/IFileSystem.h"
#include "core/transfers/TransferPaths.h"

namespace qb {

namespace {

FileEntry syntheticEntry(const QString& name, const QString& path, FileType type) {
    FileEntry entry;
    entry.name = name;
    entry.path = path;
    entry.fileType = type;
    return entry;
}

} // namespace

DestinationCacheAnswer DestinationEntryCache::entryFor(IFileSystem& fileSystem, const QString& path,
                                                       const CancellationToken& token) {
    if (!dynamic_cast<IDirectoryEntryCacheFileSystem*>(&fileSystem))
        return {};
    const QChar separator = fileSystem.separator();
    QString trimmed = path;
    // Trailing separators go first, so "/srv/a/" is looked up like "/srv/a": name "a" in the
    // listing of "/srv".
    while (trimmed.endsWith(separator))
        trimmed.chop(1);
    // Nothing left means the root, which has no parent to list it; it is answered as an existing
    // directory without a call.
    if (trimmed.isEmpty())
        return {true, syntheticEntry(QString(separator), QString(separator), FileType::Directory)};

    const FileSystemPathKey key{&fileSystem, fileSystem.parent(trimmed)};
    const QString name = TransferPaths::pathName(fileSystem, trimmed);
    auto found = listings_.find(key);
    if (found == listings_.end()) {
        QList<FileEntry> entries;
        try {
            entries = fileSystem.list(key.path, true, token);
        } catch (const OperationCanceled&) {
            // Cancellation must reach the caller and not turn into "unanswered", which would only
            // lead to another question.
            throw;
        } catch (const std::exception&) {
            // Unanswered: the caller asks the path itself, which reports its own errors.
            return {};
        }
        QHash<QString, FileEntry> byName;
        byName.reserve(entries.size());
        for (FileEntry& entry : entries)
            byName.insert(entry.name, std::move(entry));
        found = listings_.emplace(key, std::move(byName)).first;
    }
    const auto entry = found->second.constFind(name);
    // A held listing without the name is a full answer: nothing exists there.
    if (entry == found->second.constEnd())
        return {true, std::nullopt};
    return {true, *entry};
}

void DestinationEntryCache::markFile(IFileSystem& fileSystem, const QString& path) {
    markEntry(fileSystem, path, false);
}

void DestinationEntryCache::markDirectory(IFileSystem& fileSystem, const QString& path) {
    markEntry(fileSystem, path, true);
}

void DestinationEntryCache::markEntry(IFileSystem& fileSystem, const QString& path, bool directory) {
    auto found = listings_.find(FileSystemPathKey{&fileSystem, fileSystem.parent(path)});
    if (found == listings_.end())
        return;
    const QString name = TransferPaths::pathName(fileSystem, path);
    // Replaces an entry of the same name; the new one carries name, path and type only.
    found->second.insert(name, syntheticEntry(name, path, directory ? FileType::Directory : FileType::File));
}

} // namespace qb
