/*
 * Drives SearchViewModel as the search form would: set the filters, prepare a root, start a run,
 * then read back rows, status text and button states. A small part checks pure mappings, such as
 * time parsing, size clamping and index tables, without touching a disk. The runs walk temporary
 * directories, so prepareSearchAsync has to finish before searchOrCancel starts, and the results
 * count once searchFinished has arrived. One test swaps in a file system that hangs, to check that
 * closing does not wait for it. Language, time zone and unit setting are shared by the process, so
 * tests that change them put them back.
 */
#include "app/viewmodels/SearchViewModel.h"

#include "app/viewmodels/SearchOptionTables.h"

#include "core/Exception.h"
#include "core/filesystems/LocalFileSystem.h"
#include "core/loc/ByteUnits.h"
#include "core/loc/Loc.h"

#include "app/ShellTestApplication.h"
#include "app/TaskRunner.h"
#include "support/BlockingFileSystem.h"
#include "support/LanguageScope.h"
#include "support/QtWait.h"
#include "support/ScopedEnvironment.h"

#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <condition_variable>
#include <ctime>
#include <mutex>
#include <thread>

using namespace qb;

namespace {

// Gives each test a fresh temporary root, a local file system and English texts. Members are built
// in the order declared, and that order matters here.
class SearchViewModelTest : public ::testing::Test {
protected:
    // Has to stay the first member: its constructor sets up the application before the language
    // scope and the other members are built.
    struct ApplicationFirst {
        ApplicationFirst() { test::ensureShellTestApplication(); }
    } application_;
    // Expected texts are written out in English below, so the language is fixed whatever the
    // machine uses; tests for other languages nest a further scope.
    test::LanguageScope language_{"en"};
    QTemporaryDir root_;
    FileSystemPtr fileSystem_ = std::make_shared<LocalFileSystem>();

    // Creates missing parent folders first, so "a/b/deep.txt" needs no setup. The file is closed,
    // and so flushed, when the function returns. A failed ASSERT leaves this helper, not the
    // calling test.
    void writeFile(const QString& relative, const QByteArray& content = "x") {
        const QString path = root_.filePath(relative);
        QDir().mkpath(QFileInfo(path).absolutePath());
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(content);
    }

    // Gives a directory its own ignore rules and the flag that says whether a search there starts
    // with them switched on. Both files are closed on return, so a prepareSearchAsync called
    // afterwards reads them whole.
    void writeRules(const QString& directory, const QByteArray& rules, bool enabledByDefault) {
        QDir().mkpath(directory + QStringLiteral("/.quillbarrow"));
        QFile ignore(directory + QStringLiteral("/.quillbarrow/.qbignore.txt"));
        ASSERT_TRUE(ignore.open(QIODevice::WriteOnly));
        ignore.write(rules);
        QFile config(directory + QStringLiteral("/.quillbarrow/.qbconfig.txt"));
        ASSERT_TRUE(config.open(QIODevice::WriteOnly));
        config.write(enabledByDefault ? "{\"qbignore_default\": true}" : "{\"qbignore_default\": false}");
    }

