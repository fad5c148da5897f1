#include "app/viewmodels/Command.h"
#include "app/viewmodels/CommandBarItem.h"
#include "app/viewmodels/CommandRegistry.h"
#include "app/viewmodels/FilePanelViewModel.h"
#include "app/viewmodels/MainWindowViewModel.h"
#include "app/viewmodels/MainWindowViewModelParts.h"
#include "app/viewmodels/RuntimeSettings.h"
#include "app/viewmodels/SettingsApplier.h"
#include "app/viewmodels/StartupRestore.h"
#include "app/viewmodels/WindowConfiguration.h"
#include "app/viewmodels/WindowPreferences.h"
#include "core/configuration/FileLock.h"
#include "core/configuration/SettingsStore.h"
#include "core/filesystems/LocalFileSystem.h"
#include "core/loc/ByteUnits.h"
#include "core/loc/Loc.h"
#include "core/shortcuts/ShortcutGesture.h"

#include "app/ShellTestApplication.h"
#include "support/BlockingFileSystem.h"
#include "support/LanguageScope.h"
#include "support/ManualDelayScheduler.h"
#include "support/PeerProcesses.h"
#include "support/QtWait.h"

#include <gtest/gtest.h>

#include "app/viewmodels/Task.h"
#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

using namespace qb;
using namespace std::chrono_literals;

namespace {

class MainWindowViewModelSettingsTest : public ::testing::Test {
protected:
    void SetUp() override {
        test::ensureShellTestApplication();
        ASSERT_TRUE(home_.isValid());
        ASSERT_TRUE(config_.isValid());
    }
    void TearDown() override { ByteUnits::setUseDecimal(false); }

    // The language as if the file named it; fromSystem: as if the file named none and the
    // window took the system's.
    std::unique_ptr<MainWindowViewModel>
    create(SettingsStore* store, const QString& language = QStringLiteral("en"), bool fromSystem = false) {
        Settings settings = Settings::defaults();
        settings.general.language = language;
        settings.hasExplicitLanguage = !fromSystem;
        auto vm = std::make_unique<MainWindowViewModel>(std::move(settings), store, scheduler_,
                                                        std::make_shared<LocalFileSystem>(), home_.path());
        QCoro::waitFor(vm->parts().startup->restoreAsync());
        return vm;
    }

    QString settingsFile() const { return store_.settingsPath(); }

    // Another process that holds the settings lock until the test lets it go.
    void holdLockElsewhere(QProcess& holder) {
        // flock runs sleep as its child: the whole group goes with the test.
        test::peer::confine(holder);
        holder.start(QStringLiteral("flock"), {QStringLiteral("-x"), store_.lockPath(),
                                               QStringLiteral("sleep"), QStringLiteral("600")});
        ASSERT_TRUE(holder.waitForStarted());
        QB_WAIT_TRUE(!FileLock::tryAcquire(store_.lockPath()).has_value(), 30000);
    }
    bool written() const { return QFileInfo::exists(settingsFile()); }

    test::LanguageScope language_{"en"};
    QTemporaryDir home_;
    QTemporaryDir config_;
    SettingsStore store_{config_.path()};
    std::shared_ptr<test::ManualDelayScheduler> scheduler_ = std::make_shared<test::ManualDelayScheduler>();
};

} // namespace

