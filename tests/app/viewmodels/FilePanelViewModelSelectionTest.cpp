/*
 * Drives a FilePanelViewModel directly and checks cursor, marks, filter, sorting, refresh, inline
 * rename and drop target against the rows it exposes. A test fills a test file system, lets the
 * fixture build a panel on one folder, changes the panel and compares row numbers or entry names.
 * In a subfolder row 0 is the parent row, so entries count from row 1. Marks of entries that have
 * no row at the moment live on as pending paths, and several tests follow them there and back.
 * Navigation and refreshes must be waited for; background filter runs need the event loop pumped
 * before their rows appear.
 */
#include "PanelTestSupport.h"
#include "app/viewmodels/FilePanelViewModel.h"
#include "app/viewmodels/PanelRowViewModel.h"

#include <gtest/gtest.h>

namespace qb {
namespace {

using Key = PanelNavigationKey;

// GoogleTest builds a new fixture object for every test, so no test sees the files of another.
// Within one test the panels share fileSystem until the test replaces it, which the loops do to
// start a case with an empty tree.
class FilePanelSelectionTest : public ::testing::Test {
protected:
    void SetUp() override { test::ensurePanelModelApplication(); }

    // A panel showing directory with the given file names (a directory when the name
    // ends with "/").
    std::unique_ptr<FilePanelViewModel> panelWith(const QString& directory, const QStringList& names) {
        // The root is not added here, yet a test lists it, so the file system has to know "/" from
        // the start.
        if (directory != QLatin1String("/"))
            fileSystem->addDirectory(directory);
        // An empty prefix keeps root paths from getting two slashes: "a" becomes "/a" there, and
        // "/d/a" under "/d".
        const QString prefix = directory == QLatin1String("/") ? QString() : directory;
        for (const QString& name : names) {
            // The trailing slash is only a marker in the test's list and is cut off: "sub/" under
            // "/d" adds the directory "/d/sub".
            if (name.endsWith(QLatin1Char('/')))
                fileSystem->addDirectory(prefix + QLatin1Char('/') + name.chopped(1));
            else
                fileSystem->addFile(prefix + QLatin1Char('/') + name, "x");
        }
        // The panel starts at the root whatever the test asked for; its rows belong to the wanted
        // folder only once the navigation below has finished.
        auto panel = std::make_unique<FilePanelViewModel>(
            PanelSide::Left, fileSystem, [] {}, scheduler, QStringLiteral("/"));
        // A fatal ASSERT needs a function returning void, so a failed navigation is just recorded
        // here and the caller still gets the panel.
        EXPECT_TRUE(test::start(panel->navigateToAsync(directory)).wait());
        return panel;
    }

    // Reads the marks off the row objects, not from selectedRows(), so it also checks that the
    // rows agree with the panel. Rows come in panel order, which lets callers compare with an
    // ascending list. Marks hidden by a filter are not seen, and walking the rows asks for an
    // object for each of them, which is why the test with 100,000 entries stays away from it.
    static QList<int> marked(const FilePanelViewModel& panel) {
        QList<int> rows;
        for (const PanelRowViewModel* row : panel.rows()) {
            if (row->isSelected())
                rows.append(row->index());
        }
        return rows;
    }

    // Two digits with a leading zero make name order equal number order: f00.txt is on row 1 and
    // f09.txt on row 10, eleven rows with the parent row.
    static QStringList tenFiles() {
        QStringList names;
        for (int i = 0; i < 10; ++i)
            names.append(QStringLiteral("f%1.txt").arg(i, 2, 10, QLatin1Char('0')));
        return names;
    }

