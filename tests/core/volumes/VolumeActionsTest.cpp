/*
 * Checks how a path becomes a VolumeTarget, which actions that target offers and which programs
 * carry them out, on macOS and on Linux. In both, describe looks up the mount and, for a local
 * drive, asks diskutil or lsblk what kind it is; actionsFor turns the kind into actions, and
 * commands gives an ordered list of requests. runFirst then tries that list until one program
 * succeeds. Mount lookup and process runner are passed in, so most tests start no program and can
 * assert on the recorded requests. The last test runs shell scripts through the real runner
 * instead.
 */
#include "core/volumes/VolumeActions.h"
#include "core/platform/SystemProcessRunner.h"
#include "core/volumes/LinuxVolumeActions.h"
#include "core/volumes/MacOsVolumeActions.h"
#include "support/LanguageScope.h"
#include "support/RecordingProcessRunner.h"
#include "support/ScopedEnvironment.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace qb {
namespace {

using test::RecordingProcessRunner;

// Leaves the environment unset and takes the timeout in seconds, so 20 becomes 20000 ms.
ProcessRequest req(const char* program, QStringList arguments, int seconds) {
    return ProcessRequest{QString::fromLatin1(program), std::move(arguments), std::nullopt,
                          std::chrono::milliseconds(seconds * 1000)};
}

TEST(VolumeActionsTest, NormalizeAndSplit) {
    EXPECT_EQ(VolumeActions::normalize(QStringLiteral("/Volumes/USB//")), QStringLiteral("/Volumes/USB"));
    EXPECT_EQ(VolumeActions::normalize(QStringLiteral("/")), QStringLiteral("/"));
    // Stripping the trailing slashes of // leaves nothing, while a lone / is kept as the root.
    EXPECT_EQ(VolumeActions::normalize(QStringLiteral("//")), QString());
    using Split = std::pair<QString, QString>;
    // The pair is parent and last name. Without a slash the parent is empty; directly under the
    // root it is /, not an empty string.
    EXPECT_EQ(VolumeActions::splitUnix(QStringLiteral("USB")), Split(QString(), QStringLiteral("USB")));
    EXPECT_EQ(VolumeActions::splitUnix(QStringLiteral("/Volumes")),
              Split(QStringLiteral("/"), QStringLiteral("Volumes")));
    EXPECT_EQ(VolumeActions::splitUnix(QStringLiteral("/Volumes/USB")),
              Split(QStringLiteral("/Volumes"), QStringLiteral("USB")));
}

TEST(VolumeActionsTest, RunFirstKeepsAFirstMessageWhenTheNextProgramCannotStart) {
    class Runner : public RecordingProcessRunner {
    public:
        ProcessResult run(const ProcessRequest& request, const CancellationToken& token) override {
            // Recorded before the throw, so a program that can't start still counts in requests().
            RecordingProcessRunner::run(request, token);
            if (request.fileName == QStringLiteral("umount"))
                throw ProcessStartException(QStringLiteral("No such file or directory"));
            return ProcessResult{1, QStringLiteral("out\n"), QStringLiteral("  busy  \n"), false};
        }
    } runner;
    try {
        VolumeActions::runFirst(runner, {req("udisksctl", {}, 120), req("umount", {}, 120)},
                                CancellationToken::none());
        FAIL() << "no error";
    } catch (const VolumeActionException& error) {
        // Error output comes before standard output, each trimmed: "  busy  \n" and "out\n" become
        // two lines, busy and out. The later start failure of umount mustn't replace this text,
        // which holds the actual reason.
        EXPECT_EQ(error.message(), QStringLiteral("busy\nout"));
    }
    // A failed exit doesn't end the list; umount was tried as well.
    EXPECT_EQ(runner.requests().size(), 2);
}

TEST(VolumeActionsTest, RunFirstFailureTexts) {
    // The expected texts are Polish, so the language has to be set before runFirst builds its
    // messages.
    test::LanguageScope polish("pl");
    // Per program: an answer, or none when it cannot start.
    struct Case {
        // One entry per program in call order; the length also decides how many programs the case
        // lists.
        QList<std::optional<ProcessResult>> answers;
        QString expected;
    };
    // With no text on either stream, the message falls back to program name and exit code. The
    // timed-out result, with code -1, is worded the same way.
    const ProcessResult silentOne{1, {}, {}, false};
    const ProcessResult timedOut{-1, {}, {}, true};
    const ProcessResult silentTwo{2, {}, {}, false};
    // When nothing could start, the message names the first missing program, so two missing ones
    // still give udisksctl. Once a later program runs and fails, its result takes over: missing
    // udisksctl followed by umount with code 2 gives "umount: kod 2".
    const QList<Case> cases{
        {{silentOne}, QStringLiteral("udisksctl: kod 1")},
        {{timedOut}, QStringLiteral("udisksctl: kod -1")},
        {{std::nullopt}, QStringLiteral("Brak programu udisksctl.")},
        {{std::nullopt, std::nullopt}, QStringLiteral("Brak programu udisksctl.")},
        {{std::nullopt, silentTwo}, QStringLiteral("umount: kod 2")},
    };
    for (const auto& c : cases) {
        RecordingProcessRunner runner;
        int call = 0;
        runner.onRun = [&](const ProcessRequest&, const CancellationToken&) {
            // Hands out the answers one per call, so starting more programs than the case has
            // answers would run past the end of the list.
            const auto answer = c.answers.at(call++);
            if (!answer)
                throw ProcessStartException(QStringLiteral("missing"));
            return *answer;
        };
        QList<ProcessRequest> list{req("udisksctl", {}, 120), req("umount", {}, 120)};
        // One answer leaves udisksctl alone in the list; two keep umount as the fallback.
        list = list.mid(0, c.answers.size());
        try {
            VolumeActions::runFirst(runner, list, CancellationToken::none());
            ADD_FAILURE() << "no error for " << c.expected.toStdString();
        } catch (const VolumeActionException& error) {
            EXPECT_EQ(error.message(), c.expected);
        }
    }
}

TEST(VolumeActionsTest, RunFirstStopsAtTheFirstSuccessAndAnEmptyListFailsWithNoText) {
    RecordingProcessRunner runner;
    // No onRun is set, and the test counts on the runner then reporting success: gio ends the list
    // and eject isn't started.
    VolumeActions::runFirst(runner, {req("gio", {}, 120), req("eject", {}, 120)}, CancellationToken::none());
    ASSERT_EQ(runner.requests().size(), 1);
    EXPECT_EQ(runner.requests().first().fileName, QStringLiteral("gio"));
    // An empty list counts as a failure, because no program succeeded. There is no program to name
    // either, hence the empty message.
    try {
        VolumeActions::runFirst(runner, {}, CancellationToken::none());
        FAIL() << "no error";
    } catch (const VolumeActionException& error) {
        EXPECT_TRUE(error.message().isEmpty());
    }
}

// --- macOS ---------------------------------------------------------------------------------------

MountInfo mountAt(const QString& point, const char* type, const char* source) {
    return MountInfo{point, QString::fromLatin1(type), QString::fromLatin1(source)};
}

TEST(MacOsVolumeActionsTest, DescribesOnlyDirectVolumeMountPoints) {
    auto runner = std::make_shared<RecordingProcessRunner>();
    // This answer has no optical key, so the local volume below comes out as External.
    runner->onRun = [](const ProcessRequest&, const CancellationToken&) {
        return ProcessResult{
            0, QStringLiteral("<plist><dict><key>WholeDisk</key><false/></dict></plist>"), {}, false};
    };
    // Like a real lookup, this returns the mount that holds a path: /Volumes/USB/Photos yields the
    // mount at /Volumes/USB. Comparing the returned point with the path asked for is what tells a
    // mount point from a folder inside it. /Volumes/Plain shows a folder under /Volumes that lies
    // on the root file system.
    MacOsVolumeActions actions(runner, [](const QString& path) -> std::optional<MountInfo> {
        if (path.startsWith(QStringLiteral("/Volumes/USB")))
            return mountAt(QStringLiteral("/Volumes/USB"), "msdos", "/dev/disk4s1");
        if (path.startsWith(QStringLiteral("/Volumes/Share")))
            return mountAt(QStringLiteral("/Volumes/Share"), "smbfs", "//me@server/share");
        if (path.startsWith(QStringLiteral("/Volumes/Plain")))
            return mountAt(QStringLiteral("/"), "apfs", "/dev/disk1s1");
        return std::nullopt;
    });
    const VolumeTarget usb{QStringLiteral("/Volumes/USB"), QStringLiteral("USB"), VolumeKind::External,
                           QStringLiteral("/dev/disk4s1")};
    // The trailing slash is gone from the target's mount point, so both spellings describe equal
    // targets.
    EXPECT_EQ(actions.describe(QStringLiteral("/Volumes/USB/"), {}), usb);
    EXPECT_EQ(actions.describe(QStringLiteral("/Volumes/USB"), {}), usb);
    // Two describes make two diskutil calls: the answer isn't kept from one to the next.
    ASSERT_EQ(runner->requests().size(), 2);
    EXPECT_EQ(runner->requests().first(),
              req("diskutil",
                  {QStringLiteral("info"), QStringLiteral("-plist"), QStringLiteral("/Volumes/USB")}, 20));
    // In turn: a folder inside a mount, a path in the wrong case, the parent of the mounts, and an
    // ordinary folder whose mount is /.
    for (const char* path : {"/Volumes/USB/Photos", "/volumes/USB", "/Volumes", "/Volumes/Plain"})
        EXPECT_EQ(actions.describe(QString::fromLatin1(path), {}), std::nullopt) << path;

    const auto share = actions.describe(QStringLiteral("/Volumes/Share"), {});
    ASSERT_TRUE(share);
    EXPECT_EQ(share->kind, VolumeKind::Network);
    // Still two. Neither the refused paths nor the share started diskutil; the mount data alone
    // settles that a share is Network.
    EXPECT_EQ(runner->requests().size(), 2);
    EXPECT_EQ(actions.actionsFor(*share), QList<VolumeAction>{VolumeAction::Unmount});
    // The order matters, as runFirst stops at the first success: umount runs when diskutil has
    // failed. The local volume in the next test gets no such fallback.
    EXPECT_EQ(actions.commands(*share, VolumeAction::Unmount),
              (QList<ProcessRequest>{
                  req("diskutil", {QStringLiteral("unmount"), QStringLiteral("/Volumes/Share")}, 120),
                  req("umount", {QStringLiteral("/Volumes/Share")}, 120)}));
}

TEST(MacOsVolumeActionsTest, OpticalDiscsAndCommands) {
    auto runner = std::make_shared<RecordingProcessRunner>();
    runner->onRun = [](const ProcessRequest&, const CancellationToken&) {
        return ProcessResult{
            0, QStringLiteral("<dict><key>OpticalMediaType</key><string>CD-ROM</string></dict>"), {}, false};
    };
    MacOsVolumeActions actions(runner,
                               [](const QString& path) { return mountAt(path, "cd9660", "/dev/disk5"); });
    const auto disc = actions.describe(QStringLiteral("/Volumes/DISC"), {});
    ASSERT_TRUE(disc);
    EXPECT_EQ(disc->kind, VolumeKind::Optical);
    EXPECT_EQ(actions.actionsFor(*disc), QList<VolumeAction>{VolumeAction::EjectDisc});
    // Path and device stay the same and just the kind changes, so the different action list below
    // comes from the kind alone.
    VolumeTarget usb = *disc;
    usb.kind = VolumeKind::External;
    EXPECT_EQ(actions.actionsFor(usb),
              (QList<VolumeAction>{VolumeAction::Unmount, VolumeAction::EjectDrive}));
    // Ejecting a drive and ejecting a disc come down to the same single command on macOS.
    const auto eject = QList<ProcessRequest>{
        req("diskutil", {QStringLiteral("eject"), QStringLiteral("/Volumes/DISC")}, 120)};
    EXPECT_EQ(actions.commands(usb, VolumeAction::EjectDrive), eject);
    EXPECT_EQ(actions.commands(*disc, VolumeAction::EjectDisc), eject);
    EXPECT_EQ(actions.commands(usb, VolumeAction::Unmount),
              QList<ProcessRequest>{
                  req("diskutil", {QStringLiteral("unmount"), QStringLiteral("/Volumes/DISC")}, 120)});
    // isOptical looks for the key element in the raw text: a stray leading x does no harm, but the
    // name must match in case.
    EXPECT_FALSE(MacOsVolumeActions::isOptical(QStringLiteral("<key>opticalmediatype</key>")));
    EXPECT_TRUE(MacOsVolumeActions::isOptical(QStringLiteral("x<key>OpticalDeviceType</key>")));
}

// --- Linux ---------------------------------------------------------------------------------------

DriveProbe everyDirectory() {
    // Lets paths such as /media/ann/USB pass the directory check though they needn't exist on the
    // machine running the tests.
    DriveProbe probe;
    probe.isDirectory = [](const QString&) { return true; };
    return probe;
}

// Finds the mount that holds a path by its prefix. The last return is the fallback: /home/ann,
// /media/ann and the empty path all land on the root file system, whose mount point differs from
// the path asked for.
std::optional<MountInfo> linuxMounts(const QString& path) {
    if (path.startsWith(QStringLiteral("/media/ann/USB")))
        return mountAt(QStringLiteral("/media/ann/USB"), "vfat", "/dev/sdb1");
    if (path.startsWith(QStringLiteral("/media/ann/DISC")))
        return mountAt(QStringLiteral("/media/ann/DISC"), "iso9660", "/dev/sr0");
    if (path.startsWith(QStringLiteral("/mnt/share")))
        return mountAt(QStringLiteral("/mnt/share"), "cifs", "//server/share");
    if (path.startsWith(QStringLiteral("/proc")))
        return mountAt(QStringLiteral("/proc"), "proc", "proc");
    return mountAt(QStringLiteral("/"), "ext4", "/dev/vda1");
}

// lsblk's answers as util-linux 2.38 gives them for --json --paths --inverse --output
// NAME,TYPE,RM,HOTPLUG,TRAN and one device: the device, then what it lies on.
const char* const usbStickPartition = R"({"blockdevices": [{"name": "/dev/sdb1", "type": "part", "rm": true,
    "hotplug": true, "tran": null, "children": [{"name": "/dev/sdb", "type": "disk", "rm": true,
    "hotplug": true, "tran": "usb"}]}]})";
