/*
 * Keeps a sorted map from mount point to URL, filled from a TOML file on construction and extended
 * as network paths are visited. remember looks up the mount, turns its source into a URL and saves
 * if that changed the map; urlFor answers from the map alone, so it still works when the volume is
 * no longer mounted. Both take the mutex for the map, and saving happens while it is held, so the
 * file is written by one thread at a time.
 */
#include "core/mounts/NetworkMountMemory.h"

#include "core/Exception.h"
#include "core/configuration/Settings.h"
#include "core/configuration/TomlValue.h"
#include "core/filesystems/LocalErrors.h"
#include "core/filesystems/LocalFileIo.h"
#include "core/filesystems/LocalFileSystem.h"
#include "core/mounts/MountInfoProvider.h"
#include "core/mounts/NetworkMountUrl.h"

#include <sys/stat.h>

namespace qb {

namespace {

QString trimmedMountPoint(QString mountPoint) {
    // Removes trailing separators of either kind; a mount point of "/" becomes empty, which urlFor
    // relies on.
    while (mountPoint.endsWith(QLatin1Char('/')) || mountPoint.endsWith(QLatin1Char('\\')))
        mountPoint.chop(1);
    return mountPoint;
}

} // namespace

NetworkMountMemory::NetworkMountMemory(QString filePath, MountTable::Lookup mountInfo)
    : filePath_(std::move(filePath)), lookup_(std::move(mountInfo)) {
    if (filePath_.isEmpty())
        throw ArgumentNullException(QStringLiteral("filePath"));
    // The default must be set before any call to remember, because calling an empty std::function
    // throws.
    if (!lookup_)
        lookup_ = &MountInfoProvider::query;
    load();
}

std::unique_ptr<NetworkMountMemory> NetworkMountMemory::createDefault(const QString& configDirectory) {
    if (configDirectory.isEmpty())
        throw ArgumentNullException(QStringLiteral("configDirectory"));
    return std::make_unique<NetworkMountMemory>(configDirectory + QLatin1Char('/') + QLatin1String(fileName));
}

void NetworkMountMemory::load() {
    LocalFileSystem local;
    QByteArray bytes;
    try {
        bytes = local.readFile(filePath_, {}, CancellationToken::none());
    } catch (const FileSystemException&) {
        // A missing file is NotFound here too: nothing remembered yet.
        return;
    }
    TomlTablePtr document;
    try {
        document = Settings::parseDocument(QString::fromUtf8(bytes));
    } catch (const FormatException&) {
        // Text that does not parse is treated like a missing file, so the memory starts empty.
        return;
    }
    const TomlValue mounts = document ? document->value(QStringLiteral("mounts")) : TomlValue();
    if (!mounts.isTable() || !mounts.table())
        return;
    std::lock_guard lock(mutex_);
    for (const auto& [mountPoint, url] : mounts.table()->entries()) {
        // Entries that are not strings, or are empty, are passed over one by one, so a bad entry
        // does not cost the others.
        if (url.isString() && !url.string().isEmpty())
            urls_.insert(mountPoint, url.string());
    }
}

void NetworkMountMemory::remember(const QString& path) {
    if (path.isEmpty())
        return;
    // The lookup runs before the lock is taken, so a slow volume does not hold up urlFor in other
    // threads.
    const auto info = lookup_(path);
    if (!info || !MountTable::isNetworkType(info->fileSystemType))
        return;
    // Some network types, such as sshfs or 9p, have no URL scheme, and their mounts are not
    // remembered.
    const auto url = NetworkMountUrl::fromSource(info->source, info->fileSystemType);
    if (!url)
        return;
    std::lock_guard lock(mutex_);
    const auto known = urls_.constFind(info->mountPoint);
    // Revisiting a known volume ends here; without this test each visit would rewrite the file.
    if (known != urls_.constEnd() && *known == *url)
        return;
    urls_.insert(info->mountPoint, *url);
    saveLocked();
}

std::optional<QString> NetworkMountMemory::urlFor(const QString& path) const {
    if (path.isEmpty())
        return std::nullopt;
    std::lock_guard lock(mutex_);
    std::optional<QString> best;
    qsizetype bestLength = -1;
    for (auto it = urls_.constBegin(); it != urls_.constEnd(); ++it) {
        // Comparing without the trailing separator lets one rule serve every key: for /mnt/nas the
        // path /mnt/nas/a has a slash at index 8 and is held, while /mnt/nasty is not. For "/" the
        // prefix is empty and the slash is tested at index 0.
        const QString prefix = trimmedMountPoint(it.key());
        const bool holds =
            path == it.key() ||
            (path.startsWith(prefix) && path.size() > prefix.size() &&
             (path.at(prefix.size()) == QLatin1Char('/') || path.at(prefix.size()) == QLatin1Char('\\')));
        // Starting from -1 lets the first match win; after that only a longer key replaces it, so
        // /mnt/nas/films beats /mnt/nas.
        if (holds && it.key().size() > bestLength) {
            best = it.value();
            bestLength = it.key().size();
        }
    }
    return best;
}

// The caller must hold mutex_, since the map is read here without locking. The document is built
// from urls_ alone, so other content of the old file does not survive a save.
void NetworkMountMemory::saveLocked() {
    // QMap iterates in ordinal key order, which is the order the file keeps.
    auto mounts = TomlTable::create();
    for (auto it = urls_.constBegin(); it != urls_.constEnd(); ++it)
        mounts->set(it.key(), TomlValue(it.value()));
    auto document = TomlTable::create();
    document->set(QStringLiteral("mounts"), TomlValue(mounts));
    const QByteArray text = Settings::serialize(document).toUtf8();
    try {
        LocalFileSystem local;
        // The mode is set before the text is written; in the other order the URLs could briefly
        // sit in a file with wider permissions.
        local.writeAtomically(
            filePath_,
            LocalFileSystem::DescriptorWriter([&](int fd, const QString& temporaryPath,
                                                  const LocalOutputOptions&, const CancellationToken&) {
                // URLs may carry user names: the file is the user's alone.
                ::fchmod(fd, 0600);
                LocalFileIo::writeAll(fd, text.constData(), text.size(), temporaryPath);
            }),
            CancellationToken::none());
    } catch (const FileSystemException&) {
        // A memory that cannot be saved only forgets mounts; the file on disk stays whole.
    } catch (const std::system_error&) {
        // As above: the atomic write left the previous file in place.
    }
}

} // namespace qb
