/*
 * Compares two SHA-256 texts and throws when they differ, so a normal return means they matched.
 * The local side is hashed first, which makes an unreadable local file fail before the remote
 * routine is called.
 */
#include "network/UploadVerification.h"

#include "core/filesystems/FileSystemException.h"
#include "core/filesystems/LocalFileIo.h"
#include "network/LocalFileHash.h"

#include <QCryptographicHash>

namespace qb {

UploadVerification::UploadVerification(Log log) : log_(std::move(log)) {}

void UploadVerification::report(const QString& path, qint32 side, qint64 done, qint64 total) {
    // An OperationCanceled from the sink passes through here and ends the hashing that reported.
    sink_(TransferVerificationProgress{path, side, done, total});
}

std::optional<qint64> UploadVerification::localFileLength(const QString& localPath) {
    try {
        qint64 length = 0;
        // Uses the same open call as the hash, so a file that it refuses has no length here
        // either.
        LocalFileIo::openRegularForReading(localPath, &length);
        return length;
    } catch (const OperationCanceled&) {
        throw;
    } catch (...) {
        return std::nullopt;
    }
}

void UploadVerification::verifyFile(const QString& localPath, const QString& shownPath,
                                    const QString& failedPath, const RemoteHash& remoteHash,
                                    const CancellationToken& token) {
    // A missing length is not fatal yet; the hash opens the file again and throws if it still
    // cannot be read.
    const std::optional<qint64> length = localFileLength(localPath);
    log_(QStringLiteral("[local] verifying ") + shownPath);
    const QString local = LocalFileHash::sha256(
        localPath, [&](qint64 done, qint64 total) { report(shownPath, 0, done, total); }, token);
    const QString remote = remoteHash(length);
    // The comparison is case-sensitive, which is why the remote checksum has to be lower-case hex.
    if (local != remote)
        throw TransferVerificationException(failedPath);
    log_(QStringLiteral("[local] verified ") + shownPath);
}

void UploadVerification::verifyData(const QByteArray& data, const QString& shownPath,
                                    const QString& failedPath, const RemoteHash& remoteHash) {
    log_(QStringLiteral("[local] verifying ") + shownPath);
    const QString local =
        QString::fromLatin1(QCryptographicHash::hash(data, QCryptographicHash::Sha256).toHex());
    const QString remote = remoteHash(qint64(data.size()));
    if (local != remote)
        throw TransferVerificationException(failedPath);
    log_(QStringLiteral("[local] verified ") + shownPath);
}

} // namespace qb
