/*
 * Checks the parts of the FTP client that need no server: text and number conversions, the mapping
 * of replies to errors, the settings, and the way an unopened connection refuses commands. Several
 * tests walk a table of inputs and expected results and print the input on failure, so that the
 * failing row can be found. The error tests follow one path: a reply becomes an FtpReplyException,
 * from which FtpErrors derives a kind, a reconnect decision and a wrapped exception carrying a
 * path.
 */
#include "network/ftp/FtpClientConnection.h"
#include "network/RemoteExceptions.h"
#include "network/ftp/FtpConnectionSettings.h"
#include "network/ftp/FtpErrors.h"
#include "network/ftp/FtpReplyException.h"

#include <gtest/gtest.h>

#include <cmath>

namespace qb {
namespace {

TEST(FtpClientConnectionTest, PasswordsNeverReachTheLog) {
    struct Case {
        const char* command;
        const char* logged;
    };
    // The word PASS must be followed by a blank, in upper or lower case, to be masked. That leaves
    // a bare PASS, PASSWORD and a path containing "pass" readable. The mask has a fixed length, so
    // it does not give away the password's.
    const Case cases[] = {
        {"PASS secret", "PASS ********"},     {"pass secret", "PASS ********"},
        {"PaSs  ", "PASS ********"},          {"PASS", "PASS"},
        {"PASSWORD x", "PASSWORD x"},         {"USER alice", "USER alice"},
        {"CWD /pass word", "CWD /pass word"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(FtpClientConnection::sanitizeCommand(QString::fromUtf8(c.command)),
                  QString::fromUtf8(c.logged))
            << c.command;
}

TEST(FtpClientConnectionTest, ReplyTimesReadInTheLargestUnitPassed) {
    struct Case {
        qint64 nanoseconds;
        const char* text;
    };
    // Values are cut, not rounded: 12.7 ms reads 12ms, and 61 s / 60 = 1.01666 reads 1.016m.
    // Exactly 1 ms still reads <1ms and exactly 1 s still reads 1000ms, so those limits must be
    // exceeded before the text changes.
    const Case cases[] = {
        {500'000, "<1ms"},         {1'000'000, "<1ms"},         {12'700'000, "12ms"},
        {1'000'000'000, "1000ms"}, {1'500'000'000, "1.5s"},     {61'000'000'000, "1.016m"},
        {7'200'000'000'000, "2h"}, {172'800'000'000'000, "2d"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(FtpClientConnection::elapsedText(c.nanoseconds), QString::fromUtf8(c.text))
            << c.nanoseconds;
}

TEST(FtpClientConnectionTest, WorkingDirectoryIsReadFromThePwdReply) {
    EXPECT_EQ(FtpClientConnection::parsePwdReply(QStringLiteral("\"/home/a b/\" is the current directory")),
              QStringLiteral("/home/a b"));
    EXPECT_EQ(FtpClientConnection::parsePwdReply(QStringLiteral("\"/\" is current")), QStringLiteral("/"));
    // A doubled quote stands for one quote inside the path. Of the three quotes after hi, two form
    // such a pair and the last one ends the path.
    EXPECT_EQ(FtpClientConnection::parsePwdReply(QStringLiteral("\"/say \"\"hi\"\"\" here")),
              QStringLiteral("/say \"hi\""));
    // Without quotes the path is still picked out of the text; a reply with no path at all falls
    // back to the root.
    EXPECT_EQ(FtpClientConnection::parsePwdReply(QStringLiteral("PWD = /pub")), QStringLiteral("/pub"));
    EXPECT_EQ(FtpClientConnection::parsePwdReply(QStringLiteral("nothing useful")), QStringLiteral("/"));
}

TEST(FtpClientConnectionTest, TimeoutsBecomeWholeMillisecondsWithinRange) {
    // Zero and negative times are raised to 1 ms.
    EXPECT_EQ(FtpClientConnection::toMilliseconds(std::chrono::milliseconds(0)), 1);
    EXPECT_EQ(FtpClientConnection::toMilliseconds(std::chrono::milliseconds(-5)), 1);
    EXPECT_EQ(FtpClientConnection::toMilliseconds(std::chrono::milliseconds(2500)), 2500);
    // 2^40 is 1,099,511,627,776, far above what a 32-bit int holds, so it is capped at 2^31 - 1
    // instead of wrapping.
    EXPECT_EQ(FtpClientConnection::toMilliseconds(std::chrono::milliseconds(1LL << 40)), 2147483647);
}

TEST(FtpClientConnectionTest, OperationsOnAConnectionThatIsNotOpenSayTheSocketIsClosed) {
    FtpClientConnection connection;
    // Returns the text of the IoException that the call throws. Another exception type passes
    // through and fails the test, and a call that succeeds yields "no error", which matches no
    // expectation.
    const auto message = [&](auto&& call) -> QString {
        try {
            call();
        } catch (const IoException& error) {
            return error.message();
        }
        return QStringLiteral("no error");
    };
    const CancellationToken none;
    EXPECT_EQ(message([&] { connection.executeVoid(QStringLiteral("NOOP"), none); }),
              QStringLiteral("socket is closed"));
    EXPECT_EQ(message([&] { connection.pwd(none); }), QStringLiteral("socket is closed"));
    // Closing is allowed on a connection that was never opened, and more than once.
    connection.close();
    connection.close();
    EXPECT_EQ(message([&] { connection.listLines(QStringLiteral("LIST"), none); }),
              QStringLiteral("socket is closed"));
    // "socket is closed" is a lost connection worth a reconnect.
    EXPECT_TRUE(FtpErrors::isRecoverableConnectionError(IoException(QStringLiteral("socket is closed"))));
}

TEST(FtpReplyExceptionTest, FromReplyCombinesCodeAndText) {
    struct Case {
        const char* code;
        const char* message;
        int expectedCode;
        const char* expectedMessage;
    };
    // A code that is not made of digits alone counts as 0 but stays in the message. "+55" is the
    // case that an ordinary number parser would accept. Outer blanks are trimmed, and an empty
    // code adds no leading space.
    const Case cases[] = {
        {"550", "No such file  ", 550, "550 No such file"},
        {"abc", "odd", 0, "abc odd"},
        {"", "just text", 0, "just text"},
        {"", "", 0, ""},
        {"+55", "signed", 0, "+55 signed"},
    };
    for (const Case& c : cases) {
        const auto error =
            FtpReplyException::fromReply(QString::fromUtf8(c.code), QString::fromUtf8(c.message));
        EXPECT_EQ(error.code(), c.expectedCode) << c.code;
        EXPECT_EQ(error.message(), QString::fromUtf8(c.expectedMessage)) << c.code;
    }
    EXPECT_TRUE(FtpReplyException(550, {}).isPermanent());
    EXPECT_TRUE(FtpReplyException(421, {}).isTransient());
    // 250 is a success code, so it belongs to neither group.
    EXPECT_FALSE(FtpReplyException(250, {}).isPermanent() || FtpReplyException(250, {}).isTransient());
}

TEST(FtpErrorsTest, RepliesMapToKindsAndReconnects) {
    struct Case {
        int code;
        FileSystemExceptionKind kind;
        bool recoverable;
    };
    // 530, 550 and 553 have kinds of their own, 500 shows the general IoError, and the 4xx rows
    // are the ones worth a reconnect.
    const Case cases[] = {
        {530, FileSystemExceptionKind::AccessDenied, false},
        {553, FileSystemExceptionKind::AccessDenied, false},
        {550, FileSystemExceptionKind::NotFound, false},
        {421, FileSystemExceptionKind::ConnectionFailed, true},
        {450, FileSystemExceptionKind::ConnectionFailed, true},
        {500, FileSystemExceptionKind::IoError, false},
    };
    for (const Case& c : cases) {
        const FtpReplyException error(c.code, QStringLiteral("%1 text").arg(c.code));
        EXPECT_EQ(FtpErrors::kindOf(error), c.kind) << c.code;
        EXPECT_EQ(FtpErrors::isRecoverableConnectionError(error), c.recoverable) << c.code;
        EXPECT_TRUE(FtpErrors::isFtpOrIoError(error));
    }
    // Wrapping keeps the reply's text and kind and adds the path the caller was working on.
    const auto wrapped = FtpErrors::wrap(
        std::make_exception_ptr(FtpReplyException(550, QStringLiteral("550 gone"))), QStringLiteral("/x"));
    EXPECT_EQ(wrapped.kind(), FileSystemExceptionKind::NotFound);
    EXPECT_EQ(wrapped.path(), QStringLiteral("/x"));
    EXPECT_EQ(wrapped.message(), QStringLiteral("550 gone"));
    // A cancellation must stay outside this group, or it would be handled like a failed transfer.
    EXPECT_FALSE(FtpErrors::isFtpOrIoError(OperationCanceled()));
}

TEST(FtpConnectionSettingsTest, TimeoutTextAndEquality) {
    // A null user name and a NaN timeout exercise the fallbacks: the name shows as anonymous and
    // the timeout becomes 10 seconds.
    FtpConnectionSettings settings{
        QStringLiteral("example.org"), 2121, QString(), QStringLiteral("pw"), true, true, std::nan("")};
    EXPECT_EQ(settings.connectTimeout(), std::chrono::milliseconds(10000));
    EXPECT_EQ(settings.toString(), QStringLiteral("ftps://anonymous@example.org:2121"));
    EXPECT_FALSE(settings.toString().contains(QStringLiteral("pw")));
    FtpConnectionSettings same = settings;
    // Both sides hold NaN, which never equals itself, so a plain comparison of the seconds would
    // fail here.
    EXPECT_EQ(same, settings);
    settings.connectTimeoutSeconds = 0.05;
    // 0.05 s would be 50 ms; it is raised to the lower limit of 100 ms.
    EXPECT_EQ(settings.connectTimeout(), std::chrono::milliseconds(100));
    EXPECT_NE(same, settings);
    settings.useTls = false;
    settings.username = QStringLiteral("bob");
    EXPECT_EQ(settings.toString(), QStringLiteral("ftp://bob@example.org:2121"));
}

} // namespace
} // namespace qb
