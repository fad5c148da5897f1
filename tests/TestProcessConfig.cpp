// Every test executable keeps the program's per-user files (the configuration folder,
// the process-wide transfer log, the save journal, and Qt's runtime folder when the
// environment names none) in a folder of its own for the run.
// Without it they went to the user's ~/.config/QuillBarrow, and the process-wide log
// took its folder from whatever HOME the first test that logged had set: a later test's
// line re-created that test's removed temporary home. Tests that need one of these
// places set their own, as before; a test run that this run starts (a window under
// Xvfb, an unprivileged re-run) shares the parent's folder, which is open to other users.
// Under ctest the launcher makes the folder and removes it once the process has ended
// (background work may still write there while the executable exits); this makes one
// only for an executable run by hand.

#include "core/scheduling/BlockingWorkPool.h"

#include <gtest/gtest.h>

#include <QByteArray>
#include <QDeadlineTimer>
#include <QThreadPool>
#include <QDir>
#include <QFile>
#include <QString>

#include <stdlib.h>
#include <sys/stat.h>

namespace {

constexpr const char* marker = "QB_TEST_PROCESS_CONFIG";

class TestProcessConfig : public ::testing::Environment {
public:
    void SetUp() override {
        if (qEnvironmentVariableIsSet(marker))
            return;
        QByteArray pattern = QFile::encodeName(QDir::tempPath()) + "/qb-test-config-XXXXXX";
        if (!::mkdtemp(pattern.data()))
            return;
        folder_ = QFile::decodeName(pattern);
        ::chmod(pattern.constData(), 01777);
        const QByteArray config = pattern + "/config";
        qputenv(marker, pattern);
        qputenv("QUILLBARROW_CONFIG_DIR", config);
        qputenv("QUILLBARROW_TRANSFER_LOG_DIR", config + "/logs");
        // Without a runtime folder Qt makes TMPDIR/runtime-<user> and leaves it there.
        if (qEnvironmentVariableIsEmpty("XDG_RUNTIME_DIR")) {
            const QByteArray runtime = pattern + "/runtime";
            if (::mkdir(runtime.constData(), 0700) == 0)
                qputenv("XDG_RUNTIME_DIR", runtime);
        }
    }

    void TearDown() override {
        // Work a test started and did not wait for (a remembered mount written in the
        // background, a drive check) must end before the process does: a pool thread
        // still running while the statics are destroyed reads freed memory, and one that
        // writes late puts files back into folders already removed. A call the test left
        // hanging on purpose is let go after the bound.
        const QDeadlineTimer bound(5000);
        qb::BlockingWorkPool::instance()->waitForDone(int(bound.remainingTime()));
        // Qt's own pool is gone once a test has destroyed its application.
        if (QThreadPool* global = QThreadPool::globalInstance())
            global->waitForDone(int(bound.remainingTime()));
        if (folder_.isEmpty())
            return;
        QDir(folder_).removeRecursively();
        qunsetenv(marker);
        if (qEnvironmentVariable("XDG_RUNTIME_DIR").startsWith(folder_))
            qunsetenv("XDG_RUNTIME_DIR");
    }

private:
    QString folder_;
};

const ::testing::Environment* const registered = ::testing::AddGlobalTestEnvironment(new TestProcessConfig);

} // namespace
