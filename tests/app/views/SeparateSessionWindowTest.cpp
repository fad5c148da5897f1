// A separate session is the work of its own window, not of the main window that
// started it: closing the main window neither asks about it nor stops it, the session
// ends in its own window, and only quitting the program cancels it (and waits for its
// end). The session copies on a file system that stops at a gate until the test lets it
// go; it is started the way the copy flow starts it, from a task of the main window.

#include "app/WindowController.h"
#include "app/controllers/TransferRequest.h"
#include "app/services/OperationHost.h"
#include "app/viewmodels/Command.h"
#include "app/viewmodels/CommandRegistry.h"
#include "app/viewmodels/FilePanelViewModel.h"
#include "app/viewmodels/MainWindowViewModel.h"
#include "app/viewmodels/RemoteOperationSessionViewModel.h"
#include "app/views/MainWindow.h"
#include "app/views/MessageWindow.h"
#include "app/views/RemoteOperationSessionWindow.h"
#include "core/configuration/SettingsStore.h"
#include "network/credentials/CredentialStores.h"

#include "app/ShellTestApplication.h"
#include "support/BlockingFileSystem.h"
#include "support/LanguageScope.h"
#include "support/QtWait.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

using namespace qb;

namespace {

// 24 MiB is 25165824 bytes. The same constant sizes the source file and checks the size of the
// finished copy, so the two must stay in step.
constexpr qint64 bigSize = 24 * 1024 * 1024;

// Each test builds its WindowController from store_, sets blockCopies, then calls openWindow and
// startSession in that order. startSession returns only once the copy stands at the gate, so
// whatever the test does next happens in the middle of the copy.
class SeparateSessionWindowTest : public ::testing::Test {
protected:
    void SetUp() override {
        test::ensureShellTestApplication();
        // The tests close their windows while still waiting on events. With Qt's default, closing
        // the last one could make the application quit under the test.
        QApplication::setQuitOnLastWindowClosed(false);
        ASSERT_TRUE(config_.isValid());
        ASSERT_TRUE(places_.isValid());
        ASSERT_TRUE(QDir().mkpath(source()));
        ASSERT_TRUE(QDir().mkpath(target()));
        // Big enough that the copy reports progress (and meets the gate) before its end.
        QFile big(source() + QStringLiteral("/big.bin"));
        ASSERT_TRUE(big.open(QIODevice::WriteOnly));
        // Growing the file by resize gives it its full length, filled with zeros, without building
        // 24 MiB in memory.
        ASSERT_TRUE(big.resize(bigSize));
        big.close();
        // The store comes first because it names the file to write. The controllers are made
        // later, in the test bodies, so they start from these settings.
        store_ = std::make_unique<SettingsStore>(config_.path());
        QFile settings(store_->settingsPath());
        ASSERT_TRUE(settings.open(QIODevice::WriteOnly | QIODevice::Truncate));
        // The English texts compared in the tests need this language, and openWindow waits for the
        // left panel to show the source path written here.
        settings.write(
            QStringLiteral(
                "[general]\nlanguage = \"en\"\n[panels]\nleft_path = \"%1\"\nright_path = \"%2\"\n")
                .arg(source(), target())
                .toUtf8());
        settings.close();
    }

    void TearDown() override {
        // The gate opens before the wait below. A test that stopped early may leave its copy held
        // there, and the session would then not end within the 30 seconds.
        fileSystem_->gate()->release();
        if (session_) {
            (void)QTest::qWaitFor([this] { return session_->isFinished(); }, 30000);
        }
        // A session window does not go away with the main window, so one left by a test has to be
        // closed here.
        for (QWidget* widget : QApplication::topLevelWidgets()) {
            if (qobject_cast<RemoteOperationSessionWindow*>(widget))
                widget->close();
        }
        // Gives the closed windows a few turns of the event loop to finish before the fixture's
        // members are destroyed.
        QTest::qWait(50);
    }

