// The reviewed copy of changed files onto real servers: the test sshd and the plain FTP
// server of tests/support, each serving a directory of this machine, so what arrived is
// compared on disk with cmp, md5 and stat.
#include "app/controllers/SearchController.h"
#include "app/viewmodels/FlowControllers.h"
#include "app/viewmodels/MainWindowViewModelParts.h"

#include "app/controllers/ISearchDialogs.h"
#include "app/viewmodels/FilePanelViewModel.h"
#include "app/viewmodels/MainWindowViewModel.h"
#include "app/viewmodels/SearchChangesReviewViewModel.h"
#include "app/viewmodels/SearchChangesViewModel.h"
#include "app/viewmodels/TransferPreparationViewModel.h"
#include "core/filesystems/LocalFileSystem.h"
#include "network/ftp/FtpFileSystem.h"

#include "app/ShellTestApplication.h"
#include "app/TaskRunner.h"
#include "app/controllers/ControllerTestDoubles.h"
#include "app/viewmodels/PanelTestSupport.h"
#include "network/sftp/SftpTestServer.h"
#include "support/FtpTestServer.h"
#include "support/LanguageScope.h"
#include "support/ManualDelayScheduler.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <sys/time.h>

using namespace qb;
using namespace std::chrono_literals;
using qb::test::SshdServer;

namespace {

// Plays the review window. It accepts by default; a test that wants other choices replaces
// `onReview`.
class ReviewingSearchDialogs : public ISearchDialogs {
public:
    // Has to decide before it returns, because the review task ends straight after it and the copy
    // goes on from the state of the model.
    std::function<void(SearchChangesReviewViewModel&)> onReview = [](SearchChangesReviewViewModel& model) {
        model.accept();
    };
    // Counts the reviews shown, so a test can prove that a copy stopped before reaching one.
    int reviews = 0;

    // The search windows show nothing; the tests work on their models through the controller.
    void showSearch(SearchViewModel*) override {}
    void showSearchChanges(SearchChangesViewModel*) override {}
    qb::Task<void>
    showSearchChangesReviewAsync(std::shared_ptr<SearchChangesReviewViewModel> model) override {
        ++reviews;
        onReview(*model);
        co_return;
    }
};

// Hex digest of the whole content, or an empty array when the file cannot be opened.
QByteArray md5(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QCryptographicHash::hash(file.readAll(), QCryptographicHash::Md5).toHex();
}

// Returns the exit code of the tool, or -1 when it could not start, ran longer than 20 seconds or
// crashed. No normal exit gives -1, so comparing with 0 covers all of these.
int runTool(const QString& program, const QStringList& arguments, QByteArray* output = nullptr) {
    QProcess process;
    // Error output is merged in, so a failed check can print whatever the tool said.
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(program, arguments);
    if (!process.waitForFinished(20000))
        return -1;
    if (output)
        *output = process.readAll();
    return process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
}

// Whole seconds, the same precision that `write` sets.
qint64 modifiedSeconds(const QString& path) {
    return QFileInfo(path).lastModified().toSecsSinceEpoch();
}

enum class Server { Sftp, Ftp };

// Each test runs once for each server. A file on the server has two names: the path the server
// knows, used for the panels, and the path on this machine, used for writing and comparing without
// going through the code under test.
class SearchChangesRemoteCopyTest : public ::testing::TestWithParam<Server> {
protected:
    void SetUp() override {
        test::ensureShellTestApplication();
        ASSERT_TRUE(root_.isValid());
        source_ = root_.filePath(QStringLiteral("source"));
        ASSERT_TRUE(QDir().mkpath(source_));
        if (GetParam() == Server::Sftp) {
            QB_START_SFTP_SERVER(sftp_);
            remote_ = sftp_.fileSystem();
            // The SFTP server shows the real paths of the machine, so both roots are the same
            // directory. The FTP server has separate roots.
            remoteRoot_ = sftp_.sshd.home();
            localRoot_ = sftp_.sshd.home();
        } else {
            using Kind = test::FtpTestServer::Kind;
            // Without the server program the test is skipped, and returning here also leaves the
            // rest of the setup undone.
            if (const auto missing = test::FtpTestServer::missingReason(Kind::Pyftpdlib))
                GTEST_SKIP() << missing->toStdString();
            ftp_ = std::make_unique<test::FtpTestServer>(Kind::Pyftpdlib);
            QString error;
            ASSERT_TRUE(ftp_->start(&error)) << error.toStdString();
            const FtpConnectionSettings settings{QStringLiteral("127.0.0.1"),
                                                 ftp_->port(),
                                                 ftp_->loginName(),
                                                 ftp_->loginPassword(),
                                                 false,
                                                 true,
                                                 10.0};
            remote_ = std::make_shared<FtpFileSystem>(settings, std::nullopt, nullptr,
                                                      FtpFileSystem::ConnectionFactory(), nullptr);
            remoteRoot_ = ftp_->remoteRoot();
            localRoot_ = ftp_->localRoot();
        }
        // Has to exist before the right panel is sent there further down.
        ASSERT_TRUE(QDir().mkpath(onDisk(QStringLiteral("target"))));

        Settings settings = Settings::defaults();
        settings.general.language = QStringLiteral("en");
        const StandardDirectories standard{root_.path(), root_.path(), root_.path()};
        // No settings store is passed, and the home and standard directories all point into the
        // temporary directory.
        vm_ = std::make_unique<MainWindowViewModel>(std::move(settings), nullptr, scheduler_,
                                                    std::make_shared<LocalFileSystem>(), root_.path(),
                                                    standard);
        // The local source goes left and the server's target right. The left one is then made
        // active, since changes are searched in the active panel and copied to the other.
        ASSERT_TRUE(test::start(vm_->leftPanel()->navigateToAsync(source_)).wait());
        ASSERT_TRUE(test::runTask(
            vm_->rightPanel()->setFileSystemAsync(remote_, onServer(QStringLiteral("target")))));
        vm_->setActive(vm_->leftPanel());
        vm_->parts().controllers->attachTransfers(&dialogs_, &dialogs_);
        controller_ = vm_->parts().controllers->attachSearch(&searchDialogs_);
    }

