// Reading, writing, uploading, downloading and copying for SftpFileSystem, with the
// retry loop that survives time-outs and dropped connections without repeating a
// transfer that in fact completed.

#include "core/filesystems/FileSystemException.h"
#include "core/filesystems/LocalFileIo.h"
#include "core/filesystems/LocalFileSystem.h"
#include "core/filesystems/LocalPath.h"
#include "network/PosixPath.h"
#include "network/RemoteExceptions.h"
#include "network/sftp/SftpErrors.h"
#include "network/sftp/SftpFileSystem.h"
#include "network/sftp/SshExceptions.h"
#include "network/sftp/TimeoutScope.h"

#include <QBuffer>
#include <QFile>
#include <QFileInfo>

#include <unistd.h>

namespace qb {

// Moves file contents between the server, memory and local files, with retries for whole
// transfers. An upload first picks its target: an existing regular file is replaced through a
// hidden sibling that is written, checked, given the old mode and then renamed over it, while
// other targets are written directly. A download fills the temporary file supplied by
// writeAtomically. After an error the completion checks compare sizes on both sides to tell
// whether the transfer had finished anyway. Each attempt fetches its connection and opens its
// source again, and cleanup uses its own time limit because the caller's token may be cancelled.
void SftpFileSystem::runTransferWithTimeoutRetries(const RemoteTransferLoop::Attempt& attempt,
                                                   const RemoteTransferLoop::CompletionCheck& completionCheck,
                                                   const CancellationToken& token) {
    transferLoop_.run(transferOptions(), attempt, completionCheck, token);
}

// Judges an upload after an error in three ways. A missing file is Incomplete, a size that cannot
// be read is Unknown, and a size that was read goes to the transfer loop along with the check of
// the contents. Keeping Unknown apart matters, as a lost connection says nothing about the file.
TransferCompletion SftpFileSystem::remoteCompletion(const QString& path, qint64 expectedSize,
                                                    const RemoteTransferLoop::Verification& verification,
                                                    const CancellationToken& token) {
    const QString normalized = normalizePath(path);
    qint64 size = 0;
    try {
        // Uses stat and not lstat, because an upload may have written through a link and the size
        // of the file behind it is what counts.
        size = ensureConnected(token)->stat(normalized, token).size;
    } catch (const OperationCanceled&) {
        // Cancellation is let through before the catch-all below, which would turn it into Unknown
        // and let the retry loop carry on.
        throw;
    } catch (...) {
        const std::exception_ptr error = std::current_exception();
        if (SftpErrors::isMissingPathError(error)) {
            log(QStringLiteral("[local] remote file %1 missing after error").arg(normalized));
            return TransferCompletion::Incomplete;
        }
        log(QStringLiteral("[local] could not read remote size of %1: %2")
                .arg(normalized, SftpErrors::errorMessage(error)));
        return TransferCompletion::Unknown;
    }
    return transferLoop_.completionOfSize(normalized, size, expectedSize, verification);
}

// An empty result means that the size could not be found out, whatever the reason, so callers must
// not read it as zero.
std::optional<qint64> SftpFileSystem::remoteFileSize(const QString& path, const CancellationToken& token) {
    try {
        return ensureConnected(token)->stat(normalizePath(path), token).size;
    } catch (const OperationCanceled&) {
        throw;
    } catch (...) {
        log(QStringLiteral("[local] could not read remote size of %1: %2")
                .arg(path, SftpErrors::errorMessage(std::current_exception())));
        return std::nullopt;
    }
}

// Deletes what a cancelled upload wrote. It needs a fresh time limit, since the caller's token is
// already cancelled, and it does not throw, so the caller can pass the cancellation on.
void SftpFileSystem::cleanupCancelledRemoteFile(const QString& normalizedPath) {
    CancellationSource limit;
    limit.cancelAfter(cleanupTimeLimit());
    try {
        // The channel may still be in the middle of the transfer.
        disconnect();
        connectionForCleanup(limit.token())->deleteFile(normalizedPath, limit.token());
    } catch (...) {
        // What is left is a partial copy the next upload replaces; the cancellation the
        // caller passes on matters more than this failure.
    }
}

// Gives a random hidden name in the same directory as the path, so that a later rename need not
// cross to another file system. For "/d/a.txt" the result looks like "/d/.a.txt.", 16 hex digits
// and ".tmp".
QString SftpFileSystem::hiddenSibling(const QString& normalizedPath) {
    // ".name.<16 hex>.tmp" within the 255 bytes a name may have: a longer name keeps as
    // many of its first bytes as fit (a character cut in two keeps its bytes as escapes,
    // which go to the server unchanged).
    constexpr qsizetype room = 255 - 1 - 1 - 16 - 4;
    QByteArray stem = LocalPath::encode(PosixPath::baseName(normalizedPath));
    if (stem.isEmpty())
        stem = "file";
    // Counted in encoded bytes, not characters: the two dots, 16 digits and ".tmp" take 22 of 255
    // and leave 233. A name of 240 bytes loses its last 7, and a shorter one is unchanged.
    stem.truncate(room);
    return PosixPath::join(PosixPath::dirName(normalizedPath),
                           {QLatin1Char('.') + LocalPath::decode(stem) + QLatin1Char('.') +
                            QString::fromLatin1(LocalFileIo::randomHex16()) + QStringLiteral(".tmp")});
}

// Decides where an upload goes and whether it replaces something. Permissions are filled in only
// for an existing regular file, and runUpload reads them only for a replacing target. In the other
// cases the path given is written directly.
SftpFileSystem::UploadTarget SftpFileSystem::uploadTargetFor(const QString& normalizedPath,
                                                             const CancellationToken& token) {
    UploadTarget target{normalizedPath, std::nullopt};
    runWithReconnect(
        [&] {
            // Starts from a clean result, as an attempt that broke off may already have put a
            // resolved link path here.
            target = UploadTarget{normalizedPath, std::nullopt};
            const auto connection = ensureConnected(token);
            const auto existing = [&](const QString& path) {
                return lstatIfPresent(*connection, path, token);
            };
            std::optional<SftpEntryAttributes> found = existing(normalizedPath);
            if (found && found->isSymlink()) {
                // Writing through a link changes what it points to and keeps the link;
                // a link that leads nowhere is written through as before.
                try {
                    // The sibling has to be renamed over the real file; renaming it over the link
                    // would replace the link with a plain file.
                    target.path = connection->normalize(normalizedPath, token);
                } catch (const SftpStatusException&) {
                    return;
                }
                found = existing(target.path);
            }
            // A new file has nothing to protect, and a device or pipe must be written itself
            // rather than swapped for a regular file. The path goes back to the one given, undoing
            // a resolved link.
            if (!found || (found->mode & SftpEntryAttributes::typeMask) != SftpEntryAttributes::regularType) {
                target.path = normalizedPath;
                return;
            }
            // Drops the type bits and keeps the permission and special bits: a mode of octal
            // 100755 becomes 0755, which setPermissions can take.
            target.permissions = quint32(found->mode) & 07777;
        },
        token);
    return target;
}

// Writes the source to the target or to a new sibling. The name goes into "written" before the
// upload starts, so that the caller knows what to remove or inspect even when the upload throws.
QString SftpFileSystem::uploadFrom(ISftpConnection& connection, QIODevice& source, const UploadTarget& target,
                                   QString& written, const ISftpConnection::TransferProgress& progress,
                                   const CancellationToken& token) {
    if (!target.replacing()) {
        written = target.path;
        log(QStringLiteral(">>> SFTP PUT ") + written);
        // No mode is passed here, as there is no earlier file whose mode would have to be kept.
        connection.upload(source, written, std::nullopt, progress, token);
        return written;
    }
    // The sibling is created anew, never opened where a file or link already was, and
    // private until it is complete: the final mode comes with the rename.
    for (int tries = 1;; ++tries) {
        written = hiddenSibling(target.path);
        log(QStringLiteral(">>> SFTP PUT ") + written);
        try {
            // Mode 0600 lets only the owner read the partial copy, even if the file being replaced
            // is private and the server's default is open.
            connection.upload(source, written, 0600, progress, token);
            return written;
        } catch (const SftpStatusException& error) {
            // Only a name already taken leads to another draw. Other errors, and a taken name on
            // the last of siblingNameTries tries, go to the caller.
            if (error.status() != SftpStatusException::fileAlreadyExists || tries == siblingNameTries)
                throw;
            // Not ours: left alone, and the next name is drawn.
            written.clear();
        }
    }
}

// Deletes what it can and leaves in the list only the names that failed, so that a later call can
// try them again. With a, b and c where b fails, the list ends as just b.
void SftpFileSystem::removeSiblings(QStringList& siblings, const CancellationToken& token) {
    // The index moves on only past a name that is kept; after a removal the next name slides into
    // the same place.
    for (qsizetype i = 0; i < siblings.size();) {
        try {
            connectionForCleanup(token)->deleteFile(siblings[i], token);
        } catch (const SftpStatusException& error) {
            // A sibling that is already gone counts as removed. This happens after a cancellation,
            // when cleanupCancelledRemoteFile has deleted it before the general cleanup runs.
            if (!SftpErrors::isMissingPathError(error)) {
                ++i;
                continue;
            }
        } catch (...) {
            // Cancellation is swallowed here too, which is why a caller that passes the user's
            // token has to check it afterwards.
            ++i;
            continue;
        }
        siblings.removeAt(i);
    }
}

// Prefers the single replacing rename, during which the target name stays in use. Only without it
// does the work go to renameCore, which can move the old file aside and put it back.
void SftpFileSystem::replaceWithSibling(const QString& sibling, const QString& target,
                                        const CancellationToken& token) {
    log(QStringLiteral(">>> SFTP RENAME %1 %2").arg(sibling, target));
    const auto connection = ensureConnected(token);
    if (connection->canRenameReplacing()) {
        try {
            connection->renameReplacing(sibling, target, token);
            return;
        } catch (const SftpStatusException& error) {
            if (error.status() != SftpStatusException::opUnsupported)
                throw;
        }
    }
    renameCore(sibling, target, token);
}

// Shared frame of writeFile and uploadLocalFile. It picks the target once, runs the attempts, and
// for a replacing target swaps the finished sibling in at the end. Until then the old file is
// untouched, so a failed upload leaves it as it was.
void SftpFileSystem::runUpload(const QString& normalizedPath, const UploadAttempt& attempt,
                               const std::function<TransferCompletion(const QString& written)>& completion,
                               const CancellationToken& token) {
    const UploadTarget target = uploadTargetFor(normalizedPath, token);
    // The sibling of the attempt that ran last; a retry writes a new one, and those of
    // earlier attempts go.
    QString written;
    QStringList earlier;
    // Removes leftover siblings. The flag says whether the latest one goes too: yes after a
    // failure, no after success, when it has become the target file. For a direct target it does
    // nothing, as "written" would then be the target itself.
    const auto cleanUp = [&](bool withLast) {
        if (!target.replacing())
            return;
        if (withLast && !written.isEmpty())
            earlier.append(written);
        // A new limit for each cleanup, since this also runs after the user has cancelled.
        CancellationSource limit;
        limit.cancelAfter(cleanupTimeLimit());
        removeSiblings(earlier, limit.token());
    };
    try {
        runTransferWithTimeoutRetries(
            [&] {
                if (target.replacing() && !written.isEmpty()) {
                    // The name moves to the earlier list and "written" becomes empty in one step,
                    // so a failure before the next name is drawn does not make the completion
                    // check look at the old sibling.
                    earlier.append(std::exchange(written, QString()));
                    removeSiblings(earlier, token);
                    // removeSiblings hides a cancellation, so it is checked here before a new
                    // upload starts.
                    token.throwIfCancelled();
                }
                attempt(target, written);
            },
            [&] { return written.isEmpty() ? TransferCompletion::Incomplete : completion(written); }, token);
        if (target.replacing()) {
            // The swap lies outside the transfer retries: by now the contents are complete, and a
            // dropped connection should repeat only these short requests and not the upload.
            runWithReconnect(
                [&] {
                    // The replacement keeps the mode of the file it replaces (a script stays
                    // executable, a private file private), whatever the server's default.
                    ensureConnected(token)->setPermissions(written, *target.permissions, token);
                    replaceWithSibling(written, target.path, token);
                },
                token);
        }
    } catch (...) {
        // Only hidden siblings go; the user's file was never opened.
        cleanUp(true);
        throw;
    }
    // Gives siblings that could not be deleted between attempts one more try.
    cleanUp(false);
}

// Uploads bytes held in memory. The path passed in serves guard and the verification, while the
// data goes to the name that runUpload and uploadFrom settle on.
void SftpFileSystem::writeFile(const QString& path, const QByteArray& data,
                               const ProgressSink<BytesProgress>& progress, const CancellationToken& token) {
    const QString normalized = normalizePath(path);
    guard(path, [&] {
        runUpload(
            normalized,
            [&](const UploadTarget& target, QString& written) {
                const auto connection = ensureConnected(token);
                // Uses the resolved target path, so for a link it is the directory of the real
                // file that has to exist.
                ensureParentDirectory(*connection, target.path, token);
                // The buffer is made inside the attempt, so a retry reads from the first byte and
                // not from where the last one stopped.
                QBuffer source;
                source.setData(data);
                source.open(QIODevice::ReadOnly);
                try {
                    // The scope object lives only as long as this try block, so it has ended
                    // before the catch below and before the verification.
                    TimeoutScope scope(connection, transferOptions().timeout(), settings_.connectTimeout());
                    uploadFrom(
                        *connection, source, target, written,
                        [&](qint64 sent) {
                            report(progress, BytesProgress{sent, data.size()});
                            token.throwIfCancelled();
                        },
                        token);
                    // An empty upload may never call the progress function, so one report is made
                    // here to let the receiver see an end.
                    if (data.isEmpty())
                        report(progress, BytesProgress{0, 0});
                } catch (const OperationCanceled&) {
                    // An empty name means that no remote file was started. Otherwise the partial
                    // file goes at once, also for a direct target, which the cleanup in runUpload
                    // leaves alone.
                    if (!written.isEmpty())
                        cleanupCancelledRemoteFile(written);
                    throw;
                }
                // Checked within the attempt, so a sibling is compared with the data before
                // runUpload renames it over the target.
                verifyUploadedData(data, written, path, token);
            },
            [&](const QString& written) {
                // Compares the remote size with the size of the data; the verification is passed
                // along as a function so that the loop can decide on checking the contents.
                return remoteCompletion(
                    written, data.size(), [&] { verifyUploadedData(data, written, path, token); }, token);
            },
            token);
    });
}

// Works like writeFile, but streams from a local file, so the contents need not fit in memory.
void SftpFileSystem::uploadLocalFile(const QString& localPath, const QString& path,
                                     const ProgressSink<BytesProgress>& progress,
                                     const CancellationToken& token) {
    const QString normalized = normalizePath(path);
    guard(path, [&] {
        runUpload(
            normalized,
            [&](const UploadTarget& target, QString& written) {
                const auto connection = ensureConnected(token);
                ensureParentDirectory(*connection, target.path, token);
                // Opened anew in each attempt, which puts a retry back at the start of the file.
                // If it cannot be opened, "written" is still empty and no remote file has been
                // started.
                QFile source(localPath);
                if (!source.open(QIODevice::ReadOnly))
                    throw IoException(source.errorString() + QStringLiteral(": ") + localPath);
                // Serves only as the total for progress; the completion check below reads the size
                // again.
                const qint64 length = source.size();
                try {
                    TimeoutScope scope(connection, transferOptions().timeout(), settings_.connectTimeout());
                    uploadFrom(
                        *connection, source, target, written,
                        [&](qint64 sent) {
                            report(progress, BytesProgress{sent, length});
                            token.throwIfCancelled();
                        },
                        token);
                } catch (const OperationCanceled&) {
                    if (!written.isEmpty())
                        cleanupCancelledRemoteFile(written);
                    throw;
                }
                log(QStringLiteral("[local] upload done ") + written);
                verifyUploadedFile(localPath, written, path, token);
            },
            [&](const QString& written) {
                // If the local file has gone, there is no size to compare with, so the answer is
                // Unknown and not Incomplete.
                const QFileInfo info(localPath);
                if (!info.exists()) {
                    log(QStringLiteral("[local] could not read local size of %1: %2")
                            .arg(localPath, QStringLiteral("No such file or directory")));
                    return TransferCompletion::Unknown;
                }
                return remoteCompletion(
                    written, info.size(), [&] { verifyUploadedFile(localPath, written, path, token); },
                    token);
            },
            token);
    });
}

// Downloads into the temporary file that writeAtomically opens and hands over as a descriptor. The
// retries run inside that callback, so all attempts share one temporary file and an error leaves
// through writeAtomically before the callback has returned normally.
void SftpFileSystem::downloadToLocalFile(const QString& path, const QString& localPath,
                                         const ProgressSink<BytesProgress>& progress,
                                         const CancellationToken& token) {
    const QString normalized = normalizePath(path);
    LocalFileSystem local;
    local.writeAtomically(
        localPath,
        LocalFileSystem::DescriptorWriter(
            [&](int fd, const QString& temporaryPath, const LocalOutputOptions&, const CancellationToken&) {
                guard(path, [&] {
                    runTransferWithTimeoutRetries(
                        [&] {
                            const auto connection = ensureConnected(token);
                            log(QStringLiteral(">>> SFTP GET ") + normalized);
                            // Every attempt starts the temporary file anew.
                            if (!LocalFileIo::startAnew(fd))
                                throw IoException(QStringLiteral("Could not reset ") + temporaryPath);
                            QFile target;
                            // The descriptor is only borrowed: DontCloseHandle keeps it open when
                            // this object ends, as a retry and writeAtomically still need it.
                            // Unbuffered sends the bytes straight to the file, so its size on disk
                            // is right for the completion check.
                            target.open(fd, QIODevice::WriteOnly | QIODevice::Unbuffered,
                                        QFileDevice::DontCloseHandle);
                            const qint64 total = connection->lstat(normalized, token).size;
                            try {
                                TimeoutScope scope(connection, transferOptions().timeout(),
                                                   settings_.connectTimeout());
                                connection->download(
                                    normalized, target,
                                    [&](qint64 received) {
                                        report(progress, BytesProgress{received, total});
                                        token.throwIfCancelled();
                                    },
                                    token);
                                target.flush();
                            } catch (const OperationCanceled&) {
                                // The channel may still be in the middle of the transfer, so it is
                                // dropped rather than reused for the next request.
                                disconnect();
                                throw;
                            }
                            if (total == 0)
                                report(progress, BytesProgress{0, 0});
                            log(QStringLiteral("[local] download done ") + normalized);
                        },
                        [&] {
                            // Only sizes are compared: with 1000 bytes on the server and 600 in
                            // the temporary file the download is Incomplete. If the remote size
                            // cannot be read, the answer is Unknown.
                            const auto size = remoteFileSize(path, token);
                            if (!size)
                                return TransferCompletion::Unknown;
                            return QFileInfo(temporaryPath).size() == *size ? TransferCompletion::Complete
                                                                            : TransferCompletion::Incomplete;
                        },
                        token);
                });
            }),
        token);
}

QByteArray SftpFileSystem::readFile(const QString& path, const ProgressSink<BytesProgress>& progress,
                                    const CancellationToken& token) {
    QByteArray data;
    // The result is assigned only when a whole read has finished, so a reconnect starts over and
    // does not append to a partial read.
    guard(path, [&] { runWithReconnect([&] { data = readFileCore(path, progress, token); }, token); });
    return data;
}

// Reads the whole file into memory in chunks of readChunkSize. The file handle and the buffers are
// local, so an attempt that fails leaves nothing for the next one to tidy up.
QByteArray SftpFileSystem::readFileCore(const QString& path, const ProgressSink<BytesProgress>& progress,
                                        const CancellationToken& token) {
    const auto connection = ensureConnected(token);
    const QString normalized = normalizePath(path);
    log(QStringLiteral(">>> SFTP GET ") + normalized);
    TimeoutScope scope(connection, transferOptions().timeout(), settings_.connectTimeout());
    const auto file = connection->openRead(normalized, token);
    qint64 total = 0;
    // The size is only needed as the total for progress, so the extra request is saved when nobody
    // listens.
    if (progress) {
        try {
            total = connection->stat(normalized, token).size;
        } catch (const OperationCanceled&) {
            throw;
        } catch (...) {
            // Progress then runs without a total; the read itself reports real failures.
        }
    }
    QByteArray data;
    QByteArray chunk(readChunkSize, Qt::Uninitialized);
    while (true) {
        // A read may return fewer bytes than asked for, so only a count of zero or less ends the
        // loop, not a short chunk.
        const qint64 got = file->read(chunk.data(), chunk.size(), token);
        if (got <= 0)
            break;
        data.append(chunk.constData(), got);
        if (progress) {
            progress(BytesProgress{data.size(), total});
            token.throwIfCancelled();
        }
    }
    // An empty file never reaches the report in the loop, so it gets one here.
    if (progress && data.isEmpty())
        progress(BytesProgress{0, total});
    return data;
}

// Returns up to "count" bytes from an offset, and fewer if the file ends sooner. A count of zero
// or less gives an empty result without contacting the server.
QByteArray SftpFileSystem::readFileRange(const QString& path, qint64 offset, qint32 count,
                                         const CancellationToken& token) {
    if (count <= 0)
        return {};
    QByteArray data;
    guard(path, [&] {
        runWithReconnect(
            [&] {
                const auto connection = ensureConnected(token);
                const QString normalized = normalizePath(path);
                // A negative offset is raised to 0 and the count is not shortened: offset -5 with
                // count 10 reads bytes 0 to 9.
                const qint64 start = std::max<qint64>(offset, 0);
                log(QStringLiteral(">>> SFTP READ %1 %2+%3").arg(normalized).arg(start).arg(count));
                const auto file = connection->openRead(normalized, token);
                file->seek(start);
                data = QByteArray(count, Qt::Uninitialized);
                qint64 filled = 0;
                // Repeats short reads until the range is full. For a count of 100, reads of 60, 30
                // and 0 leave 90 bytes filled, and the truncate below cuts off the 10 that were
                // never written.
                while (filled < count) {
                    const qint64 got = file->read(data.data() + filled, count - filled, token);
                    if (got <= 0)
                        break;
                    filled += got;
                }
                data.truncate(filled);
            },
            token);
    });
    return data;
}

void SftpFileSystem::setModifiedTime(const QString& path, const QDateTime& time,
                                     const CancellationToken& token) {
    const QString normalized = normalizePath(path);
    log(QStringLiteral(">>> SFTP SETSTAT %1 mtime=%2").arg(normalized).arg(time.toSecsSinceEpoch()));
    guard(path, [&] {
        // Setting the same time twice has the same result, so repeating the request after a
        // reconnect does no harm.
        runWithReconnect([&] { ensureConnected(token)->setTimes(normalized, time, token); }, token);
    });
}

// Copies a file or a whole tree to another file system. A null destination is rejected before the
// server is contacted.
void SftpFileSystem::copy(const QString& sourcePath, const std::shared_ptr<IFileSystem>& destination,
                          const QString& destinationPath, const ProgressSink<BytesProgress>& progress,
                          const CancellationToken& token) {
    if (!destination)
        throw ArgumentNullException(QStringLiteral("destination"));
    token.throwIfCancelled();
    guard(sourcePath, [&] {
        if (isDirectory(sourcePath, token)) {
            // Holds the directories on the current branch. It starts empty for each copy and is
            // passed by reference through the recursion.
            QList<QString> visiting;
            copyDirectory(sourcePath, destination, destinationPath, progress, visiting, token);
        } else {
            copyFile(sourcePath, destination, destinationPath, progress, token);
        }
    });
}

void SftpFileSystem::copyFile(const QString& sourcePath, const std::shared_ptr<IFileSystem>& destination,
                              const QString& destinationPath, const ProgressSink<BytesProgress>& progress,
                              const CancellationToken& token) {
    // A local destination can take the download directly, with retries and an atomic write, and
    // without holding the file in memory.
    if (dynamic_cast<LocalFileSystem*>(destination.get())) {
        downloadToLocalFile(sourcePath, destinationPath, progress, token);
        return;
    }
    // For other destinations the whole file passes through memory. Progress covers only this
    // reading half, as writeFile below gets an empty sink; reporting both would count the bytes
    // twice.
    const QByteArray data = readFile(sourcePath, progress, token);
    // Stops before the destination is touched if the user cancelled during the read.
    token.throwIfCancelled();
    destination->writeFile(destinationPath, data, {}, token);
}

// Creates the directory, then copies its entries, descending into subdirectories. An error ends
// the whole copy and leaves what has been copied so far.
void SftpFileSystem::copyDirectory(const QString& sourcePath, const std::shared_ptr<IFileSystem>& destination,
                                   const QString& destinationPath,
                                   const ProgressSink<BytesProgress>& progress, QList<QString>& visiting,
                                   const CancellationToken& token) {
    // Links to directories are copied as directories; a link back to a directory on
    // the current path would never end, so such a directory is entered once.
    const QString normalized = normalizePath(sourcePath);
    if (visiting.contains(normalized))
        return;
    visiting.append(normalized);
    // Comes before the listing, so that an empty directory is copied too and the files below find
    // their parent in place.
    destination->createDirectory(destinationPath, token);
    // Hidden entries are included, as a copy without them would be incomplete.
    for (const FileEntry& entry : list(sourcePath, true, token)) {
        token.throwIfCancelled();
        // The destination joins the path by its own rules. The names have passed isUnsafeName in
        // listCore, so none contains a slash or is "..", which could lead out of the destination
        // directory.
        const QString target = destination->join(destinationPath, {entry.name});
        if (entry.isDir())
            copyDirectory(entry.path, destination, target, progress, visiting, token);
        else
            copyFile(entry.path, destination, target, progress, token);
    }
    // Takes this directory off the branch again, so that the list holds only the ancestors of the
    // directory being copied and not every directory seen.
    visiting.removeLast();
}

} // namespace qb
