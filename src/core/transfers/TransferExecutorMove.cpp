// TransferExecutor: moving one entry, by one rename where the file systems and the
// situation allow it, otherwise by copying and deleting.

#include "core/Exception.h"
#include "core/filesystems/FileSystemException.h"
#include "core/filesystems/LocalErrors.h"
#include "core/filesystems/LocalFileSystem.h"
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
            if (auto problem = context.guard.findProblem(*source, sourcePath, entry, *target, targetPath, token))
                return context.failedResult(sourcePath, targetPath, problem->message());
        }
        const bool isDirectory = entry ? entry->isDir() : source->isDirectory(sourcePath, token);
        const bool isLink = (isDirectory || context.hasIgnorePredicates()) &&
                            TransferPaths::isSymlink(*source, sourcePath, entry, token);
        if (auto renamed =
                moveByRenameIfPossible(source, sourcePath, target, targetPath, isDirectory, isLink, context, token))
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

std::optional<CopyExecutionResult> TransferExecutor::moveByRenameIfPossible(
    const FileSystemPtr& source, const QString& sourcePath, const FileSystemPtr& target, const QString& targetPath,
    bool isDirectory, bool isLink, TransferContext& context, const CancellationToken& token) {
    // With ignore rules a directory must be walked so that ignored entries stay; a
    // link is moved as the link itself.
    if (!isLink && context.hasIgnorePredicates())
        return std::nullopt;
    if (!shareRenameNamespace(*source, *target))
        return std::nullopt;
    try {
        if (auto* local = dynamic_cast<LocalFileSystem*>(source.get());
            local && !local->isSameMountPoint(sourcePath, targetPath, token))
            return std::nullopt;
        if (TransferScanner::destinationExists(*target, targetPath, &context.cache, token))
            return std::nullopt;
        if (!target->exists(target->parent(targetPath), token))
            return std::nullopt;
        source->rename(sourcePath, targetPath, token);
    } catch (const OperationCanceled&) {
        throw;
    } catch (const std::exception&) {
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
    try {
        source->deletePath(sourcePath, token);
    } catch (const OperationCanceled&) {
        throw;
    } catch (const std::exception& error) {
        if (isVanishedMacOsMetadata(*source, sourcePath, error, token))
            return changedResult(1, 0);
        return changedResult(0, 0).merge(context.failedResult(sourcePath, targetPath, error));
    }
    return changedResult(1, 0);
}

CopyExecutionResult TransferExecutor::moveDirectory(const FileSystemPtr& source, const QString& sourcePath,
                                                    const FileSystemPtr& target, const QString& targetPath,
                                                    TransferContext& context, const CancellationToken& token) {
    try {
        const QList<FileEntry> children = source->listStrict(sourcePath, true, {}, token);
        const QList<TransferItem> kept = TransferScanner::filterChildren(
            children, *target, targetPath, context.options.ignore, context.options.destinationIgnore);
        // Used only when the destination is missing, which prepareDirectoryTarget finds out.
        const bool skipWhenMissing = !children.isEmpty() && kept.isEmpty();
        const auto prepared = prepareDirectoryTarget(sourcePath, target, targetPath, skipWhenMissing, context, token);
        if (prepared && (!prepared->failedFiles.isEmpty() || prepared->createdDirectories == 0))
            return *prepared;
        const bool existed = !prepared;
        CopyExecutionResult result = prepared ? *prepared : CopyExecutionResult::empty();
        for (const TransferItem& child : kept)
            result = result.merge(moveNode(source, child.entry.path, target, child.destinationPath, child.entry,
                                           existed, context, token));
        // Whatever stayed (ignored, skipped or failed entries) keeps the directory.
        if (!source->listStrict(sourcePath, true, {}, token).isEmpty())
            return result;
        try {
            removeEmptyDirectory(*source, sourcePath, token);
            result = result.merge(changedResult(0, 0));
        } catch (const OperationCanceled&) {
            throw;
        } catch (const std::exception& error) {
            result = result.merge(context.failedResult(sourcePath, targetPath, error));
        }
        return result;
    } catch (const OperationCanceled&) {
        throw;
    } catch (const std::exception& error) {
        return context.failedResult(sourcePath, targetPath, error);
    }
}

CopyExecutionResult TransferExecutor::moveLinkedDirectory(const FileSystemPtr& source, const QString& sourcePath,
                                                          const FileSystemPtr& target, const QString& targetPath,
                                                          TransferContext& context, const CancellationToken& token) {
    const qint32 ignoredBefore = context.ignoredCount;
    CopyExecutionResult result = copyLinkedDirectory(source, sourcePath, target, targetPath, context, token);
    if (!result.failedFiles.isEmpty() || result.skippedConflicts != 0 || context.ignoredCount != ignoredBefore)
        return result;
    try {
        // The link itself; its target stays where it is.
        source->deletePath(sourcePath, token);
        return result.merge(changedResult(0, 0));
    } catch (const OperationCanceled&) {
        throw;
    } catch (const std::exception& error) {
        return result.merge(context.failedResult(sourcePath, targetPath, error));
    }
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
        return false;
    }
}

// Never a recursive delete: whatever appeared in the directory since it was found
// empty must survive, so the removal fails with NotEmpty instead.
void TransferExecutor::removeEmptyDirectory(IFileSystem& fileSystem, const QString& path,
                                            const CancellationToken& token) {
    token.throwIfCancelled();
    if (dynamic_cast<LocalFileSystem*>(&fileSystem)) {
        if (::rmdir(LocalPath::encode(path).constData()) != 0) {
            const int error = errno;
            if (error == ENOENT)
                throw LocalErrors::notFound(path);
            throw LocalErrors::wrap(LocalErrors::systemError(error, path), path);
        }
        return;
    }
    if (!fileSystem.listStrict(path, true, {}, token).isEmpty())
        throw FileSystemException(FileSystemExceptionKind::NotEmpty, path,
                                  QStringLiteral("Directory not empty: ") + path);
    fileSystem.deletePath(path, token);
}

} // namespace qb