    // Starts a search and waits for its end; the status texts it showed, in order.
    QStringList runSearch(SearchViewModel& model) {
        // Records the text at the moment of each StatusText notification, so a repeated or missing
        // notification changes the list and not just its last entry.
        QStringList statuses;
        QObject::connect(&model, &SearchViewModel::propertyChanged, &model, [&](const QString& name) {
            if (name == QLatin1String("StatusText"))
                statuses << model.statusText();
        });
        // Set up before the start, so that an end signalled early is still counted.
        QSignalSpy finished(&model, &SearchViewModel::searchFinished);
        model.searchOrCancel();
        // wait() sees only a signal that comes after it is called; the count accepts one that came
        // before.
        EXPECT_TRUE(finished.wait(20000) || finished.count() == 1);
        // The lambda holds a reference to the local list, so it must be gone before this returns:
        // the same model is often searched again. This drops the propertyChanged connections that
        // have the model itself as receiver.
        QObject::disconnect(&model, &SearchViewModel::propertyChanged, &model, nullptr);
        return statuses;
    }
};

// There is no error result: text that does not parse gives 00:00:00, the same value as a typed
// midnight.
TEST_F(SearchViewModelTest, ParseTimeTakesOneOrTwoDigitsAndAllThreePartsElseMidnight) {
    EXPECT_EQ(SearchViewModel::parseTime(QStringLiteral("9:5:0")), QTime(9, 5, 0));
    EXPECT_EQ(SearchViewModel::parseTime(QStringLiteral("9:5:0")),
              SearchViewModel::parseTime(QStringLiteral("09:05:00")));
    // Blanks around the whole text are dropped; the list below shows that a blank inside it, as in
    // "1 :2:3", is refused.
    EXPECT_EQ(SearchViewModel::parseTime(QStringLiteral(" 23:59:59 ")), QTime(23, 59, 59));
    EXPECT_EQ(SearchViewModel::parseTime(QStringLiteral("\t7:08:9\n")), QTime(7, 8, 9));
    // Covers wrong part counts, empty parts, values out of range (24 hours, 60 minutes, 61
    // seconds), three-digit parts, signs and trailing letters. One bad part spoils the whole text:
    // "12:30:61" gives midnight, not 12:30.
    for (const char* text : {"12:30", "24:00:00", "x", "", "1:2:3:4", "12:60:00", "-1:00:00", "123:00:00",
                             "1:002:03", "1::3", ":1:2", "1:2:", "1:2:3x", "1 :2:3", "+1:2:3", "12:30:61"})
        EXPECT_EQ(SearchViewModel::parseTime(QString::fromLatin1(text)), QTime(0, 0)) << text;
    // Digits are ASCII ones only.
    EXPECT_EQ(SearchViewModel::parseTime(QString::fromUtf8("\u0661:\u0662:\u0663")), QTime(0, 0));
    EXPECT_EQ(SearchViewModel::parseTime(QString::fromUtf8("\uff11:2:3")), QTime(0, 0));
}

TEST_F(SearchViewModelTest, SizeIsClampedAndTruncatedAndEmptyIsZero) {
    SearchViewModel model(QDateTime(QDate(2026, 1, 2), QTime(3, 4, 5)));
    // The upper bound is the largest 32-bit signed integer although the field is 64 bits wide: 3e9
    // becomes 2147483647. 2.9 becomes 2, so the fraction is cut off, not rounded.
    const std::vector<std::pair<std::optional<double>, qint64>> cases{{std::nullopt, 0}, {-5.0, 0}, {2.9, 2},
                                                                      {3e9, 2147483647}, {0.0, 0},  {7.0, 7}};
    for (const auto& [value, expected] : cases) {
        model.setSizeValue(value);
        // The -1 stands for an empty field in the failure message; it is not an input.
        EXPECT_EQ(model.buildCriteria().sizeValue, expected) << (value ? *value : -1);
    }
}

// The form stores plain list indices, and these tables turn them into enum values. An index
// outside a list must still give a usable criterion.
TEST_F(SearchViewModelTest, EveryIndexTableMapsItsEntriesAndGivesItsFirstValueOutside) {
    using M = TextMatchMode;
    // The order is that of the entries in the form's list. The same mode sits at different places:
    // Wildcard is 0 for names, 4 for extensions and 2 for contents, so an index must not be
    // carried from one table to another.
    const QList<M> name{M::Wildcard, M::Contains, M::StartsWith, M::EndsWith, M::Exact};
    const QList<M> extension{M::Contains, M::StartsWith, M::EndsWith, M::Exact, M::Wildcard};
    const QList<M> content{M::Contains, M::Exact, M::Wildcard};
    // Runs one step past both ends of the longest lists, which have five entries; for the shorter
    // ones more indices fall outside, such as 3 to 5 for contents. QList::value then returns its
    // second argument, the first entry.
    for (int i = -1; i <= 5; ++i) {
        EXPECT_EQ(SearchOptionTables::nameModeAt(i), name.value(i, name.first())) << i;
        EXPECT_EQ(SearchOptionTables::extensionModeAt(i), extension.value(i, extension.first())) << i;
        EXPECT_EQ(SearchOptionTables::contentModeAt(i), content.value(i, content.first())) << i;
        // The cast ties the enum's numeric values to the list order: reordering the enumerators
        // without the table, or the reverse, fails here.
        EXPECT_EQ(SearchOptionTables::typeAt(i), i >= 0 && i < 5 ? SearchEntryType(i) : SearchEntryType::Both)
            << i;
        EXPECT_EQ(SearchOptionTables::operatorAt(i),
                  i >= 0 && i < 4 ? CompareOperator(i) : CompareOperator::GreaterThan);
        EXPECT_EQ(SearchOptionTables::sizeUnitAt(i), i >= 0 && i < 4 ? SizeUnit(i) : SizeUnit::Bytes);
        EXPECT_EQ(SearchOptionTables::hiddenAt(i), i >= 0 && i < 3 ? HiddenFilter(i) : HiddenFilter::All);
    }
    SearchViewModel model;
    // The same mapping seen through the model: -1 and 9 are accepted by the setters and turn into
    // the first entry when the criteria are built.
    model.setNameModeIndex(-1);
    model.setExtensionModeIndex(4);
    model.setContentModeIndex(2);
    model.setTypeIndex(3);
    model.setHiddenIndex(9);
    const SearchCriteria criteria = model.buildCriteria();
    EXPECT_EQ(criteria.nameMode, M::Wildcard);
    EXPECT_EQ(criteria.extensionMode, M::Wildcard);
    EXPECT_EQ(criteria.contentMode, M::Wildcard);
    EXPECT_EQ(criteria.type, SearchEntryType::Symlink);
    EXPECT_EQ(criteria.hidden, HiddenFilter::All);
}

TEST_F(SearchViewModelTest, DefaultsAndReferenceTimeFollowTheForm) {
    // The given moment fills both the date and the time field, so the test does not depend on the
    // clock here.
    SearchViewModel model(QDateTime(QDate(2026, 5, 6), QTime(7, 8, 9)));
    EXPECT_TRUE(model.nameEnabled());
    EXPECT_EQ(model.namePattern(), QStringLiteral("*"));
    EXPECT_TRUE(model.recursive());
    EXPECT_FALSE(model.useQbignore());
    EXPECT_EQ(model.modifiedTimeText(), QStringLiteral("07:08:09"));
    EXPECT_EQ(model.modifiedDateTime(), QDateTime(QDate(2026, 5, 6), QTime(7, 8, 9)));
    // The name list starts with the mask and the extension list with Contains, which matches the
    // different table orders.
    EXPECT_EQ(model.nameModeLabels().first(), QStringLiteral("Mask (*, ?, _)"));
    EXPECT_EQ(model.extensionModeLabels().first(), QStringLiteral("Contains"));
    // The two parts fall back separately: a missing date means today, and a time that cannot be
    // read means midnight.
    model.setModifiedDate(std::nullopt);
    model.setModifiedTimeText(QStringLiteral("nonsense"));
    EXPECT_EQ(model.modifiedDateTime(), QDateTime(QDate::currentDate(), QTime(0, 0)));
    EXPECT_EQ(model.searchButtonText(), QStringLiteral("Search"));
    EXPECT_TRUE(model.statusText().isEmpty());
}

TEST_F(SearchViewModelTest, RetranslationRelabelsTheListsAndKeepsTheEightIndices) {
    SearchViewModel model;
    // The eight values are all nonzero, so a list that fell back to its first entry while being
    // relabelled would be noticed.
    model.setNameModeIndex(1);
    model.setTypeIndex(2);
    model.setExtensionModeIndex(3);
    model.setSizeOperatorIndex(1);
    model.setSizeUnitIndex(2);
    model.setModifiedOperatorIndex(3);
    model.setHiddenIndex(2);
    model.setContentModeIndex(1);
    const QStringList englishTypes = model.typeLabels();
    {
        test::LanguageScope polish("pl");
        // Changing the language does not relabel the model by itself; retranslate() does. It is
        // called again after the scope ends, to bring the English labels back.
        model.retranslate();
        EXPECT_NE(model.typeLabels(), englishTypes);
        EXPECT_EQ(model.typeLabels().at(2), Loc::tr(QStringLiteral("dialog.search.type.directory")));
        EXPECT_EQ(model.searchButtonText(), Loc::tr(QStringLiteral("dialog.search.search_button")));
    }
    model.retranslate();
    EXPECT_EQ(model.typeLabels(), englishTypes);
    EXPECT_EQ(model.nameModeIndex(), 1);
    EXPECT_EQ(model.typeIndex(), 2);
    EXPECT_EQ(model.extensionModeIndex(), 3);
    EXPECT_EQ(model.sizeOperatorIndex(), 1);
    EXPECT_EQ(model.sizeUnitIndex(), 2);
    EXPECT_EQ(model.modifiedOperatorIndex(), 3);
    EXPECT_EQ(model.hiddenIndex(), 2);
    EXPECT_EQ(model.contentModeIndex(), 1);
}

TEST_F(SearchViewModelTest, TwentyFiveMatchesShowTheCountAtZeroTenTwentyThenDone) {
    for (int i = 0; i < 25; ++i)
        writeFile(QStringLiteral("f%1.txt").arg(i));
    SearchViewModel model;
    test::runTask(model.prepareSearchAsync(fileSystem_, root_.path()));
    const QStringList statuses = runSearch(model);
    // The list is compared whole: the count appears at the start and at each tenth match, and the
    // 25th shows up only in the closing text. A notification per match would fail here.
    EXPECT_EQ(
        statuses,
        (QStringList{QStringLiteral("Searching... found: 0"), QStringLiteral("Searching... found: 10"),
                     QStringLiteral("Searching... found: 20"), QStringLiteral("Done. Found 25 items.")}));
    EXPECT_EQ(model.rows()->count(), 25);
    EXPECT_FALSE(model.isSearching());
    EXPECT_TRUE(model.searchEnabled());
}

// The end of a run counts its finds with the plural word of each language (Polish has
// three forms), after a completed and after a cancelled run.
TEST_F(SearchViewModelTest, EndTextsCountWithEachLanguagesPlural) {
    // The counts pick out the plural forms: 1, 3 and 5 take three different words in Polish, while
    // 1 and 2 are enough for the other languages.
    const struct {
        const char* language;
        int count;
        const char* done;
        const char* cancelled;
    } cases[] = {
        {"en", 1, "Done. Found 1 item.", "Cancelled. Found 1 item so far."},
        {"en", 2, "Done. Found 2 items.", "Cancelled. Found 2 items so far."},
        {"pl", 1, "Gotowe. Znaleziono 1 element.", "Anulowano. Do tej pory znaleziono 1 element."},
        {"pl", 3, "Gotowe. Znaleziono 3 elementy.", "Anulowano. Do tej pory znaleziono 3 elementy."},
        {"pl", 5, "Gotowe. Znaleziono 5 elementów.", "Anulowano. Do tej pory znaleziono 5 elementów."},
        {"de", 1, "Fertig. Gefunden: 1 Element.", "Abgebrochen. Bis dahin gefunden: 1 Element."},
        {"de", 2, "Fertig. Gefunden: 2 Elemente.", "Abgebrochen. Bis dahin gefunden: 2 Elemente."},
        {"fr", 1, "Terminé. Résultats : 1 élément.", "Annulé. Résultats jusqu'ici : 1 élément."},
        {"fr", 2, "Terminé. Résultats : 2 éléments.", "Annulé. Résultats jusqu'ici : 2 éléments."},
        {"es", 1, "Listo. Resultados: 1 elemento.", "Cancelado. Resultados hasta ahora: 1 elemento."},
        {"es", 2, "Listo. Resultados: 2 elementos.", "Cancelado. Resultados hasta ahora: 2 elementos."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.language) + " " + std::to_string(c.count));
        // Entered before the model is made and left at the end of the round, so the next case
        // starts from English again.
        test::LanguageScope language(c.language);
        QTemporaryDir root;
        for (int i = 0; i < c.count; ++i)
            QFile(root.filePath(QStringLiteral("f%1").arg(i))).open(QIODevice::WriteOnly);
        SearchViewModel model;
        test::runTask(model.prepareSearchAsync(fileSystem_, root.path()));
        runSearch(model);
        EXPECT_EQ(model.statusText(), QString::fromUtf8(c.done));

        // A run cancelled at once (before its worker lists anything, or after: the text
        // names what it found either way).
        QSignalSpy finished(&model, &SearchViewModel::searchFinished);
        // The second run uses the same model and root without preparing again.
        model.searchOrCancel();
        model.cancelSearch();
        QB_WAIT_TRUE(finished.count() == 1, 20000);
        const int found = model.rows()->count();
        // How far the walk got before the cancel is a matter of timing, so found may be anything
        // from 0 to c.count. With everything found the full text can be compared, and it must
        // still say cancelled; otherwise just the counted phrase is checked.
        if (found == c.count)
            EXPECT_EQ(model.statusText(), QString::fromUtf8(c.cancelled));
        else
            EXPECT_TRUE(model.statusText().contains(Loc::formatItemCount(found))) << model.statusText().toStdString();
    }
    // The search for changed files counts files.
    test::LanguageScope english("en");
    // Same sentence pattern, but the caller supplies the counted noun, here "1 file" in place of
    // "1 item".
    EXPECT_EQ(Loc::tr(QStringLiteral("dialog.search_changes.status_done"),
                      {{QStringLiteral("count"), Loc::formatFileCount(1)}}),
              QStringLiteral("Done. Found 1 file."));
}

