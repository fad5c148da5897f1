/*
 * Walks the source trees of the selected items without writing anything, and gathers the files to
 * copy, the directory count and the conflicts at the destination. scan hands each item to
 * scanItem, which checks it with the guard and starts the recursive scanNode; a ScanState carries
 * the results and flags through that recursion. A directory's children come from the prefetch,
 * from a strict listing or, where access is denied, from the plain one, and pass the ignore rules
 * before the walk goes down. Questions about the destination go to the cache first and to the file
 * system when it has no answer.
 */
#include "core/transfers/TransferScanner.h"

#include "core/Exception.h"
#include "core/filesystems/DirectoryPrefetch.h"
#include "core/filesystems/FileSystemException.h"
#include "core/transfers/DestinationEntryCache.h"
#include "core/transfers/TransferPaths.h"
#include "core/transfers/TransferTargetGuard.h"

namespace qb {

namespace {

bool isIgnored(const PathPredicate& ignore, const PathPredicate& destinationIgnore, const QString& sourcePath,
               const QString& destinationPath) {
    // Either rule is enough to leave an entry out, and a null predicate ignores nothing.
    if (destinationIgnore && (*destinationIgnore)(destinationPath))
        return true;
    return ignore && (*ignore)(sourcePath);
}

} // namespace

// Passed by reference through the whole walk of one item. The scan collects as the walk goes,
// while destinationMissing is set on the way down and has to be put back on the way up. The guard
// and the prefetch belong to scan, which outlives every state; prefetch is null when the source is
// not local.
struct TransferScanner::ScanState {
    ProgressSink<TransferScanProgress> progress;
    PathPredicate ignore;
    PathPredicate destinationIgnore;
    TransferTargetGuard& guard;
    DestinationEntryCache cache;
    TransferScan scan;
    // The destination directory being filled does not exist yet, so nothing below it
    // can: the per-file existence questions are skipped for a new tree.
    bool destinationMissing = false;
    // Lists the next directories ahead of the walk, where that pays.
    ChildrenPrefetch* prefetch = nullptr;
};

TransferScan TransferScanner::scan(const FileSystemPtr& sourceFileSystem, const QList<TransferItem>& items,
                                   const FileSystemPtr& targetFileSystem,
                                   const ProgressSink<TransferScanProgress>& progress,
                                   const PathPredicate& ignore, const PathPredicate& destinationIgnore,
                                   const CancellationToken& token) {
    if (!sourceFileSystem)
        throw ArgumentNullException(QStringLiteral("sourceFileSystem"));
    if (!targetFileSystem)
        throw ArgumentNullException(QStringLiteral("targetFileSystem"));
    // One guard serves all items, so each link entered during one item has to be left again before
    // the next begins.
    TransferTargetGuard guard(true);
    // A local disk answers listings in parallel; a remote one serves one at a time.
    std::unique_ptr<ChildrenPrefetch> prefetch;
    if (sourceFileSystem->capabilities().local)
        prefetch = prefetchChildren(sourceFileSystem, targetFileSystem, token);
    QList<TransferScan> scans;
    scans.reserve(items.size());
    for (const TransferItem& item : items) {
        token.throwIfCancelled();
        scans.append(scanItem(*sourceFileSystem, item, *targetFileSystem, progress, ignore, destinationIgnore,
                              guard, prefetch.get(), token));
    }
    // A single item's scan is moved out whole, which spares copying its lists through concat.
    if (scans.size() == 1)
        return std::move(scans.front());
    return TransferScan::concat(scans);
}

TransferScan TransferScanner::scanItem(IFileSystem& sourceFileSystem, const TransferItem& item,
                                       IFileSystem& targetFileSystem,
                                       const ProgressSink<TransferScanProgress>& progress,
                                       const PathPredicate& ignore, const PathPredicate& destinationIgnore,
                                       TransferTargetGuard& guard, ChildrenPrefetch* prefetch,
                                       const CancellationToken& token) {
    // The values follow the member order of ScanState. Cache and results start empty for every
    // item, while guard and prefetch are the shared ones.
    ScanState state{progress, ignore, destinationIgnore, guard, {}, {}, false, prefetch};
    // A problem with the selected item itself ends the whole scan, unlike one found deeper down,
    // which only drops a conflict or a linked directory. An ignored item is not checked, as
    // scanNode returns at once for it.
    if (!isIgnored(ignore, destinationIgnore, item.entry.path, item.destinationPath)) {
        if (auto problem = guard.findProblem(sourceFileSystem, item.entry.path, item.entry, targetFileSystem,
                                             item.destinationPath, token))
            throw *problem;
    }
    scanNode(sourceFileSystem, item.entry.path, targetFileSystem, item.destinationPath, item.entry, state,
             token);
    return std::move(state.scan);
}

void TransferScanner::scanNode(IFileSystem& sourceFileSystem, const QString& sourcePath,
                               IFileSystem& targetFileSystem, const QString& destinationPath,
                               std::optional<FileEntry> entry, ScanState& state,
                               const CancellationToken& token) {
    token.throwIfCancelled();
    // Children arrive here already filtered, so this decides about the selected item itself.
    if (isIgnored(state.ignore, state.destinationIgnore, sourcePath, destinationPath))
        return;
    ++state.scan.scannedItems;
    // Reported before the file system is asked anything about this entry, so the display already
    // names it while a slow answer is awaited.
    if (state.progress)
        state.progress(TransferScanProgress{sourcePath, destinationPath});

    // Children carry the entry from their listing, which saves one question per node.
    const bool isDirectory = entry ? entry->isDir() : sourceFileSystem.isDirectory(sourcePath, token);
    if (!isDirectory) {
        // Noted now because entry is filled in below either way, and the guard should get only an
        // entry that came with the call.
        const bool known = entry.has_value();
        if (!known) {
            try {
                entry = sourceFileSystem.stat(sourcePath, token);
            } catch (const OperationCanceled&) {
                throw;
            } catch (const std::exception&) {
                // Only the progress total loses this size; the executor reports the file's
                // own failure when it copies it.
                entry = FileEntry{};
                entry->name = TransferPaths::pathName(sourceFileSystem, sourcePath);
                entry->path = sourcePath;
            }
        }
        // Built in place: a large tree's list holds every file.
        TransferScanItem& item = state.scan.files.emplaceBack();
        // The entry is emptied by this move, so later code reads it from the list instead.
        item.entry = std::move(*entry);
        item.destinationPath = destinationPath;
        // In a new tree the first test settles it: a thousand files below a missing directory cost
        // no look-up at all.
        if (state.destinationMissing ||
            !destinationFileExists(targetFileSystem, destinationPath, &state.cache, token))
            return;
        std::optional<FileEntry> listed;
        if (known)
            listed = state.scan.files.constLast().entry;
        // A pair the guard objects to stays among the files but raises no conflict, so the user is
        // not asked about overwriting it.
        if (!state.guard.findProblem(sourceFileSystem, sourcePath, listed, targetFileSystem, destinationPath,
                                     token))
            state.scan.conflicts.append(CopyConflict{sourcePath, destinationPath});
        return;
    }

    // Kept so that both ways out can restore it; otherwise a missing directory would make its
    // siblings look missing too and hide their conflicts.
    const bool parentMissing = state.destinationMissing;
    // A file stands where the directory should go. That makes one conflict for the whole
    // directory, and nothing below it is walked or counted.
    if (!parentMissing && destinationFileExists(targetFileSystem, destinationPath, &state.cache, token)) {
        state.scan.conflicts.append(CopyConflict{sourcePath, destinationPath});
        // The listing was announced by the parent, so it is taken and dropped even though the walk
        // turns back here.
        if (state.prefetch) {
            try {
                state.prefetch->take(sourcePath);
            } catch (const std::exception&) {
                // A listing made ahead for a directory the walk does not enter: its
                // failure concerns nothing the scan reports.
            }
        }
        return;
    }
    bool entered = false;
    // Only links that counted as a directory above get here; the others were handled as files.
    if (TransferPaths::isSymlink(sourceFileSystem, sourcePath, entry, token)) {
        const LinkExpansion expansion =
            state.guard.enterLink(sourceFileSystem, sourcePath, targetFileSystem, destinationPath, token);
        // The link is not followed: it has been counted as visited, but adds no directory and no
        // files.
        if (expansion.problem)
            return;
        // Remembers whether leaveLink is owed, since an expansion can come back without having
        // entered anything.
        entered = expansion.entered;
    }
    // From here on the missing flag and the link have to be undone however the walk ends,
    // including a cancellation deep inside.
    try {
        ++state.scan.directories;
        CopyChildren children;
        try {
            std::optional<CopyChildren> listed;
            if (state.prefetch)
                listed = state.prefetch->take(sourcePath);
            // Nothing handed over means that the walk has to list this directory itself, as it
            // does whenever there is no prefetch.
            if (listed) {
                children = std::move(*listed);
                // The prefetch lists without predicates, so the ignore rules are applied now, on
                // the walk's own thread.
                applyPredicates(children, state.ignore, state.destinationIgnore);
            } else {
                children =
                    copyChildrenOf(sourceFileSystem.listForTransfer(sourcePath, token), targetFileSystem,
                                   destinationPath, state.ignore, state.destinationIgnore);
            }
        } catch (const FileSystemException& error) {
            // An unreadable directory is the executor's failure to report; the scan goes
            // on with what the plain listing shows, as the panel does.
            if (error.kind() != FileSystemExceptionKind::AccessDenied)
                throw;
            children.kept = listCopyChildren(sourceFileSystem, sourcePath, targetFileSystem, destinationPath,
                                             state.ignore, state.destinationIgnore, token);
        }
        // Asked once per directory on behalf of all its children. Below a missing parent the
        // answer is known, and a directory without children needs none, so neither costs a
        // look-up.
        state.destinationMissing =
            parentMissing || ((!children.kept.isEmpty() || !children.unlisted.isEmpty()) &&
                              !destinationExists(targetFileSystem, destinationPath, &state.cache, token));
        // Entries the listing could not describe are visited, so that the preparation
        // counts them; the executor reports each as a failure.
        for (const UnlistedItem& unlisted : children.unlisted) {
            token.throwIfCancelled();
            ++state.scan.scannedItems;
            report(state.progress, TransferScanProgress{unlisted.entry.path, unlisted.destinationPath});
        }
        // Announced before the first child is walked, so that later directories can be listed
        // while earlier ones are being scanned. The order is the one in which the walk will take
        // them.
        if (state.prefetch) {
            QList<std::pair<QString, QString>> ahead;
            for (const TransferItem& child : std::as_const(children.kept)) {
                // Linked directories go through the guard first, so only plain ones.
                if (child.entry.fileType == FileType::Directory)
                    ahead.append({child.entry.path, child.destinationPath});
            }
            state.prefetch->announce(ahead);
        }
        for (TransferItem& child : children.kept) {
            // Copied because the entry is moved into the same call: scanNode holds the path by
            // reference and would otherwise see it emptied.
            const QString childPath = child.entry.path;
            scanNode(sourceFileSystem, childPath, targetFileSystem, child.destinationPath,
                     std::move(child.entry), state, token);
        }
    } catch (...) {
        // The same clean-up as on the normal way out. The guard is shared by the run, so a link
        // left open here would stay entered.
        state.destinationMissing = parentMissing;
        if (entered)
            state.guard.leaveLink();
        throw;
    }
    state.destinationMissing = parentMissing;
    if (entered)
        state.guard.leaveLink();
}

std::unique_ptr<TransferScanner::ChildrenPrefetch>
TransferScanner::prefetchChildren(FileSystemPtr source, FileSystemPtr target,
                                  const CancellationToken& token) {
    // The threads also join each child's destination path, so the walk is left with the
    // ignore rules and its own records.
    return std::make_unique<ChildrenPrefetch>(
        [source = std::move(source), target = std::move(target)](
            const QString& directory, const QString& destination, const CancellationToken& listing) {
            // Uses the token handed to this listing rather than the one of the scan. The lambda
            // keeps its own pointers to both file systems, so they stay alive while a listing
            // runs.
            return copyChildrenOf(source->listForTransfer(directory, listing), *target, destination, {}, {});
        },
        token, prefetchWindow);
}

// True when something other than a directory is there. Asks the cache, then tryStat, then exists
// together with isDirectory, going on to the next only when the one before gave no answer.
bool TransferScanner::destinationFileExists(IFileSystem& fileSystem, const QString& path,
                                            DestinationEntryCache* cache, const CancellationToken& token) {
    if (cache) {
        const DestinationCacheAnswer answer = cache->entryFor(fileSystem, path, token);
        // Answered without an entry means the path is known to be missing, which differs from a
        // cache that cannot tell.
        if (answer.answered)
            return answer.entry && !answer.entry->isDir();
    }
    try {
        const auto found = fileSystem.tryStat(path, token);
        return found && !found->isDir();
    } catch (const OperationCanceled&) {
        throw;
    } catch (const std::exception&) {
        // Some servers cannot stat every path; the plain questions below decide.
    }
    try {
        return fileSystem.exists(path, token) && !fileSystem.isDirectory(path, token);
    } catch (const FileSystemException& error) {
        // The path can vanish between the two questions, and a file that has gone is no conflict.
        // Other failures are passed on, so an unknown state is not taken for a free destination.
        if (error.kind() == FileSystemExceptionKind::NotFound)
            return false;
        throw;
    }
}

// Unlike destinationFileExists, this counts a directory as present, and it lets a failing exists
// call reach the caller.
bool TransferScanner::destinationExists(IFileSystem& fileSystem, const QString& path,
                                        DestinationEntryCache* cache, const CancellationToken& token) {
    if (cache) {
        const DestinationCacheAnswer answer = cache->entryFor(fileSystem, path, token);
        if (answer.answered)
            return answer.entry.has_value();
    }
    return fileSystem.exists(path, token);
}

// A path the cache knows to be missing counts as no directory, without asking the file system.
bool TransferScanner::destinationIsDirectory(IFileSystem& fileSystem, const QString& path,
                                             DestinationEntryCache* cache, const CancellationToken& token) {
    if (cache) {
        const DestinationCacheAnswer answer = cache->entryFor(fileSystem, path, token);
        if (answer.answered)
            return answer.entry && answer.entry->isDir();
    }
    return fileSystem.isDirectory(path, token);
}

// Lists and filters in one call on the caller's thread. A listing that fails throws from here;
// there is no fallback to the plain listing as in scanNode.
CopyChildren
TransferScanner::strictCopyChildren(IFileSystem& sourceFileSystem, const QString& sourceDirectory,
                                    IFileSystem& destinationFileSystem, const QString& destinationDirectory,
                                    const PathPredicate& ignore, const PathPredicate& destinationIgnore,
                                    const CancellationToken& token) {
    return copyChildrenOf(sourceFileSystem.listForTransfer(sourceDirectory, token), destinationFileSystem,
                          destinationDirectory, ignore, destinationIgnore);
}

void TransferScanner::applyPredicates(CopyChildren& children, const PathPredicate& ignore,
                                      const PathPredicate& destinationIgnore) {
    // Without rules nothing can drop out, so the children are left untouched.
    if (!ignore && !destinationIgnore)
        return;
    const qsizetype before = children.kept.size() + children.unlisted.size();
    children.kept.removeIf([&](const TransferItem& child) {
        return isIgnored(ignore, destinationIgnore, child.entry.path, child.destinationPath);
    });
    children.unlisted.removeIf([&](const UnlistedItem& child) {
        return isIgnored(ignore, destinationIgnore, child.entry.path, child.destinationPath);
    });
    // Adds to what was already counted: 8 kept and 2 unlisted shrinking to 7 and 1 give 10 - 7 - 1
    // = 2 more ignored.
    children.ignored += before - children.kept.size() - children.unlisted.size();
}

CopyChildren TransferScanner::copyChildrenOf(StrictListing listing, IFileSystem& destinationFileSystem,
                                             const QString& destinationDirectory, const PathPredicate& ignore,
                                             const PathPredicate& destinationIgnore) {
    CopyChildren children;
    // Recorded before filtering, so that an empty directory can be told from one whose children
    // were all ignored.
    children.listedAny = !listing.entries.isEmpty() || !listing.unlisted.isEmpty();
    // Both sizes are read here because the entries are moved away by the next step.
    const qsizetype listed = listing.entries.size() + listing.unlisted.size();
    children.kept = filterChildren(std::move(listing.entries), destinationFileSystem, destinationDirectory,
                                   ignore, destinationIgnore);
    for (UnlistedEntry& entry : listing.unlisted) {
        // Joined before the entry is moved into the result, as its name is needed for the path and
        // the path for the destination rule.
        QString destination = destinationFileSystem.join(destinationDirectory, {entry.name});
        if (isIgnored(ignore, destinationIgnore, entry.path, destination))
            continue;
        children.unlisted.append(UnlistedItem{std::move(entry), std::move(destination)});
    }
    // Whatever was listed but ended up in neither list was ignored: 5 entries and 1 unlisted, with
    // 4 and 0 left, give 2.
    children.ignored = listed - children.kept.size() - children.unlisted.size();
    return children;
}

QList<TransferItem>
TransferScanner::listCopyChildren(IFileSystem& sourceFileSystem, const QString& sourceDirectory,
                                  IFileSystem& destinationFileSystem, const QString& destinationDirectory,
                                  const PathPredicate& ignore, const PathPredicate& destinationIgnore,
                                  const CancellationToken& token) {
    // This listing yields entries alone, so children that could not be described do not show up
    // separately as they do in a strict listing.
    return filterChildren(sourceFileSystem.list(sourceDirectory, true, token), destinationFileSystem,
                          destinationDirectory, ignore, destinationIgnore);
}

// Takes the children by value so that each kept entry can be moved into its item instead of
// copied; the order of the listing is preserved.
QList<TransferItem> TransferScanner::filterChildren(QList<FileEntry> children,
                                                    IFileSystem& destinationFileSystem,
                                                    const QString& destinationDirectory,
                                                    const PathPredicate& ignore,
                                                    const PathPredicate& destinationIgnore) {
    QList<TransferItem> kept;
    kept.reserve(children.size());
    // One list for every join: a hundred thousand children make no list each.
    QStringList names{QString()};
    for (FileEntry& child : children) {
        names[0] = child.name;
        QString destination = destinationFileSystem.join(destinationDirectory, names);
        // The destination is joined first because its rule judges the full target path, and the
        // child is still intact here, as only kept ones are moved.
        if ((ignore && (*ignore)(child.path)) || (destinationIgnore && (*destinationIgnore)(destination)))
            continue;
        kept.append(TransferItem{std::move(child), std::move(destination)});
    }
    return kept;
}

} // namespace qb
