#pragma once

#include <QString>
#include <chrono>

namespace qb {

// How a remote file system treats slow or stalled transfers and whether it verifies
// uploads. Built from the general settings unchanged; each file system stores the
// normalised form, and timeout() normalises again so a raw value is never used as is.
struct RemoteTransferOptions {
    bool retryOnTimeout = true;
    qint32 timeoutRetries = 3;
    double timeoutSeconds = 3.0;
    bool verifyIntegrity = false;

    bool operator==(const RemoteTransferOptions&) const = default;

    // The values used when a file system is built without options.
    static const RemoteTransferOptions& defaults();

    RemoteTransferOptions normalized() const;
    std::chrono::milliseconds timeout() const;
    QString toString() const;
};

// Reported while a transfer is verified by checksum. side 0 hashes the local file,
// side 1 checks the remote copy; bytesTotal <= 0 means the total is unknown.
struct TransferVerificationProgress {
    QString path;
    qint32 side = 0;
    qint64 bytesDone = 0;
    qint64 bytesTotal = 0;

    bool operator==(const TransferVerificationProgress&) const = default;
};

} // namespace qb
