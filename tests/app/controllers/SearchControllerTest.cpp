/*
 * Exercises file search and the copying of recently changed files against real files in a
 * temporary folder, with scripted dialogs standing in for windows. The fixture builds a main
 * window model whose active left panel shows the source folder and whose right panel shows the
 * target. A test attaches the transfer seam first and the search seam second, then runs a
 * controller task to its end. Searches finish asynchronously and are awaited through their
 * finished signal. Outcomes are read from the disk, the status text and the calls the dialog
 * doubles recorded.
 */
#include "app/controllers/SearchController.h"
#include "app/viewmodels/FlowControllers.h"
#include "app/viewmodels/MainWindowViewModelParts.h"

#include "app/controllers/ISearchDialogs.h"
#include "app/viewmodels/FilePanelViewModel.h"
#include "app/viewmodels/CommandRegistry.h"
#include "app/viewmodels/MainWindowViewModel.h"
#include "app/viewmodels/SearchChangesReviewViewModel.h"
#include "app/viewmodels/SearchChangesViewModel.h"
#include "app/viewmodels/SearchViewModel.h"
#include "app/viewmodels/TransferPreparationViewModel.h"
#include "core/Exception.h"
#include "core/filesystems/LocalFileSystem.h"

#include "app/ShellTestApplication.h"
#include "app/TaskRunner.h"
#include "app/controllers/ControllerTestDoubles.h"
#include "app/viewmodels/PanelTestSupport.h"
#include "support/LanguageScope.h"
#include "support/ManualDelayScheduler.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <sys/time.h>

using namespace qb;

namespace {

// The search seam with a scripted review.
class FakeSearchDialogs : public ISearchDialogs {
public:
    // Runs while the review is "shown". The default accepts at once, so a test that is not about
    // the review passes through it without any setup.
    std::function<void(SearchChangesReviewViewModel&)> onReview = [](SearchChangesReviewViewModel& model) {
        model.accept();
    };
    // Holds plain pointers, one per call, so a model shown twice appears twice. The list owns
    // nothing.
    QList<SearchViewModel*> searches;
    QList<SearchChangesViewModel*> changeSearches;
    // Shared ownership keeps a reviewed model alive after the copy has ended. An empty list means
    // the copy never got as far as the review.
    QList<std::shared_ptr<SearchChangesReviewViewModel>> reviews;

    void showSearch(SearchViewModel* model) override { searches << model; }
    void showSearchChanges(SearchChangesViewModel* model) override { changeSearches << model; }
    qb::Task<void>
    showSearchChangesReviewAsync(std::shared_ptr<SearchChangesReviewViewModel> model) override {
        // Recorded before the callback runs, so a review counts as shown whatever the callback
        // decides. The callback must settle the model itself, because nothing else answers it
        // here.
        reviews << model;
        onReview(*model);
        co_return;
    }
};

// Gives the digest as 32 hex digits, or an empty array when the file cannot be opened.
QByteArray md5(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QCryptographicHash::hash(file.readAll(), QCryptographicHash::Md5).toHex();
}

// Source and target are siblings under one root, so a file that climbed out of the target would
// turn up in the root, where a test can look for it.
class SearchControllerTest : public ::testing::Test {
protected:
    void SetUp() override {
        test::ensureShellTestApplication();
        source_ = root_.filePath(QStringLiteral("source"));
        target_ = root_.filePath(QStringLiteral("target"));
        // Only the source gets the nested folders. The target starts empty, so copying a nested
        // file has to create them.
        ASSERT_TRUE(QDir().mkpath(source_ + QStringLiteral("/sub/deeper")));
        ASSERT_TRUE(QDir().mkpath(target_));
        Settings settings = Settings::defaults();
        settings.general.language = QStringLiteral("en");
        const StandardDirectories standard{root_.path(), root_.path(), root_.path()};
        // The null stands in the place of a settings store: these tests keep their settings in
        // memory.
        vm_ = std::make_unique<MainWindowViewModel>(std::move(settings), nullptr, scheduler_, local_,
                                                    root_.path(), standard);
        // Both navigations are waited for before the active panel is chosen, because the searches
        // start from the folder the active panel shows at that time.
        ASSERT_TRUE(test::start(vm_->leftPanel()->navigateToAsync(source_)).wait());
        ASSERT_TRUE(test::start(vm_->rightPanel()->navigateToAsync(target_)).wait());
        vm_->setActive(vm_->leftPanel());
    }

