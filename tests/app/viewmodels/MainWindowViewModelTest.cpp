/*
 * Checks the main window view model through its public face and some of its parts: status text and
 * title, the active panel, splitter sizes, startup paths, function keys and the context menu. A
 * separate test covers how a new window gets its language from the settings file or the system.
 * Windows come from create(), with a temporary home and a scheduler whose clock moves when a test
 * calls advance(), so delays are exact and cost no real time. Work handed to a worker is outside
 * that clock and has to be waited for.
 */
#include "app/viewmodels/MainWindowViewModel.h"
#include "app/AppInfo.h"
#include "app/WindowController.h"
#include "app/viewmodels/Command.h"
#include "app/viewmodels/CommandBarItem.h"
#include "app/viewmodels/CommandRegistry.h"
#include "app/viewmodels/EntryContextMenuBuilder.h"
#include "app/viewmodels/FilePanelViewModel.h"
#include "app/viewmodels/MainWindowViewModelParts.h"
#include "app/viewmodels/PanelPlaces.h"
#include "app/viewmodels/StartupRestore.h"
#include "app/viewmodels/WindowConfiguration.h"
#include "core/Exception.h"
#include "core/configuration/SettingsStore.h"
#include "core/filesystems/LocalFileSystem.h"
#include "core/loc/Loc.h"

#include "app/ShellTestApplication.h"
#include "app/TaskRunner.h"
#include "support/LanguageScope.h"
#include "support/ManualDelayScheduler.h"
#include "support/QtWait.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include "app/viewmodels/Task.h"

using namespace qb;
using namespace std::chrono_literals;

namespace {

class MainWindowViewModelTest : public ::testing::Test {
protected:
    void SetUp() override {
        test::ensureShellTestApplication();
        ASSERT_TRUE(home_.isValid());
    }

    // Windows made by one test share the fixture's scheduler, so advance() drives the timers of
    // them all. The store may be null; the splitter test passes one because it reads the saved
    // sizes back.
    std::unique_ptr<MainWindowViewModel> create(SettingsStore* store = nullptr) {
        Settings settings = Settings::defaults();
        settings.general.language = QStringLiteral("en");
        return std::make_unique<MainWindowViewModel>(std::move(settings), store, scheduler_,
                                                     std::make_shared<LocalFileSystem>(), home_.path());
    }

    // The title while no status is shown. A status text is appended to it after a dash.
    QString baseTitle() const { return AppInfo::name() + QLatin1Char(' ') + AppInfo::version(); }

    test::LanguageScope language_{"en"};
    QTemporaryDir home_;
    std::shared_ptr<test::ManualDelayScheduler> scheduler_ = std::make_shared<test::ManualDelayScheduler>();
};

} // namespace

TEST_F(MainWindowViewModelTest, ANewerTextOutlivesTheClearingOfAnOlderOne) {
    auto vm = create();
    vm->showStatus(QStringLiteral("first"), 3);
    scheduler_->advance(1s);
    // Zero seconds means the text stays. The first text was due to be cleared at 3 s; the clock
    // goes from 1 s to 11 s, past that point, and must not take the second text with it.
    vm->showStatus(QStringLiteral("second"), 0);
    scheduler_->advance(10s);
    EXPECT_EQ(vm->statusText(), QStringLiteral("second"));
    EXPECT_EQ(vm->title(), baseTitle() + QStringLiteral(" \u2014 second"));
}

TEST_F(MainWindowViewModelTest, ClearingThenANewTextKeepsTheNewTextForItsOwnTime) {
    auto vm = create();
    vm->showStatus(QStringLiteral("first"), 2);
    vm->clearStatus();
    EXPECT_EQ(vm->title(), baseTitle());
    vm->showStatus(QStringLiteral("third"), 5);
    // This passes the 2 s at which the first text would have been cleared. The third text has its
    // own 5 s: it is still there at 4.9 s and gone once the next 100 ms make the time full.
    scheduler_->advance(4900ms);
    EXPECT_EQ(vm->statusText(), QStringLiteral("third"));
    scheduler_->advance(100ms);
    EXPECT_EQ(vm->statusText(), QString());
    EXPECT_EQ(vm->title(), baseTitle());
}

TEST_F(MainWindowViewModelTest, StatusArgumentsAreChecked) {
    auto vm = create();
    // QString() is a null string and counts as a missing argument.
    EXPECT_THROW(vm->showStatus(QString(), 1), ArgumentNullException);
    try {
        vm->showStatus(QStringLiteral("x"), -1);
        // Reached if nothing was thrown. The try block is used instead of EXPECT_THROW so that the
        // parameter name can be checked too.
        FAIL() << "negative seconds accepted";
    } catch (const ArgumentOutOfRangeException& error) {
        EXPECT_EQ(error.paramName(), QStringLiteral("seconds"));
    }
    // The spy starts after the window is built, so it counts just the change made by showStatus; a
    // clearing during the next hour would make it two.
    QSignalSpy titles(vm.get(), &MainWindowViewModel::titleChanged);
    vm->showStatus(QStringLiteral("kept"), 0);
    scheduler_->advance(1h);
    EXPECT_EQ(vm->statusText(), QStringLiteral("kept"));
    EXPECT_EQ(titles.count(), 1);
}

