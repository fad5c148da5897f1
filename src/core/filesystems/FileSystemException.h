#pragma once

#include "core/Exception.h"

#include <exception>

namespace qb {

// The numbers travel as integers on the LAN wire; 5 is unassigned and never raised.
enum class FileSystemExceptionKind {
    NotFound = 0,
    AccessDenied = 1,
    AlreadyExists = 2,
    NotEmpty = 3,
    ConnectionFailed = 4,
    IoError = 6,
};

// The one error of every file-system implementation. Callers decide on kind() alone;
// the message is shown as it stands.
class FileSystemException : public Exception {
public:
    FileSystemException(FileSystemExceptionKind kind, QString path, QString message,
                        std::exception_ptr inner = nullptr);

    FileSystemExceptionKind kind() const noexcept { return kind_; }
    const QString& path() const noexcept { return path_; }
    std::exception_ptr inner() const noexcept { return inner_; }
    QString typeName() const override { return QStringLiteral("FileSystemException"); }

private:
    FileSystemExceptionKind kind_;
    QString path_;
    std::exception_ptr inner_;
};

// Raised by the remote file systems when the check after a transfer fails. Never a
// connection failure, so it triggers neither a reconnect nor a retry.
class TransferVerificationException : public FileSystemException {
public:
    explicit TransferVerificationException(const QString& path);
    QString typeName() const override { return QStringLiteral("TransferVerificationException"); }
};

// Whether a transfer that ended in an error completed on the server all the same.
enum class TransferCompletion { Complete = 0, Incomplete = 1, Unknown = 2 };

} // namespace qb
