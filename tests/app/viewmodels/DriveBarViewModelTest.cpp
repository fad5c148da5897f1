/*
 * Exercises the bar of drive buttons and what feeds it: the drive list read from a mount table,
 * cloud folders, paired computers, size formatting and disk space figures. A scan runs as a task,
 * so the bar tests first cause one by start(), refresh() or a step of the manual scheduler, and
 * then pump events until it ends. Two probes replace the system: one hands out prepared results,
 * the other holds the size check of one mount point. The tests with the held check show that one
 * dead mount delays neither the other drives nor later scans.
 */
#include "app/viewmodels/DriveBarViewModel.h"
#include "PanelTestSupport.h"
#include "app/viewmodels/SystemDriveSource.h"
#include "core/drives/CloudDrives.h"
#include "core/drives/DiskSpaceProbe.h"
#include "core/drives/DriveList.h"
#include "core/loc/ByteUnits.h"
#include "core/mounts/MountInfoProvider.h"
#include "support/LanguageScope.h"

#include <gtest/gtest.h>

#include <QHash>

#include <condition_variable>
#include <future>
#include <mutex>

using namespace std::chrono_literals;

namespace qb {
namespace {

// Makes an entry without a label that is no cloud folder; its sizes stay unknown unless they are
// given.
DriveEntry drive(const QString& path, const QString& name, std::optional<qint64> total = std::nullopt,
                 std::optional<qint64> free = std::nullopt) {
    return DriveEntry{path, QString(), name, total, free, false};
}

// A drive source whose scans finish when the test says so.
class ScriptedDriveSource : public IDriveSource {
public:
    // Handed out from the front, one for each scan. An empty optional is a failed scan, and so is
    // a scan after the list has run out.
    QList<std::optional<QList<DriveEntry>>> results;
    int scans = 0;

    qb::Task<std::optional<QList<DriveEntry>>> scanAsync() override {
        ++scans;
        co_return results.isEmpty() ? std::nullopt : results.takeFirst();
    }
};

// A drive probe whose size check of one mount point hangs, like a network mount whose
// server stopped, until the test lets it answer. It counts the checks per mount point.
// Its state outlives the test: a check still held when an assertion fails keeps it.
class HangingMountProbe {
public:
    explicit HangingMountProbe(QString hungPath) : state_(std::make_shared<State>()) {
        state_->hungPath = std::move(hungPath);
    }
    // Frees a check that is still held, so that its thread can end even when a test stops early.
    ~HangingMountProbe() { answer(); }

    void setMountTable(QByteArray table) {
        std::lock_guard lock(state_->mutex);
        state_->table = std::move(table);
    }
    // The flag is not taken back, so checks made after this call return at once.
    void answer() {
        std::lock_guard lock(state_->mutex);
        state_->answering = true;
        state_->changed.notify_all();
    }
    int checks(const QString& path) const {
        std::lock_guard lock(state_->mutex);
        return state_->checks.value(path);
    }
    // Counts the checks held at this moment, which lets a test wait until they have returned.
    int pending() const {
        std::lock_guard lock(state_->mutex);
        return state_->pending;
    }

