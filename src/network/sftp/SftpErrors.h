#pragma once

#include "core/filesystems/FileSystemException.h"

#include <QString>
#include <exception>

namespace qb {

// The SFTP side of RemoteErrors: the SSH client's own errors are classified first
// (a missing path is the server's answer, a dropped session invites a reconnect),
// everything else falls back to the common rules.
class SftpErrors {
public:
    static bool isMissingPathError(const std::exception& error);
    static bool isRecoverableConnectionError(const std::exception& error);
    static bool isTimeoutError(const std::exception& error);
    static FileSystemExceptionKind kindOf(const std::exception& error);
    static QString errorMessage(const std::exception& error);

    // The forms for a caught error; a null pointer is an argument error naming "error".
    static bool isMissingPathError(const std::exception_ptr& error);
    static bool isRecoverableConnectionError(const std::exception_ptr& error);
    static bool isTimeoutError(const std::exception_ptr& error);
    static FileSystemExceptionKind kindOf(const std::exception_ptr& error);
    static QString errorMessage(const std::exception_ptr& error);
    static FileSystemException wrap(const std::exception_ptr& error, const QString& path);
};

} // namespace qb
