// Every flow of the main window that awaits, stopped at its first await, then the
// window closed and the await let go: nothing resumes into the closed window (the
// AddressSanitizer build, `make asan-window-tests`, turns any such call into a
// failure), the other window stays, and the flow's own windows go with its window.

#include "app/WindowController.h"
#include "app/viewmodels/Command.h"
#include "app/viewmodels/CommandRegistry.h"
#include "app/viewmodels/FilePanelViewModel.h"
#include "app/viewmodels/LanSyncSectionViewModel.h"
#include "app/viewmodels/MainWindowViewModel.h"
#include "app/viewmodels/MainWindowViewModelParts.h"
#include "app/viewmodels/PanelSavedItems.h"
#include "app/viewmodels/SettingsViewModel.h"
#include "app/viewmodels/Task.h"
#include "app/viewmodels/VolumeMenuFlow.h"
#include "app/views/MainWindow.h"
#include "app/views/MessageWindow.h"
#include "app/views/SettingsWindow.h"
#include "core/configuration/SettingsStore.h"
#include "core/filesystems/LocalFileSystem.h"
#include "core/shortcuts/ShortcutActions.h"
#include "network/credentials/CredentialStores.h"

#include "app/LanSectionFakes.h"
#include "app/ShellTestApplication.h"
#include "support/LanguageScope.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QPromise>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>

#include <functional>

using namespace qb;

namespace {

// A failed open is a fatal assertion, but that leaves just this helper. The caller carries on
// without the file, and the test is marked as failed.
void writeFile(const QString& path, const QByteArray& content) {
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly)) << path.toStdString();
    file.write(content);
}

// Each test starts with its own settings folder, two panel folders and a controller with one
// window that is expected to survive. The test opens a further window, suspends its flow through
// hold_ and closes it. TearDown has to work from any point of that sequence, because a fatal
// assertion can end the test while awaits are still held.
class WindowClosedDuringFlowTest : public ::testing::Test {
protected:
    void SetUp() override {
        test::ensureShellTestApplication();
        // TearDown closes the last window. With Qt's default the application would then be asked
        // to quit, while later tests in the process still need it.
        QApplication::setQuitOnLastWindowClosed(false);
        ASSERT_TRUE(config_.isValid());
        ASSERT_TRUE(places_.isValid());
        ASSERT_TRUE(QDir().mkpath(left()));
        ASSERT_TRUE(QDir().mkpath(right()));
        // mkpath creates the missing parents too, so this one call also makes "folder", the entry
        // that the statistics flow points at.
        ASSERT_TRUE(QDir().mkpath(left() + QStringLiteral("/folder/inner")));
        writeFile(left() + QStringLiteral("/notes.txt"), "some text\n");
        writeFile(left() + QStringLiteral("/folder/inner/a.txt"), "a");
        // Content does not matter: each flow stops at its first await, before it reads.
        writeFile(left() + QStringLiteral("/clip.mp4"), QByteArray(4096, '\x01'));
        writeFile(left() + QStringLiteral("/picture.png"), QByteArray(4096, '\x02'));
        // An archive without entries is just the ZIP end record: a 4-byte signature and 18 more
        // bytes, 22 in all. The explicit lengths matter for the zero bytes, at which a plain C
        // string would end.
        writeFile(left() + QStringLiteral("/bundle.zip"), QByteArray("PK\x05\x06", 4) + QByteArray(18, '\0'));
        store_ = std::make_unique<SettingsStore>(config_.path());
        // The saved panel paths are written and closed before the controller and its windows
        // exist. openWindow waits for the panels to arrive at exactly these two folders.
        QFile settings(store_->settingsPath());
        ASSERT_TRUE(settings.open(QIODevice::WriteOnly | QIODevice::Truncate));
        settings.write(QStringLiteral("[general]\nlanguage = \"en\"\n"
                                      "[panels]\nleft_path = \"%1\"\nright_path = \"%2\"\n")
                           .arg(left(), right())
                           .toUtf8());
        settings.close();
        controller_ = std::make_unique<WindowController>(store_.get(), CredentialStores::createDefault(),
                                                         WindowController::LanguageProvider(), lan_);
        // A second window keeps the application going, as a user's other window would.
        other_ = openWindow();
    }

