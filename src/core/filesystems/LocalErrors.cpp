/*
 * Builds the errors of failed local calls and sorts them into kinds. An errno and a path become a
 * PlatformError, which throwErrno throws. For a caught error, wrap takes the kind from its code
 * and the text from the PlatformError, or from what() for any other system_error.
 */
#include "core/filesystems/LocalErrors.h"

#include <cerrno>
#include <cstring>
#include <filesystem>

namespace qb {

// The what() of std::system_error adds the category's text to the message, so the plain message is
// kept apart. The base is built first and copies the text before the move empties it.
PlatformError::PlatformError(int error, QString message)
    : std::system_error(error, std::generic_category(), message.toStdString()), message_(std::move(message)) {
}

FileSystemExceptionKind LocalErrors::fromErrno(int error) {
    switch (error) {
    case EPERM:
    case EACCES:
    case EROFS:
        return FileSystemExceptionKind::AccessDenied;
    case ENOENT:
        return FileSystemExceptionKind::NotFound;
    case EEXIST:
        return FileSystemExceptionKind::AlreadyExists;
    case ENOTEMPTY:
        return FileSystemExceptionKind::NotEmpty;
    default:
        return FileSystemExceptionKind::IoError;
    }
}

FileSystemExceptionKind LocalErrors::kindOf(const std::system_error& error) {
    const std::error_code code = error.code();
    // Only in these two categories is the value an errno; the same number in another category
    // means something else, so it becomes IoError.
    if (code.category() == std::generic_category() || code.category() == std::system_category())
        return fromErrno(code.value());
    return FileSystemExceptionKind::IoError;
}

bool LocalErrors::isFileSystemError(const std::exception& error) {
    return dynamic_cast<const std::system_error*>(&error) != nullptr;
}

FileSystemException LocalErrors::wrap(const std::system_error& error, const QString& path) {
    const auto* platform = dynamic_cast<const PlatformError*>(&error);
    const QString message = platform ? platform->message() : QString::fromLocal8Bit(error.what());
    return FileSystemException(kindOf(error), path, message, std::make_exception_ptr(error));
}

PlatformError LocalErrors::systemError(int error, const QString& path) {
    // strerror_r in its GNU form may return a static text instead of filling buffer.
    char buffer[256] = {};
    const char* text = strerror_r(error, buffer, sizeof buffer);
    const QString message = QString::fromLocal8Bit(text) + QStringLiteral(": ") + path;
    return PlatformError(error, message);
}

void LocalErrors::throwErrno(int error, const QString& path) {
    throw systemError(error, path);
}

// The outer message is fixed English, while the inner error has the text of strerror_r, which
// follows the locale.
FileSystemException LocalErrors::notFound(const QString& path) {
    return FileSystemException(FileSystemExceptionKind::NotFound, path,
                               QStringLiteral("No such file or directory: ") + path,
                               std::make_exception_ptr(systemError(ENOENT, path)));
}

} // namespace qb
