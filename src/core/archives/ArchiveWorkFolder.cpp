/*
 * Keeps small marker files in the work folder of an opened archive and uses them at start to sort
 * the folders that ended processes left. claim comes first: it takes the lock and returns the
 * object whose descriptor holds it, and writeOrigin, markUnsaved and markSaved then act on that
 * object's directory. findLeft scans the temporary root, claims what it can, deletes locked-type
 * folders that carry no unsaved mark and returns the others still claimed. When the last shared
 * pointer goes, the descriptor is closed and the folder can be claimed again.
 */
#include "core/archives/ArchiveWorkFolder.h"

#include "core/archives/ArchiveWorkDirectory.h"
#include "core/filesystems/LocalErrors.h"
#include "core/filesystems/LocalFileIo.h"
#include "core/filesystems/LocalPath.h"
#include "core/logging/TransferLog.h"

#include <QDir>

#include <algorithm>
#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace qb {

namespace {

// These names are shared between runs: findLeft looks for what an earlier process wrote, so
// renaming one would hide the marks of folders already on disk.
const QString lockName = QStringLiteral("lock");
const QString originName = QStringLiteral("origin");
const QString unsavedName = QStringLiteral("unsaved");
const QString contentName = QStringLiteral("content");

QByteArray child(const QString& directory, const QString& name) {
    return LocalPath::encode(LocalFileIo::childPath(directory, name));
}

// lstat does not follow links, so a symbolic link with a mark's name does not count as the mark. A
// missing path gives false too.
bool isRegular(const QByteArray& path) {
    struct stat info {};
    return ::lstat(path.constData(), &info) == 0 && S_ISREG(info.st_mode);
}

bool isDirectory(const QByteArray& path) {
    struct stat info {};
    return ::lstat(path.constData(), &info) == 0 && S_ISDIR(info.st_mode);
}

// The name the archive code gives its folders: the prefix and 32 lower-case hex digits.
bool isWorkFolderName(const QByteArray& name) {
    const QByteArray prefix(ArchiveWorkFolder::prefix);
    // The prefix has 20 bytes, so a matching name has exactly 52. Upper-case digits are refused
    // because newName writes lower-case ones.
    if (!name.startsWith(prefix) || name.size() != prefix.size() + 32)
        return false;
    return std::all_of(name.begin() + prefix.size(), name.end(),
                       [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

void writeWhole(const QByteArray& path, const QByteArray& bytes, const QString& shownPath) {
    const int fd = ::open(path.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0)
        throw LocalErrors::systemError(errno, shownPath);
    // Takes the descriptor over before anything is written, so it is closed even when writeAll
    // throws.
    LocalFileIo::Descriptor out(fd);
    LocalFileIo::writeAll(out.get(), bytes.constData(), bytes.size(), shownPath);
    out.close(shownPath);
}

// A file that cannot be opened, or that grows past 1 MiB, comes back empty, which readOrigin
// treats like no origin at all.
QByteArray readWhole(const QByteArray& path) {
    const int fd = ::open(path.constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return {};
    LocalFileIo::Descriptor in(fd);
    QByteArray bytes;
    char buffer[4096];
    for (;;) {
        const ssize_t got = ::read(in.get(), buffer, sizeof buffer);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            break;
        bytes.append(buffer, got);
        // An origin names a few paths; anything larger is no file of ours.
        if (bytes.size() > 1 << 20)
            return {};
    }
    return bytes;
}

// Key and value each end in a NUL, the one byte a path cannot contain, so line breaks or equals
// signs in names need no escaping.
void appendField(QByteArray& out, const char* key, const QString& value) {
    out.append(key);
    out.append('\0');
    out.append(LocalPath::encode(value));
    out.append('\0');
}

} // namespace

ArchiveWorkFolder::ArchiveWorkFolder(QString directory, int lockFd)
    : directory_(std::move(directory)), lockFd_(lockFd) {}

// Closing drops the lock but leaves the lock file, whose presence tells findLeft that the folder
// carries marks.
ArchiveWorkFolder::~ArchiveWorkFolder() {
    if (lockFd_ >= 0)
        ::close(lockFd_);
}

std::shared_ptr<ArchiveWorkFolder> ArchiveWorkFolder::claim(const QString& directory) {
    const QString lockPath = LocalFileIo::childPath(directory, lockName);
    const int fd =
        ::open(LocalPath::encode(lockPath).constData(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0)
        throw LocalErrors::systemError(errno, lockPath);
    // LOCK_NB returns at once instead of waiting for the holder. The lock belongs to this one
    // opening of the file, so a second claim in the same process gets nullptr as well.
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        // Saved first because close may overwrite errno.
        const int error = errno;
        ::close(fd);
        if (error == EWOULDBLOCK)
            return nullptr;
        throw LocalErrors::systemError(error, lockPath);
    }
    // std::make_shared could not reach the private constructor.
    return std::shared_ptr<ArchiveWorkFolder>(new ArchiveWorkFolder(directory, fd));
}

void ArchiveWorkFolder::writeOrigin(const Origin& origin) {
    QByteArray out;
    appendField(out, "format", origin.formatKey);
    appendField(out, "path", origin.sourcePath);
    appendField(out, "local", origin.local ? QStringLiteral("1") : QStringLiteral("0"));
    appendField(out, "display_path", origin.displayPath);
    appendField(out, "display_name", origin.displayName);
    appendField(out, "encrypted", origin.encrypted ? QStringLiteral("1") : QStringLiteral("0"));
    // One pair for each entry under the same key; an empty list writes nothing.
    for (const QString& entry : origin.dropped)
        appendField(out, "dropped", entry);
    const QString target = LocalFileIo::childPath(directory_, originName);
    const QString temporary = LocalFileIo::childPath(directory_, originName + QStringLiteral(".tmp"));
    // Written in full under another name in the same directory, then renamed over the target, so a
    // reader finds the old origin or the new one. A process that ends in between leaves only
    // origin.tmp, which readOrigin does not look at.
    writeWhole(LocalPath::encode(temporary), out, temporary);
    if (::rename(LocalPath::encode(temporary).constData(), LocalPath::encode(target).constData()) != 0)
        throw LocalErrors::systemError(errno, target);
}

std::optional<ArchiveWorkFolder::Origin> ArchiveWorkFolder::readOrigin(const QString& directory) {
    const QByteArray bytes = readWhole(child(directory, originName));
    if (bytes.isEmpty())
        return std::nullopt;
    // Two complete pairs split into five pieces, the last one empty. A file cut inside a key ends
    // in a non-empty piece, and one cut inside a value has an even number of pieces, so both are
    // refused below.
    const QList<QByteArray> fields = bytes.split('\0');
    // Pairs, and the empty piece after the last NUL.
    if (fields.size() % 2 != 1 || !fields.last().isEmpty())
        return std::nullopt;
    Origin origin;
    bool hasFormat = false;
    bool hasPath = false;
    // Order does not matter and unknown keys are passed over. A repeated key keeps its last value,
    // except dropped, which collects them all.
    for (qsizetype i = 0; i + 1 < fields.size(); i += 2) {
        const QByteArray& key = fields[i];
        const QString value = LocalPath::decode(fields[i + 1]);
        if (key == "format") {
            origin.formatKey = value;
            hasFormat = true;
        } else if (key == "path") {
            origin.sourcePath = value;
            hasPath = true;
        } else if (key == "local") {
            origin.local = value == QLatin1String("1");
        } else if (key == "display_path") {
            origin.displayPath = value;
        } else if (key == "display_name") {
            origin.displayName = value;
        } else if (key == "encrypted") {
            origin.encrypted = value == QLatin1String("1");
        } else if (key == "dropped") {
            origin.dropped.append(value);
        }
    }
    // Only these two fields are required, and an empty value counts as present; the others keep
    // the defaults of Origin when absent.
    if (!hasFormat || !hasPath)
        return std::nullopt;
    return origin;
}

// The file is empty because its presence alone is the mark, so marking twice changes nothing.
void ArchiveWorkFolder::markUnsaved() {
    const QString path = LocalFileIo::childPath(directory_, unsavedName);
    writeWhole(LocalPath::encode(path), {}, path);
}

void ArchiveWorkFolder::markSaved() {
    ::unlink(child(directory_, unsavedName).constData());
}

bool ArchiveWorkFolder::hasUnsaved(const QString& directory) {
    return isRegular(child(directory, unsavedName));
}

QList<ArchiveWorkFolder::Left> ArchiveWorkFolder::findLeft(const QString& temporaryRoot) {
    const QString root = temporaryRoot.isEmpty() ? QDir::tempPath() : temporaryRoot;
    // Names are gathered before any folder is handled, so the removals below do not change the
    // directory while it is being read. A root that cannot be opened gives an empty result.
    QList<QByteArray> names;
    if (DIR* stream = ::opendir(LocalPath::encode(root).constData())) {
        while (const dirent* entry = ::readdir(stream)) {
            const QByteArray name(entry->d_name);
            if (isWorkFolderName(name))
                names.append(name);
        }
        ::closedir(stream);
    }
    // readdir promises no order; sorting makes the result the same from run to run.
    std::sort(names.begin(), names.end());
    QList<Left> left;
    for (const QByteArray& name : names) {
        const QString directory = LocalFileIo::childPath(root, LocalPath::decode(name));
        const QByteArray encoded = LocalPath::encode(directory);
        struct stat info {};
        // Only this user's own private folders: another user's, or one with rights for
        // others, may have been planted.
        if (::lstat(encoded.constData(), &info) != 0 || !S_ISDIR(info.st_mode) ||
            info.st_uid != ::geteuid() || (info.st_mode & 0077) != 0)
            continue;
        // Must be read before claim, which creates the lock file when it is missing: afterwards
        // every claimed folder would look marked.
        const bool marked = isRegular(child(directory, lockName));
        // Without a lock file a folder is either one an earlier version left or one that
        // is being made right now, whose lock comes before its content.
        if (!marked && !isDirectory(child(directory, contentName)))
            continue;
        std::shared_ptr<ArchiveWorkFolder> claimed;
        try {
            claimed = claim(directory);
        } catch (const PlatformError&) {
            // One folder that cannot be locked does not stop the scan of the rest.
            continue;
        }
        if (!claimed)
            continue; // a running process has the archive open
        // Read only once the claim is held. A missing or damaged origin does not exclude the
        // folder; it is passed on as an empty optional.
        std::optional<Origin> origin = readOrigin(directory);
        if (!marked) {
            // An earlier version's folder tells nothing of its changes: it is offered,
            // and offered again at the next start when it is kept.
            try {
                claimed->markUnsaved();
            } catch (const PlatformError&) {
                continue;
            }
        } else if (!hasUnsaved(directory)) {
            // Its archive holds everything it holds (or it never got its content): a
            // scratch copy, nothing of the user's.
            TransferLog::shared().write(QStringLiteral("removed the work folder of a process that ended: ") +
                                            directory,
                                        QStringLiteral("info"));
            // The claim is still held here, and is released when this round of the loop ends.
            ArchiveWorkDirectory::remove(directory);
            continue;
        }
        // The claim moves into the result, so the folder stays locked for as long as the caller
        // keeps this item. Dropping the item leaves folder and mark in place, and a later scan
        // finds them again.
        left.append(Left{directory, std::move(origin), std::move(claimed)});
    }
    return left;
}

} // namespace qb
