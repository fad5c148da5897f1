// A local folder sorted by name shows its names and kinds as soon as the directory has
// been read, and its sizes, dates and permissions as they come: the rows on screen first,
// then the rest, without losing the cursor or the marks, and without holding the panel
// when the details do not come at all.

#include "PanelTestSupport.h"
#include "app/viewmodels/FilePanelViewModel.h"
#include "app/viewmodels/PanelRowViewModel.h"
#include "core/filesystems/LocalFileSystem.h"
#include "support/BlockingFileSystem.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>

namespace qb {
namespace {

// The local disk, but each description of entries waits at the gate first.
class HeldDetailsFileSystem : public LocalFileSystem {
public:
    // The gate is a replaceable pointer: SetUp opens one for its own navigation and then puts a
    // fresh closed one in its place, so each test starts with nothing entered and nothing let
    // through.
    std::shared_ptr<test::FileSystemGate> gate = std::make_shared<test::FileSystemGate>();
    // Counts the calls that ask for details without times. It is raised only after the gate lets a
    // call go on, so a held call is not in the count yet.
    std::atomic<int> withoutTimes{0};
    QList<std::optional<FileEntry>> describeEntries(const QString& directory, const QList<FileEntry>& entries,
                                                    bool withTimes, const CancellationToken& token) override {
        // The wait comes before the disk is read, so a held call has returned no size, date or
        // permission to the panel.
        gate->hold(token);
        if (!withTimes)
            ++withoutTimes;
        return LocalFileSystem::describeEntries(directory, entries, withTimes, token);
    }
};

class FilePanelDetailsTest : public ::testing::Test {
protected:
    // Builds a folder of 43 entries (one subfolder, alpha.txt, beta.txt and 40 numbered files) and
    // leaves the panel one level above it, so that each test makes the first visit to the folder
    // itself.
    void SetUp() override {
        test::ensurePanelModelApplication();
        ASSERT_TRUE(root_.isValid());
        folder_ = root_.filePath(QStringLiteral("folder"));
        ASSERT_TRUE(QDir().mkpath(folder_ + QStringLiteral("/sub")));
        write(QStringLiteral("alpha.txt"), 5);
        write(QStringLiteral("beta.txt"), 300);
        // The number is padded to two digits so that order by name is also order by number. File i
        // holds i bytes, at most 39, which keeps beta.txt with its 300 bytes the largest.
        for (int i = 0; i < 40; ++i)
            write(QStringLiteral("more-%1.log").arg(i, 2, 10, QLatin1Char('0')), i);
        panel_ = std::make_unique<FilePanelViewModel>(
            PanelSide::Left, fileSystem_, [] {}, scheduler_, root_.path());
        // A page of 5 rows is far smaller than the folder, so the details have rows on screen and
        // a rest to tell apart.
        panel_->setPageRows(5);
        // The first navigation also asks for details, so the gate must be open here or the wait
        // below would not end.
        fileSystem_->gate->release();
        ASSERT_TRUE(test::start(panel_->navigateToAsync(root_.path())).wait());
        // Swapped only after the navigation has ended, so no call still stands at the old gate.
        // From here on descriptions are held until a test releases them.
        fileSystem_->gate = std::make_shared<test::FileSystemGate>();
    }
    // The gate opens first, because a read held there would keep hasPendingReads true. The panel
    // goes only when its reads have ended, and before the folder is deleted.
    void TearDown() override {
        fileSystem_->gate->release();
        EXPECT_TRUE(test::pumpEventsUntil([&] { return !panel_->hasPendingReads(); }));
        panel_.reset();
    }
    void write(const QString& name, int size) {
        QFile file(folder_ + QLatin1Char('/') + name);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(QByteArray(size, 'x'));
    }
    // Finds a row by file name, which must be below the parent row 0. A name that is not shown
    // gives a negative row: the check reports it, and the fallback to row 0 avoids an index of -1.
    const PanelRow& rowNamed(const QString& name) {
        const int row = panel_->rowOf(folder_ + QLatin1Char('/') + name);
        EXPECT_GT(row, 0) << qPrintable(name);
        return panel_->rows()[std::max(row, 0)]->row();
    }

