/*
 * Exercises EntryStatsViewModel with its three kinds of source: the statistics of a directory,
 * those of a file, and a pair of callbacks that supply the title and the rows. Two helpers build
 * small statistics values, and the fixture has the English scope and the shell application in
 * place before a test body creates a model. Activation and selection go through the row pointers
 * that rows() hands out, and signal spies count what the model reports back. A language change
 * takes effect in the model when retranslate() is called.
 */
#include "app/viewmodels/EntryStatsViewModel.h"
#include "core/Exception.h"

#include "app/ShellTestApplication.h"
#include "support/LanguageScope.h"

#include <gtest/gtest.h>

#include <QSignalSpy>

using namespace qb;

namespace {

DirectoryStatistics directoryWithSubdirectories() {
    DirectoryStatistics statistics;
    statistics.path = QStringLiteral("/data/photos");
    statistics.name = QStringLiteral("photos");
    statistics.fileCount = 3;
    statistics.totalSize = 300;
    statistics.directoryCount = 2;
    statistics.directorySizes = {{QStringLiteral("2023"), 200, true},
                                 {QStringLiteral("2023/raw"), 100, false}};
    return statistics;
}

FileStatistics fileNamed(const QString& path, const QString& name) {
    FileStatistics statistics;
    statistics.path = path;
    statistics.name = name;
    statistics.size = 12;
    return statistics;
}

class EntryStatsViewModelTest : public ::testing::Test {
protected:
    void SetUp() override { test::ensureShellTestApplication(); }
    test::LanguageScope english_{"en"};
};

TEST_F(EntryStatsViewModelTest, EntryNameFallsBackToTheLastPathComponent) {
    // Trailing separators of both kinds are dropped before the last component is taken:
    // "/data/photos//" gives "photos" and "C:\Users\me\" gives "me", whatever the host platform. A
    // bare "/" leaves nothing and gives an empty name, while a name that was given wins over the
    // path.
    const struct {
        const char* path;
        const char* name;
        const char* expected;
    } cases[] = {
        {"/data/photos/", "", "photos"}, {"/data/photos//", "", "photos"},
        {"C:\\Users\\me\\", "", "me"},   {"/", "", ""},
        {"plain", "", "plain"},          {"/data/photos", "Given", "Given"},
    };
    for (const auto& c : cases) {
        FileStatistics statistics = fileNamed(QString::fromUtf8(c.path), QString::fromUtf8(c.name));
        EXPECT_EQ(EntryStatsViewModel(statistics).entryName(), QString::fromUtf8(c.expected)) << c.path;
    }
}

TEST_F(EntryStatsViewModelTest, OnlySubdirectoryRowsOfADirectoryReportActivate) {
    EntryStatsViewModel directory(directoryWithSubdirectories());
    QSignalSpy closing(&directory, &EntryStatsViewModel::closeRequested);
    const auto& rows = directory.rows();
    ASSERT_GE(rows.size(), 3);
    // The two directorySizes entries close the list and their heading stands right before them, so
    // it is third from the end and rows.last() is the row of "2023/raw".
    EntryStatsRowViewModel* heading = rows[rows.size() - 3];
    ASSERT_TRUE(heading->isSectionHeader());
    directory.activateRow(heading);
    directory.activateRow(rows.first());
    // This row is not in the model's list. Its last field is filled in, and still activating it
    // must neither close nor set a directory.
    EntryStatsRowViewModel stranger(
        EntryStatisticsRow{QStringLiteral("x"), QStringLiteral("1"), false, QStringLiteral("x")});
    directory.activateRow(&stranger);
    EXPECT_EQ(closing.count(), 0);
    EXPECT_TRUE(directory.activatedDirectory().isEmpty());

    directory.activateRow(rows.last());
    EXPECT_EQ(closing.count(), 1);
    // The result is the relative path as it stands in directorySizes, not joined to
    // "/data/photos".
    EXPECT_EQ(directory.activatedDirectory(), QStringLiteral("2023/raw"));
    // A null row is an error, unlike a heading or a foreign row, which are silently ignored.
    EXPECT_THROW(directory.activateRow(nullptr), ArgumentNullException);

    EntryStatsViewModel file(fileNamed(QStringLiteral("/a/b.txt"), QStringLiteral("b.txt")));
    QSignalSpy fileClosing(&file, &EntryStatsViewModel::closeRequested);
    // Statistics of a file have no subdirectory rows, so no row may ask to close.
    for (EntryStatsRowViewModel* row : file.rows())
        file.activateRow(row);
    EXPECT_EQ(fileClosing.count(), 0);
}

TEST_F(EntryStatsViewModelTest, CopiedTextIsTheSelectedRowsOrTheWholeReport) {
    EntryStatsViewModel model(directoryWithSubdirectories());
    const QString report = model.reportText();
    EXPECT_TRUE(report.startsWith(QStringLiteral("Directory statistics — photos\n/data/photos\n\n")))
        << report.toStdString();
    // Without a selection the copied text falls back to the whole report, heading lines included.
    EXPECT_EQ(model.selectedRowsText(), report);
    // With a selection only the chosen rows are copied, in row order: rows 2 and 5 give two lines
    // with one break between them, no title or path above and no break at the end.
    model.rows()[2]->setSelected(true);
    model.rows()[5]->setSelected(true);
    EXPECT_EQ(model.selectedRowsText(),
              model.rows()[2]->toString() + QLatin1Char('\n') + model.rows()[5]->toString());
}

TEST_F(EntryStatsViewModelTest, LanguageChangeRetextsAndKeepsTheSelectionByIndex) {
    EntryStatsViewModel model(directoryWithSubdirectories());
    model.rows()[1]->setSelected(true);
    QSignalSpy rowsChanged(&model, &EntryStatsViewModel::rowsChanged);
    QSignalSpy headersChanged(&model, &EntryStatsViewModel::headersChanged);
    {
        // This scope takes over from the fixture's English one until the block ends. The rows are
        // fetched again after retranslate(), because the test relies on the index of a row and not
        // on its pointer staying the same.
        test::LanguageScope polish("pl");
        model.retranslate();
        EXPECT_EQ(model.title(), QStringLiteral("Statystyki katalogu — photos"));
        EXPECT_EQ(model.propertyHeader(), QStringLiteral("Właściwość"));
        ASSERT_GT(model.rows().size(), 2);
        EXPECT_FALSE(model.rows()[0]->isSelected());
        EXPECT_TRUE(model.rows()[1]->isSelected());
        EXPECT_FALSE(model.rows()[2]->isSelected());
        EXPECT_EQ(model.rows()[0]->label(), QStringLiteral("Nazwa"));
    }
    // Counted after the Polish scope has ended, so a switch back to English without retranslate()
    // must not signal either.
    EXPECT_EQ(rowsChanged.count(), 1);
    EXPECT_EQ(headersChanged.count(), 1);
}

TEST_F(EntryStatsViewModelTest, FunctionSourceTakesItsTextsAsGiven) {
    int titleCalls = 0;
    EntryStatsViewModel model(
        QStringLiteral("server"), QStringLiteral("sftp://host"),
        [&titleCalls] {
            ++titleCalls;
            return QStringLiteral("Connection");
        },
        [] {
            return QList<EntryStatisticsRow>{{QStringLiteral("Host"), QStringLiteral("example"), false, {}}};
        });
    EXPECT_EQ(model.title(), QStringLiteral("Connection"));
    EXPECT_EQ(model.entryName(), QStringLiteral("server"));
    ASSERT_EQ(model.rows().size(), 1);
    // The single row has an empty last field, so activating it leaves the directory empty.
    model.activateRow(model.rows().first());
    EXPECT_TRUE(model.activatedDirectory().isEmpty());
    model.retranslate();
    // One call serves the first texts and one serves retranslate(); entryName(), rows() and
    // activateRow() must not add another.
    EXPECT_EQ(titleCalls, 2);

    const auto noRows = [] { return QList<EntryStatisticsRow>{}; };
    // The empty braces become an empty callback, which the constructor refuses in either position.
    // A callback that returns no rows is valid and just gives an empty list, as the last check
    // shows.
    EXPECT_THROW(EntryStatsViewModel(QString(), QString(), {}, noRows), ArgumentNullException);
    EXPECT_THROW(EntryStatsViewModel(QString(), QString(), [] { return QString(); }, {}),
                 ArgumentNullException);
    EXPECT_TRUE(EntryStatsViewModel(
                    QString(), QString(), [] { return QString(); }, noRows)
                    .rows()
                    .isEmpty());
}

} // namespace