    // Releases the view model while the server, the file system and the dialogs it uses still
    // exist. After a skipped setup it is null, and resetting it does nothing.
    void TearDown() override { vm_.reset(); }

    // A path below the served directory as the server names it, and as this machine does.
    QString onServer(const QString& relative) const {
        // Avoids a double slash when the served root is "/": "/" gives "/target", while "/home/x"
        // gives "/home/x/target".
        return remoteRoot_.endsWith(QLatin1Char('/')) ? remoteRoot_ + relative
                                                      : remoteRoot_ + QLatin1Char('/') + relative;
    }
    QString onDisk(const QString& relative) const { return localRoot_ + QLatin1Char('/') + relative; }

    // Creates a file with its folders and sets its modification time back by the given seconds,
    // which decides whether the search finds it.
    static void write(const QString& path, const QByteArray& content, qint64 secondsAgo = 60) {
        QDir().mkpath(QFileInfo(path).absolutePath());
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(content);
        // Closed before the time is set, because buffered data written afterwards would move the
        // modification time to now.
        file.close();
        const qint64 when = QDateTime::currentSecsSinceEpoch() - secondsAgo;
        const timeval times[2] = {{time_t(when), 0}, {time_t(when), 0}};
        ASSERT_EQ(utimes(QFile::encodeName(path).constData(), times), 0);
    }

    // The changes of the last hour below the active panel, subfolders too.
    QList<SearchChangeItem> findChanges() {
        // Opening the window creates the model, so it has to finish before the model is fetched.
        test::runTask(controller_->openSearchChangesAsync());
        SearchChangesViewModel* model = controller_->changesModel();
        model->setValue(1.0);
        model->setUnitIndex(1);
        model->setRecursive(true);
        // Connected before the search starts, so a search that finishes at once is not missed.
        QSignalSpy finished(model, &SearchChangesViewModel::searchFinished);
        model->searchOrCancel();
        // `wait` only notices signals that arrive during the wait; the count covers one that came
        // earlier.
        EXPECT_TRUE(finished.wait(30000) || finished.count() == 1);
        return model->changes();
    }

