/*
 * Runs the whole path of an archive that lies on an SFTP server: fetch it into a local working
 * directory, show it in the panel, and store it back on leaving. The fixture starts a test server,
 * puts a zip in its home directory and points the left panel of a real main window model at it.
 * Scripted dialogs stand in for the user and keep the preparation models, so a test can cancel a
 * fetch or read its progress. Working directories are expected under a private TMPDIR, where
 * leftovers can be counted.
 */
#include "app/viewmodels/FilePanelViewModel.h"
#include "app/viewmodels/FlowControllers.h"
#include "app/viewmodels/MainWindowViewModel.h"
#include "app/viewmodels/MainWindowViewModelParts.h"
#include "app/viewmodels/PanelArchives.h"
#include "app/viewmodels/TransferPreparationViewModel.h"
#include "core/archives/ArchiveFileSystem.h"
#include "core/filesystems/LocalFileSystem.h"

#include "app/ShellTestApplication.h"
#include "app/TaskRunner.h"
#include "app/controllers/ControllerTestDoubles.h"
#include "app/viewmodels/PanelTestSupport.h"
#include "network/sftp/SftpTestServer.h"
#include "support/LanguageScope.h"
#include "support/ManualDelayScheduler.h"
#include "support/ScopedEnvironment.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>

using namespace qb;
using qb::test::SshdServer;

namespace {

// An archive that lies on the test sshd, opened into a panel that shows the server.
class ArchivesOverSftpTest : public ::testing::Test {
protected:
    void SetUp() override {
        test::ensureShellTestApplication();
        ASSERT_TRUE(root_.isValid());
        // The private temporary directory makes the leftover checks exact: what matches there can
        // only come from this test. TMPDIR has to be set before the window model exists and opens
        // anything.
        work_ = root_.filePath(QStringLiteral("tmp"));
        ASSERT_TRUE(QDir().mkpath(work_));
        environment_.set("TMPDIR", work_.toLocal8Bit());
        QB_START_SFTP_SERVER(server_);
        remote_ = server_.fileSystem();

        // 24 MiB of random bytes: the fetch lasts long enough to be cancelled midway.
        const QString tree = root_.filePath(QStringLiteral("tree"));
        ASSERT_TRUE(QDir().mkpath(tree));
        QFile big(tree + QStringLiteral("/big.bin"));
        ASSERT_TRUE(big.open(QIODevice::WriteOnly));
        // The block is left uninitialized because fillRange overwrites all of it: 1048576 bytes
        // are 262144 values of four bytes. 24 such blocks give the 24 MiB.
        QByteArray block(1024 * 1024, Qt::Uninitialized);
        for (int i = 0; i < 24; ++i) {
            QRandomGenerator::global()->fillRange(reinterpret_cast<quint32*>(block.data()), block.size() / 4);
            big.write(block);
        }
        big.close();
        QProcess zip;
        zip.setWorkingDirectory(tree);
        // -0 stores without compression, so the zip is slightly larger than big.bin and the fetch
        // keeps its length. The zip program must be installed.
        zip.start(QStringLiteral("zip"),
                  {QStringLiteral("-q"), QStringLiteral("-0"), archivePath(), QStringLiteral("big.bin")});
        ASSERT_TRUE(zip.waitForFinished(60000) && zip.exitCode() == 0);

        Settings settings = Settings::defaults();
        settings.general.language = QStringLiteral("en");
        vm_ = std::make_unique<MainWindowViewModel>(
            std::move(settings), nullptr, scheduler_, std::make_shared<LocalFileSystem>(), root_.path(),
            StandardDirectories{root_.path(), root_.path(), root_.path()});
        // One scripted object plays both dialog roles, so preparations and messages of a test end
        // up in the same place.
        vm_->parts().controllers->attachTransfers(&dialogs_, &dialogs_);
        // The panel must show the server before a test opens the archive, since both tests compare
        // the panel with this file system and directory afterwards.
        ASSERT_TRUE(test::runTask(vm_->leftPanel()->setFileSystemAsync(remote_, server_.sshd.home())));
    }

    // The window model goes first, so that the check sees what is left once its panels and
    // archives are gone. gtest also calls this when an assertion in SetUp failed; vm_ may then
    // still be null, which reset() accepts.
    void TearDown() override {
        vm_.reset();
        EXPECT_TRUE(QDir(work_).entryList({QStringLiteral("quillbarrow-archive-*")}, QDir::Dirs).isEmpty());
    }

    QString archivePath() const { return server_.sshd.home() + QStringLiteral("/remote.zip"); }