TEST_F(MainWindowViewModelTest, SetActiveRefusesAPanelOfAnotherWindow) {
    auto vm = create();
    auto other = create();
    try {
        // Both windows have a left panel on the same home, so the refusal must rest on which
        // window owns the panel, not on its path.
        vm->setActive(other->leftPanel());
        FAIL() << "a foreign panel was accepted";
    } catch (const ArgumentException& error) {
        EXPECT_EQ(error.paramName(), QStringLiteral("panel"));
        // The message is compared as fixed text and does not follow the English language set by
        // the fixture.
        EXPECT_EQ(error.message(), QStringLiteral("Panel nie należy do tego okna."));
    }
    EXPECT_THROW(vm->setActive(nullptr), ArgumentNullException);
    EXPECT_EQ(vm->activePanel(), vm->leftPanel());

    // Drops the flag behind the window's back. setActive must set it again even though this panel
    // is already the active one, so it may not return early on an unchanged panel.
    vm->leftPanel()->setIsActive(false);
    vm->setActive(vm->leftPanel());
    EXPECT_TRUE(vm->leftPanel()->isActive());
}

TEST_F(MainWindowViewModelTest, SwitchingPanelsAsksOnceForTheNewPanelsFocus) {
    auto vm = create();
    QSignalSpy focus(vm.get(), &MainWindowViewModel::panelFocusRequested);
    vm->commands().command(QStringLiteral("switch_panel"))->execute();
    ASSERT_EQ(focus.count(), 1);
    // The signal carries the index of the panel to focus, 1 for the right one.
    EXPECT_EQ(focus.at(0).at(0).toInt(), 1);
    EXPECT_EQ(vm->activePanel(), vm->rightPanel());
    EXPECT_FALSE(vm->leftPanel()->isActive());
    EXPECT_TRUE(vm->rightPanel()->isActive());
}

TEST_F(MainWindowViewModelTest, PlaceNames) {
    // A trailing separator is ignored, so /home/user/Documents/ gives Documents. Backslashes split
    // a path as well, and the root, which has no last part, is its own name.
    const struct {
        const char* path;
        const char* name;
    } cases[] = {{"/", "/"}, {"/home/user/Documents/", "Documents"}, {"C:\\Users\\me", "me"}, {"/a/b", "b"}};
    for (const auto& c : cases)
        EXPECT_EQ(PanelPlaces::placeName(QString::fromUtf8(c.path)), QString::fromUtf8(c.name)) << c.path;
}

TEST_F(MainWindowViewModelTest, SplitterSizesScheduleASaveOnlyWhenTheyChange) {
    // The directory and the store are declared before the window, so they outlive it.
    QTemporaryDir config;
    SettingsStore store(config.path());
    auto vm = create(&store);
    // A new window may already have delayed work waiting, so the counts below are relative to this
    // one.
    const std::size_t pending = scheduler_->pendingCount();
    vm->updateSplitterSizes({});
    // In a window started from default settings neither an empty list nor 500/500 schedules a
    // save; 300/700 adds exactly one.
    vm->updateSplitterSizes({500, 500});
    EXPECT_EQ(scheduler_->pendingCount(), pending);
    vm->updateSplitterSizes({300, 700});
    EXPECT_EQ(scheduler_->pendingCount(), pending + 1);
    // Moves the clock to the moment the delayed save is due.
    scheduler_->advance(WindowConfiguration::saveDebounce);
    // Saved by a worker.
    QB_WAIT_EQ(store.load().panels.splitterSizes, (QList<int>{300, 700}), 30000);
}

TEST_F(MainWindowViewModelTest, StartupPathsFallBackToHome) {
    ASSERT_TRUE(QDir(home_.path()).mkpath(QStringLiteral("Documents")));
    QFile file(home_.filePath(QStringLiteral("note.txt")));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.close();
    auto vm = create();
    // A saved path is used if it names an existing directory, with ~ standing for the window's
    // home. A file, blanks, a null string and a missing directory all give the home itself.
    const struct {
        QString saved;
        QString expected;
    } cases[] = {
        {QStringLiteral("~/Documents"), home_.filePath(QStringLiteral("Documents"))},
        {file.fileName(), home_.path()},
        {QStringLiteral("   "), home_.path()},
        {QString(), home_.path()},
        {home_.filePath(QStringLiteral("missing")), home_.path()},
    };
    for (const auto& c : cases)
        EXPECT_EQ(test::runTask(vm->parts().startup->resolveLocalPathAsync(c.saved)), c.expected)
            << c.saved.toStdString();
}

