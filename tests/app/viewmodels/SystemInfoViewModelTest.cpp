/*
 * Checks how a system description, a usage reading and a list of displays become titled sections
 * of label and value rows, and how a live model keeps those rows current. The text and layout
 * tests call static functions and need no model. The live tests put a fake source and a
 * hand-driven scheduler behind a model, load it once, then move virtual time forward and compare
 * read counts, row pointers and signals. Expected texts are mostly English literals, so the
 * fixture fixes the language before each test body runs.
 */
#include "app/viewmodels/SystemInfoViewModel.h"
#include "app/AppInfo.h"
#include "app/viewmodels/SystemInfoRow.h"
#include "core/Exception.h"
#include "core/drives/DiskSpaceProbe.h"
#include "core/drives/DriveList.h"

#include "app/ShellTestApplication.h"
#include "app/TaskRunner.h"
#include "support/LanguageScope.h"
#include "support/ManualDelayScheduler.h"
#include "support/QtWait.h"

#include <gtest/gtest.h>

#include <QTest>

#include <atomic>
#include <cmath>
#include <mutex>

using namespace qb;
using namespace std::chrono_literals;
using Layout = SystemInfoViewModel::SectionLayout;

namespace {

// A source whose answers a test sets; counts its reads.
class FakeSource final : public ISystemInfoSource {
public:
    // Counts the call before taking the lock. Tests use the count to prove that the description is
    // read at load and not again on a refresh or a language change.
    SystemDescription describe() override {
        ++describeCount;
        std::lock_guard lock(mutex);
        return description;
    }
    SystemUsage readUsage() override {
        // The count rises before the read can throw, so a failed read is counted too. A test that
        // sees the new count therefore can't conclude that the refresh has ended and must also
        // wait for isRefreshing to clear.
        ++usageCount;
        std::lock_guard lock(mutex);
        if (failUsage)
            throw InvalidOperationException(QStringLiteral("unreadable"));
        return usage;
    }
    // Swaps the whole reading under the lock that readUsage holds while copying it out, so a read
    // gets either the old values or the new ones, not a mixture.
    void setUsage(const SystemUsage& value) {
        std::lock_guard lock(mutex);
        usage = value;
    }

    std::mutex mutex;
    SystemDescription description;
    SystemUsage usage;
    // Makes readUsage throw while describe goes on answering, so a test can fail a usage read and
    // leave the description intact.
    bool failUsage = false;
    // Atomic because tests read the counters without taking the mutex.
    std::atomic<int> describeCount{0};
    std::atomic<int> usageCount{0};
};

// A description with the common fields filled in. Processor frequency, desktop and core clusters
// stay unset, and tests rely on that: the missing frequency row, for example, comes from here.
SystemDescription sampleDescription() {
    SystemDescription d;
    d.computerName = QStringLiteral("studio");
    d.userName = QStringLiteral("ada");
    d.osName = QStringLiteral("Debian GNU/Linux 12 (bookworm)");
    d.kernel = QStringLiteral("Linux 6.1.0");
    d.osArchitecture = Architecture::X64;
    d.processArchitecture = Architecture::X64;
    d.processorName = QStringLiteral("Some CPU");
    d.physicalCores = 4;
    d.logicalProcessors = 8;
    // 16 × 1024³ = 17179869184 bytes, shown as 16.0 GB. The LL suffix matters, since the result
    // doesn't fit a 32-bit int.
    d.totalMemory = 16LL << 30;
    d.runtimeVersion = QStringLiteral("6.4.2");
    d.systemDrive = QStringLiteral("/");
    return d;
}

// A reading with uptime and a system disk but no swap. Tests that need a value to be missing reset
// it or start from an empty SystemUsage instead.
SystemUsage sampleUsage() {
    SystemUsage u;
    u.availableMemory = 4LL << 30;
    u.uptime = 90min;
    u.processMemory = 100LL << 20;
    // The arguments are total, free and purgeable bytes: 1000 GiB with 250 GiB free and nothing
    // purgeable.
    u.systemDisk = DiskSpaceProbe::create(1000LL << 30, 250LL << 30, 0);
    return u;
}

// Returns a pointer into the given list, or null when no section has the id. The list must stay
// alive and unchanged for as long as the pointer is used.
const Layout* sectionOf(const QList<Layout>& layouts, const QString& id) {
    for (const Layout& layout : layouts) {
        if (layout.id == id)
            return &layout;
    }
    return nullptr;
}

// Null means that either the section or the row is missing. A test that must tell the two apart
// has to ask sectionOf as well.
const SystemInfoViewModel::RowLayout* rowOf(const QList<Layout>& layouts, const QString& section,
                                            const QString& id) {
    const Layout* layout = sectionOf(layouts, section);
    if (!layout)
        return nullptr;
    for (const auto& row : layout->rows) {
        if (row.id == id)
            return &row;
    }
    return nullptr;
}

// Flattens the sections into one list of row pointers in display order. Comparing two such lists
// compares object identity, so equality shows that rows were kept and updated rather than replaced
// by new ones with equal text.
QList<SystemInfoRow*> allRows(const SystemInfoViewModel& model) {
    QList<SystemInfoRow*> rows;
    for (SystemInfoSection* section : model.sections())
        rows += section->rows();
    return rows;
}

// Gives each test a fresh source and scheduler. Members are built in declaration order, so moving
// them around changes what exists when the later ones are constructed.
class SystemInfoViewModelTest : public ::testing::Test {
protected:
    // An empty member whose constructor does the work: as the first member it sets up the
    // application before the language scope below it is built.
    struct ApplicationFirst {
        ApplicationFirst() { test::ensureShellTestApplication(); }
    } application_;
    test::LanguageScope english_{"en"};
    // Time stands still until a test calls advance, so refresh periods pass without real waiting
    // and can be checked to the millisecond.
    std::shared_ptr<test::ManualDelayScheduler> scheduler_ = std::make_shared<test::ManualDelayScheduler>();
    std::shared_ptr<FakeSource> source_ = std::make_shared<FakeSource>();
};

} // namespace