// Closing a window saves where its panels are. Before the start-up restore has brought
// them to the saved places they still stand where they started (home): that save keeps
// the saved places, or a window closed at once would make every later one start at home.
TEST_F(MainWindowViewModelSettingsTest, ASaveBeforeThePanelsReachTheirSavedPlacesKeepsThePlaces) {
    const QString left = config_.filePath(QStringLiteral("left"));
    const QString right = config_.filePath(QStringLiteral("right"));
    ASSERT_TRUE(QDir().mkpath(left));
    ASSERT_TRUE(QDir().mkpath(right));
    // The check of the left place waits until the test lets it go: the restore is running.
    auto fileSystem = std::make_shared<test::BlockingFileSystem>();
    fileSystem->hangPrefix = left;
    Settings settings = Settings::defaults();
    settings.general.language = QStringLiteral("en");
    settings.hasExplicitLanguage = true;
    settings.panels.leftPath = left;
    settings.panels.rightPath = right;
    auto vm = std::make_unique<MainWindowViewModel>(std::move(settings), &store_, scheduler_, fileSystem,
                                                    home_.path());
    auto restoring = vm->parts().startup->restoreAsync();
    QB_WAIT_TRUE(fileSystem->gate()->entered() > 0, 30000);
    ASSERT_EQ(vm->leftPanel()->path(), home_.path());
    vm->parts().runtimeSettings->saveRuntimeConfig();
    EXPECT_EQ(store_.load().panels.leftPath, left);
    EXPECT_EQ(store_.load().panels.rightPath, right);

    fileSystem->gate()->release();
    QCoro::waitFor(std::move(restoring));
    EXPECT_EQ(vm->leftPanel()->path(), left);
    EXPECT_EQ(vm->rightPanel()->path(), right);
    // Once there, a save remembers where the panels are.
    QCoro::waitFor(vm->rightPanel()->navigateToAsync(left));
    vm->parts().runtimeSettings->saveRuntimeConfig();
    EXPECT_EQ(store_.load().panels.rightPath, left);
}

// A saved place on a mount that does not answer: after the check's time limit the panel
// starts at home, listed, and says the place did not answer; the typed-path history
// offers it again, and the settings keep it until the user takes the panel elsewhere.
TEST_F(MainWindowViewModelSettingsTest, ASavedPlaceThatDoesNotAnswerIsKeptWhileThePanelStartsAtHome) {
    const QString left = config_.filePath(QStringLiteral("left"));
    const QString right = config_.filePath(QStringLiteral("right"));
    ASSERT_TRUE(QDir().mkpath(left));
    ASSERT_TRUE(QDir().mkpath(right));
    auto fileSystem = std::make_shared<test::BlockingFileSystem>();
    fileSystem->gate()->deaf = true;
    fileSystem->hangPrefix = left;
    Settings settings = Settings::defaults();
    settings.general.language = QStringLiteral("en");
    settings.hasExplicitLanguage = true;
    settings.panels.leftPath = left;
    settings.panels.rightPath = right;
    auto vm = std::make_unique<MainWindowViewModel>(std::move(settings), &store_, scheduler_, fileSystem,
                                                    home_.path());
    auto restoring = vm->parts().startup->restoreAsync();
    QB_WAIT_TRUE(fileSystem->gate()->entered() > 0, 30000);
    // The right panel, restored at the same time, answers well within its limit.
    QB_WAIT_TRUE(vm->rightPanel()->path() == right && vm->rightPanel()->listing().hasParent(), 30000);
    scheduler_->advance(StartupRestore::placeCheckLimit);
    QB_WAIT_TRUE(restoring.isReady(), 30000);
    QCoro::waitFor(std::move(restoring));

    FilePanelViewModel* panel = vm->leftPanel();
    EXPECT_EQ(panel->path(), home_.path());
    EXPECT_TRUE(panel->listing().hasParent()) << "home is listed, with its way up";
    EXPECT_EQ(vm->rightPanel()->path(), right);
    EXPECT_EQ(vm->statusText(),
              Loc::tr(QStringLiteral("status.start_folder_unreachable"), {{QStringLiteral("path"), left}}));
    EXPECT_TRUE(panel->pathHistory().contains(left)) << "the place is offered again";
    vm->parts().runtimeSettings->saveRuntimeConfig();
    EXPECT_EQ(store_.load().panels.leftPath, left);
    EXPECT_EQ(store_.load().panels.rightPath, right);
    // Refreshing the start folder is no choice of place; opening another one is.
    QCoro::waitFor(panel->refreshAsync());
    vm->parts().runtimeSettings->saveRuntimeConfig();
    EXPECT_EQ(store_.load().panels.leftPath, left);
    QCoro::waitFor(panel->navigateToAsync(right));
    vm->parts().runtimeSettings->saveRuntimeConfig();
    EXPECT_EQ(store_.load().panels.leftPath, right);

    // The held check ends before its folder goes.
    fileSystem->gate()->release();
    QB_WAIT_TRUE(fileSystem->gate()->entered() >= 2, 30000);
}

