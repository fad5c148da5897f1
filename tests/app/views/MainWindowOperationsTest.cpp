// Closing a window and quitting while the window's operations run: the window asks,
// keeps its work when told No, cancels it when told Yes and goes only once the work
// has ended; quitting cancels everything without asking and waits. The copies and
// deletions run on a file system that stops at a gate until the test releases it.

#include "app/WindowController.h"
#include "app/viewmodels/CommandRegistry.h"
#include "app/services/OperationHost.h"
#include "app/viewmodels/Command.h"
#include "app/viewmodels/FilePanelViewModel.h"
#include "app/viewmodels/MainWindowViewModel.h"
#include "app/views/CopyWindow.h"
#include "app/views/MainWindow.h"
#include "app/views/MessageWindow.h"
#include "core/configuration/SettingsStore.h"
#include "network/credentials/CredentialStores.h"

#include "app/ShellTestApplication.h"
#include "support/BlockingFileSystem.h"
#include "support/LanguageScope.h"
#include "support/QtWait.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>

using namespace qb;

namespace {

// The product is 25,165,824, which fits an int, and it is widened to qint64 so that it compares
// directly with QFileInfo::size().
constexpr qint64 bigSize = 24 * 1024 * 1024;

// Each test gets its own folders: source with big.bin and a tree of three files, an empty target,
// and a settings file that points the left panel at source and the right one at target. A test
// sets the blocking flags on fileSystem_ before it starts any work, and then watches the gate's
// counters.
class MainWindowOperationsTest : public ::testing::Test {
protected:
    void SetUp() override {
        test::ensureShellTestApplication();
        // The tests close their last window while the process goes on to further tests; with Qt's
        // default setting that would ask the application to quit.
        QApplication::setQuitOnLastWindowClosed(false);
        ASSERT_TRUE(config_.isValid());
        ASSERT_TRUE(places_.isValid());
        ASSERT_TRUE(QDir().mkpath(source()));
        ASSERT_TRUE(QDir().mkpath(target()));
        // Big enough that the copy reports progress (and meets the gate) before its end.
        QFile big(source() + QStringLiteral("/big.bin"));
        ASSERT_TRUE(big.open(QIODevice::WriteOnly));
        // Growing the empty file sets its length without writing a block by hand. The content does
        // not matter, only the size that the tests compare afterwards.
        ASSERT_TRUE(big.resize(bigSize));
        big.close();
        for (int i = 0; i < 3; ++i) {
            // Gives f0.txt, f1.txt and f2.txt. The tree folder is made in the first round; mkpath
            // also returns true in the later rounds, when it already exists.
            QFile file(source() + QStringLiteral("/tree/f%1.txt").arg(i));
            ASSERT_TRUE(QDir().mkpath(QFileInfo(file).path()));
            ASSERT_TRUE(file.open(QIODevice::WriteOnly));
            file.write("content");
        }
        store_ = std::make_unique<SettingsStore>(config_.path());
        QFile settings(store_->settingsPath());
        ASSERT_TRUE(settings.open(QIODevice::WriteOnly | QIODevice::Truncate));
        // Qt gives the paths with forward slashes, so they can stand inside the quoted values
        // without escapes.
        settings.write(
            QStringLiteral(
                "[general]\nlanguage = \"en\"\n[panels]\nleft_path = \"%1\"\nright_path = \"%2\"\n")
                .arg(source(), target())
                .toUtf8());
        // Closing flushes the buffered text; the load below opens the file separately and would
        // otherwise miss it.
        settings.close();
        // Proves that the file parses and the path survives. Without this check a bad settings
        // file would show up only as a ten-second timeout in openWindow.
        ASSERT_EQ(store_->load().panels.leftPath, source());
    }

    // Runs after the test body, so the test's own WindowController is already destroyed, while the
    // fixture's members, the folders among them, still exist.
    void TearDown() override {
        // A failed check may leave a blocked worker behind; let it go before the folders.
        fileSystem_->gate()->release();
        // Keeps the event loop turning for a moment, so that a released worker has time to finish
        // and queued results are delivered.
        QTest::qWait(50);
    }