    // Creates the parent folders, writes the content and moves the file's times back by
    // secondsAgo. The default of 60 seconds lies well inside the one-hour window that findChanges
    // uses.
    static void write(const QString& path, const QByteArray& content, qint64 secondsAgo = 60) {
        QDir().mkpath(QFileInfo(path).absolutePath());
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(content);
        // Closing comes before the times are set, since flushing buffered data afterwards would
        // give the file a fresh modification time.
        file.close();
        const qint64 when = QDateTime::currentSecsSinceEpoch() - secondsAgo;
        // Sets access and modification time to a whole second, which lets a later comparison in
        // seconds be exact.
        const timeval times[2] = {{time_t(when), 0}, {time_t(when), 0}};
        ASSERT_EQ(utimes(QFile::encodeName(path).constData(), times), 0);
    }

    // The order is fixed: attachSearch throws until attachTransfers has run, and neither may run
    // twice for one window. Call this once per test.
    SearchController* attach() {
        vm_->parts().controllers->attachTransfers(&dialogs_, &dialogs_);
        return vm_->parts().controllers->attachSearch(&searchDialogs_);
    }

    // Opens the changes window for the active panel and lists the last hour, subfolders too.
    QList<SearchChangeItem> findChanges(SearchController* controller) {
        // The window is opened to the end before its model is asked for and given its filter
        // values.
        test::runTask(controller->openSearchChangesAsync());
        SearchChangesViewModel* model = controller->changesModel();
        // One unit of index 1 is an hour, or 3600 seconds. A file written 300 seconds ago is
        // listed, while one from 3 * 86400 = 259200 seconds ago is not.
        model->setValue(1.0);
        model->setUnitIndex(1);
        model->setRecursive(true);
        // The spy is connected before the search starts, so an early finish is still counted. In
        // that case wait() may time out and return false, and count() == 1 accepts the result.
        QSignalSpy finished(model, &SearchChangesViewModel::searchFinished);
        model->searchOrCancel();
        EXPECT_TRUE(finished.wait(20000) || finished.count() == 1);
        return model->changes();
    }

