/*
 * Checks how lsblk's JSON becomes a flat list of devices and which mounted volumes may be offered
 * for formatting on Linux. LsblkOutput::parse() reads the text, bootDisks() finds the disks under
 * "/", and inspect() uses both to accept or refuse the volume at a mount point. Two sample
 * machines feed these tests: a laptop with several kinds of volumes, and a system that runs from a
 * USB disk. The last two tests cover the file systems offered for a size and the labels each of
 * them takes.
 */
#include "core/volumes/LsblkOutput.h"

#include <gtest/gtest.h>

namespace qb {
namespace {

// lsblk --json --bytes --paths (util-linux 2.38) of a laptop with an encrypted LVM
// system on NVMe, a USB stick with three partitions, a USB disk formatted without a
// partition table, and a loop device.
const char* laptop = R"({
   "blockdevices": [
      {"name": "/dev/loop1", "pkname": null, "type": "loop", "fstype": "ext4", "label": "LOOPFS", "uuid": "L1",
       "partuuid": null, "ptuuid": null, "serial": null, "size": 104857600, "ro": false, "rm": false,
       "hotplug": false, "tran": null, "mountpoints": ["/media/ann/LOOPFS"]},
      {"name": "/dev/sda", "pkname": null, "type": "disk", "fstype": null, "label": null, "uuid": null,
       "partuuid": null, "ptuuid": "5e1f0c2a", "serial": "4C530001", "size": 16008609792, "ro": false,
       "rm": true, "hotplug": true, "tran": "usb", "mountpoints": [null],
       "children": [
          {"name": "/dev/sda1", "pkname": "/dev/sda", "type": "part", "fstype": "vfat", "label": "STICK",
           "uuid": "AB12-CD34", "partuuid": "5e1f0c2a-01", "ptuuid": "5e1f0c2a", "serial": null,
           "size": 8004304896, "ro": false, "rm": true, "hotplug": true, "tran": null,
           "mountpoints": ["/media/ann/STICK"]},
          {"name": "/dev/sda2", "pkname": "/dev/sda", "type": "part", "fstype": "crypto_LUKS", "label": null,
           "uuid": "C2", "partuuid": "5e1f0c2a-02", "ptuuid": "5e1f0c2a", "serial": null, "size": 4000000000,
           "ro": false, "rm": true, "hotplug": true, "tran": null, "mountpoints": ["/media/ann/LUKS"],
           "children": [
              {"name": "/dev/mapper/secret", "pkname": "/dev/sda2", "type": "crypt", "fstype": "ext4",
               "label": "SECRET", "uuid": "S1", "partuuid": null, "ptuuid": null, "serial": null,
               "size": 3980000000, "ro": false, "rm": false, "hotplug": false, "tran": null,
               "mountpoints": ["/media/ann/SECRET"]}
           ]},
          {"name": "/dev/sda3", "pkname": "/dev/sda", "type": "part", "fstype": "ext4", "label": "RO",
           "uuid": "R3", "partuuid": "5e1f0c2a-03", "ptuuid": "5e1f0c2a", "serial": null, "size": 4000000000,
           "ro": true, "rm": true, "hotplug": true, "tran": null, "mountpoints": ["/media/ann/RO"]}
       ]},
      {"name": "/dev/sdc", "pkname": null, "type": "disk", "fstype": "exfat", "label": "WHOLE", "uuid": "W1",
       "partuuid": null, "ptuuid": null, "serial": "DISK2", "size": 500107862016, "ro": false, "rm": false,
       "hotplug": true, "tran": "usb", "mountpoints": ["/media/ann/WHOLE"]},
      {"name": "/dev/nvme0n1", "pkname": null, "type": "disk", "fstype": null, "label": null, "uuid": null,
       "partuuid": null, "ptuuid": "aa", "serial": "NV1", "size": 512110190592, "ro": false, "rm": false,
       "hotplug": false, "tran": "nvme", "mountpoints": [null],
       "children": [
          {"name": "/dev/nvme0n1p1", "pkname": "/dev/nvme0n1", "type": "part", "fstype": "vfat", "label": null,
           "uuid": "E1", "partuuid": "aa-01", "ptuuid": "aa", "serial": null, "size": 536870912, "ro": false,
           "rm": false, "hotplug": false, "tran": "nvme", "mountpoints": ["/boot/efi"]},
          {"name": "/dev/nvme0n1p2", "pkname": "/dev/nvme0n1", "type": "part", "fstype": "crypto_LUKS",
           "label": null, "uuid": "E2", "partuuid": "aa-02", "ptuuid": "aa", "serial": null, "size": 511571206144,
           "ro": false, "rm": false, "hotplug": false, "tran": "nvme", "mountpoints": [null],
           "children": [
              {"name": "/dev/mapper/nvme0n1p2_crypt", "pkname": "/dev/nvme0n1p2", "type": "crypt",
               "fstype": "LVM2_member", "label": null, "uuid": "E3", "partuuid": null, "ptuuid": null,
               "serial": null, "size": 511554428928, "ro": false, "rm": false, "hotplug": false, "tran": null,
               "mountpoints": [null],
               "children": [
                  {"name": "/dev/mapper/vg-root", "pkname": "/dev/mapper/nvme0n1p2_crypt", "type": "lvm",
                   "fstype": "ext4", "label": null, "uuid": "E4", "partuuid": null, "ptuuid": null,
                   "serial": null, "size": 511554428928, "ro": false, "rm": false, "hotplug": false,
                   "tran": null, "mountpoints": ["/"]}
               ]}
           ]}
       ]}
   ]
})";