// Negative amounts are held at zero, amounts below 1024 stay whole bytes, and larger ones get one
// decimal: 1536 / 1024 = 1.5 KB. Terabyte is the last unit, so 3000 × 1024⁴ stays 3000.0 TB
// instead of moving up a step.
TEST_F(SystemInfoViewModelTest, MemoryAmountsUseBase1024AndStopAtTerabytes) {
    const struct {
        qint64 bytes;
        const char* text;
    } cases[] = {{-5, "0 B"},           {0, "0 B"},
                 {1023, "1023 B"},      {1024, "1.0 KB"},
                 {1536, "1.5 KB"},      {17179869184LL, "16.0 GB"},
                 {1LL << 40, "1.0 TB"}, {3000LL << 40, "3000.0 TB"}};
    for (const auto& c : cases)
        EXPECT_EQ(SystemInfoViewModel::formatMemory(c.bytes), QString::fromUtf8(c.text)) << c.bytes;
}

// Uptime is cut down to whole minutes, so 59 s gives 0 min, and a negative span counts as zero.
// The day part appears from 1440 minutes on.
TEST_F(SystemInfoViewModelTest, UptimeFrequencyPercentAndArchitectureTexts) {
    EXPECT_EQ(SystemInfoViewModel::formatUptime(59s), QStringLiteral("0 h 0 min"));
    EXPECT_EQ(SystemInfoViewModel::formatUptime(-5s), QStringLiteral("0 h 0 min"));
    EXPECT_EQ(SystemInfoViewModel::formatUptime(1440min),
              Loc::formatDayCount(1) + QStringLiteral(", 0 h 0 min"));
    // 4445 minutes in all: three days take 4320, and the remaining 125 are 2 h 5 min.
    EXPECT_EQ(SystemInfoViewModel::formatUptime(3 * 1440min + 125min),
              Loc::formatDayCount(3) + QStringLiteral(", 2 h 5 min"));
    EXPECT_EQ(SystemInfoViewModel::formatFrequency(999), QStringLiteral("999 MHz"));
    EXPECT_EQ(SystemInfoViewModel::formatFrequency(1000), QStringLiteral("1.00 GHz"));
    EXPECT_EQ(SystemInfoViewModel::formatFrequency(3200), QStringLiteral("3.20 GHz"));
    // 1 of 200 is 0.5 percent and gives 1, so halves go up; rounding to even would give 0. A zero
    // total gives 0 instead of dividing by it, and results are held between 0 and 100.
    EXPECT_EQ(SystemInfoViewModel::percent(1, 200), 1);
    EXPECT_EQ(SystemInfoViewModel::percent(5, 1000), 1);
    EXPECT_EQ(SystemInfoViewModel::percent(50, 0), 0);
    EXPECT_EQ(SystemInfoViewModel::percent(-1, 10), 0);
    EXPECT_EQ(SystemInfoViewModel::percent(20, 10), 100);
    EXPECT_EQ(SystemInfoViewModel::formatArchitecture(Architecture::X64), QStringLiteral("x64"));
    EXPECT_EQ(SystemInfoViewModel::formatArchitecture(Architecture::Arm64), QStringLiteral("ARM64"));
    EXPECT_EQ(SystemInfoViewModel::formatArchitecture(Architecture::RiscV64), QStringLiteral("RiscV64"));
}

