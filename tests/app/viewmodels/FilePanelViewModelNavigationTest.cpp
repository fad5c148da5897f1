/*
 * Drives a panel's navigation from start to finish: entering, going up, opening rows, refreshing,
 * switching file systems, and failing on the way. Most tests use an in-memory file system with a
 * gate for each folder. A closed gate holds a listing, isWaiting tells that the panel has reached
 * it, and the test then navigates again, advances time or disposes of the panel before it opens
 * the gate. Results are read from the panel's path, rows and signals. Time is moved by hand, and
 * tests of purely local rules use temporary folders on disk.
 */
#include "PanelTestSupport.h"
#include "app/viewmodels/FilePanelViewModel.h"
#include "app/viewmodels/PanelRowViewModel.h"
#include "core/Exception.h"
#include "core/filesystems/FileSystemException.h"
#include "core/filesystems/LocalFileSystem.h"
#include "core/scheduling/NullDelayScheduler.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace std::chrono_literals;

namespace qb {
namespace {

using test::GatedFileSystem;
using test::ManualDelayScheduler;
using test::RemoteGatedFileSystem;

// Two small folders with different numbers of files, one in /a and two in /b, so the size of a
// listing tells which of them is shown.
class FilePanelNavigationTest : public ::testing::Test {
protected:
    void SetUp() override {
        test::ensurePanelModelApplication();
        fileSystem->addDirectory(QStringLiteral("/a"));
        fileSystem->addFile(QStringLiteral("/a/first.txt"), "1");
        fileSystem->addDirectory(QStringLiteral("/b"));
        fileSystem->addFile(QStringLiteral("/b/second.txt"), "22");
        fileSystem->addFile(QStringLiteral("/b/third.txt"), "333");
    }

    // The panel starts at the root without having listed it, so tests that need a listing navigate
    // first.
    std::unique_ptr<FilePanelViewModel> makePanel(FileSystemPtr fs) {
        return std::make_unique<FilePanelViewModel>(
            PanelSide::Left, std::move(fs), [] {}, scheduler, QStringLiteral("/"));
    }

