/*
 * Tests the macOS formatter against a simulated diskutil. Disks keeps property lists that describe
 * a USB stick and a system disk, and DiskutilRunner answers queries from them, plays back erase
 * output and records the requests. A test usually changes Disks, calls inspect() and checks the
 * answer; the erase tests then pass that answer to format(), which looks at the volume again
 * before it erases. Changing Disks between the two calls therefore acts like swapping the stick
 * while the window is open.
 */
#include "core/volumes/MacOsVolumeFormatter.h"
#include "support/LanguageScope.h"
#include "support/RecordingProcessRunner.h"

#include <gtest/gtest.h>

namespace qb {
namespace {

// A property-list dictionary the test can change key by key before it is written out.
class Dict {
public:
    // Drops an earlier entry first, so a key occurs once and the last value wins; the changed key
    // moves to the end. The value must already be XML, as built by str(), num(), yes(), no() or
    // array(). Returning the object allows chained calls.
    Dict& set(const char* key, const QString& valueXml) {
        values_.removeIf([&](const auto& entry) { return entry.first == QLatin1String(key); });
        values_.append({QString::fromLatin1(key), valueXml});
        return *this;
    }
    // Removing a key that is not there changes nothing, so cases can remove keys without checking.
    Dict& remove(const char* key) {
        values_.removeIf([&](const auto& entry) { return entry.first == QLatin1String(key); });
        return *this;
    }
    // Keys and values are inserted without escaping, so they must not contain bare "<" or "&".
    QString xml() const {
        QString text = QStringLiteral("<dict>");
        for (const auto& [key, value] : values_)
            text += QStringLiteral("<key>") + key + QStringLiteral("</key>") + value;
        return text + QStringLiteral("</dict>");
    }

private:
    // A list of pairs rather than a hash, so the keys are written in a fixed order.
    QList<std::pair<QString, QString>> values_;
};

QString str(const char* text) {
    return QStringLiteral("<string>%1</string>").arg(QString::fromUtf8(text));
}
QString num(qint64 value) {
    return QStringLiteral("<integer>%1</integer>").arg(value);
}
QString yes() {
    return QStringLiteral("<true/>");
}
QString no() {
    return QStringLiteral("<false/>");
}
// The items are complete XML elements already, for example the xml() of a Dict, and are joined
// with nothing between them.
QString array(const QStringList& items) {
    return QStringLiteral("<array>") + items.join(QString()) + QStringLiteral("</array>");
}
QString plist(const QString& body) {
    return QStringLiteral(
               "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST "
               "1.0//EN\" \"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n<plist version=\"1.0\">") +
           body + QStringLiteral("</plist>\n");
}

// Also the MaximumSize of ExFAT below, so the stick fits that file system exactly and the limit
// proves to be inclusive.
constexpr qint64 stickSize = 8'000'000'000;

// diskutil as a USB stick with one MS-DOS partition on disk4 and the system on disk0.
struct Disks {
    // The answer to "info" for the mount point. ParentWholeDisk leads from here to the entry of
    // the whole disk.
    Dict volume = Dict()
                      .set("MountPoint", str("/Volumes/USB"))
                      .set("WholeDisk", no())
                      .set("WritableVolume", yes())
                      .set("DeviceIdentifier", str("disk4s1"))
                      .set("PartitionMapPartition", yes())
                      .set("ParentWholeDisk", str("disk4"))
                      .set("TotalSize", num(stickSize))
                      .set("VolumeName", str("STICK"))
                      .set("VolumeUUID", str("VU"))
                      .set("DiskUUID", str("DU"))
                      .set("FilesystemName", str("MS-DOS FAT32"));
    // The answer for disk4. One of the keys for removable or external media is enough:
    // RemovableMedia says no here and the stick is still accepted. Its size differs from the
    // volume's, so a mix-up would show in the identity.
    Dict disk = Dict()
                    .set("DeviceIdentifier", str("disk4"))
                    .set("WholeDisk", yes())
                    .set("VirtualOrPhysical", str("Physical"))
                    .set("WritableMedia", yes())
                    .set("RemovableMediaOrExternalDevice", yes())
                    .set("RemovableMedia", no())
                    .set("Internal", no())
                    .set("MediaUUID", str("MU"))
                    .set("Size", num(stickSize + 1'000'000));
    // The answer for "/". It names no disk directly: the physical store disk0s2 must be looked up
    // in "others" to arrive at disk0. An empty value makes the query fail.
    std::optional<Dict> boot =
        Dict()
            .set("APFSContainerReference", str("disk3"))
            .set("APFSPhysicalStores", array({Dict().set("APFSPhysicalStore", str("disk0s2")).xml()}));
    QHash<QString, Dict> others{{QStringLiteral("disk0s2"), Dict().set("ParentWholeDisk", str("disk0"))}};
    QString apfsList;
    // Some entries test a filter: FAT12 ends at 32 MB, "Journaled HFS+" has no bundle and "APFS"
    // has a maximum of 0. The order counts, because the offer keeps it.
    QStringList fileSystems{
        Dict()
            .set("Personality", str("MS-DOS FAT32"))
            .set("UserVisibleName", str("MS-DOS (FAT32)"))
            .set("BundlePath", str("/System/msdos.fs"))
            .set("MinimumSize", num(1))
            .set("MaximumSize", num(2'000'000'000'000))
            .xml(),
        Dict()
            .set("Personality", str("MS-DOS FAT12"))
            .set("UserVisibleName", str("MS-DOS (FAT12)"))
            .set("Bundle", str("com.apple.msdos"))
            .set("MinimumSize", num(1))
            .set("MaximumSize", num(32'000'000))
            .xml(),
        Dict()
            .set("Personality", str("ExFAT"))
            .set("UserVisibleName", str("ExFAT"))
            .set("Bundle", str("com.apple.exfat"))
            .set("MinimumSize", num(1))
            .set("MaximumSize", num(stickSize))
            .xml(),
        Dict()
            .set("Personality", str("Journaled HFS+"))
            .set("UserVisibleName", str("Mac OS Extended"))
            .set("MinimumSize", num(1))
            .set("MaximumSize", num(9'000'000'000'000))
            .xml(),
        Dict()
            .set("Personality", str("APFS"))
            .set("UserVisibleName", str("APFS"))
            .set("BundlePath", str("/System/apfs.fs"))
            .set("MinimumSize", num(1))
            .set("MaximumSize", num(0))
            .xml(),
        Dict()
            .set("Personality", str("HFS+"))
            .set("UserVisibleName", str("Mac OS Extended (Journaled)"))
            .set("BundlePath", str("/System/hfs.fs"))
            .set("MinimumSize", num(1))
            .set("MaximumSize", num(9'000'000'000'000))
            .xml(),
    };

