#include "app/controllers/TransferController.h"
#include "app/controllers/ControllerTestDoubles.h"
#include "app/viewmodels/FilePanelViewModel.h"
#include "core/filesystems/LocalFileSystem.h"
#include "support/LanguageScope.h"
#include "support/ManualDelayScheduler.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QPromise>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace qb;
using namespace qb::test;

namespace {

void writeFile(const QString& path, const QByteArray& content) {
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(content);
}

class TransferControllerTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { ensureApplication(); }

    void SetUp() override {
        ASSERT_TRUE(root.isValid());
        QDir().mkpath(src());
        QDir().mkpath(dst());
        window.general = GeneralSettings{};
        window.left = &left;
        window.right = &right;
        window.active = &left;
    }

    QString src() const { return root.filePath(QStringLiteral("src")); }
    QString dst() const { return root.filePath(QStringLiteral("dst")); }

    void open(FilePanelViewModel& panel, const QString& path) {
        ASSERT_TRUE(QCoro::waitFor(panel.navigateToAsync(path)));
    }

    void makeTree(int directories, int filesPerDirectory) {
        for (int d = 0; d < directories; ++d)
            for (int f = 0; f < filesPerDirectory; ++f)
                writeFile(src() + QStringLiteral("/tree/d%1/f%2.txt").arg(d).arg(f),
                          QByteArray("content ") + QByteArray::number(d * 1000 + f));
    }

    LanguageScope english{"en"};
    QTemporaryDir root;
    FileSystemPtr fs = std::make_shared<LocalFileSystem>();
    std::shared_ptr<ManualDelayScheduler> scheduler = std::make_shared<ManualDelayScheduler>();
    FilePanelViewModel left{PanelSide::Left, fs, [] {}, scheduler, root.path()};
    FilePanelViewModel right{PanelSide::Right, fs, [] {}, scheduler, root.path()};
    FakeWindow window;
    ScriptedDialogs dialogs;
    TransferController controller{&window, &dialogs, scheduler.get()};
};

TEST_F(TransferControllerTest, ScriptedCopyOfATreeMatchesTheSourceAndSelectsTheCopy) {
    makeTree(10, 20);
    open(left, src());
    open(right, dst());
    ASSERT_TRUE(left.selectEntryByName(QStringLiteral("tree")));

    QCoro::waitFor(controller.copyAsync());

    QProcess diff;
    diff.start(QStringLiteral("diff"),
               {QStringLiteral("-r"), src() + QStringLiteral("/tree"), dst() + QStringLiteral("/tree")});
    ASSERT_TRUE(diff.waitForFinished(30000));
    EXPECT_EQ(diff.exitCode(), 0) << diff.readAllStandardOutput().toStdString();
    EXPECT_EQ(window.statuses, QStringList{QStringLiteral("Copied 211 items")});
    ASSERT_EQ(right.selectedEntries().size(), 1);
    EXPECT_EQ(right.selectedEntries().first().path, dst() + QStringLiteral("/tree"));

    ASSERT_EQ(dialogs.copyDialogs.size(), 1);
    EXPECT_EQ(dialogs.copyDialogs.first()->target(), dst() + QStringLiteral("/tree"));
    EXPECT_EQ(dialogs.copyDialogs.first()->question(),
              QStringLiteral("Copy 1 item from:\n%1\nto:").arg(src() + QStringLiteral("/tree")));
    EXPECT_TRUE(dialogs.messages.isEmpty());
    EXPECT_TRUE(dialogs.preparations.isEmpty()) << "local disks need no preparation window";
    ASSERT_EQ(dialogs.progressWindows.size(), 1);
    EXPECT_TRUE(dialogs.progressWindows.first()->isFinished());
    EXPECT_EQ(dialogs.progressWindows.first()->totalFilesMaximum(), 200);
    EXPECT_EQ(dialogs.controls, (QList<bool>{false, true, false, true}));
    EXPECT_TRUE(dialogs.failedWindows.isEmpty());
    EXPECT_FALSE(controller.isRunning());
}

