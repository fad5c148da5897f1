/*
 * Checks what a panel remembers between visits: the folders it has been in, the paths typed into
 * it, and its view state of sort order and column widths. Folder history is kept newest first and
 * separately for each file system, with a limit on entries and on file systems. View state travels
 * as a TOML table: applyViewState reads it, the panel changes it, and exportViewState writes it
 * back, so several tests pass one panel's export to a second panel. The tests run against an
 * in-memory file system, except the export of local history, which needs a real temporary folder.
 */
#include "PanelTestSupport.h"
#include "app/viewmodels/FilePanelViewModel.h"
#include "core/configuration/TomlValue.h"
#include "core/filesystems/LocalFileSystem.h"

#include <QDir>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace qb {
namespace {

// Each test makes its own panel, so no history or view state passes from one test to another; the
// fixture shares only the file system and the scheduler within a test.
class FilePanelHistoryTest : public ::testing::Test {
protected:
    void SetUp() override {
        test::ensurePanelModelApplication();
        // Seven folders are two more than the limit of 5 used below, so the two oldest visits have
        // to drop out.
        for (int i = 1; i <= 7; ++i)
            fileSystem->addDirectory(QStringLiteral("/d%1").arg(i));
    }

    std::unique_ptr<FilePanelViewModel> makePanel(FileSystemPtr fs) {
        return std::make_unique<FilePanelViewModel>(
            PanelSide::Left, std::move(fs), [] {}, scheduler, QStringLiteral("/"));
    }

    // Runs one navigation to its end and returns its result, so the history can be read right
    // after it.
    static bool visit(FilePanelViewModel& panel, const QString& path) {
        return test::start(panel.navigateToAsync(path)).wait();
    }