// There are no children, so the type has to be read from the top entry itself. With hotplug false
// and tran sata, it is type rom that marks the disc.
const char* const opticalDisc = R"({"blockdevices": [{"name": "/dev/sr0", "type": "rom", "rm": true,
    "hotplug": false, "tran": "sata"}]})";

// The device has to stay last: the runner in the next test picks its answer by the last argument.
QStringList lsblkArguments(const char* device) {
    return {QStringLiteral("--json"),
            QStringLiteral("--paths"),
            QStringLiteral("--inverse"),
            QStringLiteral("--output"),
            QStringLiteral("NAME,TYPE,RM,HOTPLUG,TRAN"),
            QString::fromLatin1(device)};
}

TEST(LinuxVolumeActionsTest, DescribesOnlyTheMountPointsOfDrives) {
    auto runner = std::make_shared<RecordingProcessRunner>();
    runner->onRun = [](const ProcessRequest& request, const CancellationToken&) {
        const bool disc = request.arguments.last() == QStringLiteral("/dev/sr0");
        return ProcessResult{0, QString::fromUtf8(disc ? opticalDisc : usbStickPartition), {}, false};
    };
    LinuxVolumeActions actions(runner, linuxMounts, everyDirectory());
    // These cover a folder inside a mount, the root itself, folders on the root file system, a
    // kernel file system and an empty path.
    for (const char* path : {"/media/ann/USB/Photos", "/", "/home/ann", "/proc", "", "/media/ann"})
        EXPECT_EQ(actions.describe(QString::fromLatin1(path), {}), std::nullopt) << path;
    // The refusals above are decided before lsblk is started, so asking about an ordinary folder
    // costs no process.
    EXPECT_TRUE(runner->requests().isEmpty());

    const auto share = actions.describe(QStringLiteral("/mnt/share/"), {});
    ASSERT_TRUE(share);
    // The name is the last part of the normalized path, and the mount's source is kept as the
    // device even though it's a share and not a block device.
    EXPECT_EQ(*share, (VolumeTarget{QStringLiteral("/mnt/share"), QStringLiteral("share"),
                                    VolumeKind::Network, QStringLiteral("//server/share")}));
    EXPECT_TRUE(runner->requests().isEmpty());

    const auto usb = actions.describe(QStringLiteral("/media/ann/USB"), {});
    ASSERT_TRUE(usb);
    EXPECT_EQ(*usb, (VolumeTarget{QStringLiteral("/media/ann/USB"), QStringLiteral("USB"),
                                  VolumeKind::External, QStringLiteral("/dev/sdb1")}));
    // lsblk is asked about the mount's source device, not the mount point. It gets 20 seconds,
    // while the commands that unmount or eject get 120.
    EXPECT_EQ(runner->requests().last(), req("lsblk", lsblkArguments("/dev/sdb1"), 20));
    const auto disc = actions.describe(QStringLiteral("/media/ann/DISC"), {});
    ASSERT_TRUE(disc);
    EXPECT_EQ(disc->kind, VolumeKind::Optical);
    EXPECT_EQ(actions.actionsFor(*disc), QList<VolumeAction>{VolumeAction::EjectDisc});
}

