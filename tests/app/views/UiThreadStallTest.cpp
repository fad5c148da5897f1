// The UI thread never waits for the desktop or a file system: a probe timer on it sees
// no gap over 50 ms while a file manager on the session bus takes a reveal request and
// never answers, while a panel opens a folder whose file system hangs, and while the
// file-open picker asks about a start folder that never answers.

#include "app/viewmodels/EntryContextMenuBuilder.h"
#include "app/viewmodels/FilePanelViewModel.h"
#include "app/viewmodels/FlowControllers.h"
#include "app/viewmodels/MainWindowViewModel.h"
#include "app/viewmodels/MainWindowViewModelParts.h"
#include "app/views/StorageProviderFileOpen.h"
#include "core/loc/Loc.h"
#include "core/platform/PlatformActions.h"

#include "app/ShellTestApplication.h"
#include "app/StallProbe.h"
#include "app/TaskRunner.h"
#include "app/controllers/ControllerTestDoubles.h"
#include "support/BlockingFileSystem.h"
#include "support/LanguageScope.h"
#include "support/ManualDelayScheduler.h"
#include "support/PeerProcesses.h"
#include "support/ScopedEnvironment.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QWidget>

#include <atomic>
#include <memory>

using namespace qb;

namespace {

// A stall is a gap over 50 ms between ticks of a 5 ms timer; on a machine so busy that
// an idle UI thread already shows gaps near that, the limit is twice the idle noise, or
// twice the gap the load alone made meanwhile in a thread that only sleeps. A blocked UI
// thread shows a gap as long as the hang it waited for (here 400 ms and more), far over
// any of them.
constexpr qint64 stallLimitMs = 50;
// Starting gdbus from this large process on a loaded machine has shown single gaps of
// 110 ms that the idle probe does not predict; the waits this test is about last 400 ms
// and more, so a quarter of a second still tells them apart.
constexpr qint64 processStartLimitMs = 250;

void writeExecutable(const QString& path, const QByteArray& content) {
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(content);
    file.close();
    QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
}

// A session bus of the test's own, with a file manager on it that never answers.
class SilentSessionBus {
public:
    explicit SilentSessionBus(const QString& folder) : socket_(folder + QStringLiteral("/bus")) {}
    ~SilentSessionBus() {
        test::peer::stopConfined(service_, 500);
        test::peer::stopConfined(daemon_, 500);
    }

    QString address() const { return QStringLiteral("unix:path=") + socket_; }

    bool start(QString* error) {
        daemon_.setProgram(QStringLiteral("dbus-daemon"));
        daemon_.setArguments({QStringLiteral("--session"), QStringLiteral("--nofork"),
                              QStringLiteral("--nopidfile"), QStringLiteral("--address=") + address()});
        daemon_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        test::peer::confine(daemon_);
        daemon_.start();
        if (!daemon_.waitForStarted(5000)) {
            *error = QStringLiteral("dbus-daemon did not start");
            return false;
        }
        if (!QTest::qWaitFor([this] { return QFileInfo::exists(socket_); }, 30000)) {
            *error = QStringLiteral("the bus socket did not appear");
            return false;
        }
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), address());
        service_.setProcessEnvironment(environment);
        service_.setProgram(QCoreApplication::applicationDirPath() +
                            QStringLiteral("/qb_silent_file_manager"));
        test::peer::confine(service_);
        service_.start();
        if (!QTest::qWaitFor(
                [this] { return output().contains("ready\n") || service_.state() == QProcess::NotRunning; },
                30000) ||
            !output().contains("ready\n")) {
            *error = QStringLiteral("the silent file manager did not start: ") +
                     QString::fromUtf8(service_.readAllStandardError());
            return false;
        }
        return true;
    }

    QByteArray output() {
        output_ += service_.readAllStandardOutput();
        return output_;
    }
    // The service goes away without having answered: its callers get an error.
    void stopService() { test::peer::stopConfined(service_, 500); }

private:
    QString socket_;
    QProcess daemon_;
    QProcess service_;
    QByteArray output_;
};

class UiThreadStallTest : public ::testing::Test {
protected:
    void SetUp() override {
        test::ensureShellTestApplication();
        ASSERT_TRUE(home_.isValid());
        ASSERT_TRUE(tools_.isValid());
    }

