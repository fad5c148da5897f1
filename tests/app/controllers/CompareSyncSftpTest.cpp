// Synchronisation and deletion from a compare result between a local folder and the
// test sshd serving another folder of this machine; what arrived is checked on disk
// with diff and md5.
#include "app/controllers/CompareController.h"
#include "app/viewmodels/CommandRegistry.h"
#include "app/viewmodels/CompareOptionsViewModel.h"
#include "app/viewmodels/CompareResultViewModel.h"
#include "app/viewmodels/FilePanelViewModel.h"
#include "app/viewmodels/FlowControllers.h"
#include "app/viewmodels/MainWindowViewModel.h"
#include "app/viewmodels/MainWindowViewModelParts.h"
#include "core/filesystems/LocalFileSystem.h"

#include "app/ShellTestApplication.h"
#include "app/TaskRunner.h"
#include "app/controllers/ControllerTestDoubles.h"
#include "app/controllers/FunctionDialogsDouble.h"
#include "app/viewmodels/PanelTestSupport.h"
#include "network/sftp/SftpTestServer.h"
#include "support/LanguageScope.h"
#include "support/ManualDelayScheduler.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <deque>
#include <sys/time.h>

using namespace qb;
using qb::test::SshdServer;

namespace {

// The right tree is one folder with two paths: rightOnServer_ is what the panel opens over SFTP,
// rightOnDisk_ is what the test writes and checks directly. The checks on disk therefore do not
// depend on the connection being tested.
class CompareSyncSftpTest : public ::testing::Test {
protected:
    void SetUp() override {
        test::ensureShellTestApplication();
        ASSERT_TRUE(root_.isValid());
        left_ = root_.filePath(QStringLiteral("L"));
        ASSERT_TRUE(QDir().mkpath(left_));
        // Has to come before fileSystem() and home(), which are asked of the started server.
        QB_START_SFTP_SERVER(sftp_);
        remote_ = sftp_.fileSystem();
        const QString home = sftp_.sshd.home();
        // Avoids a doubled slash in the path sent to the server: a home of / gives /R, and /h
        // gives /h/R. The disk path below needs no such care, as the system treats repeated
        // slashes as one.
        rightOnServer_ =
            home.endsWith(QLatin1Char('/')) ? home + QStringLiteral("R") : home + QStringLiteral("/R");
        rightOnDisk_ = sftp_.sshd.home() + QStringLiteral("/R");
        ASSERT_TRUE(QDir().mkpath(rightOnDisk_));

        Settings settings = Settings::defaults();
        settings.general.language = QStringLiteral("en");
        const StandardDirectories standard{root_.path(), root_.path(), root_.path()};
        vm_ = std::make_unique<MainWindowViewModel>(std::move(settings), nullptr, scheduler_,
                                                    std::make_shared<LocalFileSystem>(), root_.path(),
                                                    standard);
        vm_->parts().controllers->attachTransfers(&dialogs_, &dialogs_);
        vm_->parts().controllers->attachFunctions(functionDialogs_.all());
        // The options are accepted with recursion on, since the test's files lie in nested
        // directories.
        functionDialogs_.onCompareOptions = [](CompareOptionsViewModel& model) {
            model.setIsRecursive(true);
            return true;
        };
        functionDialogs_.onCompareResult = [this](CompareResultViewModel& model) {
            if (steps_.empty())
                return;
            // Removed before it runs, so the window that opens after a synchronisation gets the
            // following step.
            auto step = std::move(steps_.front());
            steps_.pop_front();
            step(model);
        };
    }

    // Lets the view model go while the server and the remote file system still exist. After a
    // SetUp that ended early vm_ is empty and the reset does nothing.
    void TearDown() override { vm_.reset(); }

    // Called after the files are written. The right panel changes its file system and its path in
    // one step, so it is never pointed at the server path on the local disk.
    void open() {
        ASSERT_TRUE(
            test::runTask(vm_->leftPanel()->navigateToAsync(left_, std::nullopt, std::nullopt, true)));
        ASSERT_TRUE(test::runTask(vm_->rightPanel()->setFileSystemAsync(remote_, rightOnServer_)));
        vm_->setActive(vm_->leftPanel());
    }

