/*
 * Feeds SystemInfoReader a table of fake kernel values and checks how it decodes them into a
 * description and a usage reading. Each machine starts from the full table that studio() fills, a
 * test overwrites or removes single entries, and reader() wraps the result in the functions the
 * reader calls instead of the system. Those functions point back into the FakeMac, so the fake
 * must outlive the reader made from it. Static helpers of the reader are also checked directly
 * with edge values.
 */
#include "app/services/SystemInfoReader.h"
#include "core/Exception.h"

#include <gtest/gtest.h>

#include <QHash>
#include <QtEndian>

#include <cstring>

using namespace qb;

namespace {

// The bytes are copied in the machine's own order, as the kernel hands them out. The width counts
// too: sysctlNumber takes four bytes as a number but gives nothing for three.
QByteArray int32(qint32 value) {
    QByteArray bytes(4, '\0');
    std::memcpy(bytes.data(), &value, 4);
    return bytes;
}

QByteArray int64(qint64 value) {
    QByteArray bytes(8, '\0');
    std::memcpy(bytes.data(), &value, 8);
    return bytes;
}

// QByteArray does not count the terminator in its size, so it is added here to give the value the
// trailing NUL that kernel strings carry.
QByteArray text(const char* value) {
    return QByteArray(value) + '\0';
}

// A machine described by a table of kernel values; a name listed in failing throws.
struct FakeMac {
    QHash<QByteArray, QByteArray> values;
    QByteArray failing;
    std::optional<QByteArray> product;
    std::optional<SystemInfoReader::VmCounts> counts;