    std::unique_ptr<MainWindowViewModel> create(FileSystemPtr fileSystem) {
        Settings settings = Settings::defaults();
        settings.general.language = QStringLiteral("en");
        return std::make_unique<MainWindowViewModel>(std::move(settings), nullptr, scheduler_,
                                                     std::move(fileSystem), home_.path());
    }

    test::LanguageScope language_{"en"};
    QTemporaryDir home_;
    QTemporaryDir tools_;
    test::ScopedEnvironment environment_;
    std::shared_ptr<test::ManualDelayScheduler> scheduler_ = std::make_shared<test::ManualDelayScheduler>();
    test::ScriptedDialogs dialogs_;
};

} // namespace

TEST_F(UiThreadStallTest, RevealWithAFileManagerThatNeverAnswers) {
    if (QStandardPaths::findExecutable(QStringLiteral("dbus-daemon")).isEmpty() ||
        QStandardPaths::findExecutable(QStringLiteral("gdbus")).isEmpty())
        GTEST_SKIP() << "dbus-daemon and gdbus are needed";
    SilentSessionBus bus(tools_.path());
    QString error;
    ASSERT_TRUE(bus.start(&error)) << error.toStdString();
    // The fall-back opens the parent folder with xdg-open: a stand-in records it.
    const QString bin = tools_.path() + QStringLiteral("/bin");
    const QString opened = tools_.path() + QStringLiteral("/opened");
    ASSERT_TRUE(QDir().mkpath(bin));
    writeExecutable(bin + QStringLiteral("/xdg-open"),
                    "#!/bin/sh\nprintf '%s' \"$1\" > '" + opened.toUtf8() + "'\n");
    environment_.set("DBUS_SESSION_BUS_ADDRESS", bus.address().toUtf8());
    environment_.set("PATH", bin.toUtf8() + ':' + qgetenv("PATH"));

    const QString file = QDir(home_.path()).filePath(QStringLiteral("notes.txt"));
    QFile notes(file);
    ASSERT_TRUE(notes.open(QIODevice::WriteOnly));
    notes.close();
    auto vm = create(std::make_shared<LocalFileSystem>());
    vm->parts().controllers->attachTransfers(&dialogs_, &dialogs_, nullptr,
                                             std::make_shared<PlatformActions>());
    FileEntry entry;
    entry.name = QStringLiteral("notes.txt");
    entry.path = file;
    entry.fileType = FileType::File;
    const QList<ContextMenuItem> items =
        test::runTask(vm->parts().contextMenu->buildAsync(vm->leftPanel(), entry));
    const auto reveal = std::find_if(items.begin(), items.end(), [](const ContextMenuItem& item) {
        return item.label() == Loc::tr(QStringLiteral("context.reveal"));
    });
    ASSERT_NE(reveal, items.end());

    // Starting gdbus from this large process on a busy machine has shown gaps of about
    // 110 ms while the program started (not while it waited); a reveal that waited for
    // the answer on the UI thread would show the whole wait, seconds here.
    const qint64 limit = std::max<qint64>(test::StallProbe::limitMs(stallLimitMs), processStartLimitMs);
    test::StallProbe probe;
    QElapsedTimer sinceReveal;
    sinceReveal.start();
    reveal->action()();
    // The request reaches the file manager, which holds it; gdbus waits meanwhile.
    ASSERT_TRUE(QTest::qWaitFor([&bus] { return bus.output().contains("called ShowItems"); }, 10000))
        << bus.output().toStdString();
    const qint64 calledAt = sinceReveal.elapsed();
    QTest::qWait(400);
    EXPECT_FALSE(QFileInfo::exists(opened)) << "the reveal went on without an answer";
    EXPECT_LE(probe.longestGapMs(), probe.heldTo(limit))
        << "limit " << limit << " ms, the load's own gap " << probe.machineGapMs()
        << " ms; while waiting, ticks: " << probe.ticks() << ", ended at " << probe.longestGapEndMs()
        << " ms, called at " << calledAt << " ms";
    // Stopping the service waits for its process here in the test: a probe of its own
    // watches what follows.
    bus.stopService();
    test::StallProbe after;
    // Without an answer the parent folder is opened instead.
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return QFileInfo::exists(opened) && QFileInfo(opened).size() > 0; }, 10000));
    QTest::qWait(20);
    EXPECT_LE(after.longestGapMs(), after.heldTo(limit))
        << "limit " << limit << " ms, the load's own gap " << after.machineGapMs()
        << " ms; after the service went, ticks: " << after.ticks();
    QFile recorded(opened);
    ASSERT_TRUE(recorded.open(QIODevice::ReadOnly));
    EXPECT_EQ(QString::fromUtf8(recorded.readAll()), QDir(home_.path()).absolutePath());
    test::waitForKeptTasks(*vm->operations(), vm.get());
}

