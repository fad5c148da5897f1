// Closing a main window while its panels are inside archives: the archives are saved
// first and the window goes only after that; a source that refuses the save keeps the
// window open unless the user gives those changes up. The password question comes
// over the archive-opening window.

#include "app/WindowController.h"
#include "app/viewmodels/ArchivePasswordViewModel.h"
#include "app/viewmodels/FilePanelViewModel.h"
#include "app/viewmodels/MainWindowViewModel.h"
#include "app/viewmodels/MainWindowViewModelParts.h"
#include "app/viewmodels/PanelArchives.h"
#include "app/viewmodels/TransferPreparationViewModel.h"
#include "app/views/ArchivePasswordWindow.h"
#include "app/views/MainWindow.h"
#include "app/views/MainWindowTransferDialogs.h"
#include "app/views/MessageWindow.h"
#include "app/views/TransferPreparationWindow.h"
#include "app/views/panels/FilePanelView.h"
#include "core/configuration/SettingsStore.h"
#include "core/filesystems/LocalFileSystem.h"
#include "network/credentials/CredentialStores.h"

#include "app/ShellTestApplication.h"
#include "support/LanguageScope.h"
#include "support/QtWait.h"
#include "support/RefusingWritesFileSystem.h"
#include "support/ScopedEnvironment.h"

#include <gtest/gtest.h>

#include "app/viewmodels/Task.h"
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>

using namespace qb;

namespace {

// Gives each test its own settings folder and its own places folder, where a.zip holds the single
// entry one.txt. Both panels start in the places folder, so a test can enter the archive at once
// through enter().
class MainWindowArchivesTest : public ::testing::Test {
protected:
    void SetUp() override {
        test::ensureShellTestApplication();
        QApplication::setQuitOnLastWindowClosed(false);
        ASSERT_TRUE(config_.isValid());
        ASSERT_TRUE(places_.isValid());
        ASSERT_TRUE(QDir().mkpath(work()));
        // Temporary work is steered into the test's own tmp folder, which is where
        // workDirectories() looks. This has to come before a window opens an archive, otherwise
        // the emptiness checks at the end of the tests would look in the wrong place.
        environment_.set("TMPDIR", work().toLocal8Bit());
        ASSERT_TRUE(QDir().mkpath(places_.filePath(QStringLiteral("tree"))));
        QFile file(places_.filePath(QStringLiteral("tree/one.txt")));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("one");
        // Closing flushes the three bytes to disk before the separate zip process reads the file.
        file.close();
        QProcess zip;
        // Running zip inside tree stores the entry as plain one.txt, with no folder in front of
        // it.
        zip.setWorkingDirectory(places_.filePath(QStringLiteral("tree")));
        zip.start(QStringLiteral("zip"), {QStringLiteral("-q"), zipPath(), QStringLiteral("one.txt")});
        // waitForFinished() is also false when the zip program cannot be started, so a machine
        // without it stops here and not later in the middle of a test.
        ASSERT_TRUE(zip.waitForFinished(30000) && zip.exitCode() == 0);
        store_ = std::make_unique<SettingsStore>(config_.path());
        QFile settings(store_->settingsPath());
        ASSERT_TRUE(settings.open(QIODevice::WriteOnly | QIODevice::Truncate));
        // Both %1 marks take the same path, so the left and the right panel start side by side in
        // the folder that holds a.zip.
        settings.write(
            QStringLiteral(
                "[general]\nlanguage = \"en\"\n[panels]\nleft_path = \"%1\"\nright_path = \"%1\"\n")
                .arg(places_.path())
                .toUtf8());
    }

    QString work() const { return places_.filePath(QStringLiteral("tmp")); }
    QString zipPath() const { return places_.filePath(QStringLiteral("a.zip")); }
    // Returns folder names, not full paths. The list is empty when no archive work folder is left,
    // which is how the tests see that closing has cleaned up.
    QStringList workDirectories() const {
        return QDir(work()).entryList({QStringLiteral("quillbarrow-archive-*")}, QDir::Dirs);
    }

    // The QPointer turns null when the window is destroyed, so a test can wait for !window. The
    // checks are EXPECT and not ASSERT because a gtest ASSERT can only return from a void
    // function.
    QPointer<MainWindow> openWindow(WindowController& controller) {
        QPointer<MainWindow> window = controller.createWindow(std::make_shared<LocalFileSystem>());
        window->show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(window));
        EXPECT_TRUE(QTest::qWaitFor(
            [&] {
                // The path is compared as well as the loading flag, since an idle panel alone does
                // not prove that the start folder has been reached.
                const MainWindowViewModel* vm = window->viewModel();
                return vm->leftPanel()->path() == places_.path() && !vm->leftPanel()->isLoading() &&
                       !vm->rightPanel()->isLoading();
            },
            10000));
        return window;
    }