    // The microseconds are set to zero because SFTP as spoken by sshd carries times in whole
    // seconds; a fraction would be lost in the copy and the two times would differ.
    static void write(const QString& path, const QByteArray& content, qint64 secondsAgo) {
        QDir().mkpath(QFileInfo(path).absolutePath());
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(content);
        file.close();
        const qint64 when = QDateTime::currentSecsSinceEpoch() - secondsAgo;
        const timeval times[2] = {{time_t(when), 0}, {time_t(when), 0}};
        ASSERT_EQ(utimes(QFile::encodeName(path).constData(), times), 0);
    }

    test::LanguageScope english_{"en"};
    QTemporaryDir root_;
    QString left_;
    QString rightOnServer_;
    QString rightOnDisk_;
    // Declared before remote_ and vm_, so it is destroyed after them.
    test::SftpTestServer sftp_;
    FileSystemPtr remote_;
    std::shared_ptr<test::ManualDelayScheduler> scheduler_ = std::make_shared<test::ManualDelayScheduler>();
    test::ScriptedDialogs dialogs_;
    test::FunctionDialogsDouble functionDialogs_;
    std::deque<std::function<void(CompareResultViewModel&)>> steps_;
    std::unique_ptr<MainWindowViewModel> vm_;
};

TEST_F(CompareSyncSftpTest, SynchronizeBothWaysOverSftpLeavesEqualTreesAndDeleteRemovesOnTheServer) {
    // 70000 bytes is more than two blocks of 32768, a common size for SFTP writes, so the upload
    // is not done in a single write of that size.
    write(left_ + QStringLiteral("/up/deep/one.txt"), QByteArray(70000, 'u'), 600);
    write(rightOnDisk_ + QStringLiteral("/down/two.txt"), "two\n", 600);
    // Exists on both sides with the left copy 7140 seconds newer, so it must replace the one on
    // the server.
    write(left_ + QStringLiteral("/both.txt"), "newer on the left\n", 60);
    write(rightOnDisk_ + QStringLiteral("/both.txt"), "old\n", 7200);
    write(rightOnDisk_ + QStringLiteral("/extra.txt"), "extra\n", 600);
    open();
    steps_.push_back([](CompareResultViewModel& model) {
        // Everything but extra.txt goes across.
        for (int row = 0; row < model.rowCount(); ++row)
            model.setRowSelected(row, model.row(row).relativePath() != QLatin1String("extra.txt"));
        // Unlike a request without a selection, this one covers only the selected rows, and
        // extra.txt stays behind for the next step.
        model.requestSynchronize();
    });
    // What is left, extra.txt, is deleted on the server.
    steps_.push_back([](CompareResultViewModel& model) {
        // An ASSERT inside the lambda ends only that step. The window then closes without the
        // deletion, and the checks below fail as well.
        ASSERT_EQ(model.rowCount(), 1);
        model.selectAll();
        model.requestDelete();
    });
    dialogs_.answers = {0, 0}; // Synchronize and Replace; From Right Panel (the only side)
    test::runTask(vm_->commands().runAsync(QStringLiteral("compare_directories")));

    // The window opens for the comparison and again for extra.txt. After the deletion no
    // difference is left, so there is no third opening.
    ASSERT_EQ(functionDialogs_.compareResults.size(), 2);
    ASSERT_EQ(dialogs_.messages.size(), 2);
    // extra.txt exists only on the server, so the left panel is not offered and answer 0 means the
    // right one.
    EXPECT_EQ(*dialogs_.messages[1].buttons,
              (QStringList{QStringLiteral("From Right Panel"), QStringLiteral("Cancel")}));
    EXPECT_FALSE(QFile::exists(rightOnDisk_ + QStringLiteral("/extra.txt")));
    // Compares the left tree with the server's folder directly on disk, which covers the upload,
    // the download, the replacement and the deletion at once.
    EXPECT_EQ(QProcess::execute(QStringLiteral("diff"), {QStringLiteral("-r"), left_, rightOnDisk_}), 0);
    // Times came along, so a second compare finds nothing.
    steps_.clear();
    test::runTask(vm_->commands().runAsync(QStringLiteral("compare_directories")));
    // The count runs on from the first run, so this window has index 2; it opens although there is
    // nothing to list.
    ASSERT_EQ(functionDialogs_.compareResults.size(), 3);
    EXPECT_EQ(functionDialogs_.compareResults[2]->summary(), QStringLiteral("No differences found."));
}

} // namespace
