/*
 * Checks the two models behind comparing directories: the options chosen beforehand and the list
 * of differences shown afterwards. The options model turns its switches into one options value.
 * The result model keeps the rows and their selection, and a request either records an action with
 * the affected differences and asks to close, or does nothing. A fixed six-row sample feeds the
 * result tests, which refer to its rows by index. Saving goes through a fake file picker and is
 * read back with Python's csv module.
 */
#include "app/viewmodels/CompareOptionsViewModel.h"
#include "app/viewmodels/CompareResultViewModel.h"
#include "app/viewmodels/IFileSaveDialog.h"
#include "core/Exception.h"

#include "app/ShellTestApplication.h"
#include "app/TaskRunner.h"
#include "support/LanguageScope.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>

using namespace qb;

namespace {

using Kind = DirectoryDifferenceKind;

// Both fixtures hold it as their first member, ahead of the language scope, because members are
// constructed in declaration order and the application has to exist first.
struct ApplicationFirst {
    ApplicationFirst() { test::ensureShellTestApplication(); }
};

// --- Options --------------------------------------------------------------------------

class CompareOptionsViewModelTest : public ::testing::Test {
protected:
    ApplicationFirst application_;
    test::LanguageScope english_{"en"};
};

TEST_F(CompareOptionsViewModelTest, OpensOnTheOpenDirectoriesWithSizeAndDate) {
    CompareOptionsViewModel model(QStringLiteral("/l"), QStringLiteral("/r"));
    EXPECT_TRUE(model.isCurrentOnly());
    EXPECT_FALSE(model.isRecursive());
    EXPECT_TRUE(model.compareSize());
    EXPECT_TRUE(model.compareModified());
    EXPECT_FALSE(model.compareContent());
    EXPECT_EQ(model.prompt(), QStringLiteral("Compare directories:\n/l\n/r"));
    // The four flags are, in order, recursive, size, modified and content.
    EXPECT_EQ(model.options(), (DirectoryCompareOptions{false, true, true, false}));
    // A null string counts as a missing path and is refused on either side.
    EXPECT_THROW(CompareOptionsViewModel(QString(), QStringLiteral("/r")), ArgumentNullException);
    EXPECT_THROW(CompareOptionsViewModel(QStringLiteral("/l"), QString()), ArgumentNullException);
}

TEST_F(CompareOptionsViewModelTest, EachScopeClickChangesBothRadioValuesOnce) {
    CompareOptionsViewModel model(QStringLiteral("/l"), QStringLiteral("/r"));
    QSignalSpy current(&model, &CompareOptionsViewModel::isCurrentOnlyChanged);
    QSignalSpy recursive(&model, &CompareOptionsViewModel::isRecursiveChanged);
    // The two radio buttons show one value and its opposite. Whichever is set, both properties
    // signal once, so neither button is left showing the old state.
    model.setIsRecursive(true);
    EXPECT_FALSE(model.isCurrentOnly());
    EXPECT_TRUE(model.options().recursive);
    EXPECT_EQ(current.count(), 1);
    EXPECT_EQ(recursive.count(), 1);
    model.setIsRecursive(true); // the same value changes nothing
    EXPECT_EQ(recursive.count(), 1);
    model.setIsCurrentOnly(true);
    EXPECT_FALSE(model.isRecursive());
    EXPECT_FALSE(model.options().recursive);
    EXPECT_EQ(current.count(), 2);
    EXPECT_EQ(recursive.count(), 2);
}

TEST_F(CompareOptionsViewModelTest, TheTestsAreIndependentAndMayAllBeOff) {
    CompareOptionsViewModel model(QStringLiteral("/l"), QStringLiteral("/r"));
    model.setCompareSize(false);
    model.setCompareModified(false);
    // Having no test switched on is a valid choice and is not corrected.
    EXPECT_EQ(model.options(), (DirectoryCompareOptions{false, false, false, false}));
    model.setCompareContent(true);
    EXPECT_EQ(model.options(), (DirectoryCompareOptions{false, false, false, true}));
}

TEST_F(CompareOptionsViewModelTest, ALanguageChangeReTextsThePromptWithTheSamePaths) {
    CompareOptionsViewModel model(QStringLiteral("/a b"), QStringLiteral("/c"));
    QSignalSpy changed(&model, &CompareOptionsViewModel::promptChanged);
    // Set after the model is built, so the prompt starts in English and has to be made again, with
    // the paths kept by the model.
    test::LanguageScope german("de");
    model.retranslate();
    EXPECT_EQ(model.prompt(), QStringLiteral("Ordner vergleichen:\n/a b\n/c"));
    EXPECT_EQ(changed.count(), 1);
}

// --- Result ---------------------------------------------------------------------------

DirectoryCompareResult sample() {
    // Row order matters, since tests address rows by index. Row 0 exists on the right, rows 1 and
    // 2 on the left, rows 3 to 5 on both sides; a null value text marks the side where the entry
    // is missing.
    return {QStringLiteral("/left"),
            QStringLiteral("/right"),
            {{QStringLiteral("a.txt"), Kind::MissingLeft, QString(), QStringLiteral("3 B")},
             {QStringLiteral("b"), Kind::MissingRight, QStringLiteral("directory"), QString()},
             {QStringLiteral("b/c.txt"), Kind::MissingRight, QStringLiteral("1 B"), QString()},
             {QStringLiteral("d.txt"), Kind::SizeMismatch, QStringLiteral("1 B"), QStringLiteral("2 B")},
             {QStringLiteral("e"), Kind::TypeMismatch, QStringLiteral("directory"), QStringLiteral("4 B")},
             {QStringLiteral("f.txt"), Kind::ReadError, QStringLiteral("1 B"), QStringLiteral("1 B")}}};
}

QStringList pathsOf(const QList<DirectoryDifference>& differences) {
    QStringList paths;
    for (const DirectoryDifference& difference : differences)
        paths << difference.relativePath;
    return paths;
}

class CompareResultViewModelTest : public ::testing::Test {
protected:
    ApplicationFirst application_;
    test::LanguageScope english_{"en"};
};

TEST_F(CompareResultViewModelTest, SummaryAndRowsFollowTheResult) {
    CompareResultViewModel model(sample());
    EXPECT_EQ(model.summary(), QStringLiteral("Differences found: 6\nLeft: /left\nRight: /right"));
    ASSERT_EQ(model.rowCount(), 6);
    EXPECT_EQ(model.row(3).statusText, QStringLiteral("Different size"));
    EXPECT_EQ(model.row(3).leftValue(), QStringLiteral("1 B"));
    EXPECT_FALSE(model.row(0).isOn(CompareSide::Left));
    EXPECT_TRUE(model.row(0).isOn(CompareSide::Right));
    EXPECT_FALSE(model.hasSelection());
    EXPECT_TRUE(model.hasRows());

    CompareResultViewModel empty(DirectoryCompareResult{QStringLiteral("/l"), QStringLiteral("/r"), {}});
    EXPECT_EQ(empty.summary(), QStringLiteral("No differences found."));
    EXPECT_FALSE(empty.hasRows());
    QSignalSpy closing(&empty, &CompareResultViewModel::closeRequested);
    // With no rows there is nothing to act on, so neither request closes the window or records an
    // action.
    empty.requestSynchronize();
    empty.selectAll();
    empty.requestDelete();
    EXPECT_EQ(closing.count(), 0);
    EXPECT_EQ(empty.requestedAction(), CompareResultAction::None);
}

TEST_F(CompareResultViewModelTest, SelectionShortcutsReplaceTheSelection) {
    CompareResultViewModel model(sample());
    QSignalSpy replaced(&model, &CompareResultViewModel::selectionReplaced);
    QSignalSpy has(&model, &CompareResultViewModel::hasSelectionChanged);
    model.selectOnly(CompareSide::Left);
    // Only on the left means missing on the right, which rows 1 and 2 are.
    EXPECT_EQ(model.selectedPaths(), (QStringList{QStringLiteral("b"), QStringLiteral("b/c.txt")}));
    model.selectOnly(CompareSide::Right);
    EXPECT_EQ(model.selectedPaths(), QStringList{QStringLiteral("a.txt")});
    model.selectOnBothSides();
    // Being on both sides is about presence, so the type mismatch and the read error count as well
    // as the size mismatch.
    EXPECT_EQ(model.selectedPaths(),
              (QStringList{QStringLiteral("d.txt"), QStringLiteral("e"), QStringLiteral("f.txt")}));
    model.selectAll();
    EXPECT_EQ(model.selectedCount(), 6);
    EXPECT_EQ(replaced.count(), 4);
    // Four replacements but one change of hasSelection, from no to yes; going from one non-empty
    // selection to another does not signal it. Clearing the selection gives the second.
    EXPECT_EQ(has.count(), 1);
    model.setSelectedIndexes({});
    EXPECT_FALSE(model.hasSelection());
    EXPECT_EQ(has.count(), 2);
}

TEST_F(CompareResultViewModelTest, PathsToSelectStartSelectedExactly) {
    CompareResultViewModel model(
        sample(), QStringList{QStringLiteral("d.txt"), QStringLiteral("B"), QStringLiteral("nowhere")});
    // Paths are matched with their letter case, so B does not select b, and an unknown path is
    // ignored.
    EXPECT_EQ(model.selectedPaths(), QStringList{QStringLiteral("d.txt")});
    EXPECT_TRUE(model.hasSelection());
}

TEST_F(CompareResultViewModelTest, SynchronizeTakesTheSelectionOrEveryRow) {
    {
        CompareResultViewModel model(sample());
        QSignalSpy closing(&model, &CompareResultViewModel::closeRequested);
        model.requestSynchronize();
        EXPECT_EQ(closing.count(), 1);
        EXPECT_EQ(model.requestedAction(), CompareResultAction::Synchronize);
        // With nothing selected, all six differences are taken.
        EXPECT_EQ(model.requestedDifferences(), sample().differences);
    }
    {
        CompareResultViewModel model(sample());
        // Selected as 4, then 1, yet returned as b, then e: the row order decides, not the order
        // of clicks.
        model.setRowSelected(4, true);
        model.setRowSelected(1, true);
        model.requestSynchronize();
        EXPECT_EQ(pathsOf(model.requestedDifferences()),
                  (QStringList{QStringLiteral("b"), QStringLiteral("e")}));
    }
}

TEST_F(CompareResultViewModelTest, DeleteNeedsASelectionAndTakesItInRowOrder) {
    CompareResultViewModel model(sample());
    QSignalSpy closing(&model, &CompareResultViewModel::closeRequested);
    // Unlike synchronizing, deleting without a selection does not fall back to all rows; that
    // fallback would put every listed entry up for deletion.
    model.requestDelete();
    EXPECT_EQ(closing.count(), 0);
    EXPECT_EQ(model.requestedAction(), CompareResultAction::None);
    // Indexes 5, 0, 3 come back as rows 0, 3, 5.
    model.setSelectedIndexes({5, 0, 3});
    model.requestDelete();
    EXPECT_EQ(closing.count(), 1);
    EXPECT_EQ(model.requestedAction(), CompareResultAction::Delete);
    EXPECT_EQ(pathsOf(model.requestedDifferences()),
              (QStringList{QStringLiteral("a.txt"), QStringLiteral("d.txt"), QStringLiteral("f.txt")}));
}

TEST_F(CompareResultViewModelTest, ActivatingARowRemembersItsPathAndCloses) {
    CompareResultViewModel model(sample());
    QSignalSpy closing(&model, &CompareResultViewModel::closeRequested);
    model.activateRow(model.row(2));
    EXPECT_EQ(model.activatedPath(), QStringLiteral("b/c.txt"));
    EXPECT_EQ(closing.count(), 1);
    // Activation closes without an action, so the caller tells it apart by the activated path.
    EXPECT_EQ(model.requestedAction(), CompareResultAction::None);
}

TEST_F(CompareResultViewModelTest, RetranslateReTextsSummaryAndRows) {
    CompareResultViewModel model(sample());
    QSignalSpy summary(&model, &CompareResultViewModel::summaryChanged);
    test::LanguageScope german("de");
    model.retranslate();
    EXPECT_TRUE(model.summary().startsWith(QStringLiteral("Gefundene Unterschiede: 6\n")));
    EXPECT_EQ(model.row(3).statusText, QStringLiteral("Andere Größe"));
    EXPECT_EQ(summary.count(), 1);
}

class FakeSavePicker : public IFileSaveDialog {
public:
    // Unset means the user chose no file.
    std::optional<QString> answer;
    QString title;
    QString suggested;
    qb::Task<std::optional<QString>> pickAsync(QString pickTitle, QString suggestedFileName) override {
        title = pickTitle;
        suggested = suggestedFileName;
        // A copy: g++ 12 moves from a member named in co_return.
        const std::optional<QString> chosen = answer;
        co_return chosen;
    }
};

TEST_F(CompareResultViewModelTest, SaveWritesTheCsvThatPythonReadsBack) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    DirectoryCompareResult result = sample();
    // A comma, a quote, a line feed and a byte that is not UTF-8 (kept as U+DC80 + byte).
    result.differences.append(
        {QStringLiteral("odd, \"name\"\nsecond") + QChar(0xDCFF) + QStringLiteral(".txt"),
         Kind::ModifiedMismatch, QStringLiteral("1 B"), QStringLiteral("1 B")});
    CompareResultViewModel model(result);
    FakeSavePicker picker;
    picker.answer = dir.filePath(QStringLiteral("directory-compare.csv"));
    const std::optional<QString> error = test::runTask(model.saveAsync(&picker));
    EXPECT_FALSE(error.has_value()) << error.value_or(QString()).toStdString();
    EXPECT_EQ(picker.title, QStringLiteral("Save Compare Results"));
    EXPECT_EQ(picker.suggested, QStringLiteral("directory-compare.csv"));
    ASSERT_TRUE(QFile::exists(*picker.answer)) << picker.answer->toStdString();

