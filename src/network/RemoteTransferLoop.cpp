/*
 * Repeats a failed transfer on a fresh connection. A recoverable failure in run goes through a
 * fixed sequence: log, reconnect, completion check, then retry or give up. completionOfSize gives
 * the kind of three-way answer such a check returns, and that answer decides whether run returns,
 * goes on or rethrows. The retry counters are local to run, so one run does not use up the retries
 * of the next.
 */
#include "network/RemoteTransferLoop.h"

#include "network/RemoteErrors.h"

namespace qb {

RemoteTransferLoop::RemoteTransferLoop(Protocol protocol) : protocol_(std::move(protocol)) {}

void RemoteTransferLoop::run(const RemoteTransferOptions& options, const Attempt& attempt,
                             const CompletionCheck& check, const CancellationToken& token) const {
    // With retryOnTimeout off the limit is 0: the first time-out is final, though it still gets a
    // reconnect and a check.
    const int limit = options.retryOnTimeout ? options.timeoutRetries : 0;
    int timeoutRetries = 0;
    int reconnectRetries = 0;
    for (;;) {
        std::exception_ptr error;
        try {
            attempt();
            return;
        } catch (...) {
            error = std::current_exception();
            if (!protocol_.isRecoverableConnectionError(error))
                throw;
        }
        const bool timeout = protocol_.isTimeoutError(error);
        // The two counts are separate: with a limit of 2, two time-outs and one lost connection
        // are retried, so at most four attempts run.
        const bool giveUp = timeout ? timeoutRetries >= limit : reconnectRetries > 0;
        protocol_.log((timeout ? QStringLiteral("[local] transfer timeout: ")
                               : QStringLiteral("[local] connection lost, reconnecting: ")) +
                      RemoteErrors::errorMessage(error));
        token.throwIfCancelled();
        // Reconnecting comes even before giving up, because the check may find over the new
        // connection that the last attempt finished after all. A reconnect that throws replaces
        // the attempt's error with its own.
        protocol_.reconnect(token);
        if (check) {
            const TransferCompletion completion = completionAfterError(check);
            if (completion == TransferCompletion::Complete)
                return;
            if (completion == TransferCompletion::Unknown) {
                protocol_.log(QStringLiteral("[local] destination state unknown after connection loss, not "
                                             "retrying to avoid overwriting good data"));
                std::rethrow_exception(error);
            }
        }
        if (giveUp)
            std::rethrow_exception(error);
        if (timeout) {
            ++timeoutRetries;
            protocol_.log(QStringLiteral("[local] retrying transfer after timeout %1/%2")
                              .arg(timeoutRetries)
                              .arg(limit));
        } else {
            ++reconnectRetries;
            protocol_.log(QStringLiteral("[local] retrying transfer after reconnect"));
        }
    }
}

TransferCompletion RemoteTransferLoop::completionAfterError(const CompletionCheck& check) const {
    TransferCompletion result = TransferCompletion::Unknown;
    try {
        result = check();
    } catch (const OperationCanceled&) {
        throw;
    } catch (...) {
        protocol_.log(QStringLiteral("[local] could not verify transfer after error: ") +
                      RemoteErrors::errorMessage(std::current_exception()));
        // Not knowing must not look like Incomplete, which would let run send the file again.
        return TransferCompletion::Unknown;
    }
    if (result == TransferCompletion::Complete)
        protocol_.log(QStringLiteral("[local] transfer already complete on server despite error"));
    return result;
}

TransferCompletion RemoteTransferLoop::completionOfSize(const QString& path, qint64 size, qint64 expectedSize,
                                                        const Verification& verification) const {
    // The size is compared first, so a file of the wrong length costs no verification.
    if (size != expectedSize) {
        protocol_.log(QStringLiteral("[local] incomplete remote file %1: %2 B instead of %3 B")
                          .arg(path)
                          .arg(size)
                          .arg(expectedSize));
        return TransferCompletion::Incomplete;
    }
    // Without a verification the matching size is all the proof there is.
    if (!verification)
        return TransferCompletion::Complete;
    try {
        verification();
    } catch (const OperationCanceled&) {
        throw;
    } catch (const TransferVerificationException&) {
        // Here the content is known to be wrong, so another attempt may overwrite it; the other
        // failures below prove nothing about the file.
        protocol_.log(QStringLiteral("[local] remote file %1 failed verification").arg(path));
        return TransferCompletion::Incomplete;
    } catch (...) {
        protocol_.log(QStringLiteral("[local] could not verify %1: %2")
                          .arg(path, RemoteErrors::errorMessage(std::current_exception())));
        return TransferCompletion::Unknown;
    }
    return TransferCompletion::Complete;
}

} // namespace qb