    QString source() const { return places_.filePath(QStringLiteral("source")); }
    QString target() const { return places_.filePath(QStringLiteral("target")); }

    // Hidden and system entries are listed too, because the copy's temporary file is hidden:
    // without these filters a leftover partial copy would look like an empty target.
    static QStringList targetEntries(const QString& directory) {
        return QDir(directory).entryList(QDir::AllEntries | QDir::Hidden | QDir::System |
                                         QDir::NoDotAndDotDot);
    }

    // The QPointer turns null when the window is destroyed, and that is how the tests see that a
    // window has really gone. A failed wait is recorded but does not stop the test; the window is
    // returned either way.
    QPointer<MainWindow> openWindow(WindowController& controller, FileSystemPtr fileSystem) {
        QPointer<MainWindow> window = controller.createWindow(std::move(fileSystem));
        window->show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(window));
        EXPECT_TRUE(QTest::qWaitFor(
            [this, &window] {
                // The saved places are restored in the background after the window opens.
                const MainWindowViewModel* vm = window->viewModel();
                // Path, loading state and rows are checked together, since one of them may be
                // right before the listing is complete. Source holds big.bin and tree, so a
                // finished listing has more than one row.
                return vm->leftPanel()->path() == source() && vm->rightPanel()->path() == target() &&
                       !vm->leftPanel()->isLoading() && !vm->rightPanel()->isLoading() &&
                       vm->leftPanel()->rows().size() > 1;
            },
            10000))
            << window->viewModel()->leftPanel()->path().toStdString() << " | "
            << window->viewModel()->rightPanel()->path().toStdString() << " | "
            << window->viewModel()->statusText().toStdString();
        return window;
    }

    // Polls for up to 30 seconds, running the event loop, because dialogs open some time after the
    // action that asks for them. Returns null on a timeout, so callers must check the result
    // before using it.
    template <typename T> static T* visibleChild(QWidget* owner) {
        T* found = nullptr;
        (void)QTest::qWaitFor(
            [&] {
                // Searches all descendants and skips hidden ones, such as a dialog that was
                // answered but not yet deleted. If several are visible, the last one found wins.
                for (T* child : owner->findChildren<T*>()) {
                    if (child->isVisible())
                        found = child;
                }
                return found != nullptr;
            },
            30000);
        return found;
    }

    // Presses the button with a real mouse event, so a disabled button would not react. A missing
    // caption fails the test without ending it.
    static void click(QWidget* dialog, const QString& caption) {
        for (QPushButton* button : dialog->findChildren<QPushButton*>()) {
            // The mnemonic mark is removed before comparing, so "&Yes" matches "Yes". text()
            // returns a copy, so the button keeps its own caption.
            if (button->text().remove(QLatin1Char('&')) == caption) {
                QTest::mouseClick(button, Qt::LeftButton);
                return;
            }
        }
        ADD_FAILURE() << "no button " << caption.toStdString();
    }

    // F5 on big.bin, OK in the copy dialog, then wait until the copy stands at the gate.
    void startCopy(MainWindow* window) {
        // A failed ASSERT_ leaves only this helper, not the test that called it.
        MainWindowViewModel* vm = window->viewModel();
        // The active panel is where F5 takes its files from, so the copy runs from source to
        // target.
        vm->setActive(vm->leftPanel());
        ASSERT_TRUE(vm->leftPanel()->selectEntryByName(QStringLiteral("big.bin")))
            << vm->leftPanel()->path().toStdString() << " rows " << vm->leftPanel()->rows().size();
        vm->onFunctionKey(5);
        CopyWindow* dialog = visibleChild<CopyWindow>(window);
        ASSERT_NE(dialog, nullptr);
        click(dialog, QStringLiteral("OK"));
        // One entry at the gate means that the worker is inside the copy and cannot finish by
        // itself. From here on, closing the window is certain to meet running work.
        ASSERT_TRUE(QTest::qWaitFor([this] { return fileSystem_->gate()->entered() == 1; }, 10000));
        // Stopped after its first block: the hidden temporary sibling holds it.
        EXPECT_EQ(targetEntries(target()).size(), 1);
    }