TEST_F(SystemInfoViewModelTest, TheDiskBarTurnsNearlyFullAt90AndPurgeableShowsFromOneMebibyte) {
    struct Case {
        qint64 total;
        qint64 free;
        qint64 purgeable;
        bool full;
        bool purgeableShown;
    };
    // 1000 MiB with half of it free in the last two cases, which keeps the disk far from nearly
    // full so that only the purgeable limit is tested.
    const qint64 total = 1000LL << 20;
    // Each pair sits on either side of a limit. Of 100 bytes, 11 free means 89% used and 10 free
    // means 90%, which sets the mark. Purgeable space of 1048575 bytes is one short of a mebibyte
    // and stays hidden; 1048576 is shown.
    for (const Case& c :
         {Case{100, 11, 0, false, false}, Case{100, 10, 0, true, false},
          Case{total, total / 2, 1048575, false, false}, Case{total, total / 2, 1048576, false, true}}) {
        SystemUsage usage;
        usage.systemDisk = DiskSpaceProbe::create(c.total, c.free, c.purgeable);
        const auto layouts = SystemInfoViewModel::compose(sampleDescription(), usage, {});
        const auto* disk = rowOf(layouts, QStringLiteral("disk"), QStringLiteral("disk"));
        ASSERT_TRUE(disk);
        EXPECT_EQ(disk->label, QStringLiteral("/"));
        EXPECT_EQ(disk->isNearlyFull, c.full) << c.free;
        // The tooltip and the longer text go together: purgeable space that is too small to show
        // brings neither.
        EXPECT_EQ(disk->toolTip.has_value(), c.purgeableShown) << c.purgeable;
        const QString key = c.purgeableShown ? QStringLiteral("panel.disk_space_purgeable")
                                             : QStringLiteral("panel.disk_space");
        const DiskSpaceInfo& info = *usage.systemDisk;
        // The expected text is built with the same translation and size helpers, so this checks
        // the chosen key and the arguments passed, not the wording. The next test compares against
        // a literal.
        EXPECT_EQ(
            disk->value,
            Loc::tr(key, {{QStringLiteral("used"), DriveList::formatDriveSize(info.usedBytes())},
                          {QStringLiteral("total"), DriveList::formatDriveSize(info.totalBytes)},
                          {QStringLiteral("percent"), info.usedPercent()},
                          {QStringLiteral("free"), DriveList::formatDriveSize(info.freeBytes)},
                          {QStringLiteral("purgeable"), DriveList::formatDriveSize(info.purgeableBytes)}}));
        EXPECT_EQ(disk->percent, std::optional<double>(info.usedPercent()));
    }
}