    test::LanguageScope english_{"en"};
    QTemporaryDir root_;
    QString source_;
    QString target_;
    FileSystemPtr local_ = std::make_shared<LocalFileSystem>();
    std::shared_ptr<test::ManualDelayScheduler> scheduler_ = std::make_shared<test::ManualDelayScheduler>();
    test::ScriptedDialogs dialogs_;
    FakeSearchDialogs searchDialogs_;
    // Declared last and therefore destroyed first, while the dialogs, the scheduler and the
    // temporary folder it was given still exist.
    std::unique_ptr<MainWindowViewModel> vm_;
};

// The null dialogs are refused without using up the single attachment, as the valid call right
// after them succeeds.
TEST_F(SearchControllerTest, AttachingRefusesBeforeTheTransferSeamAndHappensOnce) {
    try {
        vm_->parts().controllers->attachSearch(&searchDialogs_);
        FAIL() << "attached before the transfer seam";
    } catch (const InvalidOperationException& error) {
        // The expected text is a fixed one and does not follow the interface language, which is
        // English here.
        EXPECT_EQ(error.message(),
                  QStringLiteral(
                      "Najpierw AttachTransfers — komunikaty i kopiowanie idą przez kontroler transferu."));
    }
    vm_->parts().controllers->attachTransfers(&dialogs_, &dialogs_);
    EXPECT_THROW(vm_->parts().controllers->attachSearch(nullptr), ArgumentNullException);
    SearchController* first = vm_->parts().controllers->attachSearch(&searchDialogs_);
    ASSERT_NE(first, nullptr);
    // Made once, with the window: neither seam attaches again.
    EXPECT_THROW(vm_->parts().controllers->attachTransfers(&dialogs_, &dialogs_), InvalidOperationException);
    EXPECT_THROW(vm_->parts().controllers->attachSearch(&searchDialogs_), InvalidOperationException);
    // The refused second call leaves the first controller in place.
    EXPECT_EQ(vm_->parts().controllers->searchController(), first);
}

// Each run of the command shows the window again but hands over the same model, so the list holds
// two equal pointers.
TEST_F(SearchControllerTest, OpeningTheSearchTwiceKeepsOneModelAndActivationTakesThePanelThere) {
    write(source_ + QStringLiteral("/sub/deeper/found.txt"), "x");
    SearchController* controller = attach();
    test::runTask(vm_->commands().runAsync(QStringLiteral("search")));
    test::runTask(vm_->commands().runAsync(QStringLiteral("search")));
    ASSERT_EQ(searchDialogs_.searches.size(), 2);
    EXPECT_EQ(searchDialogs_.searches.at(0), searchDialogs_.searches.at(1));
    SearchViewModel* model = controller->searchModel();
    QSignalSpy finished(model, &SearchViewModel::searchFinished);
    model->searchOrCancel();
    ASSERT_TRUE(finished.wait(20000) || finished.count() == 1);
    // Folders count as results too: sub, sub/deeper and found.txt make three.
    EXPECT_EQ(model->statusText(), QStringLiteral("Done. Found 3 items."));
    std::optional<SearchResultRowViewModel> row;
    for (const SearchResultRowViewModel& candidate : model->rows()->rows())
        if (candidate.name() == QLatin1String("found.txt"))
            row = candidate;
    ASSERT_TRUE(row);
    // The other panel is made active on purpose, so the checks below can tell that activating a
    // row goes back to the panel that was searched.
    vm_->setActive(vm_->rightPanel());
    model->activateRow(*row);
    // Activating a row only starts the navigation. Its task is kept by the window's operations and
    // must end before the path and cursor are read.
    test::waitForKeptTasks(*vm_->operations(), vm_.get());
    EXPECT_EQ(vm_->leftPanel()->path(), source_ + QStringLiteral("/sub/deeper"));
    EXPECT_EQ(vm_->activePanel(), vm_->leftPanel());
    ASSERT_TRUE(vm_->leftPanel()->entryUnderCursor());
    EXPECT_EQ(vm_->leftPanel()->entryUnderCursor()->name, QStringLiteral("found.txt"));
}

TEST_F(SearchControllerTest, ReviewedCopyMinifiesPhpKeepsTimesAndMakesMissingFolders) {
    // The sample holds a line comment, a block comment, doubled spaces and blank lines, so there
    // is something to remove while the code stays valid.
    const QByteArray php =
        "<?php\n// a comment that goes\n/* and a block */\necho   \"hello\" ;\n\n\n$a = 1 ;\n";
    write(source_ + QStringLiteral("/sub/deeper/page.php"), php, 120);
    write(source_ + QStringLiteral("/notes.txt"), "notes\n", 300);
    // Three days old and so outside the searched hour, which leaves two changes out of three
    // files.
    write(source_ + QStringLiteral("/old.txt"), "old\n", 3 * 86400);
    // Taken before the copy, to show later that minifying changed the copied file and not the
    // source.
    const QByteArray sourceMd5 = md5(source_ + QStringLiteral("/sub/deeper/page.php"));
    SearchController* controller = attach();
    const QList<SearchChangeItem> changes = findChanges(controller);
    ASSERT_EQ(changes.size(), 2);
    // Answer 0 lets the copy go on past the folder question. The test on refusing uses 1.
    dialogs_.answers = {0};
    searchDialogs_.onReview = [](SearchChangesReviewViewModel& model) {
        model.setMinifyFiles(true);
        model.accept();
    };
    QSignalSpy closing(controller->changesModel(), &SearchChangesViewModel::closeRequested);
    test::runTask(controller->copyChangesAsync(changes, true));

    // The question appears because page.php needs sub/deeper, which the target does not have.
    ASSERT_EQ(dialogs_.messages.size(), 1);
    EXPECT_EQ(dialogs_.messages.at(0).title, QStringLiteral("Directory Structure Mismatch"));
    ASSERT_EQ(searchDialogs_.reviews.size(), 1);
    const QString copiedPhp = target_ + QStringLiteral("/sub/deeper/page.php");
    ASSERT_TRUE(QFile::exists(copiedPhp));
    EXPECT_EQ(md5(source_ + QStringLiteral("/sub/deeper/page.php")), sourceMd5);
    QFile minified(copiedPhp);
    ASSERT_TRUE(minified.open(QIODevice::ReadOnly));
    const QByteArray written = minified.readAll();
    EXPECT_LT(written.size(), php.size());
    EXPECT_FALSE(written.contains("a comment"));
    // Being shorter is not enough: php -l exits with 0 only if the minified file still parses.
    // This step needs php on the machine.
    QProcess lint;
    lint.start(QStringLiteral("php"), {QStringLiteral("-l"), copiedPhp});
    ASSERT_TRUE(lint.waitForFinished(20000));
    EXPECT_EQ(lint.exitCode(), 0) << lint.readAllStandardOutput().toStdString();
    QProcess compare;
    // cmp exits with 0 only for identical bytes, so the text file must have come through the
    // minifying copy unchanged.
    compare.start(QStringLiteral("cmp"),
                  {source_ + QStringLiteral("/notes.txt"), target_ + QStringLiteral("/notes.txt")});
    ASSERT_TRUE(compare.waitForFinished(20000));
    EXPECT_EQ(compare.exitCode(), 0);
    EXPECT_EQ(QFileInfo(target_ + QStringLiteral("/notes.txt")).lastModified().toSecsSinceEpoch(),
              QFileInfo(source_ + QStringLiteral("/notes.txt")).lastModified().toSecsSinceEpoch());
    EXPECT_FALSE(QFile::exists(target_ + QStringLiteral("/old.txt")));
    // Just the start is compared. It counts both copied files but only the PHP file as minified.
    EXPECT_TRUE(vm_->statusText().startsWith(QStringLiteral("Copied 2 items. Minified 1 file from")))
        << vm_->statusText().toStdString();
    EXPECT_EQ(closing.count(), 1);
}

TEST_F(SearchControllerTest, ANameWithBackslashesAndDotsLandsInsideTheTarget) {
    // On Linux a backslash is an ordinary character, so this is one file name. Read as separators,
    // it would lead from the target through x and up twice, to esc.txt in the root, which is why
    // the root is checked too.
    write(source_ + QStringLiteral("/x\\..\\..\\esc.txt"), "escape\n");
    SearchController* controller = attach();
    const QList<SearchChangeItem> changes = findChanges(controller);
    ASSERT_EQ(changes.size(), 1);
    dialogs_.answers = {0};
    test::runTask(controller->copyChangesAsync(changes, false));
    EXPECT_TRUE(QFile::exists(target_ + QStringLiteral("/x\\..\\..\\esc.txt")));
    EXPECT_FALSE(QFile::exists(root_.filePath(QStringLiteral("esc.txt"))));
    EXPECT_EQ(QDir(target_).entryList(QDir::Files).size(), 1);
}

TEST_F(SearchControllerTest, CopyingIntoTheSearchedDirectoryStopsAtTheSameLocationWarning) {
    write(source_ + QStringLiteral("/a.txt"), "a\n");
    // Both panels now show the same folder, so the copy would have its source as its target. It
    // stops with a warning before the review.
    ASSERT_TRUE(test::start(vm_->rightPanel()->navigateToAsync(source_)).wait());
    SearchController* controller = attach();
    const QList<SearchChangeItem> changes = findChanges(controller);
    ASSERT_EQ(changes.size(), 1);
    test::runTask(controller->copyChangesAsync(changes, true));
    ASSERT_EQ(dialogs_.messages.size(), 1);
    EXPECT_EQ(dialogs_.messages.at(0).title, QStringLiteral("Copy Error"));
    EXPECT_EQ(dialogs_.messages.at(0).icon, MessageIcon::Warning);
    EXPECT_TRUE(searchDialogs_.reviews.isEmpty());
}

TEST_F(SearchControllerTest, CancelInThePreparationWindowSaysCopyCancelled) {
    write(source_ + QStringLiteral("/a.txt"), "a\n");
    SearchController* controller = attach();
    const QList<SearchChangeItem> changes = findChanges(controller);
    // Cancelling here is the user's own choice, so the status line reports it and no message box
    // follows.
    dialogs_.onPreparation = [](TransferPreparationViewModel& model) { model.requestCancel(); };
    test::runTask(controller->copyChangesAsync(changes, true));
    EXPECT_EQ(vm_->statusText(), QStringLiteral("Copy cancelled"));
    EXPECT_TRUE(dialogs_.messages.isEmpty());
    EXPECT_FALSE(QFile::exists(target_ + QStringLiteral("/a.txt")));
}

TEST_F(SearchControllerTest, NoToTheQuestionOrAnEmptyListCopiesNothing) {
    write(source_ + QStringLiteral("/a.txt"), "a\n");
    SearchController* controller = attach();
    const QList<SearchChangeItem> changes = findChanges(controller);
    // Answer 1 declines. The question is the plain one, as a.txt lies at the top level and no
    // folder is missing in the target.
    dialogs_.answers = {1};
    test::runTask(controller->copyChangesAsync(changes, true));
    EXPECT_EQ(vm_->statusText(), QStringLiteral("Copy cancelled"));
    ASSERT_EQ(dialogs_.messages.size(), 1);
    EXPECT_EQ(dialogs_.messages.at(0).title, QStringLiteral("Copy Changes"));
    // An empty list ends with a status text of its own, different from the one for a refusal.
    test::runTask(controller->copyChangesAsync({}, true));
    EXPECT_EQ(vm_->statusText(), QStringLiteral("No files selected for copying."));
    EXPECT_FALSE(QFile::exists(target_ + QStringLiteral("/a.txt")));
}

} // namespace
