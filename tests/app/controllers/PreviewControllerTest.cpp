/*
 * Drives the preview controller through a real main window view model and checks how files are
 * opened, shown, edited and saved back. Real files live in a temporary folder, remote ones in
 * memory, and counting file systems reveal which read route was taken. The dialog doubles record
 * the models they are given; the edit double also runs a script while its window counts as open,
 * which is when the tests change and save. Transfers have to be attached before the preview, and
 * the temporary directory is redirected before the view model is built. Later fixtures build on
 * the first, adding the edit command and then ImageMagick as an independent judge of the pictures.
 */
#include "app/controllers/PreviewController.h"
#include "app/viewmodels/FlowControllers.h"
#include "app/viewmodels/MainWindowViewModelParts.h"

#include "app/controllers/IPreviewDialogs.h"
#include "app/viewmodels/CommandRegistry.h"
#include "app/viewmodels/DocumentPaneViewModel.h"
#include "app/viewmodels/DownloadProgressViewModel.h"
#include "app/viewmodels/EditViewModel.h"
#include "app/viewmodels/FilePanelViewModel.h"
#include "app/viewmodels/HexEditorModel.h"
#include "app/viewmodels/MainWindowViewModel.h"
#include "core/Exception.h"
#include "core/documents/FileDocumentSession.h"
#include "core/documents/TextCodec.h"
#include "core/filesystems/FileSystemException.h"
#include "core/filesystems/IRemoteFileSystem.h"
#include "core/filesystems/LocalFileSystem.h"
#include "core/loc/Loc.h"
#include "core/scheduling/BlockingWorkPool.h"

#include "app/ShellTestApplication.h"
#include "app/TaskRunner.h"
#include "app/controllers/ControllerTestDoubles.h"
#include "app/viewmodels/PanelTestSupport.h"
#include "support/BlockingFileSystem.h"
#include "support/LanguageScope.h"
#include "support/ManualDelayScheduler.h"
#include "support/MemoryFileSystem.h"
#include "support/QtWait.h"
#include "support/ScopedEnvironment.h"
#include "support/ToolOutput.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QPoint>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTimer>
#include <atomic>
#include <gtest/gtest.h>
#include <mutex>
#include <thread>

#include <sys/stat.h>

using namespace qb;

namespace {

// Typed as qint64 so that sizes such as 4 * MiB + 1 are computed in 64 bits and compare with the
// counters without a change of width.
constexpr qint64 MiB = 1024 * 1024;

// An in-memory server: counts the bytes it hands out, keeps the log callback it was
// given, and can hold a copy until it is cancelled.
class FakeRemoteFileSystem : public test::MemoryFileSystem, public IRemoteFileSystem {
public:
    // bytesRead sums ranged reads and copies, rangeBytes the ranged reads alone. A 6 MiB file read
    // up to 4 MiB + 1 bytes and then copied leaves 10 MiB + 1 here and 4 MiB + 1 in rangeBytes.
    // They are atomic because reads may run on a worker thread while the test thread looks at
    // them.
    std::atomic<qint64> bytesRead{0};
    std::atomic<qint64> rangeBytes{0};
    std::atomic<int> copies{0};
    std::atomic<bool> holdCopies{false};
    // Guards log and lastCopyTarget, which are written and used by whichever thread sets the
    // callback or performs the transfer.
    std::mutex mutex;
    std::function<void(const QString&)> log;
    QString lastCopyTarget;

    RemoteProtocol remoteProtocol() const override { return RemoteProtocol::Sftp; }
    QString host() const override { return QStringLiteral("example.org"); }
    int port() const override { return 22; }
    bool matchesConnection(const IRemoteFileSystem&) const override { return false; }
    // An empty function takes the callback away again. Since say calls the callback under the same
    // mutex, no call to the old one is still running once this returns.
    void setLogCallback(std::function<void(const QString&)> callback) override {
        std::lock_guard lock(mutex);
        log = std::move(callback);
    }
    // Asked after an open has ended, to see that the controller took its callback back on success,
    // failure and cancellation alike.
    bool hasLogCallback() {
        std::lock_guard lock(mutex);
        return bool(log);
    }
    // Counts the bytes that came back, not the bytes asked for, so a request reaching past the end
    // of the file adds only what exists. The log line has the same numbers: a 6-byte file read
    // from the start says "read 6 at 0", which the conversation test looks for.
    QByteArray readFileRange(const QString& path, qint64 offset, qint32 count,
                             const CancellationToken& token) override {
        QByteArray part = MemoryFileSystem::readFileRange(path, offset, count, token);
        bytesRead += part.size();
        rangeBytes += part.size();
        say(QStringLiteral("read %1 at %2").arg(part.size()).arg(offset));
        return part;
    }
    void copy(const QString& sourcePath, const std::shared_ptr<IFileSystem>& destination,
              const QString& destinationPath, const ProgressSink<BytesProgress>& progress,
              const CancellationToken& token) override {
        // Counted before anything can throw, so a copy that ends in cancellation still shows up as
        // one copy.
        ++copies;
        {
            // The lock covers this assignment only. Held through the wait below it would block
            // setLogCallback and hasLogCallback for as long as the copy is held.
            std::lock_guard lock(mutex);
            lastCopyTarget = destinationPath;
        }
        // The partial file is written before the wait so that a cancelled download has something
        // on disk to clean up; without it, finding no folder afterwards would prove less. The
        // limit is 3000 rounds of 10 ms, about 30 seconds.
        if (holdCopies) {
            destination->writeFile(destinationPath, QByteArray("partial"), {}, token);
            // Held until cancelled; the limit only ends a check that never cancels.
            for (int i = 0; i < 3000 && !token.isCancellationRequested(); ++i)
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            // Leaves by exception if the wait ended through cancellation. If it ended through the
            // limit, the code goes on and makes an ordinary full copy over the partial one.
            token.throwIfCancelled();
        }
        const QByteArray bytes = MemoryFileSystem::readFile(sourcePath, {}, token);
        bytesRead += bytes.size();
        // One report with done equal to total, made before the bytes are written; an empty sink is
        // allowed.
        if (progress)
            progress(BytesProgress{bytes.size(), bytes.size()});
        destination->writeFile(destinationPath, bytes, {}, token);
    }

private:
    // Calls the callback while holding the mutex. The callback must therefore not call
    // setLogCallback or hasLogCallback on this object, because std::mutex cannot be locked twice
    // by one thread.
    void say(const QString& line) {
        std::lock_guard lock(mutex);
        if (log)
            log(line);
    }
};

// A local disk that counts what is read of it.
class CountingLocalFileSystem : public LocalFileSystem {
public:
    std::atomic<qint64> bytesRead{0};
    // Sums the bytes really returned by ranged reads. A total equal to
    // PreviewController::sampleSize shows that a local file was sampled and then left to its
    // session, not read whole.
    QByteArray readFileRange(const QString& path, qint64 offset, qint32 count,
                             const CancellationToken& token) override {
        QByteArray part = LocalFileSystem::readFileRange(path, offset, count, token);
        bytesRead += part.size();
        return part;
    }
};

// Takes the place of the windows. Previews and downloads are stored and the call returns at once;
// an edit lasts as long as its script. The lists share ownership of the models, so these stay
// readable after their window has closed, and so do the sessions they hold, which is why TearDown
// empties the previews.
class RecordingPreviewDialogs : public IPreviewDialogs {
public:
    QList<std::shared_ptr<PreviewViewModel>> previews;
    QList<std::shared_ptr<DownloadProgressViewModel>> downloads;
    QList<std::shared_ptr<EditViewModel>> edits;
    // Runs while the edit window is "open"; the window disposes the model afterwards.
    std::function<qb::Task<void>(std::shared_ptr<EditViewModel>)> onEdit;
    std::optional<QString> nameAnswer;
    // Counts closeRequested over all download models together, so comparing it with
    // downloads.size() shows whether the windows shown were also finished.
    int finishes = 0;
    std::function<void(DownloadProgressViewModel&)> onDownload;