    // Takes the entry straight from the server instead of the panel's listing, then runs the
    // opening to its end. The result alone does not say that the archive is shown: it is also true
    // after a cancelled fetch.
    bool open() {
        const FileEntry entry = remote_->stat(archivePath(), CancellationToken::none());
        return test::runTask(vm_->parts().archives->openArchiveEntryAsync(vm_->leftPanel(), entry));
    }

    test::LanguageScope english_{"en"};
    // Members are destroyed in reverse order, so this directory outlives the server, the
    // connection and the window model.
    QTemporaryDir root_;
    QString work_;
    test::ScopedEnvironment environment_;
    test::SftpTestServer server_;
    std::shared_ptr<SftpFileSystem> remote_;
    std::shared_ptr<test::ManualDelayScheduler> scheduler_ = std::make_shared<test::ManualDelayScheduler>();
    test::ScriptedDialogs dialogs_;
    std::unique_ptr<MainWindowViewModel> vm_;
};

} // namespace

TEST_F(ArchivesOverSftpTest, CancellingDuringTheFetchLeavesThePanelAndNoWork) {
    // The first byte report means the fetch is running: cancel there, as the user would.
    dialogs_.onPreparation = [](TransferPreparationViewModel& model) {
        // The model is also the context object, so the connection ends with it and the captured
        // reference cannot outlive it.
        QObject::connect(&model, &TransferPreparationViewModel::progressValueChanged, &model, [&model] {
            if (model.progressValue() > 0)
                model.requestCancel();
        });
    };
    EXPECT_TRUE(open());
    ASSERT_EQ(dialogs_.preparations.size(), 1);
    EXPECT_TRUE(dialogs_.preparations[0]->isCancelRequested());
    EXPECT_TRUE(dialogs_.preparations[0]->isFinished());
    // This compares pointers: the panel must hold the very same file system object, not a new one
    // for the same server.
    EXPECT_EQ(vm_->leftPanel()->fileSystem(), remote_);
    EXPECT_EQ(vm_->leftPanel()->path(), server_.sshd.home());
    EXPECT_TRUE(dialogs_.messages.isEmpty());
    EXPECT_TRUE(QDir(work_).entryList({QStringLiteral("quillbarrow-archive-*")}, QDir::Dirs).isEmpty());
}

TEST_F(ArchivesOverSftpTest, OpeningShowsBytesAndLeavingStoresOnTheSameConnection) {
    // The handler below holds a reference to this list, so progress may be reported only while the
    // test body runs.
    QList<int> values;
    dialogs_.onPreparation = [&values](TransferPreparationViewModel& model) {
        QObject::connect(&model, &TransferPreparationViewModel::progressValueChanged, &model,
                         [&values, &model] { values.append(model.progressValue()); });
    };
    ASSERT_TRUE(open());
    ASSERT_EQ(dialogs_.preparations.size(), 1);
    EXPECT_FALSE(values.isEmpty());
    EXPECT_TRUE(dialogs_.preparations[0]->details().startsWith(QStringLiteral("Read ")))
        << dialogs_.preparations[0]->details().toStdString();
    FilePanelViewModel* panel = vm_->leftPanel();
    ASSERT_TRUE(dynamic_cast<ArchiveFileSystem*>(panel->fileSystem().get()));

    // This write goes to the opened archive, not to the server; leaving the archive is what stores
    // it.
    panel->fileSystem()->writeFile(QStringLiteral("/changed.txt"), "changed", {}, CancellationToken::none());
    ASSERT_TRUE(test::runTask(vm_->parts().archives->exitArchivePanelAsync(panel)));
    EXPECT_EQ(panel->fileSystem(), remote_);
    EXPECT_EQ(panel->path(), server_.sshd.home());
    // After leaving, the cursor rests on the archive the user came from.
    ASSERT_TRUE(panel->entryUnderCursor());
    EXPECT_EQ(panel->entryUnderCursor()->name, QStringLiteral("remote.zip"));

    // A download of the stored archive holds the change.
    const QString downloaded = root_.filePath(QStringLiteral("downloaded.zip"));
    remote_->downloadToLocalFile(archivePath(), downloaded, {}, CancellationToken::none());
    QProcess unzip;
    unzip.start(QStringLiteral("unzip"), {QStringLiteral("-p"), downloaded, QStringLiteral("changed.txt")});
    ASSERT_TRUE(unzip.waitForFinished(60000));
    EXPECT_EQ(unzip.readAllStandardOutput(), QByteArray("changed"));
    // sshd logs this line once for each public key login. The stat, fetch, store and download
    // above must therefore share one session; a second connection would make the count 2.
    EXPECT_EQ(server_.sshd.logText().count(QStringLiteral("Accepted publickey")), 1)
        << "more than one session";
}