// A click on a result column's title sorts by it: ascending, descending, then the order
// found; the selection stays with its rows, and rows found later are sorted in when the
// run ends.
TEST_F(SearchViewModelTest, HeaderClicksSortTheRowsAndTheSelectionFollowsThem) {
    // Sizes of 2, 5 and 1 bytes give the same order as the names: a, b, C. The capital C shows
    // that names are compared without regard to case, since by character code it would come first.
    writeFile(QStringLiteral("b.txt"), "xx");
    writeFile(QStringLiteral("C.txt"), "xxxxx");
    writeFile(QStringLiteral("a.txt"), "x");
    SearchViewModel model;
    test::runTask(model.prepareSearchAsync(fileSystem_, root_.path()));
    runSearch(model);
    ASSERT_EQ(model.rows()->count(), 3);
    const auto names = [&model] {
        QStringList shown;
        for (const SearchResultRowViewModel& row : model.rows()->rows())
            shown << row.name();
        return shown;
    };
    // The order in which a directory is listed is not fixed, so it is recorded here and compared
    // again after the third click.
    const QStringList found = names();
    const int bIndex = int(found.indexOf(QStringLiteral("b.txt")));
    // Selected by its place in the found order; after sorting, the mark has to be at the row's new
    // place.
    model.setRowSelected(bIndex, true);

    TableColumnsViewModel* columns = model.columns();
    columns->sortByHeader(0);
    EXPECT_EQ(names(), (QStringList{QStringLiteral("a.txt"), QStringLiteral("b.txt"), QStringLiteral("C.txt")}));
    EXPECT_TRUE(columns->column(0)->isSorted());
    EXPECT_FALSE(columns->column(0)->descending());
    // b.txt is the middle row in both directions, so index 1 is right after either click.
    EXPECT_TRUE(model.rows()->isSelected(1)) << "b.txt keeps its mark";
    EXPECT_EQ(model.selectedRows().size(), 1);
    EXPECT_EQ(model.selectedRows().first().name(), QStringLiteral("b.txt"));

    columns->sortByHeader(0);
    EXPECT_EQ(names(), (QStringList{QStringLiteral("C.txt"), QStringLiteral("b.txt"), QStringLiteral("a.txt")}));
    EXPECT_TRUE(columns->column(0)->descending());
    // The third click ends the sort: the found order returns and no column counts as sorted.
    columns->sortByHeader(0);
    EXPECT_EQ(names(), found);
    EXPECT_FALSE(columns->sortIndex().has_value());

    // By size (read when the rows are read: the walk listed names only).
    columns->sortByHeader(3);
    EXPECT_EQ(names(), (QStringList{QStringLiteral("a.txt"), QStringLiteral("b.txt"), QStringLiteral("C.txt")}));
    columns->sortByHeader(3);
    EXPECT_EQ(names(), (QStringList{QStringLiteral("C.txt"), QStringLiteral("b.txt"), QStringLiteral("a.txt")}));

    // Removing under a sort takes the selected row and leaves the others in order.
    model.removeSelectedRows();
    EXPECT_EQ(names(), (QStringList{QStringLiteral("C.txt"), QStringLiteral("a.txt")}));

    // A new run keeps the sort and sorts what it found when it ends.
    writeFile(QStringLiteral("d.txt"), "xxx");
    // Removing took b.txt off the list but not off the disk, so the new run finds it again. Still
    // by size, descending: C has 5 bytes, d 3, b 2 and a 1.
    runSearch(model);
    EXPECT_EQ(names(), (QStringList{QStringLiteral("C.txt"), QStringLiteral("d.txt"), QStringLiteral("b.txt"),
                                    QStringLiteral("a.txt")}));
}

