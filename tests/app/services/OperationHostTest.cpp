// The operation host: kept tasks end in one error handler (a line in the transfer log,
// the flow's own error box), long operations are registered until they end and are
// cancelled per owner or all at once at quit.

#include "app/services/OperationHost.h"
#include "app/viewmodels/FlowControllers.h"
#include "app/viewmodels/MainWindowViewModelParts.h"
#include "app/viewmodels/StartupRestore.h"

#include "app/viewmodels/FilePanelViewModel.h"
#include "app/viewmodels/MainWindowViewModel.h"
#include "app/viewmodels/MessageRequest.h"
#include "core/Exception.h"
#include "core/filesystems/LocalFileSystem.h"
#include "core/logging/TransferLog.h"
#include "network/RemoteExceptions.h"

#include "app/ShellTestApplication.h"
#include "app/TaskRunner.h"
#include "app/controllers/ControllerTestDoubles.h"
#include "support/LanguageScope.h"
#include "support/ManualDelayScheduler.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTimer>

#include <atomic>
#include <qcoro/qcorotimer.h>

using namespace qb;

namespace {

// A log that cannot be opened gives an empty list, the same as a log without errors. An empty
// result therefore means no error was written, not that the log exists.
QStringList errorLines(const QString& logPath) {
    QFile file(logPath);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    QStringList lines;
    for (const QByteArray& line : file.readAll().split('\n')) {
        if (line.contains(" [error] "))
            lines << QString::fromUtf8(line);
    }
    return lines;
}

// The message is taken by value so that it lives in the coroutine's frame: the caller's temporary
// is gone by the time the timer fires, and a reference would dangle. Waiting for one timer turn
// makes the exception arrive from the event loop, after keep has returned.
qb::Task<void> failAfterATurn(QString message) {
    QTimer timer;
    timer.setSingleShot(true);
    timer.start(1);
    co_await timer;
    throw InvalidOperationException(message);
}

qb::Task<void> cancelledAfterATurn() {
    QTimer timer;
    timer.setSingleShot(true);
    timer.start(1);
    co_await timer;
    throw OperationCanceled();
}

// The local disk, except that the target folder's connection drops while the
// transfer asks what the destination is.
class DroppingTargetFileSystem final : public LocalFileSystem {
public:
    explicit DroppingTargetFileSystem(QString target) : target_(std::move(target)) {}
    // Off at first so that the panels can load the target folder normally. It is atomic so that a
    // test can switch it on even if exists is called from another thread.
    std::atomic<bool> dropping{false};

    bool exists(const QString& path, const CancellationToken& token) override {
        // The slash is added before comparing so that a neighbour with the same beginning is left
        // alone: for a target /t/right, /t/right/a.txt is caught and /t/rightmost is not.
        if (dropping && (path == target_ || path.startsWith(target_ + QLatin1Char('/'))))
            throw IoException(QStringLiteral("Connection reset by peer"));
        return LocalFileSystem::exists(path, token);
    }

private:
    QString target_;
};

class OperationHostTest : public ::testing::Test {
protected:
    void SetUp() override {
        test::ensureShellTestApplication();
        ASSERT_TRUE(folder_.isValid());
        log_ = std::make_unique<TransferLog>(folder_.filePath(QStringLiteral("transfers.log")));
        host_.setLog(log_.get());
    }

    // Members are destroyed in reverse order: the host goes first, then the log it holds a plain
    // pointer to, then the folder with the log file. Moving log_ below host_ would leave the host
    // with a dangling pointer while it is torn down.
    test::LanguageScope language_{"en"};
    QTemporaryDir folder_;
    std::unique_ptr<TransferLog> log_;
    OperationHost host_;
};

} // namespace

TEST_F(OperationHostTest, AKeptTaskThatThrowsIsLoggedOnceAndReportedWithItsTitle) {
    QObject owner;
    QSignalSpy failed(&host_, &OperationHost::failed);
    host_.keep(&owner, failAfterATurn(QStringLiteral("the disk went away")), QStringLiteral("error.delete"));
    // The task is still waiting for its timer here, so it counts as kept; the event loop has to
    // run before it can throw.
    EXPECT_EQ(host_.keptCount(&owner), 1);
    test::waitForKeptTasks(host_, &owner);

    ASSERT_EQ(failed.size(), 1);
    EXPECT_EQ(failed.at(0).at(0).value<QObject*>(), &owner);
    // The key error.delete was passed to keep and comes out translated, which is why the fixture
    // fixes the language to English.
    EXPECT_EQ(failed.at(0).at(1).toString(), QStringLiteral("Delete Error"));
    EXPECT_EQ(failed.at(0).at(2).toString(), QStringLiteral("the disk went away"));
    const QStringList lines = errorLines(log_->path());
    ASSERT_EQ(lines.size(), 1);
    // The comparison covers the end of the line, so what the log puts before the [error] tag does
    // not matter.
    EXPECT_TRUE(lines.first().endsWith(QStringLiteral("[error] Delete Error: the disk went away")))
        << lines.first().toStdString();
}

// A cancellation ends the task without a signal and without an error line, although it travels as
// an exception like the failure above.
TEST_F(OperationHostTest, ACancelledKeptTaskIsNoFailure) {
    QObject owner;
    QSignalSpy failed(&host_, &OperationHost::failed);
    host_.keep(&owner, cancelledAfterATurn());
    test::waitForKeptTasks(host_, &owner);
    EXPECT_EQ(failed.size(), 0);
    EXPECT_TRUE(errorLines(log_->path()).isEmpty());
}

