/*
 * Checks the ways a panel changes its place or reacts to a change there: renaming, swapping,
 * synchronizing, refreshing, favourites, shares, drives and typed paths. The fixture creates a
 * window over a temporary home folder and records the messages it asks to show. A test usually
 * sets the panels up, runs a task of one of the window's parts to its end, then compares paths,
 * cursor, status text and messages. Memory and blocking file systems stand in where an error or a
 * delay must come at a known moment.
 */
#include "app/viewmodels/FavoritePlaces.h"
#include "app/viewmodels/FilePanelViewModel.h"
#include "app/viewmodels/MainWindowViewModel.h"
#include "app/viewmodels/MainWindowViewModelParts.h"
#include "app/viewmodels/NetworkShares.h"
#include "app/viewmodels/PanelNavigation.h"
#include "app/viewmodels/PanelPlaces.h"
#include "core/configuration/DirectoryMarks.h"
#include "core/configuration/SettingsStore.h"
#include "core/filesystems/FileSystemException.h"
#include "core/filesystems/LocalFileSystem.h"
#include "core/loc/Loc.h"
#include "core/mounts/NetworkMountMemory.h"
#include "core/platform/INetworkMounter.h"

#include "app/ShellTestApplication.h"
#include "app/viewmodels/PanelTestSupport.h"
#include "support/BlockingFileSystem.h"
#include "support/LanguageScope.h"
#include "support/ManualDelayScheduler.h"
#include "support/MemoryFileSystem.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>

#include <atomic>
#include <unistd.h>

using namespace qb;

namespace {

// The empty last field is the connection name, which is filled in for favourites of type Ftp.
FavoriteLocation localFavorite(const QString& name, const QString& path) {
    return FavoriteLocation{name, path, FavoriteLocationType::Local, QString()};
}

// Expected texts go through the same lookup as the window's own, so rewording a translation does
// not break these tests.
QString tr(const char* key, const LocArgs& args = {}) {
    return Loc::tr(QString::fromLatin1(key), args);
}

// Nothing is opened here beyond the home folder; each test calls create itself, because some need
// their own store, settings or file system first.
class NavigationTest : public ::testing::Test {
protected:
    void SetUp() override {
        test::ensureShellTestApplication();
        ASSERT_TRUE(root_.isValid());
        home_ = root_.filePath(QStringLiteral("home"));
        ASSERT_TRUE(QDir().mkpath(home_));
    }

    // Builds the window and attaches the message spy before any action, so no message is missed. A
    // later call replaces the spy, so messages() speaks of the newest window.
    std::unique_ptr<MainWindowViewModel> create(SettingsStore* store = nullptr,
                                                Settings settings = Settings::defaults()) {
        settings.general.language = QStringLiteral("en");
        // Downloads and Desktop are named but not created. The test for missing folders relies on
        // that.
        const StandardDirectories standard{home_, home_ + QStringLiteral("/Downloads"),
                                           home_ + QStringLiteral("/Desktop")};
        auto vm = std::make_unique<MainWindowViewModel>(std::move(settings), store, scheduler_, local_, home_,
                                                        standard);
        messages_ = std::make_unique<QSignalSpy>(vm.get(), &MainWindowViewModel::messageRequested);
        return vm;
    }

    // Creates missing parents too and accepts an existing folder, so tests may name nested paths
    // in any order.
    QString makeDirectory(const QString& relative) {
        const QString path = root_.filePath(relative);
        EXPECT_TRUE(QDir().mkpath(path));
        return path;
    }
    static void writeFile(const QString& path, const QByteArray& content) {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(content);
    }
    // The marker text keeps a missing file apart from an empty one, which would both read as an
    // empty array otherwise.
    static QByteArray readFile(const QString& path) {
        QFile file(path);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
    }
    // An empty select means no wish for the cursor and is passed on as nullopt, not as a search
    // for an empty name.
    static void go(FilePanelViewModel* panel, const QString& path, const QString& select = {}) {
        ASSERT_TRUE(test::start(panel->navigateToAsync(
                                    path, select.isEmpty() ? std::nullopt : std::optional<QString>(select)))
                        .wait());
    }
    // Finds an entry by walking the cursor down the rows, so the cursor ends on the entry found.
    // Some tests call it for that effect. Rows without an entry are passed over; if nothing
    // matches, a failure is recorded and an empty entry returned.
    static FileEntry entryOf(FilePanelViewModel* panel, const QString& name) {
        for (int row = 0; row < int(panel->rows().size()); ++row) {
            panel->setCursor(row);
            const std::optional<FileEntry> entry = panel->entryUnderCursor();
            if (entry && entry->name == name)
                return *entry;
        }
        ADD_FAILURE() << "no entry " << name.toStdString();
        return {};
    }
    // Each recorded signal is a list of arguments whose first one is the request.
    QList<MessageRequest> messages() const {
        QList<MessageRequest> out;
        for (const QList<QVariant>& call : *messages_)
            out.append(call.at(0).value<MessageRequest>());
        return out;
    }

