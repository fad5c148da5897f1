/*
 * Runs the current GoogleTest test again in a child copy of this executable with a private mount
 * namespace, and mounts and unmounts volumes there. An environment variable joins the two sides:
 * the parent puts it into the child's environment, and inPrivateMountNamespace() and mountTmpfs()
 * look for it. The child's exit status and output then decide whether the parent test passes,
 * fails or skips.
 */
#include "support/PrivateMountNamespace.h"

#include "support/ChildTestEnvironment.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QFile>
#include <QProcess>
#include <QScopeGuard>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <sched.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <unistd.h>

namespace qb::test {

namespace {

constexpr char marker[] = "QB_TEST_PRIVATE_MOUNT_NAMESPACE";
// The child's exit code when the namespace could not be made.
constexpr int noNamespace = 125;

QString systemError(int error) {
    return QString::fromLocal8Bit(std::strerror(error));
}

} // namespace

// The variable is set before the namespace exists, but a child that cannot make one exits before
// exec, so a re-run test that sees it is inside.
bool inPrivateMountNamespace() {
    return qEnvironmentVariableIsSet(marker);
}

void runCurrentTestInPrivateMountNamespace() {
    if (::geteuid() != 0)
        GTEST_SKIP() << "mounting needs root";
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    const QString filter = QStringLiteral("--gtest_filter=%1.%2").arg(info->test_suite_name(), info->name());
    QProcessEnvironment environment = childTestEnvironment();
    environment.insert(QString::fromLatin1(marker), QStringLiteral("1"));
    QProcess child;
    child.setProcessEnvironment(environment);
    child.setProcessChannelMode(QProcess::MergedChannels);
    const pid_t parent = ::getpid();
    // Between fork and exec, in the child alone: only async-signal-safe calls.
    child.setChildProcessModifier([parent] {
        ::setpgid(0, 0);
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        // If the parent died before prctl() ran, no death signal would follow; a changed parent
        // pid reveals that.
        if (::getppid() != parent)
            ::_exit(127);
        // The new namespace can inherit shared propagation, so without MS_PRIVATE on the whole
        // tree its mounts could still reach the outside.
        if (::unshare(CLONE_NEWNS) != 0 || ::mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
            ::_exit(noNamespace);
    });
    // Set up before start() so that a failed assertion below also kills the group, not just the
    // child.
    const auto killGroup = qScopeGuard([&child] {
        if (child.state() != QProcess::NotRunning) {
            ::kill(-pid_t(child.processId()), SIGKILL);
            child.waitForFinished(5000);
        }
    });
    child.start(QFile::symLinkTarget(QStringLiteral("/proc/self/exe")), {filter});
    ASSERT_TRUE(child.waitForStarted(30000)) << child.errorString().toStdString();
    ASSERT_TRUE(child.waitForFinished(300000)) << "the run in the private mount namespace did not end";
    const std::string output = QString::fromUtf8(child.readAll()).toStdString();
    if (child.exitStatus() == QProcess::NormalExit && child.exitCode() == noNamespace)
        GTEST_SKIP() << "no private mount namespace here";
    ASSERT_EQ(child.exitStatus(), QProcess::NormalExit) << output;
    ASSERT_EQ(child.exitCode(), 0) << output;
    // A skipped test, or a filter that matches none, also exits with 0, so the summary must show
    // one pass.
    EXPECT_THAT(output, ::testing::HasSubstr("[  PASSED  ] 1 test")) << output;
}

bool mountTmpfs(const QString& mountPoint, QString* error) {
    if (!inPrivateMountNamespace()) {
        if (error)
            *error = QStringLiteral("not in a private mount namespace");
        return false;
    }
    if (::mount("tmpfs", QFile::encodeName(mountPoint).constData(), "tmpfs", MS_NOSUID | MS_NODEV,
                "size=16m,mode=0755") == 0)
        return true;
    if (error)
        *error = systemError(errno);
    return false;
}

bool unmount(const QString& mountPoint, QString* error) {
    if (::umount2(QFile::encodeName(mountPoint).constData(), MNT_DETACH) == 0)
        return true;
    if (error)
        *error = systemError(errno);
    return false;
}

} // namespace qb::test
