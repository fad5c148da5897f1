/*
 * Checks what a file panel shows beside its listing: the summary of files and directories, the
 * disk space line, the information line, the disconnect tool tip and the disc template estimate. A
 * test builds a panel over a local or a gated file system, sets its switches and sources, and then
 * navigates. The summary, the space and the estimate arrive after the listing, so tests pump the
 * event loop until they are there before reading them. Figures from a real disk are compared with
 * the output of find and df. Delays run on a manual scheduler shared with the fixture.
 */
#include "PanelTestSupport.h"
#include "app/viewmodels/FilePanelViewModel.h"
#include "app/viewmodels/PanelRowViewModel.h"
#include "core/drives/DriveList.h"
#include "core/drives/IDiskSpaceSource.h"
#include "core/drives/SystemDiskSpaceSource.h"
#include "core/filesystems/LocalFileSystem.h"
#include "core/loc/Loc.h"
#include "support/Ext4Volume.h"
#include "support/LanguageScope.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

using namespace std::chrono_literals;

namespace qb {
namespace {

// Runs a program and gives its standard output; nothing when it cannot run.
std::optional<QString> outputOf(const QString& program, const QStringList& arguments) {
    QProcess process;
    process.start(program, arguments);
    // waitForFinished also returns false when the program never started. A missing program, a run
    // of more than 30 seconds, a crash and a nonzero exit code therefore all give nullopt.
    if (!process.waitForFinished(30000) || process.exitStatus() != QProcess::NormalExit ||
        process.exitCode() != 0)
        return std::nullopt;
    return QString::fromUtf8(process.readAllStandardOutput());
}

// Gives -1 for missing text, which no real count can equal, so a failed run is not taken for an
// empty result. Empty parts are skipped because the last line ends in a newline too: "a\nb\n"
// counts as 2, not 3.
qint64 countLines(const std::optional<QString>& text) {
    return text ? text->split(QLatin1Char('\n'), Qt::SkipEmptyParts).size() : -1;
}

// ASSERT_TRUE only leaves this helper: when the file cannot be opened, the test is marked as
// failed but its body runs on. The file is flushed and closed on return, so programs started
// afterwards see its full size.
void writeFile(const QString& path, qint64 size) {
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(QByteArray(size, 'x'));
}

class FilePanelStatusTest : public ::testing::Test {
protected:
    void SetUp() override { test::ensurePanelModelApplication(); }

    // Builds a left panel whose callback does nothing. The panel gets the fixture's own scheduler,
    // so a test can move its time forward after the panel is made.
    std::unique_ptr<FilePanelViewModel> makePanel(FileSystemPtr fs) {
        return std::make_unique<FilePanelViewModel>(
            PanelSide::Left, std::move(fs), [] {}, scheduler, QStringLiteral("/"));
    }