    test::LanguageScope language_{"en"};
    QTemporaryDir root_;
    QString home_;
    // Held by the base pointer type so that a test can replace it with another file system, which
    // must happen before create passes it on.
    FileSystemPtr local_ = std::make_shared<LocalFileSystem>();
    std::shared_ptr<test::ManualDelayScheduler> scheduler_ = std::make_shared<test::ManualDelayScheduler>();
    std::unique_ptr<QSignalSpy> messages_;
};

// A mounter that "mounts" a share by creating the folder the memory knows it for.
class FolderMounter : public INetworkMounter {
public:
    explicit FolderMounter(QString folder, bool succeed) : folder_(std::move(folder)), succeed_(succeed) {}
    // The address is recorded before the outcome is decided, so a test can see that mounting was
    // tried even when it fails. The folder appears just on success.
    bool mount(const QString& url, const CancellationToken&) override {
        urls.append(url);
        if (succeed_)
            QDir().mkpath(folder_);
        return succeed_;
    }
    QStringList urls;

private:
    QString folder_;
    bool succeed_;
};

} // namespace

// normalizePath works on text alone, so both separators can be tested on one platform without
// touching the disk.
TEST(NormalizePathTest, ResolvesDotsAndSeparatorsWithoutClimbingAboveARoot) {
    const struct {
        QChar separator;
        const char* path;
        const char* expected;
    } cases[] = {
        {u'/', "/a/./b/../c/", "/a/c"},
        {u'/', "/..", "/"},
        {u'/', "a/../..", ".."},
        {u'/', "", "."},
        {u'/', "///", "///"},
        {u'/', "/", "/"},
        {u'/', ".", "."},
        {u'/', "/a/b/../../../..", "/"},
        {u'/', "//srv/x/..", "//srv"},
        {u'/', "../a/./b", "../a/b"},
        {u'/', "a\\b", "a\\b"},
        {u'\\', "C:/x/../y", "C:\\y"},
        {u'\\', "C:..", "C:"},
        {u'\\', "C:\\..\\..", "C:\\"},
        {u'\\', "\\\\host\\share\\.\\d", "\\\\host\\share\\d"},
    };
    // Surplus ".." steps vanish at a root: "/a/b/../../../.." gives "/". In a relative path they
    // stay: "a/../.." loses a to the first step and keeps the second as "..". With the backslash
    // as separator forward slashes are converted, so "C:/x/../y" gives "C:\y"; with the forward
    // slash a backslash is an ordinary character. A leading double slash is kept, as in "//srv".
    for (const auto& c : cases) {
        EXPECT_EQ(PanelPlaces::normalizePath(c.separator, QString::fromLatin1(c.path)),
                  QString::fromLatin1(c.expected))
            << "path " << c.path;
    }
}

// The cases run on one folder and build on each other. a.txt must keep its name until the refusals
// are through, and b.txt must still exist when a.txt is refused that name.
TEST_F(NavigationTest, InlineRenameRefusesBadAndTakenNamesAndRenamesCaseOnlyOnlyOverTheSameFile) {
    const QString dir = makeDirectory(QStringLiteral("work"));
    writeFile(dir + QStringLiteral("/a.txt"), "lower");
    writeFile(dir + QStringLiteral("/b.txt"), "other");
    writeFile(dir + QStringLiteral("/c.txt"), "upper-case target");
    // Two names that differ in case can be two files just on a case-sensitive file system, and
    // this test needs one. Their different contents show later whether one replaced the other.
    writeFile(dir + QStringLiteral("/C.txt"), "distinct");
    writeFile(dir + QStringLiteral("/d.txt"), "linked");
    // The hard link gives one file two names that differ in case, which is the situation the test
    // must tell apart from two files.
    ASSERT_EQ(::link(QFile::encodeName(dir + QStringLiteral("/d.txt")).constData(),
                     QFile::encodeName(dir + QStringLiteral("/D.txt")).constData()),
              0);
    auto vm = create();
    FilePanelViewModel* panel = vm->leftPanel();
    go(panel, dir);

    const struct {
        const char* from;
        QString to;
        const char* message; // nullptr: renamed
    } cases[] = {
        {"a.txt", QString(QLatin1String("")), "error.rename_invalid"},
        {"a.txt", QStringLiteral("   "), "error.rename_invalid"},
        {"a.txt", QStringLiteral("."), "error.rename_invalid"},
        {"a.txt", QStringLiteral(".."), "error.rename_invalid"},
        {"a.txt", QStringLiteral("x/y"), "error.rename_invalid"},
        {"a.txt", QStringLiteral("x\\y"), "error.rename_invalid"},
        {"a.txt", QStringLiteral("b.txt"), "error.rename_exists"},
        // Another file of that spelling exists: it must not be replaced.
        {"c.txt", QStringLiteral("C.txt"), "error.rename_exists"},
        // Both spellings are one file (a hard link): allowed.
        {"d.txt", QStringLiteral("D.txt"), nullptr},
        {"a.txt", QStringLiteral("A.txt"), nullptr},
        {"b.txt", QStringLiteral(" b2.txt"), nullptr},
    };
    for (const auto& c : cases) {
        // Cleared for each case, so the count below concerns this rename alone.
        messages_->clear();
        const QString from = QString::fromLatin1(c.from);
        // Looked up anew each time because earlier cases change the listing. It also puts the
        // cursor on the entry to be renamed.
        const FileEntry entry = entryOf(panel, from);
        test::finish(vm->parts().navigation->renameEntryAsync(panel, entry, c.to));
        const QList<MessageRequest> shown = messages();
        if (c.message) {
            ASSERT_EQ(shown.size(), 1) << c.from << " -> " << c.to.toStdString();
            EXPECT_EQ(shown[0].title, tr("error.rename"));
            EXPECT_EQ(shown[0].icon, MessageIcon::Warning);
            // The text for a taken name includes that name, while the text for an invalid one has
            // no argument.
            EXPECT_EQ(shown[0].text, QString::fromLatin1(c.message) == QLatin1String("error.rename_exists")
                                         ? tr(c.message, {{QStringLiteral("name"), c.to}})
                                         : tr(c.message));
        } else {
            EXPECT_TRUE(shown.isEmpty())
                << c.from << " -> " << c.to.toStdString() << ": " << shown.value(0).text.toStdString();
            // A success is reported on the status line and without a message. The name appears as
            // given, so " b2.txt" keeps its leading space, though a name made of spaces alone is
            // refused.
            EXPECT_EQ(vm->statusText(), tr("status.renamed", {{QStringLiteral("name"), c.to}}));
            EXPECT_TRUE(QFile::exists(dir + QLatin1Char('/') + c.to));
        }
    }
    // Status texts alone could hide a lost file, so the contents are read back. c.txt and C.txt
    // must both be as written, and the case change of a.txt must have carried its content to the
    // new name.
    EXPECT_EQ(readFile(dir + QStringLiteral("/c.txt")), "upper-case target");
    EXPECT_EQ(readFile(dir + QStringLiteral("/C.txt")), "distinct");
    EXPECT_EQ(readFile(dir + QStringLiteral("/A.txt")), "lower");
    EXPECT_FALSE(QFile::exists(dir + QStringLiteral("/a.txt")));
    EXPECT_EQ(readFile(dir + QStringLiteral("/ b2.txt")), "other");
    EXPECT_EQ(readFile(dir + QStringLiteral("/D.txt")), "linked");
    // The panel shows the renamed entry under the cursor.
    ASSERT_TRUE(panel->entryUnderCursor());
    // b.txt was the last entry renamed, hence its new name.
    EXPECT_EQ(panel->entryUnderCursor()->name, QStringLiteral(" b2.txt"));
}

