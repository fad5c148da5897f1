/*
 * Judges errors by type first, then by errno value, and last by message text. The exception_ptr
 * overloads rethrow through withError and run the reference overloads on what they catch, so both
 * forms share one set of rules. Being recoverable and being a time-out are separate questions, and
 * an error can be both. kindOf and wrap turn an error into the FileSystemException that the file
 * systems pass on.
 */
#include "network/RemoteErrors.h"

#include "core/filesystems/LocalErrors.h"
#include "network/RemoteExceptions.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <optional>
#include <system_error>
#include <typeinfo>

namespace qb {

namespace {

// ECONNREFUSED and EPIPE are not listed, so errors with those codes count as recoverable only when
// their message matches a fragment below.
const std::array<int, 10> recoverableSocketCodes = {ENETDOWN,   ENETUNREACH, ENETRESET, ECONNABORTED,
                                                    ECONNRESET, ENOTCONN,    ESHUTDOWN, ETIMEDOUT,
                                                    EHOSTDOWN,  EHOSTUNREACH};

// Fragments must be lower case, because hasConnectionFragment looks for them in a lower-cased
// message.
const std::array<const char*, 9> connectionFragments = {"broken pipe",
                                                        "connection reset",
                                                        "connection aborted",
                                                        "connection refused",
                                                        "connection timed out",
                                                        "network is down",
                                                        "network is unreachable",
                                                        "socket is closed",
                                                        "timed out"};

// An errno number has its meaning only in these two categories; the same number in another
// category is a different error.
bool isOsError(const std::system_error& error) {
    return error.code().category() == std::generic_category() ||
           error.code().category() == std::system_category();
}

// A socket error is our SocketException or an operating-system error whose code is one
// of the socket codes; both are judged by code first, then by message.
std::optional<bool> socketAnswer(const std::exception& error) {
    // Nullopt means the error is no SocketException and the later checks must decide; false is a
    // final no.
    if (const auto* socket = dynamic_cast<const SocketException*>(&error))
        return RemoteErrors::isRecoverableSocketCode(socket->errorCode()) ||
               RemoteErrors::hasConnectionFragment(socket->message());
    return std::nullopt;
}

} // namespace

bool RemoteErrors::isRecoverableSocketCode(int code) {
    return std::find(recoverableSocketCodes.begin(), recoverableSocketCodes.end(), code) !=
           recoverableSocketCodes.end();
}

bool RemoteErrors::isRecoverableConnectionError(const std::exception& error) {
    // Cancellation and a checksum mismatch are ruled out before codes and texts are looked at, so
    // that a word in their message cannot cause a reconnect.
    if (dynamic_cast<const OperationCanceled*>(&error))
        return false;
    if (dynamic_cast<const TransferVerificationException*>(&error))
        return false;
    // EndOfStreamException is also an IoException, so it has to be recognised before the
    // IoException branch judges it by its text.
    if (dynamic_cast<const EndOfStreamException*>(&error) ||
        dynamic_cast<const RemoteTimeoutException*>(&error))
        return true;
    if (const auto answer = socketAnswer(error))
        return *answer;
    if (const auto* io = dynamic_cast<const IoException*>(&error)) {
        if (io->inner()) {
            // Rethrowing is how the type behind an exception_ptr is seen. An inner ECONNRESET
            // makes the error recoverable whatever the outer message says; an inner code outside
            // the list still leaves the outer message to decide.
            try {
                std::rethrow_exception(io->inner());
            } catch (const SocketException& socket) {
                if (isRecoverableSocketCode(socket.errorCode()))
                    return true;
            } catch (...) {
                // Any other inner error is judged by the checks below.
            }
        }
        return hasConnectionFragment(io->message());
    }
    if (const auto* system = dynamic_cast<const std::system_error*>(&error)) {
        if (isOsError(*system) && (isRecoverableSocketCode(system->code().value())))
            return true;
        return hasConnectionFragment(errorMessage(error));
    }
    return false;
}

bool RemoteErrors::isTimeoutError(const std::exception& error) {
    if (dynamic_cast<const RemoteTimeoutException*>(&error))
        return true;
    if (const auto* socket = dynamic_cast<const SocketException*>(&error);
        socket && socket->errorCode() == ETIMEDOUT)
        return true;
    if (const auto* system = dynamic_cast<const std::system_error*>(&error);
        system && isOsError(*system) && system->code().value() == ETIMEDOUT)
        return true;
    // Errors that type and code did not settle are matched by text: "Connection timed out" counts,
    // "Connection refused" does not.
    const QString message = errorMessage(error).toLower();
    return message.contains(QLatin1String("timed out")) || message.contains(QLatin1String("timeout"));
}

bool RemoteErrors::hasConnectionFragment(const QString& message) {
    const QString lower = message.toLower();
    for (const char* fragment : connectionFragments) {
        if (lower.contains(QLatin1String(fragment)))
            return true;
    }
    return false;
}

QString RemoteErrors::errorMessage(const std::exception& error) {
    if (const auto* own = dynamic_cast<const Exception*>(&error))
        return own->message().isEmpty() ? own->typeName() : own->message();
    // An empty platform message falls through to what(), which is read in the local 8-bit
    // encoding.
    if (const auto* platform = dynamic_cast<const PlatformError*>(&error);
        platform && !platform->message().isEmpty())
        return platform->message();
    const QString text = QString::fromLocal8Bit(error.what());
    return text.isEmpty() ? QString::fromLatin1(typeid(error).name()) : text;
}

FileSystemExceptionKind RemoteErrors::kindOf(const std::exception& error, bool isConnectionError) {
    if (const auto* fileSystem = dynamic_cast<const FileSystemException*>(&error))
        return fileSystem->kind();
    if (const auto* system = dynamic_cast<const std::system_error*>(&error); system && isOsError(*system)) {
        // A code that names the cause outranks the connection flag: ENOENT gives NotFound even
        // when isConnectionError is true, while ECONNRESET falls through and then gives
        // ConnectionFailed.
        switch (system->code().value()) {
        case ENOENT:
        case ENOTDIR:
            return FileSystemExceptionKind::NotFound;
        case EACCES:
        case EPERM:
            return FileSystemExceptionKind::AccessDenied;
        default:
            break;
        }
    }
    return isConnectionError ? FileSystemExceptionKind::ConnectionFailed : FileSystemExceptionKind::IoError;
}

FileSystemException RemoteErrors::wrap(const std::exception& error, std::exception_ptr errorPointer,
                                       const QString& path, FileSystemExceptionKind kind) {
    // There is no second wrapping: path and kind are ignored here, so the details set closest to
    // the failure are kept.
    if (const auto* fileSystem = dynamic_cast<const FileSystemException*>(&error))
        return *fileSystem;
    return FileSystemException(kind, path, errorMessage(error), std::move(errorPointer));
}

bool RemoteErrors::isRecoverableConnectionError(const std::exception_ptr& error) {
    // The lambda's parameter is a std::exception reference, which selects the overload above and
    // not this one again.
    return withError(error, [](const std::exception& e) { return isRecoverableConnectionError(e); });
}

bool RemoteErrors::isTimeoutError(const std::exception_ptr& error) {
    return withError(error, [](const std::exception& e) { return isTimeoutError(e); });
}

QString RemoteErrors::errorMessage(const std::exception_ptr& error) {
    return withError(error, [](const std::exception& e) { return errorMessage(e); });
}

FileSystemExceptionKind RemoteErrors::kindOf(const std::exception_ptr& error, bool isConnectionError) {
    return withError(error, [&](const std::exception& e) { return kindOf(e, isConnectionError); });
}

FileSystemException RemoteErrors::wrap(const std::exception_ptr& error, const QString& path,
                                       FileSystemExceptionKind kind) {
    // The pointer goes along with the caught reference because it is what keeps the error alive as
    // the inner cause after this call has ended.
    return withError(error, [&](const std::exception& e) { return wrap(e, error, path, kind); });
}

} // namespace qb
