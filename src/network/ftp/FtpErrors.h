#pragma once

#include "core/filesystems/FileSystemException.h"

#include <exception>

namespace qb {

// Classifies what goes wrong while talking to an FTP server: negative replies by
// their code (4xx transient and worth a reconnect; 530 and 553 access denied, 550 not
// found), everything else by the shared rules of RemoteErrors.
class FtpErrors {
public:
    static bool isRecoverableConnectionError(const std::exception& error);
    // A reply, a stream, socket or time-out failure: the connection may be dead.
    static bool isFtpOrIoError(const std::exception& error);
    static FileSystemExceptionKind kindOf(const std::exception& error);
    static QString errorMessage(const std::exception& error);
    // The FileSystemException for a caught error (one passes unchanged).
    static FileSystemException wrap(const std::exception_ptr& error, const QString& path);
};

} // namespace qb