    std::shared_ptr<test::GatedFileSystem> fileSystem = std::make_shared<test::GatedFileSystem>();
    std::shared_ptr<test::ManualDelayScheduler> scheduler = std::make_shared<test::ManualDelayScheduler>();
};

TEST_F(FilePanelHistoryTest, KeepsTheNewestEntriesUpToTheLimit) {
    auto panel = makePanel(fileSystem);
    panel->setDirectoryHistoryLimit(5);
    for (int i = 1; i <= 7; ++i)
        ASSERT_TRUE(visit(*panel, QStringLiteral("/d%1").arg(i)));
    // /d1 and /d2 were the oldest of the seven visits and have been dropped.
    EXPECT_EQ(panel->directoryHistory(), (QStringList{"/d7", "/d6", "/d5", "/d4", "/d3"}));

    int changes = 0;
    // Connected only now, so the first seven visits are not counted.
    QObject::connect(panel.get(), &FilePanelViewModel::directoryHistoryChanged, [&] { ++changes; });
    ASSERT_TRUE(visit(*panel, QStringLiteral("/d7")));
    EXPECT_EQ(changes, 0) << "revisiting the newest entry changes nothing";
    ASSERT_TRUE(visit(*panel, QStringLiteral("/d4")));
    // Going back to an entry moves it to the front instead of adding it again, so the list still
    // has five entries and /d3 is not pushed out.
    EXPECT_EQ(panel->directoryHistory(), (QStringList{"/d4", "/d7", "/d6", "/d5", "/d3"}));

    panel->setDirectoryHistoryLimit(2);
    EXPECT_EQ(panel->directoryHistory(), (QStringList{"/d4", "/d7"})) << "a lower limit trims at once";
}

TEST_F(FilePanelHistoryTest, AFifthFileSystemDropsTheOldest) {
    auto panel = makePanel(fileSystem);
    // The list keeps all five file systems alive to the end, so a lost history cannot be put down
    // to a destroyed file system.
    QList<std::shared_ptr<test::GatedFileSystem>> systems{fileSystem};
    for (int i = 0; i < 4; ++i) {
        auto other = std::make_shared<test::GatedFileSystem>();
        other->addDirectory(QStringLiteral("/d1"));
        systems.append(other);
    }
    // Each file system gets one visit. The fifth visit makes one history too many, and the one
    // used longest ago, that of systems[0], goes.
    for (const auto& system : systems) {
        panel->switchFileSystem(system);
        ASSERT_TRUE(visit(*panel, QStringLiteral("/d1")));
    }
    panel->switchFileSystem(systems[1]);
    // The list is rebuilt for the current file system before it is read, since the bare switch
    // makes no navigation that would add to it.
    panel->rebuildDirectoryHistoryDisplay();
    EXPECT_EQ(panel->directoryHistory(), QStringList{QStringLiteral("/d1")}) << "the second one is kept";
    panel->switchFileSystem(systems[0]);
    panel->rebuildDirectoryHistoryDisplay();
    EXPECT_TRUE(panel->directoryHistory().isEmpty()) << "the first one was forgotten";
}

TEST_F(FilePanelHistoryTest, OnlyTheLocalHistoryIsExported) {
    QTemporaryDir root;
    ASSERT_TRUE(QDir(root.path()).mkpath(QStringLiteral("x")));
    auto local = std::make_shared<LocalFileSystem>();
    auto panel = makePanel(local);
    ASSERT_TRUE(visit(*panel, root.path()));
    ASSERT_TRUE(visit(*panel, root.path() + QStringLiteral("/x")));
    auto remote = std::make_shared<test::RemoteGatedFileSystem>();
    remote->inner.addDirectory(QStringLiteral("/srv"));
    // The panel ends on a remote file system, so the history it shows and the one it exports must
    // come from different lists.
    ASSERT_TRUE(test::start(panel->setFileSystemAsync(remote, QStringLiteral("/srv"))).wait());

    EXPECT_EQ(panel->directoryHistory(), QStringList{QStringLiteral("/srv")});
    // The local visits are exported although they are not on show, newest first: the subfolder was
    // entered last.
    EXPECT_EQ(panel->exportDirectoryHistory(),
              (QStringList{root.path() + QStringLiteral("/x"), root.path()}));
}

TEST_F(FilePanelHistoryTest, RestoreTrimsSkipsBlanksAndDuplicates) {
    auto panel = makePanel(fileSystem);
    // Four values leave two: the padded one becomes /a after trimming and counts as a duplicate,
    // and the empty one is skipped. The order given is kept.
    panel->restoreDirectoryHistory(
        {QStringLiteral("/a"), QStringLiteral("  /a  "), QString(), QStringLiteral("/b")});
    EXPECT_EQ(panel->directoryHistory(), (QStringList{QStringLiteral("/a"), QStringLiteral("/b")}));
}

TEST_F(FilePanelHistoryTest, OpeningAVanishedEntryRemovesIt) {
    auto panel = makePanel(fileSystem);
    // /gone was never added to the file system, so opening it must fail.
    panel->restoreDirectoryHistory({QStringLiteral("/gone"), QStringLiteral("/d1")});
    EXPECT_FALSE(test::start(panel->openDirectoryHistoryAsync(0)).wait());
    EXPECT_EQ(panel->directoryHistory(), QStringList{QStringLiteral("/d1")});
    // The same index now opens /d1, which moved up when the vanished entry was removed.
    EXPECT_TRUE(test::start(panel->openDirectoryHistoryAsync(0)).wait());
    EXPECT_EQ(panel->path(), QStringLiteral("/d1"));
    // An index past the end gives false rather than an exception.
    EXPECT_FALSE(test::start(panel->openDirectoryHistoryAsync(5)).wait());
}

TEST_F(FilePanelHistoryTest, TypedPathsAreRememberedOnceAndUntrimmed) {
    auto panel = makePanel(fileSystem);
    // The panel goes to the trimmed path, while the history keeps the text as typed, spaces
    // included.
    EXPECT_TRUE(test::start(panel->submitPathAsync(QStringLiteral(" /d2 "))).wait());
    EXPECT_EQ(panel->path(), QStringLiteral("/d2"));
    // Text of blanks only is refused and leaves no trace in the typed history, as the single entry
    // below shows.
    EXPECT_FALSE(test::start(panel->submitPathAsync(QStringLiteral("   "))).wait());
    EXPECT_TRUE(test::start(panel->submitPathAsync(QStringLiteral(" /d2 "))).wait());
    EXPECT_EQ(panel->pathHistory(), QStringList{QStringLiteral(" /d2 ")});
}

// Builds a TOML table in the order of the pairs; that order matters where a test compares the
// exported keys.
TomlTablePtr table(std::initializer_list<std::pair<const char*, TomlValue>> values) {
    TomlTablePtr result = TomlTable::create();
    for (const auto& [key, value] : values)
        result->set(QString::fromUtf8(key), value);
    return result;
}

TomlValue integers(std::initializer_list<qint64> values) {
    TomlArrayPtr array = TomlArray::create();
    for (qint64 value : values)
        array->append(TomlValue(value));
    return TomlValue(array);
}

// One stored state and what a fresh panel must make of it. Column, direction and widths are
// checked apart, because a bad value in one need not spoil the others.
struct ViewStateCase {
    const char* name;
    TomlTablePtr state;
    PanelColumn column;
    bool descending;
    QList<int> widths;
    // Tells whether the state counts as holding a sort, not whether that sort is usable: column 9
    // gives true here although the panel stays on Name.
    bool hasSort;
};

TEST_F(FilePanelHistoryTest, ViewStateReadRules) {
    const QList<int> defaults = FilePanelViewModel::defaultColumnWidths();
    // Widths count only as a full set of four, each at least 24; otherwise the defaults stay. For
    // the sort, true works like 1, text is not a column, and only lower-case "desc" turns the
    // order round. With the unusable column 9 its "desc" is dropped as well.
    const ViewStateCase cases[] = {
        {"a full state",
         table({{"sort_column", qint64(2)},
                {"sort_order", "desc"},
                {"column_widths", integers({300, 90, 150, 100})}}),
         PanelColumn::Modified,
         true,
         {300, 90, 150, 100},
         true},
        {"a width below 24 ignores all widths", table({{"column_widths", integers({300, 20, 170, 120})}}),
         PanelColumn::Name, false, defaults, false},
        {"three widths are ignored", table({{"column_widths", integers({300, 100, 170})}}), PanelColumn::Name,
         false, defaults, false},
        {"true sorts by size", table({{"sort_column", true}}), PanelColumn::Size, false, defaults, true},
        {"9 counts as stored but changes nothing",
         table({{"sort_column", qint64(9)}, {"sort_order", "desc"}}), PanelColumn::Name, false, defaults,
         true},
        {"DESC in capitals sorts ascending", table({{"sort_column", qint64(1)}, {"sort_order", "DESC"}}),
         PanelColumn::Size, false, defaults, true},
        {"a text column is no sort", table({{"sort_column", "1"}}), PanelColumn::Name, false, defaults,
         false},
    };
    for (const ViewStateCase& c : cases) {
        SCOPED_TRACE(c.name);
        // A new panel for each case, so that values a case leaves alone are seen at their defaults
        // and not as the previous case left them.
        auto panel = makePanel(fileSystem);
        EXPECT_EQ(FilePanelViewModel::viewStateHasSort(c.state), c.hasSort);
        panel->applyViewState(c.state);
        EXPECT_EQ(panel->sortColumn(), c.column);
        EXPECT_EQ(panel->sortDescending(), c.descending);
        EXPECT_EQ(panel->columnWidths(), c.widths);
    }
}

TEST_F(FilePanelHistoryTest, SavedViewStateRestoresAndKeepsUnknownKeys) {
    auto first = makePanel(fileSystem);
    first->applyViewState(table({{"future_key", "kept"}, {"sort_order", "asc"}}));
    first->applySort(PanelColumn::Permissions, true, false);
    // A width set directly is raised to the minimum, 10 becoming 24, unlike a stored width below
    // 24, which makes the panel ignore the whole set.
    first->setColumnWidth(0, 10, false);
    EXPECT_EQ(first->columnWidths()[0], 24) << "widths never go below 24";
    first->setColumnWidth(1, 200, true);
    const TomlTablePtr saved = first->exportViewState();
    // Keys that were in the applied state keep their places, even when their value changes, and
    // the new ones follow.
    EXPECT_EQ(saved->keys(), (QStringList{"future_key", "sort_order", "sort_column", "column_widths"}));
    EXPECT_EQ(saved->value(QStringLiteral("future_key")).string(), QStringLiteral("kept"));

    auto second = makePanel(fileSystem);
    second->applyViewState(saved);
    EXPECT_EQ(second->sortColumn(), PanelColumn::Permissions);
    EXPECT_TRUE(second->sortDescending());
    // The first two widths are those set above; 170 and 120 are the defaults of the columns nobody
    // touched.
    EXPECT_EQ(second->columnWidths(), (QList<int>{24, 200, 170, 120}));
    // Exported once more from the second panel, so the unknown key survives repeated loading and
    // saving.
    EXPECT_EQ(second->exportViewState()->value(QStringLiteral("future_key")).string(),
              QStringLiteral("kept"));
}

// Measured widths apply until the user chooses widths; they are not stored, and the
// fixed defaults that earlier versions stored always count as not chosen.
TEST_F(FilePanelHistoryTest, FittedColumnWidthsGiveWayToChosenOnes) {
    const QList<int> fitted{300, 150, 180, 130};
    auto panel = makePanel(fileSystem);
    // These four widths are the fixed defaults, so applying them must leave the panel open to
    // fitted widths.
    panel->applyViewState(table({{"column_widths", integers({320, 110, 170, 120})}}));
    EXPECT_FALSE(panel->columnWidthsChosen());
    panel->fitColumnWidths(fitted);
    EXPECT_EQ(panel->columnWidths(), fitted);
    EXPECT_FALSE(panel->exportViewState()->contains(QStringLiteral("column_widths")));

    // Choosing one width turns the whole set into a choice: the other three stay at their fitted
    // values 150, 180 and 130, and the next fit changes none of them.
    panel->setColumnWidth(0, 250, true);
    EXPECT_TRUE(panel->columnWidthsChosen());
    panel->fitColumnWidths({200, 160, 190, 140});
    const QList<int> chosen{250, 150, 180, 130};
    EXPECT_EQ(panel->columnWidths(), chosen);
    const TomlTablePtr saved = panel->exportViewState();

    auto restored = makePanel(fileSystem);
    restored->applyViewState(saved);
    // The chosen widths were stored, so a fit after the restore must not replace them.
    restored->fitColumnWidths(fitted);
    EXPECT_EQ(restored->columnWidths(), chosen);
}

TEST_F(FilePanelHistoryTest, OnlyUserChangesAnnounceTheViewConfiguration) {
    auto panel = makePanel(fileSystem);
    int announced = 0;
    QObject::connect(panel.get(), &FilePanelViewModel::viewConfigurationChanged, [&] { ++announced; });
    // The last argument, false here and in the next call, marks a change that is not to be
    // announced.
    panel->applySort(PanelColumn::Size, false, false);
    panel->setColumnWidth(2, 99, false);
    EXPECT_EQ(announced, 0);
    panel->sortByHeader(PanelColumn::Size);
    panel->setIconSize(PanelIconSize::Large);
    panel->setIconSize(PanelIconSize::Large);
    // One for the header click and one for the first icon size; setting Large a second time
    // changes nothing and is not announced.
    EXPECT_EQ(announced, 2);
}

} // namespace
} // namespace qb
