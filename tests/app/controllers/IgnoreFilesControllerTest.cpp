/*
 * Runs the add_qbignore command through the window's view model on a real folder and checks what
 * it leaves on disk and on screen. A test creates entries with write, sets the selection with
 * select, runs the command to its end with runTask, and then reads the ignore file or the messages
 * recorded by dialogs_. The selection has to be made before the run, because it decides which
 * rules are added. The rule text is checked twice: line by line, and by giving the written file to
 * git as its exclude list.
 */
#include "app/controllers/FunctionFlowsFixture.h"

using namespace qb;

namespace {

using IgnoreFilesControllerTest = FunctionFlowsTest;

TEST_F(IgnoreFilesControllerTest, AddQbignoreWithNothingSelectedMakesTheThreeFiles) {
    write(QStringLiteral("a.txt"), "a");
    select({});
    test::runTask(vm_->commands().runAsync(QStringLiteral("add_qbignore")));
    // Both files go into the .quillbarrow folder, so the command makes three items: the folder,
    // the rules and the configuration.
    const QString ignore = dir_ + QStringLiteral("/.quillbarrow/.qbignore.txt");
    const QString config = dir_ + QStringLiteral("/.quillbarrow/.qbconfig.txt");
    EXPECT_TRUE(QFileInfo(dir_ + QStringLiteral("/.quillbarrow")).isDir());
    EXPECT_TRUE(QFileInfo::exists(config));
    QFile file(ignore);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    // The folder's own name is the one rule written when nothing is selected. The bytes are
    // compared exactly, so an added blank line or a changed line ending fails here.
    EXPECT_EQ(file.readAll(), QByteArray(".quillbarrow\n"));
    EXPECT_EQ(cursorName(), QStringLiteral(".quillbarrow"));
    EXPECT_EQ(vm_->statusText(), QStringLiteral("Created or updated: %1 and %2").arg(ignore, config));
    EXPECT_TRUE(dialogs_.messages.isEmpty());
}

// Three of the names are also pattern syntax: an asterisk matches any text, a leading exclamation
// mark negates a rule and a leading hash starts a comment. The entries other.log, keep and notes
// are the neighbours that a wrongly escaped rule would touch or confuse.
TEST_F(IgnoreFilesControllerTest, SelectedEntriesBecomeRulesThatNameOnlyThemselves) {
    write(QStringLiteral("build/out.o"), "o");
    write(QStringLiteral("*.log"), "1");
    write(QStringLiteral("!keep"), "2");
    write(QStringLiteral("#notes"), "3");
    write(QStringLiteral("other.log"), "4");
    write(QStringLiteral("keep"), "5");
    write(QStringLiteral("notes"), "6");
    // This first run creates the ignore file, so the run after select has to add to an existing
    // one. The count of 1 for .quillbarrow below fails if that run repeats the rule.
    test::runTask(vm_->commands().runAsync(QStringLiteral("add_qbignore")));
    select({QStringLiteral("build"), QStringLiteral("*.log"), QStringLiteral("!keep"),
            QStringLiteral("#notes")});
    test::runTask(vm_->commands().runAsync(QStringLiteral("add_qbignore")));
    const QString ignore = dir_ + QStringLiteral("/.quillbarrow/.qbignore.txt");
    QFile file(ignore);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray content = file.readAll();
    file.close();
    const QStringList lines = QString::fromUtf8(content).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    EXPECT_EQ(lines.count(QStringLiteral(".quillbarrow")), 1);
    // A folder gets a trailing slash, which limits the rule to directories; a backslash takes the
    // special meaning from the first character.
    for (const QString& rule : {QStringLiteral("build/"), QStringLiteral("\\*.log"),
                                QStringLiteral("\\!keep"), QStringLiteral("\\#notes")})
        EXPECT_EQ(lines.count(rule), 1) << rule.toStdString() << "\n" << content.toStdString();

    // git reads the same rule syntax: each line leaves out its own entry and nothing else.
    ASSERT_EQ(run(QStringLiteral("git"), {QStringLiteral("init"), QStringLiteral("-q")}, dir_).exitCode, 0);
    const QStringList candidates{QStringLiteral("build"),     QStringLiteral("*.log"),
                                 QStringLiteral("!keep"),     QStringLiteral("#notes"),
                                 QStringLiteral("other.log"), QStringLiteral("keep"),
                                 QStringLiteral("notes")};
    // core.excludesFile makes git take its rules from the written file, --no-index leaves tracked
    // state out of the answer, and the double dash ends the options, so what follows is read as
    // paths.
    QStringList arguments{QStringLiteral("-c"), QStringLiteral("core.excludesFile=") + ignore,
                          QStringLiteral("check-ignore"), QStringLiteral("--no-index"), QStringLiteral("--")};
    arguments += candidates;
    const ToolRun checked = run(QStringLiteral("git"), arguments, dir_);
    EXPECT_EQ(sortedLines(checked.output), (QStringList{QStringLiteral("!keep"), QStringLiteral("#notes"),
                                                        QStringLiteral("*.log"), QStringLiteral("build")}))
        << checked.output.toStdString();

    // A second run adds nothing.
    select({QStringLiteral("build"), QStringLiteral("*.log"), QStringLiteral("!keep"),
            QStringLiteral("#notes")});
    test::runTask(vm_->commands().runAsync(QStringLiteral("add_qbignore")));
    QFile again(ignore);
    ASSERT_TRUE(again.open(QIODevice::ReadOnly));
    // The whole content is compared, so reordered or rewritten rules fail as well as duplicates.
    EXPECT_EQ(again.readAll(), content);
}

TEST_F(IgnoreFilesControllerTest, AnUnwritableDirectoryGivesTheCriticalBox) {
    // A file where the folder must go fails for every user, root included.
    write(QStringLiteral(".quillbarrow"), "not a folder");
    select({});
    test::runTask(vm_->commands().runAsync(QStringLiteral("add_qbignore")));
    ASSERT_EQ(dialogs_.messages.size(), 1);
    EXPECT_EQ(dialogs_.messages[0].title, QStringLiteral(".qbignore Configuration Error"));
    EXPECT_EQ(dialogs_.messages[0].icon, MessageIcon::Critical);
    EXPECT_FALSE(dialogs_.messages[0].text.isEmpty());
    EXPECT_EQ(dialogs_.focusRestores, 1);
}

TEST_F(IgnoreFilesControllerTest, AReadOnlyDirectoryGivesTheCriticalBox) {
    if (geteuid() == 0)
        GTEST_SKIP() << "root writes into read-only directories";
    // Read and execute stay set, so the folder can still be listed and entered while creating
    // something in it fails.
    ASSERT_TRUE(QFile::setPermissions(dir_, QFile::ReadOwner | QFile::ExeOwner));
    select({});
    test::runTask(vm_->commands().runAsync(QStringLiteral("add_qbignore")));
    // The write permission comes back before the first ASSERT, which may leave the test early and
    // would otherwise leave a read-only folder to the cleanup.
    QFile::setPermissions(dir_, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    ASSERT_EQ(dialogs_.messages.size(), 1);
    EXPECT_EQ(dialogs_.messages[0].title, QStringLiteral(".qbignore Configuration Error"));
    EXPECT_EQ(dialogs_.messages[0].icon, MessageIcon::Critical);
}

} // namespace
