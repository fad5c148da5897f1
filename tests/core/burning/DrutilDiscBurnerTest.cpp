/*
 * Drives the drutil-based burner from start to end without a drive. A scripted process runner
 * answers the status and size queries and plays back the output of the burn, while staging works
 * on real files in a temporary directory. A burn first reports, stages the sources in a folder of
 * its own, checks size and free space, and only then starts the burn command. The tests follow
 * that order through the recorded requests and progress reports, and check that no staging folder
 * is left after success, failure, refusal or cancellation.
 */
#include "core/burning/DrutilDiscBurner.h"
#include "core/burning/DiscBurnException.h"
#include "core/platform/IProcessRunner.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <mutex>
#include <unistd.h>

namespace qb {
namespace {

// The position is minutes:seconds:frames with 75 frames a second and one sector of 2,048 bytes per
// frame, so 100 minutes are 450,000 sectors.
const QString blankDvd = QStringLiteral(
    "<?xml version=\"1.0\"?><drutil><deviceStatus><mediaInfo><blank/><mediaType value=\"DVD+R\"/>"
    "<freeSpace msf=\"100:00:00\"/></mediaInfo></deviceStatus></drutil>");
// With no blank element and no free space, this status describes a disc that can't be written.
const QString closedDvd =
    QStringLiteral("<?xml version=\"1.0\"?><drutil><deviceStatus><mediaInfo><mediaType value=\"DVD+R\"/>"
                   "<usedSpace msf=\"1:00:00\"/></mediaInfo></deviceStatus></drutil>");

// Answers drutil from a script, and the burn through the script program with given lines;
// records every request and what the staging folder held when the burn ran.
class ScriptedDrutil : public IProcessRunner {
public:
    QString status = blankDvd;
    QString size = QStringLiteral("Blocks needed: 10\n");
    QStringList burnLines{QStringLiteral("Preparing..."), QStringLiteral("Writing track 1"),
                          QStringLiteral("[###] 40%"), QStringLiteral("Burn completed.")};
    int burnExit = 0;
    // Called while the size query runs, when the staging folder is filled and not yet removed. It
    // is a test's only chance to look inside.
    std::function<void(const ProcessRequest&)> onSize;
    QList<ProcessRequest> requests;

    ProcessResult run(const ProcessRequest& request, const CancellationToken& token) override {
        // A cancelled query throws before it is recorded, so it does not appear among the
        // requests.
        token.throwIfCancelled();
        requests << request;
        // The answer depends on the subcommand among the arguments. Anything else gets a default
        // result.
        if (request.arguments.contains(QStringLiteral("status")))
            return ProcessResult{0, status, {}, false};
        if (request.arguments.contains(QStringLiteral("size"))) {
            if (onSize)
                onSize(request);
            return ProcessResult{0, size, {}, false};
        }
        return {};
    }
    // Plays the lines back in order on the calling thread and then returns the exit code. The
    // token is ignored, so the burn itself is never cancelled here.
    int runStreaming(const ProcessRequest& request, const std::function<void(const QString&)>& onLine,
                     const CancellationToken&) override {
        requests << request;
        for (const QString& line : burnLines)
            onLine(line);
        return burnExit;
    }
    void start(const ProcessRequest&) override {}
    void startWithShell(const QString&) override {}
};

class DrutilDiscBurnerTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(temp_.isValid());
        root_ = temp_.filePath(QStringLiteral("staging"));
        source_ = temp_.filePath(QStringLiteral("src"));
        ASSERT_TRUE(QDir().mkpath(source_ + QStringLiteral("/tree/sub")));
        // The file is closed when it goes out of scope at the end of SetUp, so its text is on disk
        // before a test body starts.
        QFile file(source_ + QStringLiteral("/tree/sub/a.txt"));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("hello");
    }

    DiscBurnRequest request() const {
        DiscBurnRequest r;
        r.drive = DiscDrive{QStringLiteral("1"), QStringLiteral("Drive")};
        // The trailing slash is deliberate input: the folder must still be staged under the name
        // "tree".
        r.sourcePaths = {source_ + QStringLiteral("/tree/")};
        r.label = QStringLiteral("MyDisc");
        r.verify = false;
        r.eject = true;
        return r;
    }

    QStringList burnFolders() const {
        // A staging root that does not exist also gives an empty list, so the check holds when a
        // burn stops before creating anything.
        return QDir(root_).entryList({QStringLiteral("burn-*")}, QDir::Dirs | QDir::Hidden);
    }

    QTemporaryDir temp_;
    QString root_;
    QString source_;
    std::shared_ptr<ScriptedDrutil> runner_ = std::make_shared<ScriptedDrutil>();
};

