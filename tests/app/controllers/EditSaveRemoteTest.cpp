// F4 on files of an SFTP and an FTP server started by the test: the edits are written back
// to the server, the panel shows the new size, and no downloaded copy is left behind.

#include "app/controllers/IPreviewDialogs.h"
#include "app/controllers/PreviewController.h"
#include "app/viewmodels/CommandRegistry.h"
#include "app/viewmodels/DocumentPaneViewModel.h"
#include "app/viewmodels/EditViewModel.h"
#include "app/viewmodels/FilePanelViewModel.h"
#include "app/viewmodels/FlowControllers.h"
#include "app/viewmodels/MainWindowViewModel.h"
#include "app/viewmodels/MainWindowViewModelParts.h"
#include "core/documents/ByteDocument.h"
#include "core/documents/FileDocumentSession.h"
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
#include "support/ScopedEnvironment.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <atomic>

using namespace qb;
using qb::test::SshdServer;

namespace {

// The test parameter: which server SetUp starts and puts behind the left panel.
enum class Server { Sftp, Ftp };

// Plays the edit window. The onEdit coroutine acts as the user, and the window counts as closed
// once it has finished.
class EditDialogs : public IPreviewDialogs {
public:
    std::function<qb::Task<void>(std::shared_ptr<EditViewModel>)> onEdit;
    QList<std::shared_ptr<EditViewModel>> edits;

    qb::Task<void> showPreviewAsync(std::shared_ptr<PreviewViewModel>) override { co_return; }
    void showDownload(std::shared_ptr<DownloadProgressViewModel>) override {}
    qb::Task<void> showEditAsync(std::shared_ptr<EditViewModel> model) override {
        edits.append(model);
        if (onEdit) {
            // A coroutine lambda reads its captures through the closure stored in onEdit, so
            // onEdit must not be replaced before this task has finished. The tests assign a new
            // one only after edit() has returned.
            auto editing = onEdit(model);
            co_await std::move(editing);
        }
        // Closing the window ends the editing session. The tests look for leftover downloads only
        // after this point, and it also runs when no onEdit is set.
        model->dispose();
    }
    qb::Task<std::optional<QString>> askTextAsync(QString, QString, QString) override {
        co_return std::nullopt;
    }
};

// Gives exactly the size asked for, cutting the last line if needed. A line has 29 bytes, so 3072
// bytes take 106 lines (3074 bytes) less two: the text ends in "serve" without a line break.
QByteArray linesOf(qint64 size) {
    const QByteArray line("a line of text on the server\n");
    QByteArray bytes;
    bytes.reserve(size);
    while (bytes.size() < size)
        bytes.append(line);
    bytes.truncate(size);
    return bytes;
}

// Runs each test against a real server process or service on this machine. The application reaches
// the files through the remote file system, while the helpers read and write the same files
// directly on disk, so the checks do not depend on the code under test.
class EditSaveRemoteTest : public ::testing::TestWithParam<Server> {
protected:
    void SetUp() override {
        test::ensureShellTestApplication();
        ASSERT_TRUE(root_.isValid());
        ASSERT_TRUE(QDir().mkpath(root_.filePath(QStringLiteral("tmp"))));
        // Set before the window and its sessions exist, so that downloads land in this test's own
        // folder, where documentCopies() looks for them.
        environment_.set("TMPDIR", QFile::encodeName(root_.filePath(QStringLiteral("tmp"))));
        if (GetParam() == Server::Sftp) {
            QB_START_SFTP_SERVER(sftp_);
            remote_ = sftp_.fileSystem();
            // The SFTP server shows real disk paths, so one path serves for both roots. The FTP
            // server reports its remote and local roots separately.
            remoteRoot_ = sftp_.sshd.home();
            localRoot_ = sftp_.sshd.home();
        } else {
            using Kind = test::FtpTestServer::Kind;
            // Without the server program the test is skipped, not failed. SetUp returns here with
            // vm_ still null, and TearDown runs all the same, which resetting a null pointer
            // allows.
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
        Settings settings = Settings::defaults();
        settings.general.language = QStringLiteral("en");
        const StandardDirectories standard{root_.path(), root_.path(), root_.path()};
        vm_ = std::make_unique<MainWindowViewModel>(std::move(settings), nullptr, scheduler_,
                                                    std::make_shared<LocalFileSystem>(), root_.path(),
                                                    standard);
        // Message boxes go to dialogs_, where the tests look for warnings; the edit window goes to
        // previewDialogs_.
        vm_->parts().controllers->attachTransfers(&dialogs_, &dialogs_);
        controller_ = vm_->parts().controllers->attachPreview(&previewDialogs_);
        // Only the left panel moves to the server. It is made active next because edit() works on
        // the active panel.
        ASSERT_TRUE(test::runTask(vm_->leftPanel()->setFileSystemAsync(remote_, remoteRoot_)));
        vm_->setActive(vm_->leftPanel());
    }
    void TearDown() override {
        // The recorded list shares ownership of the edit models. It is emptied first so that it
        // does not keep them alive past the window; by member order alone vm_ would be destroyed
        // before previewDialogs_.
        previewDialogs_.edits.clear();
        vm_.reset();
    }

    QString onDisk(const QString& name) const { return localRoot_ + QLatin1Char('/') + name; }
    // The file closes when the helper returns, so the bytes are on disk before the panel is
    // refreshed. A failed ASSERT leaves only this helper, not the calling test.
    void write(const QString& name, const QByteArray& bytes) {
        QFile file(onDisk(name));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
    }
    QByteArray read(const QString& name) const {
        QFile file(onDisk(name));
        // The marker text keeps a file that cannot be opened apart from an empty one in a failed
        // comparison.
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
    }
    QStringList documentCopies() const {
        // Hidden entries count too. A folder that was never created also gives an empty list.
        QDir documents(root_.filePath(QStringLiteral("tmp/QuillBarrow/documents")));
        return documents.entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden);
    }
    // Runs one whole editing round: the files were written behind the panel's back, so it is
    // refreshed before the entry is selected, and the edit command then runs until the onEdit
    // script is done. Set onEdit before calling this.
    void edit(const QString& name) {
        FilePanelViewModel* panel = vm_->activePanel();
        test::runTask(panel->refreshAsync(name));
        ASSERT_TRUE(panel->selectEntryByName(name));
        test::runTask(vm_->commands().runAsync(QStringLiteral("edit")));
    }