// A rename in one panel while the other shows the same folder, or is inside the renamed
// one: the other panel lists again and never offers the old name.
TEST_F(NavigationTest, ARenameListsTheOtherPanelShowingTheFolderAgain) {
    const QString dir = makeDirectory(QStringLiteral("work"));
    makeDirectory(QStringLiteral("work/old/inner"));
    writeFile(dir + QStringLiteral("/kept.txt"), "k");
    // In the second case the folder shown by the other panel disappears with the rename. The panel
    // must then climb to work, the closest folder that still exists under its old path, and not
    // follow the folder into new/inner.
    const struct {
        const char* name;
        QString otherAt;
        QString otherAfter;
    } cases[] = {
        {"beside the same folder", dir, dir},
        {"inside the renamed folder", dir + QStringLiteral("/old/inner"), dir},
    };
    auto vm = create();
    FilePanelViewModel* panel = vm->leftPanel();
    FilePanelViewModel* other = vm->rightPanel();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        go(panel, dir);
        // The cursor is placed on kept.txt just when both panels show work, where listing again
        // must not lose it.
        go(other, c.otherAt, c.otherAt == dir ? QStringLiteral("kept.txt") : QString());
        test::finish(vm->parts().navigation->renameEntryAsync(panel, entryOf(panel, QStringLiteral("old")),
                                                              QStringLiteral("new")));
        ASSERT_TRUE(QDir(dir + QStringLiteral("/new")).exists());
        EXPECT_EQ(other->path(), c.otherAfter);
        // rowOf gives -1 for a path that is not listed, so these two lines show that the old name
        // is gone and the new one present.
        EXPECT_EQ(other->rowOf(dir + QStringLiteral("/old")), -1);
        EXPECT_GE(other->rowOf(dir + QStringLiteral("/new")), 0);
        if (c.otherAt == dir) {
            ASSERT_TRUE(other->entryUnderCursor());
            EXPECT_EQ(other->entryUnderCursor()->name, QStringLiteral("kept.txt"));
        }
        // Undone directly on the disk so that the second case finds old/inner again. The go calls
        // at the top of the loop then list the folder afresh.
        ASSERT_TRUE(QDir().rename(dir + QStringLiteral("/new"), dir + QStringLiteral("/old")));
    }
}

// A refused name gives a Warning with a translated text. An error raised by the file system gives
// a Critical message with the exception's own words, here "locked".
TEST_F(NavigationTest, AFailedRenameShowsTheFileSystemsMessage) {
    struct LockedFileSystem : test::MemoryFileSystem {
        // Just rename is overridden, so listing and finding the entry work and the failure comes
        // at the rename itself.
        void rename(const QString& from, const QString&, const CancellationToken&) override {
            throw FileSystemException(FileSystemExceptionKind::AccessDenied, from, QStringLiteral("locked"));
        }
    };
    auto memory = std::make_shared<LockedFileSystem>();
    memory->addDirectory(QStringLiteral("/m"));
    memory->addFile(QStringLiteral("/m/f"));
    auto vm = create();
    FilePanelViewModel* panel = vm->leftPanel();
    ASSERT_TRUE(test::start(panel->setFileSystemAsync(memory, QStringLiteral("/m"))).wait());
    const FileEntry entry = entryOf(panel, QStringLiteral("f"));
    test::finish(vm->parts().navigation->renameEntryAsync(panel, entry, QStringLiteral("g")));
    const QList<MessageRequest> shown = messages();
    ASSERT_EQ(shown.size(), 1);
    EXPECT_EQ(shown[0].title, tr("error.rename"));
    EXPECT_EQ(shown[0].text, QStringLiteral("locked"));
    EXPECT_EQ(shown[0].icon, MessageIcon::Critical);
}