    void TearDown() override {
        // New awaits stop being held before anything else, so that closing the windows below can
        // run to its end. hold_ is still set here if the test left early; after releaseAwaits it
        // is null and there is nothing to finish.
        TaskScope::holdAwaitsForTests({});
        if (hold_)
            hold_->finish();
        settle();
        // The loop runs over a copy, since the controller's own list shrinks as its windows close;
        // the wait below relies on it becoming empty.
        const QList<MainWindow*> open = controller_->windows();
        for (MainWindow* window : open)
            window->close();
        QTest::qWaitFor([this] { return controller_->windows().isEmpty(); }, 10000);
        settle();
        // The controller was given the raw pointer to the store, so it goes first, while store_ is
        // still alive.
        controller_.reset();
    }

    // Deletions requested with deleteLater are sent explicitly, because ordinary event processing
    // can leave them queued. One deletion may post further events or deletions, so five turns of
    // 10 ms each give the later ones a chance to be handled as well.
    static void settle() {
        for (int turn = 0; turn < 5; ++turn) {
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
            QTest::qWait(10);
        }
    }

    QString left() const { return places_.filePath(QStringLiteral("left")); }
    QString right() const { return places_.filePath(QStringLiteral("right")); }

    // Returns a QPointer, which becomes null when the window is destroyed; the test reads "the
    // window is gone" from that. A time-out is recorded as a failure but still returns the window,
    // with the path the left panel had reached in the message.
    QPointer<MainWindow> openWindow() {
        QPointer<MainWindow> window = controller_->createWindow(std::make_shared<LocalFileSystem>());
        window->show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(window));
        // Matching paths alone are not enough. Both panels must have finished loading and the left
        // one must have rows, because pointAt selects an entry by its name right afterwards.
        const bool ready = QTest::qWaitFor(
            [this, &window] {
                const MainWindowViewModel* vm = window->viewModel();
                return vm->leftPanel()->path() == left() && vm->rightPanel()->path() == right() &&
                       !vm->leftPanel()->isLoading() && !vm->rightPanel()->isLoading() &&
                       vm->leftPanel()->rows().size() > 1;
            },
            10000);
        EXPECT_TRUE(ready) << window->viewModel()->leftPanel()->path().toStdString();
        settle();
        return window;
    }

    // Every later await of a future, a signal, a timer or a QCoro task waits here.
    void holdAwaits() {
        // The future of a started promise stays unfinished until finish() is called, so whatever
        // waits for it stays suspended for as long as the test wants. The promise has to exist
        // before its future is handed to TaskScope.
        hold_ = std::make_shared<QPromise<void>>();
        hold_->start();
        TaskScope::holdAwaitsForTests(hold_->future());
    }

    // The awaits held so far stay held; what closing needs runs.
    static void stopHoldingNewAwaits() { TaskScope::holdAwaitsForTests({}); }

    // Call this only after holdAwaits, as hold_ is used without a check. The hold is lifted before
    // finish(), so that a flow which resumes and awaits again is not given the old future.
    // Resetting hold_ tells TearDown that nothing is left to finish.
    void releaseAwaits() {
        TaskScope::holdAwaitsForTests({});
        hold_->finish();
        hold_.reset();
    }

    // Closing while a registered operation runs asks first, as the user knows it; the
    // test answers that the operation is to be cancelled.
    static bool answerCloseQuestion(MainWindow* window) {
        // Returns false when no visible question with a "Yes" button belongs to this window, which
        // the caller takes to mean that the window closes without asking.
        for (MessageWindow* question : window->findChildren<MessageWindow*>()) {
            if (!question->isVisible())
                continue;
            for (QPushButton* button : question->findChildren<QPushButton*>()) {
                // Button texts can carry a mnemonic mark, so "&Yes" is compared as "Yes". text()
                // returns a copy, and the button itself keeps its mark.
                if (button->text().remove(QLatin1Char('&')) == QStringLiteral("Yes")) {
                    QTest::mouseClick(button, Qt::LeftButton);
                    return true;
                }
            }
        }
        return false;
    }

    // The search for the "Yes" button depends on English texts. As the first member, this is built
    // before all the others and destroyed after them.
    test::LanguageScope language_{"en"};
    QTemporaryDir config_;
    QTemporaryDir places_;
    std::unique_ptr<SettingsStore> store_;
    std::unique_ptr<WindowController> controller_;
    QPointer<MainWindow> other_;
    // Set by holdAwaits and cleared by releaseAwaits. Destroying a QPromise that has not finished
    // cancels its future, so both ways out of a test call finish() first.
    std::shared_ptr<QPromise<void>> hold_;
    std::shared_ptr<test::FakeLanService> lan_ = std::make_shared<test::FakeLanService>();
};