    test::LanguageScope english_{"en"};
    QTemporaryDir root_;
    test::ScopedEnvironment environment_;
    test::SftpTestServer sftp_;
    std::unique_ptr<test::FtpTestServer> ftp_;
    FileSystemPtr remote_;
    QString remoteRoot_;
    QString localRoot_;
    std::shared_ptr<test::ManualDelayScheduler> scheduler_ = std::make_shared<test::ManualDelayScheduler>();
    test::ScriptedDialogs dialogs_;
    EditDialogs previewDialogs_;
    std::unique_ptr<MainWindowViewModel> vm_;
    PreviewController* controller_ = nullptr;
};

TEST_P(EditSaveRemoteTest, SmallAndLargeTextFilesAreWrittenBackToTheServer) {
    const QByteArray small = linesOf(3 * 1024);
    // The two sizes take different ways through the editor: 3 KiB opens as plain text and 6 MiB in
    // the large-text view, as the checks in the scripts confirm.
    const QByteArray large = linesOf(6 * 1024 * 1024);
    write(QStringLiteral("small.txt"), small);
    write(QStringLiteral("large.txt"), large);

    bool saved = false;
    previewDialogs_.onEdit = [&saved](std::shared_ptr<EditViewModel> model) -> qb::Task<void> {
        EXPECT_TRUE(model->isTextVisible());
        // Adds six bytes at the front, so the panel must show 3072 + 6 = 3078 after the save.
        model->setText(QStringLiteral("first\n") + model->text());
        auto saving = model->requestSaveAsync(true);
        saved = co_await std::move(saving);
    };
    edit(QStringLiteral("small.txt"));
    EXPECT_TRUE(saved);
    // Read from the server's disk, so this proves the upload and not just the local copy.
    EXPECT_EQ(read(QStringLiteral("small.txt")), "first\n" + small);
    EXPECT_EQ(vm_->statusText(), QStringLiteral("Saved file: small.txt"));
    std::optional<FileEntry> shown = vm_->activePanel()->entryUnderCursor();
    ASSERT_TRUE(shown);
    EXPECT_EQ(shown->name, QStringLiteral("small.txt"));
    EXPECT_EQ(shown->size, small.size() + 6);

    // Cleared so that the success of the small file cannot pass for that of the large one.
    saved = false;
    // The window draws from the document while the file is uploaded: the document takes
    // the written copy as its original on this thread, never under the pool thread.
    std::atomic<int> changesOffThisThread{0};
    previewDialogs_.onEdit = [&saved,
                              &changesOffThisThread](std::shared_ptr<EditViewModel> model) -> qb::Task<void> {
        EXPECT_TRUE(model->isLargeTextVisible());
        ByteDocument* document = model->document()->session()->document();
        // Inserts eight bytes at offset 10 and removes none, straight in the document. The file
        // must grow from 6291456 to 6291464 bytes.
        document->replace(10, 0, QByteArrayView("INSERTED"), EditGroup::Typing);
        // The edit bypassed the view model, which must still notice it.
        EXPECT_TRUE(model->isModified());
        const QThread* ui = QThread::currentThread();
        // A direct connection runs the lambda on the thread that emits the signal, which is what
        // makes the thread comparison meaningful; a queued one would run on the model's thread
        // whoever emitted. The counter is atomic because another thread might raise it.
        QObject::connect(
            document, &ByteDocument::changed, model.get(),
            [&changesOffThisThread, ui] {
                if (QThread::currentThread() != ui)
                    ++changesOffThisThread;
            },
            Qt::DirectConnection);
        auto saving = model->requestSaveAsync(false);
        saved = co_await std::move(saving);
    };
    edit(QStringLiteral("large.txt"));
    EXPECT_TRUE(saved);
    EXPECT_EQ(read(QStringLiteral("large.txt")), large.left(10) + "INSERTED" + large.mid(10));
    EXPECT_EQ(changesOffThisThread.load(), 0);
    EXPECT_EQ(vm_->statusText(), QStringLiteral("Saved file: large.txt"));
    // Fetched again, because the earlier optional holds a copy of the small file's entry.
    shown = vm_->activePanel()->entryUnderCursor();
    ASSERT_TRUE(shown);
    EXPECT_EQ(shown->size, large.size() + 8);
    // The window closed: the downloaded copy went with the session.
    EXPECT_TRUE(documentCopies().isEmpty()) << documentCopies().join(QLatin1Char(' ')).toStdString();
    EXPECT_TRUE(dialogs_.messages.isEmpty());
}

// Another program on the server appends to the file while it is open: the save of a small
// file and the upload of a large one are refused with the changed-on-disk warning and the
// server keeps the other program's bytes. The window's own save before that goes through,
// and so does the save after it: each save renews what the next one checks against.
TEST_P(EditSaveRemoteTest, AFileChangedOnTheServerMeanwhileIsNotOverwritten) {
    const QByteArray small = linesOf(3 * 1024);
    const QByteArray large = linesOf(6 * 1024 * 1024);
    write(QStringLiteral("small.txt"), small);
    write(QStringLiteral("large.txt"), large);
    // Writes from a separate process. The shell takes the operand after the command as $0, so the
    // path needs no quoting inside the script, and printf turns the escaped \n into a line break.
    // Eight bytes are added.
    const auto appendOnTheServer = [this](const QString& name) {
        QProcess shell;
        shell.start(QStringLiteral("sh"),
                    {QStringLiteral("-c"), QStringLiteral("printf 'outside\\n' >> \"$0\""), onDisk(name)});
        ASSERT_TRUE(shell.waitForFinished(30000));
        ASSERT_EQ(shell.exitCode(), 0);
    };

    std::vector<bool> answers;
    previewDialogs_.onEdit = [&](std::shared_ptr<EditViewModel> model) -> qb::Task<void> {
        EXPECT_TRUE(model->isTextVisible());
        model->setText(QStringLiteral("first\n") + model->text());
        auto first = model->requestSaveAsync(false);
        const bool firstSaved = co_await std::move(first);
        answers.push_back(firstSaved);
        // This save succeeds only if the first one renewed the state it is compared with;
        // otherwise the window's own upload would look like a foreign change.
        model->setText(QStringLiteral("second\n") + model->text());
        auto second = model->requestSaveAsync(false);
        const bool secondSaved = co_await std::move(second);
        answers.push_back(secondSaved);
        // The append falls between the second save and the third, so the third is the first to
        // meet a foreign change.
        appendOnTheServer(QStringLiteral("small.txt"));
        model->setText(QStringLiteral("third\n") + model->text());
        auto third = model->requestSaveAsync(false);
        const bool thirdSaved = co_await std::move(third);
        answers.push_back(thirdSaved);
    };
    edit(QStringLiteral("small.txt"));
    EXPECT_EQ(answers, (std::vector<bool>{true, true, false}));
    // Holds both accepted edits and the foreign line, but no "third". The foreign line follows
    // directly because the generated text has no final line break.
    EXPECT_EQ(read(QStringLiteral("small.txt")), "second\nfirst\n" + small + "outside\n");
    ASSERT_EQ(dialogs_.messages.size(), 1);
    EXPECT_TRUE(dialogs_.messages[0].text.contains(QStringLiteral("'small.txt' has changed on disk")))
        << dialogs_.messages[0].text.toStdString();
    EXPECT_EQ(dialogs_.messages[0].icon, MessageIcon::Warning);

    // Starts as true, so the false expected below must come from the refused save.
    bool saved = true;
    previewDialogs_.onEdit = [&](std::shared_ptr<EditViewModel> model) -> qb::Task<void> {
        EXPECT_TRUE(model->isLargeTextVisible());
        model->document()->session()->document()->replace(10, 0, QByteArrayView("INSERTED"),
                                                          EditGroup::Typing);
        // The edit is already in the document when the server file changes, so the save has
        // something to upload and must still refuse.
        appendOnTheServer(QStringLiteral("large.txt"));
        auto saving = model->requestSaveAsync(false);
        saved = co_await std::move(saving);
    };
    edit(QStringLiteral("large.txt"));
    EXPECT_FALSE(saved);
    // Compared inside EXPECT_TRUE, so a failure does not print two texts of 6 MiB.
    EXPECT_TRUE(read(QStringLiteral("large.txt")) == large + "outside\n");
    // The list carries over from the small file, so the second message belongs to the large one.
    ASSERT_EQ(dialogs_.messages.size(), 2);
    EXPECT_TRUE(dialogs_.messages[1].text.contains(QStringLiteral("'large.txt' has changed on disk")))
        << dialogs_.messages[1].text.toStdString();
    // A refused save must not leave its download behind either once the window is closed.
    EXPECT_TRUE(documentCopies().isEmpty()) << documentCopies().join(QLatin1Char(' ')).toStdString();
}

INSTANTIATE_TEST_SUITE_P(Servers, EditSaveRemoteTest, ::testing::Values(Server::Sftp, Server::Ftp),
                         [](const ::testing::TestParamInfo<Server>& info) {
                             // Makes the server readable in the test name, which ends in /Sftp or
                             // /Ftp. GoogleTest accepts only letters, digits and underscores here.
                             return info.param == Server::Sftp ? std::string("Sftp") : std::string("Ftp");
                         });

} // namespace