// A mark is tied to a path, so renaming a folder must rewrite the marks on it and below it. The
// marks are compared in four places: the window's settings, the file and the two panels.
TEST_F(NavigationTest, MarksFollowARenamedDirectoryIntoTheSettingsFileAndBothPanels) {
    QTemporaryDir config;
    ASSERT_TRUE(config.isValid());
    SettingsStore store(config.path());
    const QString dir = makeDirectory(QStringLiteral("disc/project/inner"));
    const QString project = root_.filePath(QStringLiteral("disc/project"));
    Settings settings = Settings::defaults();
    const DiscTemplate cd{QStringLiteral("cd700"), 737280000};
    // Three kinds of mark: the renamed folder itself, a folder inside it and one elsewhere that
    // must stay as it is. The last folder need not exist.
    settings.directoryMarks = {DirectoryMark(project, cd), DirectoryMark(dir, cd),
                               DirectoryMark(root_.filePath(QStringLiteral("elsewhere")), cd)};
    // The marks are changed in the file under its lock, so they must be there first.
    settings = store.saveSections(settings, {QStringLiteral("directories")});
    auto vm = create(&store, settings);
    FilePanelViewModel* panel = vm->leftPanel();
    go(panel, root_.filePath(QStringLiteral("disc")));

    test::finish(vm->parts().navigation->renameEntryAsync(panel, entryOf(panel, QStringLiteral("project")),
                                                          QStringLiteral("album")));

    ASSERT_TRUE(messages().isEmpty()) << messages().value(0).text.toStdString();
    const QString album = root_.filePath(QStringLiteral("disc/album"));
    // The list keeps its order; project becomes album in the first two paths and the third is
    // untouched.
    const QStringList expected{album, album + QStringLiteral("/inner"),
                               root_.filePath(QStringLiteral("elsewhere"))};
    QStringList inWindow;
    for (const DirectoryMark& mark : vm->settings().directoryMarks)
        inWindow.append(mark.path());
    EXPECT_EQ(inWindow, expected);
    // Loaded again from the store, which shows that the change reached the file and not just the
    // window's copy.
    QStringList onDisk;
    for (const DirectoryMark& mark : store.load().directoryMarks)
        onDisk.append(mark.path());
    EXPECT_EQ(onDisk, expected);
    EXPECT_EQ(vm->leftPanel()->directoryMarks(), vm->settings().directoryMarks);
    EXPECT_EQ(vm->rightPanel()->directoryMarks(), vm->settings().directoryMarks);
}

// The panels hold different file systems as well as different folders, so the swap has to exchange
// both along with the cursor. Each cursor starts on an entry named on purpose, y and two, so a
// cursor that was merely reset would be noticed.
TEST_F(NavigationTest, SwappingTwiceReturnsToTheStartWithTheCursorsAndTheActiveSide) {
    const QString a = makeDirectory(QStringLiteral("a"));
    const QString b = makeDirectory(QStringLiteral("b"));
    writeFile(a + QStringLiteral("/one"), "1");
    writeFile(a + QStringLiteral("/two"), "2");
    writeFile(b + QStringLiteral("/three"), "3");
    writeFile(b + QStringLiteral("/four"), "4");
    auto memory = std::make_shared<test::MemoryFileSystem>();
    memory->addDirectory(QStringLiteral("/m"));
    memory->addFile(QStringLiteral("/m/x"));
    memory->addFile(QStringLiteral("/m/y"));
    auto vm = create();
    go(vm->leftPanel(), a, QStringLiteral("two"));
    ASSERT_TRUE(
        test::start(vm->rightPanel()->setFileSystemAsync(memory, QStringLiteral("/m"), QStringLiteral("y")))
            .wait());
    vm->setActive(vm->rightPanel());
    QSignalSpy focus(vm.get(), &MainWindowViewModel::panelFocusRequested);

    test::finish(vm->parts().navigation->swapPanelsAsync());
    // Compares pointers: the panel takes over the same file system object, not an equal one.
    EXPECT_EQ(vm->leftPanel()->fileSystem(), memory);
    EXPECT_EQ(vm->leftPanel()->path(), QStringLiteral("/m"));
    EXPECT_EQ(vm->leftPanel()->entryUnderCursor()->name, QStringLiteral("y"));
    EXPECT_EQ(vm->rightPanel()->fileSystem(), local_);
    EXPECT_EQ(vm->rightPanel()->path(), a);
    EXPECT_EQ(vm->rightPanel()->entryUnderCursor()->name, QStringLiteral("two"));
    // The active side stays on the right, although the contents that were there are now on the
    // left.
    EXPECT_EQ(vm->activePanel(), vm->rightPanel());
    EXPECT_EQ(vm->statusText(), tr("status.panels_swapped"));
    ASSERT_EQ(focus.count(), 1);
    // With the right panel active the focus signal carries 1.
    EXPECT_EQ(focus.at(0).at(0).toInt(), 1);

    // The second swap starts from the exchanged state, so reaching the first arrangement again
    // shows that neither direction loses anything.
    test::finish(vm->parts().navigation->swapPanelsAsync());
    EXPECT_EQ(vm->leftPanel()->fileSystem(), local_);
    EXPECT_EQ(vm->leftPanel()->path(), a);
    EXPECT_EQ(vm->leftPanel()->entryUnderCursor()->name, QStringLiteral("two"));
    EXPECT_EQ(vm->rightPanel()->fileSystem(), memory);
    EXPECT_EQ(vm->rightPanel()->path(), QStringLiteral("/m"));
    EXPECT_EQ(vm->rightPanel()->entryUnderCursor()->name, QStringLiteral("y"));
    EXPECT_FALSE(vm->parts().navigation->isSwapRunning());
}

