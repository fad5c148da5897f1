// The confinement every test server runs under: a confined process ends with the test
// process that started it, even when that process is killed outright, and stopping it
// also ends descendants that left its process group.

#include "support/PeerProcesses.h"
#include "support/ChildTestEnvironment.h"

#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QProcess>
#include <QThread>

#include <csignal>
#include <cstdio>
#include <unistd.h>

using namespace qb::test;

namespace {

bool alive(qint64 pid) {
    // A zombie no longer runs: its state letter is Z.
    const QByteArray stat = peer::readFile(QStringLiteral("/proc/%1/stat").arg(pid));
    const qsizetype close = stat.lastIndexOf(')');
    return close > 0 && stat.size() > close + 2 && stat.at(close + 2) != 'Z';
}

bool endsWithin(qint64 pid, int milliseconds) {
    QElapsedTimer timer;
    timer.start();
    while (alive(pid)) {
        if (timer.elapsed() > milliseconds)
            return false;
        QThread::msleep(20);
    }
    return true;
}

QByteArray readLine(QProcess& process) {
    QElapsedTimer timer;
    timer.start();
    while (!process.canReadLine() && timer.elapsed() < 10000)
        process.waitForReadyRead(100);
    return process.readLine().trimmed();
}

} // namespace

// Run by the test below in a child process: starts a confined sleep, says its pid and
// waits to be killed.
TEST(PeerProcessesTest, DISABLED_Holder) {
    QProcess sleeper;
    peer::confine(sleeper);
    sleeper.start(QStringLiteral("sleep"), {QStringLiteral("300")});
    ASSERT_TRUE(sleeper.waitForStarted(5000));
    std::printf("PID %lld\n", sleeper.processId());
    std::fflush(stdout);
    QThread::sleep(300);
}

TEST(PeerProcessesTest, AConfinedProcessEndsWhenItsTestProcessIsKilled) {
    QProcess holder;
    holder.setProcessEnvironment(childTestEnvironment());
    peer::confine(holder);
    const peer::ConfinedStop stopHolder(holder, 1000);
    holder.start(QStringLiteral("/proc/self/exe"),
                 {QStringLiteral("--gtest_filter=PeerProcessesTest.DISABLED_Holder"),
                  QStringLiteral("--gtest_also_run_disabled_tests")});
    ASSERT_TRUE(holder.waitForStarted(5000));
    qint64 sleeper = 0;
    for (int line = 0; line < 20 && sleeper == 0; ++line) {
        const QByteArray text = readLine(holder);
        if (text.startsWith("PID "))
            sleeper = text.mid(4).toLongLong();
    }
    ASSERT_GT(sleeper, 0) << holder.readAllStandardError().toStdString();
    ASSERT_TRUE(alive(sleeper));
    // A process group of its own: killing the holder's group would not reach it.
    EXPECT_EQ(::getpgid(pid_t(sleeper)), pid_t(sleeper));
    ::kill(pid_t(holder.processId()), SIGKILL);
    holder.waitForFinished(5000);
    EXPECT_TRUE(endsWithin(sleeper, 5000)) << "the confined sleep outlived its killed test process";
    if (alive(sleeper))
        ::kill(pid_t(sleeper), SIGKILL);
}

TEST(PeerProcessesTest, StoppingEndsTheGroupAndDescendantsThatLeftIt) {
    QProcess shell;
    peer::confine(shell);
    // One child stays in the group, one starts a session of its own, as sshd's do.
    shell.start(
        QStringLiteral("sh"),
        {QStringLiteral("-c"), QStringLiteral("sleep 300 & echo $!; setsid sleep 300 & echo $!; wait")});
    ASSERT_TRUE(shell.waitForStarted(5000));
    const qint64 inGroup = readLine(shell).toLongLong();
    const qint64 leftGroup = readLine(shell).toLongLong();
    ASSERT_GT(inGroup, 0);
    ASSERT_GT(leftGroup, 0);
    QElapsedTimer timer;
    timer.start();
    while (::getsid(pid_t(leftGroup)) != pid_t(leftGroup) && timer.elapsed() < 5000)
        QThread::msleep(20);
    ASSERT_EQ(::getsid(pid_t(leftGroup)), pid_t(leftGroup)) << "setsid did not run";
    peer::stopConfined(shell, 2000);
    EXPECT_EQ(shell.state(), QProcess::NotRunning);
    EXPECT_TRUE(endsWithin(inGroup, 5000));
    EXPECT_TRUE(endsWithin(leftGroup, 5000));
    for (const qint64 pid : {inGroup, leftGroup})
        if (alive(pid))
            ::kill(pid_t(pid), SIGKILL);
}