// The system disk's row counts as df does: the root reserve is neither used nor free.
TEST_F(SystemInfoViewModelTest, TheSystemDiskLeavesTheRootReserveOutOfUsed) {
    test::LanguageScope english("en");
    SystemUsage usage;
    // 1000 GiB of which 600 are in use, 300 free for the user and 100 kept for root.
    usage.systemDisk = DiskSpaceProbe::create(1000LL << 30, 300LL << 30, 0, 100LL << 30);
    const auto layouts = SystemInfoViewModel::compose(sampleDescription(), usage, {});
    const auto* disk = rowOf(layouts, QStringLiteral("disk"), QStringLiteral("disk"));
    ASSERT_TRUE(disk);
    // Used is 1000 − 300 − 100 = 600. The percentage is 600 of the 900 that are used or free, 66.7
    // rounded to 67, while the total shown is still the full 1000.
    EXPECT_EQ(disk->value, QStringLiteral("Used 600.0 GB of 1000.0 GB (67%) · 300.0 GB free"));
    EXPECT_EQ(disk->percent, std::optional<double>(67));
    EXPECT_FALSE(disk->isNearlyFull);
}

TEST_F(SystemInfoViewModelTest, AvailableMemoryAboveTheTotalIsHeldAndMissingSwapUsedIsZero) {
    SystemUsage usage;
    // Five bytes more than the 16 GiB total. Available memory is held at the total, so used comes
    // out as zero and not below it.
    usage.availableMemory = (16LL << 30) + 5;
    usage.swapTotal = 2LL << 30;
    const auto layouts = SystemInfoViewModel::compose(sampleDescription(), usage, {});
    const auto* used = rowOf(layouts, QStringLiteral("memory"), QStringLiteral("used"));
    ASSERT_TRUE(used);
    EXPECT_EQ(used->value, QStringLiteral("0 B (0%)"));
    EXPECT_EQ(used->percent, std::optional<double>(0));
    EXPECT_EQ(rowOf(layouts, QStringLiteral("memory"), QStringLiteral("available"))->value,
              QStringLiteral("16.0 GB"));
    // Only swapTotal was set, so a missing used amount reads as 0 B while the row itself stays.
    EXPECT_EQ(rowOf(layouts, QStringLiteral("memory"), QStringLiteral("swap"))->value,
              QStringLiteral("0 B of 2.0 GB"));
    // A swap total of zero means there is no swap to report, and the row goes away.
    usage.swapTotal = 0;
    EXPECT_FALSE(rowOf(SystemInfoViewModel::compose(sampleDescription(), usage, {}), QStringLiteral("memory"),
                       QStringLiteral("swap")));
}

TEST_F(SystemInfoViewModelTest, AbsentValuesGiveNoRowsAndAnEmulatedBuildIsMarked) {
    SystemDescription d = sampleDescription();
    d.processorName.reset();
    d.physicalCores.reset();
    // A value of blanks only counts as absent, just like one that was never set.
    d.desktop = QStringLiteral("   ");
    // Operating system and process differ here. The os section shows its own architecture
    // unmarked, and the mark for emulation appears on the app section's row.
    d.osArchitecture = Architecture::Arm64;
    d.processArchitecture = Architecture::X64;
    const auto layouts = SystemInfoViewModel::compose(d, {}, {});
    EXPECT_FALSE(rowOf(layouts, QStringLiteral("processor"), QStringLiteral("model")));
    EXPECT_FALSE(rowOf(layouts, QStringLiteral("processor"), QStringLiteral("cores")));
    EXPECT_FALSE(rowOf(layouts, QStringLiteral("processor"), QStringLiteral("frequency")));
    EXPECT_FALSE(rowOf(layouts, QStringLiteral("os"), QStringLiteral("desktop")));
    EXPECT_FALSE(rowOf(layouts, QStringLiteral("computer"), QStringLiteral("uptime")));
    // A section that would have no rows is left out entirely, so neither the disk nor the displays
    // heading appears.
    EXPECT_FALSE(sectionOf(layouts, QStringLiteral("disk")));
    EXPECT_FALSE(sectionOf(layouts, QStringLiteral("displays")));
    EXPECT_EQ(rowOf(layouts, QStringLiteral("os"), QStringLiteral("architecture"))->value,
              QStringLiteral("ARM64"));
    EXPECT_EQ(rowOf(layouts, QStringLiteral("app"), QStringLiteral("architecture"))->value,
              QStringLiteral("x64 (emulated)"));
    EXPECT_EQ(rowOf(layouts, QStringLiteral("app"), QStringLiteral("version"))->value, AppInfo::version());
    const auto* runtime = rowOf(layouts, QStringLiteral("app"), QStringLiteral("runtime"));
    EXPECT_EQ(runtime->label, QStringLiteral("Qt"));
    // This mark stays native although the two architectures differ, so it doesn't follow the
    // emulation check above.
    EXPECT_EQ(runtime->value, QStringLiteral("6.4.2 (native)"));
    EXPECT_EQ(sectionOf(layouts, QStringLiteral("app"))->title, QStringLiteral("QuillBarrow"));
    // Without a description nothing is composed, even when a full usage reading is at hand.
    EXPECT_TRUE(SystemInfoViewModel::compose(std::nullopt, sampleUsage(), {}).isEmpty());
}

