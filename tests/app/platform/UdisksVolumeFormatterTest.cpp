/*
 * Runs the Linux volume formatter without a disk or a daemon: a recording runner answers with
 * canned lsblk JSON, a fake service takes the place of UDisks2, and a fixed lookup supplies the
 * mounts. The tests inspect a made-up USB stick and hand the resulting info back to format,
 * changing the JSON in between to imitate a swapped stick. Inspection has to come first, because
 * the format request carries the identity found then. The fake notes the formats it is asked for,
 * so a refusal shows as a list that has not grown.
 */
#include "app/platform/UdisksVolumeFormatter.h"
#include "support/LanguageScope.h"
#include "support/RecordingProcessRunner.h"

#include <QFile>
#include <gtest/gtest.h>

namespace qb {
namespace {

// lsblk as a USB stick with one partition mounted at /media/ann/STICK, the system on
// NVMe.
QString lsblkAnswer(const char* uuid = "AB12-CD34", const char* size = "8004304896") {
    // The size is inserted without quotes and so has to be plain digits to stay a JSON number. The
    // partition is half the size of its disk, so a test can tell which of the two sizes was read.
    // The transport "usb" stands on the disk entry and not on the partition, which is why the
    // parent matters too.
    return QStringLiteral(R"({"blockdevices": [
      {"name": "/dev/sda", "type": "disk", "ptuuid": "5e1f", "serial": null, "size": 16008609792,
       "ro": false, "rm": true, "hotplug": true, "tran": "usb", "mountpoints": [null],
       "children": [
          {"name": "/dev/sda1", "pkname": "/dev/sda", "type": "part", "fstype": "vfat", "label": "STICK",
           "uuid": "%1", "partuuid": "5e1f-01", "size": %2, "ro": false, "rm": true, "hotplug": true,
           "mountpoints": ["/media/ann/STICK"]}]},
      {"name": "/dev/nvme0n1", "type": "disk", "size": 512110190592, "ro": false, "rm": false, "hotplug": false,
       "tran": "nvme", "mountpoints": [null],
       "children": [{"name": "/dev/nvme0n1p1", "pkname": "/dev/nvme0n1", "type": "part", "fstype": "ext4",
                     "size": 512000000000, "ro": false, "mountpoints": ["/"]}]}
   ]})")
        .arg(QString::fromLatin1(uuid), QString::fromLatin1(size));
}

class FakeUdisks : public IUdisksService {
public:
    bool reachable = true;
    QStringList available{QStringLiteral("vfat"), QStringLiteral("exfat"), QStringLiteral("ext4")};
    QStringList formatted;
    std::optional<QString> failure;

    // Three answers are possible: no value when the service cannot be reached, false when it lacks
    // the type, true when it has it.
    std::optional<bool> canFormat(const QString& type) override {
        if (!reachable)
            return std::nullopt;
        return available.contains(type);
    }
    void format(const QString& device, const QString& type, const QString& label) override {
        // The call is noted before the failure is thrown, so a format that fails still counts as
        // one that reached the service.
        formatted << device + QLatin1Char(' ') + type + QLatin1Char(' ') + label;
        if (failure)
            throw VolumeFormatException(*failure);
    }
};

// Members are initialised in the order they are declared, so runner and udisks have to stand
// before the formatter that receives them. The runner's callback holds this, which means a Fixture
// must stay where it was built and not be copied.
struct Fixture {
    std::shared_ptr<test::RecordingProcessRunner> runner = std::make_shared<test::RecordingProcessRunner>();
    std::shared_ptr<FakeUdisks> udisks = std::make_shared<FakeUdisks>();
    QString answer = lsblkAnswer();
    // Paths that start with the stick's folder resolve to its mount, and the rest resolve to the
    // root. For /media/ann/STICK/sub the answer is therefore /media/ann/STICK, which differs from
    // the path asked for.
    UdisksVolumeFormatter formatter{
        runner, udisks, [](const QString& path) -> std::optional<MountInfo> {
            if (path.startsWith(QStringLiteral("/media/ann/STICK")))
                return MountInfo{QStringLiteral("/media/ann/STICK"), QStringLiteral("vfat"),
                                 QStringLiteral("/dev/sda1")};
            return MountInfo{QStringLiteral("/"), QStringLiteral("ext4"), QStringLiteral("/dev/nvme0n1p1")};
        }};
    Fixture() {
        runner->onRun = [this](const ProcessRequest&, const CancellationToken&) {
            // The answer member is read when the program is run, so assigning f.answer changes
            // what the next lsblk call reports.
            return ProcessResult{0, answer, {}, false};
        };
    }
};

const VolumeTarget stick{QStringLiteral("/media/ann/STICK"), QStringLiteral("STICK"), VolumeKind::External,
                         QStringLiteral("/dev/sda1")};