// The system itself on a USB disk, with a data partition beside it; older lsblk flags.
const char* systemOnUsb = R"({"blockdevices": [
   {"name": "/dev/sdb", "pkname": null, "type": "disk", "ptuuid": "bb", "serial": null, "size": "64023257088",
    "ro": "0", "rm": "1", "hotplug": "1", "tran": "usb", "mountpoints": [null],
    "children": [
       {"name": "/dev/sdb1", "pkname": "/dev/sdb", "type": "part", "fstype": "ext4", "size": "32000000000",
        "ro": "0", "rm": "1", "hotplug": "1", "mountpoints": ["/"]},
       {"name": "/dev/sdb2", "pkname": "/dev/sdb", "type": "part", "fstype": "exfat", "label": "DATA",
        "size": "32000000000", "ro": "0", "rm": "1", "hotplug": "1", "mountpoints": ["/media/ann/DATA"]}
    ]}
]})";

// EXPECT reports a failed parse and the empty list lets the caller go on; ASSERT could not be used
// in a function that returns a value.
QList<LsblkDevice> devicesOf(const char* json) {
    const auto devices = LsblkOutput::parse(QString::fromUtf8(json));
    EXPECT_TRUE(devices);
    return devices.value_or(QList<LsblkDevice>());
}

TEST(LsblkOutputTest, ReadsTheTreeWithParents) {
    const auto devices = devicesOf(laptop);
    // The nested children end up in one list: the loop device, five entries under sda, sdc, and
    // five under nvme0n1 make 12.
    ASSERT_EQ(devices.size(), 12);
    const auto root = std::find_if(devices.cbegin(), devices.cend(), [](const auto& d) {
        return d.name == QStringLiteral("/dev/mapper/vg-root");
    });
    ASSERT_NE(root, devices.cend());
    // Holds only the device directly above, not the whole chain; the way up to the disk is walked
    // step by step.
    EXPECT_EQ(root->parents, QStringList{QStringLiteral("/dev/mapper/nvme0n1p2_crypt")});
    EXPECT_EQ(root->mountPoints, QStringList{QStringLiteral("/")});
    // "/" lies on vg-root, so the search climbs through nvme0n1p2_crypt and nvme0n1p2 to nvme0n1,
    // past both the LVM and the encryption layer.
    EXPECT_EQ(LsblkOutput::bootDisks(devices), (QSet<QString>{QStringLiteral("/dev/nvme0n1")}));
    // This sample writes flags and sizes as strings. "1" must read as true and "0" as false,
    // although both are non-empty strings, and the disk comes before its partitions in the list.
    const auto old = devicesOf(systemOnUsb);
    ASSERT_EQ(old.size(), 3);
    EXPECT_TRUE(old.first().removable);
    EXPECT_EQ(old.first().size, 64023257088);
    EXPECT_FALSE(old.first().readOnly);
    // Broken text and valid JSON of the wrong shape both give no list, which differs from a list
    // without devices.
    for (const char* bad : {"", "[]", "{\"blockdevices\": 3}", "{\"blockdevices\": [", "null"})
        EXPECT_EQ(LsblkOutput::parse(QString::fromLatin1(bad)), std::nullopt) << bad;
}