// Ejecting powers off the whole drive: only a drive that leaves the machine gets it.
TEST(LinuxVolumeActionsTest, EjectIsOfferedOnlyForRemovableHotplugUsbAndCardReaderDisks) {
    struct Case {
        // Printed with a failed check, since all cases go through the same assertions.
        const char* what;
        int exitCode;
        const char* answer;
        // Fixed is also the outcome when lsblk can't vouch for the drive: it fails with exit code
        // 32 and no output, or the chain ends in a loop device.
        VolumeKind kind;
    };
    const QList<VolumeAction> unmountOnly{VolumeAction::Unmount};
    // Because of --inverse, children are what a device lies on, and the disk sits at the bottom. A
    // partition's own tran is null or empty, so the chain must be followed: luks-1 leads to sdc1
    // and then to sdc, whose tran usb makes it External. The flags may be booleans or the text
    // "1". With the RAID the chain forks to a SATA and a USB disk, and the one internal disk is
    // enough for Fixed.
    const QList<Case> cases{
        {"a USB stick's partition", 0, usbStickPartition, VolumeKind::External},
        {"a USB stick without a partition table", 0,
         R"({"blockdevices": [{"name": "/dev/sdb", "type": "disk", "rm": false, "hotplug": true,
             "tran": "usb"}]})",
         VolumeKind::External},
        {"a card in a card reader", 0,
         R"({"blockdevices": [{"name": "/dev/mmcblk0p1", "type": "part", "rm": false, "hotplug": false,
             "tran": null, "children": [{"name": "/dev/mmcblk0", "type": "disk", "rm": false,
             "hotplug": false, "tran": "mmc"}]}]})",
         VolumeKind::External},
        {"an encrypted USB disk", 0,
         R"({"blockdevices": [{"name": "/dev/mapper/luks-1", "type": "crypt", "rm": false,
             "hotplug": false, "tran": null, "children": [{"name": "/dev/sdc1", "type": "part",
             "rm": false, "hotplug": true, "tran": null, "children": [{"name": "/dev/sdc",
             "type": "disk", "rm": false, "hotplug": true, "tran": "usb"}]}]}]})",
         VolumeKind::External},
        {"a removable disk as older lsblk writes its flags", 0,
         R"({"blockdevices": [{"name": "/dev/sdd1", "type": "part", "rm": "1", "hotplug": "1",
             "tran": "", "children": [{"name": "/dev/sdd", "type": "disk", "rm": "1", "hotplug": "1",
             "tran": "scsi"}]}]})",
         VolumeKind::External},
        {"a separate /data on the internal SATA disk", 0,
         R"({"blockdevices": [{"name": "/dev/sda3", "type": "part", "rm": false, "hotplug": false,
             "tran": null, "children": [{"name": "/dev/sda", "type": "disk", "rm": false,
             "hotplug": false, "tran": "sata"}]}]})",
         VolumeKind::Fixed},
        {"a partition of the internal NVMe disk", 0,
         R"({"blockdevices": [{"name": "/dev/nvme0n1p2", "type": "part", "rm": false, "hotplug": false,
             "tran": null, "children": [{"name": "/dev/nvme0n1", "type": "disk", "rm": false,
             "hotplug": false, "tran": "nvme"}]}]})",
         VolumeKind::Fixed},
        {"a RAID over an internal and a USB disk", 0,
         R"({"blockdevices": [{"name": "/dev/md0", "type": "raid1", "rm": false, "hotplug": false,
             "tran": null, "children": [{"name": "/dev/sda1", "type": "part", "rm": false,
             "hotplug": false, "tran": null, "children": [{"name": "/dev/sda", "type": "disk",
             "rm": false, "hotplug": false, "tran": "sata"}]}, {"name": "/dev/sdb1", "type": "part",
             "rm": true, "hotplug": true, "tran": null, "children": [{"name": "/dev/sdb",
             "type": "disk", "rm": true, "hotplug": true, "tran": "usb"}]}]}]})",
         VolumeKind::Fixed},
        {"a loop device", 0,
         R"({"blockdevices": [{"name": "/dev/loop3", "type": "loop", "rm": false, "hotplug": false,
             "tran": null}]})",
         VolumeKind::Fixed},
        {"a loop device's partition", 0,
         R"({"blockdevices": [{"name": "/dev/loop3p1", "type": "part", "rm": false, "hotplug": false,
             "tran": null, "children": [{"name": "/dev/loop3", "type": "loop", "rm": false,
             "hotplug": false, "tran": null}]}]})",
         VolumeKind::Fixed},
        {"a device lsblk does not know", 32, "", VolumeKind::Fixed},
        {"an optical disc", 0, opticalDisc, VolumeKind::Optical},
    };
    for (const Case& c : cases) {
        auto runner = std::make_shared<RecordingProcessRunner>();
        runner->onRun = [&](const ProcessRequest&, const CancellationToken&) {
            return ProcessResult{c.exitCode, QString::fromUtf8(c.answer), {}, false};
        };
        // Path, file system type and source are the same for each case, even for the optical disc,
        // so the kind can come from nothing but the lsblk answer and its exit code.
        LinuxVolumeActions actions(
            runner,
            [](const QString& path) { return mountAt(VolumeActions::normalize(path), "ext4", "/dev/sdx1"); },
            everyDirectory());
        const auto target = actions.describe(QStringLiteral("/data"), {});
        ASSERT_TRUE(target) << c.what;
        EXPECT_EQ(target->kind, c.kind) << c.what;
        const QList<VolumeAction> offered = actions.actionsFor(*target);
        // Checked in both directions: External must offer EjectDrive, and the Fixed and Optical
        // cases must not.
        EXPECT_EQ(offered.contains(VolumeAction::EjectDrive), c.kind == VolumeKind::External) << c.what;
        // A fixed volume keeps Unmount, since unmounting /data leaves the disk under it running.
        if (c.kind == VolumeKind::Fixed)
            EXPECT_EQ(offered, unmountOnly) << c.what;
    }
}