TEST_F(SearchViewModelTest, DefaultSearchFindsEveryEntryBelowTheRootWithTypesAndRelativePaths) {
    writeFile(QStringLiteral("a/b/deep.txt"), QByteArray(1000, 'x'));
    writeFile(QStringLiteral("top.txt"));
    // A link to a directory, to check that its row is named by what it points to: "Folder", as for
    // a real directory.
    QFile::link(root_.filePath(QStringLiteral("a")), root_.filePath(QStringLiteral("link-to-a")));
    SearchViewModel model;
    test::runTask(model.prepareSearchAsync(fileSystem_, root_.path()));
    runSearch(model);
    QHash<QString, SearchResultRowViewModel> byPath;
    for (const SearchResultRowViewModel& row : model.rows()->rows())
        byPath.insert(row.relativePath(), row);
    EXPECT_TRUE(byPath.contains(QStringLiteral("a")));
    EXPECT_TRUE(byPath.contains(QStringLiteral("a/b")));
    EXPECT_TRUE(byPath.contains(QStringLiteral("a/b/deep.txt")));
    EXPECT_TRUE(byPath.contains(QStringLiteral("top.txt")));
    ASSERT_TRUE(byPath.contains(QStringLiteral("link-to-a")));
    EXPECT_EQ(byPath.value(QStringLiteral("link-to-a")).typeText, QStringLiteral("Folder"));
    EXPECT_EQ(byPath.value(QStringLiteral("a/b/deep.txt")).typeText, QStringLiteral("File"));
    EXPECT_EQ(byPath.value(QStringLiteral("a/b/deep.txt")).result.directoryPath,
              root_.filePath(QStringLiteral("a/b")));
    // The unit setting is global, so the old value is kept and put back at the end.
    const bool decimal = ByteUnits::useDecimal();
    ByteUnits::setUseDecimal(true);
    // 1000 bytes reach the first decimal unit but stay below 1024. The same stored row gives both
    // texts, so sizeText() formats when called and does not keep an earlier text.
    EXPECT_EQ(byPath.value(QStringLiteral("a/b/deep.txt")).sizeText(), QStringLiteral("1.0 KB"));
    ByteUnits::setUseDecimal(false);
    EXPECT_EQ(byPath.value(QStringLiteral("a/b/deep.txt")).sizeText(), QStringLiteral("1000 B"));
    ByteUnits::setUseDecimal(decimal);
}

