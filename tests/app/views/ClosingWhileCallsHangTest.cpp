// Closing always works while calls hang like those on a dead network mount (the blocking
// file system with a deaf gate: the calls ignore cancellation): F10 closes the window
// while a listing, a preview read and a settings write wait, and the process ends
// within a few seconds of its last window, with its exit code, leaving the hidden
// temporary of a stuck write as its only trace, which the next start removes.

#include "app/WindowController.h"
#include "app/controllers/PreviewController.h"
#include "app/viewmodels/Command.h"
#include "app/viewmodels/CommandRegistry.h"
#include "app/viewmodels/FilePanelViewModel.h"
#include "app/viewmodels/FlowControllers.h"
#include "app/viewmodels/MainWindowViewModel.h"
#include "app/viewmodels/MainWindowViewModelParts.h"
#include "app/views/MainWindow.h"
#include "core/configuration/FileLock.h"
#include "core/configuration/SettingsStore.h"
#include "core/filesystems/AbandonedTemporaries.h"
#include "core/scheduling/BlockingWorkPool.h"
#include "core/scheduling/ProcessEnd.h"
#include "network/credentials/CredentialStores.h"

#include "app/ShellTestApplication.h"
#include "support/BlockingFileSystem.h"
#include "support/ChildTestEnvironment.h"
#include "support/LanguageScope.h"
#include "support/PeerProcesses.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QPointer>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <QThreadPool>

#include <cstdio>
#include <cstdlib>

using namespace qb;

namespace {

constexpr qint64 bigSize = 24 * 1024 * 1024;
// What the child ends with, so that the parent tells it from a crash or a test failure.
constexpr int childExitCode = 7;
const char placesVariable[] = "QB_CLOSING_TEST_PLACES";

QString listPathIn(const QString& config) {
    return config + QStringLiteral("/abandoned-temporaries");
}

// Each thread of a process that did not end with its state and the kernel function it
// sleeps in, for the failure message.
QString threadWaitsOf(qint64 pid) {
    QString waits;
    const QString tasks = QStringLiteral("/proc/%1/task").arg(pid);
    for (const QString& task : QDir(tasks).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        const QByteArray stat =
            test::peer::readFile(tasks + QLatin1Char('/') + task + QStringLiteral("/stat"));
        const qsizetype close = stat.lastIndexOf(')');
        const QByteArray state = close < 0 ? QByteArray("?") : stat.mid(close + 2, 1);
        const qsizetype open = stat.indexOf('(');
        const QByteArray name =
            open < 0 || close < open ? QByteArray() : stat.mid(open + 1, close - open - 1);
        const QByteArray wchan =
            test::peer::readFile(tasks + QLatin1Char('/') + task + QStringLiteral("/wchan"));
        waits +=
            QStringLiteral("  %1 %2 %3 %4\n")
                .arg(task, QString::fromUtf8(name), QString::fromLatin1(state), QString::fromLatin1(wchan));
    }
    return waits;
}

QStringList entriesOf(const QString& directory) {
    return QDir(directory).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
}

// The folders of one run: config/ with the settings, places/source with a big file and
// places/hung, whose every call hangs.
void preparePlaces(const QString& config, const QString& places) {
    ASSERT_TRUE(QDir().mkpath(places + QStringLiteral("/source")));
    ASSERT_TRUE(QDir().mkpath(places + QStringLiteral("/target")));
    ASSERT_TRUE(QDir().mkpath(places + QStringLiteral("/hung")));
    QFile big(places + QStringLiteral("/source/big.bin"));
    ASSERT_TRUE(big.open(QIODevice::WriteOnly));
    ASSERT_TRUE(big.resize(bigSize));
    big.close();
    QFile text(places + QStringLiteral("/hung/notes.txt"));
    ASSERT_TRUE(text.open(QIODevice::WriteOnly));
    text.write("notes\n");
    text.close();
    SettingsStore store(config);
    QFile settings(store.settingsPath());
    ASSERT_TRUE(QDir().mkpath(config));
    ASSERT_TRUE(settings.open(QIODevice::WriteOnly | QIODevice::Truncate));
    settings.write(QStringLiteral("[general]\nlanguage = \"en\"\n[panels]\nleft_path = \"%1/source\"\n"
                                  "right_path = \"%1/target\"\n")
                       .arg(places)
                       .toUtf8());
}

// Opens a window on the blocking file system, then makes a listing, a preview read and
// (with the settings file's lock held) the close's settings write hang, and presses F10.
// True once the window has gone.
class HungWindow {
public:
    HungWindow(const QString& config, const QString& places)
        : places_(places), store_(new SettingsStore(config)) {
        fileSystem_->gate()->deaf = true;
        fileSystem_->hangPrefix = places + QStringLiteral("/hung");
        controller_ = new WindowController(store_, CredentialStores::createDefault());
    }

    ~HungWindow() {
        release();
        if (controller_)
            end();
    }

    // The controller and the store go as the application's end lets them go; true when
    // the settings writes had ended.
    bool end() {
        delete controller_;
        controller_ = nullptr;
        const bool written = ProcessEnd::waitForData();
        if (written)
            delete store_;
        store_ = nullptr;
        return written;
    }

