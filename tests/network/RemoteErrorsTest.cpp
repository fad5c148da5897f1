/*
 * Checks how RemoteErrors sorts exceptions: whether a connection error is recoverable, whether it
 * is a time-out, and which message and FileSystemExceptionKind it yields. The answer may come from
 * the exception's type, its error code, its text or its inner cause, so many cases use a neutral
 * text such as "x" to let one of these decide alone. The last test covers wrapping, where an
 * existing FileSystemException must survive and other errors become the cause of a new one.
 */
#include "network/RemoteErrors.h"

#include "core/filesystems/LocalErrors.h"
#include "network/RemoteExceptions.h"

#include <gtest/gtest.h>

#include <cerrno>

namespace qb {
namespace {

// Returns a pointer rather than an exception so that the result can serve both as the error under
// test and as the inner cause of an IoException.
std::exception_ptr socketError(int code, const char* message) {
    return std::make_exception_ptr(SocketException(code, QString::fromUtf8(message)));
}

TEST(RemoteErrorsTest, RecoverableConnectionErrors) {
    struct Case {
        const char* what;
        std::exception_ptr error;
        bool recoverable;
    };
    // ECONNREFUSED is the special code: unlike ECONNRESET it does not count by itself, and the
    // text must also say the connection was refused, in any letter case. With a refused cause, the
    // outer IoException's text can supply that: "write failed" gives false, "Connection REFUSED by
    // peer" gives true. The text does not help every type, since a FileSystemException or a plain
    // runtime_error saying "connection reset" stays unrecoverable.
    const Case cases[] = {
        {"cancellation first, even when it says timed out", std::make_exception_ptr(OperationCanceled()),
         false},
        {"verification failure", std::make_exception_ptr(TransferVerificationException(QStringLiteral("/f"))),
         false},
        {"end of stream", std::make_exception_ptr(EndOfStreamException(QStringLiteral("eof"))), true},
        {"time-out", std::make_exception_ptr(RemoteTimeoutException(QStringLiteral("slow"))), true},
        {"connection reset code", socketError(ECONNRESET, "x"), true},
        {"not connected code", socketError(ENOTCONN, "x"), true},
        {"refused code without fragment", socketError(ECONNREFUSED, "x"), false},
        {"refused code with fragment", socketError(ECONNREFUSED, "Connection refused"), true},
        {"broken pipe in any case",
         std::make_exception_ptr(IoException(QStringLiteral("Write: BROKEN Pipe"))), true},
        {"io with recoverable socket cause",
         std::make_exception_ptr(IoException(QStringLiteral("write failed"), socketError(ENETUNREACH, "x"))),
         true},
        {"io with refused cause and plain message",
         std::make_exception_ptr(IoException(QStringLiteral("write failed"), socketError(ECONNREFUSED, "x"))),
         false},
        {"io with refused cause and refused message",
         std::make_exception_ptr(
             IoException(QStringLiteral("Connection REFUSED by peer"), socketError(ECONNREFUSED, "x"))),
         true},
        {"system error with a socket code", std::make_exception_ptr(LocalErrors::systemError(EPIPE, "/x")),
         true},
        {"file system error",
         std::make_exception_ptr(
             FileSystemException(FileSystemExceptionKind::IoError, "/", QStringLiteral("connection reset"))),
         false},
        {"anything else", std::make_exception_ptr(std::runtime_error("connection reset")), false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(RemoteErrors::isRecoverableConnectionError(c.error), c.recoverable) << c.what;
}

// The first two cases carry no telling text, so type and code must each suffice. The next two rely
// on wording alone, which here counts even for a plain runtime_error.
TEST(RemoteErrorsTest, TimeoutsByTypeCodeOrMessage) {
    EXPECT_TRUE(RemoteErrors::isTimeoutError(RemoteTimeoutException(QStringLiteral("x"))));
    EXPECT_TRUE(RemoteErrors::isTimeoutError(SocketException(ETIMEDOUT, QStringLiteral("x"))));
    EXPECT_TRUE(RemoteErrors::isTimeoutError(IoException(QStringLiteral("Read TIMEOUT"))));
    EXPECT_TRUE(RemoteErrors::isTimeoutError(std::runtime_error("operation timed out")));
    // The inner error is not looked at.
    EXPECT_FALSE(RemoteErrors::isTimeoutError(
        IoException(QStringLiteral("read failed"), socketError(ETIMEDOUT, "timed out"))));
}

TEST(RemoteErrorsTest, MessageFallsBackToTheTypeName) {
    // An empty message would leave the user with nothing to read. The fallback is spelled
    // "IOException", not like the C++ class IoException, so it cannot be taken from the class name
    // as written here.
    EXPECT_EQ(RemoteErrors::errorMessage(IoException(QString())), QStringLiteral("IOException"));
    EXPECT_EQ(RemoteErrors::errorMessage(SocketException(1, QStringLiteral("boom"))), QStringLiteral("boom"));
    // A null pointer holds no exception to describe and is rejected with an exception of its own.
    EXPECT_THROW(RemoteErrors::errorMessage(std::exception_ptr()), ArgumentNullException);
}

TEST(RemoteErrorsTest, KindsAndWrapping) {
    EXPECT_EQ(RemoteErrors::kindOf(LocalErrors::systemError(ENOENT, "/x"), true),
              FileSystemExceptionKind::NotFound);
    EXPECT_EQ(RemoteErrors::kindOf(LocalErrors::systemError(EACCES, "/x"), true),
              FileSystemExceptionKind::AccessDenied);
    // The flag matters only for errors without a more specific kind: the same IoException is
    // ConnectionFailed with true and IoError with false, while ENOENT, EACCES and an existing kind
    // keep their meaning even with true.
    EXPECT_EQ(RemoteErrors::kindOf(IoException(QStringLiteral("x")), true),
              FileSystemExceptionKind::ConnectionFailed);
    EXPECT_EQ(RemoteErrors::kindOf(IoException(QStringLiteral("x")), false),
              FileSystemExceptionKind::IoError);
    const FileSystemException own(FileSystemExceptionKind::NotEmpty, QStringLiteral("/own"),
                                  QStringLiteral("m"));
    EXPECT_EQ(RemoteErrors::kindOf(own, true), FileSystemExceptionKind::NotEmpty);

    // The path and kind passed here differ from those in the exception on purpose, to show that
    // wrapping does not overwrite them.
    const FileSystemException kept = RemoteErrors::wrap(
        std::make_exception_ptr(own), QStringLiteral("/other"), FileSystemExceptionKind::IoError);
    EXPECT_EQ(kept.path(), QStringLiteral("/own"));
    EXPECT_EQ(kept.kind(), FileSystemExceptionKind::NotEmpty);

    const FileSystemException wrapped = RemoteErrors::wrap(
        socketError(ECONNRESET, "reset"), QStringLiteral("/p"), FileSystemExceptionKind::ConnectionFailed);
    EXPECT_EQ(wrapped.path(), QStringLiteral("/p"));
    EXPECT_EQ(wrapped.message(), QStringLiteral("reset"));
    EXPECT_EQ(wrapped.kind(), FileSystemExceptionKind::ConnectionFailed);
    // The original exception stays reachable with its type intact, so code holding the wrapper can
    // still examine the socket error.
    EXPECT_THROW(std::rethrow_exception(wrapped.inner()), SocketException);
}

} // namespace
} // namespace qb