    std::shared_ptr<test::GatedFileSystem> fileSystem = std::make_shared<test::GatedFileSystem>();
    std::shared_ptr<test::ManualDelayScheduler> scheduler = std::make_shared<test::ManualDelayScheduler>();
};

// The cursor field serves twice: as the row the keys start from and as the anchor expected
// afterwards. The expected cursor may be row 0 although that row is missing from the marks,
// because the parent row can be reached but not marked.
struct RangeCase {
    const char* name;
    int cursor;
    QList<Key> extensions;
    QList<int> expectedMarks;
    int expectedCursor;
};

// A range is worked out again from the anchor at each key, not added to the marks before. From row
// 3, Down twice marks 3 to 5; Up then moves the cursor to 4 and row 5 loses its mark. The rows run
// from 0 to 10, so a page down from row 8 ends at 10.
TEST_F(FilePanelSelectionTest, RangesExtendFromTheAnchorAndReplaceEarlierMarks) {
    const RangeCase cases[] = {
        {"down twice from row 3", 3, {Key::Down, Key::Down}, {3, 4, 5}, 5},
        {"down twice then up once", 3, {Key::Down, Key::Down, Key::Up}, {3, 4}, 4},
        {"up to the parent row marks from row 1", 2, {Key::Up, Key::Up}, {1, 2}, 0},
        {"a range of the parent row alone marks nothing", 0, {Key::Home}, {}, 0},
        {"page down clamps at the last row", 8, {Key::PageDown}, {8, 9, 10}, 10},
        {"end from row 1", 1, {Key::End}, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10}, 10},
    };
    for (const RangeCase& c : cases) {
        SCOPED_TRACE(c.name);
        auto panel = panelWith(QStringLiteral("/d"), tenFiles());
        ASSERT_TRUE(panel->setCursor(c.cursor, true));
        // True is expected even where nothing moves: Home on row 0 leaves the cursor there and
        // marks nothing, but still counts as handled.
        for (Key key : c.extensions)
            EXPECT_TRUE(panel->extendSelection(key));
        EXPECT_EQ(marked(*panel), c.expectedMarks);
        EXPECT_EQ(panel->cursorRow(), c.expectedCursor);
        // The anchor has to stay on the starting row however far the keys went, or the next
        // extension would grow from the wrong end.
        EXPECT_EQ(panel->selectionAnchor(), c.cursor);
        // The next case adds the same folder and files again, so it gets an empty file system.
        fileSystem = std::make_shared<test::GatedFileSystem>();
    }
}

// An empty expected value means the key has no target: moveCursor must then return false and leave
// the cursor on the starting row.
struct MoveCase {
    const char* name;
    PanelViewMode mode;
    int columns;
    int rows;
    int from;
    Key key;
    std::optional<int> expected;
};

// In the icon view a vertical step is as long as the column count: with 5 columns Down goes from 5
// to 10, and Up from 3 would reach -2 and is held at 0. Page keys are clamped the same way, from
// 95 to the last row 99 and from 4 to 0.
TEST_F(FilePanelSelectionTest, KeyboardTargets) {
    const MoveCase cases[] = {
        {"right in the list view has no target", PanelViewMode::List, 1, 100, 5, Key::Right, std::nullopt},
        {"left in the list view has no target", PanelViewMode::List, 1, 100, 5, Key::Left, std::nullopt},
        {"down in the icon view moves a whole line", PanelViewMode::Icons, 5, 100, 5, Key::Down, 10},
        {"right in the icon view moves one tile", PanelViewMode::Icons, 5, 100, 5, Key::Right, 6},
        {"up in the icon view stops at row 0", PanelViewMode::Icons, 5, 100, 3, Key::Up, 0},
        {"page down from 95 of 100 rows", PanelViewMode::List, 1, 100, 95, Key::PageDown, 99},
        {"page up stops at row 0", PanelViewMode::List, 1, 100, 4, Key::PageUp, 0},
        {"home", PanelViewMode::List, 1, 100, 40, Key::Home, 0},
        {"end", PanelViewMode::List, 1, 100, 40, Key::End, 99},
    };
    QStringList names;
    // 99 files and the parent row make the 100 rows the cases count on, with 99 as the last row.
    for (int i = 0; i < 99; ++i)
        names.append(QStringLiteral("n%1").arg(i, 3, 10, QLatin1Char('0')));
    auto panel = panelWith(QStringLiteral("/many"), names);
    ASSERT_EQ(panel->rows().size(), 100);
    for (const MoveCase& c : cases) {
        SCOPED_TRACE(c.name);
        // One panel serves all cases, so view mode, column count and cursor are set anew each
        // time; otherwise a list case would inherit the five columns of an icon case.
        panel->setViewMode(c.mode);
        panel->setIconColumns(c.columns);
        ASSERT_TRUE(panel->setCursor(c.from, true));
        // Asked before the move, because the target depends on where the cursor stands. The two
        // lines after it check that moveCursor acts on the same answer.
        EXPECT_EQ(panel->navigationTargetRow(c.key), c.expected);
        EXPECT_EQ(panel->moveCursor(c.key), c.expected.has_value());
        EXPECT_EQ(panel->cursorRow(), c.expected.value_or(c.from));
    }
}

TEST_F(FilePanelSelectionTest, SelectAllSparesOnlyTheParentRow) {
    auto sub = panelWith(QStringLiteral("/d"), {QStringLiteral("a"), QStringLiteral("b")});
    sub->selectAllEntries();
    EXPECT_EQ(marked(*sub), (QList<int>{1, 2}));

    // Without a new file system the root would also list the folder "d" added above, and the
    // counts below would be one too high.
    fileSystem = std::make_shared<test::GatedFileSystem>();
    auto root = panelWith(QStringLiteral("/"), {QStringLiteral("a"), QStringLiteral("b")});
    root->selectAllEntries();
    // The summary row at the root takes a mark but stands for no entry, hence three marked rows
    // and two selected entries. Inverting has to clear that row too.
    EXPECT_EQ(marked(*root), (QList<int>{0, 1, 2})) << "at a root row 0 is a plain summary row";
    EXPECT_EQ(root->selectedEntries().size(), 2);
    root->invertSelection();
    EXPECT_TRUE(marked(*root).isEmpty());
}

TEST_F(FilePanelSelectionTest, ToggleWithMoveSkipsToTheNextEntry) {
    auto panel = panelWith(QStringLiteral("/d"), tenFiles());
    panel->setCursor(0, true);
    EXPECT_FALSE(panel->toggleCurrentSelection(true)) << "the parent row takes no mark";
    // Three toggles from row 9: the first marks 9 and steps to 10, the second marks 10 and has
    // nowhere to go, the third takes the mark off 10 again. Only row 9 is left marked, and the
    // result is true for unmarking as well.
    panel->setCursor(9, true);
    EXPECT_TRUE(panel->toggleCurrentSelection(true));
    EXPECT_TRUE(panel->toggleCurrentSelection(true));
    EXPECT_TRUE(panel->toggleCurrentSelection(true)) << "at the end the cursor stays";
    EXPECT_EQ(marked(*panel), (QList<int>{9}));
    EXPECT_EQ(panel->cursorRow(), 10);
}

TEST_F(FilePanelSelectionTest, FilterKeepsHiddenSelectionPending) {
    auto panel = panelWith(QStringLiteral("/d"), {QStringLiteral("a.txt"), QStringLiteral("b.log")});
    panel->selectEntriesByPaths({QStringLiteral("/d/a.txt"), QStringLiteral("/d/b.log")});

    // "b.log" has no "a" in it, so its row goes and its mark moves to the pending set as a full
    // path, while "a.txt" stays selected.
    EXPECT_TRUE(panel->appendToFilter(QStringLiteral("a")));
    EXPECT_EQ(panel->pendingSelection(), QSet<QString>{QStringLiteral("/d/b.log")});
    ASSERT_EQ(panel->selectedEntries().size(), 1);
    EXPECT_EQ(panel->selectedEntries()[0].name, QStringLiteral("a.txt"));
    EXPECT_EQ(panel->cursorRow(), 1) << "the cursor leaves the parent row for the first match";

    // Once its row is back, a pending mark becomes an ordinary one and leaves the pending set; it
    // must not be in both.
    EXPECT_TRUE(panel->clearFilter());
    EXPECT_EQ(panel->selectedEntries().size(), 2);
    EXPECT_TRUE(panel->pendingSelection().isEmpty());
}

TEST_F(FilePanelSelectionTest, PendingSelectionSurvivesASilentRefresh) {
    auto panel = panelWith(QStringLiteral("/d"), {QStringLiteral("a.txt"), QStringLiteral("b.log")});
    panel->selectEntriesByPaths({QStringLiteral("/d/a.txt"), QStringLiteral("/d/b.log")});
    panel->setFilter(QStringLiteral("a"));
    // The new file makes the folder differ from the listing shown, so the refresh has something to
    // take over. Its name matches the filter too, which shows at the end that a new row does not
    // pick up a mark.
    fileSystem->addFile(QStringLiteral("/d/another.txt"), "n");

    ASSERT_TRUE(test::start(panel->refreshIfChangedCoreAsync(true)).wait());
    EXPECT_EQ(panel->filterText(), QStringLiteral("a"));
    EXPECT_EQ(panel->pendingSelection(), QSet<QString>{QStringLiteral("/d/b.log")});
    panel->clearFilter();
    QStringList names;
    // The filter is gone by now, so the list holds the mark that stayed visible and the one that
    // was pending, and not "another.txt".
    for (const FileEntry& entry : panel->selectedEntries())
        names.append(entry.name);
    EXPECT_EQ(names, (QStringList{QStringLiteral("a.txt"), QStringLiteral("b.log")}));
}

TEST_F(FilePanelSelectionTest, FilterWithoutMatchesLeavesTheCursorOnRowZero) {
    auto panel = panelWith(QStringLiteral("/d"), {QStringLiteral("a.txt")});
    panel->setFilter(QStringLiteral("zzz"));
    // The one row left is the parent row: a filter does not remove it, so the cursor still has a
    // valid place when no entry matches.
    EXPECT_EQ(panel->rows().size(), 1);
    EXPECT_EQ(panel->cursorRow(), 0);
    EXPECT_FALSE(panel->filterHasMatches());
}

TEST_F(FilePanelSelectionTest, RefreshDropsMarksButKeepsTheFilter) {
    auto panel = panelWith(QStringLiteral("/d"), {QStringLiteral("a.txt"), QStringLiteral("ab.txt")});
    panel->setFilter(QStringLiteral("a"));
    panel->selectAllEntries();
    // The name passed in is where the cursor should land. Both files match "a", so "ab.txt" is on
    // row 2 and the filter cannot be what cleared the marks.
    ASSERT_TRUE(test::start(panel->refreshAsync(QStringLiteral("ab.txt"))).wait());
    EXPECT_EQ(panel->filterText(), QStringLiteral("a"));
    EXPECT_TRUE(marked(*panel).isEmpty());
    EXPECT_EQ(panel->entryUnderCursor()->name, QStringLiteral("ab.txt"));

    // No entry is called "gone", so the row number given as second choice counts; 50 is clamped to
    // 2, the last of three rows.
    ASSERT_TRUE(test::start(panel->refreshAsync(QStringLiteral("gone"), 50)).wait());
    EXPECT_EQ(panel->cursorRow(), 2) << "a preferred row past the end lands on the last row";
}

// The expected selection is a number of characters from the start of the name, the part a user
// would type over.
struct RenameCase {
    const char* name;
    bool directory;
    int expectedSelection;
};

// Only the last extension of a file is left out: "archive.tar.gz" has 14 characters, less 3 for
// ".gz" gives 11. A directory keeps its dot as part of the name, so "my.dir" gives all 6, and a
// leading dot starts no extension, so ".bashrc" gives all 7.
TEST_F(FilePanelSelectionTest, InlineRenameSelectsTheNameWithoutItsLastExtension) {
    const RenameCase cases[] = {
        {"archive.tar.gz", false, 11},
        {"my.dir", true, 6},
        {".bashrc", false, 7},
        {"README", false, 6},
    };
    for (const RenameCase& c : cases) {
        SCOPED_TRACE(c.name);
        const QString name = QString::fromUtf8(c.name);
        fileSystem = std::make_shared<test::GatedFileSystem>();
        auto panel = panelWith(QStringLiteral("/d"), {c.directory ? name + QLatin1Char('/') : name});
        // ".bashrc" has a row only when hidden files are shown. The refresh then puts the cursor
        // on the name, and startInlineRename works on the entry under the cursor.
        panel->setShowHiddenFiles(true);
        ASSERT_TRUE(test::start(panel->refreshAsync(name)).wait());
        ASSERT_TRUE(panel->startInlineRename());
        EXPECT_EQ(panel->renameText(), name);
        EXPECT_EQ(panel->renameSelectionLength(), c.expectedSelection);
        EXPECT_EQ(panel->renameRow(), 1);
        EXPECT_TRUE(panel->isRenaming());
    }
}

TEST_F(FilePanelSelectionTest, OnlyAChangedCommittedNameIsRequested) {
    auto panel = panelWith(QStringLiteral("/d"), {QStringLiteral("a.txt")});
    QList<RenameRequest> requests;
    QObject::connect(panel.get(), &FilePanelViewModel::renameRequested,
                     [&](const RenameRequest& request) { requests.append(request); });
    panel->setCursor(0);
    EXPECT_FALSE(panel->startInlineRename()) << "the parent row cannot be renamed";

    panel->setCursor(1);
    // Three ways to finish: a commit without a new text, a cancel with a changed text, and a
    // commit with a changed text. Only the last may emit a request, but all three must end the
    // rename and set its row back to -1, or the next round could not start one.
    for (const auto& [commit, text] : {std::pair{true, std::optional<QString>()},
                                       std::pair{false, std::optional<QString>(QStringLiteral("x"))},
                                       std::pair{true, std::optional<QString>(QStringLiteral(" b.txt"))}}) {
        ASSERT_TRUE(panel->startInlineRename());
        panel->finishInlineRename(commit, text);
        EXPECT_FALSE(panel->isRenaming());
        EXPECT_EQ(panel->renameRow(), -1);
    }
    ASSERT_EQ(requests.size(), 1);
    // The leading space survives: the panel does not trim the name, so whoever handles the request
    // receives exactly what was typed.
    EXPECT_EQ(requests[0].newName, QStringLiteral(" b.txt")) << "passed as typed";
    EXPECT_EQ(requests[0].entry.name, QStringLiteral("a.txt"));
}

TEST_F(FilePanelSelectionTest, SwitchingToConnectionsEndsTheRenameAndTheFilter) {
    auto panel = panelWith(QStringLiteral("/d"), {QStringLiteral("a.txt")});
    int requests = 0;
    QObject::connect(panel.get(), &FilePanelViewModel::renameRequested, [&] { ++requests; });
    panel->setFilter(QStringLiteral("a"));
    panel->setCursor(1);
    ASSERT_TRUE(panel->startInlineRename());
    // Leaving the file list drops the open rename as a cancel would, with no request emitted, and
    // clears the filter text. Paste is refused afterwards, since the panel no longer shows a
    // folder.
    panel->setContent(PanelContent::Connections);
    EXPECT_FALSE(panel->isRenaming());
    EXPECT_TRUE(panel->filterText().isEmpty());
    EXPECT_EQ(requests, 0);
    EXPECT_FALSE(panel->requestPaste());
}

TEST_F(FilePanelSelectionTest, DropTargetMarksOneRowOrThePanel) {
    auto panel = panelWith(QStringLiteral("/d"), {QStringLiteral("sub/"), QStringLiteral("a.txt")});
    // Row 1 is the directory "sub". A target with a valid row highlights that row alone.
    panel->setDropTarget(PanelDropTarget{true, QStringLiteral("/d/sub"), 1}, QStringLiteral("Copy"));
    EXPECT_EQ(panel->dropTargetRow(), 1);
    EXPECT_TRUE(panel->rows()[1]->isDropTarget());
    EXPECT_TRUE(panel->isDropHintVisible());

    // Row 99 does not exist here. The old highlight must go, yet the panel must not light up in
    // its place: dropTargetRow() is -1 both here and for a drop on the whole panel, and
    // isPanelDropTarget() tells the two apart.
    panel->setDropTarget(PanelDropTarget{true, QStringLiteral("/d"), 99}, QStringLiteral("Copy"));
    EXPECT_EQ(panel->dropTargetRow(), -1);
    EXPECT_FALSE(panel->rows()[1]->isDropTarget());
    EXPECT_FALSE(panel->isPanelDropTarget()) << "a row past the end is no target";

    // Row -1 stands for the panel itself. The default target after it ends the drag display,
    // highlight and hint together.
    panel->setDropTarget(PanelDropTarget{true, QStringLiteral("/d"), -1}, QStringLiteral("Copy"));
    EXPECT_TRUE(panel->isPanelDropTarget());
    panel->setDropTarget(PanelDropTarget{}, QString());
    EXPECT_FALSE(panel->isPanelDropTarget());
    EXPECT_FALSE(panel->isDropHintVisible());
}

TEST_F(FilePanelSelectionTest, SortKeepsCursorAndMarksOnTheirEntries) {
    auto panel = panelWith(QStringLiteral("/d"),
                           {QStringLiteral("a.txt"), QStringLiteral("b.txt"), QStringLiteral("c.txt")});
    panel->setCursor(panel->rowOf(QStringLiteral("/d/a.txt")), true);
    panel->setRowSelected(panel->rowOf(QStringLiteral("/d/b.txt")), true);
    // The list was ascending, so sorting by the same column turns it round below the parent row:
    // a, b, c on rows 1, 2, 3 become c, b, a. The cursor follows "a.txt" from 1 to 3, and "b.txt"
    // in the middle keeps its mark on row 2.
    panel->sortByHeader(PanelColumn::Name);
    EXPECT_TRUE(panel->sortDescending());
    EXPECT_EQ(panel->cursorRow(), 3);
    EXPECT_EQ(panel->entryUnderCursor()->name, QStringLiteral("a.txt"));
    EXPECT_EQ(marked(*panel), QList<int>{2});
}

// Typing a filter letter over 100,000 marked entries once cost a path search per
// mark and row (minutes); the marks are kept by entry now. What the user sees must be
// what the slow way gave: marked rows, pending marks, the cursor on its entry.
TEST_F(FilePanelSelectionTest, FilterOverAHundredThousandMarkedEntries) {
    QList<FileEntry> entries;
    for (int i = 0; i < 100000; ++i) {
        FileEntry entry;
        // Every fourth entry is a photo, which gives 25,000 photos and 75,000 notes. No note name
        // contains a "p", so that letter alone separates them.
        entry.name = (i % 4 == 0 ? QStringLiteral("photo%1.jpg") : QStringLiteral("note%1.txt"))
                         .arg(i, 6, 10, QLatin1Char('0'));
        entry.path = QStringLiteral("/big/") + entry.name;
        entry.size = i;
        entries.append(entry);
    }
    auto panel = std::make_unique<FilePanelViewModel>(
        PanelSide::Left, fileSystem, [] {}, scheduler, QStringLiteral("/"));
    // The listing is handed over directly, without navigation or files behind it, so the test
    // spends its time on marks and rows only.
    panel->applyListing(QStringLiteral("/big"), entries, std::nullopt, std::nullopt);
    ASSERT_EQ(panel->rows().size(), 100001);
    ASSERT_TRUE(panel->setCursor(panel->rowOf(QStringLiteral("/big/note000007.txt")), true));
    ASSERT_TRUE(panel->selectAllEntries());
    ASSERT_EQ(panel->selectedRows().size(), 100000);

    // The capital letter matches "photo" in lower case: the filter ignores case. The 100,000 marks
    // split into 25,000 shown and 75,000 pending, and the extra row is the parent row.
    EXPECT_TRUE(panel->appendToFilter(QStringLiteral("P")));
    ASSERT_EQ(panel->rows().size(), 25001);
    EXPECT_EQ(panel->selectedRows().size(), 25000);
    EXPECT_EQ(panel->selectedEntries().size(), 25000);
    EXPECT_EQ(panel->pendingSelection().size(), 75000);
    EXPECT_TRUE(panel->pendingSelection().contains(QStringLiteral("/big/note000007.txt")));
    EXPECT_EQ(panel->entryUnderCursor()->name, QStringLiteral("photo000000.jpg"))
        << "the cursor's entry is hidden, so it goes to the first match";
    // Unmark one shown entry and put the cursor on another.
    const int unmarked = panel->rowOf(QStringLiteral("/big/photo000400.jpg"));
    ASSERT_GT(unmarked, 0);
    // A mark removed while the filter is on has to stay removed. After clearing, the 75,000
    // pending marks join the 24,999 shown ones, which makes 99,999.
    panel->setRowSelected(unmarked, false);
    ASSERT_TRUE(panel->setCursor(panel->rowOf(QStringLiteral("/big/photo099996.jpg")), true));

    EXPECT_TRUE(panel->clearFilter());
    ASSERT_EQ(panel->rows().size(), 100001);
    EXPECT_EQ(panel->selectedRows().size(), 99999);
    EXPECT_TRUE(panel->pendingSelection().isEmpty());
    EXPECT_FALSE(panel->isRowSelected(panel->rowOf(QStringLiteral("/big/photo000400.jpg"))));
    EXPECT_TRUE(panel->isRowSelected(panel->rowOf(QStringLiteral("/big/note000007.txt"))));
    EXPECT_EQ(panel->entryUnderCursor()->name, QStringLiteral("photo099996.jpg"));
    // The same entry has a different row number in the full list, so the cursor must be carried
    // over by entry and not by number.
    EXPECT_EQ(panel->cursorRow(), panel->rowOf(QStringLiteral("/big/photo099996.jpg")));
    EXPECT_TRUE(panel->rows()[panel->cursorRow()]->isCursor());
    EXPECT_TRUE(panel->rows()[panel->cursorRow()]->isSelected());
    // Row objects are made when asked for. The checks above use row numbers and selectedRows(), so
    // just a few exist, and a change that makes one for each entry shows up here.
    EXPECT_LT(panel->rows().madeRows().size(), 10u) << "no row object per entry";
}

// The row objects read their state from the panel whenever they are made, and the
// ones that exist follow every change.
TEST_F(FilePanelSelectionTest, RowObjectsMadeEarlyOrLateShowTheSame) {
    auto panel = panelWith(QStringLiteral("/d"), tenFiles());
    PanelRowViewModel* early = panel->rows()[4];
    int announced = 0;
    // Counts the signal on a row object that exists before the changes. Moving the cursor must not
    // emit it, and marking everything must emit it once.
    QObject::connect(early, &IPanelTableRow::isSelectedChanged, [&] { ++announced; });
    panel->setCursor(4, true);
    panel->selectAllEntries();
    EXPECT_TRUE(early->isCursor());
    EXPECT_TRUE(early->isSelected());
    EXPECT_EQ(announced, 1);
    PanelRowViewModel* late = panel->rows()[6];
    EXPECT_TRUE(late->isSelected());
    EXPECT_FALSE(late->isCursor());
    panel->invertSelection();
    EXPECT_FALSE(early->isSelected());
    EXPECT_FALSE(late->isSelected());
    EXPECT_EQ(panel->rows()[2]->row().entry->name, QStringLiteral("f01.txt"));
    // Rows 4, 6 and 2 were asked for so far. This has to be checked before the loop below, which
    // asks for all the rest.
    EXPECT_EQ(panel->rows().madeRows().size(), 3u);
    QStringList names;
    for (const PanelRowViewModel* row : panel->rows())
        names.append(row->isSummary() ? QStringLiteral("..") : row->row().entry->name);
    EXPECT_EQ(names.size(), 11);
    EXPECT_EQ(names.last(), QStringLiteral("f09.txt"));
}

TEST_F(FilePanelSelectionTest, RestoredPathsOutsideTheListingStayPending) {
    auto panel = panelWith(QStringLiteral("/d"), {QStringLiteral("a.txt"), QStringLiteral("b.log")});
    panel->setFilter(QStringLiteral("a"));
    // Three paths with three outcomes: "a.txt" has a row and is marked, "b.log" is in the folder
    // but filtered out, and "/elsewhere" is not in the folder at all. Clearing the filter settles
    // the second one; the third stays pending until clearSelection(), which empties the pending
    // set too.
    panel->restoreSelection(
        {QStringLiteral("/d/a.txt"), QStringLiteral("/d/b.log"), QStringLiteral("/elsewhere")});
    EXPECT_EQ(panel->selectedRows(), QList<int>{1});
    EXPECT_EQ(panel->pendingSelection(),
              (QSet<QString>{QStringLiteral("/d/b.log"), QStringLiteral("/elsewhere")}));
    panel->clearFilter();
    EXPECT_EQ(panel->selectedRows(), (QList<int>{1, 2}));
    EXPECT_EQ(panel->pendingSelection(), QSet<QString>{QStringLiteral("/elsewhere")});
    panel->clearSelection();
    EXPECT_TRUE(panel->pendingSelection().isEmpty());
    EXPECT_TRUE(panel->selectedRows().isEmpty());
}

// A listing past the threshold is filtered on the pool. Until a run ends the rows of
// the text before stay; keystrokes typed meanwhile supersede the runs before them, and
// the rows of the last text replace the shown ones in one step.
TEST_F(FilePanelSelectionTest, LargeListingsFilterBesideTheUiThreadAndTheLastTextWins) {
    QStringList names;
    // Every third name is a photo: 1,000 photos and 2,000 notes, or 3,001 rows with the parent
    // row.
    for (int i = 0; i < 3000; ++i)
        names.append((i % 3 == 0 ? QStringLiteral("photo%1.jpg") : QStringLiteral("note%1.txt"))
                         .arg(i, 4, 10, QLatin1Char('0')));
    auto panel = panelWith(QStringLiteral("/big"), names);
    // Lowers the threshold so that 3,000 entries count as large. It is set after the navigation
    // and before the first letter, so all filtering below takes the background path.
    panel->setBackgroundFilterEntries(1000);
    ASSERT_TRUE(panel->setCursor(panel->rowOf(QStringLiteral("/big/note0001.txt")), true));
    int rowChanges = 0;
    QObject::connect(panel.get(), &FilePanelViewModel::rowsChanged, [&] { ++rowChanges; });

    // "P", "h", "x" and one step back leave "Ph", four changes of the text with no event loop turn
    // between them. The text follows at once, while rows and cursor still show the unfiltered
    // list.
    for (const QString& letter : {QStringLiteral("P"), QStringLiteral("h"), QStringLiteral("x")})
        EXPECT_TRUE(panel->appendToFilter(letter));
    EXPECT_TRUE(panel->backspaceFilter());
    EXPECT_EQ(panel->filterText(), QStringLiteral("Ph"));
    EXPECT_TRUE(panel->isFilterRunning());
    EXPECT_EQ(panel->rows().size(), 3001) << "the rows shown stay until the run ends";
    EXPECT_EQ(panel->entryUnderCursor()->name, QStringLiteral("note0001.txt"));

    ASSERT_TRUE(test::pumpEventsUntil([&] { return !panel->isFilterRunning(); }));
    // Four edits, one change of rows: the superseded runs must not show their results, not even
    // briefly.
    EXPECT_EQ(rowChanges, 1);
    ASSERT_EQ(panel->rows().size(), 1001);
    // Starts at 1 because the parent row has no entry to look at.
    for (int row = 1; row < panel->rows().size(); ++row)
        ASSERT_TRUE(panel->rows()[row]->row().entry->name.startsWith(QStringLiteral("photo")));
    EXPECT_EQ(panel->entryUnderCursor()->name, QStringLiteral("photo0000.jpg"))
        << "the cursor's entry is hidden, so it goes to the first match";
    EXPECT_TRUE(panel->filterHasMatches());

    // No run comes late: clearing the filter while one runs shows every row at once,
    // and the run's rows never replace them.
    EXPECT_TRUE(panel->appendToFilter(QStringLiteral("o")));
    EXPECT_TRUE(panel->isFilterRunning());
    EXPECT_TRUE(panel->clearFilter());
    EXPECT_FALSE(panel->isFilterRunning());
    EXPECT_EQ(panel->rows().size(), 3001);
    const int changes = rowChanges;
    // The condition never holds, so the pump runs to its limit and gives a run that was called off
    // time to deliver. Neither the signal count nor the rows may move meanwhile.
    test::pumpEventsUntil([] { return false; }, 200);
    EXPECT_EQ(rowChanges, changes);
    EXPECT_EQ(panel->rows().size(), 3001);
}

// The cursor and the marks come out of a filter run exactly as out of the filter on the
// spot: two panels on the same folder, one of them filtering beside the UI thread.
TEST_F(FilePanelSelectionTest, ABackgroundFilterKeepsTheCursorAndMarksAsTheQuickOne) {
    struct Case {
        const char* name;
        const char* cursor; // an entry's name, or nothing for the parent row
        const char* filter;
    };
    const Case cases[] = {
        {"cursor on a match stays", "photo0009.jpg", "photo"},
        {"cursor on a hidden entry goes to the first match", "note0001.txt", "PHOTO"},
        {"cursor on the parent row goes to the first match", nullptr, "photo"},
        {"no match leaves the cursor on row zero", "note0001.txt", "zzz"},
    };
    QStringList names;
    for (int i = 0; i < 1500; ++i)
        names.append((i % 3 == 0 ? QStringLiteral("photo%1.jpg") : QStringLiteral("note%1.txt"))
                         .arg(i, 4, 10, QLatin1Char('0')));
    // Both panels get the same files, but only the second has its threshold lowered. The quick one
    // is not waited for anywhere, so its rows must be ready when setFilter() returns.
    auto quick = panelWith(QStringLiteral("/big"), names);
    auto background = panelWith(QStringLiteral("/big"), names);
    background->setBackgroundFilterEntries(1000);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        for (FilePanelViewModel* panel : {quick.get(), background.get()}) {
            // The filter of the case before would hide rows that rowOf() has to find below. In the
            // first round there is none to clear, and the empty text satisfies the check.
            ASSERT_TRUE(panel->clearFilter() || panel->filterText().isEmpty());
            panel->clearSelection();
            // One mark on a photo and one on a note: "photo" keeps the first on row 2 and makes
            // the second pending, while "zzz" makes both pending.
            for (const char* marked : {"photo0003.jpg", "note0004.txt"})
                panel->setRowSelected(panel->rowOf(QStringLiteral("/big/") + QString::fromLatin1(marked)),
                                      true);
            ASSERT_TRUE(panel->setCursor(
                c.cursor ? panel->rowOf(QStringLiteral("/big/") + QString::fromLatin1(c.cursor)) : 0, true));
            panel->setFilter(QString::fromLatin1(c.filter));
        }
        EXPECT_TRUE(background->isFilterRunning());
        ASSERT_TRUE(test::pumpEventsUntil([&] { return !background->isFilterRunning(); }));
        EXPECT_EQ(background->rows().size(), quick->rows().size());
        EXPECT_EQ(background->cursorRow(), quick->cursorRow());
        // With no match both cursors are on the parent row, which has no entry, so presence is
        // compared before any name is read.
        EXPECT_EQ(background->entryUnderCursor().has_value(), quick->entryUnderCursor().has_value());
        if (quick->entryUnderCursor()) {
            EXPECT_EQ(background->entryUnderCursor()->name, quick->entryUnderCursor()->name);
        }
        EXPECT_EQ(background->selectedRows(), quick->selectedRows());
        EXPECT_EQ(background->pendingSelection(), quick->pendingSelection());
        EXPECT_EQ(background->filterHasMatches(), quick->filterHasMatches());
        EXPECT_EQ(background->infoText(), quick->infoText());
    }
}