    // Turns the stick into APFS volume disk5s1 in container disk5, whose store disk4s2 lies on the
    // stick. It replaces apfsVolume and the list text, so a test must call it before changing
    // either.
    void makeApfs(int stores) {
        volume.set("APFSContainerReference", str("disk5"))
            .set("DeviceIdentifier", str("disk5s1"))
            .set("FilesystemName", str("APFS"))
            .set("APFSContainerSize", num(stickSize))
            .remove("PartitionMapPartition")
            .remove("ParentWholeDisk");
        others.insert(QStringLiteral("disk4s2"), Dict().set("ParentWholeDisk", str("disk4")));
        // The "APFS" entry above is dropped for its maximum of 0, so this one with a usable
        // maximum is what an APFS volume can be offered. Its lower-case id tells the two apart.
        fileSystems << Dict()
                           .set("Personality", str("apfs"))
                           .set("UserVisibleName", str("APFS"))
                           .set("BundlePath", str("/System/apfs.fs"))
                           .set("MinimumSize", num(1))
                           .set("MaximumSize", num(9'000'000'000'000))
                           .xml();
        QStringList storeList;
        // The first store lies on the stick. A second one, disk6s2, spreads the container over
        // another disk.
        for (int i = 0; i < stores; ++i)
            storeList << Dict().set("DeviceIdentifier", str(i == 0 ? "disk4s2" : "disk6s2")).xml();
        // Without a role and unencrypted, the state that is accepted; the refusal cases change one
        // of these.
        apfsVolume =
            Dict().set("DeviceIdentifier", str("disk5s1")).set("Roles", array({})).set("Encryption", no());
        apfsStores = storeList;
        writeApfsList();
    }
    // Writes the current state as text. Later changes to apfsVolume or apfsStores have no effect
    // until this is called again.
    void writeApfsList() {
        apfsList = plist(Dict()
                             .set("Containers", array({Dict()
                                                           .set("ContainerReference", str("disk5"))
                                                           .set("PhysicalStores", array(apfsStores))
                                                           .set("Volumes", array({apfsVolume.xml()}))
                                                           .xml()}))
                             .xml());
    }
    Dict apfsVolume;
    QStringList apfsStores;