TEST_F(DrutilDiscBurnerTest, BurnArguments) {
    DiscBurnRequest r = request();
    EXPECT_EQ(DrutilDiscBurner::burnArguments(r, QStringLiteral("/s/MyDisc")),
              (QStringList{"-drive", "1", "burn", "-data", "-noverify", "-eject", "/s/MyDisc"}));
    const struct {
        double x;
        const char* passed;
    } speeds[] = {{2.5, "2"}, {3.5, "4"}, {0.4, "1"}};
    for (const auto& s : speeds) {
        r.speed = DiscSpeed{s.x, 1000};
        const QStringList arguments = DrutilDiscBurner::burnArguments(r, QStringLiteral("/s/L"));
        ASSERT_EQ(arguments.size(), 9);
        EXPECT_EQ(arguments.at(6), QStringLiteral("-speed"));
        EXPECT_EQ(arguments.at(7), QString::fromLatin1(s.passed)) << s.x;
    }
}

TEST_F(DrutilDiscBurnerTest, ASuccessfulBurnReportsThenCleansUp) {
    DrutilDiscBurner burner(runner_, root_);
    QString stagedLink;
    QString stagedFile;
    runner_->onSize = [&](const ProcessRequest& r) {
        const QString staging = r.arguments.last();
        stagedFile = staging + QStringLiteral("/tree/sub/a.txt");
        EXPECT_TRUE(QFile::exists(stagedFile));
        stagedLink = staging + QStringLiteral("/tree/root-link");
        // The link must be staged as a link. Following it would pull the whole root file system
        // into the staging folder.
        EXPECT_TRUE(QFileInfo(stagedLink).isSymLink());
        EXPECT_EQ(QFileInfo(stagedLink).symLinkTarget(), QStringLiteral("/"));
        EXPECT_TRUE(staging.contains(QStringLiteral("/burn-")));
        EXPECT_TRUE(staging.endsWith(QStringLiteral("/MyDisc")));
    };
    ASSERT_EQ(::symlink("/", QFile::encodeName(source_ + QStringLiteral("/tree/root-link")).constData()), 0);
    QList<DiscBurnProgress> reports;
    burner.burn(request(), [&](const DiscBurnProgress& p) { reports << p; }, {});
    // Shows that the hook ran; otherwise its checks would have been skipped without notice.
    ASSERT_FALSE(stagedLink.isEmpty());
    // Three reports while preparing and at least one for each of the four output lines.
    ASSERT_GE(reports.size(), 7);
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(reports.at(i).stage, DiscBurnStage::Preparing);
    // The size query answered 10 blocks, and 10 * 2048 = 20,480 bytes.
    EXPECT_EQ(reports.at(1).imageBytes, 20480);
    // The command shown to the user starts with drutil and leaves out the script wrapper that
    // really runs it.
    EXPECT_TRUE(reports.at(2).outputLine->startsWith(QStringLiteral("$ drutil -drive 1 burn")));
    EXPECT_EQ(reports.last(),
              (DiscBurnProgress{DiscBurnStage::Finishing, 100, QStringLiteral("Burn completed."), -1}));
    const ProcessRequest burn = runner_->requests.last();
    EXPECT_EQ(burn.fileName, QStringLiteral("/usr/bin/script"));
    // The script program runs drutil on a pseudo-terminal, and /dev/null swallows the transcript
    // it would otherwise write to a file.
    EXPECT_EQ(burn.arguments.mid(0, 3), (QStringList{"-q", "/dev/null", "drutil"}));
    EXPECT_TRUE(burnFolders().isEmpty());
    // The source behind the link was never touched.
    EXPECT_TRUE(QFileInfo(source_ + QStringLiteral("/tree/root-link")).isSymLink());
}