// The local disk where only listings of the held folder wait at the gate: its checks
// answer, as those of a folder with a million entries do, while its listing takes long.
class ListingBlockingFileSystem : public test::BlockingFileSystem {
public:
    bool exists(const QString& path, const CancellationToken& token) override {
        return LocalFileSystem::exists(path, token);
    }
    bool isDirectory(const QString& path, const CancellationToken& token) override {
        return LocalFileSystem::isDirectory(path, token);
    }
    FileEntry stat(const QString& path, const CancellationToken& token) override {
        return LocalFileSystem::stat(path, token);
    }
    std::optional<FileEntry> tryStat(const QString& path, const CancellationToken& token) override {
        return LocalFileSystem::tryStat(path, token);
    }
};

// Both panels are restored at once: a left start folder whose listing takes long does
// not hold the right one back.
TEST_F(MainWindowViewModelSettingsTest, TheRightStartFolderIsShownWhileTheLeftOneIsStillListed) {
    const QString left = config_.filePath(QStringLiteral("left"));
    const QString right = config_.filePath(QStringLiteral("right"));
    ASSERT_TRUE(QDir().mkpath(left));
    ASSERT_TRUE(QDir().mkpath(right + QStringLiteral("/inside")));
    auto fileSystem = std::make_shared<ListingBlockingFileSystem>();
    fileSystem->hangPrefix = left;
    Settings settings = Settings::defaults();
    settings.general.language = QStringLiteral("en");
    settings.hasExplicitLanguage = true;
    settings.panels.leftPath = left;
    settings.panels.rightPath = right;
    auto vm = std::make_unique<MainWindowViewModel>(std::move(settings), &store_, scheduler_, fileSystem,
                                                    home_.path());
    auto restoring = vm->parts().startup->restoreAsync();
    QB_WAIT_TRUE(fileSystem->gate()->entered() > 0, 30000);
    QB_WAIT_TRUE(vm->rightPanel()->path() == right && vm->rightPanel()->listing().entryCount() == 1, 30000);
    EXPECT_EQ(fileSystem->gate()->entered(), 1) << "the left listing is still held";
    EXPECT_FALSE(restoring.isReady());
    fileSystem->gate()->release();
    QCoro::waitFor(std::move(restoring));
    EXPECT_EQ(vm->leftPanel()->path(), left);
}

// Escape or the refresh key while the start folder is still being listed is no choice
// of another place: the start folder stays configured. Escape leaves the wait (the
// panel shows home); the refresh lists the start folder.
TEST_F(MainWindowViewModelSettingsTest, AKeyWhileTheStartFolderLoadsKeepsItConfigured) {
    struct Case {
        const char* name;
        bool escape;
        bool leftAtHome;
    };
    for (const Case& c : {Case{"Escape", true, true}, Case{"refresh", false, false}}) {
        SCOPED_TRACE(c.name);
        QTemporaryDir config;
        SettingsStore store(config.path());
        const QString left = config.filePath(QStringLiteral("left"));
        const QString right = config.filePath(QStringLiteral("right"));
        ASSERT_TRUE(QDir().mkpath(left + QStringLiteral("/inside")));
        ASSERT_TRUE(QDir().mkpath(right));
        auto fileSystem = std::make_shared<ListingBlockingFileSystem>();
        fileSystem->hangPrefix = left;
        Settings settings = Settings::defaults();
        settings.general.language = QStringLiteral("en");
        settings.hasExplicitLanguage = true;
        settings.panels.leftPath = left;
        settings.panels.rightPath = right;
        auto vm = std::make_unique<MainWindowViewModel>(std::move(settings), &store, scheduler_, fileSystem,
                                                        home_.path());
        auto restoring = vm->parts().startup->restoreAsync();
        QB_WAIT_TRUE(fileSystem->gate()->entered() > 0, 30000);
        FilePanelViewModel* panel = vm->leftPanel();
        if (c.escape) {
            ASSERT_TRUE(panel->leaveLoading());
        } else {
            vm->commands().command(QStringLiteral("refresh"))->execute();
            fileSystem->gate()->release();
        }
        QB_WAIT_TRUE(restoring.isReady(), 30000);
        QCoro::waitFor(std::move(restoring));
        EXPECT_TRUE(QTest::qWaitFor([&] { return panel->listing().hasParent(); }, 30000))
            << "the panel shows a folder";
        EXPECT_EQ(panel->path(), c.leftAtHome ? home_.path() : left);
        if (c.escape)
            EXPECT_TRUE(panel->pathHistory().contains(left)) << "the start folder is offered again";
        else
            EXPECT_EQ(panel->listing().entryCount(), 1);
        vm->parts().runtimeSettings->saveRuntimeConfig();
        EXPECT_EQ(store.load().panels.leftPath, left);
        EXPECT_EQ(store.load().panels.rightPath, right);
        // Another folder opened is the user's choice.
        QCoro::waitFor(panel->navigateToAsync(right));
        vm->parts().runtimeSettings->saveRuntimeConfig();
        EXPECT_EQ(store.load().panels.leftPath, right);
        fileSystem->gate()->release();
        QB_WAIT_TRUE(!panel->hasPendingReads(), 30000);
    }
}