TEST_F(OperationHostTest, OperationsAreCountedPerOwnerAndCancelledPerOwnerOrAtQuit) {
    QObject first;
    QObject second;
    QSignalSpy changed(&host_, &OperationHost::runningChanged);
    OperationScope copying = host_.begin(&first, QStringLiteral("transfer"));
    OperationScope deleting = host_.begin(&second, QStringLiteral("delete"));
    EXPECT_EQ(host_.runningCount(), 2);
    EXPECT_EQ(host_.runningCount(&first), 1);
    EXPECT_EQ(host_.runningKinds(&second), QStringList{QStringLiteral("delete")});
    // One signal for each begin. The count reaches three further down, after copying.end(), so the
    // cancel in between sends none.
    EXPECT_EQ(changed.size(), 2);

    // Cancelling asks the operation to stop but does not remove it; the registration goes away
    // when its scope ends.
    host_.cancel(&first);
    EXPECT_TRUE(copying.isCancellationRequested());
    EXPECT_FALSE(deleting.isCancellationRequested());
    copying.end();
    EXPECT_FALSE(host_.hasRunning(&first));
    EXPECT_EQ(changed.size(), 3);

    // Moved scopes stay one registration; the moved-from one ends nothing.
    OperationScope moved = std::move(deleting);
    EXPECT_EQ(host_.runningCount(), 1);
    // Asks what is still registered to stop. The token is reached through the scope that was moved
    // to, so moving keeps the link to the host.
    host_.beginShutdown();
    EXPECT_TRUE(moved.isCancellationRequested());
    // Begun during the quit: cancelled from the start.
    OperationScope late = host_.begin(&first, QStringLiteral("new_folder"));
    EXPECT_TRUE(late.token().isCancellationRequested());
    // Even an operation cancelled from the start is registered, so both remaining scopes have to
    // end before the host reports nothing running.
    late.end();
    moved.end();
    EXPECT_FALSE(host_.hasRunning());
}

TEST_F(OperationHostTest, AFileSystemThatThrowsWhileDestinationsAreResolvedShowsTheCopyError) {
    const QString left = folder_.filePath(QStringLiteral("left"));
    const QString right = folder_.filePath(QStringLiteral("right"));
    ASSERT_TRUE(QDir().mkpath(right));
    ASSERT_TRUE(QDir().mkpath(left));
    QFile file(left + QStringLiteral("/a.txt"));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("a");
    file.close();

    Settings settings = Settings::defaults();
    settings.general.language = QStringLiteral("en");
    settings.panels.leftPath = left;
    settings.panels.rightPath = right;
    auto fileSystem = std::make_shared<DroppingTargetFileSystem>(right);
    auto vm = std::make_unique<MainWindowViewModel>(std::move(settings), nullptr,
                                                    std::make_shared<test::ManualDelayScheduler>(),
                                                    fileSystem, folder_.path());
    // Set before the controllers are attached and the panels restored, so that their tasks and
    // errors go to the host whose log is read below.
    vm->setOperationHost(&host_);
    test::ScriptedDialogs dialogs;
    vm->parts().controllers->attachTransfers(&dialogs, &dialogs);
    // Waits until the panels have loaded their saved folders. If dropping were switched on
    // earlier, the right panel could fail to load and the error would come from the wrong step.
    QCoro::waitFor(vm->parts().startup->restoreAsync());
    ASSERT_EQ(vm->rightPanel()->path(), right);
    fileSystem->dropping = true;
    // The active panel is the source, so the copy goes from left to right, into the folder whose
    // connection drops.
    vm->setActive(vm->leftPanel());
    ASSERT_TRUE(vm->leftPanel()->selectEntryByName(QStringLiteral("a.txt")));

    QList<MessageRequest> shown;
    QObject::connect(vm.get(), &MainWindowViewModel::messageRequested,
                     [&shown](const MessageRequest& request) { shown << request; });
    // F5 starts the copy. It asks about the destination through exists, which now throws.
    vm->onFunctionKey(5);
    // The view model is the owner the copy is kept under, so waiting for its tasks covers the
    // whole flow, including the message.
    test::waitForKeptTasks(host_, vm.get());

    // One message box and one log line: the error passes through a single handler and is not
    // reported again on the way up.
    ASSERT_EQ(shown.size(), 1);
    EXPECT_EQ(shown.first().title, QStringLiteral("Copy Error"));
    EXPECT_EQ(shown.first().text, QStringLiteral("Connection reset by peer"));
    EXPECT_EQ(shown.first().icon, MessageIcon::Critical);
    const QStringList lines = errorLines(log_->path());
    ASSERT_EQ(lines.size(), 1) << lines.join('\n').toStdString();
    EXPECT_TRUE(lines.first().endsWith(QStringLiteral("[error] Copy Error: Connection reset by peer")));
    EXPECT_FALSE(QFile::exists(right + QStringLiteral("/a.txt")));
    // The exception also has to release the operation's registration; one left behind would make
    // the host report a copy that has already ended.
    EXPECT_FALSE(host_.hasRunning());
}
