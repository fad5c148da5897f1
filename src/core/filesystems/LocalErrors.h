#pragma once

#include "core/filesystems/FileSystemException.h"

#include <QString>
#include <exception>
#include <system_error>

namespace qb {

// A failed C-library call on a local path, with the message the user sees:
// the platform's text for errno, ": " and the path.
class PlatformError : public std::system_error {
public:
    PlatformError(int error, QString message);
    const QString& message() const noexcept { return message_; }

private:
    QString message_;
};

// Turns platform failures of local work into FileSystemException kinds, so that
// callers decide on the kind alone whatever the operating system said. Only
// input/output and access errors (std::system_error and its filesystem subtype) are
// wrapped; every other error, cancellation above all, passes through unchanged.
class LocalErrors {
public:
    static FileSystemExceptionKind fromErrno(int error);
    static FileSystemExceptionKind kindOf(const std::system_error& error);
    static bool isFileSystemError(const std::exception& error);
    // kindOf the error, the given path, the platform's own message, the error as inner.
    static FileSystemException wrap(const std::system_error& error, const QString& path);

    // The platform error for errno as the failing call saw it: strerror text and the
    // path the call was made on.
    static PlatformError systemError(int error, const QString& path);
    [[noreturn]] static void throwErrno(int error, const QString& path);
    // The NotFound error of the local file system: "No such file or directory: " + path.
    static FileSystemException notFound(const QString& path);
};

} // namespace qb
