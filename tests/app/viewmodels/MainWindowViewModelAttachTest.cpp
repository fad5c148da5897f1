/*
 * Checks how a main window view model behaves before and after its transfer and update controllers
 * are attached to it. The fixture builds a view model over two real folders in a temporary
 * directory, and one scripted dialog double stands in for the user. A test attaches that double,
 * triggers a function key, a paste or a startup check, waits for the work to end, then looks at
 * the disk and at what the double recorded. The order matters: transfers attach first, updates
 * second, and neither can be attached twice.
 */
#include "app/controllers/ControllerTestDoubles.h"
#include "app/controllers/FileOperationsController.h"
#include "app/controllers/TransferController.h"
#include "app/services/IAppUpdates.h"
#include "app/viewmodels/FilePanelViewModel.h"
#include "app/viewmodels/FlowControllers.h"
#include "app/viewmodels/MainWindowViewModel.h"
#include "app/viewmodels/MainWindowViewModelParts.h"
#include "app/viewmodels/StartupRestore.h"
#include "core/Exception.h"
#include "core/filesystems/LocalFileSystem.h"

#include "app/ShellTestApplication.h"
#include "app/TaskRunner.h"
#include "support/LanguageScope.h"
#include "support/ManualDelayScheduler.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

using namespace qb;
using namespace std::chrono_literals;