    // The exit command (F10) and the question it raises while work runs.
    static MessageWindow* closeAndFindQuestion(MainWindow* window) {
        // The command has to return while the question is still open, since the search for the
        // question begins only afterwards.
        window->viewModel()->commands().command(QStringLiteral("exit"))->execute();
        // Any visible MessageWindow is accepted, so an earlier one must have disappeared before
        // this helper is called, or it would be taken for the close question.
        return visibleChild<MessageWindow>(window);
    }

    // The tests find buttons and compare titles by their English text, so the language has to be
    // fixed before any window is made.
    test::LanguageScope language_{"en"};
    QTemporaryDir config_;
    QTemporaryDir places_;
    // Controllers receive only a raw pointer to it. They are local to the test bodies and so are
    // destroyed before the store.
    std::unique_ptr<SettingsStore> store_;
    // Shared with the window under test; the fixture's own reference lets a test read the gate's
    // counters after that window has been destroyed.
    std::shared_ptr<test::BlockingFileSystem> fileSystem_ = std::make_shared<test::BlockingFileSystem>();
};

} // namespace

TEST_F(MainWindowOperationsTest, ClosingDuringACopyAsksAndNoKeepsTheWindowAndTheCopy) {
    WindowController controller(store_.get(), CredentialStores::createDefault());
    // Set before the copy starts, so that the worker is sure to stop at the gate.
    fileSystem_->blockCopies = true;
    QPointer<MainWindow> window = openWindow(controller, fileSystem_);
    startCopy(window);

    QPointer<MessageWindow> question = closeAndFindQuestion(window);
    ASSERT_NE(question, nullptr);
    EXPECT_EQ(question->windowTitle(), QStringLiteral("Operation in Progress"));
    click(question, QStringLiteral("No"));
    // Gives a close that was wrongly queued the time to happen; checking at once could pass too
    // early.
    QTest::qWait(100);
    ASSERT_TRUE(window);
    EXPECT_TRUE(window->isVisible());
    // With a view model as argument the question concerns this window's operations.
    EXPECT_TRUE(controller.operations()->hasRunning(window->viewModel()));
    EXPECT_EQ(fileSystem_->gate()->cancelled(), 0);

    // Lets the held copy run on to its normal end, which shows that No left it undamaged and not
    // merely unfinished.
    fileSystem_->gate()->release();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !controller.operations()->hasRunning(); }, 10000));
    EXPECT_EQ(QFileInfo(target() + QStringLiteral("/big.bin")).size(), bigSize);
    // Exactly one entry under the final name: the hidden temporary file seen at the gate no longer
    // exists beside it.
    EXPECT_EQ(targetEntries(target()), QStringList{QStringLiteral("big.bin")});
    ASSERT_TRUE(window);
    EXPECT_EQ(window->viewModel()->statusText(), QStringLiteral("Copied 1 item"));

    // Nothing runs any more: the window closes without a question.
    window->close();
    QB_WAIT_TRUE(!window, 30000);
}

TEST_F(MainWindowOperationsTest, YesCancelsTheCopyAndTheWindowClosesOnceItHasEnded) {
    WindowController controller(store_.get(), CredentialStores::createDefault());
    fileSystem_->blockCopies = true;
    QPointer<MainWindow> window = openWindow(controller, fileSystem_);
    startCopy(window);
    // Starts as true, so that the check below also fails if the closed signal never arrives.
    bool runningWhenClosed = true;
    // The state is sampled at the moment of the signal. Looking after the window has gone would be
    // too late to tell whether the copy had ended first.
    QObject::connect(window, &MainWindow::closed, window,
                     [&] { runningWhenClosed = controller.operations()->hasRunning(); });

    QPointer<MessageWindow> question = closeAndFindQuestion(window);
    ASSERT_NE(question, nullptr);
    click(question, QStringLiteral("Yes"));
    QB_WAIT_TRUE(!window, 10000);
    EXPECT_FALSE(runningWhenClosed) << "the window went before its copy had ended";
    // The worker left the gate through cancellation; nothing in this test releases it.
    EXPECT_EQ(fileSystem_->gate()->cancelled(), 1);
    EXPECT_TRUE(targetEntries(target()).isEmpty())
        << "no partial target: " << targetEntries(target()).join(' ').toStdString();
    EXPECT_TRUE(controller.windows().isEmpty());
}

