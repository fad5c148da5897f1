/*
 * Searches real temporary directories for recently changed files and checks the rows, their
 * sorting, the ignore rules written from selected rows and the request to copy. A test builds a
 * tree, calls prepareSearchAsync() with its root, sets the options and then runs the search
 * through runAndCollect(), which waits for searchFinished and returns the relative paths. Two
 * results are held against outside tools: the time filter against find, and the escaping of ignore
 * rules against git. The sort order lives in the columns object of the fixture, so it can be set
 * before a model exists.
 */
#include "app/viewmodels/SearchChangesViewModel.h"

#include "app/viewmodels/TableColumnsViewModel.h"
#include "core/filesystems/LocalFileSystem.h"

#include "app/ShellTestApplication.h"
#include "app/TaskRunner.h"
#include "support/LanguageScope.h"
#include "support/QtWait.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QSet>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

using namespace qb;

namespace {

class SearchChangesViewModelTest : public ::testing::Test {
protected:
    // Has to stay the first member: members are constructed in order, and the application must
    // exist before those that follow.
    struct ApplicationFirst {
        ApplicationFirst() { test::ensureShellTestApplication(); }
    } application_;
    test::LanguageScope language_{"en"};
    QTemporaryDir root_;
    FileSystemPtr fileSystem_ = std::make_shared<LocalFileSystem>();
    SearchChangesColumnsViewModel columns_;

    QString path(const QString& relative) const { return root_.filePath(relative); }

    void writeFile(const QString& relative, const QByteArray& content = "x") {
        // Creates missing parent folders, so a test can write "a/b/c.txt" straight away.
        QDir().mkpath(QFileInfo(path(relative)).absolutePath());
        QFile file(path(relative));
        // A failed ASSERT leaves just this helper. The calling test is marked as failed but runs
        // on.
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(content);
    }

    // Sets the modification time of the path itself (not a link's target) to now minus seconds.
    void age(const QString& relative, qint64 seconds) {
        const qint64 when = QDateTime::currentSecsSinceEpoch() - seconds;
        // The first value is the access time and the second the modification time, both in whole
        // seconds.
        const timeval times[2] = {{time_t(when), 0}, {time_t(when), 0}};
        ASSERT_EQ(lutimes(QFile::encodeName(path(relative)).constData(), times), 0) << relative.toStdString();
    }

    QSet<QString> runAndCollect(SearchChangesViewModel& model) {
        // The spy is set up before the search starts so that an early signal is not missed. wait()
        // returns false if the signal came before it was called, and the count covers that case.
        QSignalSpy finished(&model, &SearchChangesViewModel::searchFinished);
        model.searchOrCancel();
        EXPECT_TRUE(finished.wait(20000) || finished.count() == 1);
        // A set hides order and duplicates, so tests that care about either look at the rows
        // themselves.
        QSet<QString> paths;
        for (const SearchChangeRowViewModel& row : model.rows()->rows())
            paths.insert(row.relativePath());
        return paths;
    }

    // Gives the paths in the same relative form as runAndCollect(), so the two sets can be
    // compared directly. The arguments go to find without a shell, so "-3 hours" needs no quoting.
    QSet<QString> find(const QStringList& extra) {
        QProcess process;
        QStringList arguments{root_.path()};
        arguments << extra;
        process.start(QStringLiteral("find"), arguments);
        EXPECT_TRUE(process.waitForFinished(20000));
        QSet<QString> paths;
        // The slash belongs to the prefix: "sub/old.txt" is left over and not "/sub/old.txt".
        const QString prefix = root_.path() + QLatin1Char('/');
        for (const QString& line :
             QString::fromUtf8(process.readAllStandardOutput()).split(QLatin1Char('\n'), Qt::SkipEmptyParts))
            paths.insert(line.mid(prefix.size()));
        return paths;
    }