    qb::Task<void> showPreviewAsync(std::shared_ptr<PreviewViewModel> model) override {
        previews.append(model);
        co_return;
    }
    qb::Task<void> showEditAsync(std::shared_ptr<EditViewModel> model) override {
        edits.append(model);
        // When the script is a lambda coroutine, its captures live inside onEdit, not in the
        // coroutine frame. onEdit must not be replaced while the task is still running; the tests
        // set a new one only after the edit has ended. With no script set, the window closes at
        // once without a save.
        if (onEdit) {
            auto editing = onEdit(model);
            co_await std::move(editing);
        }
        model->dispose();
    }
    // Gives the same answer to each prompt until the test changes nameAnswer, and ignores the
    // texts it is asked with.
    qb::Task<std::optional<QString>> askTextAsync(QString, QString, QString) override {
        co_return nameAnswer;
    }
    void showDownload(std::shared_ptr<DownloadProgressViewModel> model) override {
        downloads.append(model);
        // Connected before onDownload runs, so a close caused by the hook is counted too. The
        // connection has no context object and lasts as long as the model, so this object has to
        // outlive any model that can still emit the signal.
        QObject::connect(model.get(), &DownloadProgressViewModel::closeRequested, [this] { ++finishes; });
        if (onDownload)
            onDownload(*model);
    }
};

// Builds a listing entry with only path, name and size. The size is what the listing claims, and
// several tests pass a wrong one on purpose. The name is the part after the last slash:
// "/srv/zero.log" gives "zero.log", and a path without a slash is taken whole, since lastIndexOf
// then returns -1 and mid starts at 0.
FileEntry fileEntry(const QString& path, qint64 size) {
    FileEntry entry;
    entry.path = path;
    entry.name = path.mid(path.lastIndexOf(QLatin1Char('/')) + 1);
    entry.size = size;
    return entry;
}

// Returns exactly size bytes of ASCII text by repeating a 21-byte line and cutting the surplus.
// For 50 bytes three lines make 63 and the last 13 go, so the text may end in the middle of a line
// but not in the middle of a character. A size of 0 gives an empty array.
QByteArray textOf(qint64 size) {
    QByteArray line("a line of plain text\n");
    QByteArray bytes;
    bytes.reserve(size);
    while (bytes.size() < size)
        bytes.append(line);
    bytes.truncate(size);
    return bytes;
}

// The order of the members matters, since they are destroyed from last to first. vm_ is given
// pointers to both dialog doubles and so is declared after them, and root_ comes before all that
// may write into the folder.
class PreviewControllerTest : public ::testing::Test {
protected:
    void SetUp() override {
        test::ensureShellTestApplication();
        ASSERT_TRUE(root_.isValid());
        // Temporary copies go below the test's own folder.
        ASSERT_TRUE(QDir().mkpath(root_.filePath(QStringLiteral("tmp"))));
        // Qt takes its temporary path from TMPDIR on Unix. It is set before the view model exists,
        // so that documentCopies can look for the copies in a known place and leftovers of other
        // programs do not count.
        environment_.set("TMPDIR", QFile::encodeName(root_.filePath(QStringLiteral("tmp"))));
        Settings settings = Settings::defaults();
        // Messages and titles are compared as English text, so the language is fixed in the
        // settings as well as by english_. The conversation log is turned on because one test
        // waits for its lines in the download window.
        settings.general.language = QStringLiteral("en");
        settings.general.showFtpConversationLog = true;
        const StandardDirectories standard{root_.path(), root_.path(), root_.path()};
        vm_ = std::make_unique<MainWindowViewModel>(std::move(settings), nullptr, scheduler_, local_,
                                                    root_.path(), standard);
        // This has to come first: attachPreview throws InvalidOperationException as long as the
        // transfers are not attached. The pointer it returns is borrowed and is not to be used
        // once vm_ is reset.
        vm_->parts().controllers->attachTransfers(&dialogs_, &dialogs_);
        controller_ = vm_->parts().controllers->attachPreview(&previewDialogs_);
        ASSERT_TRUE(controller_);
    }
    void TearDown() override {
        // Sessions hold temporary copies: let them go before the folder checks.
        previewDialogs_.previews.clear();
        // TearDown also runs when SetUp skipped the test before creating the view model; reset on
        // an empty pointer does nothing, so that case passes through here too.
        vm_.reset();
    }

    // Runs the open to its end and hands back its result. Cancelled and failed opens both come
    // back empty, so the tests tell them apart by dialogs_.messages: none for a cancelled one, one
    // for a failed one.
    std::optional<PreviewController::OpenedFile> open(const FileEntry& entry,
                                                      const FileSystemPtr& fileSystem) {
        return test::runTask(controller_->openFileAsync(entry, fileSystem, QStringLiteral("error.preview")));
    }
    // Replaces the whole content if the file exists, which lets a loop restore a file between
    // passes. The QFile closes on return, so the bytes are with the system before the caller uses
    // the path. A failed open is recorded as a test failure, and the path is still returned.
    QString writeLocal(const QString& name, const QByteArray& bytes) {
        const QString path = root_.filePath(name);
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
        return path;
    }

    // The copies left in the private documents folder.
    QStringList documentCopies() const {
        // A folder that was not created lists as empty, just like one that was cleaned up. Hidden
        // names are included so that a leftover beginning with a dot would count.
        QDir documents(root_.filePath(QStringLiteral("tmp/QuillBarrow/documents")));
        return documents.entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden);
    }

    test::LanguageScope english_{"en"};
    QTemporaryDir root_;
    test::ScopedEnvironment environment_;
    std::shared_ptr<LocalFileSystem> local_ = std::make_shared<LocalFileSystem>();
    std::shared_ptr<test::ManualDelayScheduler> scheduler_ = std::make_shared<test::ManualDelayScheduler>();
    test::ScriptedDialogs dialogs_;
    RecordingPreviewDialogs previewDialogs_;
    std::unique_ptr<MainWindowViewModel> vm_;
    PreviewController* controller_ = nullptr;
};

// Uses a view model of its own because the fixture's is already attached. Attaching too early or
// with a null argument must leave nothing behind: after both refusals the proper call still
// succeeds. After the later refusals previewController still returns the first controller.
TEST_F(PreviewControllerTest, AttachingNeedsTheTransferSeamAndRefusesMissingArguments) {
    Settings settings = Settings::defaults();
    const StandardDirectories standard{root_.path(), root_.path(), root_.path()};
    MainWindowViewModel fresh(std::move(settings), nullptr, scheduler_, local_, root_.path(), standard);
    EXPECT_THROW(fresh.parts().controllers->attachPreview(&previewDialogs_), InvalidOperationException);
    fresh.parts().controllers->attachTransfers(&dialogs_, &dialogs_);
    EXPECT_THROW(fresh.parts().controllers->attachPreview(nullptr), ArgumentNullException);
    fresh.parts().controllers->attachPreview(&previewDialogs_);
    PreviewController* first = fresh.parts().controllers->previewController();
    ASSERT_TRUE(first);
    // Made once, with the window: neither seam attaches again.
    EXPECT_THROW(fresh.parts().controllers->attachTransfers(&dialogs_, &dialogs_), InvalidOperationException);
    EXPECT_THROW(fresh.parts().controllers->attachPreview(&previewDialogs_), InvalidOperationException);
    EXPECT_EQ(fresh.parts().controllers->previewController(), first);
    EXPECT_THROW(PreviewController(nullptr, &dialogs_, &previewDialogs_), ArgumentNullException);
    EXPECT_THROW(PreviewController(vm_.get(), nullptr, &previewDialogs_), ArgumentNullException);
    EXPECT_THROW(PreviewController(vm_.get(), &dialogs_, nullptr), ArgumentNullException);
}

// Pins the limit from both sides: 4194304 bytes are still read whole, and one byte more makes a
// download. The two routes differ in what they return: the whole read fills data and has no
// session, the download has a session and no data.
TEST_F(PreviewControllerTest, RemoteFilesUpToFourMebibytesAreReadWholeAndLargerOnesDownloaded) {
    auto remote = std::make_shared<FakeRemoteFileSystem>();
    remote->addFile(QStringLiteral("/srv/exact.txt"), textOf(4 * MiB));
    remote->addFile(QStringLiteral("/srv/over.txt"), textOf(4 * MiB + 1));

    auto exact = open(fileEntry(QStringLiteral("/srv/exact.txt"), 4 * MiB), remote);
    ASSERT_TRUE(exact);
    EXPECT_EQ(exact->content.kind, PreviewKind::Text);
    EXPECT_EQ(exact->session, nullptr);
    ASSERT_TRUE(exact->data);
    EXPECT_EQ(exact->data->size(), 4 * MiB);
    EXPECT_EQ(remote->copies, 0);
    // The total equals the file size, so the bytes used to recognise the text are part of the one
    // read and are not fetched a second time.
    EXPECT_EQ(remote->bytesRead, 4 * MiB);

    // Only the byte counter starts again. copies is still 0 from the first part, so the 1 expected
    // below belongs to the larger file alone.
    remote->bytesRead = 0;
    auto over = open(fileEntry(QStringLiteral("/srv/over.txt"), 4 * MiB + 1), remote);
    ASSERT_TRUE(over);
    ASSERT_TRUE(over->session);
    EXPECT_EQ(over->session->origin(), DocumentOrigin::Downloaded);
    EXPECT_EQ(over->content.kind, PreviewKind::Text);
    EXPECT_FALSE(over->content.encoding.isEmpty());
    EXPECT_FALSE(over->data);
    EXPECT_EQ(remote->copies, 1);
    // The sample, then the copy.
    EXPECT_EQ(remote->bytesRead, PreviewController::sampleSize + 4 * MiB + 1);
    // The path is kept as a string because it is needed after the session is disposed. Disposing
    // has to remove the folder made around the copy as well, hence the check on the path of the
    // parent.
    const QString copy = *over->session->temporaryPath();
    EXPECT_TRUE(QFileInfo::exists(copy));
    EXPECT_EQ(documentCopies().size(), 1);
    over->session->dispose();
    EXPECT_FALSE(QFileInfo::exists(QFileInfo(copy).path()));
    EXPECT_TRUE(documentCopies().isEmpty());
    // The whole read and the copy had their window, each finished once, and the log
    // callback is gone.
    EXPECT_EQ(previewDialogs_.downloads.size(), 2);
    EXPECT_EQ(previewDialogs_.finishes, 2);
    EXPECT_FALSE(remote->hasLogCallback());
    EXPECT_TRUE(dialogs_.messages.isEmpty());
}