TEST(UdisksVolumeFormatterTest, InspectsTheStick) {
    Fixture f;
    const auto info = f.formatter.inspect(stick, {});
    ASSERT_TRUE(info);
    EXPECT_EQ(info->name, QStringLiteral("STICK"));
    EXPECT_EQ(info->sizeBytes, 8004304896);
    // Eight fields in a fixed order: partition, disk, file system UUID, partition UUID, partition
    // table UUID, size, and two that have no value here. Empty fields keep their place, so equal
    // strings mean equal fields position by position.
    EXPECT_EQ(info->identity,
              QStringList({"/dev/sda1", "/dev/sda", "AB12-CD34", "5e1f-01", "5e1f", "8004304896", "", ""})
                  .join(QChar(0x1F)));
    QStringList names;
    for (const auto& fs : info->fileSystems)
        names << fs.name;
    // These are the display names, in the order offered; the service knows the first one as vfat.
    EXPECT_EQ(names, (QStringList{"FAT", "exFAT", "ext4"}));
    // One inspection costs one program call. The column list is pinned exactly because the JSON is
    // read by these names.
    ASSERT_EQ(f.runner->requests().size(), 1);
    const auto request = f.runner->requests().first();
    EXPECT_EQ(request.fileName, QStringLiteral("lsblk"));
    EXPECT_EQ(request.arguments, (QStringList{"--json", "--bytes", "--paths", "--output",
                                              "NAME,PKNAME,TYPE,FSTYPE,LABEL,UUID,PARTUUID,PTUUID,SERIAL,"
                                              "SIZE,RO,RM,HOTPLUG,TRAN,MOUNTPOINTS"}));
    EXPECT_EQ(request.timeout, std::chrono::milliseconds(20'000));
}

// The first target lies below a mount point, the next two are refused for their kind, and
// /home/ann belongs to the root mount. The empty request list shows that these refusals come
// before lsblk is started.
TEST(UdisksVolumeFormatterTest, RefusalsWithoutAnyProgram) {
    Fixture f;
    for (const auto& target :
         {VolumeTarget{
              QStringLiteral("/media/ann/STICK/sub"), QStringLiteral("sub"), VolumeKind::External, {}},
          VolumeTarget{QStringLiteral("/media/ann/STICK"), QStringLiteral("STICK"), VolumeKind::Optical, {}},
          VolumeTarget{QStringLiteral("/media/ann/STICK"), QStringLiteral("STICK"), VolumeKind::Network, {}},
          VolumeTarget{QStringLiteral("/home/ann"), QStringLiteral("ann"), VolumeKind::External, {}}})
        EXPECT_EQ(f.formatter.inspect(target, {}), std::nullopt) << target.toString().toStdString();
    EXPECT_TRUE(f.runner->requests().isEmpty());

    f.udisks->reachable = false;
    EXPECT_EQ(f.formatter.inspect(stick, {}), std::nullopt);
    // Made reachable again so that the next refusal comes from the empty type list alone:
    // canFormat now says false, where before it had no answer.
    f.udisks->reachable = true;
    f.udisks->available.clear();
    EXPECT_EQ(f.formatter.inspect(stick, {}), std::nullopt);
}

TEST(UdisksVolumeFormatterTest, FormatsAfterTheIdentityCheck) {
    test::LanguageScope english("en");
    Fixture f;
    const auto info = f.formatter.inspect(stick, {});
    ASSERT_TRUE(info);
    // The label is given with a space on both sides and reaches the service as QBTEST, so it is
    // trimmed on the way. The empty progress callback is accepted.
    f.formatter.format(
        VolumeFormatRequest{*info, QStringLiteral("exfat"), QStringLiteral(" QBTEST "), std::nullopt}, {},
        {});
    EXPECT_EQ(f.udisks->formatted, QStringList{QStringLiteral("/dev/sda1 exfat QBTEST")});

    // Another stick in the same place: nothing is erased.
    f.answer = lsblkAnswer("FFFF-0000");
    try {
        f.formatter.format(
            VolumeFormatRequest{*info, QStringLiteral("exfat"), QStringLiteral("QBTEST"), std::nullopt}, {},
            {});
        FAIL() << "no error";
    } catch (const VolumeFormatException& error) {
        EXPECT_EQ(error.message(), QStringLiteral("The volume or available settings changed after the window "
                                                  "opened. Open the menu again."));
    }
    // Still the one entry from the first format: with the UUID changed to FFFF-0000 the request
    // was refused before the service was called.
    EXPECT_EQ(f.udisks->formatted.size(), 1);

    // The first stick is back, so the identity matches again and the label is what gets refused.
    // TWELVE_CHARS has 12 characters, one more than an exFAT label can hold.
    f.answer = lsblkAnswer();
    try {
        f.formatter.format(
            VolumeFormatRequest{*info, QStringLiteral("exfat"), QStringLiteral("TWELVE_CHARS"), std::nullopt},
            {}, {});
        FAIL() << "no error";
    } catch (const VolumeFormatException& error) {
        EXPECT_EQ(error.message(),
                  QStringLiteral("The volume label is invalid for the selected file system."));
    }
    // From here on the fake throws on format, and its message has to reach the caller unchanged.
    f.udisks->failure = QStringLiteral("Error formatting /dev/sda1: device busy");
    try {
        f.formatter.format(
            VolumeFormatRequest{*info, QStringLiteral("ext4"), QStringLiteral("L"), std::nullopt}, {}, {});
        FAIL() << "no error";
    } catch (const VolumeFormatException& error) {
        EXPECT_EQ(error.message(), QStringLiteral("Error formatting /dev/sda1: device busy"));
    }
    // The token is cancelled before the call. The fake's failure is still set, so getting
    // OperationCanceled also shows that the service was not reached.
    CancellationSource cancelled;
    cancelled.cancel();
    EXPECT_THROW(f.formatter.format(
                     VolumeFormatRequest{*info, QStringLiteral("ext4"), QStringLiteral("L"), std::nullopt},
                     {}, cancelled.token()),
                 OperationCanceled);
    // The two entries are the exFAT format that succeeded and the ext4 one that failed after being
    // noted. The swapped stick, the long label and the cancelled call added none.
    EXPECT_EQ(f.udisks->formatted.size(), 2);
}

} // namespace
} // namespace qb
