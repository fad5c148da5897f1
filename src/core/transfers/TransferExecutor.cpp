/*
 * Copies or moves a list of items between two file systems and reports what was done, skipped and
 * failed as one merged result. The run takes each item through a guard check, the making of its
 * folders and a recursive walk, with a context per item that holds the destination cache, the file
 * copies still under way, their finished results and the removals a move still owes. An ordinary
 * error becomes a failed entry and the run goes on, while a cancellation or a lost target folder
 * ends it. A move removes its sources after the item's transfer had no failure, and when the
 * target is an archive, after that archive has been written back. Copies under way settle oldest
 * first, so the log, the progress and the questions to the user follow the order of the walk.
 */
#include "core/transfers/TransferExecutor.h"

#include "core/Exception.h"
#include "core/filesystems/ContainedFileSystems.h"
#include "core/filesystems/FileSystemException.h"
#include "core/filesystems/LocalErrors.h"
#include "core/filesystems/LocalFileIo.h"
#include "core/filesystems/LocalFileSystem.h"
#include "core/filesystems/LocalPath.h"
#include "core/loc/Loc.h"
#include "core/logging/TransferLog.h"
#include "core/transfers/TransferExecutorContext.h"
#include "core/transfers/TransferScanner.h"

#include <cerrno>
#include <mutex>
#include <sys/stat.h>
#include <typeinfo>
#include <utility>