    void open() {
        window_ = controller_->createWindow(fileSystem_);
        window_->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window_));
        ASSERT_TRUE(QTest::qWaitFor(
            [this] {
                const FilePanelViewModel* left = window_->viewModel()->leftPanel();
                return left->path() == places_ + QStringLiteral("/source") && !left->isLoading() &&
                       left->rows().size() > 1;
            },
            20000));
    }

    void hangCalls() {
        MainWindowViewModel* vm = window_->viewModel();
        const int before = fileSystem_->gate()->entered();
        vm->keep(MainWindowViewModel::discard(
            vm->rightPanel()->navigateToAsync(places_ + QStringLiteral("/hung"))));
        ASSERT_TRUE(QTest::qWaitFor([&] { return fileSystem_->gate()->entered() == before + 1; }, 20000));
        FileEntry notes;
        notes.name = QStringLiteral("notes.txt");
        notes.path = places_ + QStringLiteral("/hung/notes.txt");
        notes.size = 6;
        vm->keep(vm->parts().controllers->previewController()->showFilePreviewAsync(notes, fileSystem_, {}));
        ASSERT_TRUE(QTest::qWaitFor([&] { return fileSystem_->gate()->entered() == before + 2; }, 20000));
        // Another writer holds the settings file: the close's save waits for it.
        lock_.emplace(store_->acquireWriteLock());
    }

    // A copy stopped after its first block, as on a mount that stopped answering: the
    // target's hidden temporary sibling holds it.
    void hangWrite() {
        fileSystem_->blockCopies = true;
        const int before = fileSystem_->gate()->entered();
        BlockingWorkPool::instance()->start([fileSystem = fileSystem_, places = places_] {
            try {
                fileSystem->copy(places + QStringLiteral("/source/big.bin"), fileSystem,
                                 places + QStringLiteral("/target/big.bin"), {}, CancellationToken());
            } catch (...) {
            }
        });
        ASSERT_TRUE(QTest::qWaitFor([&] { return fileSystem_->gate()->entered() == before + 1; }, 20000));
    }

    bool closeWithF10() {
        QPointer<MainWindow> window = window_;
        QElapsedTimer sinceF10;
        sinceF10.start();
        window->viewModel()->commands().command(QStringLiteral("exit"))->execute();
        // Generous: a close that waited for the lock would take 30 s, one that waited for
        // the calls for ever; checked after the wait too, since a UI thread held inside
        // the close ends the wait only once the close is done.
        const bool gone = QTest::qWaitFor([&] { return !window; }, 10000);
        return gone && sinceF10.elapsed() < 10000;
    }

    void release() {
        lock_.reset();
        fileSystem_->gate()->release();
    }

private:
    QString places_;
    SettingsStore* store_;
    WindowController* controller_ = nullptr;
    std::shared_ptr<test::BlockingFileSystem> fileSystem_ = std::make_shared<test::BlockingFileSystem>();
    QPointer<MainWindow> window_;
    std::optional<FileLock::Handle> lock_;
};

class ClosingWhileCallsHangTest : public ::testing::Test {
protected:
    void SetUp() override {
        test::ensureShellTestApplication();
        QApplication::setQuitOnLastWindowClosed(false);
        ASSERT_TRUE(folder_.isValid());
        preparePlaces(config(), places());
    }

    QString config() const { return folder_.filePath(QStringLiteral("config")); }
    QString places() const { return folder_.filePath(QStringLiteral("places")); }

    test::LanguageScope language_{"en"};
    QTemporaryDir folder_;
};

} // namespace

TEST_F(ClosingWhileCallsHangTest, F10ClosesTheWindowWhileAListingAPreviewAndTheSettingsWriteWait) {
    HungWindow hung(config(), places());
    hung.open();
    hung.hangCalls();
    const bool closed = hung.closeWithF10();
    hung.release();
    EXPECT_TRUE(closed) << "the window stayed while calls hung";
    // The settings write went on after the window and ended once the lock was free.
    EXPECT_TRUE(hung.end());
}

// The child run of the next test: a window with hung calls and a stuck write, closed,
// then the end the program's main takes.
TEST(ClosingWhileCallsHangChild, DISABLED_EndsWhileCallsHang) {
    // No folder of its own: the process ends without removing one.
    test::ensureShellTestApplication();
    QApplication::setQuitOnLastWindowClosed(false);
    test::LanguageScope language("en");
    const QString given = qEnvironmentVariable(placesVariable);
    ASSERT_FALSE(given.isEmpty());
    const QString childConfig = given + QStringLiteral("/config");
    const QString childPlaces = given + QStringLiteral("/places");
    AbandonedTemporaries::setListPath(listPathIn(childConfig));
    HungWindow hung(childConfig, childPlaces);
    hung.open();
    hung.hangWrite();
    hung.hangCalls();
    ASSERT_TRUE(hung.closeWithF10());
    std::printf("window closed\n");
    std::fflush(stdout);
    // As the program's main does once its last window has gone.
    ProcessEnd::begin();
    hung.end();
    // Returns only when nothing hangs any more, which is not the case here.
    std::exit(ProcessEnd::finish(childExitCode) + 100);
}