// One panel may already have changed when the other fails. The test demands that both then show
// their former file system and folder, and that the swap is no longer marked as running.
TEST_F(NavigationTest, ASwapThatFailsHalfWayPutsBothPanelsBack) {
    const QString a = makeDirectory(QStringLiteral("a"));
    auto memory = std::make_shared<test::MemoryFileSystem>();
    memory->addDirectory(QStringLiteral("/m"));
    auto vm = create();
    ASSERT_TRUE(test::start(vm->leftPanel()->setFileSystemAsync(memory, QStringLiteral("/m"))).wait());
    go(vm->rightPanel(), a);
    // The right panel's switch onto the memory file system fails once; the left
    // panel's way back to it then works.
    auto failures = std::make_shared<std::atomic<int>>(1);
    // fetch_sub returns the value before subtracting. The first call sees 1 and throws; the second
    // sees 0 and passes, as do later ones with negative values. The hook is installed after the
    // left panel has opened /m, so that load does not use up the failure. The captured shared
    // pointer keeps the counter alive as long as the hook.
    memory->failOn(QStringLiteral("/m"), [failures] {
        if (failures->fetch_sub(1) > 0)
            throw FileSystemException(FileSystemExceptionKind::NotFound, QStringLiteral("/m"),
                                      QStringLiteral("gone"));
    });

    test::finish(vm->parts().navigation->swapPanelsAsync());

    EXPECT_EQ(vm->leftPanel()->fileSystem(), memory);
    EXPECT_EQ(vm->leftPanel()->path(), QStringLiteral("/m"));
    EXPECT_EQ(vm->rightPanel()->fileSystem(), local_);
    EXPECT_EQ(vm->rightPanel()->path(), a);
    // Compares with the success text alone, since the wording for a failed swap is not what is
    // tested.
    EXPECT_NE(vm->statusText(), tr("status.panels_swapped"));
    EXPECT_FALSE(vm->parts().navigation->isSwapRunning());
}

// The left panel is active and begins on a memory file system, so the way home must bring back the
// local file system as well as change the folder.
TEST_F(NavigationTest, HomeRootAndMissingFolders) {
    const QString deep = makeDirectory(QStringLiteral("home/deep/er"));
    auto memory = std::make_shared<test::MemoryFileSystem>();
    memory->addDirectory(QStringLiteral("/m"));
    auto vm = create();
    ASSERT_TRUE(test::start(vm->leftPanel()->setFileSystemAsync(memory, QStringLiteral("/m"))).wait());
    QSignalSpy focus(vm.get(), &MainWindowViewModel::panelFocusRequested);

    test::finish(vm->parts().navigation->goToStandardLocalDirectoryAsync(vm->standardDirectories().home));
    EXPECT_EQ(vm->leftPanel()->fileSystem(), local_);
    EXPECT_EQ(vm->leftPanel()->path(), home_);
    // A successful jump asks for the keyboard focus exactly once.
    EXPECT_EQ(focus.count(), 1);

    // Downloads does not exist here: the panel stays.
    test::finish(
        vm->parts().navigation->goToStandardLocalDirectoryAsync(vm->standardDirectories().downloads));
    EXPECT_EQ(vm->leftPanel()->path(), home_);
    EXPECT_EQ(vm->statusText(), tr("status.local_directory_missing",
                                   {{QStringLiteral("path"), vm->standardDirectories().downloads}}));

    // Starts three levels below the temporary folder to show that the jump goes to the root of the
    // file system, not to the parent or to home.
    go(vm->leftPanel(), deep);
    test::finish(vm->parts().navigation->goToRootAsync());
    EXPECT_EQ(vm->leftPanel()->path(), QStringLiteral("/"));
    EXPECT_EQ(vm->leftPanel()->fileSystem(), local_);
}

// The folder a panel shows is deleted: the refresh key says so on the status line and the
// panel shows the folder above it.
TEST_F(NavigationTest, AFolderThatVanishedUnderThePanelIsNamedOnTheStatusLine) {
    const QString parent = makeDirectory(QStringLiteral("home/parent"));
    const QString shown = makeDirectory(QStringLiteral("home/parent/shown"));
    auto vm = create();
    go(vm->leftPanel(), shown);
    // Deleted on the disk behind the panel's back, so the panel learns of it at the refresh.
    ASSERT_TRUE(QDir(shown).removeRecursively());

    test::finish(vm->parts().navigation->refreshPanelsAsync());

    // The text names the folder that vanished, not the one now shown.
    EXPECT_EQ(vm->statusText(), tr("status.local_directory_missing", {{QStringLiteral("path"), shown}}));
    EXPECT_EQ(vm->leftPanel()->path(), parent);
}