// A size is a JSON number, read as a double: one past the range of a 64-bit count, a
// negative one or one in another form leaves the size unknown rather than wrapping.
TEST(LsblkOutputTest, SizesOutOfRangeAreUnknown) {
    // 9223372036854775808 is 2^63, the first value too large for qint64. 9007199254740992 is 2^53,
    // up to which a double holds every whole number exactly. A quoted number is read too, and 0 is
    // a known size, not an unknown one.
    const struct {
        const char* size;
        std::optional<qint64> read;
    } cases[] = {
        {"18446744073709551615", std::nullopt},
        {"9223372036854775808", std::nullopt},
        {"5.1211e+49", std::nullopt},
        {"-1", std::nullopt},
        {"9007199254740992", 9007199254740992},
        {"\"4096\"", 4096},
        {"0", 0},
    };
    for (const auto& c : cases) {
        // The size goes in as raw JSON text, so the quoted case arrives as a string and the others
        // as numbers.
        const QString json =
            QStringLiteral(R"({"blockdevices":[{"name":"/dev/sdz","type":"disk","size":%1}]})").arg(c.size);
        const auto devices = LsblkOutput::parse(json);
        ASSERT_TRUE(devices) << c.size;
        // An unreadable size costs only that field; the device itself stays in the list.
        ASSERT_EQ(devices->size(), 1) << c.size;
        EXPECT_EQ(devices->first().size, c.read) << c.size;
    }
}

TEST(LsblkOutputTest, AcceptsTheUsbPartition) {
    const auto volume = LsblkOutput::inspect(devicesOf(laptop), QStringLiteral("/media/ann/STICK"));
    ASSERT_TRUE(volume);
    EXPECT_EQ(volume->partition.name, QStringLiteral("/dev/sda1"));
    EXPECT_EQ(volume->disk.name, QStringLiteral("/dev/sda"));
    // The identity joins eight fields with the control character 0x1F: partition, disk, UUID,
    // PARTUUID, serial, size and two that are empty here. The serial comes from the disk, since
    // the partition has none, while the size is the partition's 8004304896 and not the disk's
    // 16008609792.
    EXPECT_EQ(volume->identity(), QStringList({"/dev/sda1", "/dev/sda", "AB12-CD34", "5e1f0c2a-01",
                                               "4C530001", "8004304896", "", ""})
                                      .join(QChar(0x1F)));
}

TEST(LsblkOutputTest, RefusesWhatMustNotBeErased) {
    const auto devices = devicesOf(laptop);
    // The points differ in what rules them out: a disk without partitions, a loop device, an
    // opened encrypted volume, an encrypted partition, a read-only one, and two on the system
    // disk. The last two are not mount points as lsblk spells them: a parent folder, and the
    // stick's path with a slash at the end.
    for (const char* point : {"/media/ann/WHOLE", "/media/ann/LOOPFS", "/media/ann/SECRET", "/media/ann/LUKS",
                              "/media/ann/RO", "/boot/efi", "/", "/media/ann", "/media/ann/STICK/"})
        EXPECT_EQ(LsblkOutput::inspect(devices, QString::fromLatin1(point)), std::nullopt) << point;
    // DATA is an ordinary USB partition, but "/" lies on the same disk, and sharing a disk with
    // the running system is enough to refuse it.
    EXPECT_EQ(LsblkOutput::inspect(devicesOf(systemOnUsb), QStringLiteral("/media/ann/DATA")), std::nullopt);

    // Without a traceable "/" nothing is accepted.
    auto noRoot = devices;
    // Changes a copy; the unmodified list is needed again below.
    for (auto& device : noRoot)
        device.mountPoints.removeAll(QStringLiteral("/"));
    // No value means the boot disk is unknown. An empty set could be misread as "no disk is in
    // use", so the two must stay apart.
    EXPECT_EQ(LsblkOutput::bootDisks(noRoot), std::nullopt);
    EXPECT_EQ(LsblkOutput::inspect(noRoot, QStringLiteral("/media/ann/STICK")), std::nullopt);

    // An internal disk without removable, hotplug or a removable transport.
    auto internal = devices;
    // Only the disk's entry changes. Its partition sda1 keeps removable and hotplug set, so the
    // refusal shows that the disk's own flags decide.
    for (auto& device : internal) {
        if (device.name == QStringLiteral("/dev/sda")) {
            device.removable = device.hotplug = false;
            device.transport = QStringLiteral("sata");
        }
    }
    EXPECT_EQ(LsblkOutput::inspect(internal, QStringLiteral("/media/ann/STICK")), std::nullopt);
    // A transport from this list is enough alone; the device built here gets no other field.
    for (const char* transport : {"usb", "mmc", "ieee1394"}) {
        LsblkDevice disk;
        disk.transport = QString::fromLatin1(transport);
        EXPECT_TRUE(LsblkOutput::isExternalDisk(disk)) << transport;
    }
}