    // newline='' leaves the line feed inside the quoted name untouched, surrogateescape keeps a
    // byte that is not UTF-8, and the hex output keeps that byte and the line feed from disturbing
    // the split into lines.
    const QString script = QStringLiteral(
        "import csv,sys\n"
        "with open(sys.argv[1], newline='', encoding='utf-8', errors='surrogateescape') as f:\n"
        "    rows = list(csv.reader(f))\n"
        "print(len(rows))\n"
        "print('|'.join(rows[0]))\n"
        "print(rows[-1][0].encode('utf-8', 'surrogateescape').hex())\n");
    QProcess python;
    python.start(QStringLiteral("python3"), {QStringLiteral("-c"), script, *picker.answer});
    ASSERT_TRUE(python.waitForFinished(30000));
    const QStringList lines = QString::fromUtf8(python.readAllStandardOutput()).split(QLatin1Char('\n'));
    // Guards the three indexed reads below and shows Python's error output if the script failed.
    ASSERT_GE(lines.size(), 3) << python.readAllStandardError().toStdString();
    // One header row plus seven differences; the line feed inside a name must not count as a row.
    EXPECT_EQ(lines[0], QStringLiteral("8"));
    EXPECT_EQ(lines[1], QStringLiteral("Path|Difference|Left|Right"));
    // U+DCFF in the name has to arrive in the file as the single byte ff.
    EXPECT_EQ(lines[2], QString::fromLatin1(QByteArray("odd, \"name\"\nsecond\xff.txt").toHex()));
}

TEST_F(CompareResultViewModelTest, NoFileChosenWritesNothingAndAFailedWriteGivesItsMessage) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    CompareResultViewModel model(sample());
    FakeSavePicker picker;
    EXPECT_FALSE(test::runTask(model.saveAsync(&picker)).has_value());
    // A null path is treated like no choice at all: no error is returned.
    picker.answer = QString();
    EXPECT_FALSE(test::runTask(model.saveAsync(&picker)).has_value());
    EXPECT_TRUE(QDir(dir.path()).entryList(QDir::NoDotAndDotDot | QDir::AllEntries | QDir::Hidden).isEmpty());
    // A file where a folder should be fails for root as well.
    QFile blocker(dir.filePath(QStringLiteral("plain")));
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    picker.answer = dir.filePath(QStringLiteral("plain/directory-compare.csv"));
    const std::optional<QString> error = test::runTask(model.saveAsync(&picker));
    ASSERT_TRUE(error.has_value());
    EXPECT_FALSE(error->isEmpty());
    // The call stands inside the expectation together with running the task, so the exception is
    // caught whichever of the two throws it.
    EXPECT_THROW(test::runTask(model.saveAsync(nullptr)), ArgumentNullException);
}

} // namespace
