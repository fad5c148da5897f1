// A panel on folders that do not answer or have gone: one blocking call per folder
// however often the user presses Enter or comes back to the window, a wait that shows
// itself and can be left, and a folder that vanished is said so and left for the
// nearest folder that exists.

#include "PanelTestSupport.h"
#include "app/viewmodels/FilePanelViewModel.h"
#include "app/viewmodels/PanelRowViewModel.h"
#include "core/drives/IDiskSpaceSource.h"
#include "core/filesystems/LocalFileSystem.h"
#include "support/BlockingFileSystem.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <mutex>
#include <vector>

namespace qb {
namespace {

using test::ManualDelayScheduler;

// Free space by folder, so a test sees which folder the panel asked about.
class FolderDiskSpace : public IDiskSpaceSource {
public:
    explicit FolderDiskSpace(QHash<QString, DiskSpaceInfo> byFolder) : byFolder_(std::move(byFolder)) {}
    // Gives no value for a folder that is not in the table, so a question about the wrong folder
    // cannot pass for an answer. The lock allows calls from more than one thread.
    std::optional<DiskSpaceInfo> query(const QString& path) override {
        std::lock_guard lock(mutex_);
        const auto found = byFolder_.constFind(path);
        return found == byFolder_.cend() ? std::nullopt : std::optional<DiskSpaceInfo>(*found);
    }

private:
    std::mutex mutex_;
    QHash<QString, DiskSpaceInfo> byFolder_;
};

// The panel stands in a folder holding "hung", where every call waits at the gate and,
// like a dead mount, does not hear cancellation.
class FilePanelHungFolderTest : public ::testing::Test {
protected:
    void SetUp() override {
        test::ensurePanelModelApplication();
        ASSERT_TRUE(root_.isValid());
        hung_ = root_.filePath(QStringLiteral("hung"));
        ASSERT_TRUE(QDir().mkpath(hung_ + QStringLiteral("/inside")));
        fileSystem_->gate()->deaf = true;
        // Only paths under this prefix are held, so the parent folder can still be listed while
        // "hung" does not answer.
        fileSystem_->hangPrefix = hung_;
        panel_ = std::make_unique<FilePanelViewModel>(
            PanelSide::Left, fileSystem_, [] {}, scheduler_, root_.path());
        // Ends although the gate is closed, because the folder itself lies outside the prefix.
        ASSERT_TRUE(test::start(panel_->navigateToAsync(root_.path())).wait());
    }
    void TearDown() override {
        // The held calls end before their folder goes.
        fileSystem_->gate()->release();
        EXPECT_TRUE(test::pumpEventsUntil([&] { return !panel_->hasPendingReads(); }));
        // Goes after the pending reads have ended and, since it is reset here, before the
        // temporary folder is removed.
        panel_.reset();
    }

    test::FileSystemGate& gate() { return *fileSystem_->gate(); }

