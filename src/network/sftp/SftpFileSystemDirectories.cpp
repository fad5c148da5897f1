// Listing, inspecting, creating, deleting and renaming entries of SftpFileSystem.

#include "core/filesystems/FileSystemException.h"
#include "network/PosixPath.h"
#include "network/RemoteExceptions.h"
#include "network/sftp/SftpEntryAttributes.h"
#include "network/sftp/SftpErrors.h"
#include "network/sftp/SftpFileSystem.h"
#include "network/sftp/SshExceptions.h"

#include <QDateTime>

namespace qb {

namespace {

// Runs directory and metadata operations on an SFTP server and turns the attributes it returns
// into FileEntry values. Operations such as stat, exists, deletePath and rename wrap their work in
// guard and runWithReconnect, while list goes through the transfer retry loop, so a lambda may run
// more than once and has to set its result afresh. Path checks use lstat, so a link is judged
// itself and not by what it points to. Replacing a file during a rename takes several steps, and
// the cleanup after it works under its own time limit instead of the caller's token.
QString idText(const std::optional<qint64>& id) {
    return id && *id > 0 ? QString::number(*id) : QString();
}

// Only the bits under typeMask decide, so permission bits play no part. A type other than these
// three, such as a device or a socket, becomes Other.
FileType fileTypeOf(qint32 mode) {
    switch (mode & SftpEntryAttributes::typeMask) {
    case SftpEntryAttributes::directoryType:
        return FileType::Directory;
    case SftpEntryAttributes::symlinkType:
        return FileType::Symlink;
    case SftpEntryAttributes::regularType:
        return FileType::File;
    default:
        return FileType::Other;
    }
}

} // namespace

// Gives the one spelling of a path that the requests, the log lines and the comparisons here rely
// on. The result is never empty: an empty input, or one that normalizes to nothing, becomes "/". A
// relative path is not made absolute otherwise.
QString SftpFileSystem::normalizePath(const QString& path) {
    if (path.isEmpty())
        return QStringLiteral("/");
    QString result = PosixPath::normalize(path);
    // Keeps an absolute path absolute if normalizing dropped its leading slash; without this the
    // server would resolve it against its own starting directory.
    if (path.startsWith(QLatin1Char('/')) && !result.startsWith(QLatin1Char('/')))
        result.prepend(QLatin1Char('/'));
    return result.isEmpty() ? QStringLiteral("/") : result;
}

QString SftpFileSystem::parent(const QString& path) const {
    const QString directory = PosixPath::dirName(normalizePath(path));
    // An empty directory part counts as the root, so a caller climbing upwards does not end with
    // an empty path.
    return directory.isEmpty() ? QStringLiteral("/") : directory;
}

QString SftpFileSystem::join(const QString& basePath, const QStringList& names) const {
    return PosixPath::join(basePath, names);
}

// Builds the ten characters known from "ls -l": one for the type, then three groups of three. For
// mode 0x81ED the type bits 0x8000 give "-" and the rest, 0x1ED (octal 755), gives "rwxr-xr-x".
QString SftpFileSystem::fileModeText(qint32 mode) {
    QString text;
    switch (mode & 0xF000) {
    case 0x1000:
        text = QStringLiteral("p");
        break;
    case 0x2000:
        text = QStringLiteral("c");
        break;
    case 0x4000:
        text = QStringLiteral("d");
        break;
    case 0x6000:
        text = QStringLiteral("b");
        break;
    case 0x8000:
        text = QStringLiteral("-");
        break;
    case 0xA000:
        text = QStringLiteral("l");
        break;
    case 0xC000:
        text = QStringLiteral("s");
        break;
    default:
        text = QStringLiteral("?");
        break;
    }
    // Appends one group. The special bit shares the place of the execute bit, so letter case tells
    // whether execute is set too: 0x89ED starts "-rws", while 0x89A4, which lacks 0x40, starts
    // "-rwS".
    const auto triple = [&](int read, int write, int execute, int special, QChar set, QChar setNoExecute) {
        text += (mode & read) ? QLatin1Char('r') : QLatin1Char('-');
        text += (mode & write) ? QLatin1Char('w') : QLatin1Char('-');
        if (mode & special)
            text += (mode & execute) ? set : setNoExecute;
        else
            text += (mode & execute) ? QLatin1Char('x') : QLatin1Char('-');
    };
    triple(0x100, 0x80, 0x40, 0x800, QLatin1Char('s'), QLatin1Char('S'));
    triple(0x20, 0x10, 0x8, 0x400, QLatin1Char('s'), QLatin1Char('S'));
    triple(0x4, 0x2, 0x1, 0x200, QLatin1Char('t'), QLatin1Char('T'));
    return text;
}

// Accepts only a name that is exactly one path element. A slash or a dot name would make the
// joined path point elsewhere, and a null character would end the name early wherever it is
// handled as a C string.
bool SftpFileSystem::isUnsafeName(const QString& name) {
    return name.isEmpty() || name == QLatin1String(".") || name == QLatin1String("..") ||
           name.contains(QLatin1Char('/')) || name.contains(QChar(u'\0'));
}

// Used for both listings and single lookups. A listing passes the name the server sent, which is
// kept as it is; stat passes none, and the name is then taken from the last element of the path,
// or "/" if there is none.
FileEntry SftpFileSystem::entryFromAttributes(const QString& path, const SftpEntryAttributes& attributes,
                                              const std::optional<QString>& name) {
    FileEntry entry;
    const QString normalized = normalizePath(path);
    if (name) {
        entry.name = *name;
    } else {
        entry.name = PosixPath::baseName(normalized);
        if (entry.name.isEmpty())
            entry.name = QStringLiteral("/");
    }
    entry.path = normalized;
    entry.fileType = fileTypeOf(attributes.mode);
    // The size a server reports for a directory is not the size of its contents, so it is dropped.
    entry.size = entry.fileType == FileType::Directory ? 0 : attributes.size;
    // The server's time counts seconds from 1970 in UTC; without a reported time the field keeps
    // its default.
    if (attributes.modifiedUnixSeconds)
        entry.modified =
            QDateTime::fromSecsSinceEpoch(*attributes.modifiedUnixSeconds, Qt::UTC).toLocalTime();
    // A mode of 0 is taken as not reported and leaves the text empty, rather than showing a file
    // without rights. Otherwise mid(1) cuts off the type letter, since fileType already carries
    // the type.
    if (attributes.mode != 0)
        entry.permissions = fileModeText(attributes.mode).mid(1);
    entry.owner = idText(attributes.userId);
    entry.group = idText(attributes.groupId);
    entry.isHidden = entry.name.startsWith(QLatin1Char('.'));
    return entry;
}

QList<FileEntry> SftpFileSystem::list(const QString& path, bool showHidden, const CancellationToken& token) {
    return list(path, showHidden, ProgressSink<qint64>{}, token);
}

QList<FileEntry> SftpFileSystem::list(const QString& path, bool showHidden,
                                      const ProgressSink<qint64>& counted, const CancellationToken& token) {
    QList<FileEntry> entries;
    guard(path, [&] {
        // Each attempt assigns a complete new list, so a retry cannot leave duplicates from a
        // listing that broke off. The empty second argument means there is no completion check, as
        // a listing leaves nothing on the server to inspect.
        runTransferWithTimeoutRetries([&] { entries = listCore(path, showHidden, counted, token); }, {},
                                      token);
    });
    return entries;
}

// Does one attempt of a listing. The connection is fetched here, inside the attempt, so that a
// retry after a drop gets a new one.
QList<FileEntry> SftpFileSystem::listCore(const QString& path, bool showHidden,
                                          const ProgressSink<qint64>& counted,
                                          const CancellationToken& token) {
    const auto connection = ensureConnected(token);
    const QString normalized = normalizePath(path);
    log(QStringLiteral(">>> SFTP LIST ") + normalized);
    const QList<SftpEntryAttributes> items = connection->listDirectory(normalized, token);
    QList<FileEntry> entries;
    entries.reserve(items.size());
    for (const SftpEntryAttributes& item : items) {
        // These two are a normal part of a listing, so they go before the name check below, which
        // would log them as oddities.
        if (item.name == QLatin1String(".") || item.name == QLatin1String(".."))
            continue;
        if (isUnsafeName(item.name)) {
            // A name with a separator would address another file on the way back.
            log(QStringLiteral("[local] skipped a name the server sent that is not a single path element: ") +
                item.name);
            continue;
        }
        if (!showHidden && item.name.startsWith(QLatin1Char('.')))
            continue;
        entries.append(entryFromAttributes(PosixPath::join(normalized, {item.name}), item, item.name));
        // Counts the entries kept so far, not those received, and starts again from 1 if the
        // listing is retried.
        report(counted, qint64(entries.size()));
        token.throwIfCancelled();
    }
    // Reached only when the whole listing worked, so a failed or cancelled one does not change the
    // remembered directory.
    setLastDirectory(normalized);
    return entries;
}

FileEntry SftpFileSystem::stat(const QString& path, const CancellationToken& token) {
    FileEntry entry;
    guard(path, [&] {
        runWithReconnect(
            [&] {
                const auto connection = ensureConnected(token);
                const QString normalized = normalizePath(path);
                log(QStringLiteral(">>> SFTP STAT ") + normalized);
                // lstat describes a link itself, so a link shows up as Symlink here just as it
                // does in a listing.
                entry = entryFromAttributes(normalized, connection->lstat(normalized, token), std::nullopt);
            },
            token);
    });
    return entry;
}

// A link that leads nowhere still counts as existing, because lstat finds the link itself.
bool SftpFileSystem::exists(const QString& path, const CancellationToken& token) {
    bool found = false;
    guard(path, [&] {
        runWithReconnect(
            [&] {
                const QString normalized = normalizePath(path);
                log(QStringLiteral(">>> SFTP EXISTS ") + normalized);
                const auto connection = ensureConnected(token);
                try {
                    connection->lstat(normalized, token);
                    found = true;
                } catch (const SftpStatusException& error) {
                    // Only a clear "no such path" answer means false. Other errors, such as a
                    // refused permission, are passed on, since they do not tell whether the path
                    // exists.
                    if (!SftpErrors::isMissingPathError(error))
                        throw;
                    found = false;
                }
            },
            token);
    });
    return found;
}

bool SftpFileSystem::isDirectory(const QString& path, const CancellationToken& token) {
    bool directory = false;
    guard(path, [&] { runWithReconnect([&] { directory = isDirectoryCore(path, token); }, token); });
    return directory;
}

// The attempt body of isDirectory. A missing path gives false instead of an error, and so does a
// link to a directory, which keeps deletePathCore from descending through links.
bool SftpFileSystem::isDirectoryCore(const QString& path, const CancellationToken& token) {
    const QString normalized = normalizePath(path);
    log(QStringLiteral(">>> SFTP ISDIR ") + normalized);
    const auto connection = ensureConnected(token);
    try {
        return connection->lstat(normalized, token).isDirectory();
    } catch (const SftpStatusException& error) {
        if (!SftpErrors::isMissingPathError(error))
            throw;
        return false;
    }
}

void SftpFileSystem::createDirectory(const QString& path, const CancellationToken& token) {
    log(QStringLiteral(">>> SFTP MKDIR ") + normalizePath(path));
    guard(path, [&] {
        runWithReconnect(
            [&] {
                const auto connection = ensureConnected(token);
                ensureDirectory(*connection, path, token);
            },
            token);
    });
}

// Walks the path from the top and creates what is missing: for "/a/b/c" it looks at "/a", "/a/b"
// and "/a/b/c" in turn. Directories already there are accepted, so running it again after a
// reconnect simply continues where the last attempt stopped.
void SftpFileSystem::ensureDirectory(ISftpConnection& connection, const QString& path,
                                     const CancellationToken& token) {
    const QString normalized = normalizePath(path);
    if (normalized == QLatin1String(".") || normalized == QLatin1String("/"))
        return;
    // An absolute path grows from "/", a relative one from nothing, so that "a/b" is checked as
    // "a" and "a/b" and not below the root.
    QString current = normalized.startsWith(QLatin1Char('/')) ? QStringLiteral("/") : QString();
    for (const QString& piece : normalized.split(QLatin1Char('/'), Qt::SkipEmptyParts)) {
        current = normalizePath(current.isEmpty() ? piece : PosixPath::join(current, {piece}));
        try {
            if (!connection.lstat(current, token).isDirectory()) {
                // The name itself taken by a file is the same answer every file system gives.
                if (current == normalized)
                    throw FileSystemException(FileSystemExceptionKind::AlreadyExists, path,
                                              QStringLiteral("Not a directory: ") + current);
                throw IoException(QStringLiteral("Not a directory: ") + current);
            }
        } catch (const SftpStatusException& error) {
            // Only a missing element may be created; with another error, such as a refused lookup,
            // its state is unknown and the walk ends.
            if (!SftpErrors::isMissingPathError(error))
                throw;
            connection.createDirectory(current, token);
        }
    }
}

void SftpFileSystem::ensureParentDirectory(ISftpConnection& connection, const QString& path,
                                           const CancellationToken& token) {
    const QString directory = PosixPath::dirName(path);
    // With no parent, or the root as parent, there is nothing to create, and the server is not
    // asked.
    if (directory.isEmpty() || directory == QLatin1String("/"))
        return;
    ensureDirectory(connection, directory, token);
}

void SftpFileSystem::deletePath(const QString& path, const CancellationToken& token) {
    log(QStringLiteral(">>> SFTP DELETE ") + normalizePath(path));
    guard(path, [&] { runWithReconnect([&] { deletePathCore(path, token); }, token); });
}

void SftpFileSystem::deletePathCore(const QString& path, const CancellationToken& token) {
    const QString normalized = normalizePath(path);
    // Decides between the two kinds of removal, since SFTP has separate requests for files and
    // directories. A missing path counts as no directory, so the error for it comes from
    // deleteFile.
    if (isDirectory(normalized, token)) {
        deleteDirectoryTree(normalized, token);
        return;
    }
    log(QStringLiteral(">>> SFTP REMOVE ") + normalized);
    ensureConnected(token)->deleteFile(normalized, token);
}

// Removes the contents depth first, because a server removes only an empty directory. If an outer
// retry starts over, the new listing holds just the entries still there.
void SftpFileSystem::deleteDirectoryTree(const QString& directory, const CancellationToken& token) {
    // Hidden entries are asked for as well; one left behind would make the final directory removal
    // fail. The listing is complete before the first deletion, so deleting does not disturb it.
    for (const FileEntry& entry : list(directory, true, token)) {
        token.throwIfCancelled();
        // A link is removed itself, even when it points at a directory.
        if (entry.isDir()) {
            deleteDirectoryTree(entry.path, token);
            continue;
        }
        log(QStringLiteral(">>> SFTP REMOVE ") + entry.path);
        // The connection is fetched for each request, as the nested list call may have replaced it
        // after a drop.
        ensureConnected(token)->deleteFile(entry.path, token);
    }
    log(QStringLiteral(">>> SFTP RMDIR ") + directory);
    ensureConnected(token)->deleteDirectory(directory, token);
}

void SftpFileSystem::rename(const QString& sourcePath, const QString& destinationPath,
                            const CancellationToken& token) {
    const QString from = normalizePath(sourcePath);
    const QString to = normalizePath(destinationPath);
    log(QStringLiteral(">>> SFTP RENAME %1 %2").arg(from, to));
    guard(sourcePath, [&] { runWithReconnect([&] { renameCore(from, to, token); }, token); });
}

// Tries the plain rename first, so the common case costs one request. The extra lookups and the
// replacement steps run only after the server has refused.
void SftpFileSystem::renameCore(const QString& from, const QString& to, const CancellationToken& token) {
    const auto connection = ensureConnected(token);
    try {
        connection->rename(from, to, token);
        return;
    } catch (const SftpStatusException& error) {
        // Only the general failure status can mean that the name is taken. More specific errors go
        // to the caller, and connection errors go to runWithReconnect, which can act on them.
        if (error.status() != SftpStatusException::failure || SftpErrors::isRecoverableConnectionError(error))
            throw;
    }
    // A version 3 server refuses to rename over an existing name. A directory or a
    // name that differs only in letter case is never replaced; a file is replaced in one
    // step where the server offers that, else moved aside, replaced and the old copy
    // removed, and put back when the rename still fails.
    const auto existing = [&](const QString& path) { return lstatIfPresent(*connection, path, token); };
    const auto target = existing(to);
    const auto source = existing(from);
    if (!target || !source) {
        // Nothing in the way: the server's refusal stands.
        connection->rename(from, to, token);
        return;
    }
    // On a server that ignores letter case, looking up "A.txt" finds "a.txt" itself. Moving that
    // target aside would move the source away, so such a pair stops here.
    if (target->isDirectory() || source->isDirectory() || from.compare(to, Qt::CaseInsensitive) == 0)
        throw FileSystemException(FileSystemExceptionKind::AlreadyExists, from,
                                  QStringLiteral("File exists: ") + to);
    // An unsupported answer despite the announced feature falls through to the steps below; other
    // errors end the rename.
    if (connection->canRenameReplacing()) {
        // One step on the server: the old file holds the name until the new one does.
        try {
            connection->renameReplacing(from, to, token);
            return;
        } catch (const SftpStatusException& error) {
            if (error.status() != SftpStatusException::opUnsupported)
                throw;
        }
    }
    // The random name lies in the target's own directory, so moving aside stays a plain rename
    // there.
    const QString aside = hiddenSibling(to);
    try {
        connection->rename(to, aside, token);
        connection->rename(from, to, token);
    } catch (...) {
        // Failed or cancelled, possibly after the server had done either step: the
        // user's file must not stay hidden under the temporary name.
        const std::exception_ptr failure = std::current_exception();
        undoReplacingRename(from, to, aside);
        std::rethrow_exception(failure);
    }
    // The new file holds the name now; what is left only removes the old copy, and a
    // cancellation must not leave it hidden there.
    removeReplacedFile(aside);
}

// At least 30 seconds, or three connect timeouts if that is longer, because cleanup may first have
// to reconnect. A connect timeout of 5 s gives 30 s, and one of 20 s gives 60 s.
std::chrono::milliseconds SftpFileSystem::cleanupTimeLimit() const {
    return std::max<std::chrono::milliseconds>(std::chrono::seconds(30), 3 * settings_.connectTimeout());
}

// Reuses a live connection; a dead one is dropped before connecting anew. Callers pass the token
// of their own time limit, since the user's token may already be cancelled and would stop the
// cleanup at once.
std::shared_ptr<ISftpConnection> SftpFileSystem::connectionForCleanup(const CancellationToken& token) {
    if (auto connection = currentConnection(); connection && connection->isConnected())
        return connection;
    disconnect();
    return connectCore(token);
}

// Empty means that the server said the path is missing. Other errors are thrown, so that an
// unanswered lookup is not taken for a free name.
std::optional<SftpEntryAttributes> SftpFileSystem::lstatIfPresent(ISftpConnection& connection, const QString& path,
                                                                   const CancellationToken& token) {
    try {
        return connection.lstat(path, token);
    } catch (const SftpStatusException& error) {
        if (SftpErrors::isMissingPathError(error))
            return std::nullopt;
        throw;
    }
}

// Works out from what is on the server how far renameCore came, since after an error it cannot
// know which of its two renames took effect.
void SftpFileSystem::undoReplacingRename(const QString& from, const QString& to, const QString& aside) {
    CancellationSource limit;
    limit.cancelAfter(cleanupTimeLimit());
    const CancellationToken token = limit.token();
    QString step;
    try {
        const auto connection = connectionForCleanup(token);
        const auto exists = [&](const QString& path) {
            return lstatIfPresent(*connection, path, token).has_value();
        };
        // Without the aside name the first rename never happened, so the target is still in place.
        if (!exists(aside))
            return;
        // The source already took the name: move it back first, so that the whole
        // rename is undone and no file is lost on the way.
        if (exists(to) && !exists(from)) {
            step = QStringLiteral("%1 -> %2").arg(to, from);
            connection->rename(to, from, token);
        }
        // Now the name is free in both cases, whether the second rename was just reversed or never
        // took effect. The step text is set before each move so that a failure below names the
        // move that broke.
        step = QStringLiteral("%1 -> %2").arg(aside, to);
        connection->rename(aside, to, token);
        log(QStringLiteral("[local] put the replaced file back: ") + step);
    } catch (...) {
        log(QStringLiteral("[local] could not put the replaced file back (%1): %2")
                .arg(step.isEmpty() ? aside : step, SftpErrors::errorMessage(std::current_exception())));
    }
}

// Runs after the rename has succeeded, so a failure is only logged: throwing would report a
// finished rename as failed.
void SftpFileSystem::removeReplacedFile(const QString& aside) {
    CancellationSource limit;
    limit.cancelAfter(cleanupTimeLimit());
    const CancellationToken token = limit.token();
    try {
        connectionForCleanup(token)->deleteFile(aside, token);
    } catch (...) {
        log(QStringLiteral("[local] could not remove the replaced file ") + aside);
    }
}

} // namespace qb