// The copy ends by itself while the close question is up: there is nothing left to
// cancel, so the question goes and the window closes, as the user asked; the copy is
// whole.
TEST_F(MainWindowOperationsTest, ACopyThatEndsWhileTheCloseQuestionIsUpTakesItDownAndTheWindowCloses) {
    WindowController controller(store_.get(), CredentialStores::createDefault());
    fileSystem_->blockCopies = true;
    QPointer<MainWindow> window = openWindow(controller, fileSystem_);
    startCopy(window);

    QPointer<MessageWindow> question = closeAndFindQuestion(window);
    ASSERT_NE(question, nullptr);
    EXPECT_EQ(question->windowTitle(), QStringLiteral("Operation in Progress"));
    // The question is left unanswered on purpose: only the end of the copy may take it down.
    fileSystem_->gate()->release();
    // The dialog may be hidden first and deleted later, or be gone already, so the pointer is
    // tested before it is used.
    QB_WAIT_TRUE(!question || !question->isVisible(), 30000);
    QB_WAIT_TRUE(!window, 30000);
    // No cancellation reached the gate, so closing the window did not cut the copy short.
    EXPECT_EQ(fileSystem_->gate()->cancelled(), 0);
    EXPECT_EQ(QFileInfo(target() + QStringLiteral("/big.bin")).size(), bigSize);
    EXPECT_TRUE(controller.windows().isEmpty());
}

TEST_F(MainWindowOperationsTest, ClosingDuringADeleteAsksNoThenYes) {
    WindowController controller(store_.get(), CredentialStores::createDefault());
    fileSystem_->blockDeletes = true;
    QPointer<MainWindow> window = openWindow(controller, fileSystem_);
    MainWindowViewModel* vm = window->viewModel();
    vm->setActive(vm->leftPanel());
    ASSERT_TRUE(vm->leftPanel()->selectEntryByName(QStringLiteral("tree")));
    vm->onFunctionKey(8);
    // The delete confirmation is a MessageWindow like the close question; only the title tells the
    // two apart.
    QPointer<MessageWindow> confirm = visibleChild<MessageWindow>(window);
    ASSERT_NE(confirm, nullptr);
    EXPECT_EQ(confirm->windowTitle(), QStringLiteral("Delete"));
    click(confirm, QStringLiteral("Yes"));
    ASSERT_TRUE(QTest::qWaitFor([this] { return fileSystem_->gate()->entered() == 1; }, 10000));
    // The confirmation must be gone first, or closeAndFindQuestion would return it in place of the
    // close question.
    QB_WAIT_TRUE(!confirm || !confirm->isVisible(), 30000);

    QPointer<MessageWindow> question = closeAndFindQuestion(window);
    ASSERT_NE(question, nullptr);
    EXPECT_EQ(question->windowTitle(), QStringLiteral("Operation in Progress"));
    click(question, QStringLiteral("No"));
    QTest::qWait(100);
    ASSERT_TRUE(window);
    EXPECT_TRUE(controller.operations()->hasRunning(vm));

    // Connected only after No has been tried; true stays in place unless the signal reports that
    // the work has ended.
    bool runningWhenClosed = true;
    QObject::connect(window, &MainWindow::closed, window,
                     [&] { runningWhenClosed = controller.operations()->hasRunning(); });
    // The question just answered must disappear before the second one is looked for, for the same
    // reason as the confirmation above.
    QB_WAIT_TRUE(!question || !question->isVisible(), 30000);
    question = closeAndFindQuestion(window);
    ASSERT_NE(question, nullptr);
    click(question, QStringLiteral("Yes"));
    QB_WAIT_TRUE(!window, 10000);
    EXPECT_FALSE(runningWhenClosed);
    EXPECT_EQ(fileSystem_->gate()->cancelled(), 1);
    // Stopped before its first entry: the whole tree is still there.
    EXPECT_EQ(QDir(source() + QStringLiteral("/tree")).entryList(QDir::Files).size(), 3);
}