TEST_F(MainWindowViewModelSettingsTest, ThreeSplitterMovesWithinATenthOfASecondWriteOnce) {
    auto vm = create(&store_);
    ASSERT_FALSE(written());
    vm->updateSplitterSizes({300, 700});
    scheduler_->advance(40ms);
    vm->updateSplitterSizes({310, 690});
    scheduler_->advance(40ms);
    vm->updateSplitterSizes({320, 680});
    // Each move restarted the wait: nothing is written until 0.25 s after the last.
    scheduler_->advance(249ms);
    EXPECT_FALSE(written());
    scheduler_->advance(1ms);
    QB_WAIT_TRUE(written(), 30000);
    EXPECT_EQ(store_.load().panels.splitterSizes, (QList<int>{320, 680}));
    EXPECT_EQ(scheduler_->pendingCount(), 0u);
}

// The window's saves after a folder change, a hidden-files toggle and new shortcuts run
// on a worker: while another process holds the settings lock each call returns at once
// (a save on the UI thread would wait there for the lock, up to 30 s, and then give up),
// and once the lock is free every write lands, in the order asked, the close's last.
TEST_F(MainWindowViewModelSettingsTest, ASettingsLockHeldElsewhereHoldsNoSaveOfTheWindowAndLosesNone) {
    const QString first = config_.filePath(QStringLiteral("first"));
    const QString second = config_.filePath(QStringLiteral("second"));
    const QString third = config_.filePath(QStringLiteral("third"));
    for (const QString& folder : {first, second, third})
        ASSERT_TRUE(QDir().mkpath(folder));
    auto vm = create(&store_);
    QProcess holder;
    holdLockElsewhere(holder);
    test::peer::ConfinedStop stopHolder(holder, 1000);

    QCoro::waitFor(vm->leftPanel()->navigateToAsync(first));
    scheduler_->advance(WindowConfiguration::saveDebounce);
    const bool hiddenShown = !vm->parts().preferences->showHiddenFiles();
    vm->setShowHiddenFiles(hiddenShown);
    ShortcutMap shortcuts = vm->shortcutMap().clone();
    shortcuts.set(QStringLiteral("copy"), ShortcutGesture::tryParse(QStringLiteral("F6")));
    vm->applyKeyboardShortcuts(shortcuts);
    QCoro::waitFor(vm->leftPanel()->navigateToAsync(second));
    scheduler_->advance(WindowConfiguration::saveDebounce);
    ASSERT_EQ(holder.state(), QProcess::Running);
    EXPECT_FALSE(written()) << "nothing can be written while the lock is held elsewhere";

    test::peer::stopConfined(holder, 1000);
    QB_WAIT_TRUE(written() && store_.load().panels.leftPath == second, 30000);
    Settings saved = store_.load();
    EXPECT_EQ(saved.general.showHiddenFiles, hiddenShown);
    EXPECT_EQ(saved.shortcuts.gestures.value(QStringLiteral("copy")), QStringLiteral("F6"));
    // The window takes the last write's result back on its own turn, after the file has it.
    QB_WAIT_EQ(vm->settings().panels.leftPath, second, 30000);

    // A save still waiting for the lock when the window closes is followed by the close's.
    QProcess again;
    holdLockElsewhere(again);
    test::peer::ConfinedStop stopAgain(again, 1000);
    QCoro::waitFor(vm->leftPanel()->navigateToAsync(third));
    scheduler_->advance(WindowConfiguration::saveDebounce);
    vm->updateSplitterSizes({300, 700});
    vm->parts().runtimeSettings->saveRuntimeConfigOnClose();
    vm->dispose();
    vm.reset();
    test::peer::stopConfined(again, 1000);
    QB_WAIT_TRUE(store_.load().panels.splitterSizes == (QList<int>{300, 700}), 30000);
    EXPECT_EQ(store_.load().panels.leftPath, third);
}