    std::shared_ptr<GatedFileSystem> fileSystem = std::make_shared<GatedFileSystem>();
    std::shared_ptr<ManualDelayScheduler> scheduler = std::make_shared<ManualDelayScheduler>();
};

TEST_F(FilePanelNavigationTest, OfTwoQuickNavigationsOnlyTheSecondIsApplied) {
    auto panel = makePanel(fileSystem);
    QStringList changes;
    QObject::connect(panel.get(), &FilePanelViewModel::directoryChanged,
                     [&](const QString& path) { changes.append(path); });

    fileSystem->closeGate(QStringLiteral("/a"));
    auto first = test::start(panel->navigateToAsync(QStringLiteral("/a")));
    // The first load must really stand at the gate before the second starts, or there would be
    // nothing to overtake.
    ASSERT_TRUE(test::pumpEventsUntil([&] { return fileSystem->isWaiting(QStringLiteral("/a")); }));
    auto second = test::start(panel->navigateToAsync(QStringLiteral("/b")));
    // The second navigation ends while the first is still held, so it does not queue behind it.
    EXPECT_TRUE(second.wait());
    // The first load's token was cancelled when the second one started.
    EXPECT_TRUE(fileSystem->tokenOf(QStringLiteral("/a"))->isCancellationRequested());

    // Now the overtaken listing comes in last. It must change neither the path nor the rows, and
    // its navigation reports false.
    fileSystem->openGate(QStringLiteral("/a"));
    EXPECT_FALSE(first.wait());
    EXPECT_EQ(panel->path(), QStringLiteral("/b"));
    EXPECT_EQ(changes, QStringList{QStringLiteral("/b")});
    // The parent row and the two files of /b.
    ASSERT_EQ(panel->rows().size(), 3);
    EXPECT_EQ(panel->rows()[1]->row().entry->name, QStringLiteral("second.txt"));
    // The overtaken listing was not cached either.
    EXPECT_FALSE(panel->cachedDirectoryEntries(QStringLiteral("/a")).has_value());
}

TEST_F(FilePanelNavigationTest, LoadingIndicatorAppearsOnlyAfter150Milliseconds) {
    auto panel = makePanel(fileSystem);
    fileSystem->closeGate(QStringLiteral("/b"));
    auto load = test::start(panel->navigateToAsync(QStringLiteral("/b")));
    ASSERT_TRUE(test::pumpEventsUntil([&] { return fileSystem->isWaiting(QStringLiteral("/b")); }));

    // Stops one millisecond short of the limit; the next step reaches exactly 150, which is
    // already enough to show the indicator.
    scheduler->advance(149ms);
    EXPECT_FALSE(panel->isLoading());
    scheduler->advance(1ms);
    EXPECT_TRUE(panel->isLoading());
    EXPECT_EQ(panel->infoText(), QStringLiteral("…"));

    fileSystem->openGate(QStringLiteral("/b"));
    EXPECT_TRUE(load.wait());
    EXPECT_FALSE(panel->isLoading());
    // The count of loaded entries goes back to zero once the load has ended.
    EXPECT_EQ(panel->loadedCount(), 0);
    // No delay is left in the scheduler, so nothing can switch the indicator on again later.
    EXPECT_EQ(scheduler->pendingCount(), 0u);
}

TEST_F(FilePanelNavigationTest, QuickListingNeverShowsTheIndicator) {
    auto panel = makePanel(fileSystem);
    int changes = 0;
    QObject::connect(panel.get(), &FilePanelViewModel::isLoadingChanged, [&] { ++changes; });
    EXPECT_TRUE(test::start(panel->navigateToAsync(QStringLiteral("/b"))).wait());
    // Moves far past the 150 milliseconds after the load has ended; a delay that was still active
    // would raise the signal now.
    scheduler->advance(1s);
    EXPECT_EQ(changes, 0);
    EXPECT_FALSE(panel->isLoading());
}

TEST_F(FilePanelNavigationTest, MissingRemoteDirectoryRaisesLoadFailed) {
    auto remote = std::make_shared<RemoteGatedFileSystem>();
    // The server has one folder, but not the one asked for, so the failure concerns that path and
    // not the whole server.
    remote->inner.addDirectory(QStringLiteral("/srv"));
    auto panel = makePanel(remote);
    EXPECT_TRUE(panel->isRemote());
    std::optional<FileSystemExceptionKind> failed;
    QObject::connect(panel.get(), &FilePanelViewModel::directoryLoadFailed,
                     [&](const FileSystemException& error) { failed = error.kind(); });

    EXPECT_FALSE(test::start(panel->navigateToAsync(QStringLiteral("/missing"))).wait());
    ASSERT_TRUE(failed.has_value());
    EXPECT_EQ(*failed, FileSystemExceptionKind::NotFound);
    // A failed navigation leaves the panel's path as it was.
    EXPECT_EQ(panel->path(), QStringLiteral("/"));
}

// A server whose listing cannot be read fails with an error that is not a file-system
// error; the panel stays where it was and must still say why.
class UnreadableListingFileSystem : public RemoteGatedFileSystem {
public:
    using IFileSystem::list;
    // Fails for one path only and passes the others on. The using line keeps the other overloads
    // of list visible, which this override would otherwise hide.
    QList<FileEntry> list(const QString& path, bool showHidden, const CancellationToken& token) override {
        if (path == QStringLiteral("/odd"))
            throw InvalidDataException(QStringLiteral("unreadable listing line"));
        return RemoteGatedFileSystem::list(path, showHidden, token);
    }
};

TEST_F(FilePanelNavigationTest, ListingFailureOfAnyKindIsReported) {
    auto remote = std::make_shared<UnreadableListingFileSystem>();
    // The folder does exist, so a check for its existence succeeds and the failure comes from the
    // listing itself.
    remote->inner.addDirectory(QStringLiteral("/odd"));
    auto panel = makePanel(remote);
    std::optional<FileSystemException> failed;
    QObject::connect(panel.get(), &FilePanelViewModel::directoryLoadFailed,
                     [&](const FileSystemException& error) { failed = error; });

    EXPECT_FALSE(test::start(panel->navigateToAsync(QStringLiteral("/odd"))).wait());
    ASSERT_TRUE(failed.has_value());
    // The foreign exception reaches listeners as a file-system error of kind IoError, with its own
    // message kept and the requested path added.
    EXPECT_EQ(failed->kind(), FileSystemExceptionKind::IoError);
    EXPECT_EQ(failed->message(), QStringLiteral("unreadable listing line"));
    EXPECT_EQ(failed->path(), QStringLiteral("/odd"));
    EXPECT_EQ(panel->path(), QStringLiteral("/"));
}

TEST_F(FilePanelNavigationTest, LocalFileOrMissingDirectoryFailsWithoutAnEvent) {
    QTemporaryDir directory;
    ASSERT_TRUE(directory.isValid());
    QFile file(directory.filePath(QStringLiteral("plain.txt")));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.close();
    auto panel = makePanel(std::make_shared<LocalFileSystem>());
    // Starts from a folder that works, so the panel has a known path to stay in when the
    // navigation fails.
    ASSERT_TRUE(test::start(panel->navigateToAsync(directory.path())).wait());
    int failures = 0;
    QObject::connect(panel.get(), &FilePanelViewModel::directoryLoadFailed, [&] { ++failures; });

    // One target exists but is a file, the other does not exist. On the local disk both end in a
    // plain false, while a missing remote folder also raises the failure signal.
    for (const QString& target : {file.fileName(), directory.filePath(QStringLiteral("gone"))}) {
        SCOPED_TRACE(target.toStdString());
        EXPECT_FALSE(test::start(panel->navigateToAsync(target)).wait());
        EXPECT_EQ(panel->path(), directory.path());
    }
    EXPECT_EQ(failures, 0);
}

TEST_F(FilePanelNavigationTest, TildeExpandsAgainstTheHomePathOnTheLocalDisk) {
    QTemporaryDir home;
    ASSERT_TRUE(QDir(home.path()).mkpath(QStringLiteral("docs")));
    // The last argument is the home path, here a temporary folder, so the test does not depend on
    // the real home of the user.
    FilePanelViewModel panel(
        PanelSide::Right, std::make_shared<LocalFileSystem>(), [] {}, scheduler, home.path());
    EXPECT_TRUE(test::start(panel.navigateToAsync(QStringLiteral("~/docs"))).wait());
    EXPECT_EQ(panel.path(), home.path() + QStringLiteral("/docs"));
    // The tilde alone must work as well as the tilde with a path behind it.
    EXPECT_TRUE(test::start(panel.navigateToAsync(QStringLiteral("~"))).wait());
    EXPECT_EQ(panel.path(), home.path());
}

TEST_F(FilePanelNavigationTest, CachedListingIsShownOnlyWhenRefreshOnEnterIsOff) {
    auto panel = makePanel(fileSystem);
    // Without this setting entering /b again would list it anew, and the cached answer could not
    // be seen.
    panel->setRefreshRemoteOnDirectoryEnter(false);
    ASSERT_TRUE(test::start(panel->navigateToAsync(QStringLiteral("/b"))).wait());
    ASSERT_TRUE(test::start(panel->navigateToAsync(QStringLiteral("/a"))).wait());
    // Added behind the panel's back: the cached listing still has two entries, while the folder
    // now has three.
    fileSystem->addFile(QStringLiteral("/b/fourth.txt"), "4");

    ASSERT_TRUE(test::start(panel->navigateToAsync(QStringLiteral("/b"))).wait());
    EXPECT_EQ(panel->listing().entries().size(), 2) << "the cache answers";
    ASSERT_TRUE(test::start(panel->refreshAsync()).wait());
    EXPECT_EQ(panel->listing().entries().size(), 3) << "a refresh always lists";
}

TEST_F(FilePanelNavigationTest, GoingUpSelectsTheDirectoryJustLeft) {
    fileSystem->addDirectory(QStringLiteral("/a/Projects"));
    auto panel = makePanel(fileSystem);
    ASSERT_TRUE(test::start(panel->navigateToAsync(QStringLiteral("/a/Projects"))).wait());
    // Going up puts the cursor on the folder just left, found by its name in the parent's listing.
    test::finish(panel->navigateToParentAsync());
    EXPECT_EQ(panel->path(), QStringLiteral("/a"));
    ASSERT_TRUE(panel->entryUnderCursor().has_value());
    EXPECT_EQ(panel->entryUnderCursor()->name, QStringLiteral("Projects"));

    panel->setRememberDirectorySelectionOnParent(false);
    ASSERT_TRUE(test::start(panel->navigateToAsync(QStringLiteral("/a/Projects"))).wait());
    test::finish(panel->navigateToParentAsync());
    // With the option off the cursor goes to the first row, although the same folder was left in
    // the same way.
    EXPECT_EQ(panel->cursorRow(), 0);
}

TEST_F(FilePanelNavigationTest, OpeningRowsNavigatesOrRequestsTheFile) {
    // The link lies in /b and points to the folder /a; the last argument says that its target is a
    // directory.
    fileSystem->addLink(QStringLiteral("/b/linked"), QStringLiteral("/a"), true);
    auto panel = makePanel(fileSystem);
    ASSERT_TRUE(test::start(panel->navigateToAsync(QStringLiteral("/"))).wait());
    test::finish(panel->activateRowAsync(0));
    EXPECT_EQ(panel->path(), QStringLiteral("/")) << "row 0 at a root does nothing";

    ASSERT_TRUE(test::start(panel->navigateToAsync(QStringLiteral("/b"))).wait());
    std::optional<FileEntry> opened;
    QObject::connect(panel.get(), &FilePanelViewModel::fileOpenRequested,
                     [&](const FileEntry& entry) { opened = entry; });
    // A file is not entered: the panel only raises a signal with the entry and leaves the opening
    // to whoever listens.
    test::finish(panel->activateRowAsync(panel->rowOf(QStringLiteral("/b/second.txt"))));
    ASSERT_TRUE(opened.has_value());
    EXPECT_EQ(opened->name, QStringLiteral("second.txt"));
    test::finish(panel->activateRowAsync(panel->rowOf(QStringLiteral("/b/linked"))));
    EXPECT_EQ(panel->path(), QStringLiteral("/b/linked")) << "a link to a directory is entered";
    // The panel kept the link's own path, so going up leads back to /b. Had it moved to the target
    // /a, the parent would be the root.
    test::finish(panel->activateRowAsync(0));
    EXPECT_EQ(panel->path(), QStringLiteral("/b"));
}

TEST_F(FilePanelNavigationTest, FailedSwitchReturnsToThePreviousFileSystem) {
    auto panel = makePanel(fileSystem);
    ASSERT_TRUE(test::start(panel->navigateToAsync(QStringLiteral("/b"))).wait());
    // This server has no folders added, so the switch below has to fail at its first navigation.
    auto remote = std::make_shared<RemoteGatedFileSystem>();
    int switches = 0;
    QObject::connect(panel.get(), &FilePanelViewModel::fileSystemChanged, [&] { ++switches; });

    EXPECT_FALSE(test::start(panel->setFileSystemAsync(remote, QStringLiteral("/nowhere"))).wait());
    EXPECT_EQ(panel->fileSystem(), fileSystem);
    EXPECT_FALSE(panel->isRemote());
    EXPECT_EQ(panel->path(), QStringLiteral("/b"));
    // The signal comes twice, once for the switch to the server and once for the return, so
    // listeners follow the panel both ways.
    EXPECT_EQ(switches, 2);
}

TEST_F(FilePanelNavigationTest, SilentRefreshAppliesOnlyChangesAndKeepsMarks) {
    auto panel = makePanel(fileSystem);
    ASSERT_TRUE(test::start(panel->navigateToAsync(QStringLiteral("/b"))).wait());
    // The marked file is in row 2 now and moves to row 3 when a-new.txt is sorted in before it, so
    // a mark kept by row number would end up on second.txt.
    panel->selectEntriesByPaths({QStringLiteral("/b/third.txt")});
    int directoryChanges = 0;
    QObject::connect(panel.get(), &FilePanelViewModel::directoryChanged, [&] { ++directoryChanges; });

    EXPECT_FALSE(test::start(panel->refreshIfChangedCoreAsync(true)).wait()) << "nothing changed";
    fileSystem->addFile(QStringLiteral("/b/a-new.txt"), "n");
    // True means that something was applied; the look before it found the same entries and gave
    // false.
    EXPECT_TRUE(test::start(panel->refreshIfChangedCoreAsync(true)).wait());
    EXPECT_EQ(panel->listing().entries().size(), 3);
    ASSERT_EQ(panel->selectedEntries().size(), 1);
    EXPECT_EQ(panel->selectedEntries()[0].name, QStringLiteral("third.txt"));
    // The same folder is still shown, so a silent refresh does not announce a change of folder
    // even when entries were added.
    EXPECT_EQ(directoryChanges, 0);

    // Row 0 is the parent row, so the cursor goes to a real entry before the rename starts.
    panel->setCursor(1);
    ASSERT_TRUE(panel->startInlineRename());
    fileSystem->addFile(QStringLiteral("/b/later.txt"), "l");
    // There is a new file to find, yet nothing is applied, because new rows would disturb the name
    // being edited.
    EXPECT_FALSE(test::start(panel->refreshIfChangedCoreAsync(true)).wait()) << "a rename is open";
}

TEST_F(FilePanelNavigationTest, DisposedPanelAppliesNothing) {
    auto panel = makePanel(fileSystem);
    fileSystem->closeGate(QStringLiteral("/a"));
    auto load = test::start(panel->navigateToAsync(QStringLiteral("/a")));
    ASSERT_TRUE(test::pumpEventsUntil([&] { return fileSystem->isWaiting(QStringLiteral("/a")); }));
    // Disposed while the listing is held, so the answer arrives at a panel that is no longer in
    // use but still exists as an object.
    panel->dispose();
    fileSystem->openGate(QStringLiteral("/a"));
    // The navigation still ends, with false, so a caller waiting for it is not left hanging.
    EXPECT_FALSE(load.wait());
    EXPECT_EQ(panel->path(), QStringLiteral("/"));
}

TEST_F(FilePanelNavigationTest, RequiredConstructorArgumentsAreChecked) {
    auto null = std::shared_ptr<IDelayScheduler>();
    // Each of the three calls leaves out one argument and gives valid ones for the rest, so the
    // exception can only come from the one that is missing.
    EXPECT_THROW(FilePanelViewModel(
                     PanelSide::Left, nullptr, [] {}, scheduler),
                 ArgumentNullException);
    // Empty braces give a callback that holds no function, which is refused just like a null
    // pointer.
    EXPECT_THROW(FilePanelViewModel(PanelSide::Left, fileSystem, {}, scheduler), ArgumentNullException);
    EXPECT_THROW(FilePanelViewModel(
                     PanelSide::Left, fileSystem, [] {}, null),
                 ArgumentNullException);
}

} // namespace
} // namespace qb
