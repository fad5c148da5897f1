// TransferExecutor: moving one entry, by one rename where the file systems and the
// situation allow it, otherwise by copying first and removing the sources only once
// the whole selected item has been copied without a failure.

#include "core/Exception.h"
#include "core/filesystems/FileSystemException.h"
#include "core/filesystems/LocalErrors.h"
#include "core/filesystems/LocalPath.h"
#include "core/transfers/MacOsMetadata.h"
#include "core/transfers/TransferExecutor.h"
#include "core/transfers/TransferExecutorContext.h"
#include "core/transfers/TransferPaths.h"
#include "core/transfers/TransferScanner.h"

#include <cerrno>
#include <unistd.h>

namespace qb {

CopyExecutionResult TransferExecutor::moveNode(const FileSystemPtr& source, const QString& sourcePath,
                                               const FileSystemPtr& target, const QString& targetPath,
                                               const std::optional<FileEntry>& entry, bool nestedCheck,
                                               TransferContext& context, const CancellationToken& token) {
    try {
        if (context.isIgnored(sourcePath, targetPath))
            return CopyExecutionResult::empty();
        if (entry && entry->fileType == FileType::Other)
            return context.specialFileResult(sourcePath, targetPath);
        if (nestedCheck) {
            if (auto problem =
                    context.guard.findProblem(*source, sourcePath, entry, *target, targetPath, token))
                return context.failedResult(sourcePath, targetPath, problem->message());
        }
        const bool isDirectory = entry ? entry->isDir() : source->isDirectory(sourcePath, token);
        const bool isLink = (isDirectory || context.hasIgnorePredicates()) &&
                            TransferPaths::isSymlink(*source, sourcePath, entry, token);
        if (auto renamed = moveByRenameIfPossible(source, sourcePath, target, targetPath, isDirectory, isLink,
                                                  context, token))
            return *renamed;
        if (!isDirectory)
            return moveFile(source, sourcePath, target, targetPath, context, token);
        if (isLink)
            return moveLinkedDirectory(source, sourcePath, target, targetPath, context, token);
        return moveDirectory(source, sourcePath, target, targetPath, context, token);
    } catch (const OperationCanceled&) {
        throw;
    } catch (const std::exception& error) {
        return context.failedResult(sourcePath, targetPath, error);
    }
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
        // A rename across mount points is refused by the file system itself (the local
        // one fails with "Cross-device link"), which falls back to copying below.
        if (TransferScanner::destinationExists(*target, targetPath, &context.cache, token))
            return std::nullopt;
        if (!target->exists(target->parent(targetPath), token))
            return std::nullopt;
        source->rename(sourcePath, targetPath, token);
    } catch (const OperationCanceled&) {
        throw;
    } catch (const std::exception&) {
        // A refused rename is no failure: the entry is copied and removed instead.
        return std::nullopt;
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
        copyKnownFile(source, sourcePath, target, targetPath, context.fileProgress(sourcePath), token);
    } catch (const OperationCanceled&) {
        throw;
    } catch (const std::exception& error) {
        if (isVanishedMacOsMetadata(*source, sourcePath, error, token))
            return CopyExecutionResult::empty();
        return context.failedResult(sourcePath, targetPath, error);
    }
    context.cache.markFile(*target, targetPath);
    context.removals.append({TransferContext::RemovalKind::File, sourcePath, targetPath});
    return changedResult(1, 0);
}

CopyExecutionResult TransferExecutor::moveDirectory(const FileSystemPtr& source, const QString& sourcePath,
                                                    const FileSystemPtr& target, const QString& targetPath,
                                                    TransferContext& context,
                                                    const CancellationToken& token) {
    try {
        const CopyChildren children = TransferScanner::strictCopyChildren(
            *source, sourcePath, *target, targetPath, context.options.ignore,
            context.options.destinationIgnore, token);
        // Used only when the destination is missing, which prepareDirectoryTarget finds out.
        const bool skipWhenMissing =
            children.listedAny && children.kept.isEmpty() && children.unlisted.isEmpty();
        const auto prepared =
            prepareDirectoryTarget(sourcePath, target, targetPath, skipWhenMissing, context, token);
        if (prepared && (!prepared->failedFiles.isEmpty() || prepared->createdDirectories == 0))
            return *prepared;
        const bool existed = !prepared;
        CopyExecutionResult result = prepared ? *prepared : CopyExecutionResult::empty();
        for (const TransferItem& child : children.kept)
            result = result.merge(moveNode(source, child.entry.path, target, child.destinationPath,
                                           child.entry, existed, context, token));
        result = result.merge(unlistedFailures(children.unlisted, context));
        // After its contents, so that it is found empty once they are gone.
        context.removals.append({TransferContext::RemovalKind::Directory, sourcePath, targetPath});
        return result;
    } catch (const OperationCanceled&) {
        throw;
    } catch (const std::exception& error) {
        return context.failedResult(sourcePath, targetPath, error);
    }
}

CopyExecutionResult TransferExecutor::moveLinkedDirectory(const FileSystemPtr& source,
                                                          const QString& sourcePath,
                                                          const FileSystemPtr& target,
                                                          const QString& targetPath, TransferContext& context,
                                                          const CancellationToken& token) {
    const qint32 ignoredBefore = context.ignoredCount;
    CopyExecutionResult result = copyLinkedDirectory(source, sourcePath, target, targetPath, context, token);
    if (result.failedFiles.isEmpty() && result.skippedConflicts == 0 && context.ignoredCount == ignoredBefore)
        context.removals.append({TransferContext::RemovalKind::Link, sourcePath, targetPath});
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
            // The copy stays in the target; the file counts as changed and failed, not moved.
            if (removal.kind == TransferContext::RemovalKind::File)
                --result.copiedFiles;
            result = result.merge(context.failedResult(removal.sourcePath, removal.targetPath, error));
        }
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
