/*
 * Checks how a copy request becomes a plan, over an in-memory file system so that no disk or real
 * mount table is involved. A test builds a fresh file system, fills a request with entries taken
 * from its stat, and passes that to survey or plan; the table test then hands the finished plan on
 * to scan. Survey reports destinations and available rules, plan applies the chosen rules and
 * checks the target, and scan adds the missing folder and the conflicts. The order matters, as
 * scan takes both the plan and the request it came from.
 */
#include "core/transfers/TransferPlanner.h"
#include "core/mounts/MountTable.h"
#include "support/LanguageScope.h"
#include "support/MemoryFileSystem.h"

#include <gtest/gtest.h>

using namespace qb;
using qb::test::MemoryFileSystem;

namespace {

// A source folder with two files and a directory, and a destination whose rules leave
// out "*.log" by default and which already holds "a.txt".
std::shared_ptr<MemoryFileSystem> makeFileSystem() {
    // Returned fresh on each call, so a test or table case can't see what another did to the tree.
    // Source and destination share this one instance. Under "/src" there is no rules folder, which
    // leaves the rules to come from "/dst" alone.
    auto fs = std::make_shared<MemoryFileSystem>();
    fs->addDirectory(QStringLiteral("/src"));
    fs->addFile(QStringLiteral("/src/a.txt"), "new a");
    fs->addFile(QStringLiteral("/src/b.log"), "b");
    fs->addDirectory(QStringLiteral("/src/d"));
    fs->addFile(QStringLiteral("/src/d/x.txt"), "x");
    fs->addDirectory(QStringLiteral("/dst"));
    fs->addDirectory(QStringLiteral("/dst/.quillbarrow"));
    fs->addFile(QStringLiteral("/dst/.quillbarrow/.qbignore.txt"), "*.log\n");
    fs->addFile(QStringLiteral("/dst/.quillbarrow/.qbconfig.txt"), "{\"qbignore_default\": true}");
    fs->addFile(QStringLiteral("/dst/a.txt"), "old a");
    return fs;
}

// Answers every path with the same ext4 mount at "/", so plans don't depend on how the machine
// running the tests is mounted.
MountTable rootMounts() {
    return MountTable([](const QString&) -> std::optional<MountInfo> {
        MountInfo info;
        info.mountPoint = QStringLiteral("/");
        info.fileSystemType = QStringLiteral("ext4");
        return info;
    });
}

// Keeps the order of the scan's conflicts, so comparing the result checks order as well as
// content.
QStringList conflictPaths(const TransferScan& scan) {
    QStringList paths;
    for (const CopyConflict& conflict : scan.conflicts)
        paths.append(conflict.destinationPath);
    return paths;
}

// With two entries and a destination text naming the folder, each destination is the folder plus
// the entry's own name: "b.log" becomes "/dst/b.log". It stays listed although "*.log" matches it,
// because a survey reports rules without applying them.
TEST(TransferPlannerTest, SurveyFindsTheRulesWhereTheEntriesGoWithoutFilteringAnything) {
    auto fs = makeFileSystem();
    TransferPlanRequest request;
    request.sourceFileSystem = fs;
    request.targetFileSystem = fs;
    request.entries = {fs->stat(QStringLiteral("/src/b.log"), {}), fs->stat(QStringLiteral("/src/d"), {})};
    request.targetDirectory = QStringLiteral("/dst");
    request.destinationText = QStringLiteral("/dst");

    const TransferPlan survey = TransferPlanner::survey(request, {});
    EXPECT_EQ(survey.destinations, (QStringList{"/dst/b.log", "/dst/d"}));
    EXPECT_EQ(survey.sourceIgnoreRoots, QStringList{"/src"});
    // Roots are not made unique: "/dst" is expected twice, and the directory entry adds its own
    // destination "/dst/d".
    EXPECT_EQ(survey.destinationIgnoreRoots, (QStringList{"/dst", "/dst", "/dst/d"}));
    EXPECT_EQ(survey.sourceRules, CopyRulesState{});
    // Both flags are set because "/dst" holds a rules file and a config that turns the rules on by
    // default. The source has neither and compares equal to a default state.
    EXPECT_EQ(survey.destinationRules, (CopyRulesState{true, true}));
    EXPECT_TRUE(survey.rulesAvailable());
    EXPECT_TRUE(survey.rulesByDefault());
    // Kept entries and the ignore predicate stay unset here; the plan call fills them in.
    EXPECT_TRUE(survey.kept.entries.isEmpty());
    EXPECT_FALSE(survey.destinationIgnore);
}

TEST(TransferPlannerTest, PlanAndScanRefuseReportAndFindConflictsUpFront) {
    // The refusals and the error title are compared as English text, so the language is fixed for
    // the whole test.
    test::LanguageScope english("en");
    MountTable mounts = rootMounts();
    // An empty refusal or missing text means that no value is expected, since an absent optional
    // is read as a null QString, which equals an empty one. The kept list holds destination paths
    // and is filled even where a refusal is expected: the plan for "/src/d" into "/src/d/sub"
    // still carries "/src/d/sub".
    const struct {
        const char* name;
        QStringList entries;
        const char* targetDirectory;
        const char* destinationText;
        // Sets both the source and destination flags. The config's default doesn't count here:
        // with false, "b.log" is kept although "/dst" has its rules on by default.
        bool applyIgnore;
        // When set, an existing destination goes unreported: "/dst/a.txt" is there, yet the
        // conflict list stays empty and the question is left to the executor.
        bool fast;
        QStringList kept;
        const char* refusal;
        const char* missing;
        QStringList conflicts;
    } cases[] = {
        {"same folder",
         {"/src/a.txt"},
         "/src",
         "/src/a.txt",
         false,
         false,
         {"/src/a.txt"},
         "Cannot copy a file to the same location.",
         "",
         {}},
        {"into itself",
         {"/src/d"},
         "/src/d",
         "/src/d/sub",
         false,
         false,
         {"/src/d/sub"},
         "Cannot place 'd' into itself or one of its subdirectories.",
         "",
         {}},
        {"missing target folder",
         {"/src/a.txt"},
         "/gone",
         "/gone/a.txt",
         false,
         false,
         {"/gone/a.txt"},
         "",
         "/gone",
         {}},
        {"ignore roots",
         {"/src/a.txt", "/src/b.log"},
         "/dst",
         "/dst",
         true,
         false,
         {"/dst/a.txt"},
         "",
         "",
         {"/dst/a.txt"}},
        {"rules not chosen",
         {"/src/a.txt", "/src/b.log"},
         "/dst",
         "/dst",
         false,
         false,
         {"/dst/a.txt", "/dst/b.log"},
         "",
         "",
         {"/dst/a.txt"}},
        {"conflicts up front",
         {"/src/a.txt", "/src/d"},
         "/dst",
         "/dst",
         false,
         false,
         {"/dst/a.txt", "/dst/d"},
         "",
         "",
         {"/dst/a.txt"}},
        {"fast: the executor asks",
         {"/src/a.txt"},
         "/dst",
         "/dst/a.txt",
         false,
         true,
         {"/dst/a.txt"},
         "",
         "",
         {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto fs = makeFileSystem();
        TransferPlanRequest request;
        request.sourceFileSystem = fs;
        request.targetFileSystem = fs;
        for (const QString& path : c.entries)
            request.entries.append(fs->stat(path, {}));
        request.targetDirectory = QString::fromLatin1(c.targetDirectory);
        request.destinationText = QString::fromLatin1(c.destinationText);
        request.applySourceIgnore = c.applyIgnore;
        request.applyDestinationIgnore = c.applyIgnore;
        request.fast = c.fast;

        const TransferPlan planned = TransferPlanner::plan(request, mounts, QStringLiteral("error.copy"), {});
        EXPECT_EQ(planned.kept.destinationPaths, c.kept);
        // Items run parallel to the kept destinations, one for each path, so their counts must
        // agree.
        EXPECT_EQ(planned.items().size(), c.kept.size());
        EXPECT_FALSE(planned.needsPreparation) << "no side is local";
        EXPECT_EQ(planned.targetCheck.message.value_or(QString()), QString::fromLatin1(c.refusal));
        // The title is checked just for refusals; it is the English text behind the "error.copy"
        // key given to plan.
        if (*c.refusal)
            EXPECT_EQ(planned.targetCheck.title, QStringLiteral("Copy Error"));

        // Runs for refused plans too, which shows that scan adds its findings to a copy and leaves
        // the kept part unchanged.
        const TransferPlan checked = TransferPlanner::scan(planned, request, {}, {});
        EXPECT_EQ(checked.missingFolder.value_or(QString()), QString::fromLatin1(c.missing));
        EXPECT_EQ(conflictPaths(checked.scan), c.conflicts);
        EXPECT_EQ(checked.kept, planned.kept) << "the last checks keep the plan";
    }
}

// The single entry "b.log" falls to the destination's "*.log", so nothing remains to copy. That
// must give an empty plan without an error and without preparation.
TEST(TransferPlannerTest, NothingLeftByTheRulesNeedsNoFurtherCheck) {
    auto fs = makeFileSystem();
    MountTable mounts = rootMounts();
    TransferPlanRequest request;
    request.sourceFileSystem = fs;
    request.targetFileSystem = fs;
    request.entries = {fs->stat(QStringLiteral("/src/b.log"), {})};
    request.targetDirectory = QStringLiteral("/dst");
    request.destinationText = QStringLiteral("/dst/b.log");
    // The destination's rules suffice; the source flag keeps its default.
    request.applyDestinationIgnore = true;

    const TransferPlan planned = TransferPlanner::plan(request, mounts, QStringLiteral("error.copy"), {});
    // Destinations are worked out before filtering, so the dropped entry still appears here while
    // the kept list is empty.
    EXPECT_EQ(planned.destinations, QStringList{"/dst/b.log"});
    ASSERT_TRUE(planned.destinationIgnore);
    EXPECT_TRUE(planned.kept.entries.isEmpty());
    EXPECT_FALSE(planned.needsPreparation);
    EXPECT_FALSE(planned.targetCheck.isError);
}

} // namespace
