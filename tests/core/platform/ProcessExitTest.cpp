#include "support/BesideTests.h"

#include <QFileInfo>
#include <QProcess>
#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace qb {
namespace {

// A thread that used OpenSSL and ends while the process exits must not free its OpenSSL
// state after the exit has: left to OpenSSL's exit handler, about one exit in thirty of
// this helper's crashed. The race is timing, so the helper runs often enough to meet it,
// a few at a time.
TEST(ProcessExitTest, ThreadsThatUsedOpenSslEndSafelyWhileTheProcessExits) {
    const QString helper = test::besideTestExecutable(QStringLiteral("qb_threads_ending_at_exit"));
    ASSERT_TRUE(QFileInfo(helper).isExecutable()) << helper.toStdString();
    constexpr int rounds = 25;
    constexpr int together = 8;
    int crashed = 0;
    QString last;
    for (int round = 0; round < rounds; ++round) {
        std::vector<std::unique_ptr<QProcess>> processes;
        for (int i = 0; i < together; ++i) {
            processes.push_back(std::make_unique<QProcess>());
            processes.back()->start(helper, {});
        }
        for (const std::unique_ptr<QProcess>& process : processes) {
            ASSERT_TRUE(process->waitForFinished(30000));
            if (process->exitStatus() != QProcess::NormalExit || process->exitCode() != 0) {
                ++crashed;
                last = QString::fromLocal8Bit(process->readAllStandardError());
            }
        }
    }
    EXPECT_EQ(crashed, 0) << "of " << rounds * together << " exits; the last said: " << last.toStdString();
}

} // namespace
} // namespace qb