namespace qb {

// ---- context ----

TransferLog& TransferExecutor::TransferContext::log() const {
    return options.logOrDefault();
}

// Either rule set is enough to leave a path out. The destination rules are asked with the
// destination path and the source rules with the source path, and a null predicate means that side
// has no rules.
bool TransferExecutor::TransferContext::isIgnored(const QString& sourcePath,
                                                  const QString& destinationPath) const {
    if (options.destinationIgnore && (*options.destinationIgnore)(destinationPath))
        return true;
    return options.ignore && (*options.ignore)(sourcePath);
}

// Turns the byte counts of one file into transfer progress that names its source. An empty sink
// comes back when nobody listens; otherwise the sink and the path are captured by value, so the
// returned function does not depend on this context staying alive.
ProgressSink<BytesProgress> TransferExecutor::TransferContext::fileProgress(const QString& sourcePath) const {
    if (!progress)
        return {};
    return [sink = progress, sourcePath](const BytesProgress& bytes) {
        sink(TransferProgress{sourcePath, bytes.transferred, bytes.total});
    };
}

CopyExecutionResult TransferExecutor::TransferContext::failedResult(const QString& sourcePath,
                                                                    const QString& destinationPath,
                                                                    const std::exception& error) {
    return failedResult(sourcePath, destinationPath, errorMessage(error));
}

CopyExecutionResult TransferExecutor::TransferContext::failedResult(const QString& sourcePath,
                                                                    const QString& destinationPath,
                                                                    const QString& error) {
    // Settles the copies started earlier before this failure is logged, so that their log lines
    // come first. The returned result therefore also carries their outcomes, and a caller that
    // dropped it would lose them.
    const CopyExecutionResult before = takeFinished();
    return before.merge(recordFailure(sourcePath, destinationPath, error));
}

// Logs and records one failure without settling the copies under way. finishOldest depends on
// that: going through failedResult from there would start settling again from inside the settling.
CopyExecutionResult TransferExecutor::TransferContext::recordFailure(const QString& sourcePath,
                                                                     const QString& destinationPath,
                                                                     const QString& error) const {
    log().write(QStringLiteral("failed ") + sourcePath + QStringLiteral(" -> ") + destinationPath +
                    QStringLiteral(": ") + error,
                QStringLiteral("error"));
    CopyExecutionResult result;
    result.failedFiles.append(FailedTransfer{sourcePath, destinationPath, error});
    return result;
}

// A special file counts as a failure, not as a skip, so a move of the item that holds it keeps its
// sources.
CopyExecutionResult TransferExecutor::TransferContext::specialFileResult(const QString& sourcePath,
                                                                         const QString& destinationPath) {
    return failedResult(sourcePath, destinationPath, Loc::tr(QStringLiteral("error.special_file_skipped")));
}

// Writes a warning and adds no failure to any result. The copies under way are settled first to
// keep the log in the order of the walk.
void TransferExecutor::TransferContext::notMinified(const QString& sourcePath, const QString& destinationPath,
                                                    const QString& reason) {
    finishStarted();
    log().write(QStringLiteral("not minified ") + sourcePath + QStringLiteral(" -> ") + destinationPath +
                    QStringLiteral(": ") + reason,
                QStringLiteral("warning"));
}

void TransferExecutor::TransferContext::warning(const QString& what, const QString& sourcePath,
                                                const QString& destinationPath, const QString& reason) {
    finishStarted();
    logWarning(what, sourcePath, destinationPath, reason);
}

// The plain half of warning: it writes the line and leaves the copies under way alone, which lets
// finishOldest call it while settling one of them.
void TransferExecutor::TransferContext::logWarning(const QString& what, const QString& sourcePath,
                                                   const QString& destinationPath,
                                                   const QString& reason) const {
    log().write(what + QLatin1Char(' ') + sourcePath + QStringLiteral(" -> ") + destinationPath +
                    QStringLiteral(": ") + reason,
                QStringLiteral("warning"));
}

// Made on first use, so an item that overlaps no files does not pay for it. finishOldest reads
// overlapped_ directly when it waits for a ticket, so a copy queued with a ticket must have come
// through here.
OverlappedCopies& TransferExecutor::TransferContext::overlapped() {
    if (!overlapped_)
        overlapped_ = std::make_unique<OverlappedCopies>();
    return *overlapped_;
}

// Settles from the front until at most keep copies are left: with five started and a keep of 2,
// the three oldest are settled. A keep of 0 empties the queue.
void TransferExecutor::TransferContext::finishStarted(size_t keep) {
    while (started.size() > keep)
        finishOldest();
}

// Settles whatever is under way and hands over the gathered results, leaving an empty one behind.
// Each outcome is thus given out once, and merging the returned value twice would count it twice.
CopyExecutionResult TransferExecutor::TransferContext::takeFinished() {
    finishStarted();
    return std::exchange(finished, CopyExecutionResult::empty());
}

// The copy's result as copyFile gives it: its byte reports, then its failure, or the
// file recorded in the cache and its time warning.
void TransferExecutor::TransferContext::finishOldest() {
    // Taken off the queue before the wait below, so that an exception leaving this method does not
    // leave the same copy queued to be settled again.
    StartedCopy copy = std::move(started.front());
    started.pop_front();
    CopyExecutionResult result;
    // A queued copy is in one of three states: it failed already, its result is already known, or
    // it has a ticket that must be awaited. The first two hold their place in the queue merely to
    // be reported in order.
    if (copy.failure) {
        result = recordFailure(copy.sourcePath, copy.targetPath, *copy.failure);
    } else if (copy.settled) {
        result = *copy.settled;
    } else {
        std::optional<QString> failure;
        try {
            overlapped_->await(copy.ticket);
        } catch (const OperationCanceled&) {
            throw;
        } catch (const TransferTargetFolderException&) {
            throw;
        } catch (const std::exception& error) {
            failure = errorMessage(error);
        }
        // The byte reports gathered during the copy are passed on here, after it has ended and
        // also when it failed. Listeners so see the overlapped files one after another instead of
        // mixed together.
        const ProgressSink<BytesProgress> bytes = fileProgress(copy.sourcePath);
        for (const BytesProgress& value : copy.outcome->reports)
            report(bytes, value);
        if (failure) {
            result = recordFailure(copy.sourcePath, copy.targetPath, *failure);
        } else {
            // Marked after the wait has succeeded, so that the cache does not claim a file whose
            // copy failed. A modification time that could not be set is logged as a warning and
            // the file still counts as copied.
            cache.markFile(*copy.target, copy.targetPath);
            if (copy.outcome->timeFailure)
                logWarning(QStringLiteral("modification time not copied"), copy.sourcePath, copy.targetPath,
                           *copy.outcome->timeFailure);
            result = changedResult(1, 0);
        }
    }
    // Gathered in the context instead of returned, because settling can be set off while quite
    // another file is being handled. takeFinished passes the sum on.
    finished = finished.merge(result);
}

// ---- run ----

QString TransferExecutor::errorMessage(const std::exception& error) {
    // The project's own exceptions give their message, or their type name when that is empty.
    // Other exceptions give what() read as UTF-8, or the name from typeid, so that a failure shown
    // to the user is not left without text.
    if (const auto* own = dynamic_cast<const Exception*>(&error))
        return own->message().isEmpty() ? own->typeName() : own->message();
    const QString text = QString::fromUtf8(error.what());
    return text.isEmpty() ? QString::fromLatin1(typeid(error).name()) : text;
}

// The same object qualifies at once. Two different objects do so when both report the capability;
// one of them alone is not enough.
bool TransferExecutor::shareRenameNamespace(const IFileSystem& first, const IFileSystem& second) {
    if (&first == &second)
        return true;
    return first.capabilities().sharedRenameNamespace && second.capabilities().sharedRenameNamespace;
}

// Wraps a resolver so that its first answer holds for later conflicts too: if the first of ten
// conflicts is answered with OverwriteAll, the other nine get that answer without a question. The
// memory is shared by the copies of the returned resolver and lives as long as they do.
ConflictResolver TransferExecutor::rememberFirstAnswer(const ConflictResolver& resolver) {
    if (!resolver)
        return {};
    struct Memory {
        std::mutex mutex;
        std::optional<CopyConflictStrategy> answer;
    };
    auto memory = std::make_shared<Memory>();
    return makeConflictResolver(
        [resolver, memory](const CopyConflict& conflict, const CancellationToken& token) {
            {
                std::lock_guard lock(memory->mutex);
                if (memory->answer)
                    return *memory->answer;
            }
            // Called with the mutex released, since the answer may take as long as the user does
            // and the lock guards just the stored value.
            const CopyConflictStrategy answer = (*resolver)(conflict, token);
            // A Cancel is passed on but not stored, so it does not become the standing answer for
            // later conflicts.
            if (answer != CopyConflictStrategy::Cancel) {
                std::lock_guard lock(memory->mutex);
                memory->answer = answer;
            }
            return answer;
        });
}

CopyExecutionResult
TransferExecutor::execute(TransferOperation operation, const FileSystemPtr& sourceFileSystem,
                          const QList<TransferItem>& items, const FileSystemPtr& targetFileSystem,
                          const TransferOptions& options, const ProgressSink<TransferProgress>& progress,
                          const CancellationToken& token) {
    if (!sourceFileSystem)
        throw ArgumentNullException(QStringLiteral("sourceFileSystem"));
    if (!targetFileSystem)
        throw ArgumentNullException(QStringLiteral("targetFileSystem"));
    // The run works on its own copy of the options, so the remembering resolver spans the items of
    // this run and the caller's options keep the plain one. A second run asks afresh.
    TransferOptions runOptions = options;
    if (runOptions.conflictResolver)
        runOptions.conflictResolver = rememberFirstAnswer(runOptions.conflictResolver);
    // One guard serves the whole run: the context of each item is given this same object, whereas
    // cache, queue and removals start anew with each item.
    TransferTargetGuard guard(true);
    // Into an archive the items land in its extracted tree: what the user is told was
    // copied or moved is in the archive file only once the tree has been written back,
    // once for the whole run, and a move removes its sources only after that.
    const bool intoContained = !ContainedFileSystems::chainOf(targetFileSystem).isEmpty();
    std::vector<HeldItem> held;
    CopyExecutionResult result = CopyExecutionResult::empty();
    // A folder elsewhere costs a round trip to ask about: once for the run.
    const bool localTarget = targetFileSystem->capabilities().local;
    if (runOptions.targetFolder && !localTarget && !items.isEmpty())
        requireTargetFolder(*targetFileSystem, *runOptions.targetFolder, token);
    for (const TransferItem& item : items) {
        token.throwIfCancelled();
        // On the local disk the folder is checked again before each item, because a volume can go
        // away between two of them. A lost folder throws from here, outside the try below, and so
        // ends the run instead of failing one item.
        if (runOptions.targetFolder && localTarget)
            requireTargetFolder(*targetFileSystem, *runOptions.targetFolder, token);
        // On the heap because an item bound for an archive outlives this loop turn: its context
        // moves into held with the removals that wait for the write-back.
        auto context = std::make_unique<TransferContext>(progress, runOptions, guard);
        // Files overlap in copies alone. A move leaves nothing in the queue of started files,
        // which is why transferItem can judge its failures straight from the result of the walk.
        context->overlapsFiles = operation == TransferOperation::Copy;
        CopyExecutionResult itemResult;
        try {
            itemResult = transferItem(operation, sourceFileSystem, item.entry.path, targetFileSystem,
                                      item.destinationPath, item.entry, *context,
                                      runOptions.ensureDestinationParents, intoContained, token);
        } catch (const OperationCanceled&) {
            throw;
        } catch (const TransferTargetFolderException&) {
            throw;
        } catch (const std::exception& error) {
            // The item's own checks: recorded for the user, not logged.
            itemResult = CopyExecutionResult{};
            itemResult.failedFiles.append(
                FailedTransfer{item.entry.path, item.destinationPath, errorMessage(error)});
        }
        if (intoContained)
            held.push_back(HeldItem{item, itemResult, std::move(context)});
        else
            result = result.merge(itemResult);
    }
    // The target archive is written back before the source one is looked at. Entries so leave a
    // source archive file after their copies have been stored, and not before.
    if (intoContained)
        result =
            result.merge(finishIntoContained(operation, sourceFileSystem, targetFileSystem, held, token));
    if (operation == TransferOperation::Move)
        result = writeBackMovedFrom(sourceFileSystem, items, result, runOptions, token);
    return result;
}

// Writes the target archive back once for all held items and then settles each of them. On success
// a move removes its sources now; on failure nothing is removed, and the items that had changed
// the extracted tree are reported as failed.
CopyExecutionResult TransferExecutor::finishIntoContained(TransferOperation operation,
                                                          const FileSystemPtr& source,
                                                          const FileSystemPtr& target,
                                                          std::vector<HeldItem>& held,
                                                          const CancellationToken& token) {
    if (held.empty())
        return CopyExecutionResult::empty();
    std::optional<QString> failure;
    try {
        ContainedFileSystems::writeBackChain(target, token);
    } catch (const OperationCanceled&) {
        throw;
    } catch (const std::exception& error) {
        failure = writeBackFailure(target, error);
        // The write-back belongs to the run and not to one item, so its failure is logged once,
        // through the first item's context. The check for an empty list above makes that access
        // valid.
        held.front().context->log().write(*failure, QStringLiteral("error"));
    }
    CopyExecutionResult result = CopyExecutionResult::empty();
    for (HeldItem& item : held) {
        if (!failure) {
            // An item with any failure stays whole in the source, as elsewhere.
            if (operation == TransferOperation::Move && item.result.failedFiles.isEmpty())
                item.result = removeMovedSources(*source, item.result, *item.context, token);
            result = result.merge(item.result);
            continue;
        }
        // An item that changed nothing, such as one skipped whole, lost nothing through the failed
        // write-back and keeps its result as it is.
        if (!item.result.changed) {
            result = result.merge(item.result);
            continue;
        }
        // Neither copied nor moved: the archive file lacks it, and a move keeps its source.
        CopyExecutionResult kept = item.result;
        // The success counts are taken back while earlier failures and skips stay. An item with 3
        // copied files and 1 new folder reports 0 and 0, plus one more failure that carries the
        // write-back message.
        kept.copiedFiles = 0;
        kept.createdDirectories = 0;
        kept.failedFiles.append(FailedTransfer{item.item.entry.path, item.item.destinationPath, *failure});
        result = result.merge(kept);
    }
    return result;
}

// A move out of an archive removed its entries from the tree: the archive file sheds
// them once written back. Its failure loses nothing (the entries are in the target and
// still in the archive file) but is reported, since the archive still holds them.
CopyExecutionResult TransferExecutor::writeBackMovedFrom(const FileSystemPtr& source,
                                                         const QList<TransferItem>& items,
                                                         CopyExecutionResult result,
                                                         const TransferOptions& options,
                                                         const CancellationToken& token) {
    // Without pending changes in the source the result passes through untouched, so execute can
    // call this after a move from any kind of source.
    if (!ContainedFileSystems::hasChanges(source))
        return result;
    try {
        ContainedFileSystems::writeBackChain(source, token);
    } catch (const OperationCanceled&) {
        throw;
    } catch (const std::exception& error) {
        const QString failure = writeBackFailure(source, error);
        options.logOrDefault().write(failure, QStringLiteral("error"));
        // One write-back covers the whole run and cannot be split by item, so each item is listed:
        // three moved items give three failures with the same text, though the log gets one line.
        for (const TransferItem& item : items)
            result.failedFiles.append(FailedTransfer{item.entry.path, item.destinationPath, failure});
    }
    return result;
}

QString TransferExecutor::writeBackFailure(const FileSystemPtr& fileSystem, const std::exception& error) {
    const QList<std::shared_ptr<IContainedFileSystem>> chain = ContainedFileSystems::chainOf(fileSystem);
    // With an empty chain the name stays empty, since first() must not be called on an empty list.
    const QString name = chain.isEmpty() ? QString() : chain.first()->displayName();
    return Loc::tr(QStringLiteral("error.archive_save_text"),
                   {{QStringLiteral("name"), name}, {QStringLiteral("error"), errorMessage(error)}});
}

// Copies a single path with the same walk as execute. A guard problem with the path itself is
// thrown to the caller here, whereas problems found deeper in the tree come back as failures in
// the result. Null paths are refused as argument errors, while empty ones pass that check.
CopyExecutionResult TransferExecutor::copy(const FileSystemPtr& sourceFileSystem, const QString& sourcePath,
                                           const FileSystemPtr& targetFileSystem, const QString& targetPath,
                                           const TransferOptions& options,
                                           const ProgressSink<TransferProgress>& progress,
                                           const std::optional<FileEntry>& sourceEntry,
                                           const CancellationToken& token) {
    if (!sourceFileSystem)
        throw ArgumentNullException(QStringLiteral("sourceFileSystem"));
    if (sourcePath.isNull())
        throw ArgumentNullException(QStringLiteral("sourcePath"));
    if (!targetFileSystem)
        throw ArgumentNullException(QStringLiteral("targetFileSystem"));
    if (targetPath.isNull())
        throw ArgumentNullException(QStringLiteral("targetPath"));
    TransferTargetGuard guard(true);
    TransferContext context(progress, options, guard);
    context.overlapsFiles = true;
    // An ignored path is not checked, so it cannot raise a problem; transferNode then returns an
    // empty result for it.
    if (!context.isIgnored(sourcePath, targetPath)) {
        if (auto problem = guard.findProblem(*sourceFileSystem, sourcePath, sourceEntry, *targetFileSystem,
                                             targetPath, token))
            throw *problem;
    }
    const CopyExecutionResult result =
        transferNode(TransferOperation::Copy, sourceFileSystem, sourcePath, targetFileSystem, targetPath,
                     sourceEntry, false, context, token);
    // The last files may still be under way when the walk returns, and without this step their
    // outcomes would be missing from the result.
    return result.merge(context.takeFinished());
}

// Asks the guard the same question that copy asks, for two local paths, and returns the answer
// instead of throwing it. No answer means that no problem was found.
std::optional<TransferTargetProblem>
TransferExecutor::findLocalTargetProblem(const QString& sourcePath, const QString& targetPath,
                                         const CancellationToken& token) {
    LocalFileSystem local;
    const std::optional<FileEntry> entry = local.tryStat(sourcePath, token);
    TransferTargetGuard guard(true);
    const auto problem = guard.findProblem(local, sourcePath, entry, local, targetPath, token);
    if (!problem)
        return std::nullopt;
    return problem->problem();
}

// Takes one item from check to finish, in a fixed order: the guard first, so that a refused item
// leaves no new folders behind, then the folders above the destination, then the walk, and the
// removals of a move last. A guard problem is thrown, and execute turns it into that item's
// failure.
CopyExecutionResult TransferExecutor::transferItem(TransferOperation operation, const FileSystemPtr& source,
                                                   const QString& sourcePath, const FileSystemPtr& target,
                                                   const QString& destinationPath, const FileEntry& entry,
                                                   TransferContext& context, bool ensureParents,
                                                   bool holdRemovals, const CancellationToken& token) {
    const bool ignored = context.isIgnored(sourcePath, destinationPath);
    if (!ignored) {
        if (auto problem =
                context.guard.findProblem(*source, sourcePath, entry, *target, destinationPath, token))
            throw *problem;
    }
    // New folders typed below the target folder are the user's to have: made here, one
    // level at a time below it, as the walk makes the folders of the tree.
    if (!ignored && context.writesBelowTargetFolder(*target))
        makeFoldersBelowTargetFolder(*context.options.targetFolder, target->parent(destinationPath));
    if (ensureParents)
        ensureDestinationParent(target.get(), destinationPath, token);
    // The nested check is off for the item's root, because the guard was asked about this very
    // pair of paths just above.
    const CopyExecutionResult result =
        transferNode(operation, source, sourcePath, target, destinationPath, entry, false, context, token);
    if (operation == TransferOperation::Copy)
        return result.merge(context.takeFinished());
    // An item with any failure stays whole in the source: a link into it, a file the
    // copy could not take or a later step must never find the rest already gone. What
    // was copied of it is then in both places, and listed so.
    if (!result.failedFiles.isEmpty())
        return keepMovedSources(result, context);
    // The removals stay listed in the context, and finishIntoContained carries them out once the
    // archive is written.
    if (holdRemovals)
        return result;
    return removeMovedSources(*source, result, context, token);
}

void TransferExecutor::requireTargetFolder(IFileSystem& targetFileSystem, const TransferTargetFolder& folder,
                                           const CancellationToken& token) {
    token.throwIfCancelled();
    if (targetFileSystem.capabilities().local) {
        requireLocalTargetFolder(folder);
        return;
    }
    bool isFolder = true;
    try {
        isFolder = targetFileSystem.isDirectory(folder.path, token);
    } catch (const OperationCanceled&) {
        throw;
    } catch (const std::exception&) {
        // Failing to get an answer does not show that the folder is gone, so the run goes on and
        // each transfer meets its own errors. The exception below is kept for a clear no.
        return;
    }
    if (!isFolder)
        throw TransferTargetFolderException(folder.path);
}

// Throws unless the folder is still the expected one, but lets an Unknown probe pass. The identity
// is compared when it was recorded: a path that still is a directory but now has another device or
// inode is refused, and without a recorded identity being a directory is enough.
void TransferExecutor::requireLocalTargetFolder(const TransferTargetFolder& folder) {
    const FileProbe probe = FileProbe::of(folder.path, true);
    if (probe.status == FileProbeStatus::Unknown)
        return;
    if (probe.status == FileProbeStatus::Exists && probe.fileType == FileType::Directory &&
        (!folder.identity || probe.identity == *folder.identity))
        return;
    throw TransferTargetFolderException(folder.path);
}

// Makes exactly one level. If the parent is missing, mkdir fails and the error is thrown, so a
// vanished folder further up is not made again by accident. The mode is narrowed by the process
// umask.
void TransferExecutor::makeLocalDirectory(const QString& path) {
    const QByteArray encoded = LocalPath::encode(path);
    if (::mkdir(encoded.constData(), 0777) == 0)
        return;
    // Saved at once, because the stat call below may overwrite errno.
    const int error = errno;
    struct ::stat st {};
    // A directory that is already there counts as success, also when something else made it in the
    // meantime. stat follows symbolic links, so a link to a directory is accepted, while a file of
    // that name ends in the AlreadyExists error.
    if (error == EEXIST && ::stat(encoded.constData(), &st) == 0 && S_ISDIR(st.st_mode))
        return;
    if (error == EEXIST)
        throw FileSystemException(FileSystemExceptionKind::AlreadyExists, path,
                                  QStringLiteral("Path already exists: ") + path);
    throw LocalErrors::wrap(LocalErrors::systemError(error, path), path);
}

void TransferExecutor::makeFoldersBelowTargetFolder(const TransferTargetFolder& folder,
                                                    const QString& directory) {
    // The closing slash makes the prefix test stop at a whole name: with the folder "/a/b", the
    // directory "/a/bc" does not match. The root "/" has its slash already and gets no second one.
    const QString base =
        folder.path.endsWith(QLatin1Char('/')) ? folder.path : folder.path + QLatin1Char('/');
    // Also ends here when the directory is the target folder itself, as "/a/b" does not start with
    // "/a/b/". The target folder is not made by this method.
    if (!directory.startsWith(base))
        return;
    QString made = folder.path;
    // For the folder "/a/b" and the directory "/a/b/c/d" the rest is "c/d", so "/a/b/c" is made
    // first and "/a/b/c/d" after it.
    for (const QString& name : directory.mid(base.size()).split(QLatin1Char('/'), Qt::SkipEmptyParts)) {
        made = LocalFileIo::childPath(made, name);
        makeLocalDirectory(made);
    }
}

// Callers read options.targetFolder without a further test once this is true. It also selects the
// local calls that make one level at a time over the file system's own createDirectory.
bool TransferExecutor::TransferContext::writesBelowTargetFolder(const IFileSystem& target) const {
    return options.targetFolder && target.capabilities().local;
}

// ---- walk ----

CopyExecutionResult TransferExecutor::transferNode(TransferOperation operation, const FileSystemPtr& source,
                                                   const QString& sourcePath, const FileSystemPtr& target,
                                                   const QString& targetPath,
                                                   const std::optional<FileEntry>& entry, bool nestedCheck,
                                                   TransferContext& context, const CancellationToken& token) {
    // Errors of this entry become its failure, so its siblings are still transferred. Cancellation
    // and a lost target folder pass through, since going on would make no sense for either.
    try {
        if (context.isIgnored(sourcePath, targetPath))
            return CopyExecutionResult::empty();
        if (entry && entry->fileType == FileType::Other)
            return context.specialFileResult(sourcePath, targetPath);
        // A copy asks again only of directories (and of entries not known to be files);
        // a move asks of every entry.
        const bool guarded = operation == TransferOperation::Move || !entry || entry->isDir();
        // nestedCheck is set for children of a destination directory that was there before. A
        // directory just made by the walk holds nothing yet that a child could collide with, and
        // the item's root has been checked by the caller.
        if (nestedCheck && guarded) {
            if (auto problem =
                    context.guard.findProblem(*source, sourcePath, entry, *target, targetPath, token))
                return context.failedResult(sourcePath, targetPath, problem->message());
        }
        // The file system is asked just when no entry came along; otherwise the listing's answer
        // saves that call.
        const bool isDirectory = entry ? entry->isDir() : source->isDirectory(sourcePath, token);
        if (operation == TransferOperation::Copy)
            return copyNode(source, sourcePath, target, targetPath, entry, isDirectory, context, token);
        return moveNode(source, sourcePath, target, targetPath, entry, isDirectory, context, token);
    } catch (const OperationCanceled&) {
        throw;
    } catch (const TransferTargetFolderException&) {
        throw;
    } catch (const std::exception& error) {
        return context.failedResult(sourcePath, targetPath, error);
    }
}

// Lists a directory, prepares its destination and transfers the children one by one, merging their
// results. Listing comes first, so an unreadable source fails before a destination folder is made
// for it.
CopyExecutionResult TransferExecutor::transferDirectory(TransferOperation operation,
                                                        const FileSystemPtr& source,
                                                        const QString& sourcePath,
                                                        const FileSystemPtr& target,
                                                        const QString& targetPath, TransferContext& context,
                                                        const CancellationToken& token) {
    try {
        // Strict: a directory we may not read fails here rather than being copied as
        // an empty one, and entries the listing cannot describe come back as failures.
        const CopyChildren children = TransferScanner::strictCopyChildren(
            *source, sourcePath, *target, targetPath, context.options.ignore,
            context.options.destinationIgnore, token);
        context.ignoredCount += qint32(children.ignored);
        // Used only when the destination is missing, which prepareDirectoryTarget finds out.
        const bool skipWhenMissing =
            children.listedAny && children.kept.isEmpty() && children.unlisted.isEmpty();
        const auto prepared =
            prepareDirectoryTarget(sourcePath, target, targetPath, skipWhenMissing, context, token);
        // Three answers are told apart: no value means the directory existed, a result with one
        // created directory means it was just made, and a failure or a count of 0 ends the work
        // here. In the last case a move lists no removal either, so the source directory stays.
        if (prepared && (!prepared->failedFiles.isEmpty() || prepared->createdDirectories == 0))
            return *prepared;
        const bool existed = !prepared;
        CopyExecutionResult result = prepared ? *prepared : CopyExecutionResult::empty();
        for (const TransferItem& child : children.kept) {
            // startCopy answers whether it took the child. If not, the child goes through
            // transferNode like the others, which is also the way for each child of a move.
            if (operation == TransferOperation::Copy && context.overlapsFiles &&
                startCopy(source, child, target, context, token))
                continue;
            result = result.merge(transferNode(operation, source, child.entry.path, target,
                                               child.destinationPath, child.entry, existed, context, token));
        }
        for (const UnlistedItem& child : children.unlisted)
            result = result.merge(operation == TransferOperation::Copy
                                      ? unlistedFailure(child, context)
                                      : moveUnlisted(source, child, target, context, token));
        // After its contents, so that it is found empty once they are gone.
        if (operation == TransferOperation::Move)
            context.removals.append({TransferContext::RemovalKind::Directory, sourcePath, targetPath, 0});
        return result;
    } catch (const OperationCanceled&) {
        throw;
    } catch (const TransferTargetFolderException&) {
        throw;
    } catch (const std::exception& error) {
        return context.failedResult(sourcePath, targetPath, error);
    }
}

// Returns no value when the destination is already a directory, a count of one when it was made,
// an empty result when it was left out on purpose, and otherwise a failure. transferDirectory
// reads its next step from these.
std::optional<CopyExecutionResult>
TransferExecutor::prepareDirectoryTarget(const QString& sourcePath, const FileSystemPtr& target,
                                         const QString& targetPath, bool skipWhenMissing,
                                         TransferContext& context, const CancellationToken& token) {
    try {
        if (!TransferScanner::destinationExists(*target, targetPath, &context.cache, token)) {
            if (skipWhenMissing)
                return CopyExecutionResult::empty();
            if (context.writesBelowTargetFolder(*target)) {
                // One level: a folder whose parent has gone is not made, nor are the
                // folders above it.
                requireLocalTargetFolder(*context.options.targetFolder);
                makeLocalDirectory(targetPath);
            } else {
                target->createDirectory(targetPath, token);
            }
            // The cache may have noted the path as missing, so it is told of the new directory
            // before children ask about paths in it.
            context.cache.markDirectory(*target, targetPath);
            return changedResult(0, 1);
        }
        if (TransferScanner::destinationIsDirectory(*target, targetPath, &context.cache, token))
            return std::nullopt;
        // Something that is not a directory holds the place. It is left alone, and the failure
        // names the destination path as its text.
        return context.failedResult(sourcePath, targetPath, targetPath);
    } catch (const OperationCanceled&) {
        throw;
    } catch (const TransferTargetFolderException&) {
        throw;
    } catch (const std::exception& error) {
        return context.failedResult(sourcePath, targetPath, error);
    }
}

// Makes the parent of a destination when it is missing. A path without a parent, or one that is
// its own parent like a root, needs nothing. A parent that exists but is no directory raises an
// error naming it, ahead of any attempt to create it.
void TransferExecutor::ensureDestinationParent(IFileSystem* targetFileSystem, const QString& destinationPath,
                                               const CancellationToken& token) {
    if (!targetFileSystem)
        throw ArgumentNullException(QStringLiteral("targetFileSystem"));
    if (destinationPath.isNull())
        throw ArgumentNullException(QStringLiteral("destinationPath"));
    const QString parent = targetFileSystem->parent(destinationPath);
    if (parent.isEmpty() || parent == destinationPath)
        return;
    if (targetFileSystem->isDirectory(parent, token))
        return;
    if (targetFileSystem->exists(parent, token))
        throw FileSystemException(FileSystemExceptionKind::IoError, parent,
                                  QStringLiteral("Not a directory: ") + parent);
    targetFileSystem->createDirectory(parent, token);
}

// ---- conflicts ----

std::optional<CopyExecutionResult>
TransferExecutor::resolveAndMaybeSkip(const FileSystemPtr& source, const QString& sourcePath,
                                      const FileSystemPtr& target, const QString& targetPath,
                                      TransferContext& context, const CancellationToken& token) {
    try {
        return settleConflict(source, sourcePath, target, targetPath, context, token);
    } catch (const OperationCanceled&) {
        throw;
    } catch (const std::exception& error) {
        return context.failedResult(sourcePath, targetPath, error);
    }
}

std::optional<CopyExecutionResult>
TransferExecutor::settleConflict(const FileSystemPtr& source, const QString& sourcePath,
                                 const FileSystemPtr& target, const QString& targetPath,
                                 TransferContext& context, const CancellationToken& token) {
    CopyConflictStrategy strategy = context.options.strategy;
    // The question is put just when a file is really there. With Ask and a free destination the
    // strategy stays Ask, and the check further down finds nothing to skip.
    if (strategy == CopyConflictStrategy::Ask &&
        TransferScanner::destinationFileExists(*target, targetPath, &context.cache, token)) {
        if (context.options.conflictResolver) {
            // The user is asked with every file before this one copied and shown as copied.
            context.finishStarted();
            strategy = (*context.options.conflictResolver)(CopyConflict{sourcePath, targetPath}, token);
        } else {
            // With nobody to ask, the existing file is kept, as that choice destroys nothing.
            strategy = CopyConflictStrategy::SkipDuplicates;
        }
    }
    // Thrown rather than returned, so that it passes the handlers on the way up and ends the whole
    // run, not just this file.
    if (strategy == CopyConflictStrategy::Cancel)
        throw OperationCanceled();
    if (shouldSkipExistingDestination(strategy, *source, sourcePath, *target, targetPath, &context.cache,
                                      token)) {
        CopyExecutionResult skipped;
        skipped.skippedConflicts = 1;
        return skipped;
    }
    return std::nullopt;
}

// Decides whether an existing destination file stays. A free destination is not skipped under any
// strategy, and OverwriteAll answers without looking, which saves the lookup.
bool TransferExecutor::shouldSkipExistingDestination(CopyConflictStrategy strategy,
                                                     IFileSystem& sourceFileSystem, const QString& sourcePath,
                                                     IFileSystem& targetFileSystem, const QString& targetPath,
                                                     DestinationEntryCache* cache,
                                                     const CancellationToken& token) {
    if (strategy == CopyConflictStrategy::OverwriteAll)
        return false;
    if (!TransferScanner::destinationFileExists(targetFileSystem, targetPath, cache, token))
        return false;
    switch (strategy) {
    case CopyConflictStrategy::SkipDuplicates:
        return true;
    case CopyConflictStrategy::OverwriteOlder: {
        const FileEntry sourceEntry = sourceFileSystem.stat(sourcePath, token);
        const FileEntry targetEntry = targetFileSystem.stat(targetPath, token);
        // When either time is unknown, the two cannot be compared, and the existing file is kept.
        if (!sourceEntry.modified || !targetEntry.modified)
            return true;
        // Instants, not clock readings: a destination written in another time zone
        // or with another UTC offset is judged by when it was written.
        return *targetEntry.modified >= *sourceEntry.modified;
    }
    default:
        return false;
    }
}

} // namespace qb
