// TransferExecutor: moving one entry, by one rename where the file systems and the
// situation allow it, otherwise by copying first and removing the sources only once
// the whole selected item has been copied without a failure. A local source's
// symbolic links, dangling ones included, move as links, as a rename keeps them.

#include "core/Exception.h"
#include "core/filesystems/FileSystemException.h"
#include "core/filesystems/LocalErrors.h"
#include "core/filesystems/LocalFileIo.h"
#include "core/filesystems/LocalPath.h"
#include "core/loc/Loc.h"
#include "core/transfers/MacOsMetadata.h"
#include "core/transfers/TransferExecutor.h"
#include "core/transfers/TransferExecutorContext.h"
#include "core/transfers/TransferPaths.h"
#include "core/transfers/TransferScanner.h"

#include <cerrno>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>

namespace qb {

namespace {

bool isLocalLink(IFileSystem& fileSystem, const QString& path) {
    struct ::stat st {};
    return fileSystem.capabilities().local && ::lstat(LocalPath::encode(path).constData(), &st) == 0 &&
           S_ISLNK(st.st_mode);
}

// The link's text as bytes, so that one naming a file that is no valid UTF-8 stays
// what it was.
QByteArray readLinkText(const QString& path) {
    const QByteArray encoded = LocalPath::encode(path);
    QByteArray text(4096, Qt::Uninitialized);
    for (;;) {
        const ssize_t length = ::readlink(encoded.constData(), text.data(), size_t(text.size()));
        if (length < 0)
            throw LocalErrors::wrap(LocalErrors::systemError(errno, path), path);
        if (length < text.size()) {
            text.truncate(length);
            return text;
        }
        text.resize(text.size() * 2);
    }
}

// The link is made under a hidden temporary name beside the destination and renamed
// over it, so a file the conflict rule replaces stays until the link takes its place;
// rename refuses to put it over a directory.
void placeLink(const QByteArray& text, IFileSystem& target, const QString& targetPath) {
    const QString directory = target.parent(targetPath);
    const QString name = TransferPaths::pathName(target, targetPath);
    QByteArray temporary;
    for (int attempt = 0;; ++attempt) {
        temporary = LocalPath::encode(target.join(
            directory, {QLatin1Char('.') + name + QLatin1Char('.') +
                        QString::fromLatin1(LocalFileIo::randomHex16()) + QStringLiteral(".tmp")}));
        if (::symlink(text.constData(), temporary.constData()) == 0)
            break;
        if (errno != EEXIST || attempt == 99)
            throw LocalErrors::wrap(LocalErrors::systemError(errno, targetPath), targetPath);
    }
    if (::rename(temporary.constData(), LocalPath::encode(targetPath).constData()) != 0) {
        const int error = errno;
        ::unlink(temporary.constData());
        throw LocalErrors::wrap(LocalErrors::systemError(error, targetPath), targetPath);
    }
}

// Whether a refused rename means that the entry lies on another volume than its
// destination, so that it has to be copied and removed instead. The local disk says so
// (EXDEV, or its own check of the mount points); every other refusal (an immutable
// file, a sticky folder, a busy or read-only one) fails the move, since a copy would
// only find that the source cannot be removed either and leave the file in both places.
// A server answers a rename across its own volumes with a failure that names no reason
// (SFTP's plain failure, FTP's 550): only a refusal that names one of its own fails there.
bool isCrossDeviceRefusal(const IFileSystem& fileSystem, const std::exception& error) {
    const auto* failure = dynamic_cast<const FileSystemException*>(&error);
    if (!failure)
        return false;
    if (fileSystem.capabilities().local) {
        if (!failure->inner())
            return false;
        try {
            std::rethrow_exception(failure->inner());
        } catch (const std::system_error& platform) {
            return platform.code().value() == EXDEV;
        } catch (...) {
            return false;
        }
    }
    switch (failure->kind()) {
    case FileSystemExceptionKind::AccessDenied:
    case FileSystemExceptionKind::AlreadyExists:
    case FileSystemExceptionKind::NotEmpty:
    case FileSystemExceptionKind::ConnectionFailed:
        return false;
    default:
        return true;
    }
}

} // namespace

CopyExecutionResult TransferExecutor::moveNode(const FileSystemPtr& source, const QString& sourcePath,
                                               const FileSystemPtr& target, const QString& targetPath,
                                               const std::optional<FileEntry>& entry, bool isDirectory,
                                               TransferContext& context, const CancellationToken& token) {
    // An entry tells for free; without one a status call is spent only where the
    // answer changes the way of the move.
    const bool isLink = entry ? entry->fileType == FileType::Symlink
                              : (isDirectory || context.hasIgnorePredicates()) &&
                                    TransferPaths::isSymlink(*source, sourcePath, entry, token);
    if (auto renamed = moveByRenameIfPossible(source, sourcePath, target, targetPath, isDirectory, isLink,
                                              context, token))
        return *renamed;
    if (isLink && source->capabilities().local)
        return moveLink(source, sourcePath, target, targetPath, isDirectory, context, token);
    if (!isDirectory)
        return moveFile(source, sourcePath, target, targetPath, context, token);
    if (isLink)
        return moveLinkedDirectory(source, sourcePath, target, targetPath, context, token);
    return transferDirectory(TransferOperation::Move, source, sourcePath, target, targetPath, context, token);
}

CopyExecutionResult TransferExecutor::moveUnlisted(const FileSystemPtr& source, const UnlistedItem& unlisted,
                                                   const FileSystemPtr& target, TransferContext& context,
                                                   const CancellationToken& token) {
    if (isLocalLink(*source, unlisted.entry.path))
        return moveLink(source, unlisted.entry.path, target, unlisted.destinationPath, false, context, token);
    return unlistedFailure(unlisted, context);
}

std::optional<CopyExecutionResult>
TransferExecutor::moveByRenameIfPossible(const FileSystemPtr& source, const QString& sourcePath,
                                         const FileSystemPtr& target, const QString& targetPath,
                                         bool isDirectory, bool isLink, TransferContext& context,
                                         const CancellationToken& token) {
    // With ignore rules a directory must be walked so that ignored entries stay; a
    // link is moved as the link itself.
    if (!isLink && context.hasIgnorePredicates())
        return std::nullopt;
    if (!shareRenameNamespace(*source, *target))
        return std::nullopt;
    try {
        // An existing destination is merged or conflicts as a copy would; one whose
        // folder is missing is left to the copy's own checks.
        if (TransferScanner::destinationExists(*target, targetPath, &context.cache, token))
            return std::nullopt;
        if (!target->exists(target->parent(targetPath), token))
            return std::nullopt;
    } catch (const OperationCanceled&) {
        throw;
    } catch (const std::exception&) {
        return std::nullopt;
    }
    try {
        if (context.writesBelowTargetFolder(*target))
            requireLocalTargetFolder(*context.options.targetFolder);
        source->rename(sourcePath, targetPath, token);
    } catch (const OperationCanceled&) {
        throw;
    } catch (const TransferTargetFolderException&) {
        throw;
    } catch (const std::exception& error) {
        // Across volumes the entry is copied and removed below; any other refusal is
        // the move's failure, with nothing written to the target.
        if (isCrossDeviceRefusal(*source, error))
            return std::nullopt;
        return context.failedResult(sourcePath, targetPath, error);
    }
    if (isDirectory) {
        context.cache.markDirectory(*target, targetPath);
        return changedResult(0, 1);
    }
    context.cache.markFile(*target, targetPath);
    return changedResult(1, 0);
}

CopyExecutionResult TransferExecutor::moveFile(const FileSystemPtr& source, const QString& sourcePath,
                                               const FileSystemPtr& target, const QString& targetPath,
                                               TransferContext& context, const CancellationToken& token) {
    if (auto decided = resolveAndMaybeSkip(source, sourcePath, target, targetPath, context, token))
        return *decided;
    try {
        copyKnownFile(source, sourcePath, target, targetPath, context.options.targetFolder,
                      context.fileProgress(sourcePath), token);
    } catch (const OperationCanceled&) {
        throw;
    } catch (const TransferTargetFolderException&) {
        throw;
    } catch (const std::exception& error) {
        if (isVanishedMacOsMetadata(*source, sourcePath, error, token))
            return CopyExecutionResult::empty();
        return context.failedResult(sourcePath, targetPath, error);
    }
    context.cache.markFile(*target, targetPath);
    context.removals.append({TransferContext::RemovalKind::File, sourcePath, targetPath, 1});
    return changedResult(1, 0);
}

// Copying what a link leads to would lose the link, and a link to a directory would
// bring a second copy of that tree. Only a local destination can take the link; on any
// other the link stays, and its failure keeps the rest of the item in the source too.
CopyExecutionResult TransferExecutor::moveLink(const FileSystemPtr& source, const QString& sourcePath,
                                               const FileSystemPtr& target, const QString& targetPath,
                                               bool isDirectory, TransferContext& context,
                                               const CancellationToken& token) {
    if (!target->capabilities().local)
        return context.failedResult(
            sourcePath, targetPath,
            QStringLiteral("Symbolic link not moved, the destination cannot hold it as a link: ") +
                sourcePath);
    if (auto decided = resolveAndMaybeSkip(source, sourcePath, target, targetPath, context, token))
        return *decided;
    try {
        token.throwIfCancelled();
        if (context.writesBelowTargetFolder(*target))
            requireLocalTargetFolder(*context.options.targetFolder);
        placeLink(readLinkText(sourcePath), *target, targetPath);
    } catch (const OperationCanceled&) {
        throw;
    } catch (const TransferTargetFolderException&) {
        throw;
    } catch (const std::exception& error) {
        return context.failedResult(sourcePath, targetPath, error);
    }
    context.removals.append(
        {TransferContext::RemovalKind::Link, sourcePath, targetPath, isDirectory ? 0 : 1});
    // Counted as the rename of the link would count it.
    if (isDirectory) {
        context.cache.markDirectory(*target, targetPath);
        return changedResult(0, 1);
    }
    context.cache.markFile(*target, targetPath);
    return changedResult(1, 0);
}

CopyExecutionResult TransferExecutor::moveLinkedDirectory(const FileSystemPtr& source,
                                                          const QString& sourcePath,
                                                          const FileSystemPtr& target,
                                                          const QString& targetPath, TransferContext& context,
                                                          const CancellationToken& token) {
    const qint32 ignoredBefore = context.ignoredCount;
    CopyExecutionResult result = copyLinkedDirectory(source, sourcePath, target, targetPath, context, token);
    if (result.failedFiles.isEmpty() && result.skippedConflicts == 0 && context.ignoredCount == ignoredBefore)
        context.removals.append({TransferContext::RemovalKind::Link, sourcePath, targetPath, 0});
    return result;
}

CopyExecutionResult TransferExecutor::removeMovedSources(IFileSystem& source, CopyExecutionResult result,
                                                         TransferContext& context,
                                                         const CancellationToken& token) {
    const QList<TransferContext::PendingRemoval> removals = std::exchange(context.removals, {});
    for (const TransferContext::PendingRemoval& removal : removals) {
        try {
            switch (removal.kind) {
            case TransferContext::RemovalKind::File:
            case TransferContext::RemovalKind::Link:
                // A link goes as the link itself; what it points at stays.
                source.deletePath(removal.sourcePath, token);
                break;
            case TransferContext::RemovalKind::Directory: {
                // Whatever stayed (ignored entries, skipped conflicts) keeps the directory.
                const StrictListing left = source.listStrict(removal.sourcePath, true, {}, token);
                if (!left.entries.isEmpty() || !left.unlisted.isEmpty())
                    continue;
                removeEmptyDirectory(source, removal.sourcePath, token);
                break;
            }
            }
            result.changed = true;
        } catch (const OperationCanceled&) {
            throw;
        } catch (const std::exception& error) {
            if (removal.kind == TransferContext::RemovalKind::File &&
                isVanishedMacOsMetadata(source, removal.sourcePath, error, token))
                continue;
            // The copy stays in the target; the entry counts as changed and failed, not moved.
            result.copiedFiles -= removal.files;
            result =
                result.merge(context.failedResult(removal.sourcePath, removal.targetPath,
                                                  Loc::tr(QStringLiteral("error.move_source_not_removed"),
                                                          {{QStringLiteral("error"), errorMessage(error)}})));
        }
    }
    return result;
}

CopyExecutionResult TransferExecutor::keepMovedSources(CopyExecutionResult result, TransferContext& context) {
    const QList<TransferContext::PendingRemoval> removals = std::exchange(context.removals, {});
    const QString kept = Loc::tr(QStringLiteral("error.move_source_kept"));
    for (const TransferContext::PendingRemoval& removal : removals) {
        // A directory is in both places with the entries listed here; listing it too
        // would only repeat them.
        if (removal.kind == TransferContext::RemovalKind::Directory)
            continue;
        result = result.merge(context.failedResult(removal.sourcePath, removal.targetPath, kept));
    }
    return result;
}

bool TransferExecutor::isVanishedMacOsMetadata(IFileSystem& fileSystem, const QString& path,
                                               const std::exception& error, const CancellationToken& token) {
    const auto* failure = dynamic_cast<const FileSystemException*>(&error);
    if (!failure || failure->kind() != FileSystemExceptionKind::NotFound)
        return false;
    if (!MacOsMetadata::isMetadataName(TransferPaths::pathName(fileSystem, path)))
        return false;
    try {
        return !fileSystem.exists(path, token);
    } catch (const OperationCanceled&) {
        throw;
    } catch (const std::exception&) {
        // Not shown to have vanished: the original error stands.
        return false;
    }
}

// Never a recursive delete: whatever appeared in the directory since it was found
// empty must survive, so the removal fails with NotEmpty instead.
void TransferExecutor::removeEmptyDirectory(IFileSystem& fileSystem, const QString& path,
                                            const CancellationToken& token) {
    token.throwIfCancelled();
    if (fileSystem.capabilities().local) {
        if (::rmdir(LocalPath::encode(path).constData()) != 0) {
            const int error = errno;
            if (error == ENOENT)
                throw LocalErrors::notFound(path);
            throw LocalErrors::wrap(LocalErrors::systemError(error, path), path);
        }
        return;
    }
    const StrictListing left = fileSystem.listStrict(path, true, {}, token);
    if (!left.entries.isEmpty() || !left.unlisted.isEmpty())
        throw FileSystemException(FileSystemExceptionKind::NotEmpty, path,
                                  QStringLiteral("Directory not empty: ") + path);
    fileSystem.deletePath(path, token);
}

} // namespace qb