    QString source() const { return places_.filePath(QStringLiteral("source")); }
    QString target() const { return places_.filePath(QStringLiteral("target")); }

    // Returns once the left panel stands in the source directory and neither panel is loading, so
    // panel loading cannot mix with the session. The QPointer turns null when the window is
    // deleted, which is how the tests learn that it has gone.
    QPointer<MainWindow> openWindow(WindowController& controller) {
        QPointer<MainWindow> window = controller.createWindow(fileSystem_);
        window->show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(window));
        EXPECT_TRUE(QTest::qWaitFor(
            [this, &window] {
                const MainWindowViewModel* vm = window->viewModel();
                return vm->leftPanel()->path() == source() && !vm->leftPanel()->isLoading() &&
                       !vm->rightPanel()->isLoading();
            },
            10000));
        return window;
    }

    // What the copy flow hands over once the user chose "In a separate session", handed
    // over from a task of the window as the flow does it.
    void startSession(MainWindow* window) {
        // Describes one copy, source/big.bin to target/big.bin, with the same gated file system on
        // both sides.
        TransferRequest request;
        request.operation = TransferOperation::Copy;
        request.sourceFileSystem = fileSystem_;
        request.entries = {fileSystem_->stat(source() + QStringLiteral("/big.bin"), {})};
        request.targetFileSystem = fileSystem_;
        request.targetDirectory = target();
        request.targetOverride = target() + QStringLiteral("/big.bin");
        request.applyIgnoreRules = false;
        // The lambda captures nothing and takes its values as parameters. Parameters are kept in
        // the coroutine frame, while captures would die with the temporary lambda.
        auto handing = [](MainWindowViewModel* vm, TransferRequest handed) -> Task<void> {
            vm->startRemoteTransferSession(handed);
            co_return;
        }(window->viewModel(), request);
        // The body never suspends, so the task is already complete here. Starting a session
        // therefore must not wait for the copy itself.
        ASSERT_TRUE(handing.isReady());
        // The session window is looked up among the application's top-level widgets, since nothing
        // hands it back to the caller.
        for (QWidget* widget : QApplication::topLevelWidgets()) {
            if (auto* shown = qobject_cast<RemoteOperationSessionWindow*>(widget))
                sessionWindow_ = shown;
        }
        ASSERT_TRUE(sessionWindow_);
        // Shared ownership keeps the session readable after its window has been closed, which
        // TearDown relies on.
        session_ = sessionWindow_->session();
        // One entry at the gate proves that the copy has begun and is now held.
        ASSERT_TRUE(QTest::qWaitFor([this] { return fileSystem_->gate()->entered() == 1; }, 30000));
    }

    QString sessionStatus() const {
        return sessionWindow_->findChild<QLabel*>(QStringLiteral("StatusLabel"))->text();
    }

    // Looks through the whole application, because a dialog counts as a top-level widget in Qt
    // even when it has a parent.
    static bool questionShown() {
        for (QWidget* widget : QApplication::topLevelWidgets()) {
            auto* message = qobject_cast<MessageWindow*>(widget);
            if (message && message->isVisible())
                return true;
        }
        return false;
    }

    // Members are destroyed in reverse order, so the store goes before the temporary directories
    // and the language is restored last.
    test::LanguageScope language_{"en"};
    QTemporaryDir config_;
    QTemporaryDir places_;
    std::unique_ptr<SettingsStore> store_;
    std::shared_ptr<test::BlockingFileSystem> fileSystem_ = std::make_shared<test::BlockingFileSystem>();
    QPointer<RemoteOperationSessionWindow> sessionWindow_;
    std::shared_ptr<RemoteOperationSessionViewModel> session_;
};

} // namespace