TEST_F(DrutilDiscBurnerTest, FailedBurnsAndRefusalsLeaveNoStagingFolder) {
    DrutilDiscBurner burner(runner_, root_);
    runner_->burnExit = 3;
    // Four lines go in and only the last three may come back in the message, so "a" must be
    // missing.
    runner_->burnLines = {QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c"), QStringLiteral("d")};
    try {
        burner.burn(request(), {}, {});
        FAIL();
    } catch (const DiscBurnException& e) {
        EXPECT_EQ(e.kind(), DiscBurnErrorKind::Failed);
        EXPECT_EQ(e.message(), QStringLiteral("b\nc\nd"));
    }
    EXPECT_TRUE(burnFolders().isEmpty());

    // A disc closed since the dialog: refused before any burn command.
    runner_->requests.clear();
    runner_->status = closedDvd;
    try {
        burner.burn(request(), {}, {});
        FAIL();
    } catch (const DiscBurnException& e) {
        EXPECT_EQ(e.kind(), DiscBurnErrorKind::NotWritable);
    }
    for (const ProcessRequest& r : runner_->requests)
        EXPECT_NE(r.fileName, QStringLiteral("/usr/bin/script"));
    EXPECT_TRUE(burnFolders().isEmpty());
}

TEST_F(DrutilDiscBurnerTest, CancelDuringStaging) {
    DrutilDiscBurner burner(runner_, root_);
    CancellationSource source;
    int reports = 0;
    // Cancelled right after the first report: staging stops at its first source.
    EXPECT_THROW(burner.burn(
                     request(),
                     [&](const DiscBurnProgress&) {
                         // The first report comes before any process is started, which is why no
                         // request may be recorded at the end.
                         if (++reports == 1)
                             source.cancel();
                     },
                     source.token()),
                 OperationCanceled);
    EXPECT_TRUE(burnFolders().isEmpty());
    EXPECT_TRUE(runner_->requests.isEmpty());
}

TEST_F(DrutilDiscBurnerTest, ASizeWithoutBlocksLetsTheEstimateDecide) {
    DrutilDiscBurner burner(runner_, root_);
    runner_->size = QStringLiteral("drutil: cannot size\n");
    // 100 minutes of free space hold the little tree.
    QList<DiscBurnProgress> reports;
    burner.burn(request(), [&](const DiscBurnProgress& p) { reports << p; }, {});
    // The tree holds five bytes of text, so a size above 1,000,000 can only come from an estimate
    // that includes the overhead of the image.
    EXPECT_GT(reports.at(1).imageBytes, 1000000);
    // On a nearly full disc the estimate (not 0 bytes) refuses the burn.
    runner_->status = QStringLiteral(
        "<?xml version=\"1.0\"?><drutil><deviceStatus><mediaInfo><blank/><mediaType value=\"CD-R\"/>"
        "<freeSpace msf=\"0:01:00\"/></mediaInfo></deviceStatus></drutil>");
    runner_->requests.clear();
    try {
        burner.burn(request(), {}, {});
        FAIL();
    } catch (const DiscBurnException& e) {
        EXPECT_EQ(e.kind(), DiscBurnErrorKind::TooLarge);
        // One second is 75 sectors, or 153,600 bytes, far below the estimate. A size taken as 0
        // would have fitted.
        EXPECT_EQ(e.availableBytes(), 75 * 2048);
    }
    for (const ProcessRequest& r : runner_->requests)
        EXPECT_NE(r.fileName, QStringLiteral("/usr/bin/script"));
}

TEST_F(DrutilDiscBurnerTest, LabelsThatAreNoFolderNameAreRefused) {
    DrutilDiscBurner burner(runner_, root_);
    // The label becomes the name of the folder inside the staging folder. ".." would point above
    // it, "." and the empty label at the staging folder itself, and "a/b" at a nested one. The
    // refusal comes before any folder is made or process started.
    for (const char* label : {"..", ".", "a/b", ""}) {
        DiscBurnRequest r = request();
        r.label = QString::fromLatin1(label);
        EXPECT_THROW(burner.burn(r, {}, {}), ArgumentException) << label;
    }
    EXPECT_TRUE(burnFolders().isEmpty());
    EXPECT_TRUE(runner_->requests.isEmpty());
}

// Two sources share the folder name "tree". Their contents have to end up side by side in one
// staged folder, a.txt from the first and b.txt from the second.
TEST_F(DrutilDiscBurnerTest, StagingMergesAndReplacesByName) {
    const QString other = temp_.filePath(QStringLiteral("other/tree"));
    ASSERT_TRUE(QDir().mkpath(other));
    QFile extra(other + QStringLiteral("/b.txt"));
    ASSERT_TRUE(extra.open(QIODevice::WriteOnly));
    extra.write("b");
    // Writes the buffered byte to disk before staging reads the folder.
    extra.close();
    // The parent "stage" does not exist yet, so staging has to create the whole path.
    const QString target = temp_.filePath(QStringLiteral("stage/L"));
    DrutilDiscBurner::stage({source_ + QStringLiteral("/tree"), other}, target, {});
    EXPECT_TRUE(QFile::exists(target + QStringLiteral("/tree/sub/a.txt")));
    EXPECT_TRUE(QFile::exists(target + QStringLiteral("/tree/b.txt")));
    // Given the parent, it has to remove the filled tree below it as well.
    DrutilDiscBurner::tryDelete(temp_.filePath(QStringLiteral("stage")));
    EXPECT_FALSE(QFile::exists(temp_.filePath(QStringLiteral("stage"))));
}

} // namespace
} // namespace qb