TEST_F(ClosingWhileCallsHangTest, TheProcessEndsSoonAfterItsLastWindowAndTheNextStartRemovesTheStuckWrite) {
    QTemporaryDir child;
    ASSERT_TRUE(child.isValid());
    const QString childConfig = child.filePath(QStringLiteral("config"));
    const QString childPlaces = child.filePath(QStringLiteral("places"));
    preparePlaces(childConfig, childPlaces);
    // Every per-process place of the child is its own, as is its working folder: what
    // the tests before this one left in the run's shared folders cannot reach its end.
    const QString childTemporary = child.filePath(QStringLiteral("tmp"));
    const QString childRuntime = child.filePath(QStringLiteral("runtime"));
    ASSERT_TRUE(QDir().mkpath(childTemporary));
    ASSERT_TRUE(QDir().mkpath(childRuntime));
    ASSERT_TRUE(QFile::setPermissions(childRuntime, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
    QProcess process;
    QProcessEnvironment environment = test::childTestEnvironment();
    environment.insert(QString::fromLatin1(placesVariable), child.path());
    environment.insert(QStringLiteral("QUILLBARROW_CONFIG_DIR"), childConfig);
    environment.insert(QStringLiteral("QUILLBARROW_TRANSFER_LOG_DIR"), childConfig + QStringLiteral("/logs"));
    environment.insert(QStringLiteral("QB_TEST_PROCESS_CONFIG"), child.path());
    environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), childRuntime);
    environment.insert(QStringLiteral("TMPDIR"), childTemporary);
    process.setProcessEnvironment(environment);
    process.setWorkingDirectory(child.path());
    process.setProcessChannelMode(QProcess::MergedChannels);
    test::peer::confine(process);
    // Ends the child and all it started when the test fails, before its folder goes.
    test::peer::ConfinedStop stop(process);
    process.start(QCoreApplication::applicationFilePath(),
                  {QStringLiteral("--gtest_filter=ClosingWhileCallsHangChild.DISABLED_EndsWhileCallsHang"),
                   QStringLiteral("--gtest_also_run_disabled_tests")});
    ASSERT_TRUE(process.waitForStarted(20000));
    // Generous against the few seconds it takes; a process that waited for its hung
    // calls would never end.
    const bool ended = process.waitForFinished(30000);
    const QByteArray output = process.readAll();
    ASSERT_TRUE(ended) << "the process stayed after its window: " << output.toStdString()
                       << "\nwhere its threads wait:\n"
                       << threadWaitsOf(process.processId()).toStdString();
    ASSERT_TRUE(output.contains("window closed")) << output.toStdString();
    EXPECT_EQ(process.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(process.exitCode(), childExitCode) << output.toStdString();

    // The stuck copy left its hidden temporary and nothing else.
    const QString target = childPlaces + QStringLiteral("/target");
    const QStringList left = entriesOf(target);
    ASSERT_EQ(left.size(), 1) << left.join(' ').toStdString();
    EXPECT_TRUE(AbandonedTemporaries::isTemporaryName(left[0])) << left[0].toStdString();
    // A file named like it that the process did not list stays, as does a listed path
    // that is no temporary of ours.
    const QString lookAlike = target + QStringLiteral("/.mine.0123456789abcdef.tmp");
    const QString listedFile = target + QStringLiteral("/keep.txt");
    for (const QString& path : {lookAlike, listedFile}) {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("kept");
    }
    {
        QFile list(listPathIn(childConfig));
        ASSERT_TRUE(list.open(QIODevice::Append));
        list.write(QFile::encodeName(listedFile) + '\0');
    }

    // The next start sweeps what was listed.
    const QString before = AbandonedTemporaries::listPath();
    AbandonedTemporaries::setListPath(listPathIn(childConfig));
    AbandonedTemporaries::sweep();
    AbandonedTemporaries::setListPath(before);
    EXPECT_EQ(entriesOf(target),
              (QStringList{QStringLiteral(".mine.0123456789abcdef.tmp"), QStringLiteral("keep.txt")}));
    EXPECT_FALSE(QFileInfo::exists(listPathIn(childConfig)));
}

TEST(AbandonedTemporariesTest, OnlyNamesOfOurTemporariesCount) {
    struct Case {
        const char* name;
        bool ours;
    };
    const Case cases[] = {
        {".big.bin.0123456789abcdef.tmp", true},   {".a.ffffffffffffffff.tmp", true},
        {"big.bin.0123456789abcdef.tmp", false},   {".big.bin.0123456789ABCDEF.tmp", false},
        {".big.bin.0123456789abcde.tmp", false},   {"..0123456789abcdef.tmp", false},
        {".big.bin.0123456789abcdef.temp", false}, {".0123456789abcdef.tmp", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(AbandonedTemporaries::isTemporaryName(QString::fromUtf8(c.name)), c.ours) << c.name;
}
