/*
 * Checks the Linux system information reader against a made-up file tree, against the machine the
 * test runs on, and through its static parsers. For the made-up machines a test writes files under
 * a temporary folder and passes that folder to the reader as the root in front of its /proc, /sys
 * and /etc paths. Those files have to exist before describe or readUsage is called. What a tree
 * leaves out has to come back as an absent value and not as zero.
 */
#include "app/services/LinuxSystemInfoReader.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <sched.h>
#include <sys/utsname.h>

using namespace qb;

namespace {

// A /proc and /sys tree of a made-up machine.
class FakeTree {
public:
    // The path starts with a slash and is appended to the temporary folder; missing parent folders
    // are made first, since QFile does not create them. ASSERT_TRUE needs a function returning
    // void, and on failure it leaves this helper while the calling test goes on, marked as failed.
    void write(const QString& path, const QByteArray& content) {
        const QString full = dir_.path() + path;
        QDir().mkpath(QFileInfo(full).path());
        QFile file(full);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(content);
    }
    // Processors given the same package and core number are threads of one core. Without maxKHz no
    // cpufreq file is written, as on a machine that does not report a frequency.
    void cpu(int number, int package, int core, std::optional<int> maxKHz = std::nullopt) {
        const QString base = QStringLiteral("/sys/devices/system/cpu/cpu%1/").arg(number);
        write(base + QStringLiteral("topology/physical_package_id"), QByteArray::number(package) + '\n');
        write(base + QStringLiteral("topology/core_id"), QByteArray::number(core) + '\n');
        if (maxKHz)
            write(base + QStringLiteral("cpufreq/cpuinfo_max_freq"), QByteArray::number(*maxKHz) + '\n');
    }
    QString root() const { return dir_.path(); }

private:
    // The folder is deleted together with the tree, so the tree has to outlive the reads made
    // through it.
    QTemporaryDir dir_;
};

} // namespace

TEST(LinuxSystemInfoReaderTest, AHybridMachineWithDmiAndCpufreq) {
    FakeTree tree;
    tree.write(QStringLiteral("/sys/class/dmi/id/sys_vendor"), "LENOVO\n");
    tree.write(QStringLiteral("/sys/class/dmi/id/product_name"), "21CB\n");
    tree.write(QStringLiteral("/etc/os-release"),
               "NAME=\"Debian\"\nPRETTY_NAME=\"Debian GNU/Linux 12 (bookworm)\"\n");
    // The model name has two spaces before i7; the expected name has one, so runs of spaces are
    // collapsed.
    tree.write(QStringLiteral("/proc/cpuinfo"),
               "processor\t: 0\nmodel name\t: 12th Gen Intel(R) Core(TM)  i7-1260P\n");
    tree.write(QStringLiteral("/sys/devices/system/cpu/present"), "0-5\n");
    // Two performance cores with two threads each, two efficiency cores.
    tree.cpu(0, 0, 0, 4700000);
    tree.cpu(1, 0, 0, 4700000);
    tree.cpu(2, 0, 4, 4700000);
    tree.cpu(3, 0, 4, 4700000);
    tree.cpu(4, 0, 8, 3400000);
    tree.cpu(5, 0, 9, 3400000);
    tree.write(QStringLiteral("/sys/devices/cpu_core/cpus"), "0-3\n");
    tree.write(QStringLiteral("/sys/devices/cpu_atom/cpus"), "4-5\n");
    tree.write(QStringLiteral("/proc/meminfo"), "MemTotal:       16000000 kB\nMemAvailable:    8000000 kB\n"
                                                "SwapTotal:       2000000 kB\nSwapFree:        1500000 kB\n");
    tree.write(QStringLiteral("/proc/uptime"), "3725.50 12345.00\n");
    tree.write(QStringLiteral("/proc/self/statm"), "1000 250 100 10 0 200 0\n");

    LinuxSystemInfoReader reader(tree.root());
    const SystemDescription d = reader.describe();
    EXPECT_EQ(d.model, QStringLiteral("LENOVO 21CB"));
    EXPECT_EQ(d.osName, QStringLiteral("Debian GNU/Linux 12 (bookworm)"));
    EXPECT_EQ(d.processorName, QStringLiteral("12th Gen Intel(R) Core(TM) i7-1260P"));
    // Six processors on core ids 0, 0, 4, 4, 8 and 9 make four cores. The ids have gaps, so
    // distinct ones have to be counted; the highest id says nothing about the number.
    EXPECT_EQ(d.physicalCores, 4);
    // Clusters count cores and not threads: processors 0-3 are two cores with two threads each,
    // and 4-5 are two cores with one each.
    EXPECT_EQ(d.coreClusters,
              (QList<CoreCluster>{{QStringLiteral("performance"), 2}, {QStringLiteral("efficiency"), 2}}));
    // The files give kHz: the highest value, 4700000, divided by 1000 is 4700.
    EXPECT_EQ(d.frequencyMHz, 4700);
    EXPECT_EQ(d.totalMemory, 16000000LL * 1024);
    EXPECT_EQ(d.systemDrive, QStringLiteral("/"));

    const SystemUsage u = reader.readUsage();
    EXPECT_EQ(u.availableMemory, 8000000LL * 1024);
    EXPECT_EQ(u.swapTotal, 2000000LL * 1024);
    // Used swap is total minus free: 2000000 - 1500000 = 500000 kB, then times 1024 for bytes.
    EXPECT_EQ(u.swapUsed, 500000LL * 1024);
    // The first number is the uptime in seconds, so 3725.50 becomes 3725500 ms; the second is idle
    // time and plays no part.
    EXPECT_EQ(u.uptime, std::chrono::milliseconds(3725500));
    // The second statm field counts resident pages. The page size is asked from the running system
    // because it is not 4096 everywhere.
    EXPECT_EQ(u.processMemory, 250LL * sysconf(_SC_PAGESIZE));
    // Nothing in the tree describes a disk, so the test checks that a value is there and not what
    // it is.
    ASSERT_TRUE(u.systemDisk);
}