    QTemporaryDir root_;
    QString hung_;
    std::shared_ptr<test::BlockingFileSystem> fileSystem_ = std::make_shared<test::BlockingFileSystem>();
    std::shared_ptr<ManualDelayScheduler> scheduler_ = std::make_shared<ManualDelayScheduler>();
    std::unique_ptr<FilePanelViewModel> panel_;
};

TEST_F(FilePanelHungFolderTest, RepeatedEnterAndWindowReturnsWaitForTheOneStuckCheck) {
    const int row = panel_->rowOf(hung_);
    // Row 0 leads to the parent and a missing row is negative, so anything above 0 is a real
    // entry.
    ASSERT_GT(row, 0);
    // The five tasks are kept until the end of the test, so none is destroyed while its navigation
    // is under way.
    std::vector<Task<void>> entering;
    for (int press = 0; press < 5; ++press)
        entering.push_back(panel_->activateRowAsync(row));
    // This returns at the first call, before a second one could be seen. The total of 3 checked
    // below is what rules out a separate read for each press.
    ASSERT_TRUE(test::pumpEventsUntil([&] { return gate().entered() == 1; }));
    for (int comeBack = 0; comeBack < 10; ++comeBack) {
        auto looking = test::start(panel_->refreshIfChangedCoreAsync(false));
        // Checked before any wait: the look has to give up at once instead of queueing behind the
        // stuck call.
        ASSERT_TRUE(looking.done()) << "a look for changes starts no call while the folder loads";
        EXPECT_FALSE(looking.wait());
    }

    gate().release();
    ASSERT_TRUE(test::pumpEventsUntil([&] { return panel_->path() == hung_; }));
    ASSERT_TRUE(test::pumpEventsUntil([&] { return !panel_->hasPendingReads(); }));
    // One read went through the gate: its existence and folder checks and its listing.
    EXPECT_EQ(gate().entered(), 3);
    // The parent row and the one subfolder.
    ASSERT_EQ(panel_->rows().size(), 2);
    EXPECT_EQ(panel_->rows()[1]->row().entry->name, QStringLiteral("inside"));
}

TEST_F(FilePanelHungFolderTest, WindowReturnsAndRefreshKeysOnAHungFolderShareItsOneRead) {
    // Puts the panel into the hung folder with an empty listing given by hand, since navigating
    // there would stop at the gate.
    panel_->applyListing(hung_, QList<FileEntry>{}, std::nullopt, std::nullopt);
    std::vector<test::StartedTask<bool>> looks;
    for (int comeBack = 0; comeBack < 10; ++comeBack)
        looks.push_back(test::start(panel_->refreshIfChangedCoreAsync(false)));
    ASSERT_TRUE(test::pumpEventsUntil([&] { return gate().entered() == 1; }));
    // Started while the looks are still held, so it has to join their read rather than start a
    // second one.
    auto refreshing = test::start(panel_->refreshKeepingCursorAsync());

    gate().release();
    EXPECT_TRUE(refreshing.wait());
    for (test::StartedTask<bool>& look : looks)
        EXPECT_FALSE(look.wait()) << "the refresh key overtook the looks for changes";
    ASSERT_TRUE(test::pumpEventsUntil([&] { return !panel_->hasPendingReads(); }));
    // Ten looks and one refresh cost the three calls of a single read: two checks and one listing.
    EXPECT_EQ(gate().entered(), 3);
    EXPECT_EQ(panel_->path(), hung_);
    // The listing now holds the subfolder "inside", so the refresh did replace the empty one
    // applied at the start.
    EXPECT_EQ(panel_->listing().entries().size(), 1);
}

TEST_F(FilePanelHungFolderTest, TheWaitShowsFromTheCheckOnAndEscapeLeavesItAtOnce) {
    // Counts folder changes from here on. It must stay 0, even after the late answer has come in.
    int shown = 0;
    QObject::connect(panel_.get(), &FilePanelViewModel::directoryChanged, [&] { ++shown; });
    const QString before = panel_->infoText();
    auto entering = test::start(panel_->navigateToAsync(hung_));
    ASSERT_TRUE(test::pumpEventsUntil([&] { return gate().entered() == 1; }));
    // Time passes only when the test advances it, so the indicator is due now without a real wait.
    scheduler_->advance(FilePanelViewModel::loadingIndicatorDelay);
    EXPECT_TRUE(panel_->isLoading()) << "the check that hangs is part of the wait";
    EXPECT_EQ(panel_->infoText(), QStringLiteral("…"));

    // Returns true because there was a wait to leave. The second call below returns false, as the
    // first has already ended it.
    EXPECT_TRUE(panel_->leaveLoading());
    EXPECT_FALSE(panel_->isLoading());
    EXPECT_EQ(panel_->infoText(), before);
    EXPECT_FALSE(entering.wait()) << "the navigation ends while its call still hangs";
    // Leaving the wait starts no new call; the one that hangs is merely no longer waited for.
    EXPECT_EQ(gate().entered(), 1);
    EXPECT_FALSE(panel_->leaveLoading()) << "nothing is left to leave";

    // Lets the abandoned call finish, so that its answer arrives after the user has left and can
    // be seen to have no effect.
    gate().release();
    ASSERT_TRUE(test::pumpEventsUntil([&] { return !panel_->hasPendingReads(); }));
    EXPECT_EQ(panel_->path(), root_.path()) << "the late answer is dropped";
    EXPECT_EQ(shown, 0);
    EXPECT_FALSE(panel_->isLoading());
}

// A local folder that vanished under the panel: each kind of refresh says so and goes
// to the nearest folder above that exists, whose free space then shows; a file that
// took the folder's place gets the cursor.
TEST(FilePanelVanishedFolderTest, ARefreshLeavesTheVanishedFolderForTheNearestOneThatExists) {
    test::ensurePanelModelApplication();
    struct Case {
        const char* name;
        bool fileInItsPlace;
        // A plain function pointer is enough, because the lambdas in the table capture nothing and
        // get the panel as an argument.
        Task<bool> (*refresh)(FilePanelViewModel*);
    };
    const Case cases[] = {
        {"refresh key", false, [](FilePanelViewModel* panel) { return panel->refreshKeepingCursorAsync(); }},
        {"window comes back", false,
         [](FilePanelViewModel* panel) { return panel->refreshIfChangedCoreAsync(false); }},
        {"a file took its place", true,
         [](FilePanelViewModel* panel) { return panel->refreshKeepingCursorAsync(); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case deletes folders, so each one builds its own tree.
        QTemporaryDir root;
        ASSERT_TRUE(root.isValid());
        const QString a = root.filePath(QStringLiteral("a"));
        const QString shown = a + QStringLiteral("/b/c");
        ASSERT_TRUE(QDir().mkpath(shown));
        FilePanelViewModel panel(
            PanelSide::Right, std::make_shared<LocalFileSystem>(), [] {},
            std::make_shared<ManualDelayScheduler>(), root.path());
        // The second value is the free space: 10 for the folder that vanishes, 60 for the one the
        // panel should end in. The folder between them has no entry.
        panel.setDiskSpaceSource(std::make_shared<FolderDiskSpace>(QHash<QString, DiskSpaceInfo>{
            {shown, DiskSpaceInfo{100, 10, 0}}, {a, DiskSpaceInfo{100, 60, 0}}}));
        ASSERT_TRUE(test::start(panel.navigateToAsync(shown)).wait());
        // Waits for the first folder's value, so that the 60 expected at the end has to replace a
        // known 10.
        ASSERT_TRUE(test::pumpEventsUntil([&] { return panel.diskSpace().has_value(); }));
        QStringList missing;
        QObject::connect(&panel, &FilePanelViewModel::directoryMissing,
                         [&](const QString& path) { missing.append(path); });

        // Removes two levels, b and the c shown in the panel, so the direct parent is gone too and
        // the panel has to climb as far as a.
        ASSERT_TRUE(QDir(a + QStringLiteral("/b")).removeRecursively());
        if (c.fileInItsPlace) {
            // Now b exists again, but as a file, so it must not be taken for the nearest folder.
            QFile file(a + QStringLiteral("/b"));
            ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        }
        EXPECT_TRUE(test::start(c.refresh(&panel)).wait());

        // The signal comes once and names the folder that was shown, not the missing one above it.
        EXPECT_EQ(missing, QStringList{shown});
        EXPECT_EQ(panel.path(), a);
        EXPECT_EQ(panel.listing().entries().size(), c.fileInItsPlace ? 1 : 0);
        if (c.fileInItsPlace) {
            ASSERT_TRUE(panel.entryUnderCursor().has_value());
            EXPECT_EQ(panel.entryUnderCursor()->name, QStringLiteral("b"));
        }
        // Polled, because the free space may arrive after the refresh itself has ended.
        EXPECT_TRUE(test::pumpEventsUntil([&] {
            return panel.diskSpace() && panel.diskSpace()->freeBytes == 60;
        })) << "the free space is that of the folder shown";
    }
}

TEST(FilePanelVanishedFolderTest, EnterOnAFolderThatWentSaysSoAndListsWhatIsLeft) {
    test::ensurePanelModelApplication();
    QTemporaryDir root;
    ASSERT_TRUE(root.isValid());
    const QString gone = root.filePath(QStringLiteral("gone"));
    ASSERT_TRUE(QDir().mkpath(gone));
    ASSERT_TRUE(QDir().mkpath(root.filePath(QStringLiteral("kept"))));
    FilePanelViewModel panel(
        PanelSide::Left, std::make_shared<LocalFileSystem>(), [] {}, std::make_shared<ManualDelayScheduler>(),
        root.path());
    ASSERT_TRUE(test::start(panel.navigateToAsync(root.path())).wait());
    // The row is taken while the folder still exists; the panel's list does not know of the
    // removal when Enter is pressed on it.
    const int row = panel.rowOf(gone);
    ASSERT_GT(row, 0);
    QStringList missing;
    QObject::connect(&panel, &FilePanelViewModel::directoryMissing,
                     [&](const QString& path) { missing.append(path); });

    ASSERT_TRUE(QDir(gone).removeRecursively());
    test::finish(panel.activateRowAsync(row));

    EXPECT_EQ(missing, QStringList{gone});
    EXPECT_EQ(panel.path(), root.path());
    EXPECT_EQ(panel.rowOf(gone), -1) << "the panel lists the folder again";
    // The other folder is still listed, so the vanished row is missing because of a new listing
    // and not because the list is empty.
    EXPECT_GT(panel.rowOf(root.filePath(QStringLiteral("kept"))), 0);
}

} // namespace
} // namespace qb