    // Declared first and so destroyed last, after the panel and the file system that work in it.
    QTemporaryDir root_;
    QString folder_;
    std::shared_ptr<HeldDetailsFileSystem> fileSystem_ = std::make_shared<HeldDetailsFileSystem>();
    std::shared_ptr<test::ManualDelayScheduler> scheduler_ = std::make_shared<test::ManualDelayScheduler>();
    std::unique_ptr<FilePanelViewModel> panel_;
};

TEST_F(FilePanelDetailsTest, NamesShowBeforeTheirDetailsWhichKeepTheCursorAndTheMarks) {
    auto entering = test::start(panel_->navigateToAsync(folder_));
    ASSERT_TRUE(test::pumpEventsUntil([&] { return fileSystem_->gate->entered() == 1; }))
        << "the details are asked for once the names are shown";
    ASSERT_EQ(panel_->path(), folder_);
    // 43 entries and the parent row make 44, so all the names are there while the first
    // description is still held.
    ASSERT_EQ(panel_->rows().size(), 44);
    EXPECT_EQ(rowNamed(QStringLiteral("sub")).size, QStringLiteral("<DIR>"));
    EXPECT_EQ(rowNamed(QStringLiteral("beta.txt")).size, QString()) << "not known yet, not 0 bytes";
    EXPECT_EQ(rowNamed(QStringLiteral("beta.txt")).modified, QString());
    EXPECT_FALSE(entering.done()) << "the navigation ends with its details";
    // The user moves and marks while the details come.
    ASSERT_TRUE(panel_->toggleRowSelection(panel_->rowOf(folder_ + QStringLiteral("/alpha.txt"))));
    // Below the parent row, sub, alpha.txt and beta.txt, more-30.log is row 34, far outside the
    // first page, so the cursor must also survive the details of rows that are off screen.
    ASSERT_TRUE(panel_->setCursor(panel_->rowOf(folder_ + QStringLiteral("/more-30.log"))));

    fileSystem_->gate->release();
    EXPECT_TRUE(entering.wait());
    EXPECT_GT(fileSystem_->withoutTimes.load(), 0) << "the rest came first without its times";
    EXPECT_EQ(panel_->entryUnderCursor()->name, QStringLiteral("more-30.log"));
    ASSERT_EQ(panel_->selectedEntries().size(), 1);
    EXPECT_EQ(panel_->selectedEntries().first().name, QStringLiteral("alpha.txt"));
    // A plain local file system has no gate and gives an independent listing to compare with the
    // one the panel put together in steps.
    LocalFileSystem disk;
    const QList<FileEntry> listed = disk.listStrict(folder_, false, {}, CancellationToken::none()).entries;
    EXPECT_TRUE(PanelListing::sameEntries(panel_->listing().entries(), listed))
        << "the panel holds what a full listing gives";
    const PanelRow& beta = rowNamed(QStringLiteral("beta.txt"));
    EXPECT_EQ(beta.entry->size, 300);
    EXPECT_FALSE(beta.size.isEmpty());
    EXPECT_FALSE(beta.modified.isEmpty());
    EXPECT_FALSE(beta.permissions.isEmpty());
    // The last row of the folder stands for the rest: its date must have been filled in too, not
    // only those of the first page.
    EXPECT_FALSE(rowNamed(QStringLiteral("more-39.log")).modified.isEmpty());
    auto looking = test::start(panel_->refreshIfChangedCoreAsync(false));
    EXPECT_FALSE(looking.wait()) << "a look for changes finds the same entries";
}

TEST_F(FilePanelDetailsTest, ASortByADetailWaitsForTheDetails) {
    // The second argument asks for descending order. The sort is set before the folder is entered,
    // so it already applies when the panel chooses how to read the folder.
    panel_->applySort(PanelColumn::Size, true, false);
    // With the gate open, an unwanted description would be counted and fail the check below
    // instead of hanging the test.
    fileSystem_->gate->release();
    auto entering = test::start(panel_->navigateToAsync(folder_));
    EXPECT_TRUE(entering.wait());
    EXPECT_EQ(fileSystem_->gate->entered(), 0) << "the folder was listed whole";
    // Row 0 is the parent row, so the sorted entries begin at row 1. The next largest file,
    // more-39.log, has only 39 bytes.
    EXPECT_EQ(panel_->rows()[1]->row().entry->name, QStringLiteral("beta.txt")) << "the largest first";
}

TEST_F(FilePanelDetailsTest, DetailsThatNeverComeHoldNeitherThePanelNorTheNextFolder) {
    // A deaf gate ignores cancellation, so leaving the folder cannot end the held call; the panel
    // has to stop waiting for it.
    fileSystem_->gate->deaf = true;
    auto entering = test::start(panel_->navigateToAsync(folder_));
    ASSERT_TRUE(test::pumpEventsUntil([&] { return fileSystem_->gate->entered() == 1; }));
    ASSERT_EQ(panel_->rows().size(), 44);

    auto leaving = test::start(panel_->navigateToAsync(root_.path(), QStringLiteral("folder")));
    // The result is true although the details never came: the names were shown, and that counts as
    // having entered the folder.
    EXPECT_TRUE(entering.wait()) << "the navigation into the folder ends when the panel leaves it";
    EXPECT_EQ(panel_->path(), root_.path());
    EXPECT_EQ(panel_->entryUnderCursor()->name, QStringLiteral("folder"));
    EXPECT_FALSE(leaving.done()) << "the folder above waits for its own details";
    // Opens the gate for both the abandoned call and the one for the folder above, which stood at
    // the same gate.
    fileSystem_->gate->release();
    EXPECT_TRUE(leaving.wait());
}

TEST_F(FilePanelDetailsTest, ARefreshKeepsTheOrderTheCursorAndTheMarksOfWhatIsStillThere) {
    fileSystem_->gate->release();
    ASSERT_TRUE(test::start(panel_->navigateToAsync(folder_)).wait());
    const auto rowOfName = [&](const QString& name) {
        return panel_->rowOf(folder_ + QLatin1Char('/') + name);
    };
    // The marks are set before the filter. One of these files is deleted below, so both a kept and
    // a lost mark are covered.
    for (const char* name : {"more-05.log", "more-20.log", "more-39.log"})
        ASSERT_TRUE(panel_->toggleRowSelection(rowOfName(QString::fromLatin1(name))));
    // Under a filter, which the refresh keeps.
    panel_->setFilter(QStringLiteral("more-"));
    ASSERT_LT(rowOfName(QStringLiteral("alpha.txt")), 0);
    ASSERT_TRUE(panel_->setCursor(rowOfName(QStringLiteral("more-30.log"))));
    ASSERT_TRUE(QFile::remove(folder_ + QStringLiteral("/more-20.log")));
    // The name falls between two existing ones: '.' sorts before 'a', so it follows more-00.log
    // and precedes more-01.log. Under the filter that is row 2, after the parent row and
    // more-00.log.
    write(QStringLiteral("more-00a.log"), 1);

    ASSERT_TRUE(test::start(panel_->refreshKeepingMarksAsync()).wait());
    EXPECT_EQ(panel_->filterText(), QStringLiteral("more-"));
    EXPECT_EQ(panel_->entryUnderCursor()->name, QStringLiteral("more-30.log"));
    EXPECT_EQ(rowOfName(QStringLiteral("more-00a.log")), 2) << "the new entry in its place by name";
    EXPECT_LT(rowOfName(QStringLiteral("more-20.log")), 0);
    QStringList shown;
    for (const FileEntry& entry : panel_->selectedEntries())
        shown << entry.name;
    EXPECT_EQ(shown, (QStringList{QStringLiteral("more-05.log"), QStringLiteral("more-39.log")}))
        << "the gone entry took its mark with it";
    // Goes by entry id rather than by row, so the check does not depend on which rows the filter
    // shows.
    for (qsizetype id = 0; id < panel_->listing().entryCount(); ++id)
        EXPECT_FALSE(panel_->listing().detailsPending(id))
            << qPrintable(panel_->listing().entryById(id).name);
    EXPECT_FALSE(rowNamed(QStringLiteral("more-39.log")).modified.isEmpty());

    panel_->setFilter(QString());
    QStringList order;
    // Starts at 1 to skip the parent row. The first name is then the subfolder, and mid(1) leaves
    // the files, whose plain lower-case names sort the same way with std::sort.
    for (int row = 1; row < panel_->rows().size(); ++row)
        order << panel_->rows()[row]->row().entry->name;
    QStringList sorted = order.mid(1);
    std::sort(sorted.begin(), sorted.end());
    EXPECT_EQ(order.first(), QStringLiteral("sub")) << "folders first";
    EXPECT_EQ(order.mid(1), sorted);
}

} // namespace
} // namespace qb