    test::LanguageScope english_{"en"};
    QTemporaryDir root_;
    QString source_;
    test::SftpTestServer sftp_;
    std::unique_ptr<test::FtpTestServer> ftp_;
    FileSystemPtr remote_;
    QString remoteRoot_;
    QString localRoot_;
    // Delays pass only when a test advances them, which makes the status timing below exact.
    std::shared_ptr<test::ManualDelayScheduler> scheduler_ = std::make_shared<test::ManualDelayScheduler>();
    test::ScriptedDialogs dialogs_;
    ReviewingSearchDialogs searchDialogs_;
    std::unique_ptr<MainWindowViewModel> vm_;
    SearchController* controller_ = nullptr;
};

TEST_P(SearchChangesRemoteCopyTest, ArrivesEqualWithItsFoldersAndTimesAndAMinifiedPhpFile) {
    // Holds both kinds of comment, spare blanks and empty lines, so minifying has something to
    // remove.
    const QByteArray php =
        "<?php\n// a comment that goes\n/* and a block */\necho   \"hello\" ;\n\n\n$a = 1 ;\n";
    write(source_ + QStringLiteral("/sub/deeper/page.php"), php, 120);
    write(source_ + QStringLiteral("/sub/notes.txt"), "notes\n", 300);
    write(source_ + QStringLiteral("/top.txt"), QByteArray(70000, 'z'), 600);
    // Three days old and so outside the one-hour search. The other three, at most 600 seconds old,
    // are the three changes expected.
    write(source_ + QStringLiteral("/old.txt"), "old\n", 3 * 86400);
    // Taken before the copy, to show later that minifying changed only the copy and not the
    // source.
    const QByteArray sourceMd5 = md5(source_ + QStringLiteral("/sub/deeper/page.php"));
    const QList<SearchChangeItem> changes = findChanges();
    ASSERT_EQ(changes.size(), 3);
    // Agrees to go on when asked about the folders missing in the target.
    dialogs_.answers = {0};
    searchDialogs_.onReview = [](SearchChangesReviewViewModel& model) {
        model.setMinifyFiles(true);
        model.accept();
    };
    // Set up before the copy, since the search window is asked to close in the course of it.
    QSignalSpy closing(controller_->changesModel(), &SearchChangesViewModel::closeRequested);
    test::runTask(controller_->copyChangesAsync(changes, true));

    ASSERT_EQ(dialogs_.messages.size(), 1) << dialogs_.messages.last().text.toStdString();
    EXPECT_EQ(dialogs_.messages.at(0).title, QStringLiteral("Directory Structure Mismatch"));
    EXPECT_EQ(searchDialogs_.reviews, 1);
    EXPECT_EQ(closing.count(), 1);
    // Only the files that are not minified can be compared byte for byte; the PHP file is checked
    // separately below.
    for (const char* name : {"sub/notes.txt", "top.txt"}) {
        const QString relative = QString::fromLatin1(name);
        const QString arrived = onDisk(QStringLiteral("target/") + relative);
        EXPECT_EQ(runTool(QStringLiteral("cmp"), {source_ + QLatin1Char('/') + relative, arrived}), 0)
            << name;
        EXPECT_EQ(modifiedSeconds(arrived), modifiedSeconds(source_ + QLatin1Char('/') + relative)) << name;
    }
    EXPECT_FALSE(QFile::exists(onDisk(QStringLiteral("target/old.txt"))));

    const QString copiedPhp = onDisk(QStringLiteral("target/sub/deeper/page.php"));
    ASSERT_TRUE(QFile::exists(copiedPhp)) << "the missing folders were not made";
    EXPECT_EQ(md5(source_ + QStringLiteral("/sub/deeper/page.php")), sourceMd5);
    QFile minified(copiedPhp);
    ASSERT_TRUE(minified.open(QIODevice::ReadOnly));
    const QByteArray written = minified.readAll();
    // Smaller and without its comment shows that the file was minified; the syntax check with the
    // php tool shows that it is still valid PHP.
    EXPECT_LT(written.size(), php.size());
    EXPECT_FALSE(written.contains("a comment"));
    QByteArray lint;
    EXPECT_EQ(runTool(QStringLiteral("php"), {QStringLiteral("-l"), copiedPhp}, &lint), 0)
        << lint.toStdString();

    // The sentence about the minification stays for 8 seconds, then the status line empties.
    const QString status = vm_->statusText();
    EXPECT_TRUE(status.startsWith(QStringLiteral("Copied 3 items. Minified 1 file from")))
        << status.toStdString();
    // One millisecond short of the limit the text must still stand; the next one completes 8000 ms
    // and clears it.
    scheduler_->advance(7999ms);
    EXPECT_EQ(vm_->statusText(), status);
    scheduler_->advance(1ms);
    EXPECT_TRUE(vm_->statusText().isEmpty()) << vm_->statusText().toStdString();
}

TEST_P(SearchChangesRemoteCopyTest, ANameWithBackslashesAndDotsLandsInsideTheTarget) {
    // On this platform a backslash is an ordinary character in a file name, so this is one file
    // directly in the source. Read as separators, the name would lead from target/x up two levels
    // and place esc.txt beside the target folder.
    write(source_ + QStringLiteral("/x\\..\\..\\esc.txt"), "escape\n");
    const QList<SearchChangeItem> changes = findChanges();
    ASSERT_EQ(changes.size(), 1);
    dialogs_.answers = {0};
    test::runTask(controller_->copyChangesAsync(changes, false));
    EXPECT_EQ(runTool(QStringLiteral("cmp"), {source_ + QStringLiteral("/x\\..\\..\\esc.txt"),
                                              onDisk(QStringLiteral("target/x\\..\\..\\esc.txt"))}),
              0);
    // Exactly one file in the target, and no esc.txt in the served root or in the folder above it.
    EXPECT_EQ(QDir(onDisk(QStringLiteral("target"))).entryList(QDir::Files).size(), 1);
    EXPECT_FALSE(QFile::exists(onDisk(QStringLiteral("esc.txt"))));
    EXPECT_FALSE(QFile::exists(QFileInfo(localRoot_).dir().filePath(QStringLiteral("esc.txt"))));
}

TEST_P(SearchChangesRemoteCopyTest, CopyingIntoTheSearchedServerDirectoryStopsAtTheSameLocationWarning) {
    // Both panels on the server's target: the search itself walks the server.
    write(onDisk(QStringLiteral("target/a.txt")), "a\n");
    ASSERT_TRUE(
        test::runTask(vm_->leftPanel()->setFileSystemAsync(remote_, onServer(QStringLiteral("target")))));
    // Both panels now show the same server directory, so source and destination are equal.
    vm_->setActive(vm_->leftPanel());
    const QList<SearchChangeItem> changes = findChanges();
    ASSERT_EQ(changes.size(), 1);
    test::runTask(controller_->copyChangesAsync(changes, true));
    ASSERT_EQ(dialogs_.messages.size(), 1);
    EXPECT_EQ(dialogs_.messages.at(0).title, QStringLiteral("Copy Error"));
    EXPECT_EQ(dialogs_.messages.at(0).icon, MessageIcon::Warning);
    // The warning comes before the review, and the target still holds only its own file.
    EXPECT_EQ(searchDialogs_.reviews, 0);
    EXPECT_EQ(QDir(onDisk(QStringLiteral("target"))).entryList(QDir::Files),
              QStringList{QStringLiteral("a.txt")});
}

TEST_P(SearchChangesRemoteCopyTest, CancelInThePreparationWindowSaysCopyCancelled) {
    write(source_ + QStringLiteral("/a.txt"), "a\n");
    const QList<SearchChangeItem> changes = findChanges();
    ASSERT_EQ(changes.size(), 1);
    // Cancels as soon as the preparation window appears, before anything is copied.
    dialogs_.onPreparation = [](TransferPreparationViewModel& model) { model.requestCancel(); };
    test::runTask(controller_->copyChangesAsync(changes, true));
    EXPECT_EQ(vm_->statusText(), QStringLiteral("Copy cancelled"));
    // Cancelling is the user's own choice, so it is told in the status line and not in a message
    // box.
    EXPECT_TRUE(dialogs_.messages.isEmpty());
    EXPECT_EQ(searchDialogs_.reviews, 0);
    EXPECT_FALSE(QFile::exists(onDisk(QStringLiteral("target/a.txt"))));
}

INSTANTIATE_TEST_SUITE_P(Servers, SearchChangesRemoteCopyTest, ::testing::Values(Server::Sftp, Server::Ftp),
                         [](const ::testing::TestParamInfo<Server>& info) {
                             // Becomes the end of the test name, so it has to be unique for each
                             // server and made of letters, digits or underscores.
                             return std::string(info.param == Server::Sftp ? "Sftp" : "Ftp");
                         });

} // namespace