// A closed window whose last save still waits for the settings lock leaves that write
// running on after it; a store that goes meanwhile (the end of a program or of a test)
// lets it finish first instead of leaving it a store that is gone.
TEST_F(MainWindowViewModelSettingsTest, AStoreThatGoesLetsAClosedWindowsLastWriteFinishFirst) {
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    auto store = std::make_unique<SettingsStore>(folder.path());
    auto vm = create(store.get());
    // Another process holds the lock for a second and a half, longer than a closing
    // window waits, shorter than the process end's grace.
    QProcess holder;
    test::peer::confine(holder);
    holder.start(QStringLiteral("flock"),
                 {QStringLiteral("-x"), store->lockPath(), QStringLiteral("sleep"), QStringLiteral("1.5")});
    ASSERT_TRUE(holder.waitForStarted());
    test::peer::ConfinedStop stopHolder(holder, 1000);
    QB_WAIT_TRUE(!FileLock::tryAcquire(store->lockPath()).has_value(), 30000);

    vm->updateSplitterSizes({310, 690});
    vm->parts().runtimeSettings->saveRuntimeConfigOnClose();
    vm->dispose();
    vm.reset();
    ASSERT_EQ(holder.state(), QProcess::Running) << "the lock was let go before the window had closed";
    const QString path = store->settingsPath();
    store.reset();
    ASSERT_TRUE(QFileInfo::exists(path)) << "the store went before the closed window's write";
    EXPECT_EQ(SettingsStore(folder.path()).load().panels.splitterSizes, (QList<int>{310, 690}));
}

// A settings.toml that does not parse is never written over, so nothing the user changes
// sticks: the status line says so once in the run, naming the file and the line.
TEST_F(MainWindowViewModelSettingsTest, AMalformedSettingsFileIsNamedOnceOnTheStatusLine) {
    QFile file(settingsFile());
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    const QByteArray broken = "[general]\nlanguage = \"en\"\n[panels\nleft_path = \"/tmp\"\n";
    file.write(broken);
    file.close();
    auto vm = create(&store_);
    auto other = create(&store_);
    const QString told =
        Loc::tr(QStringLiteral("status.settings_file_malformed"),
                {{QStringLiteral("path"), settingsFile()}, {QStringLiteral("line"), QStringLiteral("3")}});
    ASSERT_TRUE(told.contains(settingsFile()));

    QSignalSpy merged(vm->parts().configuration, &WindowConfiguration::merged);
    const bool shown = vm->parts().preferences->showHiddenFiles();
    vm->setShowHiddenFiles(!shown);
    QB_WAIT_EQ(vm->statusText(), told, 30000);
    vm->clearStatus();
    // Later refusals, in this window or another, say nothing more.
    const int taken = int(merged.count());
    vm->setShowHiddenFiles(shown);
    QB_WAIT_TRUE(merged.count() > taken, 30000);
    other->parts().runtimeSettings->saveRuntimeConfig();
    EXPECT_EQ(vm->statusText(), QString());
    EXPECT_EQ(other->statusText(), QString());
    QFile after(settingsFile());
    ASSERT_TRUE(after.open(QIODevice::ReadOnly));
    EXPECT_EQ(after.readAll(), broken);
}