// The id must be a known shortcut action with a command in this window's registry; otherwise the
// assertion names the id. Whether execute() really set something going is checked later, by the
// count of held awaits.
void runAction(MainWindow* window, const QString& id) {
    const auto found = ShortcutActions::byId().constFind(id);
    ASSERT_NE(found, ShortcutActions::byId().constEnd()) << id.toStdString();
    Command* command = window->viewModel()->commands().commandFor(*found);
    ASSERT_NE(command, nullptr) << id.toStdString();
    command->execute();
}

// The actions are started without naming a panel, so the left one is made active before its cursor
// is placed.
void pointAt(MainWindow* window, const QString& name) {
    MainWindowViewModel* vm = window->viewModel();
    vm->setActive(vm->leftPanel());
    ASSERT_TRUE(vm->leftPanel()->selectEntryByName(name)) << name.toStdString();
}

// The test uses the fields in the order entry, prepare, start, with the hold placed between the
// last two. An empty prepare is skipped, and so is a null entry.
struct Flow {
    const char* name;
    const char* entry;  // the cursor's entry in the left panel, if any
    std::function<void(MainWindow*)> start;
    // Runs before the awaits are held: opens what the flow starts from.
    std::function<void(MainWindow*)> prepare = {};
};

// Returns null if no settings window below this main window is visible within 5 seconds, so
// callers have to check the result.
SettingsWindow* openSettings(MainWindow* window) {
    runAction(window, QStringLiteral("settings"));
    SettingsWindow* found = nullptr;
    EXPECT_TRUE(QTest::qWaitFor(
        [&] {
            for (SettingsWindow* settings : window->findChildren<SettingsWindow*>())
                if (settings->isVisible())
                    found = settings;
            return found != nullptr;
        },
        5000));
    return found;
}

// The lambda keeps the pointer and not a copy of the text, so the id must outlive it. String
// literals do.
std::function<void(MainWindow*)> action(const char* id) {
    return [id](MainWindow* window) { runAction(window, QString::fromLatin1(id)); };
}

} // namespace