TEST_F(TransferControllerTest, CopyIntoItsOwnSubdirectoryWarnsAndWritesNothing) {
    makeTree(1, 2);
    open(left, src());
    open(right, src() + QStringLiteral("/tree/d0"));
    ASSERT_TRUE(left.selectEntryByName(QStringLiteral("tree")));

    QCoro::waitFor(controller.copyAsync());

    ASSERT_EQ(dialogs.messages.size(), 1);
    EXPECT_EQ(dialogs.messages.first().title, QStringLiteral("Copy Error"));
    EXPECT_EQ(dialogs.messages.first().text,
              QStringLiteral("Cannot place 'tree' into itself or one of its subdirectories."));
    EXPECT_EQ(dialogs.messages.first().icon, MessageIcon::Warning);
    EXPECT_FALSE(QFileInfo::exists(src() + QStringLiteral("/tree/d0/tree")));
    EXPECT_TRUE(dialogs.progressWindows.isEmpty());
    EXPECT_TRUE(window.statuses.isEmpty());
}

TEST_F(TransferControllerTest, CancelInTheProgressWindowEndsWithTheCancelledStatusAndNoFailureList) {
    makeTree(2, 5);
    open(left, src());
    open(right, dst());
    ASSERT_TRUE(left.selectEntryByName(QStringLiteral("tree")));
    dialogs.onProgress = [](TransferProgressViewModel& model) { model.requestCancel(); };

    QCoro::waitFor(controller.copyAsync());

    EXPECT_EQ(window.statuses, QStringList{QStringLiteral("Copy cancelled")});
    EXPECT_TRUE(dialogs.failedWindows.isEmpty());
    EXPECT_TRUE(dialogs.messages.isEmpty());
    EXPECT_EQ(dialogs.controls.last(), true);
}

TEST_F(TransferControllerTest, ConflictQuestionDefaultsFromTheSettingAndCancelStops) {
    writeFile(src() + QStringLiteral("/a.txt"), "new");
    writeFile(dst() + QStringLiteral("/a.txt"), "old");
    open(left, src());
    open(right, dst());
    ASSERT_TRUE(left.selectEntryByName(QStringLiteral("a.txt")));
    window.general.transferConflictDefaultAction = QStringLiteral("OverWrite_All ");
    dialogs.answers = {3};

    QCoro::waitFor(controller.copyAsync());

    ASSERT_EQ(dialogs.messages.size(), 1);
    const ShownMessage& question = dialogs.messages.first();
    EXPECT_EQ(question.title, QStringLiteral("File Conflicts"));
    EXPECT_EQ(question.defaultIndex, 0);
    EXPECT_EQ(question.cancelIndex, 3);
    EXPECT_EQ(question.buttons,
              (QStringList{"Overwrite All", "Overwrite Older", "Skip Duplicates", "Cancel"}));
    EXPECT_TRUE(question.text.contains(dst() + QStringLiteral("/a.txt")));
    EXPECT_EQ(window.statuses, QStringList{QStringLiteral("Copy cancelled")});
    QFile kept(dst() + QStringLiteral("/a.txt"));
    ASSERT_TRUE(kept.open(QIODevice::ReadOnly));
    EXPECT_EQ(kept.readAll(), QByteArray("old"));
}

TEST_F(TransferControllerTest, ASecondRequestWhileOneRunsIsDropped) {
    writeFile(src() + QStringLiteral("/a.txt"), "a");
    open(left, src());
    open(right, dst());
    ASSERT_TRUE(left.selectEntryByName(QStringLiteral("a.txt")));

    QPromise<void> dialogClosed;
    dialogClosed.start();
    dialogs.copyDialogOpen = dialogClosed.future();
    auto first = controller.copyAsync();
    EXPECT_TRUE(controller.isRunning());
    auto second = controller.copyAsync();
    EXPECT_TRUE(second.isReady());
    dialogClosed.finish();
    QCoro::waitFor(first);
    EXPECT_EQ(dialogs.copyDialogs.size(), 1);
    EXPECT_TRUE(QFileInfo::exists(dst() + QStringLiteral("/a.txt")));
    EXPECT_FALSE(controller.isRunning());
}