    // Picks the answer by the exact arguments. A target that is not described, such as a removed
    // store or "/" without boot data, falls through to exit code 1, as with a disk the tool cannot
    // find.
    ProcessResult answer(const ProcessRequest& request) const {
        const QStringList& a = request.arguments;
        if (a == QStringList{QStringLiteral("apfs"), QStringLiteral("list"), QStringLiteral("-plist")})
            return {0, apfsList, {}, false};
        if (a == QStringList{QStringLiteral("listFilesystems"), QStringLiteral("-plist")})
            return {0, plist(array(fileSystems)), {}, false};
        if (a.size() == 3 && a.at(0) == QStringLiteral("info")) {
            // The arguments are "info", "-plist" and the target, which is a mount point or a
            // device identifier.
            const QString& target = a.at(2);
            if (target == QStringLiteral("/Volumes/USB"))
                return {0, plist(volume.xml()), {}, false};
            if (target == QStringLiteral("disk4"))
                return {0, plist(disk.xml()), {}, false};
            if (target == QStringLiteral("/") && boot)
                return {0, plist(boot->xml()), {}, false};
            if (others.contains(target))
                return {0, plist(others.value(target).xml()), {}, false};
        }
        return {1, {}, QStringLiteral("Could not find disk"), false};
    }
};

// Answers like diskutil and streams erase output the test sets.
class DiskutilRunner : public test::RecordingProcessRunner {
public:
    Disks disks;
    QStringList eraseLines;
    int eraseExit = 0;
    // Runs after the erase request has been recorded and before its first output line, so a test
    // can act in the middle of an erase.
    std::function<void()> duringErase;