    // The functions capture the shared state and not this object, so a probe copied into a scan
    // stays valid after the object is destroyed.
    DriveProbe probe() const {
        DriveProbe probe;
        probe.mountTable = [state = state_] {
            std::lock_guard lock(state->mutex);
            return state->table;
        };
        probe.isDirectory = [](const QString&) { return true; };
        probe.diskUsage = [state = state_](const QString& path) {
            // Waiting needs a unique_lock, which gives the mutex up meanwhile; otherwise the held
            // check would also block the table, the counters and the checks of other mounts.
            std::unique_lock lock(state->mutex);
            ++state->checks[path];
            if (path == state->hungPath) {
                ++state->pending;
                // The predicate covers wake-ups without cause and an answer that was given before
                // the wait began.
                state->changed.wait(lock, [&] { return state->answering; });
                --state->pending;
            }
            return DiskUsage{1000, 10};
        };
        return probe;
    }

private:
    struct State {
        mutable std::mutex mutex;
        std::condition_variable changed;
        QByteArray table;
        QString hungPath;
        QHash<QString, int> checks;
        int pending = 0;
        bool answering = false;
    };
    std::shared_ptr<State> state_;
};

// Lines in the format of mountinfo: the fifth field is the mount point, and the type and the
// source follow the dash.
const QByteArray mountsWithAShare = "22 1 8:1 / / rw - ext4 /dev/sda1 rw\n"
                                    "31 22 8:17 / /media/me/USB rw - vfat /dev/sdb1 rw\n"
                                    "32 22 0:40 / /mnt/share rw - fuse.sshfs me@server: rw\n";
// Must stay below the table it extends, since globals of one source file are initialised in the
// order they are written.
const QByteArray mountsWithACamera =
    mountsWithAShare + "35 22 8:33 / /media/me/CAMERA rw - exfat /dev/sdc1 rw\n";

// The scan on a thread of the test's own, so that one that hung fails the test instead
// of holding it.
std::optional<QList<DriveEntry>> scanWithin(const DriveProbe& probe, std::chrono::seconds limit) {
    // The thread gets its own copy of the probe, because it may still be running after this
    // function has returned.
    auto scan = std::async(std::launch::async, [probe] { return DriveList::enumerateLocal(probe); });
    // On a timeout the future moves to the heap and is left there on purpose, and the caller gets
    // an empty result to fail on.
    if (scan.wait_for(limit) != std::future_status::ready) {
        // The future's destructor would wait for the hung scan.
        new auto(std::move(scan));
        return std::nullopt;
    }
    return scan.get();
}

class DriveBarTest : public ::testing::Test {
protected:
    void SetUp() override { test::ensurePanelModelApplication(); }