TEST(LinuxVolumeActionsTest, CommandTable) {
    LinuxVolumeActions actions(std::make_shared<RecordingProcessRunner>(), linuxMounts, everyDirectory());
    const VolumeTarget usb{QStringLiteral("/media/ann/USB"), QStringLiteral("USB"), VolumeKind::External,
                           QStringLiteral("/dev/sdb1")};
    const VolumeTarget share{QStringLiteral("/mnt/share"), QStringLiteral("share"), VolumeKind::Network,
                             QStringLiteral("//server/share")};
    // Keeps the USB path and device, so that the Unmount check below shows the kind makes no
    // difference to those commands.
    VolumeTarget disc = usb;
    disc.kind = VolumeKind::Optical;
    const QString usbPoint = usb.mountPoint;
    // A share has no block device to give to udisksctl, so umount goes first. fusermount3 -u is
    // the fallback and works on FUSE mounts.
    EXPECT_EQ(actions.commands(share, VolumeAction::Unmount),
              (QList<ProcessRequest>{req("umount", {share.mountPoint}, 120),
                                     req("fusermount3", {QStringLiteral("-u"), share.mountPoint}, 120)}));
    // udisksctl takes the device and umount takes the mount point, so a target needs both fields
    // filled in.
    for (const auto& target : {usb, disc})
        EXPECT_EQ(actions.commands(target, VolumeAction::Unmount),
                  (QList<ProcessRequest>{req("udisksctl",
                                             {QStringLiteral("unmount"), QStringLiteral("--block-device"),
                                              QStringLiteral("/dev/sdb1")},
                                             120),
                                         req("umount", {usbPoint}, 120)}));
    // Both eject actions give the same list, and both programs in it take the mount point, not the
    // device.
    for (auto action : {VolumeAction::EjectDisc, VolumeAction::EjectDrive})
        EXPECT_EQ(
            actions.commands(usb, action),
            (QList<ProcessRequest>{req("gio", {QStringLiteral("mount"), QStringLiteral("-e"), usbPoint}, 120),
                                   req("eject", {usbPoint}, 120)}));
    for (const auto& request : actions.commands(usb, VolumeAction::Unmount))
        EXPECT_FALSE(request.environment);
}