// Cluster rows keep the order of the description and sit between cores and threads. Each id is
// "cores." plus the cluster's name.
TEST_F(SystemInfoViewModelTest, CoreClustersFollowTheCoresRowWithTheirLabels) {
    SystemDescription d = sampleDescription();
    d.coreClusters = {
        {QStringLiteral("performance"), 6}, {QStringLiteral("efficiency"), 4}, {QStringLiteral("Turbo"), 1}};
    const auto layouts = SystemInfoViewModel::compose(d, {}, {});
    const Layout* processor = sectionOf(layouts, QStringLiteral("processor"));
    ASSERT_TRUE(processor);
    QStringList ids;
    for (const auto& row : processor->rows)
        ids.append(row.id);
    EXPECT_EQ(ids, (QStringList{QStringLiteral("model"), QStringLiteral("cores"),
                                QStringLiteral("cores.performance"), QStringLiteral("cores.efficiency"),
                                QStringLiteral("cores.Turbo"), QStringLiteral("threads")}));
    EXPECT_EQ(processor->rows[2].label, QStringLiteral("Performance cores"));
    EXPECT_EQ(processor->rows[3].label, QStringLiteral("Efficiency cores"));
    // A cluster name without a label of its own is put into the label as it stands, so an
    // unfamiliar kind of core still gets a readable row.
    EXPECT_EQ(processor->rows[4].label, QStringLiteral("Turbo cores"));
    EXPECT_EQ(processor->rows[2].value, QStringLiteral("6"));
    d.coreClusters.clear();
    for (const auto& row :
         sectionOf(SystemInfoViewModel::compose(d, {}, {}), QStringLiteral("processor"))->rows)
        EXPECT_FALSE(row.id.startsWith(QStringLiteral("cores.")));
}

TEST_F(SystemInfoViewModelTest, TwoDisplaysOneWithoutAName) {
    // The blanks around the first name must be trimmed. The second display has no name, so its
    // value starts with the size and has no dash; a scale of 1.5 is shown as 150%.
    const QList<DisplayInfo> displays{{QStringLiteral(" DP-1 "), 2560, 1440, 1.5, true},
                                      {std::nullopt, 1920, 1080, 1.0, false}};
    const auto layouts = SystemInfoViewModel::compose(sampleDescription(), {}, displays);
    const Layout* section = sectionOf(layouts, QStringLiteral("displays"));
    ASSERT_TRUE(section);
    ASSERT_EQ(section->rows.size(), 2);
    // Ids and labels count from 1, not from the list index 0.
    EXPECT_EQ(section->rows[0].id, QStringLiteral("display.1"));
    EXPECT_EQ(section->rows[1].id, QStringLiteral("display.2"));
    EXPECT_EQ(section->rows[0].label, QStringLiteral("Display 1"));
    EXPECT_EQ(section->rows[0].value, QStringLiteral("DP-1 — 2560 × 1440, scale 150% (main)"));
    EXPECT_EQ(section->rows[1].value, QStringLiteral("1920 × 1080, scale 100%"));
}

