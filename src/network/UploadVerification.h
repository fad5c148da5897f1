#pragma once

#include "core/CancellationToken.h"
#include "core/Progress.h"
#include "core/filesystems/RemoteTransferOptions.h"
#include "network/GuardedCallback.h"

#include <QByteArray>
#include <QString>
#include <functional>
#include <optional>

namespace qb {

// The proof of an SFTP or FTP upload: the SHA-256 of what was sent against the SHA-256
// of the file now on the server. The local side is hashed here (a file in 256 KiB
// blocks with a report after each, side 0; bytes in memory at once, unreported); the
// remote side by the protocol's own routine (a checksum the server computes, or the
// file read back), which reports side 1 through report(). Reports go to the optional
// sink the transfer window sets; a failing sink is dropped (GuardedCallback).
class UploadVerification {
public:
    using Log = std::function<void(const QString&)>;
    // The remote file's checksum as lower-case hex; size is what the file should hold,
    // when known.
    using RemoteHash = std::function<QString(std::optional<qint64> size)>;

    explicit UploadVerification(Log log);

    void setProgressSink(ProgressSink<TransferVerificationProgress> sink) { sink_.set(std::move(sink)); }
    void report(const QString& path, qint32 side, qint64 done, qint64 total);

    // shownPath names the remote file in log lines and reports, failedPath in the
    // TransferVerificationException thrown when the checksums differ.
    void verifyFile(const QString& localPath, const QString& shownPath, const QString& failedPath,
                    const RemoteHash& remoteHash, const CancellationToken& token);
    void verifyData(const QByteArray& data, const QString& shownPath, const QString& failedPath,
                    const RemoteHash& remoteHash);

    // The length of a local regular file, or nothing when it cannot be read.
    static std::optional<qint64> localFileLength(const QString& localPath);

private:
    Log log_;
    GuardedCallback<const TransferVerificationProgress&> sink_;
};

} // namespace qb