TEST_F(SeparateSessionWindowTest, ClosingTheMainWindowLeavesTheSessionToFinishInItsOwnWindow) {
    WindowController controller(store_.get(), CredentialStores::createDefault());
    fileSystem_->blockCopies = true;
    QPointer<MainWindow> window = openWindow(controller);
    startSession(window);
    // Asked with a view model, the host answers for that window's work alone; asked without one,
    // it answers for the whole program.
    EXPECT_FALSE(controller.operations()->hasRunning(window->viewModel()))
        << "the session is not the main window's work";
    EXPECT_TRUE(controller.operations()->hasRunning()) << "the session's work is known to the host";

    // A question could appear and vanish while the window closes, so a 5 ms timer looks for it
    // throughout, and the flag stays set once one was seen.
    bool asked = false;
    QTimer watch;
    QObject::connect(&watch, &QTimer::timeout, [&asked] { asked = asked || questionShown(); });
    watch.start(5);
    window->viewModel()->commands().command(QStringLiteral("exit"))->execute();
    QB_WAIT_TRUE(!window, 10000);
    watch.stop();
    EXPECT_FALSE(asked) << "closing the main window asked about the session's copy";
    EXPECT_TRUE(controller.windows().isEmpty());

    // The copy goes on in its window while the main window has gone.
    QTest::qWait(100);
    ASSERT_TRUE(sessionWindow_);
    EXPECT_TRUE(sessionWindow_->isVisible());
    EXPECT_FALSE(session_->isFinished());
    EXPECT_FALSE(session_->isCancelRequested());
    // Together with the checks above, this shows the copy still held at the gate and not quietly
    // cancelled by the closing.
    EXPECT_EQ(fileSystem_->gate()->cancelled(), 0);
    EXPECT_TRUE(sessionWindow_->findChild<QPushButton*>(QStringLiteral("CancelButton"))->isVisible());
    EXPECT_TRUE(controller.operations()->hasRunning());

    fileSystem_->gate()->release();
    QB_WAIT_TRUE(session_->isFinished(), 30000);
    EXPECT_EQ(sessionStatus(), QStringLiteral("Copied 1 item"));
    // The full size shows that the copy ran to its end after the main window had gone.
    EXPECT_EQ(QFileInfo(target() + QStringLiteral("/big.bin")).size(), bigSize);
    EXPECT_TRUE(sessionWindow_->findChild<QPushButton*>(QStringLiteral("CloseButton"))->isVisible());
    EXPECT_FALSE(controller.operations()->hasRunning());

    sessionWindow_->close();
    QB_WAIT_TRUE(!sessionWindow_, 10000);
}

TEST_F(SeparateSessionWindowTest, QuittingCancelsTheSessionAndWaitsForItsEnd) {
    WindowController controller(store_.get(), CredentialStores::createDefault());
    fileSystem_->blockCopies = true;
    QPointer<MainWindow> window = openWindow(controller);
    startSession(window);

    // Starts as true so that the test also fails if the closed signal never arrives.
    bool runningWhenClosed = true;
    // Whether work was still running must be noted at the moment the window closes. Afterwards the
    // host would look idle whichever came first.
    QObject::connect(window, &MainWindow::closed, window,
                     [&] { runningWhenClosed = controller.operations()->hasRunning(); });
    controller.quit();
    QB_WAIT_TRUE(!window, 10000);
    EXPECT_FALSE(runningWhenClosed) << "the quit went on before the session had ended";
    EXPECT_TRUE(controller.isReadyToQuit());
    // The test never opens the gate before this point, so cancellation is what brought the copy
    // out of it.
    EXPECT_EQ(fileSystem_->gate()->cancelled(), 1);
    ASSERT_TRUE(session_->isFinished());
    // The session says in its window how it ended.
    ASSERT_TRUE(sessionWindow_);
    EXPECT_EQ(sessionStatus(), QStringLiteral("Copy cancelled"));
    // A cancelled copy must not leave a partial file under the target name.
    EXPECT_FALSE(QFileInfo::exists(target() + QStringLiteral("/big.bin")));
}