// A refresh lists into a panel that shares its entries with the listing cache: the
// folder shown is held once, not once for the cache and again sorted for the panel.
TEST_F(FilePanelSelectionTest, AListedFolderIsHeldOnceBesideTheCache) {
    auto panel = panelWith(QStringLiteral("/d"),
                           {QStringLiteral("b.txt"), QStringLiteral("A.txt"), QStringLiteral("sub/")});
    // QList copies share one buffer until one of them is written to, so equal data pointers prove
    // there is a single copy. constData() is used because the non-const data() could detach and
    // make the copy this test rules out.
    const auto shared = [&] {
        const std::optional<QList<FileEntry>> cached = panel->cachedDirectoryEntries(QStringLiteral("/d"));
        return cached && cached->constData() == panel->listing().entries().constData();
    };
    EXPECT_TRUE(shared());
    // Kept only to compare addresses. The refresh replaces the list, so this pointer must not be
    // read through afterwards.
    const FileEntry* before = panel->listing().entries().constData();
    ASSERT_TRUE(panel->setCursor(panel->rowOf(QStringLiteral("/d/b.txt")), true));
    ASSERT_TRUE(test::start(panel->refreshKeepingCursorAsync()).wait());
    EXPECT_NE(panel->listing().entries().constData(), before);
    EXPECT_TRUE(shared());
    EXPECT_EQ(panel->entryUnderCursor()->name, QStringLiteral("b.txt"));
    QStringList order;
    for (const FileEntry& entry : panel->listing().visibleEntries())
        order.append(entry.name);
    // The files were given as b, A and sub; the listing puts the directory first and then sorts
    // the files by name. This is the order of the shared buffer too, so the cache holds the sorted
    // entries.
    EXPECT_EQ(order, (QStringList{QStringLiteral("sub"), QStringLiteral("A.txt"), QStringLiteral("b.txt")}));
}

} // namespace
} // namespace qb

