/*
 * Looks for an FtpReplyException first and leaves other errors to RemoteErrors. kindOf feeds the
 * FTP answer on recoverability into the shared rules, and wrap applies kindOf to a stored
 * exception.
 */
#include "network/ftp/FtpErrors.h"

#include "network/RemoteErrors.h"
#include "network/RemoteExceptions.h"
#include "network/ftp/FtpReplyException.h"

namespace qb {

bool FtpErrors::isRecoverableConnectionError(const std::exception& error) {
    if (const auto* reply = dynamic_cast<const FtpReplyException*>(&error))
        return reply->isTransient();
    return RemoteErrors::isRecoverableConnectionError(error);
}

bool FtpErrors::isFtpOrIoError(const std::exception& error) {
    return dynamic_cast<const FtpReplyException*>(&error) || dynamic_cast<const IoException*>(&error) ||
           dynamic_cast<const SocketException*>(&error) ||
           dynamic_cast<const RemoteTimeoutException*>(&error);
}

FileSystemExceptionKind FtpErrors::kindOf(const std::exception& error) {
    if (const auto* reply = dynamic_cast<const FtpReplyException*>(&error)) {
        // Just these three codes have a fixed kind; a 552, for example, goes on to the shared
        // rules below.
        if (reply->code() == 530 || reply->code() == 553)
            return FileSystemExceptionKind::AccessDenied;
        if (reply->code() == 550)
            return FileSystemExceptionKind::NotFound;
    }
    // Handing over the FTP answer lets a transient reply such as 450 count as recoverable in the
    // shared rules too.
    return RemoteErrors::kindOf(error, isRecoverableConnectionError(error));
}

QString FtpErrors::errorMessage(const std::exception& error) {
    return RemoteErrors::errorMessage(error);
}

FileSystemException FtpErrors::wrap(const std::exception_ptr& error, const QString& path) {
    return RemoteErrors::withError(
        error, [&](const std::exception& caught) { return RemoteErrors::wrap(caught, error, path, kindOf(caught)); });
}

} // namespace qb