TEST_F(PreviewControllerTest, ARemoteFileListedAtZeroIsReadOnlyUpToItsLimitThenDownloaded) {
    auto remote = std::make_shared<FakeRemoteFileSystem>();
    remote->addFile(QStringLiteral("/srv/zero.log"), textOf(6 * MiB));
    // The listing claims 0 bytes while the server holds 6 MiB. Reading one byte beyond the limit
    // is enough to learn that the file is too large to be read whole, and fileSize must then
    // report the real 6291456 bytes, not the listed 0.
    auto opened = open(fileEntry(QStringLiteral("/srv/zero.log"), 0), remote);
    ASSERT_TRUE(opened);
    ASSERT_TRUE(opened->session);
    EXPECT_EQ(opened->content.kind, PreviewKind::Text);
    EXPECT_EQ(opened->content.fileSize, 6 * MiB);
    EXPECT_EQ(remote->copies, 1);
    // 4 MiB + 1 by the bounded read, whose head serves as the sample; then the copy.
    EXPECT_EQ(remote->rangeBytes, 4 * MiB + 1);
    opened->session->dispose();
}

TEST_F(PreviewControllerTest, ASmallRemoteBinaryGetsAnInMemorySession) {
    auto remote = std::make_shared<FakeRemoteFileSystem>();
    // The length is given because the data begins with a zero byte; without it QByteArray would
    // stop there and the file would be empty.
    remote->addFile(QStringLiteral("/srv/blob.bin"), QByteArray("\x00\x01\x02\x03", 4));
    auto opened = open(fileEntry(QStringLiteral("/srv/blob.bin"), 4), remote);
    ASSERT_TRUE(opened);
    EXPECT_EQ(opened->content.kind, PreviewKind::Binary);
    ASSERT_TRUE(opened->session);
    EXPECT_EQ(opened->session->origin(), DocumentOrigin::InMemory);
}

TEST_F(PreviewControllerTest, LocalFilesArePagedInPlaceAndReadByTheirRealSize) {
    // 5 MiB of UTF-16LE with a byte-order mark, as iconv writes it from UTF-8: a session
    // with the detected codec.
    if (QStandardPaths::findExecutable(QStringLiteral("iconv")).isEmpty())
        GTEST_SKIP() << "iconv is not installed";
    // 32 bytes of UTF-8 a line, 60 of UTF-16.
    const QByteArray line = QStringLiteral("zwölf Boxkämpfer jagen Viktor\n").toUtf8();
    QByteArray utf8;
    // The quotient is the number of lines so far, and times 60 it is their size in UTF-16. The
    // loop stops at 87382 lines, which make 5242920 bytes, just over the 5242880 of 5 MiB; the
    // byte-order mark adds two more.
    while (utf8.size() / line.size() * 60 < 5 * MiB)
        utf8.append(line);
    const QString source = writeLocal(QStringLiteral("wide.utf8"), utf8);
    QProcess iconv;
    iconv.start(QStringLiteral("iconv"), {QStringLiteral("-f"), QStringLiteral("UTF-8"), QStringLiteral("-t"),
                                          QStringLiteral("UTF-16LE"), source});
    ASSERT_TRUE(iconv.waitForFinished(30000));
    ASSERT_EQ(iconv.exitCode(), 0);
    // With the byte order named in the encoding, iconv writes no mark, so it is put in front by
    // hand. The "-sig" in the expected codec name depends on it.
    const QString wide =
        writeLocal(QStringLiteral("wide.txt"), QByteArray("\xFF\xFE", 2) + iconv.readAllStandardOutput());
    ASSERT_GE(QFileInfo(wide).size(), 5 * MiB);
    auto counting = std::make_shared<CountingLocalFileSystem>();
    // The entry claims 0 bytes for a file of over 5 MiB, so the size that decides the route has to
    // come from the disk.
    auto opened = open(fileEntry(wide, 0), counting);
    ASSERT_TRUE(opened);
    ASSERT_TRUE(opened->session);
    EXPECT_EQ(opened->session->origin(), DocumentOrigin::LocalFile);
    EXPECT_EQ(opened->content.kind, PreviewKind::Text);
    EXPECT_EQ(opened->content.encoding, QStringLiteral("utf-16-le-sig"));
    ASSERT_TRUE(opened->session->codec());
    EXPECT_EQ(opened->session->codec()->name(), QStringLiteral("utf-16-le-sig"));
    // A listing that says 0 does not make it read whole.
    EXPECT_EQ(counting->bytesRead, PreviewController::sampleSize);
    opened->session->dispose();

    // Three bytes of binary: hex over the file itself.
    const QString tiny = writeLocal(QStringLiteral("tiny.bin"), QByteArray("\x00\x01\x02", 3));
    auto binary = open(fileEntry(tiny, 3), local_);
    ASSERT_TRUE(binary);
    EXPECT_EQ(binary->content.kind, PreviewKind::Binary);
    ASSERT_TRUE(binary->session);
    // A local file gets a session over itself even at three bytes, where the small remote binary
    // in the test above got an in-memory one.
    EXPECT_EQ(binary->session->origin(), DocumentOrigin::LocalFile);
    binary->session->dispose();

    // A stale listing of a small size for a big file takes the paged route.
    const QString grown = writeLocal(QStringLiteral("grown.txt"), textOf(6 * MiB));
    counting->bytesRead = 0;
    auto stale = open(fileEntry(grown, 10), counting);
    ASSERT_TRUE(stale);
    ASSERT_TRUE(stale->session);
    EXPECT_EQ(counting->bytesRead, PreviewController::sampleSize);
    stale->session->dispose();
}

TEST_F(PreviewControllerTest, ABrokenPictureIsReadOnceAndThenPaged) {
    // Only the eight signature bytes are genuine, followed by 10485752 filler bytes. The start
    // says PNG and the decoding fails, which forces the controller to fall back to another kind.
    QByteArray png("\x89PNG\r\n\x1a\n", 8);
    png.append(QByteArray(10 * MiB - png.size(), 'x'));
    const QString path = writeLocal(QStringLiteral("broken.png"), png);
    auto counting = std::make_shared<CountingLocalFileSystem>();
    auto opened = open(fileEntry(path, png.size()), counting);
    ASSERT_TRUE(opened);
    ASSERT_TRUE(opened->session);
    EXPECT_NE(opened->content.kind, PreviewKind::Image);
    // The sample plus one full read for the decoding attempt, and nothing more: the fallback pages
    // through a session and does not load the 10 MiB again.
    EXPECT_EQ(counting->bytesRead, PreviewController::sampleSize + png.size());
    opened->session->dispose();
}

// Opening a FIFO for reading blocks until someone opens it for writing, and nobody does here. If
// the controller opened it, the call would hang, so it has to decide by the file type. Neither a
// session nor data comes with the unsupported page.
TEST_F(PreviewControllerTest, AFifoShowsTheUnsupportedPageWithoutBeingOpened) {
    const QString path = root_.filePath(QStringLiteral("pipe"));
    ASSERT_EQ(::mkfifo(QFile::encodeName(path).constData(), 0600), 0);
    auto opened = open(fileEntry(path, 0), local_);
    ASSERT_TRUE(opened);
    EXPECT_EQ(opened->content.kind, PreviewKind::Unsupported);
    EXPECT_EQ(opened->session, nullptr);
    EXPECT_FALSE(opened->data);
}

TEST_F(PreviewControllerTest, CancellingADownloadShowsNothingAndLeavesNoFolder) {
    auto remote = std::make_shared<FakeRemoteFileSystem>();
    // At 5 MiB the file is over the 4 MiB limit, so the open goes through copy, where holdCopies
    // keeps it until the cancel arrives.
    remote->addFile(QStringLiteral("/srv/big.txt"), textOf(5 * MiB));
    remote->holdCopies = true;
    previewDialogs_.onDownload = [](DownloadProgressViewModel& model) {
        QPointer<DownloadProgressViewModel> target(&model);
        // The cancel comes from the event loop after 100 ms, once showDownload has returned. The
        // QPointer turns null if the model is gone by then, and the timer does nothing.
        QTimer::singleShot(100, [target] {
            if (target)
                target->requestCancel();
        });
    };
    auto opened = open(fileEntry(QStringLiteral("/srv/big.txt"), 5 * MiB), remote);
    EXPECT_FALSE(opened);
    EXPECT_TRUE(dialogs_.messages.isEmpty());
    EXPECT_EQ(remote->copies, 1);
    // Has to be known first: from an empty path the next line would work out some other folder and
    // prove nothing about the download.
    ASSERT_FALSE(remote->lastCopyTarget.isEmpty());
    EXPECT_FALSE(QFileInfo::exists(QFileInfo(remote->lastCopyTarget).path()));
    EXPECT_TRUE(documentCopies().isEmpty());
    EXPECT_EQ(previewDialogs_.finishes, previewDialogs_.downloads.size());
    EXPECT_FALSE(remote->hasLogCallback());
}