namespace qb {
namespace {

// Keys pressed while a refresh lists the folder are not undone when the listing lands:
// the cursor stays where the user moved it and marks made meanwhile stay; a refresh
// during which the user did nothing keeps the cursor's entry and drops the marks.
TEST_F(FilePanelSelectionTest, ARefreshKeepsWhatTheUserDidWhileItListed) {
    // cursorAfter and markedAfter are names, not rows, because the refresh builds the rows again.
    struct Case {
        const char* name;
        bool pressKeys;
        QString cursorAfter;
        QStringList markedAfter;
    };
    const Case cases[] = {
        {"End and a mark while the refresh lists",
         true,
         QStringLiteral("f09.txt"),
         {QStringLiteral("f03.txt")}},
        {"no key meanwhile", false, QStringLiteral("f01.txt"), {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fileSystem = std::make_shared<test::GatedFileSystem>();
        auto panel = panelWith(QStringLiteral("/d"), tenFiles());
        // Marks f05 and then moves away to f01, so that a mark and a cursor exist before the
        // refresh. The mark is gone in both cases: cleared by the user in the first, dropped by
        // the refresh in the second.
        ASSERT_TRUE(panel->selectEntryByName(QStringLiteral("f05.txt")));
        ASSERT_TRUE(panel->toggleCurrentSelection(false));
        ASSERT_TRUE(panel->selectEntryByName(QStringLiteral("f01.txt")));
        // The gate closes only after panelWith() has listed the folder, as that listing would be
        // held up as well. Waiting until the refresh stands at the gate makes sure the keys fall
        // between its start and its result.
        fileSystem->closeGate(QStringLiteral("/d"));
        auto refreshing = test::start(panel->refreshKeepingCursorAsync());
        ASSERT_TRUE(test::pumpEventsUntil([&] { return fileSystem->isWaiting(QStringLiteral("/d")); }));
        if (c.pressKeys) {
            panel->clearSelection();
            ASSERT_TRUE(panel->selectEntryByName(QStringLiteral("f03.txt")));
            // Marks f03 and steps to f04; End then goes on to f09. Cursor and mark end up on
            // different entries, so the checks can tell which of them was kept.
            ASSERT_TRUE(panel->toggleCurrentSelection(true));
            ASSERT_TRUE(panel->moveCursor(Key::End));
        }
        // The refresh cannot finish while the gate is closed, so it has to open before the wait.
        fileSystem->openGate(QStringLiteral("/d"));
        ASSERT_TRUE(refreshing.wait());
        ASSERT_TRUE(panel->entryUnderCursor().has_value());
        EXPECT_EQ(panel->entryUnderCursor()->name, c.cursorAfter);
        QStringList names;
        for (const FileEntry& entry : panel->selectedEntries())
            names.append(entry.name);
        EXPECT_EQ(names, c.markedAfter);
    }
}

} // namespace
} // namespace qb
