// The data-moving half of FtpFileSystem: reads, writes, uploads, downloads, copies,
// modification times, the retry loop that survives stalls and dropped connections,
// and the read-back verification of uploads.

#include "network/ftp/FtpFileSystem.h"

#include "core/Exception.h"
#include "core/filesystems/FileSystemException.h"
#include "core/filesystems/LocalFileIo.h"
#include "core/filesystems/LocalFileSystem.h"
#include "network/PosixPath.h"
#include "network/RemoteErrors.h"
#include "network/ftp/FtpErrors.h"
#include "network/ftp/FtpReplyException.h"

#include <QCryptographicHash>

#include <cerrno>
#include <sys/stat.h>
#include <unistd.h>

namespace qb {

namespace {

// Reads up to size bytes and returns what one read gives, which may be fewer, with 0 at the end of
// the file. With 100 bytes left and a 32768-byte buffer it returns 100, then 0. A read interrupted
// by a signal moved nothing, so repeating it neither skips nor doubles bytes.
qint64 readSome(int fd, char* buffer, qint64 size, const QString& path) {
    for (;;) {
        const ssize_t got = ::read(fd, buffer, size_t(size));
        if (got >= 0)
            return got;
        if (errno != EINTR && errno != EAGAIN)
            throw FileSystemException(FileSystemExceptionKind::IoError, path,
                                      QStringLiteral("Could not read %1").arg(path));
    }
}

} // namespace

// Raises the connection's time-outs for one transfer: the data time-out to the
// transfer time-out, the control time-out long enough for the final reply after a
// large file; both return to what they were when the scope ends.
class FtpFileSystem::TimeoutScope {
public:
    // saved_ is filled in the initialiser list, before the body raises the time-outs; reading it
    // any later would save the raised value.
    TimeoutScope(const std::shared_ptr<IFtpConnection>& connection, std::chrono::milliseconds transfer,
                 std::chrono::milliseconds control)
        : connection_(connection), saved_(connection->dataTimeout()) {
        connection_->setDataTimeout(transfer);
        connection_->setControlTimeout(control);
    }
    ~TimeoutScope() {
        connection_->setDataTimeout(saved_);
        connection_->setControlTimeout(saved_);
    }
    // Not copyable: a copy's destructor would put the time-outs back while the transfer is still
    // running.
    TimeoutScope(const TimeoutScope&) = delete;
    TimeoutScope& operator=(const TimeoutScope&) = delete;

private:
    // Shared ownership keeps the connection alive until the destructor has run, even if disconnect
    // drops the file system's own pointer in the meantime.
    std::shared_ptr<IFtpConnection> connection_;
    std::chrono::milliseconds saved_;
};

// The larger of the connect time-out and two minutes: a connect time-out of 15 s gives 120 s, one
// of 180 s stays 180 s. A server may still be writing out a large file when the data connection
// closes, and its final reply comes only after that.
std::chrono::milliseconds FtpFileSystem::controlTimeoutDuringTransfer() const {
    return std::max(settings_.connectTimeout(), std::chrono::milliseconds(120000));
}

// Hands the attempt to the retry loop with the options as they stand at this call. An attempt can
// run more than once, so the callers make each run start from the first byte with fresh counters.
// The check answers whether the data is whole after all, for instance when only the final reply
// was lost.
void FtpFileSystem::runTransferWithTimeoutRetries(const Attempt& attempt, const CompletionCheck& check,
                                                  const CancellationToken& token) {
    transferLoop_.run(transferOptions(), attempt, check, token);
}

// Best-effort size for progress totals and the download check. Every error except cancellation is
// logged and becomes an empty result, so callers must treat nothing as unknown, not as an empty
// file.
std::optional<qint64> FtpFileSystem::remoteFileSize(const QString& path, const CancellationToken& token) {
    try {
        return ensureConnected(token)->size(path, token);
    } catch (const OperationCanceled&) {
        throw;
    } catch (const std::exception& error) {
        log(QStringLiteral("[local] could not read remote size of %1: %2")
                .arg(path, FtpErrors::errorMessage(error)));
        return std::nullopt;
    }
}

// Judges an upload by asking the server for the size of what was stored. Unlike remoteFileSize it
// separates a server that refuses for good from one that could not be asked, since the first says
// something about the file and the second does not.
TransferCompletion FtpFileSystem::remoteTransferCompletion(const QString& path, qint64 expectedSize,
                                                           const std::function<void()>& verification,
                                                           const CancellationToken& token) {
    std::optional<qint64> size;
    try {
        size = ensureConnected(token)->size(path, token);
    } catch (const OperationCanceled&) {
        throw;
    } catch (const FtpReplyException& error) {
        // A permanent refusal counts as the file not having arrived. A transient reply, a lost
        // connection or a server that gives no size proves nothing either way and ends as Unknown.
        if (error.isPermanent()) {
            log(QStringLiteral("[local] remote file %1 unavailable: %2").arg(path, error.message()));
            return TransferCompletion::Incomplete;
        }
        log(QStringLiteral("[local] could not read remote size of %1: %2")
                .arg(path, FtpErrors::errorMessage(error)));
        return TransferCompletion::Unknown;
    } catch (const std::exception& error) {
        log(QStringLiteral("[local] could not read remote size of %1: %2")
                .arg(path, FtpErrors::errorMessage(error)));
        return TransferCompletion::Unknown;
    }
    if (!size)
        return TransferCompletion::Unknown;
    // The verification is passed along uncalled, so it is completionOfSize that decides whether
    // the sizes call for reading the file back.
    return transferLoop_.completionOfSize(path, *size, expectedSize, verification);
}

// Covers a fresh connect and login as well as the delete. A connect time-out of 5 s gives the
// floor of 30 s, one of 20 s gives 60 s.
std::chrono::milliseconds FtpFileSystem::cleanupTimeLimit() const {
    return std::max<std::chrono::milliseconds>(std::chrono::seconds(30), 3 * settings_.connectTimeout());
}

void FtpFileSystem::cleanupCancelledRemoteFile(const QString& path) {
    // The cancelled transfer left the control connection in the middle of a reply.
    disconnect(true);
    CancellationSource limit;
    limit.cancelAfter(cleanupTimeLimit());
    const CancellationToken token = limit.token();
    // Failures here are only logged. Callers run this while handling a cancellation that they
    // rethrow afterwards, and an exception from the clean-up would take its place.
    try {
        ensureConnected(token)->executeVoid(QStringLiteral("DELE ") + path, token);
    } catch (const std::exception& error) {
        log(QStringLiteral("[local] could not remove %1: %2").arg(path, FtpErrors::errorMessage(error)));
    } catch (...) {
        log(QStringLiteral("[local] could not remove ") + path);
    }
}

// Collects the whole file in a buffer local to this call, so a rerun after a reconnect starts
// empty at offset 0 and cannot repeat bytes from the broken attempt.
QByteArray FtpFileSystem::readFileCore(const QString& path, const ProgressSink<BytesProgress>& progress,
                                       const CancellationToken& token) {
    const auto connection = ensureConnected(token);
    QByteArray data;
    qint64 total = 0;
    // The size serves only the progress total, so the extra command is saved when nobody listens.
    // If the server cannot tell, the total stays 0 and the read goes on.
    if (progress) {
        try {
            total = connection->size(path, token).value_or(0);
        } catch (const OperationCanceled&) {
            throw;
        } catch (const std::exception&) {
            total = 0;
        }
    }
    TimeoutScope scope(connection, transferOptions().timeout(), controlTimeoutDuringTransfer());
    connection->retr(
        path, 0, std::nullopt,
        [&](const char* block, qint64 size) {
            data.append(block, size);
            report(progress, BytesProgress{data.size(), total});
            // Checked after each block; the exception leaves through retr and ends the transfer
            // without waiting for the rest of the file.
            token.throwIfCancelled();
        },
        token);
    return data;
}

// withReconnect sits inside guard because it must see the raw FTP error to tell a lost connection
// from other failures. Guard then wraps whatever is left in a FileSystemException.
QByteArray FtpFileSystem::readFile(const QString& path, const ProgressSink<BytesProgress>& progress,
                                   const CancellationToken& token) {
    return guard(path,
                 [&] { return withReconnect([&] { return readFileCore(path, progress, token); }, token); });
}

QByteArray FtpFileSystem::readFileRange(const QString& path, qint64 offset, qint32 count,
                                        const CancellationToken& token) {
    // An empty request is answered without touching the connection, so it succeeds even for a path
    // that does not exist.
    if (count <= 0)
        return {};
    return guard(path, [&] {
        return withReconnect(
            [&] {
                const auto connection = ensureConnected(token);
                // Declared inside the retried lambda, so a second run after a reconnect does not
                // append to bytes from the first.
                QByteArray data;
                try {
                    // A negative offset reads from the start, and count limits how much is taken.
                    // Unlike whole-file reads, this runs under the connection's ordinary
                    // time-outs.
                    connection->retr(
                        path, std::max<qint64>(offset, 0), qint64(count),
                        [&](const char* block, qint64 size) { data.append(block, size); }, token);
                } catch (const FtpReplyException& error) {
                    // Closing the data connection early is answered with 426 by most servers.
                    if (error.code() == 426)
                        return data;
                    // A start past the end is refused by some servers (554 for REST);
                    // the file holds no bytes there, which is no failure.
                    if (offset > 0 && error.isPermanent() && error.code() != 550) {
                        // The size settles whether the refusal was about the offset. For a file of
                        // 1000 bytes, a refused start at 4096 returns no bytes, while one at 500
                        // is rethrown. Code 550 is kept out above because a missing file has to
                        // stay an error.
                        const auto size = connection->size(path, token);
                        if (size && offset >= *size)
                            return QByteArray();
                    }
                    throw;
                }
                return data;
            },
            token);
    });
}

void FtpFileSystem::writeFile(const QString& path, const QByteArray& data,
                              const ProgressSink<BytesProgress>& progress, const CancellationToken& token) {
    guard(path, [&] {
        // runUpload chooses the name to write, which may be a hidden sibling of path. Both lambdas
        // must therefore work on written and use path only for what the user is shown.
        runUpload(
            path,
            [&](const QString& written, bool removeOnCancel, bool& storSent) {
                const auto connection = ensureConnected(token);
                ensureParentDirectory(*connection, written, token);
                qint64 sent = 0;
                // stored belongs to this one attempt and decides the clean-up below; storSent
                // reports the same event back to runUpload.
                bool stored = false;
                try {
                    // The scope lives inside the try block, so the time-outs are back to their
                    // ordinary values before the cancel handler or the verification runs.
                    TimeoutScope scope(connection, transferOptions().timeout(),
                                       controlTimeoutDuringTransfer());
                    connection->stor(
                        written,
                        [&](char* buffer, qint64 size) {
                            // The source offset is sent, which only the next callback advances, so
                            // each block has to be reported before another is asked for. With 10
                            // bytes of data and a buffer of 4, the calls give 4, 4, 2 and then 0.
                            const qint64 n = std::min(size, qint64(data.size()) - sent);
                            std::memcpy(buffer, data.constData() + sent, size_t(n));
                            return n;
                        },
                        [&](qint32 count) {
                            sent += count;
                            report(progress, BytesProgress{sent, qint64(data.size())});
                            token.throwIfCancelled();
                        },
                        [&] { stored = storSent = true; }, token);
                } catch (const OperationCanceled&) {
                    // Once STOR went out, a new file may be lying there half-written and is
                    // deleted over a fresh connection. Otherwise nothing is removed, but the
                    // control connection is still dropped, because replies of the broken transfer
                    // may be pending on it.
                    if (stored && removeOnCancel)
                        cleanupCancelledRemoteFile(written);
                    else
                        disconnect(true);
                    throw;
                }
                // An empty file has no bytes that could advance the progress, so one report of 0
                // of 0 is sent to listeners.
                if (data.isEmpty())
                    report(progress, BytesProgress{0, 0});
                // Part of the attempt, so a mismatch makes the attempt fail and a replacement is
                // checked before it takes the user's name.
                verifyUploadedData(data, written, path, token);
            },
            [&](const QString& written) {
                return remoteTransferCompletion(
                    written, data.size(), [&] { verifyUploadedData(data, written, path, token); }, token);
            },
            token);
        return true;
    });
}

void FtpFileSystem::uploadLocalFile(const QString& localPath, const QString& path,
                                    const ProgressSink<BytesProgress>& progress,
                                    const CancellationToken& token) {
    guard(path, [&] {
        runUpload(
            path,
            [&](const QString& written, bool removeOnCancel, bool& storSent) {
                const auto connection = ensureConnected(token);
                ensureParentDirectory(*connection, written, token);
                qint64 length = 0;
                // Opened anew in each attempt, which puts a retry back at the first byte. It comes
                // before STOR, so a local file that cannot be opened leaves the remote file
                // untouched.
                LocalFileIo::Descriptor file = LocalFileIo::openRegularForReading(localPath, &length);
                log(QStringLiteral("[local] upload start %1 -> %2 (%3 B)")
                        .arg(localPath, written)
                        .arg(length));
                qint64 sent = 0;
                bool stored = false;
                try {
                    TimeoutScope scope(connection, transferOptions().timeout(),
                                       controlTimeoutDuringTransfer());
                    connection->stor(
                        written,
                        [&](char* buffer, qint64 size) {
                            return readSome(file.get(), buffer, size, localPath);
                        },
                        [&](qint32 count) {
                            sent += count;
                            report(progress, BytesProgress{sent, length});
                            token.throwIfCancelled();
                        },
                        [&] { stored = storSent = true; }, token);
                } catch (const OperationCanceled&) {
                    // The local file is closed first, since the clean-up may spend up to its whole
                    // time limit on the network.
                    file.reset();
                    if (stored && removeOnCancel)
                        cleanupCancelledRemoteFile(written);
                    else
                        disconnect(true);
                    throw;
                }
                log(QStringLiteral("[local] upload done %1 (%2 B)").arg(written).arg(sent));
                verifyUploadedFile(localPath, written, path, token);
            },
            [&](const QString& written) {
                // Measured again at check time instead of reusing the length from the attempt, so
                // the stored size is compared with the file as it is now. Without a local length
                // there is nothing to compare, and the answer is Unknown.
                const auto length = UploadVerification::localFileLength(localPath);
                if (!length) {
                    log(QStringLiteral("[local] could not read local size of %1: %2")
                            .arg(localPath, QStringLiteral("the file cannot be read")));
                    return TransferCompletion::Unknown;
                }
                return remoteTransferCompletion(
                    written, *length, [&] { verifyUploadedFile(localPath, written, path, token); }, token);
            },
            token);
        return true;
    });
}

void FtpFileSystem::downloadToLocalFile(const QString& path, const QString& localPath,
                                        const ProgressSink<BytesProgress>& progress,
                                        const CancellationToken& token) {
    LocalFileSystem local;
    // The remote bytes go to the descriptor of a temporary file supplied by writeAtomically, not
    // straight to localPath.
    local.writeAtomically(
        localPath,
        LocalFileSystem::DescriptorWriter(
            [&](int fd, const QString& temporaryPath, const LocalOutputOptions&, const CancellationToken&) {
                // Guard wraps only the remote part, so errors that writeAtomically raises itself
                // keep their own form and are not reported against the remote path.
                guard(path, [&] {
                    runTransferWithTimeoutRetries(
                        [&] {
                            const auto connection = ensureConnected(token);
                            qint64 size = 0;
                            try {
                                // The size is only for progress and the log. A permanent refusal
                                // leaves it at 0 and the download goes ahead; a transient one
                                // leaves the attempt as an error for the retry loop.
                                size = connection->size(path, token).value_or(0);
                            } catch (const FtpReplyException& error) {
                                if (!error.isPermanent())
                                    throw;
                            }
                            log(QStringLiteral("[local] download start %1 -> %2 (%3 B)")
                                    .arg(path, localPath)
                                    .arg(size));
                            // Every attempt fetches from offset 0 into the same descriptor, so
                            // what an earlier attempt wrote has to go first. Otherwise a retry
                            // could append to it, or leave its tail behind.
                            if (!LocalFileIo::startAnew(fd))
                                throw FileSystemException(
                                    FileSystemExceptionKind::IoError, localPath,
                                    QStringLiteral("Could not reset %1").arg(temporaryPath));
                            qint64 received = 0;
                            try {
                                TimeoutScope scope(connection, transferOptions().timeout(),
                                                   controlTimeoutDuringTransfer());
                                connection->retr(
                                    path, 0, std::nullopt,
                                    [&](const char* block, qint64 n) {
                                        LocalFileIo::writeAll(fd, block, n, localPath);
                                        received += n;
                                        report(progress, BytesProgress{received, size});
                                        token.throwIfCancelled();
                                    },
                                    token);
                            } catch (const OperationCanceled&) {
                                // The cancelled RETR may still have replies under way. The
                                // connection is dropped without QUIT so that no later command
                                // reads them as its own answer.
                                disconnect(true);
                                throw;
                            }
                            log(QStringLiteral("[local] download done %1 (%2 B)").arg(path).arg(received));
                        },
                        [&] {
                            // Compares the server's size with the bytes in the temporary file:
                            // 5000 against 5000 is Complete, 4096 against 5000 is Incomplete. An
                            // unknown remote size cannot settle it.
                            const auto size = remoteFileSize(path, token);
                            if (!size)
                                return TransferCompletion::Unknown;
                            struct ::stat st {};
                            if (::fstat(fd, &st) != 0)
                                return TransferCompletion::Incomplete;
                            return st.st_size == *size ? TransferCompletion::Complete
                                                       : TransferCompletion::Incomplete;
                        },
                        token);
                    return true;
                });
            }),
        token);
}

void FtpFileSystem::copy(const QString& sourcePath, const std::shared_ptr<IFileSystem>& destination,
                         const QString& destinationPath, const ProgressSink<BytesProgress>& progress,
                         const CancellationToken& token) {
    // Checked outside guard, so a missing destination reaches the caller as ArgumentNullException
    // and not wrapped as a file-system error.
    if (!destination)
        throw ArgumentNullException(QStringLiteral("destination"));
    guard(sourcePath, [&] {
        if (isDirectory(sourcePath, token))
            copyDirectory(sourcePath, destination, destinationPath, progress, token);
        else
            copyFile(sourcePath, destination, destinationPath, progress, token);
        return true;
    });
}

void FtpFileSystem::copyFile(const QString& sourcePath, const std::shared_ptr<IFileSystem>& destination,
                             const QString& destinationPath, const ProgressSink<BytesProgress>& progress,
                             const CancellationToken& token) {
    // A local destination is streamed to disk with the retry loop behind it. Any other file system
    // gets the file through memory, so the whole content has to fit there.
    if (dynamic_cast<LocalFileSystem*>(destination.get())) {
        downloadToLocalFile(sourcePath, destinationPath, progress, token);
        return;
    }
    const QByteArray data = readFile(sourcePath, progress, token);
    // Progress covers the download half only; the write gets an empty sink so that the count does
    // not start again from 0.
    destination->writeFile(destinationPath, data, {}, token);
}

void FtpFileSystem::copyDirectory(const QString& sourcePath, const std::shared_ptr<IFileSystem>& destination,
                                  const QString& destinationPath, const ProgressSink<BytesProgress>& progress,
                                  const CancellationToken& token) {
    // Created before the listing, so an empty source directory still appears at the destination. A
    // failure further on leaves what was copied so far.
    destination->createDirectory(destinationPath, token);
    // Hidden entries are asked for, as a copy without the dot files would be incomplete without
    // any sign of it.
    for (const FileEntry& entry : list(sourcePath, true, token)) {
        token.throwIfCancelled();
        // The destination builds the path, because its separator and joining rules may differ from
        // those of FTP.
        const QString target = destination->join(destinationPath, {entry.name});
        if (entry.isDir())
            copyDirectory(entry.path, destination, target, progress, token);
        else
            copyFile(entry.path, destination, target, progress, token);
    }
}

void FtpFileSystem::setModifiedTime(const QString& path, const QDateTime& time,
                                    const CancellationToken& token) {
    const QDateTime universal = time.timeSpec() == Qt::LocalTime ? time.toUTC() : time;
    // MFMT takes universal time as fourteen digits. A local 14:30:00 on 31 January 2024 at two
    // hours ahead of UTC becomes 20240131123000.
    const QString text = universal.toString(QStringLiteral("yyyyMMddHHmmss"));
    guard(path, [&] {
        return withReconnect(
            [&] {
                try {
                    ensureConnected(token)->executeVoid(QStringLiteral("MFMT %1 %2").arg(text, path), token);
                } catch (const FtpReplyException& error) {
                    // Servers without MFMT keep their own time; that is no failure. A
                    // missing file (550) is one: success would hide it.
                    if (error.isTransient() || error.code() == 550)
                        throw;
                }
                return true;
            },
            token);
    });
}

std::optional<QDateTime> FtpFileSystem::exactModifiedTime(const QString& path,
                                                          const CancellationToken& token) {
    return guard(path, [&] {
        return withReconnect(
            [&]() -> std::optional<QDateTime> {
                const auto connection = ensureConnected(token);
                // Asked only of servers that list MDTM in FEAT: others refuse it or answer
                // in a form of their own, and the listed time serves.
                if (!connection->offersFeature(QStringLiteral("MDTM")))
                    return std::nullopt;
                std::optional<QString> answer;
                try {
                    answer = connection->mdtm(path, token);
                } catch (const FtpReplyException& error) {
                    // A transient refusal is passed on, since the server might answer next time. A
                    // permanent one means it cannot tell the time of this path, which is reported
                    // as no value.
                    if (error.isTransient())
                        throw;
                    return std::nullopt;
                }
                if (!answer || answer->size() < 14)
                    return std::nullopt;
                // Only the first fourteen digits are read, so a fraction is dropped:
                // 20240131123000.123 becomes 12:30:00 on 31 January 2024.
                QDateTime parsed = QDateTime::fromString(answer->left(14), QStringLiteral("yyyyMMddHHmmss"));
                if (!parsed.isValid())
                    return std::nullopt;
                // The digits are already universal time. This relabels the parsed value without
                // shifting its hour, whereas a conversion would move it by the local offset.
                parsed.setTimeSpec(Qt::UTC);
                return parsed;
            },
            token);
    });
}

// ---- Verification ----

QString FtpFileSystem::hashRemoteFile(const QString& path, std::optional<qint64> size,
                                      const CancellationToken& token) {
    QCryptographicHash hash(QCryptographicHash::Sha256);
    const auto connection = ensureConnected(token);
    // A size known to the caller saves a question to the server. The total feeds only the progress
    // reports, so 0 for unknown does not affect the hash.
    const qint64 total = size ? *size : remoteFileSize(path, token).value_or(0);
    verification_.report(path, 1, 0, total);
    qint64 done = 0;
    TimeoutScope scope(connection, transferOptions().timeout(), controlTimeoutDuringTransfer());
    connection->retr(
        path, 0, std::nullopt,
        [&](const char* block, qint64 n) {
            token.throwIfCancelled();
            hash.addData(QByteArrayView(block, n));
            done += n;
            verification_.report(path, 1, done, total);
        },
        token);
    return QString::fromLatin1(hash.result().toHex());
}

void FtpFileSystem::verifyUploadedFile(const QString& localPath, const QString& remotePath,
                                       const QString& shownPath, const CancellationToken& token) {
    // Verification downloads the whole file again, so it runs only when the transfer options ask
    // for it; otherwise the upload passes unread.
    if (!transferOptions().verifyIntegrity)
        return;
    verification_.verifyFile(
        localPath, shownPath, shownPath,
        [&](std::optional<qint64> size) { return hashRemoteFile(remotePath, size, token); }, token);
}

void FtpFileSystem::verifyUploadedData(const QByteArray& data, const QString& remotePath,
                                       const QString& shownPath, const CancellationToken& token) {
    if (!transferOptions().verifyIntegrity)
        return;
    // The hashing is passed as a callback, so verification_ chooses when the read-back happens and
    // which size it gets.
    verification_.verifyData(data, shownPath, shownPath, [&](std::optional<qint64> size) {
        return hashRemoteFile(remotePath, size, token);
    });
}

} // namespace qb