    // Polls for up to 10 seconds and returns null when no visible T turns up, so callers must
    // check the result. findChildren() searches at all depths, so a dialog owned by another dialog
    // of the owner is found too.
    template <typename T> static T* visibleChild(QWidget* owner) {
        T* found = nullptr;
        (void)QTest::qWaitFor(
            [&] {
                found = nullptr;
                for (T* child : owner->findChildren<T*>()) {
                    if (child->isVisible())
                        found = child;
                }
                return found != nullptr;
            },
            10000);
        return found;
    }

    // text() returns a copy, so removing the mnemonic sign leaves the button alone: "&Yes" is
    // compared as "Yes". The loop ends right after the click because the click may close the
    // dialog and take its buttons along.
    static void click(QWidget* dialog, const QString& caption) {
        for (QPushButton* button : dialog->findChildren<QPushButton*>()) {
            if (button->text().remove(QLatin1Char('&')) == caption) {
                QTest::mouseClick(button, Qt::LeftButton);
                return;
            }
        }
        ADD_FAILURE() << "no button " << caption.toStdString();
    }

    // Opens the named archive of the panel's directory and waits until the panel is in it.
    static void enter(MainWindow* window, FilePanelViewModel* panel, const QString& name) {
        const FileSystemPtr fs = panel->fileSystem();
        const FileEntry entry = fs->stat(fs->join(panel->path(), {name}), CancellationToken::none());
        // The lambda captures nothing and gets its values as parameters. Parameters are copied
        // into the coroutine frame, while captures would vanish with the temporary lambda at the
        // end of this statement, possibly with the coroutine still suspended.
        window->viewModel()->keep(
            [](MainWindowViewModel* vm, FilePanelViewModel* p, FileEntry e) -> qb::Task<void> {
                co_await vm->parts().archives->openArchiveEntryAsync(p, e);
            }(window->viewModel(), panel, entry));
        // All three conditions are needed: an archive is open, the panel stands at its root "/",
        // and the listing is complete. Only then may a test use the panel's file system as that of
        // the archive.
        QB_WAIT_TRUE(window->viewModel()->parts().archives->hasOpenArchives() &&
                         panel->path() == QStringLiteral("/") && !panel->isLoading(),
                     10000);
    }

    // Window titles and button captions are compared as English text, so the language is pinned
    // for the whole test.
    test::LanguageScope language_{"en"};
    QTemporaryDir config_;
    QTemporaryDir places_;
    test::ScopedEnvironment environment_;
    // Controllers get this as a raw pointer. They are locals of the test body and so are gone
    // before the fixture destroys the store.
    std::unique_ptr<SettingsStore> store_;
};

} // namespace

// Adds a file inside the open archive, closes the window, and then reads a.zip with a separate
// program to see that the change reached the disk.
TEST_F(MainWindowArchivesTest, ClosingSavesTheArchiveBeforeTheWindowGoes) {
    WindowController controller(store_.get(), CredentialStores::createDefault());
    QPointer<MainWindow> window = openWindow(controller);
    FilePanelViewModel* left = window->viewModel()->leftPanel();
    enter(window, left, QStringLiteral("a.zip"));
    // The panel is inside the archive, so "/added.txt" is a path from the archive's root and not
    // one on the local disk.
    left->fileSystem()->writeFile(QStringLiteral("/added.txt"), "added", {}, CancellationToken::none());

    window->close();
    // The zip is read only after the window is destroyed, so a save that came later than the
    // window's end would be noticed.
    QB_WAIT_TRUE(!window, 10000);
    QProcess unzip;
    // With -p unzip writes just the entry's content to standard output, so the bytes can be
    // compared exactly.
    unzip.start(QStringLiteral("unzip"), {QStringLiteral("-p"), zipPath(), QStringLiteral("added.txt")});
    ASSERT_TRUE(unzip.waitForFinished(30000));
    EXPECT_EQ(unzip.readAllStandardOutput(), QByteArray("added"));
    EXPECT_TRUE(workDirectories().isEmpty());
}