TEST(LinuxVolumeFormatsTest, OfferedBySizeAndAvailability) {
    // Keeps the order of the list, so the comparisons below check the order of the offer as well
    // as its content.
    const auto ids = [](const QList<VolumeFormatFileSystem>& list) {
        QStringList result;
        for (const auto& fs : list)
            result << fs.id;
        return result;
    };
    const auto all = [](const QString&) { return true; };
    // The 64-bit type matters: 2 * mib * mib is 2^41 and would overflow a 32-bit int.
    constexpr qint64 mib = 1024 * 1024;
    // The lower limit is exactly 1 MiB: one byte less leaves nothing to offer, even with every
    // tool available.
    EXPECT_TRUE(LinuxVolumeFormats::offered(mib - 1, all).isEmpty());
    EXPECT_EQ(ids(LinuxVolumeFormats::offered(mib, all)), (QStringList{"vfat", "exfat", "ntfs", "ext4"}));
    EXPECT_EQ(ids(LinuxVolumeFormats::offered(2 * mib * mib, all)),
              (QStringList{"vfat", "exfat", "ntfs", "ext4"}));
    // FAT stops at 2 TiB. That size is still offered, one byte more drops vfat and keeps the
    // others.
    EXPECT_EQ(ids(LinuxVolumeFormats::offered(2 * mib * mib + 1, all)),
              (QStringList{"exfat", "ntfs", "ext4"}));
    // The predicate is asked by file system id; a refusal removes that entry and leaves the order
    // of the rest.
    EXPECT_EQ(ids(LinuxVolumeFormats::offered(
                  8 * mib, [](const QString& id) { return id != QStringLiteral("ntfs"); })),
              (QStringList{"vfat", "exfat", "ext4"}));
    // The id goes to the program, the name is for display, and their spelling may differ.
    EXPECT_EQ(LinuxVolumeFormats::offered(mib, all).at(1).name, QStringLiteral("exFAT"));
}

TEST(LinuxVolumeFormatsTest, LabelLimitsAtTheirBoundaries) {
    // Each limit is tested at its last valid length and one beyond: 11 for vfat and exfat, 128 for
    // ntfs, 16 for ext4. Empty labels, slashes and control characters are refused, and an unknown
    // id such as xfs accepts no label.
    struct Case {
        const char* id;
        QString label;
        bool valid;
    };
    // Two bytes in UTF-8, which shows that ext4 counts bytes: eight of them fill all 16, and one
    // more "a" makes 17 bytes although the label has only nine characters.
    const QString e = QString::fromUtf8("é");
    const QList<Case> cases{
        {"vfat", QString(11, QLatin1Char('A')), true},
        {"vfat", QString(12, QLatin1Char('A')), false},
        {"exfat", QString(11, QLatin1Char('A')), true},
        {"exfat", QString(12, QLatin1Char('A')), false},
        {"ntfs", QString(128, QLatin1Char('A')), true},
        {"ntfs", QString(129, QLatin1Char('A')), false},
        {"ext4", QString(16, QLatin1Char('A')), true},
        {"ext4", QString(17, QLatin1Char('A')), false},
        {"ext4", e.repeated(8), true},
        {"ext4", e.repeated(8) + QLatin1Char('a'), false},
        {"ext4", QString(), false},
        {"exfat", QStringLiteral("a/b"), false},
        {"exfat", QStringLiteral("a\x01b"), false},
        {"exfat", QStringLiteral("QBTEST"), true},
        {"xfs", QStringLiteral("A"), false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(LinuxVolumeFormats::isValidLabel(QString::fromLatin1(c.id), c.label), c.valid)
            << c.id << " " << c.label.toStdString();
}

} // namespace
} // namespace qb