TEST_F(WindowClosedDuringFlowTest, NoFlowResumesIntoItsClosedWindow) {
    const Flow flows[] = {
        {"F3 on a video", "clip.mp4", action("view")},
        {"F3 on a picture", "picture.png", action("view")},
        {"F3 on text", "notes.txt", action("view")},
        {"F4", "notes.txt", action("edit")},
        {"Shift+F4", "notes.txt", action("new_text_file")},
        {"F5", "notes.txt", action("copy")},
        {"F6", "notes.txt", action("move")},
        {"F7", "notes.txt", action("new_folder")},
        {"F8", "notes.txt", action("delete")},
        {"search", "notes.txt", action("search")},
        {"compare", "notes.txt", action("compare_directories")},
        {"compress", "notes.txt", action("compress")},
        {"statistics", "folder", action("entry_statistics")},
        {"remote connect", "notes.txt", action("new_connection")},
        {"archive open", "bundle.zip",
         [](MainWindow* window) {
             FilePanelViewModel* panel = window->viewModel()->leftPanel();
             // The starter is a plain function and cannot co_await, so the task is handed to the
             // view model's keep().
             window->viewModel()->keep(
                 window->viewModel()->parts().savedItems->activatePanelItemAsync(panel, panel->cursorRow()));
         }},
        {"settings", "notes.txt", action("settings")},
        {"help", "notes.txt", action("help")},
        {"media", "clip.mp4", action("convert_video")},
        {"burn", "notes.txt", action("burn_disc")},
        {"volumes", "notes.txt",
         [](MainWindow* window) {
             MainWindowViewModel* vm = window->viewModel();
             // The lambda captures nothing and takes its values as parameters on purpose.
             // Parameters are copied into the coroutine's frame, while captures live in the lambda
             // object, a temporary that is gone while the coroutine is still suspended.
             vm->keep([](MainWindowViewModel* model, QString path) -> Task<void> {
                 auto items = model->parts().volumes->volumeMenuItemsAsync(path);
                 co_await std::move(items);
             }(vm, vm->leftPanel()->path()));
         }},
        {"pairing", "notes.txt",
         [](MainWindow* window) {
             // The window comes from this flow's prepare step. Opening it before the hold makes
             // the first held await belong to pairing and not to the settings window.
             SettingsWindow* settings = nullptr;
             for (SettingsWindow* open : window->findChildren<SettingsWindow*>())
                 settings = open;
             ASSERT_NE(settings, nullptr);
             const std::shared_ptr<LanSyncSectionViewModel>& lan = settings->viewModel()->lan();
             ASSERT_TRUE(lan) << "no computers section";
             ASSERT_TRUE(lan->pairCommand()->canExecute());
             lan->pairCommand()->execute();
         },
         [](MainWindow* window) { ASSERT_NE(openSettings(window), nullptr); }},
    };
    for (const Flow& flow : flows) {
        SCOPED_TRACE(flow.name);
        QPointer<MainWindow> window = openWindow();
        ASSERT_TRUE(window);
        if (flow.entry)
            pointAt(window, QString::fromLatin1(flow.entry));
        if (flow.prepare) {
            flow.prepare(window);
            settle();
        }
        holdAwaits();
        flow.start(window);
        // Without this check a flow that ended at once, or did not start, would pass without
        // having tested anything.
        EXPECT_TRUE(QTest::qWaitFor([] { return TaskScope::heldAwaitCount() > 0; }, 5000))
            << "the flow never awaited";
        stopHoldingNewAwaits();
        window->close();
        settle();
        // The window may already be destroyed here, so the QPointer is tested before the search
        // for a question.
        if (window && answerCloseQuestion(window)) {
            // The operation stops once its await has been let go; the window goes after it.
            settle();
            releaseAwaits();
            EXPECT_TRUE(QTest::qWaitFor([&window] { return window.isNull(); }, 5000)) << "the window stayed";
        } else {
            // This is the central case: the window must be gone while the flow is still suspended.
            // Releasing the awaits afterwards makes the flow resume with its window already
            // destroyed.
            EXPECT_TRUE(QTest::qWaitFor([&window] { return window.isNull(); }, 5000)) << "the window stayed";
            releaseAwaits();
        }
        // Lets the released flows run on now, so that a bad call shows up under this flow's trace
        // and not under the next one's.
        settle();
        ASSERT_TRUE(other_);
        EXPECT_TRUE(other_->isVisible());
        // What the flow opened went with its window.
        for (QWidget* top : QApplication::topLevelWidgets()) {
            if (top->isVisible() && top != other_.data())
                ADD_FAILURE() << "left open: " << top->metaObject()->className() << " "
                              << top->windowTitle().toStdString();
        }
    }
}