TEST_F(UiThreadStallTest, PanelOpensAFolderWhoseFileSystemHangs) {
    const QString hanging = QDir(home_.path()).filePath(QStringLiteral("mount"));
    ASSERT_TRUE(QDir().mkpath(hanging + QStringLiteral("/inside")));
    auto fileSystem = std::make_shared<test::BlockingFileSystem>();
    fileSystem->hangPrefix = hanging;
    auto vm = create(fileSystem);
    FilePanelViewModel* panel = vm->leftPanel();
    test::runTask(panel->navigateToAsync(home_.path()));

    const qint64 limit = test::StallProbe::limitMs(stallLimitMs);
    test::StallProbe probe;
    bool opened = false;
    auto navigation = [](FilePanelViewModel* panel, QString path, bool* opened) -> qb::Task<void> {
        auto going = panel->navigateToAsync(path);
        *opened = co_await std::move(going);
    }(panel, hanging, &opened);
    ASSERT_TRUE(QTest::qWaitFor([&] { return fileSystem->gate()->entered() > 0; }, 30000));
    QTest::qWait(400);
    EXPECT_LE(probe.longestGapMs(), probe.heldTo(limit))
        << "limit " << limit << " ms, the load's own gap " << probe.machineGapMs()
        << " ms; ticks: " << probe.ticks();
    EXPECT_FALSE(opened);

    fileSystem->gate()->release();
    QCoro::waitFor(std::move(navigation));
    EXPECT_TRUE(opened);
    EXPECT_EQ(panel->path(), hanging);
}

TEST_F(UiThreadStallTest, FileOpenPickerStartsWithoutAFolderThatNeverAnswers) {
    QWidget owner;
    StorageProviderFileOpen picker(&owner);
    auto gate = std::make_shared<test::FileSystemGate>();
    picker.directoryExists = [gate](const QString&) {
        gate->hold(CancellationToken::none());
        return true;
    };
    picker.startFolderLimit = std::chrono::milliseconds(1500);

    const qint64 limit = test::StallProbe::limitMs(stallLimitMs);
    test::StallProbe probe;
    std::optional<QString> picked = QStringLiteral("unset");
    auto picking = [](StorageProviderFileOpen* picker, std::optional<QString>* picked) -> qb::Task<void> {
        auto asking = picker->pickAsync(QStringLiteral("Open"), QStringLiteral("/net/dead/share"), QString());
        *picked = co_await std::move(asking);
    }(&picker, &picked);
    // While the check hangs the UI thread goes on; building the platform's dialog
    // afterwards is the dialog's own cost and not measured.
    ASSERT_TRUE(QTest::qWaitFor([&] { return gate->entered() == 1; }, 30000));
    QTest::qWait(250);
    EXPECT_EQ(owner.findChild<QFileDialog*>(), nullptr);
    EXPECT_LE(probe.longestGapMs(), probe.heldTo(limit))
        << "limit " << limit << " ms, the load's own gap " << probe.machineGapMs()
        << " ms; ticks: " << probe.ticks();
    QFileDialog* dialog = nullptr;
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            dialog = owner.findChild<QFileDialog*>();
            return dialog && dialog->isVisible();
        },
        30000));
    EXPECT_NE(dialog->directory().absolutePath(), QStringLiteral("/net/dead/share"));
    dialog->reject();
    QCoro::waitFor(std::move(picking));
    EXPECT_EQ(picked, std::nullopt);
    gate->release();
}