// The active left panel takes over the folder of the right one; the right one stays.
TEST_F(NavigationTest, SyncMovesTheActivePanelOrSaysItIsAlreadyThere) {
    const QString a = makeDirectory(QStringLiteral("a"));
    const QString b = makeDirectory(QStringLiteral("b"));
    auto vm = create();
    go(vm->leftPanel(), a);
    go(vm->rightPanel(), b);
    test::finish(vm->parts().navigation->syncActivePanelAsync());
    EXPECT_EQ(vm->leftPanel()->path(), b);
    EXPECT_EQ(vm->statusText(), tr("status.panel_synchronized"));

    // The same folder is spelled with a trailing "/.". It must still count as the same place, so
    // the second call reports that and leaves the path alone.
    go(vm->rightPanel(), b + QStringLiteral("/."));
    test::finish(vm->parts().navigation->syncActivePanelAsync());
    EXPECT_EQ(vm->statusText(), tr("status.panels_already_synchronized"));
    EXPECT_EQ(vm->leftPanel()->path(), b);
}

// Follows three favourites opened in the panel that is not active: one that exists, one whose
// folder is missing and one whose connection is missing. The two failures must leave the panel at
// start.
TEST_F(NavigationTest, FavouritesOpenBelowHomeOrReportAMissingPlaceAndStay) {
    const QString x = makeDirectory(QStringLiteral("home/x"));
    const QString start = makeDirectory(QStringLiteral("start"));
    Settings settings = Settings::defaults();
    // The connection is called Server while the Ftp favourite below asks for server. The expected
    // message shows that the name is matched with its case.
    settings.connections.append(FtpConnectionInfo{});
    settings.connections.last().name = QStringLiteral("Server");
    auto vm = create(nullptr, settings);
    go(vm->rightPanel(), start);

    // The "~" stands for the home folder passed to create, so "~/x" opens home/x. Opening the
    // favourite also makes its panel the active one.
    test::finish(vm->parts().favorites->openFavoriteLocationAsync(
        vm->rightPanel(), localFavorite(QStringLiteral("X"), QStringLiteral("~/x"))));
    EXPECT_EQ(vm->activePanel(), vm->rightPanel());
    EXPECT_EQ(vm->rightPanel()->path(), x);
    EXPECT_TRUE(messages().isEmpty());

    go(vm->rightPanel(), start);
    test::finish(vm->parts().favorites->openFavoriteLocationAsync(
        vm->rightPanel(), localFavorite(QStringLiteral("Gone"), QStringLiteral("~/gone"))));
    ASSERT_EQ(messages().size(), 1);
    EXPECT_EQ(messages()[0].title, tr("error.generic"));
    // The message repeats the path as the favourite stores it, with "~" and not expanded.
    EXPECT_EQ(messages()[0].text,
              tr("error.favorite_missing_path_text", {{QStringLiteral("name"), QStringLiteral("Gone")},
                                                      {QStringLiteral("path"), QStringLiteral("~/gone")}}));
    EXPECT_EQ(messages()[0].icon, MessageIcon::Critical);
    EXPECT_EQ(vm->rightPanel()->path(), start);

    messages_->clear();
    test::finish(vm->parts().favorites->openFavoriteLocationAsync(
        vm->rightPanel(), FavoriteLocation{QStringLiteral("F"), QStringLiteral("/pub"),
                                           FavoriteLocationType::Ftp, QStringLiteral("server")}));
    ASSERT_EQ(messages().size(), 1);
    EXPECT_EQ(messages()[0].text, tr("error.favorite_missing_connection_text",
                                     {{QStringLiteral("name"), QStringLiteral("F")},
                                      {QStringLiteral("connection_name"), QStringLiteral("server")}}));
    EXPECT_EQ(vm->rightPanel()->path(), start);
}

// The same favourite is opened twice, first with a mounter that fails and then with one that
// succeeds. The share's folder is deliberately not created here; it comes into being when the
// second mounter runs.
TEST_F(NavigationTest, AFavouriteOnARememberedShareMountsItAndAMissingDriveIsReported) {
    QTemporaryDir config;
    ASSERT_TRUE(config.isValid());
    const QString share = root_.filePath(QStringLiteral("mnt/share"));
    // The callback replaces the look at the system's mounts and answers the same share for
    // whatever path it is asked about. That lets the memory link a path to an address without a
    // real mount.
    auto memory = std::make_shared<NetworkMountMemory>(
        config.filePath(QStringLiteral("network-mounts.toml")), [share](const QString&) {
            return std::optional<MountInfo>(
                MountInfo{share, QStringLiteral("cifs"), QStringLiteral("//nas/share")});
        });
    memory->remember(share + QStringLiteral("/music"));
    // Later lines dereference urlFor, so the test stops here if nothing was remembered.
    ASSERT_TRUE(memory->urlFor(share + QStringLiteral("/music")));
    auto vm = create();
    const QString start = makeDirectory(QStringLiteral("start"));
    go(vm->leftPanel(), start);

    auto failing = std::make_shared<FolderMounter>(share + QStringLiteral("/music"), false);
    vm->parts().networkShares->attach(memory, failing);
    test::finish(vm->parts().favorites->openFavoriteLocationAsync(
        vm->leftPanel(), localFavorite(QStringLiteral("M"), share + QStringLiteral("/music"))));
    // Exactly one attempt is made, and it uses the address of the share although the favourite
    // points to a folder below it.
    EXPECT_EQ(failing->urls, QStringList{*memory->urlFor(share)});
    EXPECT_EQ(vm->statusText(),
              tr("status.network_mount_failed", {{QStringLiteral("url"), *memory->urlFor(share)}}));
    // The failed mount is told on the status line, and the favourite that is still missing brings
    // its own message on top.
    ASSERT_EQ(messages().size(), 1);
    EXPECT_EQ(vm->leftPanel()->path(), start);

    messages_->clear();
    auto working = std::make_shared<FolderMounter>(share + QStringLiteral("/music"), true);
    // Attaching again replaces the failing mounter for the next attempt.
    vm->parts().networkShares->attach(memory, working);
    test::finish(vm->parts().favorites->openFavoriteLocationAsync(
        vm->leftPanel(), localFavorite(QStringLiteral("M"), share + QStringLiteral("/music"))));
    EXPECT_TRUE(messages().isEmpty());
    EXPECT_EQ(vm->leftPanel()->path(), share + QStringLiteral("/music"));
    // The failure text of the first attempt must not remain after the favourite has opened.
    EXPECT_EQ(vm->statusText(), QString());

    // A missing drive is reported on the status line, and the panel stays where it is.
    test::finish(vm->parts().favorites->openDriveAsync(root_.filePath(QStringLiteral("no-volume"))));
    EXPECT_EQ(vm->statusText(), tr("status.local_directory_missing",
                                   {{QStringLiteral("path"), root_.filePath(QStringLiteral("no-volume"))}}));
    EXPECT_EQ(vm->leftPanel()->path(), share + QStringLiteral("/music"));
}

