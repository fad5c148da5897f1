#pragma once

#include "core/Exception.h"
#include "core/filesystems/FileSystemException.h"

#include <QString>
#include <exception>
#include <stdexcept>
#include <utility>

namespace qb {

// Classifies failures of remote operations for the SFTP and FTP file systems: whether
// a reconnect may cure them, whether they are time-outs, the one text shown for them
// and the FileSystemException they become. The protocol classifiers look at their own
// client's errors first and fall back to these rules.
class RemoteErrors {
public:
    // Runs call on the error an exception pointer holds; an error that is no
    // std::exception is seen as "unknown error". A null pointer is an argument error.
    template <typename Call>
    static auto withError(const std::exception_ptr& error, Call&& call)
        -> decltype(call(std::declval<const std::exception&>())) {
        if (!error)
            throw ArgumentNullException(QStringLiteral("error"));
        try {
            std::rethrow_exception(error);
        } catch (const std::exception& caught) {
            return call(caught);
        } catch (...) {
            return call(std::runtime_error("unknown error"));
        }
    }

    // Linux errno values of socket failures after which a new connection makes sense.
    static bool isRecoverableSocketCode(int code);

    static bool isRecoverableConnectionError(const std::exception& error);
    static bool isTimeoutError(const std::exception& error);
    // Whether the lower-cased message names a lost or refused connection.
    static bool hasConnectionFragment(const QString& message);
    // The error's message, or its type name when it has none.
    static QString errorMessage(const std::exception& error);
    static FileSystemExceptionKind kindOf(const std::exception& error, bool isConnectionError);
    // A FileSystemException comes back unchanged; anything else is wrapped with the
    // kind, the path, errorMessage and the error as inner cause.
    static FileSystemException wrap(const std::exception& error, std::exception_ptr errorPointer,
                                    const QString& path, FileSystemExceptionKind kind);

    // The forms above for a caught error; a null pointer is an argument error naming "error".
    static bool isRecoverableConnectionError(const std::exception_ptr& error);
    static bool isTimeoutError(const std::exception_ptr& error);
    static QString errorMessage(const std::exception_ptr& error);
    static FileSystemExceptionKind kindOf(const std::exception_ptr& error, bool isConnectionError);
    static FileSystemException wrap(const std::exception_ptr& error, const QString& path,
                                    FileSystemExceptionKind kind);
};

} // namespace qb