TEST_F(PreviewControllerTest, AFailedReadShowsOneCriticalMessageAndFinishesOnce) {
    auto remote = std::make_shared<FakeRemoteFileSystem>();
    remote->addFile(QStringLiteral("/srv/gone.txt"), QByteArray("x"));
    // The exception carries a plain message, which must reach the dialog unchanged. A failure
    // still has to finish the window and take the log callback away, just as a success does.
    remote->failOn(QStringLiteral("/srv/gone.txt"), [] {
        throw FileSystemException(FileSystemExceptionKind::IoError, QStringLiteral("/srv/gone.txt"),
                                  QStringLiteral("Connection reset"));
    });
    auto opened = open(fileEntry(QStringLiteral("/srv/gone.txt"), 1), remote);
    EXPECT_FALSE(opened);
    ASSERT_EQ(dialogs_.messages.size(), 1);
    EXPECT_EQ(dialogs_.messages[0].title, QStringLiteral("Preview Error"));
    EXPECT_EQ(dialogs_.messages[0].text, QStringLiteral("Connection reset"));
    EXPECT_EQ(dialogs_.messages[0].icon, MessageIcon::Critical);
    ASSERT_EQ(previewDialogs_.downloads.size(), 1);
    EXPECT_EQ(previewDialogs_.finishes, 1);
    EXPECT_FALSE(remote->hasLogCallback());
}

TEST_F(PreviewControllerTest, TheConversationReachesTheDownloadWindow) {
    auto remote = std::make_shared<FakeRemoteFileSystem>();
    remote->addFile(QStringLiteral("/srv/a.txt"), QByteArray("hello\n"));
    auto opened = open(fileEntry(QStringLiteral("/srv/a.txt"), 6), remote);
    ASSERT_TRUE(opened);
    ASSERT_EQ(previewDialogs_.downloads.size(), 1);
    // Waits instead of checking at once, because lines logged during the read may reach the
    // window's model after the open has returned. The file has six bytes, hence "read 6 at 0".
    QB_WAIT_TRUE(previewDialogs_.downloads[0]->conversationText().contains(QStringLiteral("read 6 at 0")),
                 30000);
}

TEST_F(PreviewControllerTest, F3PreviewsTheEntryUnderTheCursorAndGivesTheFocusBack) {
    writeLocal(QStringLiteral("readme.md"), QByteArray("# Hello\n"));
    ASSERT_TRUE(test::start(vm_->leftPanel()->navigateToAsync(root_.path())).wait());
    FilePanelViewModel* panel = vm_->activePanel();
    ASSERT_TRUE(panel);
    std::optional<FileEntry> chosen;
    // Takes the entry from the panel's own listing instead of building one, so the preview starts
    // from the data the panel would hand over.
    for (const FileEntry& entry : panel->listing().visibleEntries())
        if (entry.name == QStringLiteral("readme.md"))
            chosen = entry;
    ASSERT_TRUE(chosen);
    // Only the difference is checked, so focus changes made earlier do not matter.
    const int before = dialogs_.focusRestores;
    test::runTask(controller_->showFilePreviewAsync(chosen, local_, {}));
    ASSERT_EQ(previewDialogs_.previews.size(), 1);
    EXPECT_EQ(previewDialogs_.previews[0]->title(), QStringLiteral("Preview — readme.md"));
    EXPECT_TRUE(previewDialogs_.previews[0]->showFormatted());
    EXPECT_EQ(previewDialogs_.previews[0]->localDirectory(), std::optional<QString>(root_.path()));
    EXPECT_EQ(dialogs_.focusRestores, before + 1);
    EXPECT_THROW(test::runTask(controller_->showFilePreviewAsync(std::nullopt, local_, {})),
                 ArgumentNullException);
}

TEST_F(PreviewControllerTest, F3OnAMountThatStoppedAnsweringShowsItsWaitAndCancelLeavesItForGood) {
    const QString folder = root_.filePath(QStringLiteral("mount"));
    ASSERT_TRUE(QDir().mkpath(folder));
    const QString path = folder + QStringLiteral("/notes.txt");
    {
        QFile notes(path);
        ASSERT_TRUE(notes.open(QIODevice::WriteOnly));
        notes.write("notes\n");
    }
    // Its reads hang and do not hear cancellation, as on a dead network mount.
    auto mount = std::make_shared<test::BlockingFileSystem>();
    mount->gate()->deaf = true;
    mount->hangPrefix = folder;
    // A failed check lets the held read go before the folder does.
    const std::shared_ptr<void> release(nullptr, [gate = mount->gate()](void*) { gate->release(); });
    bool ended = false;
    // Runs beside the test instead of under runTask, since the test has to move the clock while
    // the preview is still waiting. The task and the flag are passed as parameters because the
    // lambda is a temporary: captures would die with it, whereas parameters are kept in the
    // coroutine frame. Any exception is swallowed, so ended says only that the preview is over,
    // however it ended.
    auto flow = [](qb::Task<void> preview, bool* done) -> qb::Task<void> {
        try {
            co_await std::move(preview);
        } catch (...) {
        }
        *done = true;
    }(controller_->showFilePreviewAsync(fileEntry(path, 6), mount, {}), &ended);
    // The read must be inside the gate before the clock moves; otherwise the check that no window
    // shows early would say nothing.
    QB_WAIT_TRUE(mount->gate()->entered() == 1, 30000);
    EXPECT_TRUE(previewDialogs_.downloads.isEmpty()) << "the wait showed before it took long";

    // The scheduler's time moves only when told to, so the delay passes at once and no real
    // waiting decides whether the window appears.
    scheduler_->advance(PreviewController::waitShownAfter);
    ASSERT_EQ(previewDialogs_.downloads.size(), 1) << "the wait did not show itself";
    EXPECT_EQ(previewDialogs_.downloads[0]->fileText(), QStringLiteral("File: notes.txt"));
    // Nothing is downloaded from a local file, and its read reports no progress.
    EXPECT_EQ(previewDialogs_.downloads[0]->title(), QStringLiteral("Loading\u2026"));
    EXPECT_TRUE(previewDialogs_.downloads[0]->isIndeterminate());
    // What Cancel and Escape in the window do.
    previewDialogs_.downloads[0]->requestCancel();
    // The flow ends while the read still hangs. It has to let go of the read, not wait for it, and
    // the gate has noticed no cancellation.
    QB_WAIT_TRUE(ended, 30000);
    EXPECT_EQ(previewDialogs_.finishes, 1);
    EXPECT_EQ(mount->gate()->cancelled(), 0) << "the read is still held";

    // The mount answers: its late result is dropped, no window comes up.
    mount->gate()->release();
    // The order gives the late result its chance: the pool finishes the read, then processEvents
    // delivers whatever was posted. Only after both does the absence of a preview or a message
    // mean that the result was dropped.
    ASSERT_TRUE(BlockingWorkPool::instance()->waitForDone(30000));
    QCoreApplication::processEvents();
    EXPECT_TRUE(previewDialogs_.previews.isEmpty());
    EXPECT_TRUE(dialogs_.messages.isEmpty());
    EXPECT_EQ(previewDialogs_.downloads.size(), 1);
}

// --- F4, Shift+F4 and saving back -------------------------------------------------------