    std::shared_ptr<ScriptedDriveSource> source = std::make_shared<ScriptedDriveSource>();
    // Its time moves only through advance(), so a period of five seconds costs the test no
    // waiting.
    std::shared_ptr<test::ManualDelayScheduler> scheduler = std::make_shared<test::ManualDelayScheduler>();
};

// Keeps the order of the buttons, which the tests compare along with the paths.
QStringList pathsOf(const DriveBarViewModel& bar) {
    QStringList paths;
    for (const DriveButtonViewModel* button : bar.drives())
        paths.append(button->path());
    return paths;
}

TEST_F(DriveBarTest, RescansEveryFiveSecondsWhileTheWindowIsActive) {
    DriveBarViewModel bar(source, scheduler);
    bool active = true;
    bar.setIsWindowActive([&] { return active; });
    // One result for start(), one for the first period and one for the period after the window is
    // active again. The period skipped in between must not use one up.
    source->results = {QList<DriveEntry>{drive("/", "/")}, QList<DriveEntry>{drive("/", "/")},
                       QList<DriveEntry>{drive("/", "/"), drive("/media/u/STICK", "STICK")}};
    bar.start();
    // The result is delivered through the event loop, so the buttons are not there until events
    // have been pumped.
    ASSERT_TRUE(test::pumpEventsUntil([&] { return !bar.isScanning(); }));
    EXPECT_EQ(pathsOf(bar), QStringList{"/"});
    EXPECT_EQ(source->scans, 1);

    int changes = 0;
    QObject::connect(&bar, &DriveBarViewModel::drivesChanged, [&] { ++changes; });
    // One millisecond short of the period nothing may happen; the next step reaches exactly five
    // seconds.
    scheduler->advance(4999ms);
    EXPECT_EQ(source->scans, 1);
    scheduler->advance(1ms);
    ASSERT_TRUE(test::pumpEventsUntil([&] { return !bar.isScanning(); }));
    EXPECT_EQ(source->scans, 2);
    EXPECT_EQ(changes, 0) << "the same drives leave the buttons alone";

    active = false;
    // The timer has to go on while the window is inactive, or the next advance would not start a
    // scan.
    scheduler->advance(5s);
    EXPECT_EQ(source->scans, 2) << "an inactive window does not scan";
    active = true;
    scheduler->advance(5s);
    ASSERT_TRUE(test::pumpEventsUntil([&] { return !bar.isScanning(); }));
    EXPECT_EQ(pathsOf(bar), (QStringList{"/", "/media/u/STICK"}));
    EXPECT_EQ(changes, 1);

    bar.stop();
    // Nothing left in the scheduler means that no scan can start after stop().
    EXPECT_EQ(scheduler->pendingCount(), 0u);
}

TEST_F(DriveBarTest, ForcedRefreshScansButABlockingWindowDropsTheResult) {
    DriveBarViewModel bar(source, scheduler);
    bool blocked = true;
    bar.setHasBlockingWindow([&] { return blocked; });
    source->results = {QList<DriveEntry>{drive("/", "/")}, QList<DriveEntry>{drive("/", "/")}};
    // An unforced refresh does not even scan while a window blocks the bar. A forced one does, but
    // its result is thrown away, so the bar stays empty.
    bar.refresh(false);
    EXPECT_EQ(source->scans, 0);
    bar.refresh(true);
    ASSERT_TRUE(test::pumpEventsUntil([&] { return !bar.isScanning(); }));
    EXPECT_EQ(source->scans, 1);
    EXPECT_TRUE(bar.drives().isEmpty());
    blocked = false;
    // The first result was used up by the dropped scan, which is why the source was given two.
    bar.refresh(true);
    ASSERT_TRUE(test::pumpEventsUntil([&] { return !bar.isScanning(); }));
    EXPECT_EQ(pathsOf(bar), QStringList{"/"});
}

TEST_F(DriveBarTest, FailedScanKeepsTheButtons) {
    DriveBarViewModel bar(source, scheduler);
    // The second scan fails. That is not the same as finding no drives, so the button from the
    // first scan must remain.
    source->results = {QList<DriveEntry>{drive("/", "/")}, std::nullopt};
    bar.refresh(true);
    ASSERT_TRUE(test::pumpEventsUntil([&] { return !bar.isScanning(); }));
    bar.refresh(true);
    ASSERT_TRUE(test::pumpEventsUntil([&] { return !bar.isScanning(); }));
    EXPECT_EQ(source->scans, 2);
    EXPECT_EQ(pathsOf(bar), QStringList{"/"});
}

TEST_F(DriveBarTest, PeersFollowTheDisksAndChangeOnlyWhenRenamed) {
    DriveBarViewModel bar(source, scheduler);
    source->results = {QList<DriveEntry>{drive("/", "/")}};
    bar.refresh(true);
    ASSERT_TRUE(test::pumpEventsUntil([&] { return !bar.isScanning(); }));
    // Kept to compare the pointer later: a change of peers must not rebuild the disk buttons.
    DriveButtonViewModel* disk = bar.drives().value(0);

    int changes = 0;
    QObject::connect(&bar, &DriveBarViewModel::drivesChanged, [&] { ++changes; });
    // The list was empty before, so setting an empty one is no change.
    bar.setPeerDrives({});
    EXPECT_EQ(changes, 0);
    bar.setPeerDrives({{QStringLiteral("k1"), QStringLiteral("Laptop")}});
    // The same key and name again must not signal, which is why the number stays at 1.
    bar.setPeerDrives({{QStringLiteral("k1"), QStringLiteral("Laptop")}});
    EXPECT_EQ(changes, 1);
    bar.setPeerDrives({{QStringLiteral("k1"), QStringLiteral("Work laptop")}});
    EXPECT_EQ(changes, 2);
    // A peer comes after the disks, and its path is its key behind the prefix lan:.
    EXPECT_EQ(pathsOf(bar), (QStringList{"/", "lan:k1"}));
    EXPECT_EQ(bar.drives().value(0), disk) << "the disk buttons are kept";
    EXPECT_TRUE(bar.drives().value(1)->isPairedComputer());

    bar.stop();
    bar.setPeerDrives({});
    EXPECT_EQ(changes, 2) << "a stopped bar takes no peer list";
}

TEST_F(DriveBarTest, TooltipsAndAccessibleNames) {
    test::LanguageScope english("en");
    struct Case {
        const char* name;
        DriveEntry drive;
        bool peer;
        const char* tooltip;
        const char* accessibleName;
    };
    // After the sizes the entry's flags are cloud, available and network; the last two may be left
    // out. Free space is shown only if the total is known too, so the system disk with 5 free
    // bytes has no such line. A drive without a name is read out by its path, and one with a label
    // gets the Name line.
    const Case cases[] = {
        {"cloud", DriveEntry{"/home/u/Dropbox", "Dropbox", "Dropbox", std::nullopt, std::nullopt, true},
         false, "Cloud: Dropbox\nPath: /home/u/Dropbox", "Dropbox"},
        {"volume without a name", DriveEntry{"/mnt/x", "", "", 2048, 1024, false}, false,
         "External drive: (no label)\nPath: /mnt/x\nFree: 1.0 KB of 2.0 KB", "/mnt/x"},
        {"the system disk, of unknown size", DriveEntry{"/", "", "/", std::nullopt, 5, false}, false,
         "System drive: /\nPath: /", "/"},
        {"a network mount", DriveEntry{"/mnt/share", "", "share", 2048, 1024, false, true, true}, false,
         "Network drive: share\nPath: /mnt/share\nFree: 1.0 KB of 2.0 KB", "share"},
        {"a network mount that does not answer",
         DriveEntry{"/mnt/share", "", "share", std::nullopt, std::nullopt, false, false, true}, false,
         "Network drive: share\nPath: /mnt/share\nDoes not answer — its server or device may be unavailable",
         "share"},
        {"a disk that does not answer",
         DriveEntry{"/mnt/x", "", "x", std::nullopt, std::nullopt, false, false}, false,
         "External drive: x\nPath: /mnt/x\nDoes not answer — its server or device may be unavailable", "x"},
        {"labelled", DriveEntry{"/media/u/S", "USB", "Stick", 1, 1, false}, false,
         "Name: Stick\nPath: /media/u/S\nFree: 1 B of 1 B", "Stick"},
        {"paired computer", DriveEntry{"lan:k", "Mac", "Mac", std::nullopt, std::nullopt, false}, true,
         "Paired computer: Mac", "Mac"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A key makes the button a paired computer, whatever the entry itself says.
        DriveButtonViewModel button(c.drive,
                                    c.peer ? std::optional<QString>(QStringLiteral("k")) : std::nullopt);
        EXPECT_EQ(button.tooltip(), QString::fromUtf8(c.tooltip));
        EXPECT_EQ(button.accessibleName(), QString::fromUtf8(c.accessibleName));
    }
}

TEST(DriveListTest, FixtureMountTableListsUsbMediaAndNetworkShares) {
    // Mountinfo writes a space in a path as the octal escape \040, which the list must turn back
    // into a space. The table mixes real disks with system mounts, a bind-mounted file, a loop
    // image and a container overlay, which must not be listed.
    const QByteArray mountinfo = "22 1 0:21 / / rw,relatime - overlay overlay rw,lowerdir=/l,upperdir=/u\n"
                                 "23 22 0:22 / /proc rw - proc proc rw\n"
                                 "24 22 0:23 / /sys rw - sysfs sysfs rw\n"
                                 "25 24 0:24 / /sys/fs/cgroup rw - cgroup2 cgroup2 rw\n"
                                 "26 22 0:25 / /dev rw - devtmpfs udev rw\n"
                                 "27 22 0:26 / /run rw - tmpfs tmpfs rw\n"
                                 "28 22 253:1 /etc/hosts /etc/hosts rw - ext4 /dev/vda1 rw\n"
                                 "29 22 8:2 / /boot/efi rw - vfat /dev/sda2 rw\n"
                                 "30 22 8:3 / /home rw - ext4 /dev/sda3 rw\n"
                                 "31 22 8:17 / /media/me/USB\\040STICK rw - vfat /dev/sdb1 rw\n"
                                 "32 22 0:40 / /mnt/share rw - cifs //server/share rw\n"
                                 "33 22 7:0 / /snap/core/1 ro - squashfs /dev/loop0 ro\n"
                                 "34 22 0:41 / /run/user/1000/gvfs rw - fuse.gvfsd-fuse gvfsd-fuse rw\n"
                                 "35 22 8:33 / /run/media/me/CAMERA rw - exfat /dev/sdc1 rw\n"
                                 "36 22 0:42 / /var/lib/docker/overlay2/x/merged rw - overlay overlay rw\n";
    DriveProbe probe;
    probe.mountTable = [&] { return mountinfo; };
    // Only /etc/hosts is no directory. It sits on a real ext4 device, so its type alone would not
    // keep it out.
    probe.isDirectory = [](const QString& path) { return path != QLatin1String("/etc/hosts"); };
    // The root gets a free size of its own, so that a mix-up between mounts would show.
    probe.diskUsage = [](const QString& path) {
        return DiskUsage{1000, path == QLatin1String("/") ? 400 : 10};
    };

    const QList<DriveEntry> drives = DriveList::enumerateLocal(probe);
    QStringList paths;
    for (const DriveEntry& entry : drives)
        paths.append(entry.path);
    // The root comes first and the others follow by name regardless of case: CAMERA, home, share,
    // USB STICK. Sorting by path would give another order.
    EXPECT_EQ(paths,
              (QStringList{"/", "/run/media/me/CAMERA", "/home", "/mnt/share", "/media/me/USB STICK"}));
    EXPECT_EQ(drives[0].freeBytes, 400);
    EXPECT_EQ(drives.last().name, QStringLiteral("USB STICK"));
    EXPECT_TRUE(drives.last().label.isEmpty());
    QStringList network;
    for (const DriveEntry& entry : drives)
        if (entry.isNetwork)
            network.append(entry.path);
    EXPECT_EQ(network, QStringList{QStringLiteral("/mnt/share")}) << "only the cifs share is a network drive";
}

TEST(DriveListTest, ThisMachineListsRootAndNoPseudoFileSystems) {
    // Uses the real mount table, so the test can check only what holds on any Linux machine and
    // not a fixed list.
    const QList<DriveEntry> drives = DriveList::enumerate();
    ASSERT_FALSE(drives.isEmpty());
    EXPECT_EQ(drives[0].path, QStringLiteral("/"));
    EXPECT_TRUE(drives[0].totalBytes.has_value());
    for (const DriveEntry& entry : drives) {
        SCOPED_TRACE(entry.path.toStdString());
        EXPECT_FALSE(entry.path.startsWith(QStringLiteral("/proc")));
        EXPECT_FALSE(entry.path.startsWith(QStringLiteral("/sys")));
        EXPECT_FALSE(entry.path.startsWith(QStringLiteral("/dev")));
        // A cloud folder is an ordinary directory and need not be a mount point, so the mount
        // checks below do not apply to it.
        if (entry.isCloud || entry.path == QLatin1String("/"))
            continue;
        const std::optional<MountInfo> mount = MountInfoProvider::query(entry.path);
        ASSERT_TRUE(mount.has_value());
        // If the path were merely a folder on some mount, the query would name the mount above it,
        // so equality shows that the entry is a mount point itself.
        EXPECT_EQ(mount->mountPoint, entry.path);
        EXPECT_FALSE(DriveList::isPseudoFileSystem(mount->fileSystemType))
            << mount->fileSystemType.toStdString();
    }
}

TEST(DriveListTest, CloudFoldersThatExistInTheHomeDirectory) {
    CloudProbe probe;
    // The slash at the end is deliberate: the joined paths must not contain two in a row.
    probe.home = QStringLiteral("/home/u/");
    // Just two folders exist here, so the other services the list knows must give no entry.
    probe.directoryExists = [](const QString& path) {
        return path == QLatin1String("/home/u/Dropbox") || path == QLatin1String("/home/u/Nextcloud");
    };
    const QList<DriveEntry> drives = CloudDrives::enumerate(probe);
    ASSERT_EQ(drives.size(), 2);
    EXPECT_EQ(drives[0],
              (DriveEntry{"/home/u/Dropbox", "Dropbox", "Dropbox", std::nullopt, std::nullopt, true}));
    EXPECT_EQ(drives[1].path, QStringLiteral("/home/u/Nextcloud"));
}

TEST(DriveListTest, FormatDriveSize) {
    struct Case {
        bool decimal;
        qint64 bytes;
        const char* text;
    };
    // 1023 is the last value written in bytes when counting by 1024. The largest case,
    // 1500000000000000 / 1000^4, gives 1500.0 TB, so there is no unit above TB. A negative size is
    // written in plain bytes.
    const Case cases[] = {
        {false, 0, "0 B"},       {false, 1023, "1023 B"},   {false, 1024, "1.0 KB"},
        {false, 1536, "1.5 KB"}, {true, 1500000, "1.5 MB"}, {true, 1500000000000000LL, "1500.0 TB"},
        {false, -5, "-5 B"},
    };
    test::LanguageScope english("en");
    // The setting is static and would carry over into other tests. The loop uses EXPECT, which
    // goes on after a failure, so the old value is always put back.
    const bool saved = ByteUnits::useDecimal();
    for (const Case& c : cases) {
        ByteUnits::setUseDecimal(c.decimal);
        EXPECT_EQ(DriveList::formatDriveSize(c.bytes), QString::fromUtf8(c.text)) << c.bytes;
    }
    ByteUnits::setUseDecimal(saved);
}

TEST(DiskSpaceInfoTest, PercentAndClamping) {
    // The fields start with total and free, so 1 of 8 is used.
    EXPECT_EQ((DiskSpaceInfo{8, 7, 0}.usedPercent()), 13) << "12.5 rounds up, as df does";
    // A total of zero must give 0 and not a division by zero.
    EXPECT_EQ((DiskSpaceInfo{0, 0, 0}.usedPercent()), 0);
    EXPECT_EQ((DiskSpaceInfo{1000, 1, 0, 0}.usedPercent()), 100) << "99.9 rounds up";
    // 30 of 100 are free, so at most 70 can be reserved although 80 are given, and 100 - 30 - 70
    // leaves nothing used.
    const auto reserved = DiskSpaceProbe::create(100, 30, 0, 80);
    ASSERT_TRUE(reserved.has_value());
    EXPECT_EQ(reserved->reservedBytes, 70) << "no more reserved than is not free";
    EXPECT_EQ(reserved->usedBytes(), 0);
    // More free than there is in total is cut to the total, 100, and the 10 purgeable bytes become
    // 0.
    const auto clamped = DiskSpaceProbe::create(100, 150, 10);
    ASSERT_TRUE(clamped.has_value());
    EXPECT_EQ(clamped->freeBytes, 100);
    EXPECT_EQ(clamped->purgeableBytes, 0);
    EXPECT_EQ(DiskSpaceProbe::create(100, 10, -4)->purgeableBytes, 0);
    // Without a total there is nothing to report, and neither is there for a blank path.
    EXPECT_FALSE(DiskSpaceProbe::create(0, 0, 0).has_value());
    EXPECT_FALSE(DiskSpaceProbe::query(QStringLiteral("  ")).has_value());
}

} // namespace
} // namespace qb

namespace qb {
namespace {

TEST(DriveListTest, AMountThatDoesNotAnswerIsListedUnavailableAndNotAskedAgain) {
    HangingMountProbe mounts(QStringLiteral("/mnt/share"));
    mounts.setMountTable(mountsWithAShare);
    const DriveProbe probe = mounts.probe();

    // The limit is generous for a slow machine; a scan that waits for the held check would reach
    // it, as nothing releases that check yet.
    const std::optional<QList<DriveEntry>> first = scanWithin(probe, 20s);
    ASSERT_TRUE(first.has_value()) << "the scan waited for the mount that does not answer";
    // The share keeps its place and is still known as a network drive, since its type comes from
    // the mount table. Just its sizes are missing, and it is marked unavailable.
    const QList<DriveEntry> expected = {
        DriveEntry{"/", QString(), "/", 1000, 10, false, true},
        DriveEntry{"/mnt/share", QString(), "share", std::nullopt, std::nullopt, false, false, true},
        DriveEntry{"/media/me/USB", QString(), "USB", 1000, 10, false, true},
    };
    EXPECT_EQ(*first, expected);

    // A later scan sees a new drive at once; the mount still being asked is not asked again.
    mounts.setMountTable(mountsWithACamera);
    const std::optional<QList<DriveEntry>> second = scanWithin(probe, 20s);
    ASSERT_TRUE(second.has_value());
    QStringList paths;
    for (const DriveEntry& drive : *second)
        paths.append(drive.path + (drive.isAvailable ? QString() : QStringLiteral(" (unavailable)")));
    EXPECT_EQ(paths, (QStringList{"/", "/media/me/CAMERA", "/mnt/share (unavailable)", "/media/me/USB"}));
    // Two scans asked the root twice but the share once. Asking it each time would leave one more
    // thread hanging with every scan.
    EXPECT_EQ(mounts.checks(QStringLiteral("/mnt/share")), 1);
    EXPECT_EQ(mounts.checks(QStringLiteral("/")), 2);

    // Once it answers, the next scan shows its size again.
    mounts.answer();
    // No check is held any more, but the drive list may not have taken in the answer yet, so the
    // loop below scans until it shows.
    ASSERT_TRUE(test::pumpEventsUntil([&] { return mounts.pending() == 0; }));
    std::optional<QList<DriveEntry>> third;
    ASSERT_TRUE(test::pumpEventsUntil([&] {
        third = scanWithin(probe, 20s);
        // In the order of the second scan the share is at index 2, behind the root and the camera.
        return third && third->size() == 4 && third->at(2).isAvailable;
    }));
    EXPECT_EQ(third->at(2), (DriveEntry{"/mnt/share", QString(), "share", 1000, 10, false, true, true}));
}

TEST_F(DriveBarTest, AHungMountLeavesTheOtherDrivesAndLaterScansGoOn) {
    HangingMountProbe mounts(QStringLiteral("/mnt/share"));
    mounts.setMountTable(mountsWithAShare);
    // Here the bar runs with the real source, and only the probe beneath it is replaced, so the
    // whole path from mount table to button is covered.
    DriveBarViewModel bar(std::make_shared<SystemDriveSource>(mounts.probe()), scheduler);
    bar.start();
    ASSERT_TRUE(test::pumpEventsUntil([&] { return !bar.isScanning(); }, 20000));
    EXPECT_EQ(pathsOf(bar), (QStringList{"/", "/mnt/share", "/media/me/USB"}));
    ASSERT_EQ(bar.drives().size(), 3);
    EXPECT_TRUE(bar.drives()[0]->isAvailable());
    // The share has a button although it did not answer, so the user can see that it is mounted
    // but unavailable.
    EXPECT_FALSE(bar.drives()[1]->isAvailable());
    EXPECT_TRUE(bar.drives()[2]->isAvailable());

    mounts.setMountTable(mountsWithACamera);
    scheduler->advance(DriveBarViewModel::refreshPeriod);
    // Read before any events are pumped: the period must have started a new scan, although the
    // size check from the first one is still held.
    EXPECT_TRUE(bar.isScanning()) << "the hung mount held the periodic scan back";
    ASSERT_TRUE(test::pumpEventsUntil([&] { return !bar.isScanning(); }, 20000));
    EXPECT_EQ(pathsOf(bar), (QStringList{"/", "/media/me/CAMERA", "/mnt/share", "/media/me/USB"}));
    EXPECT_EQ(mounts.checks(QStringLiteral("/mnt/share")), 1);

    // Answering again makes its button available at the next scan.
    mounts.answer();
    ASSERT_TRUE(test::pumpEventsUntil([&] { return mounts.pending() == 0; }));
    ASSERT_TRUE(test::pumpEventsUntil(
        [&] {
            // Time moves on only when no scan is running, so that each period can start one. The
            // first may still come too early to see the answer, hence the repetition.
            if (!bar.isScanning())
                scheduler->advance(DriveBarViewModel::refreshPeriod);
            return bar.drives().size() == 4 && bar.drives()[2]->isAvailable();
        },
        20000));
    bar.stop();
    // A scan the last advance started would go on reading the mount table on the pool
    // while the process ends.
    EXPECT_TRUE(test::pumpEventsUntil([&] { return !bar.isScanning(); }, 20000));
}

} // namespace
} // namespace qb