    ProcessResult run(const ProcessRequest& request, const CancellationToken& token) override {
        // Called for the recording only; the result that counts comes from Disks.
        RecordingProcessRunner::run(request, token);
        return disks.answer(request);
    }
    int runStreaming(const ProcessRequest& request, const std::function<void(const QString&)>& onLine,
                     const CancellationToken& token) override {
        RecordingProcessRunner::runStreaming(request, onLine, token);
        if (duringErase)
            duringErase();
        // onLine is called without a check, and an empty std::function would throw. The formatter
        // must therefore pass a callable even when its own caller gave no callback, as several
        // tests do.
        for (const auto& line : eraseLines)
            onLine(line);
        return eraseExit;
    }
    // Looks for the verb among all arguments, so it finds both "eraseVolume ..." and "apfs
    // eraseVolume ...".
    bool erased() const {
        for (const auto& request : requests()) {
            if (request.arguments.contains(QStringLiteral("eraseVolume")))
                return true;
        }
        return false;
    }
};

// The name USB differs from the volume name STICK, so a test can tell which of the two is
// reported.
const VolumeTarget usbTarget{QStringLiteral("/Volumes/USB"), QStringLiteral("USB"), VolumeKind::External,
                             QStringLiteral("/dev/disk4s1")};

TEST(MacOsVolumeFormatterTest, AcceptsAUsbMsDosPartition) {
    auto runner = std::make_shared<DiskutilRunner>();
    MacOsVolumeFormatter formatter(runner);
    const auto info = formatter.inspect(usbTarget, {});
    ASSERT_TRUE(info);
    EXPECT_EQ(info->mountPoint, QStringLiteral("/Volumes/USB"));
    EXPECT_EQ(info->name, QStringLiteral("STICK"));
    EXPECT_EQ(info->sizeBytes, stickSize);
    const QChar us(0x1F);
    // Eight fields joined by 0x1F: volume device, whole disk, volume, disk and media UUID, and the
    // volume size. The last two are for APFS and stay empty here, which keeps every field at a
    // fixed position.
    EXPECT_EQ(info->identity,
              QStringList({"disk4s1", "disk4", "VU", "DU", "MU", "8000000000", "", ""}).join(us));
    QStringList ids;
    for (const auto& fs : info->fileSystems)
        ids << fs.id;
    // FAT12 is too small for the stick, HFS+ without a bundle and APFS without a maximum are dropped.
    EXPECT_EQ(ids, (QStringList{"MS-DOS FAT32", "ExFAT", "HFS+"}));
    EXPECT_EQ(info->fileSystems.first().name, QStringLiteral("MS-DOS (FAT32)"));
    QStringList programs;
    // Fixes the sequence of queries: volume, its disk, the system volume, its store, and the file
    // systems last. The APFS list is not requested for a volume that is not APFS, and each query
    // may take 20 seconds.
    for (const auto& request : runner->requests()) {
        EXPECT_EQ(request.fileName, QStringLiteral("diskutil"));
        EXPECT_EQ(request.timeout, std::chrono::milliseconds(20'000));
        programs << request.arguments.join(QLatin1Char(' '));
    }
    EXPECT_EQ(programs, (QStringList{"info -plist /Volumes/USB", "info -plist disk4", "info -plist /",
                                     "info -plist disk0s2", "listFilesystems -plist"}));
}

TEST(MacOsVolumeFormatterTest, RefusedVolumes) {
    // Each case spoils the acceptable stick in one respect and must lead to no result rather than
    // an exception. For the last one, 9,999,999,999,999 bytes exceed the largest maximum of
    // 9,000,000,000,000, so the list of file systems would be empty.
    const QList<std::pair<const char*, std::function<void(Disks&)>>> cases{
        {"internal disk",
         [](Disks& d) {
             d.disk.remove("RemovableMediaOrExternalDevice").remove("RemovableMedia").set("Internal", yes());
         }},
        {"internal key missing",
         [](Disks& d) {
             // Without a sign of removable or external media, a missing Internal key must not be
             // read as "not internal".
             d.disk.set("RemovableMediaOrExternalDevice", no())
                 .set("RemovableMedia", no())
                 .remove("Internal");
         }},
        {"boot disk unknown", [](Disks& d) { d.boot.reset(); }},
        {"boot store unreadable", [](Disks& d) { d.others.remove(QStringLiteral("disk0s2")); }},
        {"boot disk is the stick",
         [](Disks& d) {
             // The system's store now belongs to disk4, so the stick itself carries the running
             // system.
             d.others.insert(QStringLiteral("disk0s2"), Dict().set("ParentWholeDisk", str("disk4")));
         }},
        {"read-only", [](Disks& d) { d.volume.set("WritableVolume", no()); }},
        {"whole disk", [](Disks& d) { d.volume.set("WholeDisk", yes()); }},
        {"optical", [](Disks& d) { d.disk.set("OpticalMediaType", str("CD-ROM")); }},
        {"virtual disk", [](Disks& d) { d.disk.set("VirtualOrPhysical", str("Virtual")); }},
        {"other mount point", [](Disks& d) { d.volume.set("MountPoint", str("/Volumes/USB 1")); }},
        {"no partition map", [](Disks& d) { d.volume.remove("PartitionMapPartition"); }},
        {"bad device", [](Disks& d) { d.volume.set("DeviceIdentifier", str("disk4")); }},
        {"two physical stores", [](Disks& d) { d.makeApfs(2); }},
        {"encrypted",
         [](Disks& d) {
             // The order matters: makeApfs() sets up a volume that would be accepted, then the one
             // change is made, then the list is written again so the formatter can see it.
             d.makeApfs(1);
             d.apfsVolume.set("Encryption", yes());
             d.writeApfsList();
         }},
        {"volume group",
         [](Disks& d) {
             d.makeApfs(1);
             // The group id is part of the answer for the volume itself, so the APFS list need not
             // be written again.
             d.volume.set("APFSVolumeGroupID", str("G"));
         }},
        {"role",
         [](Disks& d) {
             d.makeApfs(1);
             d.apfsVolume.set("Roles", array({str("Data")}));
             d.writeApfsList();
         }},
        {"quota",
         [](Disks& d) {
             d.makeApfs(1);
             // Having a quota is enough for the refusal, whatever its size.
             d.apfsVolume.set("CapacityQuota", num(5));
             d.writeApfsList();
         }},
        {"no file system fits", [](Disks& d) { d.volume.set("TotalSize", num(9'999'999'999'999)); }},
    };
    for (const auto& [name, change] : cases) {
        auto runner = std::make_shared<DiskutilRunner>();
        // The change must come before inspect(), because the runner builds its answers from Disks
        // at each request.
        change(runner->disks);
        MacOsVolumeFormatter formatter(runner);
        EXPECT_EQ(formatter.inspect(usbTarget, {}), std::nullopt) << name;
    }
}

TEST(MacOsVolumeFormatterTest, ApfsVolumeOffersOnlyItsOwnFileSystem) {
    auto runner = std::make_shared<DiskutilRunner>();
    runner->disks.makeApfs(1);
    MacOsVolumeFormatter formatter(runner);
    const auto info = formatter.inspect(usbTarget, {});
    ASSERT_TRUE(info);
    // FAT, ExFAT and HFS+ would fit by size, but an APFS volume shares its container and is only
    // offered APFS.
    ASSERT_EQ(info->fileSystems.size(), 1);
    EXPECT_EQ(info->fileSystems.first().id, QStringLiteral("apfs"));
    // Fields 6 and 7, empty for a plain partition, hold the container and its physical store, so a
    // change in either makes the identity differ.
    const QStringList fields = info->identity.split(QChar(0x1F));
    EXPECT_EQ(fields.value(6), QStringLiteral("disk5"));
    EXPECT_EQ(fields.value(7), QStringLiteral("disk4s2"));
    // APFS has its own form of the command: "apfs eraseVolume", the device from the first identity
    // field, and the label after -name.
    EXPECT_EQ(
        MacOsVolumeFormatter::eraseArguments(info->identity, QStringLiteral("apfs"), QStringLiteral("New")),
        (QStringList{"apfs", "eraseVolume", "disk5s1", "-name", "New"}));
}

TEST(MacOsVolumeFormatterTest, RefusesWithoutRunningTheTool) {
    auto runner = std::make_shared<DiskutilRunner>();
    MacOsVolumeFormatter formatter(runner);
    // A subfolder, a network volume, an optical one and a path without a volume name can be
    // refused from the target alone.
    for (const auto& target :
         {VolumeTarget{QStringLiteral("/Volumes/USB/sub"), QStringLiteral("sub"), VolumeKind::External, {}},
          VolumeTarget{QStringLiteral("/Volumes/USB"), QStringLiteral("USB"), VolumeKind::Network, {}},
          VolumeTarget{QStringLiteral("/Volumes/USB"), QStringLiteral("USB"), VolumeKind::Optical, {}},
          VolumeTarget{QStringLiteral("/Volumes/"), QString(), VolumeKind::External, {}}})
        EXPECT_EQ(formatter.inspect(target, {}), std::nullopt) << target.toString().toStdString();
    // No request at all was recorded, so these refusals cost no process.
    EXPECT_TRUE(runner->requests().isEmpty());
}

TEST(MacOsVolumeFormatterTest, LabelLimits) {
    const QString eleven(11, QLatin1Char('A'));
    const QString twelve(12, QLatin1Char('A'));
    // The id is compared without regard to case here. FAT and ExFAT labels end at 11 characters,
    // the ids in the next loop at 255.
    for (const char* id : {"MS-DOS FAT32", "ms-dos fat16", "ExFAT", "exfat"}) {
        EXPECT_TRUE(MacOsVolumeFormatter::isValidLabel(QString::fromLatin1(id), eleven)) << id;
        EXPECT_FALSE(MacOsVolumeFormatter::isValidLabel(QString::fromLatin1(id), twelve)) << id;
    }
    for (const char* id : {"Journaled HFS+", "APFS"}) {
        EXPECT_TRUE(
            MacOsVolumeFormatter::isValidLabel(QString::fromLatin1(id), QString(255, QLatin1Char('x'))));
        EXPECT_FALSE(
            MacOsVolumeFormatter::isValidLabel(QString::fromLatin1(id), QString(256, QLatin1Char('x'))));
    }
    // An empty label, a slash and a control character are refused; letters beyond ASCII and
    // punctuation pass.
    EXPECT_FALSE(MacOsVolumeFormatter::isValidLabel(QStringLiteral("ExFAT"), QString()));
    EXPECT_FALSE(MacOsVolumeFormatter::isValidLabel(QStringLiteral("ExFAT"), QStringLiteral("a/b")));
    EXPECT_FALSE(MacOsVolumeFormatter::isValidLabel(QStringLiteral("ExFAT"), QStringLiteral("a\tb")));
    EXPECT_TRUE(MacOsVolumeFormatter::isValidLabel(QStringLiteral("ExFAT"), QStringLiteral("Zdjęcia-1!")));
}

// Leaves the allocation unit size unset; a request that sets one is refused, as a later test
// shows.
VolumeFormatRequest requestFor(const VolumeFormatInfo& info, const char* id, const char* label) {
    return VolumeFormatRequest{info, QString::fromLatin1(id), QString::fromUtf8(label), std::nullopt};
}

TEST(MacOsVolumeFormatterTest, ErasesWithTheFreshIdentity) {
    auto runner = std::make_shared<DiskutilRunner>();
    MacOsVolumeFormatter formatter(runner);
    const auto info = formatter.inspect(usbTarget, {});
    ASSERT_TRUE(info);
    runner->eraseLines = {QStringLiteral("Started erase on disk4s1"),
                          QStringLiteral("Finished erase on disk4s1")};
    QStringList reported;
    // The label is trimmed before it is used: the spaces around PHOTOS do not reach the command.
    formatter.format(requestFor(*info, "ExFAT", "  PHOTOS  "), [&](const QString& line) { reported << line; },
                     {});
    EXPECT_EQ(reported, runner->eraseLines);
    // The erase is the last request, after the queries of the second look at the volume.
    const auto last = runner->requests().last();
    EXPECT_EQ(last.fileName, QStringLiteral("diskutil"));
    EXPECT_EQ(last.arguments, (QStringList{"eraseVolume", "ExFAT", "PHOTOS", "disk4s1"}));
    // Unlike the queries, the erase has no time limit, so a slow stick is not cut off halfway.
    EXPECT_EQ(last.timeout, std::nullopt);
}

TEST(MacOsVolumeFormatterTest, RefusedRequestsEraseNothing) {
    // The messages compared below are translated texts, so the language must be fixed for the
    // whole test.
    test::LanguageScope english("en");
    const QString changed = QStringLiteral(
        "The volume or available settings changed after the window opened. Open the menu again.");
    const QString badLabel = QStringLiteral("The volume label is invalid for the selected file system.");
    // Each change is made between inspect() and format(). A different UUID, size or mount point
    // shows up in the second look. The file system id must match the offer exactly: "exfat" is
    // refused for "ExFAT", although the label rules ignore case. A label of three spaces is empty
    // once trimmed.
    const QList<std::tuple<const char*, std::function<void(DiskutilRunner&, VolumeFormatRequest&)>, QString>>
        cases{
            {"new stick in the same place",
             [](DiskutilRunner& r, VolumeFormatRequest&) { r.disks.volume.set("VolumeUUID", str("OTHER")); },
             changed},
            {"resized",
             [](DiskutilRunner& r, VolumeFormatRequest&) {
                 // The UUIDs stay the same; the size alone makes the identity differ.
                 r.disks.volume.set("TotalSize", num(7'000'000'000));
             },
             changed},
            {"gone",
             [](DiskutilRunner& r, VolumeFormatRequest&) { r.disks.volume.set("MountPoint", str("/")); },
             changed},
            {"other case",
             [](DiskutilRunner&, VolumeFormatRequest& q) { q.fileSystemId = QStringLiteral("exfat"); },
             changed},
            {"allocation unit", [](DiskutilRunner&, VolumeFormatRequest& q) { q.allocationUnitSize = 4096; },
             changed},
            {"twelve characters",
             [](DiskutilRunner&, VolumeFormatRequest& q) { q.label = QStringLiteral("ABCDEFGHIJKL"); },
             badLabel},
            {"blank label", [](DiskutilRunner&, VolumeFormatRequest& q) { q.label = QStringLiteral("   "); },
             badLabel},
        };
    for (const auto& [name, change, expected] : cases) {
        auto runner = std::make_shared<DiskutilRunner>();
        MacOsVolumeFormatter formatter(runner);
        const auto info = formatter.inspect(usbTarget, {});
        ASSERT_TRUE(info);
        // Valid as it stands, so a refusal can only come from the change applied next.
        auto request = requestFor(*info, "ExFAT", "PHOTOS");
        change(*runner, request);
        try {
            formatter.format(request, {}, {});
            ADD_FAILURE() << name << ": no error";
        } catch (const VolumeFormatException& error) {
            EXPECT_EQ(error.message(), expected) << name;
        }
        // The error must come before the erase command, not after it.
        EXPECT_FALSE(runner->erased()) << name;
    }
}

TEST(MacOsVolumeFormatterTest, FailureKeepsTheLastThirtyLines) {
    test::LanguageScope english("en");
    auto runner = std::make_shared<DiskutilRunner>();
    MacOsVolumeFormatter formatter(runner);
    const auto info = formatter.inspect(usbTarget, {});
    ASSERT_TRUE(info);
    for (int i = 1; i <= 40; ++i)
        runner->eraseLines << QStringLiteral("line %1").arg(i);
    runner->eraseExit = 1;
    try {
        formatter.format(requestFor(*info, "MS-DOS FAT32", "USB"), {}, {});
        FAIL() << "no error";
    } catch (const VolumeFormatException& error) {
        QStringList expected;
        for (int i = 11; i <= 40; ++i)
            expected << QStringLiteral("line %1").arg(i);
        EXPECT_EQ(error.message(), expected.join(QLatin1Char('\n')));
    }
    // Without output there is nothing to quote, so the message names the exit code instead.
    runner->eraseLines.clear();
    try {
        formatter.format(requestFor(*info, "MS-DOS FAT32", "USB"), {}, {});
        FAIL() << "no error";
    } catch (const VolumeFormatException& error) {
        EXPECT_EQ(error.message(), QStringLiteral("The system tool exited with code 1."));
    }
}

TEST(MacOsVolumeFormatterTest, CancellationCountsOnlyBeforeTheErase) {
    auto runner = std::make_shared<DiskutilRunner>();
    MacOsVolumeFormatter formatter(runner);
    const auto info = formatter.inspect(usbTarget, {});
    ASSERT_TRUE(info);
    CancellationSource before;
    // Cancelled before format() starts, so it throws and no erase is recorded.
    before.cancel();
    EXPECT_THROW(formatter.format(requestFor(*info, "ExFAT", "A"), {}, before.token()), OperationCanceled);
    EXPECT_FALSE(runner->erased());

    CancellationSource during;
    // Cancels once the erase is under way. It then runs to its end and its exit code 0 counts as
    // success, since stopping would leave the volume half written.
    runner->duringErase = [&] { during.cancel(); };
    runner->eraseLines = {QStringLiteral("done")};
    EXPECT_NO_THROW(formatter.format(requestFor(*info, "ExFAT", "A"), {}, during.token()));
    EXPECT_TRUE(runner->erased());
}

TEST(MacOsVolumeFormatterTest, IdentifierRules) {
    // A whole disk is "disk" plus digits; a volume device also needs "s" and a number, so
    // "disk4x11" is neither.
    EXPECT_TRUE(MacOsVolumeFormatter::isWholeDiskIdentifier(QStringLiteral("disk12")));
    EXPECT_FALSE(MacOsVolumeFormatter::isWholeDiskIdentifier(QStringLiteral("disk")));
    EXPECT_FALSE(MacOsVolumeFormatter::isWholeDiskIdentifier(QStringLiteral("disk4s1")));
    EXPECT_TRUE(MacOsVolumeFormatter::isDeviceIdentifier(QStringLiteral("disk4s1")));
    EXPECT_TRUE(MacOsVolumeFormatter::isDeviceIdentifier(QStringLiteral("disk10s2")));
    EXPECT_FALSE(MacOsVolumeFormatter::isDeviceIdentifier(QStringLiteral("disk4")));
    EXPECT_FALSE(MacOsVolumeFormatter::isDeviceIdentifier(QStringLiteral("disk4x11")));
    // Exactly one folder below /Volumes is a volume: neither the bare prefix nor a folder inside
    // the volume will do.
    EXPECT_TRUE(MacOsVolumeFormatter::isDirectVolume(QStringLiteral("/Volumes/USB")));
    EXPECT_FALSE(MacOsVolumeFormatter::isDirectVolume(QStringLiteral("/Volumes/")));
    EXPECT_FALSE(MacOsVolumeFormatter::isDirectVolume(QStringLiteral("/Volumes/USB/sub")));
}

} // namespace
} // namespace qb
