#pragma once

#include "core/CancellationToken.h"
#include "core/filesystems/FileSystemException.h"
#include "core/filesystems/RemoteTransferOptions.h"

#include <QString>
#include <exception>
#include <functional>

namespace qb {

// How SFTP and FTP transfers (and listings) survive stalls and dropped connections.
// An attempt that fails with an error the protocol calls a recoverable connection
// error is followed by a reconnect, a completion check that decides whether the failed
// attempt in fact finished (so a finished upload is not sent twice and a remote file
// in an unknown state is not overwritten), and another attempt: up to the options'
// time-out retries after time-outs, and once after a lost connection that was no
// time-out. Any other error, and cancellation, passes on at once. The protocol brings
// its error classifier, its reconnect and its conversation log; while attempts
// succeed the loop costs one call.
class RemoteTransferLoop {
public:
    using Attempt = std::function<void()>;
    using CompletionCheck = std::function<TransferCompletion()>;
    // Proves a remote file of the right size; fails with TransferVerificationException
    // when its content differs.
    using Verification = std::function<void()>;

    struct Protocol {
        std::function<void(const QString&)> log;
        std::function<bool(const std::exception_ptr&)> isRecoverableConnectionError;
        std::function<bool(const std::exception_ptr&)> isTimeoutError;
        // Drops the connection, which may be dead, and connects again.
        std::function<void(const CancellationToken&)> reconnect;
    };

    explicit RemoteTransferLoop(Protocol protocol);

    // Runs attempt until it succeeds, the check finds it complete, or the limits are
    // reached; then the last attempt's error passes on. No check: every recoverable
    // failure within the limits is simply tried again.
    void run(const RemoteTransferOptions& options, const Attempt& attempt, const CompletionCheck& check,
             const CancellationToken& token) const;

    // Runs a completion check after a failed attempt: a check that fails itself gives
    // Unknown (cancellation passes on).
    TransferCompletion completionAfterError(const CompletionCheck& check) const;

    // The part of a completion check once the remote size is known: a size other than
    // expected is Incomplete; otherwise the verification, when there is one, decides
    // (a mismatch Incomplete, a failure to verify Unknown).
    TransferCompletion completionOfSize(const QString& path, qint64 size, qint64 expectedSize,
                                        const Verification& verification) const;

private:
    Protocol protocol_;
};

} // namespace qb
