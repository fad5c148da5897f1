// TransferExecutor: copying one entry (linked directories, files; a directory's walk is
// shared with moving), the copy path of a file, minification and modification times.

#include "core/Exception.h"
#include "core/archives/ArchiveWorkDirectory.h"
#include "core/filesystems/FileSystemException.h"
#include "core/filesystems/ILanFileSystem.h"
#include "core/filesystems/LocalFileIo.h"
#include "core/filesystems/LocalFileSystem.h"
#include "core/minification/FileMinifierCatalog.h"
#include "core/minification/IFileMinifier.h"
#include "core/transfers/IExactModifiedTimeFileSystem.h"
#include "core/transfers/TransferExecutor.h"
#include "core/transfers/TransferExecutorContext.h"
#include "core/transfers/TransferPaths.h"
#include "core/transfers/TransferScanner.h"

#include <QScopeGuard>

namespace qb {

namespace {

// Copies a single entry and records how it went. copyNode sends a directory behind a link through
// the link guard, a plain directory to the shared walk and everything else to copyFile, which
// settles conflicts, then copies or minifies, then carries over the modification time. The bytes
// travel by the first way that fits the two file systems. Small local files can instead be begun
// early through startCopy and are finished in order through the queue in the context. Cancellation
// always leaves as an exception, while most other errors become failed results or warnings.
bool isLocal(const IFileSystem& fileSystem) {
    return fileSystem.capabilities().local;
}

// Result for one file written as it was: nothing in the first three fields, one in the last. A
// minified file fills the first three and leaves the last at zero.
const MinificationTotals unchangedTotals{0, 0, 0, 1};

QString sizeReason() {
    return QStringLiteral("file larger than %1 bytes").arg(TransferExecutor::minificationLimit);
}

// Writing a minified file reports progress in bytes of the source, which is what the
// progress display counts.
ProgressSink<BytesProgress> sourceBytesProgress(const ProgressSink<BytesProgress>& inner, qint64 sourceLength,
                                                qint64 outputLength) {
    // With a source of 1000 bytes and an output of 400, 100 bytes written are reported as 250 of
    // 1000. The sink calls inner unchecked, so it must only be built around a sink that is set.
    return [inner, sourceLength, outputLength](const BytesProgress& written) {
        // An empty output would divide by zero below, so any report about it counts as the whole
        // source.
        if (outputLength == 0) {
            inner(BytesProgress{sourceLength, sourceLength});
            return;
        }
        // The product of two 64-bit lengths can exceed 64 bits, so it is formed in 128 bits and
        // narrowed only after the division.
        inner(BytesProgress{qint64((__int128(written.transferred) * sourceLength) / outputLength),
                            sourceLength});
    };
}

constexpr const char* relayPrefix = "QuillBarrow-copy-";

// One leg of a copy that passes through a local file, on the file's one progress bar:
// the download fills the first half, the upload the rest, so the bar never goes back.
ProgressSink<BytesProgress> relayLegProgress(const ProgressSink<BytesProgress>& inner, bool secondLeg) {
    // An empty sink stays empty, so the file systems see that nobody listens.
    if (!inner)
        return {};
    return [inner, secondLeg](const BytesProgress& value) {
        // Halves are rounded down, and the second leg subtracts its half to make up the odd byte.
        // For 101 bytes the first leg ends at 50, the second starts at 0 - 0 + 50 = 50 and ends at
        // 101 - 50 + 50 = 101.
        const qint64 half = value.transferred / 2;
        inner(BytesProgress{secondLeg ? value.transferred - half + value.total / 2 : half, value.total});
    };
}

// A file between two file systems that are not local (two servers, an archive and a
// server): the source's own streaming download fills a file in a private folder (0700,
// this user's) of the temporary directory, and the local file system's copy hands that
// file to the target, through the target's upload of a local file. Memory holds a
// transfer buffer, never the file; the disk holds one extra copy for as long as the
// copy runs. The folder goes after success, failure and cancellation alike.
void relayThroughLocalFile(ILocalFileTransferFileSystem& source, const QString& sourcePath,
                           const FileSystemPtr& target, const QString& targetPath,
                           const ProgressSink<BytesProgress>& progress, const CancellationToken& token) {
    const QString prefix = QString::fromLatin1(relayPrefix);
    const QString folder = ArchiveWorkDirectory::create(prefix);
    // Set up directly after the folder exists, so that a throw from either leg still removes it.
    // It refers to the folder variable, which is declared earlier and therefore outlives it.
    const auto removeFolder = qScopeGuard([&folder] { ArchiveWorkDirectory::remove(folder); });
    const QString relay = LocalFileIo::childPath(folder, ArchiveWorkDirectory::newName(prefix));
    source.downloadToLocalFile(sourcePath, relay, relayLegProgress(progress, false), token);
    // A cancellation that arrives as the download ends stops here, before anything is sent to the
    // target.
    token.throwIfCancelled();
    LocalFileSystem().copy(relay, target, targetPath, relayLegProgress(progress, true), token);
}

} // namespace

CopyExecutionResult TransferExecutor::copyNode(const FileSystemPtr& source, const QString& sourcePath,
                                               const FileSystemPtr& target, const QString& targetPath,
                                               const std::optional<FileEntry>& entry, bool isDirectory,
                                               TransferContext& context, const CancellationToken& token) {
    if (!isDirectory)
        return copyFile(source, sourcePath, entry, target, targetPath, context, token);
    // This test has to come before the walk: a linked directory may only be entered through the
    // guard in copyLinkedDirectory.
    if (TransferPaths::isSymlink(*source, sourcePath, entry, token))
        return copyLinkedDirectory(source, sourcePath, target, targetPath, context, token);
    return transferDirectory(TransferOperation::Copy, source, sourcePath, target, targetPath, context, token);
}

// Turns an item the listing could not give into an ordinary failure with the listing's own reason.
// Moving uses it too, for such items that are not local links.
CopyExecutionResult TransferExecutor::unlistedFailure(const UnlistedItem& unlisted,
                                                      TransferContext& context) {
    return context.failedResult(unlisted.entry.path, unlisted.destinationPath, unlisted.entry.reason);
}

CopyExecutionResult TransferExecutor::copyLinkedDirectory(const FileSystemPtr& source,
                                                          const QString& sourcePath,
                                                          const FileSystemPtr& target,
                                                          const QString& targetPath, TransferContext& context,
                                                          const CancellationToken& token) {
    // The guard is asked before the link is followed. It answers with a problem, which becomes
    // this entry's failure without a walk, or says through entered whether a matching leaveLink is
    // owed.
    const LinkExpansion expansion = context.guard.enterLink(*source, sourcePath, *target, targetPath, token);
    if (expansion.problem)
        return context.failedResult(sourcePath, targetPath, expansion.problem->message());
    CopyExecutionResult result;
    // The walk can throw, on cancellation for instance, and the guard must be left on that way as
    // well. Both ways out call leaveLink once, and only if the link was entered.
    try {
        result = transferDirectory(TransferOperation::Copy, source, sourcePath, target, targetPath, context,
                                   token);
    } catch (...) {
        if (expansion.entered)
            context.guard.leaveLink();
        throw;
    }
    if (expansion.entered)
        context.guard.leaveLink();
    return result;
}

CopyExecutionResult TransferExecutor::copyFile(const FileSystemPtr& source, const QString& sourcePath,
                                               const std::optional<FileEntry>& entry,
                                               const FileSystemPtr& target, const QString& targetPath,
                                               TransferContext& context, const CancellationToken& token) {
    try {
        // A value means that the conflict rules have already decided the outcome, so nothing is
        // written and that outcome is the result.
        if (auto decided = resolveAndMaybeSkip(source, sourcePath, target, targetPath, context, token))
            return *decided;
        std::shared_ptr<const IFileMinifier> minifier;
        if (context.options.minifiers)
            minifier = context.options.minifiers->find(TransferPaths::pathName(*source, sourcePath));
        MinificationTotals totals;
        // Its byte reports come after those of the files started before it.
        context.finishStarted();
        if (minifier)
            totals =
                copyMinifiedFile(*minifier, source, sourcePath, entry, target, targetPath, context, token);
        else
            copyKnownFile(source, sourcePath, target, targetPath, context.options.targetFolder,
                          context.fileProgress(sourcePath), token);
        // Marked only after the copy succeeded, so the cache never lists a file whose copy failed.
        context.cache.markFile(*target, targetPath);
        // The time comes after the contents, since writing them would set a new one. A failure
        // here only warns; the file still counts as copied.
        if (context.options.preserveModifiedTime)
            copyModifiedTime(*source, sourcePath, entry, *target, targetPath, context, token);
        CopyExecutionResult result = changedResult(1, 0);
        result.minification = totals;
        return result;
    } catch (const OperationCanceled&) {
        // Cancellation and a lost target folder concern the whole transfer, so they pass through.
        // Other errors belong to this file alone and become its failed result, which lets the
        // remaining files go on.
        throw;
    } catch (const TransferTargetFolderException&) {
        throw;
    } catch (const std::exception& error) {
        return context.failedResult(sourcePath, targetPath, error);
    }
}

// Wraps copyFileBytes with the checks on the target folder. They apply only when such a folder is
// given and the target is local; otherwise the bytes are copied directly.
void TransferExecutor::copyKnownFile(const FileSystemPtr& source, const QString& sourcePath,
                                     const FileSystemPtr& target, const QString& targetPath,
                                     const std::optional<TransferTargetFolder>& targetFolder,
                                     const ProgressSink<BytesProgress>& progress,
                                     const CancellationToken& token) {
    if (!targetFolder || !isLocal(*target)) {
        copyFileBytes(source, sourcePath, target, targetPath, progress, token);
        return;
    }
    // Every way of copying writes a local target atomically, which would make its missing
    // parents: a volume gone meanwhile would get them made again on the disk beneath.
    requireLocalTargetFolder(*targetFolder);
    // Must stay alive during the copy, since its scope is what keeps missing parents from being
    // created.
    const LocalFileSystem::ExistingParentsOnly existingParents;
    try {
        copyFileBytes(source, sourcePath, target, targetPath, progress, token);
    } catch (const OperationCanceled&) {
        throw;
    } catch (const std::exception&) {
        // If the folder has gone during the copy, this check throws and its exception replaces the
        // file's error, which ends the transfer instead of failing file after file. If the folder
        // is still there, the original error goes on.
        requireLocalTargetFolder(*targetFolder);
        throw;
    }
}

// Picks the way by capability, and the order matters. A local source does its own copy, a download
// goes straight into a local target, a LAN source writes to a target that is not local, and only
// then does the detour through a local file apply. A source that offers both the download and the
// LAN copy thus uses the LAN copy between servers.
void TransferExecutor::copyFileBytes(const FileSystemPtr& source, const QString& sourcePath,
                                     const FileSystemPtr& target, const QString& targetPath,
                                     const ProgressSink<BytesProgress>& progress,
                                     const CancellationToken& token) {
    if (isLocal(*source)) {
        source->copy(sourcePath, target, targetPath, progress, token);
        return;
    }
    auto* direct = dynamic_cast<ILocalFileTransferFileSystem*>(source.get());
    if (direct && isLocal(*target)) {
        direct->downloadToLocalFile(sourcePath, targetPath, progress, token);
        return;
    }
    if (auto* lan = dynamic_cast<ILanFileSystem*>(source.get()); lan && !isLocal(*target)) {
        lan->copyFileTo(sourcePath, *target, targetPath, progress, token);
        return;
    }
    if (direct) {
        relayThroughLocalFile(*direct, sourcePath, target, targetPath, progress, token);
        return;
    }
    // A source that offers nothing but whole reads.
    const QByteArray bytes = source->readFile(sourcePath, progress, token);
    // The reading has already reported the whole file, so the writing gets an empty sink and the
    // bar does not run twice.
    LocalFileSystem::writeCopy(*target, targetPath, bytes, {}, token);
}

MinificationTotals TransferExecutor::copyMinifiedFile(const IFileMinifier& minifier,
                                                      const FileSystemPtr& source, const QString& sourcePath,
                                                      const std::optional<FileEntry>& entry,
                                                      const FileSystemPtr& target, const QString& targetPath,
                                                      TransferContext& context,
                                                      const CancellationToken& token) {
    const ProgressSink<BytesProgress> progress = context.fileProgress(sourcePath);
    // The listed size spares reading a file that is too large to minify; it is copied by the usual
    // ways, without being held in memory here.
    if (entry && entry->size > minificationLimit) {
        copyKnownFile(source, sourcePath, target, targetPath, context.options.targetFolder, progress, token);
        context.notMinified(sourcePath, targetPath, sizeReason());
        return unchangedTotals;
    }
    const bool local = isLocal(*source);
    // Only one half of the work drives the bar: the reading for a source that is not local, the
    // writing for a local one.
    const QByteArray original =
        source->readFile(sourcePath, local ? ProgressSink<BytesProgress>{} : progress, token);
    std::optional<QString> refusal;
    QByteArray output;
    // Checked again on the bytes read, because there may be no entry or the file may have grown
    // since it was listed.
    if (original.size() > minificationLimit) {
        refusal = sizeReason();
    } else {
        try {
            const MinifyResult minified = minifier.minify(original);
            if (minified.isMinified())
                output = *minified.content;
            else
                refusal = minified.refusal.value_or(QString());
        } catch (const OperationCanceled&) {
            throw;
        } catch (const std::exception& error) {
            // A minifier that fails does not fail the copy: the original bytes are written and the
            // reason is logged.
            refusal = minifier.name() + QStringLiteral(" minifier failed: ") + errorMessage(error);
        }
        token.throwIfCancelled();
    }
    // Whether a refusal is present decides here, not its text.
    const QByteArray& bytes = refusal ? original : output;
    const qint64 sourceLength = original.size();
    std::optional<LocalFileSystem::ExistingParentsOnly> existingParents;
    if (context.writesBelowTargetFolder(*target)) {
        requireLocalTargetFolder(*context.options.targetFolder);
        // Held in an optional outside the block so that it lasts through the write below.
        existingParents.emplace();
    }
    LocalFileSystem::writeCopy(*target, targetPath, bytes,
                               local && progress ? sourceBytesProgress(progress, sourceLength, bytes.size())
                                                 : ProgressSink<BytesProgress>{},
                               token);
    report(progress, BytesProgress{sourceLength, sourceLength});
    if (refusal) {
        context.notMinified(sourcePath, targetPath, *refusal);
        return unchangedTotals;
    }
    // A file minified from 1000 to 400 bytes gives 1, 1000, 400, 0.
    return MinificationTotals{1, sourceLength, qint64(bytes.size()), 0};
}

// Returns false when the file is not taken on and must go the ordinary way. True means that it is
// queued, even if its conflict was settled without a copy or settling failed.
bool TransferExecutor::startCopy(const FileSystemPtr& source, const TransferItem& child,
                                 const FileSystemPtr& target, TransferContext& context,
                                 const CancellationToken& token) {
    const FileEntry& entry = child.entry;
    if (entry.fileType != FileType::File || entry.size > OverlappedCopies::smallFileLimit ||
        !isLocal(*source) || !isLocal(*target))
        return false;
    const QString& sourcePath = entry.path;
    const QString& targetPath = child.destinationPath;
    if (context.isIgnored(sourcePath, targetPath))
        return false;
    if (context.options.minifiers &&
        context.options.minifiers->find(TransferPaths::pathName(*source, sourcePath)))
        return false;
    token.throwIfCancelled();
    TransferContext::StartedCopy copy{target,       sourcePath, targetPath, std::nullopt,
                                      std::nullopt, nullptr,    nullptr};
    try {
        // Settled here, before the task starts, so the task itself only copies and sets the time.
        copy.settled = settleConflict(source, sourcePath, target, targetPath, context, token);
    } catch (const OperationCanceled&) {
        throw;
    } catch (const std::exception& error) {
        // Logged in its turn, after the files before it.
        copy.failure = errorMessage(error);
    }
    if (!copy.settled && !copy.failure) {
        // Shared by the queue entry and the task, so it lives until both are done with it.
        auto outcome = std::make_shared<TransferContext::StartedCopy::Outcome>();
        copy.outcome = outcome;
        ProgressSink<BytesProgress> reports;
        if (context.progress)
            reports = [outcome](const BytesProgress& value) { outcome->reports.push_back(value); };
        // These options are copied out first, so the task works on its own copies and does not
        // touch the context.
        const bool keepTime = context.options.preserveModifiedTime;
        const std::optional<TransferTargetFolder> targetFolder = context.options.targetFolder;
        copy.ticket = context.overlapped().start(
            [=] {
                copyKnownFile(source, sourcePath, target, targetPath, targetFolder, reports, token);
                if (keepTime)
                    outcome->timeFailure =
                        modifiedTimeFailure(*source, sourcePath, entry, *target, targetPath, token);
            },
            target->parent(targetPath));
    }
    // Settled and failed files are queued too, which keeps results and log entries in the order of
    // the files.
    context.started.push_back(std::move(copy));
    context.finishStarted(OverlappedCopies::keep(context.started.size()));
    return true;
}

void TransferExecutor::copyModifiedTime(IFileSystem& source, const QString& sourcePath,
                                        const std::optional<FileEntry>& entry, IFileSystem& target,
                                        const QString& targetPath, TransferContext& context,
                                        const CancellationToken& token) {
    if (const auto failure = modifiedTimeFailure(source, sourcePath, entry, target, targetPath, token))
        context.warning(QStringLiteral("modification time not copied"), sourcePath, targetPath, *failure);
}

// Returns the error text, or nothing on success and also when no time is known. It leaves the
// warning to the caller, so a task can run it without the context.
std::optional<QString> TransferExecutor::modifiedTimeFailure(IFileSystem& source, const QString& sourcePath,
                                                             const std::optional<FileEntry>& entry,
                                                             IFileSystem& target, const QString& targetPath,
                                                             const CancellationToken& token) {
    std::optional<QDateTime> time;
    // A local source skips the listed time and is asked through stat. Others try the exact time,
    // then the listed one, and stat only when both are missing.
    if (!isLocal(source)) {
        if (auto* exact = dynamic_cast<IExactModifiedTimeFileSystem*>(&source)) {
            try {
                time = exact->exactModifiedTime(sourcePath, token);
            } catch (const OperationCanceled&) {
                throw;
            } catch (const std::exception&) {
                // The listed time below serves; it is only less precise.
                time.reset();
            }
        }
        if (!time && entry)
            time = entry->modified;
    }
    if (!time) {
        try {
            time = source.stat(sourcePath, token).modified;
        } catch (const OperationCanceled&) {
            throw;
        } catch (const std::exception& error) {
            return errorMessage(error);
        }
    }
    if (!time)
        return std::nullopt;
    try {
        target.setModifiedTime(targetPath, *time, token);
    } catch (const OperationCanceled&) {
        throw;
    } catch (const std::exception& error) {
        return errorMessage(error);
    }
    return std::nullopt;
}

} // namespace qb