class PreviewControllerEditTest : public PreviewControllerTest {
protected:
    void SetUp() override {
        PreviewControllerTest::SetUp();
        // Puts the panel into the test folder, so that edit can find files there by name and
        // commands act on it.
        ASSERT_TRUE(test::start(vm_->leftPanel()->navigateToAsync(root_.path())).wait());
    }
    // A file that cannot be opened gives "<missing>" and not an empty array, so it cannot pass for
    // an existing empty file.
    QByteArray readLocal(const QString& name) const {
        QFile file(root_.filePath(name));
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
    }
    std::optional<FileEntry> entryOf(const QString& name) {
        for (const FileEntry& entry : vm_->activePanel()->listing().visibleEntries())
            if (entry.name == name)
                return entry;
        return std::nullopt;
    }
    // Goes the way of the key: refresh, put the cursor on the entry, run the command. The refresh
    // is needed because tests write files after the panel was first listed. It works on the left
    // panel and then asks the active one, so it relies on the left being active. runTask returns
    // after the edit script and its save are over. A failed assertion here leaves only this
    // helper, not the test.
    void edit(const QString& name) {
        test::runTask(vm_->leftPanel()->refreshAsync(name));
        ASSERT_TRUE(vm_->activePanel()->selectEntryByName(name));
        ASSERT_EQ(vm_->activePanel()->entryUnderCursor()->name, name);
        test::runTask(vm_->commands().runAsync(QStringLiteral("edit")));
    }
    // Runs a script of the shell as another program would, with $0, $1... as given.
    static void runShell(const QString& script, const QStringList& arguments) {
        QProcess shell;
        // sh takes the first word after the script as $0 and the next as $1, so {path, path +
        // ".new"} become "$0" and "$1". Passed as arguments and quoted in the script, the paths
        // are not split at spaces.
        shell.start(QStringLiteral("sh"), QStringList{QStringLiteral("-c"), script} + arguments);
        ASSERT_TRUE(shell.waitForFinished(30000));
        ASSERT_EQ(shell.exitCode(), 0) << shell.readAllStandardError().toStdString();
    }
    // Waits until a file written now gets a later status-change time than path has: on a
    // file system whose clock moves in ticks, a change within the tick of the read could not
    // be told from it, by this program or any other.
    void waitForNewerTimestamp(const QString& path) {
        // The probe lies in the same folder and therefore gets its time from the same file system
        // as the watched file. It is removed on each pass, so hiddenNames does not find it later.
        const QString probe = root_.filePath(QStringLiteral(".clock-probe"));
        struct ::stat file {};
        ASSERT_EQ(::stat(QFile::encodeName(path).constData(), &file), 0);
        for (int attempt = 0; attempt < 2000; ++attempt) {
            QFile touched(probe);
            ASSERT_TRUE(touched.open(QIODevice::WriteOnly));
            touched.write("x");
            // Closed before the stat so that the buffered byte has been written and the time read
            // is that of the write.
            touched.close();
            struct ::stat now {};
            ASSERT_EQ(::stat(QFile::encodeName(probe).constData(), &now), 0);
            QFile::remove(probe);
            // Seconds decide first and nanoseconds only within the same second: 11 s and 100 ns is
            // later than 10 s and 900 ns although its second part is smaller. Equal times are not
            // enough, and the loop tries again.
            if (now.st_ctim.tv_sec > file.st_ctim.tv_sec ||
                (now.st_ctim.tv_sec == file.st_ctim.tv_sec && now.st_ctim.tv_nsec > file.st_ctim.tv_nsec))
                return;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        FAIL() << "the file system's clock did not move";
    }
    // Hidden names in the panel's folder: what a save could have left beside a file.
    QStringList hiddenNames() const {
        // The pattern alone would not do: without QDir::Hidden the listing leaves out the dot
        // names it asks for.
        return QDir(root_.path())
            .entryList({QStringLiteral(".*")}, QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
    }
    // While the window is open: change the model, then save.
    void whileOpen(std::function<void(EditViewModel&)> change, bool* saved = nullptr) {
        // Both arguments are copied into the script, but the flag behind saved belongs to the
        // caller and must live until edit returns. An ASSERT failing inside change leaves only
        // change, so the save is still requested. The save happens inside the script because the
        // model is disposed right after it.
        previewDialogs_.onEdit = [change, saved](std::shared_ptr<EditViewModel> model) -> qb::Task<void> {
            change(*model);
            auto saving = model->requestSaveAsync(false);
            const bool ok = co_await std::move(saving);
            // Written only if the script ran to this point. The tests therefore start the flag at
            // the opposite of what they expect, so a window that did not open cannot pass for a
            // correct answer.
            if (saved)
                *saved = ok;
        };
    }
};

TEST_F(PreviewControllerEditTest, F4SavesTextWithEveryLineEndAndSpecialCharacterAsItWas) {
    // Holds CRLF, a lone CR, a no-break space, U+2028 and LF. The literal is split after \xa0 and
    // \xa8 because a hex escape swallows all hex digits that follow, and the f of "four" and
    // "five" is one.
    const QByteArray original("one\r\ntwo\rthree\xc2\xa0"
                              "four\xe2\x80\xa8"
                              "five\n");
    writeLocal(QStringLiteral("mixed.txt"), original);
    bool saved = false;
    whileOpen([](EditViewModel& model) { model.setText(model.text() + QStringLiteral("X")); }, &saved);
    const int before = dialogs_.focusRestores;
    edit(QStringLiteral("mixed.txt"));
    ASSERT_EQ(previewDialogs_.edits.size(), 1);
    EXPECT_TRUE(saved);
    // Exactly one byte more than before: if the save had made the line ends uniform or replaced a
    // special character, the comparison would fail.
    EXPECT_EQ(readLocal(QStringLiteral("mixed.txt")), original + "X");
    EXPECT_EQ(vm_->statusText(), QStringLiteral("Saved file: mixed.txt"));
    EXPECT_EQ(vm_->activePanel()->entryUnderCursor()->name, QStringLiteral("mixed.txt"));
    EXPECT_EQ(previewDialogs_.edits[0]->localDirectory(), std::optional<QString>(root_.path()));
    EXPECT_EQ(dialogs_.focusRestores, before + 1);
    EXPECT_TRUE(dialogs_.messages.isEmpty());
}

TEST_F(PreviewControllerEditTest, TextThatDoesNotDecodeIsEditedAsBytes) {
    // Not UTF-8, and too many control characters for Windows-1250 or Latin-1 to pass
    // as text: shown as text it would hold replacement characters.
    QByteArray original("abc\x01\x02\x03\x04\x05\xff def\n");
    writeLocal(QStringLiteral("broken.txt"), original);
    whileOpen([](EditViewModel& model) {
        ASSERT_TRUE(model.isHexVisible());
        HexEditorModel* hex = model.document()->hexModel();
        // Turns byte 1 from 'b' (0x62) into 'B' (0x42): the first digit fills the upper half of
        // the byte, the second the lower half. The length does not change, and all other bytes
        // must come back as they were, 0xff included.
        hex->place(1, false);
        hex->typeHexDigit(QLatin1Char('4'));
        hex->typeHexDigit(QLatin1Char('2'));
    });
    edit(QStringLiteral("broken.txt"));
    QByteArray expected = original;
    expected[1] = 'B';
    EXPECT_EQ(readLocal(QStringLiteral("broken.txt")), expected);
}

TEST_F(PreviewControllerEditTest, AFileChangedOnDiskIsNotOverwritten) {
    writeLocal(QStringLiteral("blob.bin"), QByteArray(8000, '\0'));
    bool saved = true;
    whileOpen(
        [this](EditViewModel& model) {
            ASSERT_TRUE(model.isHexVisible());
            model.document()->hexModel()->typeHexDigit(QLatin1Char('7'));
            // The byte reaches the disk when the file closes at the end of this script, which is
            // before whileOpen asks for the save. The size goes from 8000 to 8001, so the two
            // states differ even if the clock has not ticked.
            QFile file(root_.filePath(QStringLiteral("blob.bin")));
            ASSERT_TRUE(file.open(QIODevice::Append));
            file.write("x");
        },
        &saved);
    edit(QStringLiteral("blob.bin"));
    EXPECT_FALSE(saved);
    ASSERT_EQ(dialogs_.messages.size(), 1);
    EXPECT_EQ(dialogs_.messages[0].title, QStringLiteral("File Edit Error"));
    EXPECT_TRUE(dialogs_.messages[0].text.contains(QStringLiteral("'blob.bin' has changed on disk")));
    EXPECT_EQ(dialogs_.messages[0].icon, MessageIcon::Warning);
    // The other program's byte is there and the typed digit is not, so the refused save wrote
    // nothing.
    EXPECT_EQ(readLocal(QStringLiteral("blob.bin")), QByteArray(8000, '\0') + "x");
}

// Another program changes the file between F4 and the save: it appends, replaces the file
// with mv by one of the same length and modification time, or writes over it in place
// keeping its length. Whichever pane holds the file, the save is refused with the
// changed-on-disk warning and the other program's bytes stay.
TEST_F(PreviewControllerEditTest, AFileAnotherProgramChangedIsNotOverwrittenFromAnyPane) {
    // The picture is built in memory so that its PNG bytes can be written afresh for each pass,
    // like the texts. The inner block closes the buffer before png is used.
    QImage picture(8, 6, QImage::Format_RGB32);
    picture.fill(Qt::darkGreen);
    QByteArray png;
    {
        QBuffer buffer(&png);
        ASSERT_TRUE(buffer.open(QIODevice::WriteOnly));
        ASSERT_TRUE(picture.save(&buffer, "PNG"));
    }
    const struct {
        const char* name;
        QString file;
        QByteArray content;
        std::function<void(EditViewModel&)> edit;
    } panes[] = {
        {"text", QStringLiteral("notes.txt"), QByteArray("first line\nsecond line\n"),
         [](EditViewModel& model) {
             ASSERT_TRUE(model.isTextVisible());
             model.setText(model.text() + QStringLiteral("typed in the editor\n"));
         }},
        {"hex of a small text", QStringLiteral("bytes.txt"), QByteArray("text shown as bytes\n"),
         [](EditViewModel& model) {
             // The file would open as text, so the hex pane has to be asked for. The digits 5 and
             // 4 then turn the leading 't' (0x74) into 'T' (0x54).
             model.switchView(true);
             ASSERT_TRUE(model.isHexVisible());
             HexEditorModel* hex = model.document()->hexModel();
             hex->place(0, false);
             hex->typeHexDigit(QLatin1Char('5'));
             hex->typeHexDigit(QLatin1Char('4'));
         }},
        {"picture", QStringLiteral("picture.png"), png,
         [](EditViewModel& model) { ASSERT_TRUE(model.isImageVisible()); }},
    };
    const struct {
        const char* name;
        // The dd scripts write one Z at offset 2: "first" becomes "fiZst", and the N of the PNG
        // signature is hit. conv=notrunc keeps the rest of the file, which dd would otherwise cut
        // off after that byte. In the mv script touch -r copies the modification time, so size and
        // time match the original and only the file's identity and its status-change time give it
        // away.
        QString script;
    } writers[] = {
        {"appends", QStringLiteral("printf 'another program\\n' >> \"$0\"")},
        {"replaces with mv, same length and time",
         QStringLiteral("cp \"$0\" \"$1\" && printf Z | dd of=\"$1\" bs=1 seek=2 conv=notrunc status=none && "
                        "touch -r \"$0\" \"$1\" && mv \"$1\" \"$0\"")},
        {"writes in place, same length",
         QStringLiteral("printf Z | dd of=\"$0\" bs=1 seek=2 conv=notrunc status=none")},
    };
    for (const auto& pane : panes) {
        for (const auto& writer : writers) {
            SCOPED_TRACE(std::string(pane.name) + ", another program " + writer.name);
            // Restores the original content for each pairing of pane and writer, since the pass
            // before left the file changed.
            const QString path = writeLocal(pane.file, pane.content);
            // Messages pile up over the passes, so each one is judged by how many it adds.
            const qsizetype shown = dialogs_.messages.size();
            QByteArray changed;
            bool saved = true;
            whileOpen(
                [&](EditViewModel& model) {
                    // The edit comes first, then the wait, then the other program. The write thus
                    // falls between opening and saving, with a time later than that of the file as
                    // it was opened.
                    pane.edit(model);
                    // The change must be one the clock can tell from the state read.
                    waitForNewerTimestamp(path);
                    runShell(writer.script, {path, path + QStringLiteral(".new")});
                    // Taken while the window is still open, before the save is requested, so that
                    // the later comparison shows whether the save touched the file.
                    changed = readLocal(pane.file);
                },
                &saved);
            edit(pane.file);
            ASSERT_EQ(previewDialogs_.edits.last()->entry().name, pane.file);
            EXPECT_FALSE(saved);
            EXPECT_EQ(readLocal(pane.file), changed) << "the other program's change was written over";
            EXPECT_EQ(dialogs_.messages.size(), shown + 1);
            // Moves on to the next pairing instead of ending the test. Without a new message,
            // last() would refer to an earlier pass or to an empty list.
            if (dialogs_.messages.size() != shown + 1)
                continue;
            EXPECT_EQ(dialogs_.messages.last().title, QStringLiteral("File Edit Error"));
            EXPECT_EQ(dialogs_.messages.last().text,
                      QStringLiteral("The file '%1' has changed on disk since it was opened (another program "
                                     "changed it). Saving was stopped so as not to damage it — close the "
                                     "editor and open the file again.")
                          .arg(pane.file));
            EXPECT_EQ(dialogs_.messages.last().icon, MessageIcon::Warning);
            // Confirms that the script really altered the file; otherwise finding it unchanged
            // after the save would not show that anything was protected.
            EXPECT_NE(changed, pane.content);
            // A refused save must not leave a temporary file with a hidden name beside the
            // original.
            EXPECT_EQ(hiddenNames(), QStringList());
        }
    }
}

// A save renews what the next one checks against, so saving twice works, and a change
// after the second save is still caught. A file just made with Shift+F4 starts from its
// empty state.
TEST_F(PreviewControllerEditTest, EverySaveChecksAgainstTheLastSaveAndANewFileAgainstItsCreation) {
    const QString path = writeLocal(QStringLiteral("twice.txt"), QByteArray("start\n"));
    std::vector<bool> answers;
    previewDialogs_.onEdit = [&](std::shared_ptr<EditViewModel> model) -> qb::Task<void> {
        for (const char* line : {"one\n", "two\n", "three\n"}) {
            model->setText(model->text() + QString::fromLatin1(line));
            // True on the third pass only, when two saves have been answered. The outside line is
            // then added after the second save and before the third, and the clock wait sets it
            // apart from that second save.
            if (answers.size() == 2) {
                waitForNewerTimestamp(path);
                runShell(QStringLiteral("printf 'outside\\n' >> \"$0\""), {path});
            }
            auto saving = model->requestSaveAsync(false);
            const bool ok = co_await std::move(saving);
            answers.push_back(ok);
        }
    };
    edit(QStringLiteral("twice.txt"));
    EXPECT_EQ(answers, (std::vector<bool>{true, true, false}));
    // "three" is missing because it was only in the editor when the save was refused; "outside"
    // stands after the two lines that were saved.
    EXPECT_EQ(readLocal(QStringLiteral("twice.txt")), QByteArray("start\none\ntwo\noutside\n"));
    ASSERT_EQ(dialogs_.messages.size(), 1);
    EXPECT_TRUE(dialogs_.messages[0].text.contains(QStringLiteral("'twice.txt' has changed on disk")));

    const QString fresh = root_.filePath(QStringLiteral("fresh.txt"));
    bool saved = true;
    previewDialogs_.nameAnswer = QStringLiteral("fresh.txt");
    // A new script may be set here because the first edit has ended. It overwrites the file just
    // created, so the state to compare with is the empty file made by the command, not one left by
    // an earlier save.
    previewDialogs_.onEdit = [&](std::shared_ptr<EditViewModel> model) -> qb::Task<void> {
        waitForNewerTimestamp(fresh);
        runShell(QStringLiteral("printf 'written by another program\\n' > \"$0\""), {fresh});
        model->setText(QStringLiteral("typed into the new file\n"));
        auto saving = model->requestSaveAsync(false);
        saved = co_await std::move(saving);
    };
    test::runTask(vm_->commands().runAsync(QStringLiteral("new_text_file")));
    ASSERT_EQ(previewDialogs_.edits.last()->entry().name, QStringLiteral("fresh.txt"));
    EXPECT_FALSE(saved);
    EXPECT_EQ(readLocal(QStringLiteral("fresh.txt")), QByteArray("written by another program\n"));
    // The first message is still the one about twice.txt, so the new one has index 1.
    ASSERT_EQ(dialogs_.messages.size(), 2);
    EXPECT_TRUE(dialogs_.messages[1].text.contains(QStringLiteral("'fresh.txt' has changed on disk")));
}

// F4 on a file with a second name: the save changes the one file both names stand for.
TEST_F(PreviewControllerEditTest, ASavedFileKeepsItsOtherHardLink) {
    const QString path = writeLocal(QStringLiteral("linked.txt"), QByteArray("shared text\n"));
    const QString other = root_.filePath(QStringLiteral("other-name.txt"));
    // Adds a second directory entry for the same inode. A save that wrote a new file and renamed
    // it into place would leave the old text under this name.
    ASSERT_EQ(::link(QFile::encodeName(path).constData(), QFile::encodeName(other).constData()), 0);
    struct ::stat before {};
    ASSERT_EQ(::stat(QFile::encodeName(path).constData(), &before), 0);
    bool saved = false;
    whileOpen([](EditViewModel& model) { model.setText(model.text() + QStringLiteral("and more\n")); },
              &saved);
    edit(QStringLiteral("linked.txt"));
    EXPECT_TRUE(saved);
    EXPECT_EQ(readLocal(QStringLiteral("linked.txt")), QByteArray("shared text\nand more\n"));
    EXPECT_EQ(readLocal(QStringLiteral("other-name.txt")), QByteArray("shared text\nand more\n"));
    struct ::stat after {};
    ASSERT_EQ(::stat(QFile::encodeName(path).constData(), &after), 0);
    // The same inode number as before shows that the content was written into the existing file.
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_EQ(hiddenNames(), QStringList());
}

TEST_F(PreviewControllerEditTest, AnUnsupportedFileIsRefusedAndADirectoryIgnored) {
    const QString fifo = root_.filePath(QStringLiteral("pipe"));
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    // The refusal is a plain information message and no window opens. A directory gets neither a
    // window nor a message, so the count below stays at 1.
    edit(QStringLiteral("pipe"));
    EXPECT_TRUE(previewDialogs_.edits.isEmpty());
    ASSERT_EQ(dialogs_.messages.size(), 1);
    EXPECT_EQ(dialogs_.messages[0].text, Loc::tr(QStringLiteral("error.edit_file_unsupported_text")));
    EXPECT_EQ(dialogs_.messages[0].icon, MessageIcon::Information);

    ASSERT_TRUE(QDir(root_.path()).mkdir(QStringLiteral("folder")));
    edit(QStringLiteral("folder"));
    EXPECT_TRUE(previewDialogs_.edits.isEmpty());
    EXPECT_EQ(dialogs_.messages.size(), 1);
    // A missing panel and a missing entry are refused separately, each with the other argument
    // valid.
    EXPECT_THROW(test::runTask(controller_->editFileEntryAsync(nullptr, FileEntry{}, std::nullopt)),
                 ArgumentNullException);
    EXPECT_THROW(test::runTask(controller_->editFileEntryAsync(vm_->leftPanel(), std::nullopt, std::nullopt)),
                 ArgumentNullException);
}

TEST_F(PreviewControllerEditTest, ANewTextFileIsCreatedEmptySelectedAndOpened) {
    // The spaces around the name are trimmed before the file is made, so the panel and the disk
    // both show "notes.txt". No edit script is set, hence the file is still empty after the window
    // has closed.
    previewDialogs_.nameAnswer = QStringLiteral("  notes.txt ");
    test::runTask(vm_->commands().runAsync(QStringLiteral("new_text_file")));
    ASSERT_EQ(previewDialogs_.edits.size(), 1);
    EXPECT_TRUE(previewDialogs_.edits[0]->isTextVisible());
    EXPECT_TRUE(previewDialogs_.edits[0]->entry().name == QStringLiteral("notes.txt"));
    EXPECT_TRUE(QFileInfo(root_.filePath(QStringLiteral("notes.txt"))).isFile());
    EXPECT_EQ(QFileInfo(root_.filePath(QStringLiteral("notes.txt"))).size(), 0);
    EXPECT_EQ(vm_->activePanel()->entryUnderCursor()->name, QStringLiteral("notes.txt"));
    EXPECT_TRUE(dialogs_.messages.isEmpty());

    // A taken name is refused and the file stays as it is.
    writeLocal(QStringLiteral("taken.txt"), QByteArray("keep"));
    previewDialogs_.nameAnswer = QStringLiteral("taken.txt");
    test::runTask(vm_->commands().runAsync(QStringLiteral("new_text_file")));
    EXPECT_EQ(previewDialogs_.edits.size(), 1);
    ASSERT_EQ(dialogs_.messages.size(), 1);
    EXPECT_EQ(dialogs_.messages[0].title, QStringLiteral("File Creation Error"));
    EXPECT_EQ(dialogs_.messages[0].text, QStringLiteral("An item named 'taken.txt' already exists."));
    EXPECT_EQ(readLocal(QStringLiteral("taken.txt")), QByteArray("keep"));

    // A reference to the parent folder, a name that is empty after trimming, and one with a path
    // separator. Each adds one message and opens no editor: with the one for the taken name that
    // makes four.
    for (const char* invalid : {"..", "  ", "a/b"}) {
        previewDialogs_.nameAnswer = QString::fromLatin1(invalid);
        test::runTask(vm_->commands().runAsync(QStringLiteral("new_text_file")));
        EXPECT_EQ(dialogs_.messages.last().text, QStringLiteral("The provided file name is invalid."))
            << invalid;
    }
    EXPECT_EQ(dialogs_.messages.size(), 4);
    EXPECT_EQ(previewDialogs_.edits.size(), 1);
}

TEST_F(PreviewControllerEditTest, AHomePathIsExpandedAndASaveElsewhereSelectsNothing) {
    const QString home = root_.filePath(QStringLiteral("home"));
    ASSERT_TRUE(QDir().mkpath(home));
    // Redirected so that "~" leads to a folder below root_ and the real home directory is left
    // alone.
    environment_.set("HOME", QFile::encodeName(home));
    writeLocal(QStringLiteral("here.txt"), QByteArray("x"));
    test::runTask(vm_->leftPanel()->refreshAsync(QStringLiteral("here.txt")));
    FileEditSaveRequest request{QStringLiteral("~/saved.txt"), QByteArray("hello"), nullptr, {}, {}};
    EXPECT_TRUE(test::runTask(controller_->saveEditRequestAsync(vm_->leftPanel(), local_, request)));
    QFile saved(home + QStringLiteral("/saved.txt"));
    ASSERT_TRUE(saved.open(QIODevice::ReadOnly));
    EXPECT_EQ(saved.readAll(), QByteArray("hello"));
    const std::optional<FileEntry> under = vm_->activePanel()->entryUnderCursor();
    // The file was saved outside the folder the panel shows, so the cursor must not end up on it;
    // an empty cursor is fine too.
    EXPECT_TRUE(!under || under->name != QStringLiteral("saved.txt"));
    EXPECT_EQ(vm_->statusText(), QStringLiteral("Saved file: saved.txt"));

    FileEditSaveRequest nowhere{
        root_.filePath(QStringLiteral("here.txt/f.txt")), QByteArray("x"), nullptr, {}, {}};
    EXPECT_FALSE(test::runTask(controller_->saveEditRequestAsync(vm_->leftPanel(), local_, nowhere)));
    ASSERT_EQ(dialogs_.messages.size(), 1);
    EXPECT_TRUE(dialogs_.messages[0].text.startsWith(QStringLiteral("Could not save changes to the file:")));
    EXPECT_EQ(dialogs_.messages[0].icon, MessageIcon::Critical);
    EXPECT_THROW(test::runTask(controller_->saveEditRequestAsync(vm_->leftPanel(), local_, std::nullopt)),
                 ArgumentNullException);
}

TEST_F(PreviewControllerEditTest, APictureSavedOverAnotherFileAsksFirst) {
    QImage picture(6, 4, QImage::Format_RGB32);
    picture.fill(Qt::blue);
    ASSERT_TRUE(picture.save(root_.filePath(QStringLiteral("photo.png"))));
    writeLocal(QStringLiteral("photo.jpeg"), QByteArray("other"));
    whileOpen([](EditViewModel& model) {
        ASSERT_TRUE(model.isImageVisible());
        // Choosing JPEG moves the output from photo.png to photo.jpeg, a file that already exists
        // and is not the one opened. That is what brings up the question.
        model.setSelectedFormat(QStringLiteral("JPEG"));
    });
    // Answer 1, also the default, declines and leaves the other file's bytes alone; answer 0
    // further down agrees to the replacement.
    dialogs_.answers = {1};
    edit(QStringLiteral("photo.png"));
    ASSERT_EQ(dialogs_.messages.size(), 1);
    EXPECT_EQ(dialogs_.messages[0].title, QStringLiteral("Replace File?"));
    EXPECT_EQ(dialogs_.messages[0].defaultIndex, 1);
    EXPECT_EQ(readLocal(QStringLiteral("photo.jpeg")), QByteArray("other"));

    dialogs_.answers = {0};
    edit(QStringLiteral("photo.png"));
    EXPECT_EQ(dialogs_.messages.size(), 2);
    // The old content "other" is not a picture and would load as a null image, so a loadable one
    // shows that the file was replaced.
    EXPECT_FALSE(QImage(root_.filePath(QStringLiteral("photo.jpeg"))).isNull());
}

} // namespace

// --- pictures made and read back by ImageMagick -------------------------------------------

class PreviewControllerImageEditTest : public PreviewControllerEditTest {
protected:
    // Looks for the tools before building anything. GTEST_SKIP returns from here, so the base
    // SetUp is not run and neither is the test body.
    void SetUp() override {
        convert_ = test::findTool(QStringLiteral("convert"));
        identify_ = test::findTool(QStringLiteral("identify"));
        if (convert_.isEmpty() || identify_.isEmpty())
            GTEST_SKIP() << "ImageMagick's convert and identify are not installed";
        PreviewControllerEditTest::SetUp();
    }
    // convert ARGUMENTS... NAME, in the panel's folder.
    void make(const QString& name, QStringList arguments) {
        // The output path goes last, where convert expects it, and its extension chooses the
        // format.
        arguments.append(root_.filePath(name));
        QString error;
        ASSERT_TRUE(test::toolOutput(convert_, arguments, &error)) << error.toStdString();
    }
    // identify -format FORMAT NAME
    QString identify(const QString& name, const QString& format) {
        QString error;
        const std::optional<QByteArray> out =
            test::toolOutput(identify_, {QStringLiteral("-format"), format, root_.filePath(name)}, &error);
        EXPECT_TRUE(out) << error.toStdString();
        // On failure the test is already marked as failed and an empty string is returned, so
        // callers can compare it without a check of their own.
        return out ? QString::fromUtf8(*out).trimmed() : QString();
    }