// F5 whose destination hangs before the copy dialog, on a mount that does not hear
// cancellation: closing asks, and Yes ends the stuck preparation for the window at once,
// so that the window goes instead of waiting for the mount.
TEST_F(MainWindowOperationsTest, YesClosesTheWindowWhileF5WaitsOnAHungDestination) {
    WindowController controller(store_.get(), CredentialStores::createDefault());
    // Only the destination F5 checks hangs: the panels list as usual.
    fileSystem_->hangPrefix = target() + QStringLiteral("/big.bin");
    // A deaf gate does not react to cancellation, so the worker stays where it is until TearDown
    // releases it.
    fileSystem_->gate()->deaf = true;
    QPointer<MainWindow> window = openWindow(controller, fileSystem_);
    MainWindowViewModel* vm = window->viewModel();
    vm->setActive(vm->leftPanel());
    ASSERT_TRUE(vm->leftPanel()->selectEntryByName(QStringLiteral("big.bin")));
    vm->onFunctionKey(5);
    ASSERT_TRUE(QTest::qWaitFor([this] { return fileSystem_->gate()->entered() == 1; }, 10000));
    // The preparation counts as running work although no copy dialog has appeared yet; without
    // that, closing would not ask.
    EXPECT_TRUE(controller.operations()->hasRunning(vm));

    QPointer<MessageWindow> question = closeAndFindQuestion(window);
    ASSERT_NE(question, nullptr);
    EXPECT_EQ(question->windowTitle(), QStringLiteral("Operation in Progress"));
    click(question, QStringLiteral("Yes"));
    QB_WAIT_TRUE(!window, 10000);
    // The host no longer counts the operation, even though its worker is still held at the gate.
    EXPECT_FALSE(controller.operations()->hasRunning());
    EXPECT_TRUE(controller.windows().isEmpty());
    EXPECT_EQ(fileSystem_->gate()->cancelled(), 0) << "the destination never heard the cancel";
    EXPECT_TRUE(targetEntries(target()).isEmpty());
}

TEST_F(MainWindowOperationsTest, QuittingWithTwoWindowsCancelsTheCopyWaitsAndClosesBoth) {
    WindowController controller(store_.get(), CredentialStores::createDefault());
    fileSystem_->blockCopies = true;
    QPointer<MainWindow> copying = openWindow(controller, fileSystem_);
    // The idle window gets a file system of its own, so the counters of fileSystem_ belong to the
    // copying window alone.
    QPointer<MainWindow> idle = openWindow(controller, std::make_shared<test::BlockingFileSystem>());
    startCopy(copying);
    // Starts as false because both windows add to it: one signal that arrives while work still
    // runs makes it true, and the other cannot reset it.
    bool runningWhenClosed = false;
    for (MainWindow* window : {copying.data(), idle.data()})
        QObject::connect(window, &MainWindow::closed, window, [&] {
            runningWhenClosed = runningWhenClosed || controller.operations()->hasRunning();
        });

    EXPECT_FALSE(controller.isReadyToQuit());
    // No button is pressed after this call, so both windows have to go without an answer from the
    // user.
    controller.quit();
    QB_WAIT_TRUE(!copying && !idle, 10000);
    EXPECT_FALSE(runningWhenClosed);
    EXPECT_TRUE(controller.windows().isEmpty());
    EXPECT_TRUE(controller.isReadyToQuit());
    EXPECT_EQ(fileSystem_->gate()->cancelled(), 1);
    EXPECT_TRUE(targetEntries(target()).isEmpty()) << targetEntries(target()).join(' ').toStdString();
}