TEST_F(MainWindowViewModelTest, CommandBarReadsF1ToF10) {
    auto vm = create();
    ASSERT_EQ(vm->commandBar().size(), 10);
    EXPECT_EQ(vm->commandBar().first()->text(), QStringLiteral("F1 Help"));
    EXPECT_EQ(vm->commandBar().last()->text(), QStringLiteral("F10 Exit"));
    QSignalSpy close(vm.get(), &MainWindowViewModel::closeRequested);
    // Keys count from 1, so 0 and 11 lie just outside the bar and do nothing, while 10 runs its
    // last item.
    vm->onFunctionKey(11);
    vm->onFunctionKey(0);
    EXPECT_EQ(close.count(), 0);
    vm->onFunctionKey(10);
    EXPECT_EQ(close.count(), 1);
}

TEST(WindowControllerSettingsTest, LanguageComesFromTheFileOrTheSystem) {
    QTemporaryDir config;
    SettingsStore store(config.path());
    // Truncates, so nothing of the previous case's file remains.
    auto write = [&](const QByteArray& text) {
        QFile file(store.settingsPath());
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(text);
    };
    // A language in the file wins. Otherwise the system list decides, by language without region:
    // de-AT gives de, and a list with no supported language gives en. A file that cannot be parsed
    // counts as having no language, so fr-CA still gives fr.
    const struct {
        const char* name;
        QByteArray file; // null: no file at all
        QStringList system;
        const char* expected;
    } cases[] = {
        {"first start, de-DE", QByteArray(), {"de-DE", "de"}, "de"},
        {"first start, zh-CN", QByteArray(), {"zh-CN", "zh-Hans-CN"}, "en"},
        {"no language, de-AT", "[general]\nshow_hidden_files = false\n", {"de-AT", "en-US"}, "de"},
        {"no language, all unsupported", "[general]\n", {"xx", "yy_ZZ"}, "en"},
        {"explicit pl", "[general]\nlanguage = \"pl\"\n", {"de-AT"}, "pl"},
        {"malformed file", "[general\nlanguage = ", {"fr-CA"}, "fr"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // isNull tells a missing file from an empty one. Removing a file that is not there fails
        // without harm.
        if (c.file.isNull())
            QFile::remove(store.settingsPath());
        else
            write(c.file);
        const QStringList system = c.system;
        Settings settings = WindowController::settingsForNewWindow(&store, [system] { return system; });
        EXPECT_EQ(settings.general.language, QString::fromLatin1(c.expected));
    }
    // With an unreadable file and no function to ask for the system languages, the general
    // defaults remain.
    write("[general\n");
    EXPECT_EQ(WindowController::settingsForNewWindow(&store, {}).general, Settings::defaults().general);
    EXPECT_THROW(WindowController::loadSettings(nullptr), ArgumentNullException);
}

TEST_F(MainWindowViewModelTest, ContextMenuOrderForAFolderAFileAndTheBackground) {
    auto vm = create();
    // Neither entry exists on disk; the menu has to be built from these fields alone.
    FileEntry folder;
    folder.name = QStringLiteral("docs");
    folder.path = home_.filePath(QStringLiteral("docs"));
    folder.fileType = FileType::Directory;
    FileEntry file;
    file.name = QStringLiteral("a.txt");
    file.path = home_.filePath(QStringLiteral("a.txt"));
    // The part shared by folders and files, with a dash for a separator. A folder gets open before
    // it and properties after it; a file gets view and edit before it and nothing after.
    const QStringList common{"context.statistics", "context.copy_link", "context.compress", "context.burn_disc", "-",
                             "context.copy",       "context.move",      "context.rename",   "-",
                             "context.new_text_file", "context.new_folder", "context.paste_clipboard", "-",
                             "context.delete",     "-",                 "context.refresh"};
    const struct {
        const char* name;
        std::optional<FileEntry> entry;
        QStringList keys;
    } cases[] = {
        {"local folder", folder, QStringList{"context.open", "-"} + common + QStringList{"-", "context.properties"}},
        {"local file", file, QStringList{"context.view", "context.edit", "-"} + common},
        {"background",
         std::nullopt,
         {"context.new_text_file", "context.new_folder", "context.paste_clipboard", "-", "context.statistics_directory",
          "-", "context.refresh", "-", "context.properties_directory"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QList<ContextMenuItem> items =
            test::runTask(vm->parts().contextMenu->buildAsync(vm->leftPanel(), c.entry));
        QStringList labels;
        for (const ContextMenuItem& item : items)
            labels.append(item.isSeparator() ? QStringLiteral("-") : item.label());
        QStringList expected;
        // The keys are translated the same way as the labels, so the test checks order and choice
        // of items, not wording.
        for (const QString& key : c.keys)
            expected.append(key == QLatin1String("-") ? key : Loc::tr(key));
        EXPECT_EQ(labels, expected);
    }
    EXPECT_THROW(test::runTask(vm->parts().contextMenu->buildAsync(nullptr, std::nullopt)),
                 ArgumentNullException);

    const QList<ContextMenuItem> background =
        test::runTask(vm->parts().contextMenu->buildAsync(vm->leftPanel(), std::nullopt));
    // New text file, of an editor this window never attached: nothing opens, nothing is said.
    background.first().action()();
    EXPECT_EQ(vm->statusText(), QString());
}
