/*
 * Sorts the errors of an SFTP session into missing path, lost connection, timeout and file system
 * error kind, by exception type first and by RemoteErrors where no SFTP rule settles it. The
 * exception_ptr forms go through RemoteErrors::withError to the reference forms, so both follow
 * the same rules. kindOf builds on the missing-path and lost-connection tests, and wrap builds on
 * kindOf.
 */
#include "network/sftp/SftpErrors.h"

#include "network/RemoteErrors.h"
#include "network/sftp/SshExceptions.h"

namespace qb {

namespace {

const SftpStatusException* statusOf(const std::exception& error) {
    return dynamic_cast<const SftpStatusException*>(&error);
}

} // namespace

bool SftpErrors::isMissingPathError(const std::exception& error) {
    const auto* status = statusOf(error);
    return status && status->status() == SftpStatusException::noSuchFile;
}

bool SftpErrors::isRecoverableConnectionError(const std::exception& error) {
    // Cancellation is tested first, so that a request the user stopped does not lead to a
    // reconnect.
    if (dynamic_cast<const OperationCanceled*>(&error))
        return false;
    // A new session would not cure these, so they are ruled out before the broader tests below.
    if (dynamic_cast<const TransferVerificationException*>(&error) ||
        dynamic_cast<const SftpPrivateKeyException*>(&error) || isMissingPathError(error))
        return false;
    // A status is an answer the server still managed to give, so only its wording can mark a lost
    // connection. This return settles every status error; the SshException test below is not
    // reached for one.
    if (const auto* status = statusOf(error))
        return RemoteErrors::hasConnectionFragment(status->message());
    if (dynamic_cast<const SshException*>(&error))
        return true;
    return RemoteErrors::isRecoverableConnectionError(error);
}

bool SftpErrors::isTimeoutError(const std::exception& error) {
    if (dynamic_cast<const SshOperationTimeoutException*>(&error))
        return true;
    return RemoteErrors::isTimeoutError(error);
}

FileSystemExceptionKind SftpErrors::kindOf(const std::exception& error) {
    // An error that is already classified keeps its kind, so wrapping it again does not change it.
    if (const auto* fileSystem = dynamic_cast<const FileSystemException*>(&error))
        return fileSystem->kind();
    if (isMissingPathError(error))
        return FileSystemExceptionKind::NotFound;
    if (const auto* status = statusOf(error);
        status && status->status() == SftpStatusException::permissionDenied)
        return FileSystemExceptionKind::AccessDenied;
    if (dynamic_cast<const SshAuthenticationException*>(&error))
        return FileSystemExceptionKind::AccessDenied;
    if (dynamic_cast<const SftpPrivateKeyException*>(&error))
        return FileSystemExceptionKind::IoError;
    // The answer is passed in so that the SSH rules above also count in the common classification.
    return RemoteErrors::kindOf(error, isRecoverableConnectionError(error));
}

QString SftpErrors::errorMessage(const std::exception& error) {
    return RemoteErrors::errorMessage(error);
}

bool SftpErrors::isMissingPathError(const std::exception_ptr& error) {
    return RemoteErrors::withError(error, [](const std::exception& e) { return isMissingPathError(e); });
}

bool SftpErrors::isRecoverableConnectionError(const std::exception_ptr& error) {
    return RemoteErrors::withError(error, [](const std::exception& e) { return isRecoverableConnectionError(e); });
}

bool SftpErrors::isTimeoutError(const std::exception_ptr& error) {
    return RemoteErrors::withError(error, [](const std::exception& e) { return isTimeoutError(e); });
}

FileSystemExceptionKind SftpErrors::kindOf(const std::exception_ptr& error) {
    return RemoteErrors::withError(error, [](const std::exception& e) { return kindOf(e); });
}

QString SftpErrors::errorMessage(const std::exception_ptr& error) {
    return RemoteErrors::withError(error, [](const std::exception& e) { return errorMessage(e); });
}

FileSystemException SftpErrors::wrap(const std::exception_ptr& error, const QString& path) {
    // kindOf gets the exception by reference here, so the SFTP rules decide the kind before the
    // common ones.
    return RemoteErrors::withError(error,
                     [&](const std::exception& e) { return RemoteErrors::wrap(e, error, path, kindOf(e)); });
}

} // namespace qb