// Stand-in programs on PATH, run by the real process runner.
TEST(LinuxVolumeActionsTest, StandInProgramsOnPath) {
    QTemporaryDir bin;
    ASSERT_TRUE(bin.isValid());
    const auto writeScript = [&](const char* name, const QByteArray& body) {
        QFile file(bin.filePath(QString::fromLatin1(name)));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        // The shell is named by its full path, and the scripts use just echo and exit, which are
        // shell built-ins. They therefore still run once PATH holds nothing but this directory.
        file.write("#!/bin/sh\n" + body);
        // Closed before it is run: Linux refuses to execute a file that is still open for writing.
        file.close();
        // A newly created file has no execute permission, so without this the runner couldn't
        // start it.
        file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    };
    // Name and type are enough for a disc; the flags and tran are left out of this answer.
    writeScript("lsblk", "echo '{\"blockdevices\": [{\"name\": \"/dev/sr0\", \"type\": \"rom\"}]}'\n");
    writeScript("udisksctl", "echo 'Error unmounting /dev/sr0: target is busy' >&2\nexit 1\n");
    // PATH becomes the script directory alone, which keeps the machine's own lsblk, udisksctl and
    // umount out of the test. It has to be set before describe starts lsblk.
    test::ScopedEnvironment path("PATH", bin.path().toUtf8());
    auto runner = std::make_shared<SystemProcessRunner>();
    LinuxVolumeActions actions(runner, linuxMounts, everyDirectory());
    const auto disc = actions.describe(QStringLiteral("/media/ann/DISC"), {});
    ASSERT_TRUE(disc);
    EXPECT_EQ(disc->kind, VolumeKind::Optical);
    try {
        // umount is missing from this PATH: udisksctl's message stays.
        VolumeActions::runFirst(*runner, actions.commands(*disc, VolumeAction::Unmount), {});
        FAIL() << "no error";
    } catch (const VolumeActionException& error) {
        // The line break that echo adds is trimmed from the message.
        EXPECT_EQ(error.message(), QStringLiteral("Error unmounting /dev/sr0: target is busy"));
    }
}

} // namespace
} // namespace qb