    QString convert_;
    QString identify_;
};

TEST_F(PreviewControllerImageEditTest, AJpegKeepsItsAspectAndIsCroppedToTheFields) {
    make(QStringLiteral("photo.jpg"),
         {QStringLiteral("-size"), QStringLiteral("400x300"), QStringLiteral("xc:white"),
          QStringLiteral("-fill"), QStringLiteral("navy"), QStringLiteral("-draw"),
          QStringLiteral("circle 200,150 200,60")});
    bool saved = false;
    whileOpen(
        [](EditViewModel& model) {
            ASSERT_TRUE(model.isImageVisible());
            ASSERT_TRUE(model.keepAspect());
            EXPECT_EQ(model.imageWidthValue(), 400);
            EXPECT_EQ(model.imageHeightValue(), 300);
            // The picture is 4:3, so a width of 200 gives a height of 150. A height of 301 would
            // need a width of 401.33, which becomes 401, and going back to 300 restores 400:
            // rounding does not build up.
            model.setImageWidthValue(200);
            EXPECT_EQ(model.imageHeightValue(), 150);
            model.setImageHeightValue(301);
            EXPECT_EQ(model.imageWidthValue(), 401);
            model.setImageHeightValue(300);
            EXPECT_EQ(model.imageWidthValue(), 400);

            // From column 350 only 400 - 350 = 50 columns are left, so both the maximum and the
            // current crop width drop to 50.
            model.setCropXValue(350);
            EXPECT_EQ(model.cropWidthMaximum(), 50);
            EXPECT_EQ(model.cropWidthValue(), 50);
            model.applyCrop();
            ASSERT_TRUE(model.image());
            EXPECT_EQ(model.image()->width(), 50);
            EXPECT_EQ(model.image()->height(), 300);
            // After the crop the fields describe the new 50x300 picture: the offset returns to 0
            // and the size fields follow the picture.
            EXPECT_EQ(model.cropXValue(), 0);
            EXPECT_EQ(model.cropWidthValue(), 50);
            EXPECT_EQ(model.cropWidthMaximum(), 50);
            EXPECT_EQ(model.imageWidthValue(), 50);
        },
        &saved);
    edit(QStringLiteral("photo.jpg"));
    EXPECT_TRUE(saved);
    EXPECT_TRUE(dialogs_.messages.isEmpty());
    // The JPEG format's own extension is ".jpeg": the cropped picture goes there.
    EXPECT_EQ(identify(QStringLiteral("photo.jpeg"), QStringLiteral("%m %wx%h")),
              QStringLiteral("JPEG 50x300"));
    // The picture that was opened is still there at full size, since the save went to the other
    // name.
    EXPECT_EQ(identify(QStringLiteral("photo.jpg"), QStringLiteral("%wx%h")), QStringLiteral("400x300"));
}

TEST_F(PreviewControllerImageEditTest, TheWandWithToleranceZeroTakesOnlyTheSeedColoursEdgeConnectedPixels) {
    // White, cut in four by a black cross; in the top left quarter two black pixels
    // joined to the cross, one pixel a step off white, and a white pixel that touches the
    // rest of the quarter's white only at a corner (through the off-white one).
    make(QStringLiteral("cross.png"),
         {QStringLiteral("-size"), QStringLiteral("7x7"), QStringLiteral("xc:white"),
          QStringLiteral("+antialias"), QStringLiteral("-fill"), QStringLiteral("black"),
          QStringLiteral("-draw"), QStringLiteral("rectangle 3,0 3,6"), QStringLiteral("-draw"),
          QStringLiteral("rectangle 0,3 6,3"), QStringLiteral("-draw"), QStringLiteral("point 2,1"),
          QStringLiteral("-draw"), QStringLiteral("point 1,2"), QStringLiteral("-fill"),
          QStringLiteral("#FEFEFE"), QStringLiteral("-draw"), QStringLiteral("point 1,1")});
    ASSERT_EQ(identify(QStringLiteral("cross.png"), QStringLiteral("%wx%h")), QStringLiteral("7x7"));
    struct Case {
        int tolerance;
        QPoint seed;
        qint64 selected;
    };
    // The top left quarter has 3x3 pixels. Without the two black ones, the off-white one and the
    // cut-off corner, 5 of the 9 remain. The cross has 7 + 7 - 1 = 13 pixels, and the two joined
    // to it make 15.
    const QList<Case> cases{
        {0, {0, 0}, 5},  // (0,0), (1,0), (2,0), (0,1), (0,2)
        {1, {0, 0}, 6},  // and the off-white (1,1), but not (2,2) beyond its corner
        {0, {2, 2}, 1},  // the corner pixel alone
        {0, {5, 5}, 9},  // a whole quarter
        {0, {3, 3}, 15}, // the cross and the two black pixels joined to it
    };
    whileOpen([&cases](EditViewModel& model) {
        ASSERT_TRUE(model.isImageVisible());
        for (const Case& c : cases) {
            model.setWandToleranceValue(c.tolerance);
            // Half a pixel is added to hit the middle of the pixel and not its edge. Each click
            // starts a new selection; otherwise the counts would add up over the cases.
            model.onImageClicked(c.seed.x() + 0.5, c.seed.y() + 0.5);
            EXPECT_EQ(model.selectedPixelCount(), c.selected)
                << "tolerance " << c.tolerance << " at " << c.seed.x() << "," << c.seed.y();
        }
    });
    edit(QStringLiteral("cross.png"));
}

TEST_F(PreviewControllerImageEditTest, AJpegsRemovedBackgroundIsSavedAsPngWithAlpha) {
    make(QStringLiteral("logo.jpg"),
         {QStringLiteral("-size"), QStringLiteral("120x80"), QStringLiteral("xc:white"),
          QStringLiteral("-fill"), QStringLiteral("navy"), QStringLiteral("-draw"),
          QStringLiteral("rectangle 40,20 79,59")});
    ASSERT_EQ(identify(QStringLiteral("logo.jpg"), QStringLiteral("%A")), QStringLiteral("False"));
    bool saved = false;
    whileOpen(
        [](EditViewModel& model) {
            ASSERT_TRUE(model.isImageVisible());
            EXPECT_EQ(model.selectedFormat(), QStringLiteral("JPEG"));
            model.onImageClicked(2, 2);
            // No exact number is expected, because JPEG is lossy and pixels near the square's edge
            // need not be pure white.
            EXPECT_GT(model.selectedPixelCount(), 0);
            model.removeSelectedBackground();
            // JPEG cannot hold transparency, so removing the background switches the format to
            // PNG, and the output name follows it.
            EXPECT_EQ(model.selectedFormat(), QStringLiteral("PNG"));
            EXPECT_TRUE(model.outputPath().endsWith(QStringLiteral("/logo.png")));
        },
        &saved);
    edit(QStringLiteral("logo.jpg"));
    EXPECT_TRUE(saved);
    EXPECT_EQ(identify(QStringLiteral("logo.png"), QStringLiteral("%m")), QStringLiteral("PNG"));
    const QString alpha = identify(QStringLiteral("logo.png"), QStringLiteral("%A"));
    // Either word is accepted, since identify may report an alpha channel in both ways.
    EXPECT_TRUE(alpha == QStringLiteral("True") || alpha == QStringLiteral("Blend")) << alpha.toStdString();
    // The background is clear, the square is not.
    EXPECT_EQ(identify(QStringLiteral("logo.png"), QStringLiteral("%[fx:p{2,2}.a] %[fx:p{60,40}.a]")),
              QStringLiteral("0 1"));
    EXPECT_EQ(vm_->statusText(), QStringLiteral("Saved file: logo.png"));
}

TEST_F(PreviewControllerImageEditTest, TransparencySavedAsJpegTurnsBlack) {
    make(QStringLiteral("half.png"),
         {QStringLiteral("-size"), QStringLiteral("40x30"), QStringLiteral("xc:none"),
          QStringLiteral("-fill"), QStringLiteral("red"), QStringLiteral("-draw"),
          QStringLiteral("rectangle 20,0 39,29")});
    ASSERT_EQ(identify(QStringLiteral("half.png"), QStringLiteral("%A")), QStringLiteral("True"));
    bool saved = false;
    // Only the format changes. The left 20 columns are fully transparent and JPEG has no alpha
    // channel, so the save has to settle on a colour for them.
    whileOpen([](EditViewModel& model) { model.setSelectedFormat(QStringLiteral("JPEG")); }, &saved);
    edit(QStringLiteral("half.png"));
    EXPECT_TRUE(saved);
    EXPECT_EQ(identify(QStringLiteral("half.jpeg"), QStringLiteral("%m %A")), QStringLiteral("JPEG False"));
    // Channel levels out of 255: the clear half black, the red half red.
    const QStringList levels =
        identify(QStringLiteral("half.jpeg"),
                 QStringLiteral("%[fx:int(255*(p{5,15}.r+p{5,15}.g+p{5,15}.b))] %[fx:int(255*p{30,15}.r)]"))
            .split(QLatin1Char(' '));
    // Checked before indexing: if identify failed, the split would not give two numbers.
    ASSERT_EQ(levels.size(), 2);
    // The three channels of the clear half are summed, so white would give 765 and black 0. The
    // limits 30 and 200 leave room for JPEG's losses, which can shift pure black and pure red a
    // little.
    EXPECT_LT(levels[0].toInt(), 30);
    EXPECT_GT(levels[1].toInt(), 200);
}
