/*
 * Checks how two network mounters turn a URL into a command and the outcome of that command into
 * true, false or an exception. Most tests hand the mounter a recording runner, which keeps the
 * requests and starts nothing; its onRun hook supplies the result or throws. One test runs a real
 * script instead, because it measures how long a mount may block.
 */
#include "core/platform/GioNetworkMounter.h"
#include "core/platform/MacOsNetworkMounter.h"
#include "core/platform/SystemProcessRunner.h"

#include "support/RecordingProcessRunner.h"
#include "support/ScopedEnvironment.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>

using namespace qb;
using namespace std::chrono_literals;

TEST(NetworkMounterTest, MacOsMountRunsTheScriptWithTheCurrentTimeOut) {
    auto runner = std::make_shared<test::RecordingProcessRunner>();
    auto timeout = std::chrono::milliseconds(10s);
    // The lambda captures timeout by reference, so the mounter sees the later assignment only if
    // it calls the function again for the second mount.
    MacOsNetworkMounter mounter(runner, [&] { return timeout; });
    EXPECT_TRUE(mounter.mount(QStringLiteral("smb://nas/share"), {}));
    timeout = 25s; // a changed setting applies to the next mount
    EXPECT_TRUE(mounter.mount(QStringLiteral("afp://nas/other"), {}));
    // Stops the test here if a request is missing, since the lines below index the list.
    ASSERT_EQ(runner->requests().size(), 2);
    EXPECT_EQ(runner->requests()[0],
              (ProcessRequest{QStringLiteral("/usr/bin/osascript"),
                              {QStringLiteral("-e"), QStringLiteral("mount volume \"smb://nas/share\"")},
                              std::nullopt,
                              10s}));
    EXPECT_EQ(runner->requests()[1].timeout, std::optional<std::chrono::milliseconds>(25s));
}

TEST(NetworkMounterTest, MacOsRefusesQuotesAndBackslashesAndReportsFailures) {
    auto runner = std::make_shared<test::RecordingProcessRunner>();
    MacOsNetworkMounter mounter(runner);
    // The URL is placed inside a quoted AppleScript string, where a backslash or a quote could end
    // the string and start new script text.
    EXPECT_FALSE(mounter.mount(QStringLiteral("smb://nas/a\\b"), {}));
    EXPECT_FALSE(mounter.mount(QStringLiteral("smb://nas/a\" & do shell script \"id"), {}));
    // Both URLs were refused before the runner was asked for anything.
    EXPECT_TRUE(runner->requests().isEmpty());

    // A run that timed out counts as a failed mount.
    runner->onRun = [](const ProcessRequest&, const CancellationToken&) {
        return ProcessResult{-1, QString(), QString(), true};
    };
    EXPECT_FALSE(mounter.mount(QStringLiteral("smb://nas/slow"), {}));
    runner->onRun = [](const ProcessRequest&, const CancellationToken&) -> ProcessResult {
        throw ProcessStartException(QStringLiteral("missing"));
    };
    EXPECT_FALSE(mounter.mount(QStringLiteral("smb://nas/x"), {}));
    // Cancellation has to reach the caller, unlike the start failure above, which becomes false.
    runner->onRun = [](const ProcessRequest&, const CancellationToken&) -> ProcessResult {
        throw OperationCanceled();
    };
    EXPECT_THROW(mounter.mount(QStringLiteral("smb://nas/x"), {}), OperationCanceled);
}

TEST(NetworkMounterTest, SlowMountIsKilledAtItsTimeOut) {
    QTemporaryDir bin;
    QFile gio(bin.filePath(QStringLiteral("gio")));
    ASSERT_TRUE(gio.open(QIODevice::WriteOnly));
    // With exec the sleep takes over the shell's process, so killing that process ends the sleep
    // too. The absolute path is needed because PATH will hold only this folder.
    gio.write("#!/bin/sh\nexec /bin/sleep 30\n");
    gio.close();
    gio.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    test::ScopedEnvironment environment("PATH", bin.path().toUtf8());
    GioNetworkMounter mounter({}, [] { return std::chrono::milliseconds(300); });
    const auto started = std::chrono::steady_clock::now();
    EXPECT_FALSE(mounter.mount(QStringLiteral("smb://nas/share"), {}));
    // The limit is 300 ms and the script sleeps for 30 s, so 10 s leaves room for a slow machine
    // and still proves the kill.
    EXPECT_LT(std::chrono::steady_clock::now() - started, 10s);
}

TEST(NetworkMounterTest, GioMountPassesTheUrlAsOneArgument) {
    auto runner = std::make_shared<test::RecordingProcessRunner>();
    GioNetworkMounter mounter(runner);
    EXPECT_TRUE(mounter.mount(QStringLiteral("smb://nas/my share;$(id)"), {}));
    // A leading dash would read as an option to gio; an empty URL and one with a line break are
    // refused as well.
    for (const QString& refused :
         {QStringLiteral("--unmount"), QString(u""_qs), QStringLiteral("smb://a\nb")})
        EXPECT_FALSE(mounter.mount(refused, {})) << refused.toStdString();
    // Just the first URL reached the runner.
    ASSERT_EQ(runner->requests().size(), 1);
    EXPECT_EQ(runner->requests()[0],
              (ProcessRequest{QStringLiteral("gio"),
                              {QStringLiteral("mount"), QStringLiteral("smb://nas/my share;$(id)")},
                              std::nullopt,
                              10s}));
    // Exit code 2 without a time-out is also a failure.
    runner->onRun = [](const ProcessRequest&, const CancellationToken&) {
        return ProcessResult{2, {}, {}, false};
    };
    EXPECT_FALSE(mounter.mount(QStringLiteral("smb://nas/share"), {}));
}