TEST_F(SystemInfoViewModelTest, LoadThenRefreshOnTheVirtualClockUpdatesRowsInPlace) {
    source_->description = sampleDescription();
    source_->usage = sampleUsage();
    SystemInfoViewModel model(source_, scheduler_);
    EXPECT_TRUE(model.sections().isEmpty());
    test::runTask(model.loadAsync());
    ASSERT_FALSE(model.sections().isEmpty());
    const QList<SystemInfoRow*> before = allRows(model);
    int sectionChanges = 0;
    // Connected after the load, so the change made by the load itself isn't counted.
    QObject::connect(&model, &SystemInfoViewModel::sectionsChanged, [&] { ++sectionChanges; });

    model.startRefresh();
    SystemUsage next = sampleUsage();
    // Only values change, with the same set of rows as before. That lets the refresh write into
    // the existing row objects.
    next.processMemory = 200LL << 20;
    next.uptime = 95min;
    source_->setUsage(next);
    // The period is two seconds: at 1999 ms the single read is still the one from the load, and
    // one more millisecond brings the second.
    scheduler_->advance(1999ms);
    EXPECT_EQ(source_->usageCount.load(), 1);
    scheduler_->advance(1ms);
    // The refresh may finish after advance returns, so the test waits for the new value before
    // checking anything else.
    QB_WAIT_TRUE(model.usage().processMemory == next.processMemory, 30000);
    EXPECT_FALSE(model.isRefreshing());
    EXPECT_EQ(source_->usageCount.load(), 2);
    EXPECT_EQ(source_->describeCount.load(), 1);
    // The same row objects in the same order and no sectionsChanged, so a view bound to them keeps
    // its rows.
    EXPECT_EQ(allRows(model), before);
    EXPECT_EQ(sectionChanges, 0);
    // The line breaks on both sides make this match a whole report line. 200 × 1024² bytes are
    // 200.0 MB.
    EXPECT_TRUE(model.reportText().contains(QStringLiteral("\nMemory used: 200.0 MB\n")))
        << model.reportText().toStdString();

    // A failed read keeps what was shown; the next period reads again.
    source_->failUsage = true;
    // No second startRefresh is needed: the model arranges its next period by itself, after a
    // failed read as well.
    scheduler_->advance(2s);
    QB_WAIT_EQ(source_->usageCount.load(), 3, 30000);
    QB_WAIT_TRUE(!model.isRefreshing(), 30000);
    EXPECT_EQ(model.usage().processMemory, next.processMemory);
    source_->failUsage = false;
    scheduler_->advance(2s);
    QB_WAIT_EQ(source_->usageCount.load(), 4, 30000);
    QB_WAIT_TRUE(!model.isRefreshing(), 30000);

    // A value that goes away changes the row set and rebuilds the list once.
    SystemUsage withoutUptime = next;
    // Without an uptime its row can't be composed, so updating in place is no longer enough.
    withoutUptime.uptime.reset();
    source_->setUsage(withoutUptime);
    scheduler_->advance(2s);
    QB_WAIT_EQ(sectionChanges, 1, 30000);
    // Disposing also withdraws the period already scheduled; otherwise one delay would still be
    // pending.
    model.dispose();
    EXPECT_EQ(scheduler_->pendingCount(), 0u);
}

TEST_F(SystemInfoViewModelTest, ALanguageChangeReTextsWithoutReadingTheSystem) {
    source_->description = sampleDescription();
    source_->usage = sampleUsage();
    SystemInfoViewModel model(source_, scheduler_);
    test::runTask(model.loadAsync());
    const QList<SystemInfoRow*> before = allRows(model);
    {
        test::LanguageScope polish("pl");
        // The texts are composed again from the values already held. The rows stay the same
        // objects, and both read counts remain at the one read made by the load.
        model.update();
        EXPECT_EQ(model.title(), QStringLiteral("Informacje o systemie"));
        EXPECT_EQ(model.sections().first()->title(), QStringLiteral("Komputer"));
        EXPECT_EQ(allRows(model), before);
        EXPECT_TRUE(model.reportText().startsWith(QStringLiteral("Informacje o systemie\n\nKomputer\n")));
    }
    EXPECT_EQ(source_->describeCount.load(), 1);
    EXPECT_EQ(source_->usageCount.load(), 1);
}