TEST_F(MainWindowViewModelSettingsTest, ChoosingTheActiveLanguageSavesNothingButAnnouncesItAgain) {
    auto vm = create(&store_);
    QSignalSpy announced(vm.get()->parts().preferences, &WindowPreferences::languageChanged);
    vm->parts().runtimeSettings->changeLanguage(QStringLiteral(" EN "));
    EXPECT_EQ(announced.count(), 1);
    EXPECT_FALSE(written());
    EXPECT_EQ(Loc::instance().language(), QStringLiteral("en"));

    vm->parts().runtimeSettings->changeLanguage(QStringLiteral("de"));
    EXPECT_EQ(Loc::instance().language(), QStringLiteral("de"));
    ASSERT_TRUE(written());
    EXPECT_EQ(store_.load().general.language, QStringLiteral("de"));
}

TEST_F(MainWindowViewModelSettingsTest, ALanguageFromTheSystemIsStoredOnlyOnceTheUserPicksOne) {
    auto vm = create(&store_, QStringLiteral("de"), true);
    EXPECT_EQ(Loc::instance().language(), QStringLiteral("de"));
    vm->parts().runtimeSettings->saveRuntimeConfig();
    ASSERT_TRUE(written());
    EXPECT_FALSE(store_.load().hasExplicitLanguage);
    EXPECT_EQ(Loc::instance().language(), QStringLiteral("de"));
    EXPECT_EQ(vm->settings().general.language, QStringLiteral("de"));

    // Picking the language already shown makes it the user's: the next save names it.
    vm->commands().command(QStringLiteral("change_language"))->execute(QStringLiteral("de"));
    vm->parts().runtimeSettings->saveRuntimeConfig();
    EXPECT_TRUE(store_.load().hasExplicitLanguage);
    EXPECT_EQ(store_.load().general.language, QStringLiteral("de"));

    auto other = create(&store_, QStringLiteral("fr"), true);
    other->commands().command(QStringLiteral("change_language"))->execute(QStringLiteral("pl"));
    EXPECT_EQ(store_.load().general.language, QStringLiteral("pl"));
}

// The language is the process's: the last one chosen in any window is the one every
// window shows, offers in its settings and stores, whichever window saves next.
TEST_F(MainWindowViewModelSettingsTest, ALanguageChangeRetextsBothWindowsAndEitherStoresTheLastChoice) {
    auto first = create(&store_);
    auto second = create(&store_);
    CommandBarItem* firstCopy = first->commandBar()[4];
    const QString englishCopy = firstCopy->text();
    Command* secondChoice = second->commands().command(QStringLiteral("change_language"));
    Command* firstChoice = first->commands().command(QStringLiteral("change_language"));

    secondChoice->execute(QStringLiteral("de"));
    EXPECT_NE(firstCopy->text(), englishCopy);
    EXPECT_TRUE(firstCopy->text().endsWith(Loc::tr(QStringLiteral("command.copy"))));
    EXPECT_EQ(store_.load().general.language, QStringLiteral("de"));
    EXPECT_EQ(first->settings().general.language, QStringLiteral("de")) << "what its settings dialog shows";

    // The first window's next save (a folder entered) keeps the choice made in the other.
    QCoro::waitFor(first->leftPanel()->navigateToAsync(config_.path()));
    first->parts().runtimeSettings->saveRuntimeConfig();
    EXPECT_EQ(store_.load().general.language, QStringLiteral("de"));

    // English picked in the first window is a change, stored at once; the other window's
    // last save on closing keeps it.
    firstChoice->execute(QStringLiteral("en"));
    EXPECT_EQ(Loc::instance().language(), QStringLiteral("en"));
    EXPECT_EQ(firstCopy->text(), englishCopy);
    EXPECT_EQ(store_.load().general.language, QStringLiteral("en"));
    second->parts().runtimeSettings->saveRuntimeConfigOnClose();
    second->dispose();
    EXPECT_EQ(store_.load().general.language, QStringLiteral("en"));
}