TEST_F(TransferControllerTest, CursorEntryIsCopiedWithoutTouchingTheSelectionAndMoveRefreshesTheSource) {
    writeFile(src() + QStringLiteral("/a.txt"), "a");
    writeFile(src() + QStringLiteral("/b.txt"), "b");
    open(left, src());
    open(right, dst());
    ASSERT_TRUE(left.setCursor(left.rowOf(src() + QStringLiteral("/b.txt"))));

    QCoro::waitFor(controller.moveAsync());

    EXPECT_FALSE(QFileInfo::exists(src() + QStringLiteral("/b.txt")));
    EXPECT_TRUE(QFileInfo::exists(dst() + QStringLiteral("/b.txt")));
    EXPECT_EQ(window.statuses, QStringList{QStringLiteral("Moved 1 item")});
    EXPECT_EQ(left.rowOf(src() + QStringLiteral("/b.txt")), -1) << "the source panel is listed again";
    EXPECT_GE(right.rowOf(dst() + QStringLiteral("/b.txt")), 0);
}

TEST_F(TransferControllerTest, EverythingFilteredByIgnoreRulesReportsTheRulesStatus) {
    writeFile(src() + QStringLiteral("/.quillbarrow/.qbignore.txt"), "*.log\n");
    writeFile(src() + QStringLiteral("/.quillbarrow/.qbconfig.txt"), "{\"qbignore_default\": true}");
    writeFile(src() + QStringLiteral("/a.log"), "x");
    open(left, src());
    open(right, dst());
    ASSERT_TRUE(left.selectEntryByName(QStringLiteral("a.log")));

    QCoro::waitFor(controller.copyAsync());

    ASSERT_EQ(dialogs.copyDialogs.size(), 1);
    EXPECT_TRUE(dialogs.copyDialogs.first()->qbignoreVisible());
    EXPECT_TRUE(dialogs.copyDialogs.first()->qbignoreChecked());
    EXPECT_EQ(window.statuses,
              QStringList{QStringLiteral(
                  "Nothing was copied. Check whether rules in .qbignore.txt blocked the transfer.")});
    EXPECT_FALSE(QFileInfo::exists(dst() + QStringLiteral("/a.log")));
}

TEST(TransferControllerTextsTest, NamesStatusAndStrategyTables) {
    LanguageScope english("en");
    QList<FileEntry> six;
    for (int i = 1; i <= 6; ++i) {
        FileEntry entry;
        entry.name = QStringLiteral("n%1").arg(i);
        six.append(entry);
    }
    EXPECT_EQ(TransferController::transferNames(six), QStringLiteral("n1, n2, n3, n4, n5 ... (+1)"));
    EXPECT_EQ(TransferController::transferNames(six.mid(0, 5)), QStringLiteral("n1, n2, n3, n4, n5"));

    const struct {
        const char* text;
        CopyConflictStrategy strategy;
    } strategies[] = {{"OverWrite_All ", CopyConflictStrategy::OverwriteAll},
                      {"overwrite_older", CopyConflictStrategy::OverwriteOlder},
                      {" CANCEL", CopyConflictStrategy::Cancel},
                      {"skip_duplicates", CopyConflictStrategy::SkipDuplicates},
                      {"whatever", CopyConflictStrategy::SkipDuplicates},
                      {"", CopyConflictStrategy::SkipDuplicates}};
    for (const auto& c : strategies)
        EXPECT_EQ(TransferController::defaultConflictStrategy(QString::fromLatin1(c.text)), c.strategy)
            << c.text;

    const auto result = [](int files, int dirs, int skipped) {
        CopyExecutionResult r;
        r.copiedFiles = files;
        r.createdDirectories = dirs;
        r.skippedConflicts = skipped;
        return r;
    };
    EXPECT_EQ(TransferController::transferStatusText(result(2, 1, 0), true),
              QStringLiteral("Copied 3 items"));
    EXPECT_EQ(TransferController::transferStatusText(result(0, 0, 2), false),
              QStringLiteral("Skipped 2 items during move"));
    EXPECT_EQ(TransferController::transferStatusText(result(1, 0, 1), true),
              QStringLiteral("Copied 1 item, skipped 1 item"));
}

} // namespace