    SystemInfoReader reader() {
        SystemInfoReader::Calls calls;
        // An unknown name gives nullopt and the failing name throws, so a test can tell a value
        // the kernel lacks from a call that breaks.
        calls.sysctl = [this](const QByteArray& name) -> std::optional<QByteArray> {
            if (name == failing)
                throw InvalidOperationException(QStringLiteral("library missing"));
            const auto found = values.constFind(name);
            return found == values.constEnd() ? std::nullopt : std::optional<QByteArray>(*found);
        };
        calls.productName = [this] { return product; };
        calls.hostStatistics = [this] { return counts; };
        calls.processMemory = [] { return std::optional<qint64>(1234); };
        calls.diskSpace = [](const QString&) { return std::optional<DiskSpaceInfo>(); };
        // The clock stands at second 1,000,000 and the table's boot time is 3600 seconds earlier,
        // which makes the uptime exactly one hour on every run.
        calls.nowUtc = [] { return QDateTime::fromSecsSinceEpoch(1'000'000, Qt::UTC); };
        return SystemInfoReader(calls);
    }
};

FakeMac studio() {
    FakeMac mac;
    // The swap value is three 64-bit numbers, total, available and used, followed by two 32-bit
    // ones, 32 bytes in all. The boot time is seconds and then microseconds, eight bytes each.
    mac.values = {
        {"hw.model", text("Mac14,13")},
        {"kern.osproductversion", text("26.0")},
        {"kern.osversion", text("25A354")},
        {"kern.ostype", text("Darwin")},
        {"kern.osrelease", text("25.0.0")},
        {"machdep.cpu.brand_string", text("Apple M2 Max")},
        {"hw.physicalcpu", int32(12)},
        {"hw.logicalcpu", int32(12)},
        {"hw.nperflevels", int32(2)},
        {"hw.perflevel0.physicalcpu", int32(8)},
        {"hw.perflevel0.name", text("Performance")},
        {"hw.perflevel1.physicalcpu", int32(4)},
        {"hw.perflevel1.name", text("Efficiency")},
        {"hw.cpufrequency_max", int64(3'200'000'000LL)},
        {"hw.memsize", int64(32LL << 30)},
        {"hw.pagesize", int64(16384)},
        {"vm.swapusage", int64(4LL << 30) + int64(3LL << 30) + int64(1LL << 30) + int32(16384) + int32(1)},
        {"kern.boottime", int64(1'000'000 - 3600) + int64(123456)},
    };
    // The length is given because the text holds a NUL: 10 letters, the NUL and 4 letters make 15.
    // Without it the constructor would stop at the NUL and the cut would go untested.
    mac.product = QByteArray("Mac Studio\0junk", 15);
    mac.counts = SystemInfoReader::VmCounts{100000, 20000, 50000, 30000};
    return mac;
}

} // namespace

TEST(SystemInfoReaderTest, DescribeDecodesTheKernelValues) {
    FakeMac mac = studio();
    const SystemDescription d = mac.reader().describe();
    EXPECT_EQ(d.model, QStringLiteral("Mac Studio — Mac14,13"));
    EXPECT_EQ(d.osName, QStringLiteral("macOS Tahoe 26.0 (25A354)"));
    EXPECT_EQ(d.kernel, QStringLiteral("Darwin 25.0.0"));
    EXPECT_EQ(d.processorName, QStringLiteral("Apple M2 Max"));
    EXPECT_EQ(d.physicalCores, 12);
    EXPECT_EQ(d.logicalProcessors, 12);
    // 3,200,000,000 Hz divided by a million.
    EXPECT_EQ(d.frequencyMHz, 3200);
    EXPECT_EQ(d.totalMemory, 32LL << 30);
    EXPECT_EQ(d.coreClusters,
              (QList<CoreCluster>{{QStringLiteral("performance"), 8}, {QStringLiteral("efficiency"), 4}}));
    EXPECT_FALSE(d.desktop);
    EXPECT_EQ(d.systemDrive, QStringLiteral("/"));
}

TEST(SystemInfoReaderTest, ReleaseNamesCoreKindsAndMissingValues) {
    // A release number without a known name keeps the plain number and, with no build, gets no
    // brackets.
    EXPECT_EQ(SystemInfoReader::macOsName(QStringLiteral("16.0"), std::nullopt),
              QStringLiteral("macOS 16.0"));
    EXPECT_EQ(SystemInfoReader::macOsName(QStringLiteral("15.1"), QStringLiteral("24B83")),
              QStringLiteral("macOS Sequoia 15.1 (24B83)"));
    // A blank version gives no name at all, even when the build is known.
    EXPECT_EQ(SystemInfoReader::macOsName(QStringLiteral("  "), QStringLiteral("24B83")), std::nullopt);
    // An unknown kind is only trimmed and keeps its capitals, while a known one is put in lower
    // case.
    EXPECT_EQ(SystemInfoReader::coreKind(QStringLiteral(" Turbo ")), QStringLiteral("Turbo"));
    EXPECT_EQ(SystemInfoReader::coreKind(QStringLiteral("SUPER")), QStringLiteral("super"));
    EXPECT_EQ(SystemInfoReader::macModel(std::nullopt, QStringLiteral("Mac14,13")),
              QStringLiteral("Mac14,13"));
    EXPECT_EQ(SystemInfoReader::cString(QByteArray("a\0b", 3)), QStringLiteral("a"));
    EXPECT_EQ(SystemInfoReader::clean(QStringLiteral(" a \t b\n")), QStringLiteral("a b"));
    EXPECT_EQ(SystemInfoReader::sysctlNumber(int32(-2)), -2);
    EXPECT_EQ(SystemInfoReader::sysctlNumber(QByteArray(3, '\1')), std::nullopt);
    EXPECT_EQ(SystemInfoReader::toCount(0), std::nullopt);
    // 2^31 is one more than a 32-bit int can hold, so it is refused like zero rather than wrapped
    // to a negative count.
    EXPECT_EQ(SystemInfoReader::toCount(1LL << 31), std::nullopt);

    FakeMac mac = studio();
    mac.values.remove("hw.cpufrequency_max");
    // With a single performance level there is nothing to tell apart, so the cluster list stays
    // empty.
    mac.values.insert("hw.nperflevels", int32(1));
    mac.values.insert("kern.osproductversion", text("16.0"));
    // An overlong model without a terminator is dropped, and the product name then stands alone.
    mac.values.insert("hw.model", QByteArray(5000, 'x'));
    const SystemDescription d = mac.reader().describe();
    EXPECT_FALSE(d.frequencyMHz);
    EXPECT_TRUE(d.coreClusters.isEmpty());
    EXPECT_EQ(d.osName, QStringLiteral("macOS 16.0 (25A354)"));
    EXPECT_EQ(d.model, QStringLiteral("Mac Studio"));

    FakeMac turbo = studio();
    turbo.values.insert("hw.perflevel1.name", text(" Turbo "));
    EXPECT_EQ(turbo.reader().describe().coreClusters.last().kind, QStringLiteral("Turbo"));
}

// One expected failure discards the kernel details as a group, including the model and the memory
// size, whose own entries could still be read.
TEST(SystemInfoReaderTest, AFailingDetailLeavesTheBaseDescription) {
    FakeMac mac = studio();
    mac.failing = "machdep.cpu.brand_string";
    const SystemDescription d = mac.reader().describe();
    EXPECT_FALSE(d.model);
    EXPECT_FALSE(d.kernel);
    EXPECT_FALSE(d.processorName);
    EXPECT_FALSE(d.totalMemory);
    EXPECT_TRUE(d.osName->startsWith(QStringLiteral("macOS ")));
    EXPECT_GT(d.logicalProcessors, 0);
    EXPECT_EQ(d.systemDrive, QStringLiteral("/"));
    EXPECT_TRUE(d.coreClusters.isEmpty());
}

TEST(SystemInfoReaderTest, UsageSumsUsedMemoryAndReadsSwapAndBootTime) {
    FakeMac mac = studio();
    const SystemUsage u = mac.reader().readUsage();
    // (100000 - 20000) + 50000 + 30000 pages of 16 KiB.
    EXPECT_EQ(u.availableMemory, (32LL << 30) - 160000LL * 16384);
    EXPECT_EQ(u.swapTotal, 4LL << 30);
    // Used swap is the third number of the value; reading the second would give 3 GiB.
    EXPECT_EQ(u.swapUsed, 1LL << 30);
    // The 123456 microseconds of the boot time are ignored, otherwise the result would fall just
    // short of an hour.
    EXPECT_EQ(u.uptime, std::chrono::milliseconds(3600 * 1000));
    EXPECT_EQ(u.processMemory, 1234);
}

TEST(SystemInfoReaderTest, ShortValuesAndLargePurgeableCountsGiveNoNonsense) {
    FakeMac mac = studio();
    // 23 bytes are one short of the three 64-bit numbers, so neither swap figure may be read.
    mac.values.insert("vm.swapusage", QByteArray(23, '\1'));
    mac.values.insert("kern.boottime", QByteArray(7, '\1'));
    mac.counts = SystemInfoReader::VmCounts{100, 500, 10, 0};
    // Ten used pages of 2^40 bytes are far more than the 32 GiB installed, which would make the
    // available memory negative without a lower bound.
    mac.values.insert("hw.pagesize", int64(1LL << 40));
    const SystemUsage u = mac.reader().readUsage();
    EXPECT_FALSE(u.swapTotal);
    EXPECT_FALSE(u.swapUsed);
    EXPECT_FALSE(u.uptime);
    // Purgeable above internal counts 0; used above installed leaves 0 available.
    EXPECT_EQ(SystemInfoReader::macUsedMemory(SystemInfoReader::VmCounts{100, 500, 10, 0}, 4096), 10 * 4096);
    EXPECT_EQ(u.availableMemory, 0);
}

TEST(SystemInfoReaderTest, AFailingUsageValueLeavesTheBaseUsage) {
    FakeMac mac = studio();
    mac.failing = "vm.swapusage";
    const SystemUsage u = mac.reader().readUsage();
    EXPECT_FALSE(u.availableMemory);
    EXPECT_FALSE(u.swapTotal);
    EXPECT_FALSE(u.uptime);
    EXPECT_EQ(u.processMemory, 1234);
}

TEST(SystemInfoReaderTest, UnexpectedFailuresReachTheCaller) {
    FakeMac mac = studio();
    SystemInfoReader::Calls calls;
    // A std::logic_error is not one of the failures the reader expects, so it must pass through
    // instead of being turned into a base description.
    calls.sysctl = [](const QByteArray&) -> std::optional<QByteArray> { throw std::logic_error("bug"); };
    SystemInfoReader reader(calls);
    EXPECT_THROW(reader.describe(), std::logic_error);
    EXPECT_TRUE(SystemInfoReader::isExpected(
        std::make_exception_ptr(InvalidOperationException(QStringLiteral("x")))));
    EXPECT_FALSE(SystemInfoReader::isExpected(std::make_exception_ptr(std::logic_error("x"))));
}