    // Files 2 hours and 2 days back at two depths, and a directory and a link set to now.
    void makeAgedTree() {
        writeFile(QStringLiteral("recent.txt"));
        writeFile(QStringLiteral("old.txt"));
        writeFile(QStringLiteral("sub/recent-deep.txt"));
        writeFile(QStringLiteral("sub/old-deep.txt"));
        writeFile(QStringLiteral("sub/deeper/recent-deeper.txt"));
        // With a window of three hours, files aged 2 hours fall inside and files aged 2 days fall
        // outside.
        age(QStringLiteral("recent.txt"), 2 * 3600);
        age(QStringLiteral("old.txt"), 2 * 86400);
        age(QStringLiteral("sub/recent-deep.txt"), 2 * 3600);
        age(QStringLiteral("sub/old-deep.txt"), 2 * 86400);
        age(QStringLiteral("sub/deeper/recent-deeper.txt"), 2 * 3600);
        QDir().mkpath(path(QStringLiteral("fresh-directory")));
        // The link is new but its target is two days old. A search that counted links or
        // directories as files would list too much.
        ASSERT_TRUE(QFile::link(path(QStringLiteral("old.txt")), path(QStringLiteral("fresh-link"))));
        age(QStringLiteral("fresh-link"), 0);
        age(QStringLiteral("fresh-directory"), 0);
    }
};

TEST_F(SearchChangesViewModelTest, LastThreeHoursListsExactlyWhatFindListsWithAndWithoutSubfolders) {
    makeAgedTree();
    SearchChangesViewModel model(&columns_);
    test::runTask(model.prepareSearchAsync(fileSystem_, root_.path()));
    // Unit index 1 stands for hours, so the period is the same as the "-3 hours" given to find.
    model.setValue(3.0);
    model.setUnitIndex(1);
    model.setRecursive(true);
    const QSet<QString> recursive = runAndCollect(model);
    EXPECT_EQ(recursive, find({QStringLiteral("-type"), QStringLiteral("f"), QStringLiteral("-newermt"),
                               QStringLiteral("-3 hours")}));
    // A fixed number guards against both sides being wrong in the same way, for example both
    // empty. The three are recent.txt, sub/recent-deep.txt and sub/deeper/recent-deeper.txt.
    EXPECT_EQ(recursive.size(), 3);
    EXPECT_EQ(model.statusText(), QStringLiteral("Done. Found 3 files."));
    model.setRecursive(false);
    const QSet<QString> flat = runAndCollect(model);
    EXPECT_EQ(flat, find({QStringLiteral("-maxdepth"), QStringLiteral("1"), QStringLiteral("-type"),
                          QStringLiteral("f"), QStringLiteral("-newermt"), QStringLiteral("-3 hours")}));
    EXPECT_EQ(flat, QSet<QString>{QStringLiteral("recent.txt")});
}

TEST_F(SearchChangesViewModelTest, PeriodIsHeldWithinOneAndNineThousandNineHundredNinetyNineAndCut) {
    SearchChangesViewModel model(&columns_);
    // Fractions are cut and not rounded, so 12.9 gives 12. What lies below 1, or is no value at
    // all, becomes 1, and 20000 is held at 9999.
    const std::vector<std::pair<std::optional<double>, int>> cases{
        {std::nullopt, 1}, {0.0, 1}, {0.5, 1}, {12.9, 12}, {20000.0, 9999}, {-3.0, 1}};
    for (const auto& [value, expected] : cases) {
        model.setValue(value);
        EXPECT_EQ(model.periodValue(), expected);
    }
    // An index outside the list of units falls back to minutes.
    model.setUnitIndex(7);
    EXPECT_EQ(model.unit(), ChangeUnit::Minutes);
    model.setUnitIndex(4);
    EXPECT_EQ(model.unit(), ChangeUnit::Years);
}

TEST_F(SearchChangesViewModelTest, TwelvePointNineHoursSearchesTwelve) {
    writeFile(QStringLiteral("inside.txt"));
    writeFile(QStringLiteral("outside.txt"));
    // The files are 11.5 and 12.5 hours old, on either side of 12. A search over 12.9 hours, or
    // over a rounded 13, would list both.
    age(QStringLiteral("inside.txt"), 11 * 3600 + 1800);
    age(QStringLiteral("outside.txt"), 12 * 3600 + 1800);
    SearchChangesViewModel model(&columns_);
    test::runTask(model.prepareSearchAsync(fileSystem_, root_.path()));
    model.setValue(12.9);
    model.setUnitIndex(1);
    EXPECT_EQ(runAndCollect(model), QSet<QString>{QStringLiteral("inside.txt")});
}

TEST_F(SearchChangesViewModelTest, AddFileWritesEscapedLinesThatGitAppliesToThoseFilesAlone) {
    // Two names contain characters that have a meaning in ignore rules. Unescaped, "*.log" would
    // also catch other.log, and "!keep" would be an exception for keep instead of a rule for the
    // file of that name.
    for (const char* name : {"*.log", "!keep", "other.log", "keep", "plain.txt"})
        writeFile(QString::fromLatin1(name));
    SearchChangesViewModel model(&columns_);
    test::runTask(model.prepareSearchAsync(fileSystem_, root_.path()));
    model.setUseQbignore(true);
    model.setRecursive(true);
    const QSet<QString> found = runAndCollect(model);
    ASSERT_EQ(found.size(), 5);
    // The order in which the search delivers the rows is not relied on, so rows are picked by
    // name.
    for (int i = 0; i < model.rows()->count(); ++i) {
        const QString name = model.rows()->at(i).name();
        model.setRowSelected(i, name == QLatin1String("*.log") || name == QLatin1String("!keep"));
    }
    EXPECT_TRUE(model.addFileEnabled());
    // The selected files lie directly in the root, so there is no folder to add.
    EXPECT_FALSE(model.addDirectoryEnabled());
    test::runTask(model.addFileToQbignoreAsync());
    EXPECT_EQ(model.statusText(), QStringLiteral("Added to .qbignore: 2."));

    QFile ignore(path(QStringLiteral(".quillbarrow/.qbignore.txt")));
    ASSERT_TRUE(ignore.open(QIODevice::ReadOnly));
    const QString lines = QString::fromUtf8(ignore.readAll());
    // The backslash makes the following character literal. The line end in the expected text shows
    // that nothing follows the name on its line.
    EXPECT_TRUE(lines.contains(QStringLiteral("\\*.log\n"))) << lines.toStdString();
    EXPECT_TRUE(lines.contains(QStringLiteral("\\!keep\n"))) << lines.toStdString();

    // git reads the same lines as the rules of a directory of its own.
    QTemporaryDir check;
    QProcess init;
    init.start(QStringLiteral("git"), {QStringLiteral("init"), QStringLiteral("-q"), check.path()});
    ASSERT_TRUE(init.waitForFinished(20000));
    ASSERT_TRUE(QFile::copy(ignore.fileName(), check.filePath(QStringLiteral(".gitignore"))));
    QProcess git;
    git.setWorkingDirectory(check.path());
    // The named files do not exist in this directory; check-ignore judges the paths by their names
    // and prints those that a rule matches. With --no-index the index plays no part.
    git.start(QStringLiteral("git"),
              {QStringLiteral("check-ignore"), QStringLiteral("--no-index"), QStringLiteral("*.log"),
               QStringLiteral("!keep"), QStringLiteral("other.log"), QStringLiteral("keep"),
               QStringLiteral("plain.txt")});
    ASSERT_TRUE(git.waitForFinished(20000));
    const QStringList ignored =
        QString::fromUtf8(git.readAllStandardOutput()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    EXPECT_EQ(QSet<QString>(ignored.begin(), ignored.end()),
              (QSet<QString>{QStringLiteral("*.log"), QStringLiteral("!keep")}));

    // With the rules in use, the two rows have left the list and nothing else has.
    const QSet<QString> rest{QStringLiteral("other.log"), QStringLiteral("keep"),
                             QStringLiteral("plain.txt")};
    // Read from the rows before any new search, to show that adding the rules has itself taken the
    // two rows away.
    QSet<QString> left;
    for (const SearchChangeRowViewModel& row : model.rows()->rows())
        left.insert(row.name());
    EXPECT_EQ(left, rest);
    // Another run honours the same lines.
    EXPECT_EQ(runAndCollect(model), rest);

    // Without the rules in use the rows stay; adding a name again adds nothing.
    model.setUseQbignore(false);
    for (int i = 0; i < model.rows()->count(); ++i)
        model.setRowSelected(i, model.rows()->at(i).name() == QLatin1String("plain.txt"));
    test::runTask(model.addFileToQbignoreAsync());
    EXPECT_EQ(model.statusText(), QStringLiteral("Added to .qbignore: 1."));
    // plain.txt has a rule by now but is still listed, because the rules are switched off.
    EXPECT_EQ(model.rows()->count(), 3);
    // The row is still selected, so the same name is offered again; the count of 0 shows that no
    // second line was written.
    test::runTask(model.addFileToQbignoreAsync());
    EXPECT_EQ(model.statusText(), QStringLiteral("Added to .qbignore: 0."));
}

TEST_F(SearchChangesViewModelTest, AddFolderWritesTheDirectoryOnceAndRootFilesGiveNothing) {
    // Two files share the folder a/b and one lies in the root, where there is no folder to name.
    writeFile(QStringLiteral("a/b/c.txt"));
    writeFile(QStringLiteral("a/b/d.txt"));
    writeFile(QStringLiteral("root.txt"));
    SearchChangesViewModel model(&columns_);
    test::runTask(model.prepareSearchAsync(fileSystem_, root_.path()));
    model.setRecursive(true);
    runAndCollect(model);
    for (int i = 0; i < model.rows()->count(); ++i)
        model.setRowSelected(i, model.rows()->at(i).name() == QLatin1String("root.txt"));
    EXPECT_TRUE(model.addFileEnabled());
    EXPECT_FALSE(model.addDirectoryEnabled());
    // Now the two files in a/b are selected and the root file is not.
    for (int i = 0; i < model.rows()->count(); ++i)
        model.setRowSelected(i, model.rows()->at(i).name() != QLatin1String("root.txt"));
    EXPECT_TRUE(model.addDirectoryEnabled());
    test::runTask(model.addDirectoryToQbignoreAsync());
    // Two selected rows give one line, since both lie in the same folder.
    EXPECT_EQ(model.statusText(), QStringLiteral("Added to .qbignore: 1."));
    QFile ignore(path(QStringLiteral(".quillbarrow/.qbignore.txt")));
    ASSERT_TRUE(ignore.open(QIODevice::ReadOnly));
    // The slash at the end limits the rule to directories.
    EXPECT_TRUE(QString::fromUtf8(ignore.readAll()).contains(QStringLiteral("a/b/\n")));
}

TEST_F(SearchChangesViewModelTest, AnIgnoreFileThatCannotBeWrittenGoesToTheErrorSinkAndTheListStays) {
    // Permission bits do not stop root, so the write would succeed and there would be no error to
    // see.
    if (geteuid() == 0)
        GTEST_SKIP() << "root writes into read-only directories";
    writeFile(QStringLiteral("x.txt"));
    SearchChangesViewModel model(&columns_);
    test::runTask(model.prepareSearchAsync(fileSystem_, root_.path()));
    runAndCollect(model);
    model.setRowSelected(0, true);
    // Without write permission the folder for the ignore file cannot be created in the root. The
    // search has to run before this.
    QFile::setPermissions(root_.path(), QFile::ReadOwner | QFile::ExeOwner);
    QStringList errors;
    // Each call adds a title and a message, so a size of 2 below means one reported error.
    model.setErrorSink([&errors](QString title, QString message) -> qb::Task<void> {
        errors << title << message;
        co_return;
    });
    test::runTask(model.addFileToQbignoreAsync());
    // Given back before the assertions, because a failed ASSERT leaves the test at once and the
    // temporary directory could then not be removed.
    QFile::setPermissions(root_.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    ASSERT_EQ(errors.size(), 2);
    EXPECT_EQ(errors.first(), QStringLiteral(".qbignore Configuration Error"));
    EXPECT_EQ(model.rows()->count(), 1);
}

TEST_F(SearchChangesViewModelTest, SizeDescendingOrdersEqualSizesByNameThenArrival) {
    SearchChangesViewModel model(&columns_);
    const auto add = [&model](const QString& relative, qint64 size) {
        SearchChangeRowViewModel row;
        row.change.entry.name = relative.section(QLatin1Char('/'), -1);
        row.change.entry.size = size;
        row.change.relativePath = relative;
        return row;
    };
    // Rows built by hand, in arrival order: the comparison is all that is under test here.
    QList<SearchChangeRowViewModel> rows{add(QStringLiteral("b"), 5), add(QStringLiteral("x/a"), 5),
                                         add(QStringLiteral("big"), 9), add(QStringLiteral("y/a"), 5),
                                         add(QStringLiteral("A"), 1)};
    // The index records the arrival order, which decides between rows of equal size and equal
    // name.
    for (int i = 0; i < rows.size(); ++i)
        rows[i].index = i;
    model.rows()->append(rows);
    // The first click sorts ascending and the second descending.
    columns_.sortByHeader(2);
    columns_.sortByHeader(2);
    ASSERT_TRUE(columns_.sortDescending());
    QStringList order;
    for (const SearchChangeRowViewModel& row : model.rows()->rows())
        order << row.relativePath();
    // The size runs downwards: 9, then the three rows of 5, then 1. Among the equal sizes the name
    // still runs upwards, a, a, b, and the two named "a" keep their arrival order, x/a before y/a.
    EXPECT_EQ(order, (QStringList{QStringLiteral("big"), QStringLiteral("x/a"), QStringLiteral("y/a"),
                                  QStringLiteral("b"), QStringLiteral("A")}));
    // A third click drops the sorting and the arrival order returns. An ascending sort would put
    // "A" with its size of 1 first.
    columns_.sortByHeader(2);
    order.clear();
    for (const SearchChangeRowViewModel& row : model.rows()->rows())
        order << row.relativePath();
    EXPECT_EQ(order.first(), QStringLiteral("b"));
    EXPECT_EQ(order.last(), QStringLiteral("A"));
}

TEST_F(SearchChangesViewModelTest, RowsArrivingWhileSortedGoToTheirPlaceAfterEqualOnes) {
    writeFile(QStringLiteral("c.txt"), "ccc");
    writeFile(QStringLiteral("a.txt"), "a");
    writeFile(QStringLiteral("b.txt"), "bb");
    writeFile(QStringLiteral("d.txt"), "bb");
    // Sorted before the model exists, so the rows have to be put in place as the search delivers
    // them.
    columns_.sortByHeader(2);
    SearchChangesViewModel model(&columns_);
    test::runTask(model.prepareSearchAsync(fileSystem_, root_.path()));
    runAndCollect(model);
    QStringList order;
    for (const SearchChangeRowViewModel& row : model.rows()->rows())
        order << row.name();
    // The sizes are 1, 2, 2 and 3 bytes; b.txt and d.txt are equal and stand in the order of their
    // names.
    EXPECT_EQ(order, (QStringList{QStringLiteral("a.txt"), QStringLiteral("b.txt"), QStringLiteral("d.txt"),
                                  QStringLiteral("c.txt")}));
}

TEST_F(SearchChangesViewModelTest, CopyRequestCoversEveryRowAndANewRootResetsTheOptions) {
    writeFile(QStringLiteral("one.txt"));
    writeFile(QStringLiteral("two.txt"));
    SearchChangesViewModel model(&columns_);
    test::runTask(model.prepareSearchAsync(fileSystem_, root_.path()));
    // There is nothing to copy until a search has found rows.
    EXPECT_FALSE(model.copyEnabled());
    runAndCollect(model);
    EXPECT_TRUE(model.copyEnabled());
    model.setDisplayChanges(false);
    // One row is selected, yet the request below must carry both: the selection does not narrow
    // the copy.
    model.setRowSelected(0, true);
    QList<SearchChangesCopyRequest> requests;
    QObject::connect(&model, &SearchChangesViewModel::copyRequested,
                     [&](const SearchChangesCopyRequest& request) { requests << request; });
    model.requestCopy();
    ASSERT_EQ(requests.size(), 1);
    EXPECT_EQ(requests.first().changes.size(), 2);
    EXPECT_FALSE(requests.first().displayChanges);
    // Preparing the same root again keeps the options and the rows found so far.
    test::runTask(model.prepareSearchAsync(fileSystem_, root_.path()));
    EXPECT_FALSE(model.displayChanges());
    EXPECT_EQ(model.rows()->count(), 2);
    QTemporaryDir other;
    // A different root brings the option back to true and empties the list, so rows of the old
    // root cannot be copied from the new one.
    test::runTask(model.prepareSearchAsync(fileSystem_, other.path()));
    EXPECT_TRUE(model.displayChanges());
    EXPECT_EQ(model.rows()->count(), 0);
}

} // namespace