    // GoogleTest makes a new fixture object for each test, so a delay left over from one test
    // cannot fire in the next.
    std::shared_ptr<test::ManualDelayScheduler> scheduler = std::make_shared<test::ManualDelayScheduler>();
};

// Counts one tree twice, with the panel and with find, so the expected numbers come from outside
// the program. The tree holds an empty file, an empty directory, a hidden directory and a link
// back into itself, since each of these is easy to miscount. It comes to 5 files, 5 directories
// plus 1 link, and 1000 + 12345 + 7 + 0 + 99 = 13451 bytes.
TEST_F(FilePanelStatusTest, RecursiveSummaryEqualsFindCounts) {
    QTemporaryDir root;
    ASSERT_TRUE(root.isValid());
    QDir dir(root.path());
    ASSERT_TRUE(dir.mkpath(QStringLiteral("one/two/three")));
    ASSERT_TRUE(dir.mkpath(QStringLiteral("empty")));
    ASSERT_TRUE(dir.mkpath(QStringLiteral(".hidden-dir")));
    writeFile(dir.filePath(QStringLiteral("top.bin")), 1000);
    writeFile(dir.filePath(QStringLiteral("one/a.txt")), 12345);
    writeFile(dir.filePath(QStringLiteral("one/two/b.txt")), 7);
    writeFile(dir.filePath(QStringLiteral("one/two/three/c.txt")), 0);
    writeFile(dir.filePath(QStringLiteral(".hidden-dir/d.txt")), 99);
    // A link into a directory counts as one directory and is never entered.
    ASSERT_TRUE(QFile::link(dir.filePath(QStringLiteral("one")), dir.filePath(QStringLiteral("loop"))));

    auto panel = makePanel(std::make_shared<LocalFileSystem>());
    // The switches are set before the navigation so that the count it starts already follows them.
    // Hidden files are on because find lists them as well, and the path is declared local so that
    // the local switch applies.
    panel->setShowHiddenFiles(true);
    panel->setSummaryRecursiveLocal(true);
    panel->setIsNetworkPath([](const QString&) { return false; });
    ASSERT_TRUE(test::start(panel->navigateToAsync(root.path())).wait());
    // The navigation can end before the recursive count does, so the summary is copied only once
    // it exists and no longer scans.
    ASSERT_TRUE(test::pumpEventsUntil(
        [&] { return panel->listing().summary() && !panel->listing().summary()->scanning; }));
    const DirectorySummary summary = *panel->listing().summary();

    const QString path = root.path();
    // -mindepth 1 leaves out the root itself, which the panel does not count as one of its own
    // entries.
    const auto files =
        outputOf(QStringLiteral("find"), {path, QStringLiteral("-mindepth"), QStringLiteral("1"),
                                          QStringLiteral("-type"), QStringLiteral("f")});
    const auto directories =
        outputOf(QStringLiteral("find"), {path, QStringLiteral("-mindepth"), QStringLiteral("1"),
                                          QStringLiteral("-type"), QStringLiteral("d")});
    // -type l tests the link itself and -xtype d its target, so this finds links that lead to a
    // directory. By default find does not follow links, so -type d leaves them out and the sum
    // below counts none of them twice.
    const auto linkedDirectories =
        outputOf(QStringLiteral("find"),
                 {path, QStringLiteral("-mindepth"), QStringLiteral("1"), QStringLiteral("-type"),
                  QStringLiteral("l"), QStringLiteral("-xtype"), QStringLiteral("d")});
    // The doubled backslash reaches find as \n, which -printf turns into a line end after each
    // size.
    const auto sizes = outputOf(QStringLiteral("find"), {path, QStringLiteral("-type"), QStringLiteral("f"),
                                                         QStringLiteral("-printf"), QStringLiteral("%s\\n")});
    // This has to come before sizes is dereferenced below.
    if (!files || !directories || !linkedDirectories || !sizes)
        GTEST_SKIP() << "find is not installed";
    qint64 bytes = 0;
    for (const QString& size : sizes->split(QLatin1Char('\n'), Qt::SkipEmptyParts))
        bytes += size.toLongLong();

    EXPECT_EQ(summary.files, countLines(files));
    EXPECT_EQ(summary.directories, countLines(directories) + countLines(linkedDirectories));
    EXPECT_EQ(summary.bytes, bytes);
    // A fixed number as well, so that the test cannot pass with the panel and find agreeing on a
    // tree that was not fully written.
    EXPECT_EQ(summary.files, 5);
}

// Runs the same tree with only the network switch on. A local path gets the flat count, sub alone,
// which is 1 directory and 0 files. A network path gets the full count: sub, sub/deeper and the
// file x.
TEST_F(FilePanelStatusTest, OnlyTheNetworkSwitchCountsOnlyNetworkMounts) {
    QTemporaryDir root;
    ASSERT_TRUE(QDir(root.path()).mkpath(QStringLiteral("sub/deeper")));
    writeFile(root.filePath(QStringLiteral("sub/deeper/x")), 5);
    for (const bool network : {false, true}) {
        SCOPED_TRACE(network ? "network mount" : "local disk");
        auto panel = makePanel(std::make_shared<LocalFileSystem>());
        panel->setSummaryRecursiveNetwork(true);
        // The answer is injected, so no real network mount is needed. The flag is captured by
        // value because the panel keeps the callback.
        panel->setIsNetworkPath([network](const QString&) { return network; });
        ASSERT_TRUE(test::start(panel->navigateToAsync(root.path())).wait());
        ASSERT_TRUE(test::pumpEventsUntil([&] { return !panel->listing().summary()->scanning; }));
        EXPECT_EQ(panel->listing().summary()->directories, network ? 2 : 1);
        EXPECT_EQ(panel->listing().summary()->files, network ? 1 : 0);
    }
}

// A count held at a closed gate plays the part of a slow scan. Leaving the directory has to cancel
// it, and nothing it finds after the gate opens may reach the summary of the next directory.
TEST_F(FilePanelStatusTest, LeavingADirectoryDropsItsRecursiveCount) {
    auto fileSystem = std::make_shared<test::GatedFileSystem>();
    fileSystem->addDirectory(QStringLiteral("/big"));
    fileSystem->addDirectory(QStringLiteral("/big/inner"));
    fileSystem->addFile(QStringLiteral("/big/inner/f"), "abc");
    fileSystem->addDirectory(QStringLiteral("/small"));
    auto panel = makePanel(fileSystem);
    panel->setSummaryRecursiveLocal(true);
    ASSERT_TRUE(test::start(panel->navigateToAsync(QStringLiteral("/big"))).wait());
    // The count of /big now waits inside /big/inner.
    fileSystem->closeGate(QStringLiteral("/big/inner"));
    // The navigation above ran with the gate open, so its count may already be done. A new count
    // is needed to run into the closed gate.
    panel->refreshSummary();
    // Leaving before the count is held at the gate would not test the cancellation of a running
    // scan.
    ASSERT_TRUE(test::pumpEventsUntil([&] { return fileSystem->isWaiting(QStringLiteral("/big/inner")); }));

    ASSERT_TRUE(test::start(panel->navigateToAsync(QStringLiteral("/small"))).wait());
    ASSERT_TRUE(test::pumpEventsUntil([&] { return !panel->listing().summary()->scanning; }));
    // Checked while the gate is still closed, so the cancellation must come from the navigation
    // and not from the held read coming to its end.
    EXPECT_TRUE(fileSystem->tokenOf(QStringLiteral("/big/inner"))->isCancellationRequested());
    fileSystem->openGate(QStringLiteral("/big/inner"));
    // The condition is never true, so this pumps events for the whole time limit and gives a late
    // result the chance to arrive.
    test::pumpEventsUntil([] { return false; }, 100);
    // The abandoned count of /big would show up here as 1 file and 1 directory.
    EXPECT_EQ(panel->listing().summary()->files, 0);
    EXPECT_EQ(panel->listing().summary()->directories, 0);
}

TEST_F(FilePanelStatusTest, FreeSpaceEqualsDf) {
    QTemporaryDir root;
    ASSERT_TRUE(root.isValid());
    auto panel = makePanel(std::make_shared<LocalFileSystem>());
    panel->setDiskSpaceSource(SystemDiskSpaceSource::shared());
    // Other programs write to the same disk, so the panel's figure must lie between two
    // readings of df taken around it. The suite's other tests write and remove large
    // files there all the time, so it tries again, a little later, until a quiet moment.
    bool matched = false;
    // The pauses between 50 attempts add up to 4.9 seconds at most, and the first match ends the
    // loop.
    for (int attempt = 0; attempt < 50 && !matched; ++attempt) {
        if (attempt > 0)
            QThread::msleep(100);
        // -B1 makes df print bytes, and --output fixes the columns and their order, size before
        // available, under one header line.
        const auto before =
            outputOf(QStringLiteral("df"),
                     {QStringLiteral("-B1"), QStringLiteral("--output=size,avail"), root.path()});
        if (!before)
            GTEST_SKIP() << "df is not installed";
        ASSERT_TRUE(test::start(panel->navigateToAsync(root.path())).wait());
        ASSERT_TRUE(test::pumpEventsUntil([&] { return panel->diskSpace().has_value(); }));
        const DiskSpaceInfo info = *panel->diskSpace();
        const auto after =
            outputOf(QStringLiteral("df"),
                     {QStringLiteral("-B1"), QStringLiteral("--output=size,avail"), root.path()});
        ASSERT_TRUE(after.has_value());
        const QStringList first =
            before->split(QLatin1Char('\n')).value(1).simplified().split(QLatin1Char(' '));
        const QStringList second =
            after->split(QLatin1Char('\n')).value(1).simplified().split(QLatin1Char(' '));
        ASSERT_EQ(first.size(), 2) << before->toStdString();
        // The size has to match exactly in each attempt; only the free space gets a range.
        ASSERT_EQ(info.totalBytes, first[0].toLongLong());
        // Free space can grow as well as shrink between the two readings, so the bounds are put in
        // order first.
        const qint64 low = std::min(first[1].toLongLong(), second.value(1).toLongLong());
        const qint64 high = std::max(first[1].toLongLong(), second.value(1).toLongLong());
        matched = info.freeBytes >= low && info.freeBytes <= high;
        EXPECT_EQ(info.purgeableBytes, 0);
    }
    EXPECT_TRUE(matched);
}

// A volume whose root reserve is a fifth of its blocks: the panel counts used, free and
// the percentage as df does (used = size - free blocks, Use% of used + available,
// rounded up), not the reserve as used.
TEST_F(FilePanelStatusTest, UsedSpaceLeavesTheRootReserveOutAsDfDoes) {
    test::LanguageScope english("en");
    QTemporaryDir root;
    ASSERT_TRUE(root.isValid());
    QString whyNot;
    const auto volume = test::Ext4Volume::start(root.filePath(QStringLiteral("volume.img")),
                                                root.filePath(QStringLiteral("volume")), 64, 20, &whyNot);
    // When the volume cannot be set up on this machine, its reason becomes the skip message.
    if (!volume)
        GTEST_SKIP() << whyNot.toStdString();
    writeFile(volume->mountPoint() + QStringLiteral("/data.bin"), 10 * 1024 * 1024);
    // Written data may still be waiting for its blocks. Without the sync the figures could move
    // between the reading of df and that of the panel.
    ASSERT_TRUE(outputOf(QStringLiteral("sync"), {volume->mountPoint()}).has_value());
    const auto df = outputOf(
        QStringLiteral("df"),
        {QStringLiteral("-B1"), QStringLiteral("--output=size,used,avail,pcent"), volume->mountPoint()});
    ASSERT_TRUE(df.has_value());
    const QStringList figures = df->split(QLatin1Char('\n')).value(1).simplified().split(QLatin1Char(' '));
    ASSERT_EQ(figures.size(), 4) << df->toStdString();
    const qint64 size = figures[0].toLongLong();
    const qint64 used = figures[1].toLongLong();
    const qint64 available = figures[2].toLongLong();
    // The column ends in a percent sign, which has to go first: toInt would turn "28%" into 0.
    const int percent = figures[3].chopped(1).toInt();
    // What is neither used nor available is the reserve. Without a clear gap, counting it as used
    // or leaving it out would give nearly the same figures, and the checks below would prove
    // little.
    ASSERT_GT(size - used - available, size / 10) << "the reserve is there: " << df->toStdString();

    auto panel = makePanel(std::make_shared<LocalFileSystem>());
    panel->setDiskSpaceSource(SystemDiskSpaceSource::shared());
    ASSERT_TRUE(test::start(panel->navigateToAsync(volume->mountPoint())).wait());
    ASSERT_TRUE(test::pumpEventsUntil([&] { return panel->diskSpace().has_value(); }));
    const DiskSpaceInfo info = *panel->diskSpace();
    EXPECT_EQ(info.totalBytes, size);
    EXPECT_EQ(info.usedBytes(), used);
    EXPECT_EQ(info.freeBytes, available);
    EXPECT_EQ(info.usedPercent(), percent);
    EXPECT_EQ(panel->diskUsedPercent(), percent);
    // The first arg call fills %1 and %2 together, and each later one fills the lowest number
    // left. The percent sign after %3 has no digit behind it and stays as text.
    EXPECT_EQ(panel->diskSpaceText(),
              QStringLiteral("Used %1 of %2 (%3%) · %4 free")
                  .arg(DriveList::formatDriveSize(used), DriveList::formatDriveSize(size))
                  .arg(percent)
                  .arg(DriveList::formatDriveSize(available)));
}

// Answers with the same figures for any path, so the texts can be checked to the byte without a
// disk of that size.
class FixedDiskSpace : public IDiskSpaceSource {
public:
    explicit FixedDiskSpace(std::optional<DiskSpaceInfo> info) : info_(info) {}
    std::optional<DiskSpaceInfo> query(const QString&) override { return info_; }

private:
    std::optional<DiskSpaceInfo> info_;
};

// One row of the table below: the figures handed to the panel and what it must show for them.
struct DiskCase {
    const char* name;
    // The braces in the table give the total, the free bytes, the purgeable bytes and then the
    // root reserve, which may be left out.
    DiskSpaceInfo info;
    const char* text;
    bool nearlyFull;
    bool hasToolTip;
};

// Used is the total less the free bytes and the reserve, and the percentage is taken of used plus
// free. With 1000 B, nothing free and 50 B held back, that is 950 of 950, or 100 %. The cases sit
// on both sides of each limit: 89 % is not nearly full but 90 % is, and purgeable space is named
// from 1048576 bytes on, not at 1048575.
TEST_F(FilePanelStatusTest, DiskSpaceTexts) {
    test::LanguageScope english("en");
    const DiskCase cases[] = {
        {"plain", {1000, 110, 0}, "Used 890 B of 1000 B (89%) · 110 B free", false, false},
        {"ninety percent", {1000, 100, 0}, "Used 900 B of 1000 B (90%) · 100 B free", true, false},
        // The reserve is neither used nor free: 800 of the 900 B the user can have is 89 %.
        {"a root reserve", {1000, 100, 0, 100}, "Used 800 B of 1000 B (89%) · 100 B free", false, false},
        // Rounded up, as df does: 1 of 201 B is 1 %, and 100 % only when nothing is free.
        {"a little used", {1000, 200, 0, 799}, "Used 1 B of 1000 B (1%) · 200 B free", false, false},
        {"nothing free but the reserve",
         {1000, 0, 0, 50},
         "Used 950 B of 1000 B (100%) · 0 B free",
         true,
         false},
        {"purgeable just below a mebibyte",
         {10LL << 30, 5LL << 30, 1048575},
         "Used 5.0 GB of 10.0 GB (50%) · 5.0 GB free",
         false,
         false},
        {"purgeable of a mebibyte",
         {10LL << 30, 5LL << 30, 1048576},
         "Used 5.0 GB of 10.0 GB (50%) · 5.0 GB free (+1.0 MB purgeable)",
         false,
         true},
    };
    QTemporaryDir root;
    for (const DiskCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case needs a panel of its own. On a shared one the wait below would be satisfied at
        // once by the figures of the case before.
        auto panel = makePanel(std::make_shared<LocalFileSystem>());
        panel->setDiskSpaceSource(std::make_shared<FixedDiskSpace>(c.info));
        ASSERT_TRUE(test::start(panel->navigateToAsync(root.path())).wait());
        ASSERT_TRUE(test::pumpEventsUntil([&] { return panel->diskSpace().has_value(); }));
        // The table holds UTF-8 text because of the middle dot, so it must be decoded as such.
        EXPECT_EQ(panel->diskSpaceText(), QString::fromUtf8(c.text));
        EXPECT_EQ(panel->isDiskNearlyFull(), c.nearlyFull);
        EXPECT_EQ(!panel->diskSpaceToolTip().isEmpty(), c.hasToolTip);
        EXPECT_TRUE(panel->isDiskSpaceVisible());
    }
}

// The source would answer with 50 of 100 B free, yet a panel on a remote file system must show no
// disk figures.
TEST_F(FilePanelStatusTest, RemotePanelOrMissingSourceHasNoDiskLine) {
    auto remote = std::make_shared<test::RemoteGatedFileSystem>();
    remote->inner.addDirectory(QStringLiteral("/srv"));
    auto panel = makePanel(remote);
    panel->setDiskSpaceSource(std::make_shared<FixedDiskSpace>(DiskSpaceInfo{100, 50, 0}));
    ASSERT_TRUE(test::start(panel->navigateToAsync(QStringLiteral("/srv"))).wait());
    // Nothing is supposed to happen, so there is no event to wait for. Pumping for a while gives a
    // wrong answer time to arrive.
    test::pumpEventsUntil([] { return false; }, 50);
    EXPECT_FALSE(panel->diskSpace().has_value());
    EXPECT_TRUE(panel->diskSpaceText().isEmpty());
    EXPECT_TRUE(panel->isDisconnectVisible());
}

TEST_F(FilePanelStatusTest, InformationLineFollowsLoadingAndTheCursor) {
    test::LanguageScope english("en");
    auto fileSystem = std::make_shared<test::GatedFileSystem>();
    fileSystem->addDirectory(QStringLiteral("/d"));
    fileSystem->addFile(QStringLiteral("/d/a.txt"), "a");
    fileSystem->addFile(QStringLiteral("/d/b.txt"), "b");
    auto panel = makePanel(fileSystem);
    // Closed before the navigation, so that the listing of /d stops at the gate and the loading
    // state can be seen.
    fileSystem->closeGate(QStringLiteral("/d"));
    // The task is kept and waited for only after the gate opens; waiting here would block on the
    // closed gate.
    auto load = test::start(panel->navigateToAsync(QStringLiteral("/d")));
    ASSERT_TRUE(test::pumpEventsUntil([&] { return fileSystem->isWaiting(QStringLiteral("/d")); }));
    // Time moves only by this call, so the loading text is checked without a real pause.
    scheduler->advance(150ms);
    EXPECT_EQ(panel->infoText(), QStringLiteral("…"));
    fileSystem->openGate(QStringLiteral("/d"));
    ASSERT_TRUE(load.wait());
    EXPECT_EQ(panel->infoText(), Loc::formatItemCount(2)) << "the cursor is on the parent row";
    // Row 0 is the parent row, so row 1 is a.txt.
    panel->setCursor(1);
    EXPECT_EQ(panel->infoText(), QStringLiteral("a.txt  |  rw-r--r--  |  :"));
}

TEST_F(FilePanelStatusTest, DisconnectToolTipCarriesTheShortcut) {
    test::LanguageScope english("en");
    auto panel = makePanel(std::make_shared<test::GatedFileSystem>());
    panel->setDisconnectShortcutText(QStringLiteral("Ctrl+Shift+D"));
    EXPECT_EQ(panel->disconnectToolTip(), QStringLiteral("Disconnect (Ctrl+Shift+D)"));
    // An empty shortcut has to take the brackets with it, not leave "Disconnect ()".
    panel->setDisconnectShortcutText(QString());
    EXPECT_EQ(panel->disconnectToolTip(), QStringLiteral("Disconnect"));
    panel->setContent(PanelContent::Terminals);
    EXPECT_EQ(panel->contentTitle(), QStringLiteral("SSH / Telnet Terminals"));
}

// The mark is on disc while the panel opens disc/inner below it. The estimate covers the whole
// marked directory, which is why inner itself counts as the 1 directory.
TEST_F(FilePanelStatusTest, DiscTemplateLineEstimatesTheMarkedDirectory) {
    test::LanguageScope english("en");
    QTemporaryDir root;
    ASSERT_TRUE(QDir(root.path()).mkpath(QStringLiteral("disc/inner")));
    writeFile(root.filePath(QStringLiteral("disc/inner/one")), 1);
    auto panel = makePanel(std::make_shared<LocalFileSystem>());
    panel->setDirectoryMarks({DirectoryMark(root.filePath(QStringLiteral("disc")),
                                            DiscTemplate{QStringLiteral("cd-700"), 3000000})});
    ASSERT_TRUE(test::start(panel->navigateToAsync(root.filePath(QStringLiteral("disc/inner")))).wait());
    ASSERT_TRUE(
        test::pumpEventsUntil([&] { return panel->templateUsage() && !panel->templateUsage()->scanning; }));
    const DiscTemplateUsage usage = *panel->templateUsage();
    ASSERT_TRUE(usage.estimate.has_value());
    EXPECT_EQ(usage.estimate->files, 1);
    EXPECT_EQ(usage.estimate->directories, 1);
    // 1 data sector + 4 per file + 6 per directory + 700, plus one block sector.
    EXPECT_EQ(usage.estimate->imageBytes, 712 * 2048);
    EXPECT_TRUE(panel->isDiscTemplateVisible());
    // 712 sectors of 2048 bytes are 1458176 bytes, or 48.6 % of 3000000. The percentage is cut to
    // 48, unlike that of the disk line, which is rounded up.
    EXPECT_EQ(panel->discTemplatePercent(), 48);
    EXPECT_FALSE(panel->isDiscTemplateOverflow());

    ASSERT_TRUE(test::start(panel->navigateToAsync(root.path())).wait());
    // Read without pumping events: the old usage must be gone as soon as the navigation ends.
    EXPECT_FALSE(panel->templateUsage().has_value()) << "above the mark there is no template";
}

} // namespace
} // namespace qb