TEST_F(MainWindowViewModelSettingsTest,
       ApplyingOnlyANewThemeSavesTheRuntimeAndSyncSectionsAndKeepsThePanels) {
    auto vm = create(&store_);
    vm->leftPanel()->applySort(PanelColumn::Size, true, false);
    QSignalSpy theme(vm.get()->parts().preferences, &WindowPreferences::themeChanged);
    Settings accepted = vm->settings();
    accepted.general.theme = QStringLiteral(" Dark ");
    accepted.sync.shareFiles = true;
    QCoro::waitFor(vm->applySettingsAsync(accepted));

    EXPECT_EQ(vm->parts().preferences->theme(), QStringLiteral("dark"));
    EXPECT_EQ(theme.count(), 1);
    // The left panel's own sort stays: the default sort did not change.
    EXPECT_EQ(vm->leftPanel()->sortColumn(), PanelColumn::Size);
    const Settings saved = store_.load();
    EXPECT_EQ(saved.general.theme, QStringLiteral("dark"));
    EXPECT_TRUE(saved.sync.shareFiles);
    EXPECT_EQ(saved.panels.leftPath, vm->leftPanel()->path());

    // A changed default sort does reach the panel.
    Settings resorted = vm->settings();
    resorted.panels.leftDefaultSortColumn = QStringLiteral("modified");
    resorted.panels.leftDefaultSortOrder = QStringLiteral("desc");
    QCoro::waitFor(vm->applySettingsAsync(resorted));
    EXPECT_EQ(vm->leftPanel()->sortColumn(), PanelColumn::Modified);
    EXPECT_TRUE(vm->leftPanel()->sortDescending());
    EXPECT_EQ(Loc::instance().language(), QStringLiteral("en"));
}

TEST_F(MainWindowViewModelSettingsTest, HistoryLimitsAreClampedAndTheUnitBaseRetextsSizes) {
    auto vm = create(nullptr);
    struct Case {
        int limit;
        int applied;
    } cases[] = {{2, 5}, {500, 100}, {30, 30}};
    for (const Case& c : cases) {
        Settings accepted = vm->settings();
        accepted.general.directoryHistoryLimit = c.limit;
        QCoro::waitFor(vm->applySettingsAsync(accepted));
        EXPECT_EQ(vm->leftPanel()->directoryHistoryLimit(), c.applied) << c.limit;
        EXPECT_EQ(vm->rightPanel()->directoryHistoryLimit(), c.applied) << c.limit;
    }
    Settings decimal = vm->settings();
    decimal.general.sizeUnitBase = QStringLiteral("decimal");
    QCoro::waitFor(vm->applySettingsAsync(decimal));
    EXPECT_TRUE(ByteUnits::useDecimal());
}

TEST_F(MainWindowViewModelSettingsTest, ThemesOutsideLightAndDarkFollowTheSystem) {
    const struct {
        const char* text;
        const char* theme;
    } cases[] = {{"light", "light"}, {" DARK", "dark"}, {"", "system"}, {"blue", "system"}};
    for (const auto& c : cases)
        EXPECT_EQ(SettingsApplier::normalizeTheme(QString::fromLatin1(c.text)), QString::fromLatin1(c.theme))
            << c.text;
}

TEST_F(MainWindowViewModelSettingsTest, HiddenFilesFromTheSettingsReachBothPanelsWithoutASaveOfTheirOwn) {
    auto vm = create(nullptr);
    Settings accepted = vm->settings();
    accepted.general.showHiddenFiles = true;
    QCoro::waitFor(vm->applySettingsAsync(accepted));
    EXPECT_TRUE(vm->parts().preferences->showHiddenFiles());
    EXPECT_TRUE(vm->leftPanel()->showHiddenFiles());
    EXPECT_TRUE(vm->rightPanel()->showHiddenFiles());
    EXPECT_TRUE(vm->settings().general.showHiddenFiles);
}

TEST_F(MainWindowViewModelSettingsTest, WithoutAStoreTheSyncSectionChangesInMemoryOnly) {
    auto vm = create(nullptr);
    vm->parts().runtimeSettings->updateSyncSection([](SyncSettings& sync) { sync.shareFiles = true; });
    EXPECT_TRUE(vm->settings().sync.shareFiles);
    EXPECT_TRUE(QDir(config_.path()).isEmpty());
}