namespace {

// An installed copy that finds nothing: counts the checks that reached it.
class CountingUpdates final : public IAppUpdates {
public:
    int checks = 0;
    bool isInstalled() const override { return true; }
    // The count rises before the empty answer is returned, so a test can tell a check that ran and
    // found nothing from one that never started.
    qb::Task<std::optional<AppUpdateInfo>> checkAsync(CancellationToken) override {
        ++checks;
        co_return std::nullopt;
    }
    qb::Task<void> downloadAsync(AppUpdateInfo, std::function<void(int)>, CancellationToken) override {
        co_return;
    }
    qb::Task<bool> applyAndRestartAsync(AppUpdateInfo) override { co_return false; }
};

// Missing parent folders are created first, so writing left/gone/inner.txt also makes the gone
// folder that a test later deletes. The assertion macro needs a void function and leaves only this
// helper when it fails, not the calling test.
void writeFile(const QString& path, const QByteArray& bytes = "x") {
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(bytes);
}

// A file that cannot be opened reads as empty, the same as an empty file. Callers therefore
// compare with non-empty content, which a missing file cannot match.
QByteArray readFile(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

class MainWindowViewModelAttachTest : public ::testing::Test {
protected:
    // The application object is set up before any test body builds a view model, and both panel
    // folders exist before create() names them as the starting paths.
    void SetUp() override {
        test::ensureShellTestApplication();
        ASSERT_TRUE(root_.isValid());
        QDir().mkpath(left());
        QDir().mkpath(right());
    }

    // Waits for the startup restore to finish, so a test starts from a settled view model. No
    // controllers are attached here; each test decides when that happens, or leaves it out.
    std::unique_ptr<MainWindowViewModel> create() {
        Settings settings = Settings::defaults();
        settings.general.language = QStringLiteral("en");
        settings.panels.leftPath = left();
        settings.panels.rightPath = right();
        auto vm = std::make_unique<MainWindowViewModel>(std::move(settings), nullptr, scheduler_,
                                                        std::make_shared<LocalFileSystem>(), root_.path());
        QCoro::waitFor(vm->parts().startup->restoreAsync());
        return vm;
    }

    // The left panel's cursor on name, after a refresh so the panel sees the disk.
    static void pointAt(MainWindowViewModel& vm, const QString& name) {
        FilePanelViewModel* panel = vm.leftPanel();
        test::runTask(panel->refreshKeepingCursorAsync());
        // Rows are looked up by full path, so a.txt in the left panel is searched as the panel's
        // path plus /a.txt. A negative row means the panel does not list the file, and the test
        // name would otherwise act on the wrong entry.
        const int row = panel->rowOf(panel->path() + QLatin1Char('/') + name);
        ASSERT_GE(row, 0) << name.toStdString();
        ASSERT_TRUE(panel->setCursor(row));
    }

    // The key handler hands back nothing to wait on, so the helper waits for the tasks kept by the
    // view model's operations. Without that, the disk checks that follow could run before a copy
    // or delete has ended.
    static void pressAndWait(MainWindowViewModel& vm, int key) {
        vm.onFunctionKey(key);
        test::waitForKeptTasks(*vm.operations(), &vm);
    }

    QString left() const { return root_.filePath(QStringLiteral("left")); }
    QString right() const { return root_.filePath(QStringLiteral("right")); }

    // Dialog titles are compared as English text, so the language is fixed for the whole life of
    // the fixture.
    test::LanguageScope language_{"en"};
    QTemporaryDir root_;
    std::shared_ptr<test::ManualDelayScheduler> scheduler_ = std::make_shared<test::ManualDelayScheduler>();
    // Handed to the controllers as a raw pointer. It outlives them because each view model is a
    // local of the test body and is destroyed before the fixture's members.
    test::ScriptedDialogs dialogs_;
};

} // namespace

TEST_F(MainWindowViewModelAttachTest, UpdatesRefuseToAttachBeforeTheTransferSeamWithTheDeveloperText) {
    auto vm = create();
    try {
        vm->parts().controllers->attachUpdates(std::make_shared<CountingUpdates>());
        FAIL() << "attached before the transfer seam";
    } catch (const InvalidOperationException& error) {
        // The expected text is Polish although the fixture runs in English: this message is for
        // developers and does not follow the interface language.
        EXPECT_EQ(error.message(),
                  QStringLiteral("Najpierw AttachTransfers — komunikaty i pytania idą tym samym szwem."));
    }
    EXPECT_EQ(vm->parts().controllers->updates(), nullptr);

    // A refused null must not use up the single attach: the valid call on the next line still has
    // to succeed.
    EXPECT_THROW(vm->parts().controllers->attachTransfers(nullptr, &dialogs_), ArgumentNullException);
    TransferController* transfers = vm->parts().controllers->attachTransfers(&dialogs_, &dialogs_);
    EXPECT_EQ(transfers, vm->parts().controllers->transferController());
    EXPECT_NE(vm->fileOperationsController(), nullptr);
    EXPECT_EQ(vm->parts().controllers->transferDialogs(), &dialogs_);
    vm->parts().controllers->attachUpdates(std::make_shared<CountingUpdates>());
    EXPECT_NE(vm->parts().controllers->updates(), nullptr);
}

// The window makes its controllers once, with itself: no flow ever finds one replaced
// after an await, so a second attach of any seam is refused and changes nothing.
TEST_F(MainWindowViewModelAttachTest, EachSeamAttachesOnceAndItsControllersStay) {
    auto vm = create();
    QPointer<TransferController> first = vm->parts().controllers->attachTransfers(&dialogs_, &dialogs_);
    QPointer<FileOperationsController> firstOperations = vm->fileOperationsController();
    UpdatesController* updates = vm->parts().controllers->attachUpdates(std::make_shared<CountingUpdates>());
    test::ScriptedDialogs other;
    EXPECT_THROW(vm->parts().controllers->attachTransfers(&other, &other), InvalidOperationException);
    EXPECT_THROW(vm->parts().controllers->attachUpdates(std::make_shared<CountingUpdates>()),
                 InvalidOperationException);
    // Runs pending deferred deletions now. A controller that a refused attach had scheduled for
    // deletion would be gone here, its QPointer null, and the comparisons below would notice.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_EQ(vm->parts().controllers->transferController(), first.data());
    EXPECT_EQ(vm->fileOperationsController(), firstOperations.data());
    EXPECT_EQ(vm->parts().controllers->transferDialogs(), &dialogs_);
    EXPECT_EQ(vm->parts().controllers->updatesController(), updates);
}

TEST_F(MainWindowViewModelAttachTest, StartupUpdateCheckIsSilentAndFollowsTheSetting) {
    auto vm = create();
    vm->parts().controllers->attachTransfers(&dialogs_, &dialogs_);
    auto updates = std::make_shared<CountingUpdates>();
    // With no updates attached yet, this call must simply complete. The count of 1 below therefore
    // comes from the second call alone.
    QCoro::waitFor(vm->parts().controllers->checkUpdatesOnStartupAsync(CancellationToken::none()));
    vm->parts().controllers->attachUpdates(updates);
    QCoro::waitFor(vm->parts().controllers->checkUpdatesOnStartupAsync(CancellationToken::none()));
    EXPECT_EQ(updates->checks, 1);
    // Silent: finding nothing shows nothing.
    EXPECT_TRUE(dialogs_.messages.isEmpty());

    Settings off = vm->settings();
    off.general.checkUpdatesOnStartup = false;
    QCoro::waitFor(vm->applySettingsAsync(off));
    // The setting is now off, so this third call must leave the count at 1.
    QCoro::waitFor(vm->parts().controllers->checkUpdatesOnStartupAsync(CancellationToken::none()));
    EXPECT_EQ(updates->checks, 1);
}

TEST_F(MainWindowViewModelAttachTest, FunctionKeysDoNothingBeforeTheControllersAreAttached) {
    writeFile(left() + QStringLiteral("/a.txt"));
    auto vm = create();
    pointAt(*vm, QStringLiteral("a.txt"));
    // A folder name is ready in case key 7 asks for one, so the missing folder shows that the key
    // did nothing, not that the answer was empty.
    dialogs_.textAnswer = QStringLiteral("made");
    for (int key : {5, 6, 7, 8})
        pressAndWait(*vm, key);
    EXPECT_TRUE(QFileInfo::exists(left() + QStringLiteral("/a.txt")));
    EXPECT_FALSE(QFileInfo::exists(right() + QStringLiteral("/a.txt")));
    EXPECT_FALSE(QFileInfo::exists(left() + QStringLiteral("/made")));
    EXPECT_TRUE(dialogs_.messages.isEmpty());
}

TEST_F(MainWindowViewModelAttachTest, F5CopiesF6MovesF7MakesAFolderAndF8DeletesAfterConfirmation) {
    writeFile(left() + QStringLiteral("/copied.txt"), "copy me");
    writeFile(left() + QStringLiteral("/moved.txt"), "move me");
    writeFile(left() + QStringLiteral("/gone/inner.txt"));
    auto vm = create();
    vm->parts().controllers->attachTransfers(&dialogs_, &dialogs_);

    pointAt(*vm, QStringLiteral("copied.txt"));
    pressAndWait(*vm, 5);
    ASSERT_EQ(dialogs_.copyDialogs.size(), 1);
    EXPECT_EQ(dialogs_.copyDialogs[0]->title(), QStringLiteral("Copy"));
    EXPECT_EQ(readFile(right() + QStringLiteral("/copied.txt")), QByteArray("copy me"));
    EXPECT_TRUE(QFileInfo::exists(left() + QStringLiteral("/copied.txt")));

    pointAt(*vm, QStringLiteral("moved.txt"));
    pressAndWait(*vm, 6);
    // The double keeps earlier dialogs, so the move is the second entry, at index 1.
    ASSERT_EQ(dialogs_.copyDialogs.size(), 2);
    EXPECT_EQ(dialogs_.copyDialogs[1]->title(), QStringLiteral("Move"));
    EXPECT_EQ(readFile(right() + QStringLiteral("/moved.txt")), QByteArray("move me"));
    EXPECT_FALSE(QFileInfo::exists(left() + QStringLiteral("/moved.txt")));

    dialogs_.textAnswer = QStringLiteral("made");
    pressAndWait(*vm, 7);
    EXPECT_TRUE(QFileInfo(left() + QStringLiteral("/made")).isDir());

    // No is the default answer: the tree stays.
    pointAt(*vm, QStringLiteral("gone"));
    pressAndWait(*vm, 8);
    EXPECT_TRUE(QFileInfo::exists(left() + QStringLiteral("/gone/inner.txt")));
    // Answer 0 is the choice that confirms the deletion; the same key press without it left the
    // tree in place.
    dialogs_.answers = {0};
    pointAt(*vm, QStringLiteral("gone"));
    pressAndWait(*vm, 8);
    EXPECT_FALSE(QFileInfo::exists(left() + QStringLiteral("/gone")));
}

TEST_F(MainWindowViewModelAttachTest, CopyToAPanelThatShowsAListIsRefusedWithAWarning) {
    writeFile(left() + QStringLiteral("/a.txt"));
    auto vm = create();
    vm->parts().controllers->attachTransfers(&dialogs_, &dialogs_);
    pointAt(*vm, QStringLiteral("a.txt"));
    vm->rightPanel()->setContent(PanelContent::Connections);
    for (int key : {5, 6})
        pressAndWait(*vm, key);
    EXPECT_TRUE(dialogs_.copyDialogs.isEmpty());
    // One warning for each of the two keys, and no copy dialog opened for either.
    ASSERT_EQ(dialogs_.messages.size(), 2);
    EXPECT_EQ(dialogs_.messages[0].title, QStringLiteral("Panel Shows a List"));
    EXPECT_EQ(dialogs_.messages[0].icon, MessageIcon::Warning);
    EXPECT_TRUE(dialogs_.messages[0].text.contains(QStringLiteral("FTP/SFTP"))) << dialogs_.messages[0].text.toStdString();
    EXPECT_FALSE(QFileInfo::exists(right() + QStringLiteral("/a.txt")));
}

TEST_F(MainWindowViewModelAttachTest, PastedLocalPathsAreCopiedAndNothingLeftAnswersFalse) {
    writeFile(root_.filePath(QStringLiteral("elsewhere/p.txt")), "pasted");
    auto vm = create();
    vm->parts().controllers->attachTransfers(&dialogs_, &dialogs_);
    // A path that does not exist leaves nothing to copy, so the result is false and no dialog
    // appears.
    EXPECT_FALSE(test::runTask(vm->pasteLocalPathsAsync({root_.filePath(QStringLiteral("missing"))},
                                                        vm->rightPanel())));
    EXPECT_TRUE(dialogs_.copyDialogs.isEmpty());
    EXPECT_TRUE(test::runTask(vm->pasteLocalPathsAsync({root_.filePath(QStringLiteral("elsewhere/p.txt"))},
                                                       vm->rightPanel())));
    EXPECT_EQ(readFile(right() + QStringLiteral("/p.txt")), QByteArray("pasted"));
    // The missing target panel is reported even though the path list is empty too.
    EXPECT_THROW(test::runTask(vm->pasteLocalPathsAsync({}, nullptr)), ArgumentNullException);
}
