#include "support/Unprivileged.h"

#include "support/ChildTestEnvironment.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <sys/stat.h>
#include <unistd.h>

namespace qb::test {

namespace {

// Whether another user can reach into the folder: every folder on its way lets others pass.
bool reachableByOthers(const QString& path) {
    QString at = QDir(path).absolutePath();
    while (true) {
        struct stat status {};
        if (::stat(QFile::encodeName(at).constData(), &status) != 0 || (status.st_mode & S_IXOTH) == 0)
            return false;
        if (at == QStringLiteral("/"))
            return true;
        const int slash = at.lastIndexOf(QLatin1Char('/'));
        at = slash <= 0 ? QStringLiteral("/") : at.left(slash);
    }
}

} // namespace

QString temporaryBaseForOthers() {
    return reachableByOthers(QDir::tempPath()) ? QDir::tempPath() : QStringLiteral("/tmp");
}

void runCurrentTestUnprivileged() {
    const QString setpriv = QStandardPaths::findExecutable(QStringLiteral("setpriv"));
    if (setpriv.isEmpty())
        GTEST_SKIP() << "permissions do not apply to this process and setpriv (util-linux) is missing";
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    const QString filter = QStringLiteral("--gtest_filter=%1.%2").arg(info->test_suite_name(), info->name());
    // A private copy: the build may relink the original meanwhile, and the copy's
    // folder is certain to be open to the other user. It goes below the temporary
    // folder when the other user can reach it there, else below /tmp.
    QTemporaryDir copyDirectory(temporaryBaseForOthers() + QStringLiteral("/qb-unprivileged-XXXXXX"));
    ASSERT_TRUE(copyDirectory.isValid());
    const QFileDevice::Permissions open =
        QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner | QFileDevice::ReadGroup |
        QFileDevice::ExeGroup | QFileDevice::ReadOther | QFileDevice::ExeOther;
    QFile::setPermissions(copyDirectory.path(), open);
    const QString executable = copyDirectory.filePath(QStringLiteral("unprivileged-child"));
    ASSERT_TRUE(QFile::copy(QStringLiteral("/proc/self/exe"), executable));
    QFile::setPermissions(executable, open);
    // Qt makes a runtime folder for a user who has none; it must go with the copy
    // rather than stay behind in the temporary folder.
    const QString runtime = copyDirectory.filePath(QStringLiteral("runtime"));
    ASSERT_TRUE(QDir().mkdir(runtime));
    ASSERT_EQ(::chown(QFile::encodeName(runtime).constData(), 65534, 65534), 0);
    QFile::setPermissions(runtime, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    // The run's temporary files go with the copy too: the caller's TMPDIR may be closed
    // to the other user.
    const QString temporary = copyDirectory.filePath(QStringLiteral("tmp"));
    ASSERT_TRUE(QDir().mkdir(temporary));
    ASSERT_EQ(::chown(QFile::encodeName(temporary).constData(), 65534, 65534), 0);
    QFile::setPermissions(temporary,
                          QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    QProcessEnvironment environment = childTestEnvironment();
    environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime);
    environment.insert(QStringLiteral("TMPDIR"), temporary);
    QProcess child;
    child.setProcessEnvironment(environment);
    child.setWorkingDirectory(temporary);
    child.setProcessChannelMode(QProcess::MergedChannels);
    child.start(setpriv, {QStringLiteral("--reuid=65534"), QStringLiteral("--regid=65534"),
                          QStringLiteral("--clear-groups"), executable, filter});
    ASSERT_TRUE(child.waitForFinished(120000)) << "the unprivileged run did not end";
    const std::string output = QString::fromUtf8(child.readAll()).toStdString();
    ASSERT_EQ(child.exitCode(), 0) << output;
    EXPECT_THAT(output, ::testing::HasSubstr("[  PASSED  ] 1 test")) << output;
}

} // namespace qb::test
