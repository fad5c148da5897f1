// How FtpFileSystem writes a file: whether the name is there (the one question whose
// wrong answer loses the user's file), and the replacement through a hidden sibling
// that takes the name only once it is stored, checked and given the old file's mode.

#include "network/ftp/FtpFileSystem.h"

#include "core/Exception.h"
#include "core/filesystems/FileSystemException.h"
#include "core/filesystems/LocalFileIo.h"
#include "core/loc/Loc.h"
#include "network/PosixPath.h"
#include "network/RemoteExceptions.h"
#include "network/ftp/FtpErrors.h"
#include "network/ftp/FtpListParser.h"
#include "network/ftp/FtpReplyException.h"

namespace qb {

namespace {

// "rwxr-x---" as listings print it; nothing for any other text.
std::optional<int> modeOfPermissions(const QString& text) {
    if (text.size() != 9)
        return std::nullopt;
    int mode = 0;
    for (int i = 0; i < 9; ++i) {
        if (text[i] != QLatin1Char('-'))
            mode |= 1 << (8 - i);
    }
    return mode;
}

QString octal(int mode) {
    return QStringLiteral("%1").arg(mode, 4, 8, QLatin1Char('0'));
}

// Keeps group or others from reading it: more private than the 0644 most servers give
// a new file.
bool isPrivate(int mode) {
    return (mode & 0044) != 0044;
}

FileEntry entryNamed(const QString& path, FileType type) {
    FileEntry entry;
    entry.name = PosixPath::baseName(path);
    entry.path = path;
    entry.fileType = type;
    entry.isHidden = entry.name.startsWith(QLatin1Char('.'));
    return entry;
}

} // namespace

QString FtpFileSystem::siblingPathFor(const QString& target) {
    const QString name = PosixPath::baseName(target);
    // ".<stem>.<16 hex>.tmp": the stem keeps whole characters up to what leaves room.
    constexpr qsizetype room = 255 - 1 - 1 - 16 - 4;
    QString stem;
    qsizetype bytes = 0;
    for (qsizetype i = 0; i < name.size();) {
        const qsizetype width = name.at(i).isHighSurrogate() && i + 1 < name.size() ? 2 : 1;
        const qsizetype encoded = QStringView(name).mid(i, width).toUtf8().size();
        if (bytes + encoded > room)
            break;
        stem.append(QStringView(name).mid(i, width));
        bytes += encoded;
        i += width;
    }
    if (stem.isEmpty())
        stem = QStringLiteral("file");
    return PosixPath::join(
        PosixPath::dirName(target),
        {QStringLiteral(".%1.%2.tmp").arg(stem, QString::fromLatin1(LocalFileIo::randomHex16()))});
}

FtpFileSystem::NameListing FtpFileSystem::listSingleName(IFtpConnection& connection, const QString& path,
                                                         const CancellationToken& token) {
    NameListing result;
    const bool dotName = PosixPath::baseName(path).startsWith(QLatin1Char('.'));
    // Plain first: pyftpdlib reads "-a /x" as a path. Some servers leave dot names out
    // without "-a" even when named.
    for (const QString& verb : {QStringLiteral("LIST "), QStringLiteral("LIST -a ")}) {
        const bool plain = verb == QLatin1String("LIST ");
        if (!plain && !dotName)
            break;
        try {
            const FtpListing listing = connection.listLines(verb + path, token);
            for (const QString& line : listing.lines) {
                if (auto entry = FtpListParser::parseLineFor(line, path)) {
                    result.entry = std::move(entry);
                    return result;
                }
            }
            if (plain && !listing.truncated)
                result.absent = true;
        } catch (const FtpReplyException& error) {
            if (!error.isPermanent())
                throw;
            if (plain && error.code() == 550)
                result.absent = true;
        }
    }
    // Blanks and wildcards may make the server list something else.
    if (listsFromInside(path))
        result.absent = false;
    return result;
}

FtpFileSystem::RemotePresence FtpFileSystem::probeEntry(const QString& path, bool unlistedInParent,
                                                        const CancellationToken& token) {
    using State = RemotePresence::State;
    const auto connection = ensureConnected(token);
    // 550 answers to MLST, SIZE and MDTM; a 550 alone proves nothing (servers answer it
    // for directories and for files they will not size).
    int noSuchFile = 0;
    std::optional<FileEntry> found;
    // Counts a 550; true for a transient refusal, which goes on to the reconnect. Other
    // permanent replies say the server has no such command.
    const auto passesOn = [&](const FtpReplyException& error) {
        if (error.code() == 550)
            ++noSuchFile;
        return !error.isPermanent();
    };
    if (connection->offersFeature(QStringLiteral("MLST"))) {
        try {
            if (const auto facts = connection->mlst(path, token))
                found = FtpListParser::parseFacts(*facts, path);
        } catch (const FtpReplyException& error) {
            if (passesOn(error))
                throw;
        }
        // A regular file with its mode, or a directory, is all an upload needs to know;
        // a link, or a file without mode (pyftpdlib follows links here), is listed.
        if (found && (found->fileType == FileType::Directory ||
                      (found->fileType == FileType::File && !found->permissions.isEmpty())))
            return {State::Present, found};
    }
    if (!found) {
        try {
            if (const auto size = connection->size(path, token)) {
                found = entryNamed(path, FileType::File);
                found->size = *size;
            }
        } catch (const FtpReplyException& error) {
            if (passesOn(error))
                throw;
        }
    }
    // MLST and SIZE agree.
    if (!found && noSuchFile >= 2)
        return {State::Absent, std::nullopt};
    if (!found && connection->offersFeature(QStringLiteral("MDTM"))) {
        try {
            if (connection->mdtm(path, token))
                found = entryNamed(path, FileType::File);
        } catch (const FtpReplyException& error) {
            if (passesOn(error))
                throw;
        }
    }
    bool listedAbsent = unlistedInParent;
    if (found || !unlistedInParent) {
        NameListing listed = listSingleName(*connection, path, token);
        if (listed.entry) {
            // Nothing else said it is there: a listing of a directory that holds an entry
            // of its own name would look the same.
            if (!found && isDirectoryCore(path, token))
                return {State::Present, entryNamed(path, FileType::Directory)};
            if (found && found->linkTarget && listed.entry->fileType == FileType::Symlink &&
                !listed.entry->linkTarget)
                listed.entry->linkTarget = found->linkTarget;
            return {State::Present, listed.entry};
        }
        listedAbsent = listedAbsent || listed.absent;
    }
    if (found)
        return {State::Present, found};
    // A server with none of the direct questions has only its listing, which may hide
    // dot names.
    if (listedAbsent && (noSuchFile > 0 || !PosixPath::baseName(path).startsWith(QLatin1Char('.'))))
        return {State::Absent, std::nullopt};
    return {State::Unknown, std::nullopt};
}

FtpFileSystem::UploadPlan FtpFileSystem::uploadPlanFor(const QString& path, const CancellationToken& token) {
    using State = RemotePresence::State;
    using Kind = UploadPlan::Kind;
    const auto unknown = [&](const QString& name) {
        log(QStringLiteral("[local] the server cannot tell whether %1 exists; it is replaced as if it did")
                .arg(name));
        return UploadPlan{name, Kind::Replacing, std::nullopt};
    };
    RemotePresence presence = probeEntry(path, false, token);
    if (presence.state == State::Absent)
        return UploadPlan{path, Kind::NewFile, std::nullopt};
    if (presence.state == State::Unknown)
        return unknown(path);
    QString target = path;
    if (presence.entry->fileType == FileType::Symlink) {
        if (!presence.entry->linkTarget || presence.entry->linkTarget->isEmpty()) {
            // Writing through it would overwrite a file nobody can name; the link itself
            // is replaced, and the file it points to stays as it was.
            log(QStringLiteral("[local] the target of the link %1 is unknown; the link itself is replaced")
                    .arg(path));
            return UploadPlan{path, Kind::Replacing, std::nullopt};
        }
        // Writing through a link changes what it points to and keeps the link.
        const QString& link = *presence.entry->linkTarget;
        target = link.startsWith(QLatin1Char('/'))
                     ? PosixPath::normalize(link)
                     : PosixPath::normalize(PosixPath::join(PosixPath::dirName(path), {link}));
        presence = probeEntry(target, false, token);
        if (presence.state == State::Absent)
            return UploadPlan{path, Kind::InPlace, std::nullopt};
        if (presence.state == State::Unknown)
            return unknown(target);
    }
    if (presence.entry->fileType == FileType::Directory)
        return UploadPlan{path, Kind::InPlace, std::nullopt};
    return UploadPlan{target, Kind::Replacing, modeOfPermissions(presence.entry->permissions)};
}

void FtpFileSystem::runUpload(const QString& path, const UploadAttempt& attempt,
                              const UploadCompletion& completion, const CancellationToken& token) {
    const UploadPlan plan = withReconnect([&] { return uploadPlanFor(path, token); }, token);
    if (plan.kind == UploadPlan::Kind::Replacing) {
        replaceThroughSibling(plan, attempt, completion, token);
        return;
    }
    // A file this upload creates goes again when it is cancelled; one that was there
    // (what a dangling link names, a directory) is never removed.
    bool sent = false;
    runTransferWithTimeoutRetries([&] { attempt(plan.path, plan.kind == UploadPlan::Kind::NewFile, sent); },
                                  [&] { return completion(plan.path); }, token);
}

void FtpFileSystem::replaceThroughSibling(const UploadPlan& plan, const UploadAttempt& attempt,
                                          const UploadCompletion& completion,
                                          const CancellationToken& token) {
    const QString sibling = siblingPathFor(plan.path);
    bool sent = false;
    bool onlyCopy = false;
    try {
        if (plan.mode && isPrivate(*plan.mode)) {
            // Created empty and made private before any data flows, so that nobody can
            // read the new content meanwhile.
            withReconnect(
                [&] {
                    const auto connection = ensureConnected(token);
                    connection->stor(
                        sibling, [](char*, qint64) -> qint64 { return 0; }, {}, [&] { sent = true; }, token);
                    return true;
                },
                token);
            keepMode(plan.path, sibling, *plan.mode, token);
        }
        runTransferWithTimeoutRetries([&] { attempt(sibling, false, sent); },
                                      [&] { return completion(sibling); }, token);
        // Again after the data: a server may store an upload under a new file of its own.
        if (plan.mode)
            keepMode(plan.path, sibling, *plan.mode, token);
        token.throwIfCancelled();
        commitReplacement(sibling, plan.path, onlyCopy);
    } catch (...) {
        // Whatever failed, or was cancelled, the user's file is as it was; so the sibling
        // goes, unless the target is gone and it holds the only copy.
        if (!onlyCopy && sent)
            cleanupCancelledRemoteFile(sibling);
        throw;
    }
}

void FtpFileSystem::keepMode(const QString& target, const QString& sibling, int mode,
                             const CancellationToken& token) {
    const bool set = withReconnect(
        [&] {
            try {
                ensureConnected(token)->executeVoid(
                    QStringLiteral("SITE CHMOD %1 %2").arg(mode, 3, 8, QLatin1Char('0')).arg(sibling), token);
                return true;
            } catch (const FtpReplyException& error) {
                if (!error.isPermanent())
                    throw;
                return false;
            }
        },
        token);
    if (set)
        return;
    // Many servers refuse SITE CHMOD (anonymous vsftpd does) but give a new file the
    // old one's mode anyway.
    const std::optional<FileEntry> stored =
        withReconnect([&] { return probeEntry(sibling, false, token).entry; }, token);
    const std::optional<int> actual = stored ? modeOfPermissions(stored->permissions) : std::nullopt;
    if (actual == mode)
        return;
    const bool exposes = actual ? (*actual & ~mode & 0066) != 0 : isPrivate(mode);
    const QString actualText = actual ? octal(*actual) : QStringLiteral("unknown");
    if (exposes) {
        log(QStringLiteral("[local] the server cannot set the mode of %1 (%2); %3 keeps others out (%4)")
                .arg(sibling, actualText, target, octal(mode)));
        throw FileSystemException(
            FileSystemExceptionKind::AccessDenied, target,
            Loc::tr(QStringLiteral("error.ftp_replace_mode_refused"),
                    {{QStringLiteral("path"), target}, {QStringLiteral("mode"), octal(mode)}}));
    }
    log(QStringLiteral("[local] the server cannot set the mode of %1: it has %2 where %3 had %4")
            .arg(sibling, actualText, target, octal(mode)));
}

void FtpFileSystem::commitReplacement(const QString& sibling, const QString& target, bool& onlyCopy) {
    using State = RemotePresence::State;
    // The rename is the last step; a cancel that comes now leaves it to finish, on a
    // limit of its own.
    CancellationSource limit;
    limit.cancelAfter(cleanupTimeLimit());
    const CancellationToken token = limit.token();
    const auto renamedAlready = [&] {
        return probeEntry(sibling, false, token).state == State::Absent &&
               probeEntry(target, false, token).state == State::Present;
    };
    try {
        withReconnect(
            [&] {
                const auto connection = ensureConnected(token);
                try {
                    connection->renameFrom(sibling, token);
                } catch (const FtpReplyException& error) {
                    // After a reconnect the first rename may have gone through already;
                    // otherwise the server will not rename the sibling, and the target
                    // is as it was.
                    if (error.isPermanent() && renamedAlready()) {
                        onlyCopy = false;
                        return true;
                    }
                    throw;
                }
                try {
                    connection->renameTo(target, token);
                    onlyCopy = false;
                    return true;
                } catch (const FtpReplyException& error) {
                    if (!error.isPermanent())
                        throw;
                    log(QStringLiteral("[local] the server refused to rename %1 over %2: %3")
                            .arg(sibling, target, error.message()));
                    // Only a server that renames onto a free name alone gets the target
                    // deleted first, and only when it says the target is there (again,
                    // when the connection was lost before the DELE took effect).
                    const RemotePresence present = probeEntry(target, false, token);
                    if (present.state != State::Present || present.entry->fileType == FileType::Directory)
                        throw;
                }
                // The new file is stored and checked, so the old one may go; from the
                // DELE on, the new bytes may exist only under the hidden name.
                onlyCopy = true;
                try {
                    connection->executeVoid(QStringLiteral("DELE ") + target, token);
                } catch (const FtpReplyException&) {
                    // The server answered: the target is still there.
                    onlyCopy = false;
                    throw;
                }
                connection->renameFrom(sibling, token);
                connection->renameTo(target, token);
                onlyCopy = false;
                return true;
            },
            token);
    } catch (const std::exception& error) {
        if (!onlyCopy) {
            if (dynamic_cast<const OperationCanceled*>(&error))
                throw RemoteTimeoutException(
                    QStringLiteral("The server did not finish renaming %1 to %2 in time")
                        .arg(sibling, target));
            throw;
        }
        const QString reason = dynamic_cast<const OperationCanceled*>(&error)
                                   ? QStringLiteral("time-out")
                                   : FtpErrors::errorMessage(error);
        try {
            disconnect(true);
            if (renamedAlready()) {
                onlyCopy = false;
                return;
            }
        } catch (...) {
            // The server cannot be asked; the sibling may hold the only copy.
        }
        log(QStringLiteral("[local] %1 was deleted to make room; the new file stays as %2")
                .arg(target, sibling));
        throw FileSystemException(
            FileSystemExceptionKind::IoError, target,
            Loc::tr(QStringLiteral("error.ftp_replace_only_copy"), {{QStringLiteral("path"), target},
                                                                    {QStringLiteral("sibling"), sibling},
                                                                    {QStringLiteral("error"), reason}}));
    }
}

} // namespace qb