// A name search lists without status calls' local-time conversion; the rows still
// show the file's time in the user's zone.
TEST_F(SearchViewModelTest, ModifiedTimesShowInTheLocalZone) {
    // This zone is 5:30 ahead of UTC all year, so local and UTC texts differ on whatever day the
    // test runs. The tzset() call makes the C library take up the new value.
    test::ScopedEnvironment zone("TZ", QByteArray("Asia/Kolkata"));
    ::tzset();
    writeFile(QStringLiteral("dated.txt"));
    SearchViewModel model;
    test::runTask(model.prepareSearchAsync(fileSystem_, root_.path()));
    runSearch(model);
    ASSERT_EQ(model.rows()->rows().size(), 1);
    const QDateTime local = QFileInfo(root_.filePath(QStringLiteral("dated.txt"))).lastModified();
    EXPECT_EQ(model.rows()->rows().first().modifiedText(),
              local.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")));
    // Without this, a machine zone equal to UTC would let the comparison above pass even if no
    // conversion took place.
    EXPECT_NE(model.rows()->rows().first().modifiedText(),
              local.toUTC().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")));
}

TEST_F(SearchViewModelTest, UseQbignoreIsReadFromTheRootsRulesAndResetOnlyForANewRoot) {
    // The rule names a folder, and the checks below expect both the folder and the file inside it
    // to be left out.
    writeRules(root_.path(), "skipped/\n", true);
    writeFile(QStringLiteral("skipped/inside.txt"));
    writeFile(QStringLiteral("kept.txt"));
    QTemporaryDir other;
    SearchViewModel model;
    test::runTask(model.prepareSearchAsync(fileSystem_, root_.path()));
    EXPECT_TRUE(model.useQbignore());
    runSearch(model);
    QStringList paths;
    for (const SearchResultRowViewModel& row : model.rows()->rows())
        paths << row.relativePath();
    EXPECT_TRUE(paths.contains(QStringLiteral("kept.txt")));
    EXPECT_FALSE(paths.contains(QStringLiteral("skipped")));
    EXPECT_FALSE(paths.contains(QStringLiteral("skipped/inside.txt")));
    const int rows = model.rows()->count();

    // Preparing the same root again keeps the user's choice, although the directory's config still
    // says true. The rows stay too; just the status text is cleared.
    model.setUseQbignore(false);
    test::runTask(model.prepareSearchAsync(fileSystem_, root_.path()));
    EXPECT_FALSE(model.useQbignore());
    EXPECT_EQ(model.rows()->count(), rows);
    EXPECT_TRUE(model.statusText().isEmpty());

    // A different root drops the old rows and takes its own default, which is off here because it
    // has no rules.
    test::runTask(model.prepareSearchAsync(fileSystem_, other.path()));
    EXPECT_FALSE(model.useQbignore());
    EXPECT_EQ(model.rows()->count(), 0);
    // Coming back counts as a new root again: the default is read afresh, and the earlier choice
    // of false is not remembered.
    test::runTask(model.prepareSearchAsync(fileSystem_, root_.path()));
    EXPECT_TRUE(model.useQbignore());
}

TEST_F(SearchViewModelTest, RemovingThreeOfTenRowsLeavesSevenAndSaysSo) {
    for (int i = 0; i < 10; ++i)
        writeFile(QStringLiteral("f%1").arg(i));
    SearchViewModel model;
    test::runTask(model.prepareSearchAsync(fileSystem_, root_.path()));
    runSearch(model);
    ASSERT_EQ(model.rows()->count(), 10);
    EXPECT_FALSE(model.removeEnabled());
    // Three rows that do not touch, including the last one, so the removal cannot be done as one
    // block.
    model.setRowSelected(1, true);
    model.setRowSelected(4, true);
    model.setRowSelected(9, true);
    EXPECT_TRUE(model.removeEnabled());
    // Taken before the removal, because afterwards the model no longer has these rows to compare
    // with.
    const QList<SearchResultRowViewModel> selected = model.selectedRows();
    ASSERT_EQ(selected.size(), 3);
    model.removeSelectedRows();
    EXPECT_EQ(model.rows()->count(), 7);
    EXPECT_EQ(model.statusText(), QStringLiteral("Items left on the list: 7."));
    EXPECT_FALSE(model.removeEnabled());
    for (const SearchResultRowViewModel& row : model.rows()->rows())
        for (const SearchResultRowViewModel& gone : selected)
            EXPECT_NE(row.relativePath(), gone.relativePath());
}

TEST_F(SearchViewModelTest, CancelKeepsTheRowsAndSaysItWasCancelledWithTheCountSoFar) {
    // i % 30 spreads the files ten to a folder. Folders are matches as well, so a full run finds
    // 300 + 30 = 330.
    for (int i = 0; i < 300; ++i)
        writeFile(QStringLiteral("d%1/f%2").arg(i % 30).arg(i));
    SearchViewModel model;
    test::runTask(model.prepareSearchAsync(fileSystem_, root_.path()));
    QSignalSpy finished(&model, &SearchViewModel::searchFinished);
    model.searchOrCancel();
    // The state changes within the call itself: button text and locked filters are checked before
    // the event loop runs again.
    EXPECT_TRUE(model.isSearching());
    EXPECT_EQ(model.searchButtonText(), QStringLiteral("Cancel"));
    EXPECT_FALSE(model.filtersEnabled());
    // During a search Escape cancels it. The button then stays disabled until the run has really
    // ended, so no new run can start over one that is still stopping.
    model.escape();
    EXPECT_FALSE(model.searchEnabled());
    QB_WAIT_TRUE(finished.count() == 1, 20000);
    EXPECT_TRUE(model.searchEnabled());
    // Not "Done.": the user must not take a stopped search for a complete one.
    EXPECT_EQ(model.statusText(),
              QStringLiteral("Cancelled. Found %1 so far.").arg(Loc::formatItemCount(model.rows()->count())));
    // The next run that completes says done again.
    runSearch(model);
    EXPECT_EQ(model.statusText(), QStringLiteral("Done. Found 330 items.")) << "300 files in 30 folders";
    QSignalSpy closing(&model, &SearchViewModel::closeRequested);
    // With no search running, the same key asks for the window to be closed.
    model.escape();
    EXPECT_EQ(closing.count(), 1);
}

// A closing window cancels its search and waits for the walk only briefly: a walk stuck
// in a call on a mount that does not answer, deaf to its token, stays behind, holding
// nothing of the window.
TEST_F(SearchViewModelTest, ShutdownLeavesAWalkStuckOnADeadMountBehind) {
    writeFile(QStringLiteral("dead/f"));
    auto fileSystem = std::make_shared<test::BlockingFileSystem>();
    fileSystem->gate()->deaf = true;
    // The content test reads the file there.
    fileSystem->hangPrefix = root_.filePath(QStringLiteral("dead"));
    // Shared with the rescue thread, which must be able to open the gate whatever has become of
    // the model.
    const std::shared_ptr<test::FileSystemGate> gate = fileSystem->gate();
    // Should shutdown wait for the walk after all, this lets the walk go at last, so
    // that the test fails instead of hanging.
    struct Rescue {
        std::shared_ptr<test::FileSystemGate> gate;
        std::mutex mutex;
        std::condition_variable done;
        bool finished = false;
        bool rescued = false;
        // Declared last so that the mutex, the condition and both flags exist before the thread
        // starts using them. wait_for returns false only if the 60 seconds pass with finished
        // still unset.
        std::thread thread{[this] {
            std::unique_lock lock(mutex);
            if (!done.wait_for(lock, std::chrono::seconds(60), [this] { return finished; })) {
                rescued = true;
                gate->release();
            }
        }};
        // Joins before reading rescued, so the thread can no longer write it. Opening the gate
        // afterwards lets the walk left behind come to its end. A second call is harmless, since
        // joinable() is then false.
        bool end() {
            {
                std::lock_guard lock(mutex);
                finished = true;
            }
            done.notify_all();
            if (thread.joinable())
                thread.join();
            gate->release();
            return rescued;
        }
        // Covers a test that stops early at a failed check: destroying a std::thread that is still
        // joinable would end the whole process.
        ~Rescue() { end(); }
    } rescue{gate};

    auto model = std::make_unique<SearchViewModel>();
    test::runTask(model->prepareSearchAsync(fileSystem, root_.path()));
    model->setContentEnabled(true);
    model->setContentPattern(QStringLiteral("x"));
    model->searchOrCancel();
    // Waits until the walk is really inside the blocked call; shutting down earlier would test an
    // ordinary cancel.
    QB_WAIT_TRUE(gate->entered() == 1, 20000);
    model->shutdown();
    // The model is destroyed while the walk is still blocked, which holds up only if the walk
    // keeps no reference to it.
    model.reset();
    // False means that shutdown and destruction were over before the rescue thread's 60 seconds
    // ran out.
    EXPECT_FALSE(rescue.end()) << "shutdown waited for the stuck walk";
}

TEST_F(SearchViewModelTest, ActivationNamesTheDirectoryAndTheEntryAndNeedsASubscriber) {
    writeFile(QStringLiteral("sub/x.txt"));
    SearchViewModel model;
    test::runTask(model.prepareSearchAsync(fileSystem_, root_.path()));
    runSearch(model);
    std::optional<SearchResultRowViewModel> file;
    for (const SearchResultRowViewModel& row : model.rows()->rows())
        if (row.name() == QLatin1String("x.txt"))
            file = row;
    ASSERT_TRUE(file);
    // Nobody is connected yet, so this activation must vanish: the single entry expected below
    // shows that it is not delivered later.
    model.activateRow(*file);
    QList<SearchFileActivation> activations;
    QObject::connect(&model, &SearchViewModel::fileActivated,
                     [&](const SearchFileActivation& activation) { activations << activation; });
    model.activateRow(*file);
    ASSERT_EQ(activations.size(), 1);
    // Directory and name travel separately, so a receiver can open the folder and then pick out
    // the entry.
    EXPECT_EQ(activations.first(),
              (SearchFileActivation{root_.filePath(QStringLiteral("sub")), QStringLiteral("x.txt")}));
}

TEST_F(SearchViewModelTest, PrepareRefusesMissingArguments) {
    SearchViewModel model;
    // The exception has to come out through runTask, as the call returns a task. A null file
    // system and a null root are refused alike.
    EXPECT_THROW(test::runTask(model.prepareSearchAsync(nullptr, root_.path())), ArgumentNullException);
    EXPECT_THROW(test::runTask(model.prepareSearchAsync(fileSystem_, QString())), ArgumentNullException);
}

} // namespace