// Follows a favourite and a mark from creation to removal, reading the store after the steps so
// that a change kept just in the window would be noticed.
TEST_F(NavigationTest, FavouritesAndMarksAreKeptInTheSettings) {
    QTemporaryDir config;
    ASSERT_TRUE(config.isValid());
    SettingsStore store(config.path());
    auto vm = create(&store);
    const QString here = makeDirectory(QStringLiteral("here"));
    go(vm->leftPanel(), here);
    const FavoriteLocation current = vm->parts().favorites->currentLocationFavorite();
    EXPECT_EQ(current, (FavoriteLocation{QString(), here, FavoriteLocationType::Local, QString()}));

    QSignalSpy edits(vm->parts().favorites, &FavoritePlaces::favoriteEditRequested);
    // The top bar command stores nothing yet: it asks for an edit with the current place, whose
    // name is still empty. addFavorite below then saves a named one.
    vm->parts().favorites->addFavoriteFromTopBar();
    ASSERT_EQ(edits.count(), 1);
    EXPECT_EQ(edits.at(0).at(0).value<FavoriteLocation>(), current);

    vm->parts().favorites->addFavorite(localFavorite(QStringLiteral("Here"), here));
    EXPECT_EQ(vm->statusText(),
              tr("status.favorite_added", {{QStringLiteral("name"), QStringLiteral("Here")}}));
    EXPECT_EQ(store.load().favorites.size(), 1);
    // The given list replaces the stored one, so an empty list removes the favourite.
    vm->parts().favorites->updateFavorites({});
    EXPECT_TRUE(store.load().favorites.isEmpty());

    // The size is above 4294967296, so it does not fit into 32 bits and the field has to be wider.
    const DiscTemplate dvd{QStringLiteral("dvd5"), 4700000000};
    // A trailing slash and a difference in case do not make another folder for marks. The second
    // call therefore replaces the first mark, and one remains with the preset cd700.
    vm->setDirectoryMark(DirectoryMark(here + QStringLiteral("/"), dvd));
    vm->setDirectoryMark(DirectoryMark(here.toUpper(), DiscTemplate{QStringLiteral("cd700"), 737280000}));
    ASSERT_EQ(vm->settings().directoryMarks.size(), 1);
    EXPECT_EQ(vm->settings().directoryMarks[0].discTemplate()->preset, QStringLiteral("cd700"));
    // A mark without a template removes the one stored for that path instead of adding an empty
    // mark.
    vm->setDirectoryMark(DirectoryMark(here, std::nullopt));
    EXPECT_TRUE(vm->settings().directoryMarks.isEmpty());
    EXPECT_TRUE(store.load().directoryMarks.isEmpty());
    EXPECT_TRUE(vm->leftPanel()->directoryMarks().isEmpty());
}

// Copies links in three situations: without a clipboard writer, with just the cursor on an entry,
// and with a selection.
TEST_F(NavigationTest, CopiedLinksAreTheSelectedPathsOneALine) {
    const QString dir = makeDirectory(QStringLiteral("links"));
    for (const char* name : {"p", "q", "r"})
        writeFile(dir + QLatin1Char('/') + QLatin1String(name), "x");
    auto vm = create();
    go(vm->leftPanel(), dir);
    test::finish(vm->parts().navigation->copyEntryLinkAsync()); // no clipboard writer: nothing, no crash
    EXPECT_EQ(vm->statusText(), QString());

    auto written = std::make_shared<QStringList>();
    // The coroutine reaches written through the stored closure, so the closure has to live until
    // the task ends. The text is taken by value and thus belongs to the coroutine itself.
    vm->parts().navigation->setClipboardWriter([written](QString text) -> qb::Task<void> {
        written->append(text);
        co_return;
    });
    // Called to place the cursor on q; the returned entry is not needed. With nothing selected,
    // the entry under the cursor is the one copied.
    entryOf(vm->leftPanel(), QStringLiteral("q"));
    test::finish(vm->parts().navigation->copyEntryLinkAsync());
    ASSERT_EQ(written->size(), 1);
    EXPECT_EQ(written->at(0), dir + QStringLiteral("/q"));

    vm->leftPanel()->selectAllEntries();
    test::finish(vm->parts().navigation->copyEntryLinkAsync());
    ASSERT_EQ(written->size(), 2);
    // The paths are joined with line breaks between them and none at the end, in the order of the
    // listing.
    EXPECT_EQ(written->at(1), QStringList({dir + QStringLiteral("/p"), dir + QStringLiteral("/q"),
                                           dir + QStringLiteral("/r")})
                                  .join(QLatin1Char('\n')));
    EXPECT_EQ(vm->statusText(), tr("status.link_copied"));
}