TEST_F(SystemInfoViewModelTest, TheReportListsTitleSectionsAndRows) {
    source_->description = sampleDescription();
    source_->usage = sampleUsage();
    SystemInfoViewModel model(source_, scheduler_);
    test::runTask(model.loadAsync());
    const QString report = model.reportText();
    // The title is followed by a blank line, then a section title and its rows as "label: value".
    EXPECT_TRUE(report.startsWith(QStringLiteral("System Information\n\nComputer\nComputer name: studio\n")))
        << report.toStdString();
    EXPECT_TRUE(report.contains(QStringLiteral("\nKernel: Linux 6.1.0\n")));
    // The disk row's label is the system drive itself, here "/".
    EXPECT_TRUE(report.contains(QStringLiteral("\n/: ")));
    // The report ends with exactly one line break, so the last section isn't followed by the blank
    // line that separates sections.
    EXPECT_TRUE(report.endsWith(QLatin1Char('\n')));
    EXPECT_FALSE(report.endsWith(QStringLiteral("\n\n")));
}

TEST_F(SystemInfoViewModelTest, ClosingBeforeTheFirstTickLeavesNoRefreshAndADisposedModelNeverStartsOne) {
    source_->description = sampleDescription();
    SystemInfoViewModel model(source_, scheduler_);
    test::runTask(model.loadAsync());
    model.startRefresh();
    EXPECT_EQ(scheduler_->pendingCount(), 1u);
    model.dispose();
    EXPECT_EQ(scheduler_->pendingCount(), 0u);
    // Ten seconds would cover five periods; the usage count stays at the one read from the load.
    scheduler_->advance(10s);
    EXPECT_EQ(source_->usageCount.load(), 1);
    // Starting after dispose is quietly ignored: it neither throws nor schedules anything.
    model.startRefresh();
    EXPECT_FALSE(model.isRefreshScheduled());
    EXPECT_EQ(scheduler_->pendingCount(), 0u);
}

TEST_F(SystemInfoViewModelTest, WithoutASourceTheModelStaysEmpty) {
    // A missing source is allowed: load and refresh both run to their end, and the report is just
    // its title line.
    SystemInfoViewModel model(nullptr, scheduler_);
    test::runTask(model.loadAsync());
    test::runTask(model.refreshAsync());
    EXPECT_TRUE(model.sections().isEmpty());
    EXPECT_EQ(model.reportText(), QStringLiteral("System Information\n"));
    // The scheduler, unlike the source, is required, and the constructor rejects null at once.
    EXPECT_THROW(SystemInfoViewModel(source_, nullptr), ArgumentNullException);
}

// An error in the first load reaches the caller, unlike one in a later periodic refresh, which
// keeps the old values. No sections are left half built.
TEST_F(SystemInfoViewModelTest, AFailingFirstLoadEndsTheLoadWithIt) {
    source_->failUsage = true;
    SystemInfoViewModel model(source_, scheduler_);
    EXPECT_THROW(test::runTask(model.loadAsync()), InvalidOperationException);
    EXPECT_TRUE(model.sections().isEmpty());
}

TEST_F(SystemInfoViewModelTest, RowSettersAnnounceOnlyRealChanges) {
    SystemInfoRow row(QStringLiteral("x"));
    int percents = 0;
    int bars = 0;
    QObject::connect(&row, &SystemInfoRow::percentChanged, [&] { ++percents; });
    QObject::connect(&row, &SystemInfoRow::hasBarChanged, [&] { ++bars; });
    // A new row already has no percent, so setting none again changes nothing.
    row.setPercent(std::nullopt);
    EXPECT_EQ(percents, 0);
    // NaN is unequal even to itself, so a plain comparison would announce it every time. The
    // second call must count as no change.
    row.setPercent(std::nan(""));
    row.setPercent(std::nan(""));
    EXPECT_EQ(percents, 1);
    row.setPercent(40.0);
    row.setPercent(40.0);
    EXPECT_EQ(percents, 2);
    // Five setPercent calls have raised the bar signal twice, as often as percentChanged.
    EXPECT_EQ(bars, 2);
    EXPECT_TRUE(row.hasBar());
    EXPECT_EQ(row.barValue(), 40.0);
    row.setLabel(QStringLiteral("A"));
    row.setValue(QStringLiteral("B"));
    EXPECT_EQ(row.toString(), QStringLiteral("A: B"));
}