TEST(LinuxSystemInfoReaderTest, WhatAVirtualMachineOrContainerLacksIsAbsentNotZero) {
    FakeTree tree;
    tree.write(QStringLiteral("/sys/devices/system/cpu/present"), "0-1\n");
    tree.cpu(0, 0, 0);
    tree.cpu(1, 0, 1);
    // Placeholder text that firmware leaves in this field counts as no model at all.
    tree.write(QStringLiteral("/sys/class/dmi/id/product_name"), "To Be Filled By O.E.M.\n");
    LinuxSystemInfoReader reader(tree.root());
    const SystemDescription d = reader.describe();
    EXPECT_FALSE(d.model);
    EXPECT_FALSE(d.frequencyMHz);
    EXPECT_FALSE(d.totalMemory);
    EXPECT_FALSE(d.osName);
    EXPECT_FALSE(d.processorName);
    EXPECT_TRUE(d.coreClusters.isEmpty());
    // The topology files are enough to count two cores, although the tree has no files that sort
    // them into clusters.
    EXPECT_EQ(d.physicalCores, 2);
    const SystemUsage u = reader.readUsage();
    EXPECT_FALSE(u.availableMemory);
    EXPECT_FALSE(u.swapTotal);
    EXPECT_FALSE(u.uptime);
    EXPECT_FALSE(u.processMemory);

    FakeTree board;
    // The name has 22 characters; the written zero byte and the literal's own terminator make 24.
    // Giving the length keeps those zero bytes in the file, as device tree strings end in one, and
    // the reader has to strip them.
    board.write(QStringLiteral("/sys/firmware/devicetree/base/model"),
                QByteArray("Raspberry Pi 4 Model B\0", 24));
    EXPECT_EQ(LinuxSystemInfoReader(board.root()).describe().model, QStringLiteral("Raspberry Pi 4 Model B"));
}

TEST(LinuxSystemInfoReaderTest, TheRealMachineMatchesUnameAndTheAffinityMask) {
    LinuxSystemInfoReader reader;
    const SystemDescription d = reader.describe();
    utsname names{};
    ASSERT_EQ(uname(&names), 0);
    EXPECT_EQ(d.kernel,
              QString::fromUtf8(names.sysname) + QLatin1Char(' ') + QString::fromUtf8(names.release));
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    // The count follows the affinity mask, so a process confined to some processors reports those
    // and not the number installed.
    ASSERT_EQ(sched_getaffinity(0, sizeof allowed, &allowed), 0);
    EXPECT_EQ(d.logicalProcessors, CPU_COUNT(&allowed));
    // qVersion gives the Qt version loaded at run time, which can differ from the one compiled
    // against.
    EXPECT_EQ(d.runtimeVersion, QString::fromLatin1(qVersion()));
    EXPECT_FALSE(d.userName.isEmpty());
    const SystemUsage u = reader.readUsage();
    ASSERT_TRUE(u.processMemory);
    EXPECT_GT(*u.processMemory, 0);
    ASSERT_TRUE(u.uptime);
    ASSERT_TRUE(u.systemDisk);
    EXPECT_GT(u.systemDisk->totalBytes, 0);
}

TEST(LinuxSystemInfoReaderTest, ParsersTakeWhatTheyUnderstand) {
    EXPECT_EQ(LinuxSystemInfoReader::parseCpuList("0-3,8,10-11\n"), (QList<int>{0, 1, 2, 3, 8, 10, 11}));
    // A piece that is no number and a range running backwards are skipped, and the valid 5 after
    // them is still taken.
    EXPECT_EQ(LinuxSystemInfoReader::parseCpuList("x,3-1,5"), (QList<int>{5}));
    // After C++ unescaping the line holds \"40\" inside single quotes; the outer quotes go and the
    // backslashes are resolved.
    EXPECT_EQ(LinuxSystemInfoReader::parsePrettyName("PRETTY_NAME='Fedora \\\"40\\\"'\n"),
              QStringLiteral("Fedora \"40\""));
    EXPECT_EQ(LinuxSystemInfoReader::parsePrettyName("PRETTY_NAME=\"\"\n"), std::nullopt);
    // A line without a unit keeps its plain number, and the line without a colon does not spoil
    // the others.
    EXPECT_EQ(LinuxSystemInfoReader::parseMeminfo("MemTotal: 10 kB\nHugePages_Total: 3\nbad\n")
                  .value("HugePages_Total"),
              3);
    // Without a model name line, the Hardware line that some ARM kernels write supplies the name.
    EXPECT_EQ(LinuxSystemInfoReader::parseProcessorName("Hardware\t: BCM2835\n"), QStringLiteral("BCM2835"));
    EXPECT_EQ(LinuxSystemInfoReader::architectureOf(QStringLiteral("x86_64")), Architecture::X64);
    EXPECT_EQ(LinuxSystemInfoReader::architectureOf(QStringLiteral("arm64")), Architecture::Arm64);
    EXPECT_EQ(LinuxSystemInfoReader::architectureOf(QStringLiteral("riscv64")), Architecture::RiscV64);
}