// A drive that does not answer (every call on it waits at a gate that, like a dead
// mount, does not hear cancellation): clicking its button shows the wait in the active
// panel as Enter on a slow folder does, Escape leaves it at once, and an answer that
// comes after the user went elsewhere is dropped.
TEST_F(NavigationTest, ADriveThatDoesNotAnswerIsWaitedForAsThePanelsOwnLoads) {
    const QString drive = makeDirectory(QStringLiteral("media/hung"));
    const QString elsewhere = makeDirectory(QStringLiteral("elsewhere"));
    struct Case {
        const char* name;
        bool escape;
    };
    for (const Case& c : {Case{"Escape", true}, Case{"another folder opened", false}}) {
        SCOPED_TRACE(c.name);
        auto blocking = std::make_shared<test::BlockingFileSystem>();
        // All three settings come before create: the window receives local_ when it is built. The
        // prefix limits the hang to the drive, so home and elsewhere still load normally.
        blocking->gate()->deaf = true;
        blocking->hangPrefix = drive;
        local_ = blocking;
        auto vm = create();
        FilePanelViewModel* panel = vm->leftPanel();
        go(panel, home_);
        QSignalSpy focus(vm.get(), &MainWindowViewModel::panelFocusRequested);
        auto done = std::make_shared<bool>(false);
        // Wraps the task so that a flag shows when it has ended, while the test goes on. The
        // lambda captures nothing, since its closure is gone right after the call; the task and
        // the flag are parameters and therefore live in the coroutine.
        [](Task<void> inner, std::shared_ptr<bool> flag) -> Task<void> {
            co_await std::move(inner);
            *flag = true;
        }(vm->parts().navigation->goToLocalDriveAsync(drive), done);
        // The clock must not move before the load has reached the gate, otherwise the delay would
        // be tested without a waiting call.
        ASSERT_TRUE(test::pumpEventsUntil([&] { return blocking->gate()->entered() == 1; }));
        EXPECT_GE(focus.count(), 1) << "the keys go to the panel that waits";
        // Moves the manual clock by exactly the delay after which the panel shows that it is
        // loading, so no real time passes.
        scheduler_->advance(FilePanelViewModel::loadingIndicatorDelay);
        EXPECT_TRUE(panel->isLoading()) << "the wait shows as a slow folder's does";
        EXPECT_EQ(panel->infoText(), QStringLiteral("…"));
        if (c.escape) {
            EXPECT_TRUE(panel->leaveLoading());
            EXPECT_FALSE(panel->isLoading());
            // The gate is still closed here, so the task can end just because the user left. The
            // limit keeps a regression from blocking the test.
            EXPECT_TRUE(test::pumpEventsUntil([&] { return *done; }, 2000)) << "Escape ends the wait at once";
        } else {
            // This navigation must finish while the drive still hangs, which shows that a newer
            // one is not queued behind the older.
            go(panel, elsewhere);
        }
        // The drive answers at last: the panel stays where the user is.
        blocking->gate()->release();
        // Waits until the late answer has been dealt with; checking the path earlier would not
        // notice an answer that moves the panel.
        EXPECT_TRUE(test::pumpEventsUntil([&] { return *done; }));
        EXPECT_EQ(panel->path(), c.escape ? home_ : elsewhere);
        EXPECT_FALSE(panel->isLoading());
    }
}

// A path typed in the path box that does not exist, or that names a file, is said on
// the status line; the panel stays where it was.
TEST_F(NavigationTest, ATypedPathThatIsNoFolderIsSaid) {
    const QString file = root_.filePath(QStringLiteral("home/note.txt"));
    writeFile(file, "x");
    auto vm = create();
    FilePanelViewModel* panel = vm->leftPanel();
    go(panel, home_);
    const struct {
        const char* name;
        QString typed;
        QString status;
    } cases[] = {
        {"missing", root_.filePath(QStringLiteral("nowhere")),
         tr("status.local_directory_missing",
            {{QStringLiteral("path"), root_.filePath(QStringLiteral("nowhere"))}})},
        {"a file", file, tr("status.path_not_folder", {{QStringLiteral("path"), file}})},
        {"a file below home with ~", QStringLiteral("~/note.txt"),
         tr("status.path_not_folder", {{QStringLiteral("path"), file}})},
    };
    // For the "~" case the status names the full path under home, unlike the message for a missing
    // favourite.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The last two cases expect the same text. Without clearing, what the second left behind
        // would let the third pass even if it reported nothing.
        vm->clearStatus();
        EXPECT_FALSE(test::start(panel->submitPathAsync(c.typed)).wait());
        EXPECT_EQ(vm->statusText(), c.status);
        EXPECT_EQ(panel->path(), home_);
    }
}