// Closes the same window twice over an archive that cannot be saved. The first time the question
// is dismissed and everything stays open; the second time it is answered with Yes and the window
// goes.
TEST_F(MainWindowArchivesTest, ARefusingSourceKeepsTheWindowUnlessTheChangesAreGivenUp) {
    auto source = std::make_shared<test::RefusingWritesFileSystem>();
    source->addDirectory(QStringLiteral("/d"));
    QFile zip(zipPath());
    ASSERT_TRUE(zip.open(QIODevice::ReadOnly));
    // The in-memory source serves the bytes of the real a.zip, so the archive opens normally from
    // /d.
    source->addFile(QStringLiteral("/d/a.zip"), zip.readAll());

    WindowController controller(store_.get(), CredentialStores::createDefault());
    QPointer<MainWindow> window = openWindow(controller);
    MainWindowViewModel* vm = window->viewModel();
    FilePanelViewModel* left = vm->leftPanel();
    bool switched = false;
    // The result is written through a pointer to a local of the test, so the test must wait for it
    // before going on. A failed switch leaves it false and the wait runs out.
    vm->keep([](FilePanelViewModel* panel, FileSystemPtr fs, bool* done) -> qb::Task<void> {
        *done = co_await panel->setFileSystemAsync(fs, QStringLiteral("/d"));
    }(left, source, &switched));
    QB_WAIT_TRUE(switched, 10000);
    enter(window, left, QStringLiteral("a.zip"));
    left->fileSystem()->writeFile(QStringLiteral("/added.txt"), "added", {}, CancellationToken::none());
    // Refusal starts only after the archive is entered and the file added, so it is the save on
    // closing that meets it.
    source->setRefuse(true);

    window->close();
    QPointer<MessageWindow> error = visibleChild<MessageWindow>(window);
    ASSERT_NE(error, nullptr);
    EXPECT_EQ(error->windowTitle(), QStringLiteral("Archive Save Error"));
    click(error, QStringLiteral("OK"));
    // The error box has to be gone before the next search. Both boxes are MessageWindows, and
    // visibleChild() could otherwise return the first one again.
    QB_WAIT_TRUE(!error || !error->isVisible(), 30000);
    QPointer<MessageWindow> question = visibleChild<MessageWindow>(window);
    ASSERT_NE(question, nullptr);
    EXPECT_EQ(question->windowTitle(), QStringLiteral("Close without saving?"));
    QTest::keyClick(question, Qt::Key_Escape);
    // Nothing signals that a window stays open, so a wrong close gets 200 ms to show itself before
    // the checks.
    QTest::qWait(200);
    ASSERT_TRUE(window);
    EXPECT_TRUE(window->isVisible());
    EXPECT_TRUE(vm->parts().archives->hasOpenArchives());
    // The refused close must also hand the panels back in a usable state.
    EXPECT_TRUE(window->leftPanelView()->isEnabled());

    // The change is still unsaved, so the second close goes through the same two boxes.
    window->close();
    error = visibleChild<MessageWindow>(window);
    ASSERT_NE(error, nullptr);
    click(error, QStringLiteral("OK"));
    QB_WAIT_TRUE(!error || !error->isVisible(), 30000);
    question = visibleChild<MessageWindow>(window);
    ASSERT_NE(question, nullptr);
    click(question, QStringLiteral("Yes"));
    QB_WAIT_TRUE(!window, 10000);
    // Giving up the changes must still remove the temporary work folder.
    EXPECT_TRUE(workDirectories().isEmpty());
}

// Asks for a password twice, with and without an opening window on screen, and checks each time
// which window owns the question.
TEST_F(MainWindowArchivesTest, ThePasswordQuestionComesOverTheOpeningWindow) {
    WindowController controller(store_.get(), CredentialStores::createDefault());
    QPointer<MainWindow> window = openWindow(controller);
    auto preparation = std::make_shared<TransferPreparationViewModel>(QStringLiteral("Opening"));
    auto* dialogs = window->findChild<MainWindowTransferDialogs*>();
    ASSERT_NE(dialogs, nullptr);
    dialogs->showPreparation(preparation);
    auto* opening = visibleChild<TransferPreparationWindow>(window);
    ASSERT_NE(opening, nullptr);
    // The task is kept and not awaited yet: it can complete only after the password window is
    // answered, and that happens further down in this same function.
    auto asking = dialogs->askArchivePasswordAsync(
        std::make_shared<ArchivePasswordViewModel>(QStringLiteral("a.zip"), false));
    auto* password = visibleChild<ArchivePasswordWindow>(opening);
    ASSERT_NE(password, nullptr);
    EXPECT_EQ(password->parentWidget(), opening);
    password->reject();
    // A rejected question yields an empty result, which differs from a password that was entered.
    EXPECT_FALSE(QCoro::waitFor(asking).has_value());
    preparation->finish();

    // Without an opening window the main window is the owner.
    auto again = dialogs->askArchivePasswordAsync(
        std::make_shared<ArchivePasswordViewModel>(QStringLiteral("a.zip"), false));
    // The search now starts at the main window, because the preparation was finished above and the
    // new question is expected directly under it.
    password = visibleChild<ArchivePasswordWindow>(window);
    ASSERT_NE(password, nullptr);
    EXPECT_EQ(password->parentWidget(), window.data());
    password->reject();
    EXPECT_FALSE(QCoro::waitFor(again).has_value());
    window->close();
    QB_WAIT_TRUE(!window, 10000);
}
