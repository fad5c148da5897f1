/*
 * Provides a real ext4 volume: a 96 MiB file is partitioned, attached to a loop device, formatted
 * and mounted through UDisks2. The work has two lifetimes. One process-wide Daemons object holds
 * the lock and whichever of the bus, udevd and udisksd it had to start, while each fixture holds
 * its own image, disk, partition and mount. setUp() needs the daemons before it touches a device,
 * and tearDown() undoes the device steps in reverse. Short-lived tools run through runTool, and
 * effects that show up later are polled with waitFor.
 */
#include "support/UdisksVolumeFixture.h"

#include "support/PeerProcesses.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QThread>

#include <fcntl.h>
#include <optional>
#include <sys/file.h>
#include <unistd.h>

#ifndef QB_FAKE_LSBLK
#error "QB_FAKE_LSBLK names the stand-in lsblk script"
#endif

namespace qb::test {

namespace {

const QString udisksd = QStringLiteral("/usr/libexec/udisks2/udisksd");
const QString udevd = QStringLiteral("/lib/systemd/systemd-udevd");
const QString systemBusSocket = QStringLiteral("/run/dbus/system_bus_socket");
const QString mediaFolder = QStringLiteral("/media/root");
// Folders udevd and udisksd create; removed again when they were not there before.
const QStringList createdByDaemons{QStringLiteral("/run/udev"), QStringLiteral("/dev/disk"), mediaFolder};

struct Outcome {
    bool ok = false;
    QString output;
};

// Runs one tool to its end and returns its trimmed output with the error text mixed in, so that a
// caller can put it straight into a failure message. ok needs a normal exit with code 0.
Outcome runTool(const QString& program, const QStringList& arguments, int timeoutMs = 60'000,
                const QByteArray& input = {}) {
    QProcess process;
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(program, arguments);
    if (!process.waitForStarted(10'000))
        return {false, program + QStringLiteral(": cannot start")};
    if (!input.isEmpty())
        process.write(input);
    // Gives the tool end of file after the input; one that reads standard input to the end, as
    // sfdisk does here, would otherwise wait until the timeout.
    process.closeWriteChannel();
    if (!process.waitForFinished(timeoutMs)) {
        process.kill();
        process.waitForFinished(5'000);
        return {false, program + QStringLiteral(": no answer within ") + QString::number(timeoutMs / 1000) +
                           QStringLiteral(" s")};
    }
    const QString output = QString::fromLocal8Bit(process.readAll()).trimmed();
    return {process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0, output};
}

// Asks once before looking at the timer, then again after pauses of 100 ms. The limit is checked
// only between calls, so a slow ready() can run past it.
bool waitFor(const std::function<bool()>& ready, int timeoutMs) {
    QElapsedTimer timer;
    timer.start();
    while (!ready()) {
        if (timer.elapsed() > timeoutMs)
            return false;
        QThread::msleep(100);
    }
    return true;
}

// The bus and the daemons outlive one fixture: Qt keeps its first system-bus connection
// for the life of the process, so a second fixture in the same process must find the
// same bus. They are stopped when the process ends, and die with it however it ends;
// the machine-wide lock is held as long.
struct Daemons {
    int lockFd = -1;
    // Declared before the processes, so it is destroyed after them: the private bus's socket and
    // the logs lie in it.
    QTemporaryDir work{QDir::tempPath() + QStringLiteral("/qb-volume-daemons-XXXXXX")};
    QProcess bus;
    QProcess udev;
    QProcess udisks;
    std::optional<QByteArray> savedBusAddress;
    bool busAddressChanged = false;
    QString busAddress;
    QStringList missingBefore;
    bool startedUdev = false;
    bool ready = false;

    bool start(QString* whyNot);
    ~Daemons();
};

// Made on the first call. When that comes from a running test, the path constants above already
// exist and outlive this object, whose destructor still reads them.
Daemons& daemons() {
    static Daemons instance;
    return instance;
}

} // namespace

// disk and partition double as the record of what must be undone: tearDown() skips a device whose
// string is empty. daemonsReady separates a machine that cannot host a volume from a step that
// failed on one that can.
struct UdisksVolumeFixture::State {
    QTemporaryDir work{QDir::tempPath() + QStringLiteral("/qb-volume-XXXXXX")};
    QString disk;
    QString partition;
    QString mountPoint;
    bool daemonsReady = false;
};

// Goes from cheap checks to the lock, then to the bus, udevd and udisksd; the bus comes before
// udisksd, which takes its name on it. Whatever already answers is used as it is, and only the
// missing pieces are started. Each failure writes its reason to whyNot, which must not be null
// here.
bool Daemons::start(QString* whyNot) {
    if (ready)
        return true;
    Daemons& s = *this;
    if (::geteuid() != 0) {
        *whyNot = QStringLiteral("a loop device and udisksd need root");
        return false;
    }
    for (const QString& tool :
         {QStringLiteral("losetup"), QStringLiteral("sfdisk"), QStringLiteral("partx"),
          QStringLiteral("mkfs.ext4"), QStringLiteral("udisksctl"), QStringLiteral("udevadm"),
          QStringLiteral("blkid"), QStringLiteral("findmnt"), QStringLiteral("gdbus"),
          QStringLiteral("lsblk"), QStringLiteral("python3")}) {
        if (QStandardPaths::findExecutable(tool).isEmpty()) {
            *whyNot = tool + QStringLiteral(" is not installed (scripts/install-deps installs it)");
            return false;
        }
    }
    if (!s.work.isValid()) {
        *whyNot = QStringLiteral("no temporary folder");
        return false;
    }
    // Two fixtures would fight over /media/root/QBVOL and each other's daemons.
    if (s.lockFd < 0)
        s.lockFd = ::open("/tmp/quillbarrow-udisks-volume.lock", O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    // LOCK_EX waits without limit while another process holds the lock. Close-on-exec on the
    // descriptor keeps programs started later from inheriting it and holding the lock after this
    // process is gone.
    if (s.lockFd < 0 || ::flock(s.lockFd, LOCK_EX) != 0) {
        *whyNot = QStringLiteral("cannot lock /tmp/quillbarrow-udisks-volume.lock");
        return false;
    }
    if (!runTool(QStringLiteral("losetup"), {QStringLiteral("--find")}).ok ||
        !QFileInfo::exists(QStringLiteral("/dev/loop-control"))) {
        *whyNot = QStringLiteral("no free loop device (the kernel has no loop support here)");
        return false;
    }
    // This has to be noted before a daemon starts, or folders made by our own daemons would look
    // like the machine's and be left behind.
    for (const QString& folder : createdByDaemons) {
        if (!QFileInfo::exists(folder))
            s.missingBefore << folder;
    }

    // The system bus, or a private one with the system bus's type when none runs.
    const QStringList ping{QStringLiteral("call"),          QStringLiteral("--system"),
                           QStringLiteral("--dest"),        QStringLiteral("org.freedesktop.DBus"),
                           QStringLiteral("--object-path"), QStringLiteral("/org/freedesktop/DBus"),
                           QStringLiteral("--method"),      QStringLiteral("org.freedesktop.DBus.GetId")};
    // A socket file can outlive its bus, so a real call has to be answered. When the variable is
    // set, only the bus it names is asked.
    const bool systemBus =
        !qEnvironmentVariableIsEmpty("DBUS_SYSTEM_BUS_ADDRESS")
            ? runTool(QStringLiteral("gdbus"), ping, 10'000).ok
            : QFileInfo::exists(systemBusSocket) && runTool(QStringLiteral("gdbus"), ping, 10'000).ok;
    if (!systemBus) {
        if (QStandardPaths::findExecutable(QStringLiteral("dbus-daemon")).isEmpty()) {
            *whyNot = QStringLiteral("no system bus runs and dbus-daemon is not installed");
            return false;
        }
        const QString socket = s.work.filePath(QStringLiteral("system_bus_socket"));
        QFile config(s.work.filePath(QStringLiteral("bus.conf")));
        if (!config.open(QIODevice::WriteOnly))
            return *whyNot = QStringLiteral("cannot write the bus configuration"), false;
        // Only root's test processes use this bus; every message is allowed.
        config.write(
            QStringLiteral(
                "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
                " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
                "<busconfig>\n  <type>system</type>\n  <listen>unix:path=%1</listen>\n"
                "  <auth>EXTERNAL</auth>\n  <policy context=\"default\">\n"
                "    <allow user=\"root\"/>\n    <allow own=\"*\"/>\n"
                "    <allow send_destination=\"*\" eavesdrop=\"true\"/>\n"
                "    <allow eavesdrop=\"true\"/>\n  </policy>\n</busconfig>\n")
                .arg(socket)
                .toUtf8());
        config.close();
        s.bus.setProgram(QStringLiteral("dbus-daemon"));
        // --nofork keeps the bus a direct child that can be stopped later, and --print-address=1
        // writes its address to standard output, which the loop below reads.
        s.bus.setArguments({QStringLiteral("--config-file=") + config.fileName(), QStringLiteral("--nofork"),
                            QStringLiteral("--print-address=1")});
        s.bus.setStandardErrorFile(s.work.filePath(QStringLiteral("bus.log")));
        peer::confine(s.bus, SIGTERM);
        s.bus.start();
        QByteArray address;
        QElapsedTimer timer;
        timer.start();
        // The address may arrive in pieces, so reads are joined until the newline that ends it;
        // the loop also gives up after 20 s or when the bus exits.
        while (!address.contains('\n') && timer.elapsed() < 20'000 && s.bus.state() != QProcess::NotRunning) {
            s.bus.waitForReadyRead(500);
            address += s.bus.readAllStandardOutput();
        }
        if (!address.contains('\n'))
            return *whyNot = QStringLiteral("dbus-daemon did not start"), false;
        s.busAddress = QString::fromUtf8(address.trimmed());
        s.savedBusAddress = qEnvironmentVariableIsSet("DBUS_SYSTEM_BUS_ADDRESS")
                                ? std::optional(qgetenv("DBUS_SYSTEM_BUS_ADDRESS"))
                                : std::nullopt;
        // Set for the whole process, so that gdbus and udisksctl run from here on, and a Qt
        // system-bus connection opened after this, use the private bus.
        qputenv("DBUS_SYSTEM_BUS_ADDRESS", s.busAddress.toUtf8());
        s.busAddressChanged = true;
    } else {
        s.busAddress = qEnvironmentVariableIsEmpty("DBUS_SYSTEM_BUS_ADDRESS")
                           ? QStringLiteral("unix:path=") + systemBusSocket
                           : qEnvironmentVariable("DBUS_SYSTEM_BUS_ADDRESS");
    }

    const auto udevRunning = [] {
        return runTool(QStringLiteral("udevadm"),
                       {QStringLiteral("control"), QStringLiteral("--ping"), QStringLiteral("--timeout=2")},
                       10'000)
            .ok;
    };
    if (!udevRunning()) {
        if (!QFileInfo(udevd).isExecutable())
            return *whyNot =
                       QStringLiteral("udevd runs nowhere and ") + udevd + QStringLiteral(" is missing"),
                   false;
        s.udev.setProgram(udevd);
        s.udev.setStandardOutputFile(s.work.filePath(QStringLiteral("udevd.log")));
        s.udev.setStandardErrorFile(s.work.filePath(QStringLiteral("udevd.log")), QIODevice::Append);
        peer::confine(s.udev, SIGTERM);
        s.udev.start();
        s.startedUdev = true;
        if (!waitFor(udevRunning, 20'000))
            return *whyNot = QStringLiteral("udevd did not start: ") +
                             peer::readFile(s.work.filePath(QStringLiteral("udevd.log"))),
                   false;
    }

    const QStringList owned{QStringLiteral("call"),
                            QStringLiteral("--system"),
                            QStringLiteral("--dest"),
                            QStringLiteral("org.freedesktop.DBus"),
                            QStringLiteral("--object-path"),
                            QStringLiteral("/org/freedesktop/DBus"),
                            QStringLiteral("--method"),
                            QStringLiteral("org.freedesktop.DBus.NameHasOwner"),
                            QStringLiteral("org.freedesktop.UDisks2")};
    const auto udisksRunning = [&] {
        // The call succeeds whether or not the name is owned, so the printed answer, "(true,)" or
        // "(false,)", decides and not the exit code.
        return runTool(QStringLiteral("gdbus"), owned, 10'000).output.contains(QStringLiteral("true"));
    };
    if (!udisksRunning()) {
        if (!QFileInfo(udisksd).isExecutable())
            return *whyNot = QStringLiteral("udisksd is not installed (") + udisksd + QLatin1Char(')'), false;
        s.udisks.setProgram(udisksd);
        s.udisks.setStandardOutputFile(s.work.filePath(QStringLiteral("udisksd.log")));
        s.udisks.setStandardErrorFile(s.work.filePath(QStringLiteral("udisksd.log")), QIODevice::Append);
        peer::confine(s.udisks, SIGTERM);
        s.udisks.start();
        if (!waitFor(udisksRunning, 40'000))
            return *whyNot = QStringLiteral("udisksd did not take its name on the bus: ") +
                             peer::readFile(s.work.filePath(QStringLiteral("udisksd.log"))),
                   false;
    }

    // Reached only when everything answers, so after a failure the next fixture goes through the
    // checks again.
    ready = true;
    return true;
}

Daemons::~Daemons() {
    Daemons& s = *this;
    // Gives udev up to 30 s to work off its queued events while the daemons that react to them
    // still run.
    if (s.udev.state() != QProcess::NotRunning || s.udisks.state() != QProcess::NotRunning)
        runTool(QStringLiteral("udevadm"), {QStringLiteral("settle"), QStringLiteral("--timeout=30")});
    // Users stop before what they use: udisksd depends on udevd and the bus, so it goes first and
    // the bus last.
    peer::stopConfined(s.udisks);
    peer::stopConfined(s.udev);
    peer::stopConfined(s.bus);
    // What our udevd left (its database, the links of the loop devices) and the folder
    // UDisks2 made for root's mounts; only where they were not there before.
    for (const QString& folder : s.missingBefore) {
        // rmdir removes only an empty folder, so mount points of other volumes below it survive;
        // the udev folders are removed with their contents.
        if (folder == mediaFolder)
            QDir().rmdir(folder);
        else if (s.startedUdev)
            QDir(folder).removeRecursively();
    }
    if (s.busAddressChanged) {
        if (s.savedBusAddress)
            qputenv("DBUS_SYSTEM_BUS_ADDRESS", *s.savedBusAddress);
        else
            qunsetenv("DBUS_SYSTEM_BUS_ADDRESS");
    }
    // Closing the descriptor releases the lock, so it comes after the daemons are stopped and
    // their folders removed; a waiting process goes on from here.
    if (s.lockFd >= 0)
        ::close(s.lockFd);
}

UdisksVolumeFixture::UdisksVolumeFixture() : state_(std::make_unique<State>()) {}

UdisksVolumeFixture::~UdisksVolumeFixture() {
    tearDown();
}

std::unique_ptr<UdisksVolumeFixture> UdisksVolumeFixture::start(QString* whyNot, bool* broken) {
    QString reason;
    std::unique_ptr<UdisksVolumeFixture> fixture(new UdisksVolumeFixture());
    if (!fixture->setUp(&reason)) {
        // Read before reset(), which destroys the state and runs tearDown() on whatever was set
        // up.
        const bool daemonsRan = fixture->state_->daemonsReady;
        fixture.reset();
        if (whyNot)
            *whyNot = reason;
        // False means that the machine lacks something, so a caller can skip; true means that a
        // step failed although the daemons were up.
        if (broken)
            *broken = daemonsRan;
        return nullptr;
    }
    return fixture;
}

bool UdisksVolumeFixture::setUp(QString* whyNot) {
    State& s = *state_;
    if (!daemons().start(whyNot))
        return false;
    if (!s.work.isValid())
        return *whyNot = QStringLiteral("no temporary folder"), false;
    const QString wanted = mediaFolder + QLatin1Char('/') + UdisksVolumeFixture::label();
    // With this folder in use UDisks2 would have to mount elsewhere, and the comparison with
    // mountPoint below would fail. Asking before daemonsReady is set reports an unfit machine
    // rather than a broken step.
    if (runTool(QStringLiteral("findmnt"), {QStringLiteral("-n"), QStringLiteral("--mountpoint"), wanted})
            .ok) {
        *whyNot = QStringLiteral("a volume is already mounted at ") + wanted;
        return false;
    }
    s.daemonsReady = true;

    // The file with its partition table first, then the loop device and its partition.
    const QString image = s.work.filePath(QStringLiteral("volume.img"));
    {
        QFile file(image);
        if (!file.open(QIODevice::WriteOnly) || !file.resize(96LL * 1024 * 1024))
            return *whyNot = QStringLiteral("cannot make the 96 MiB file"), false;
    }
    // With 512-byte sectors, start=2048 puts the partition at 1 MiB; no size is given, so it takes
    // the remaining 95 MiB. Type 83 is Linux.
    Outcome step = runTool(QStringLiteral("sfdisk"), {QStringLiteral("-q"), image}, 60'000,
                           QByteArrayLiteral("label: dos\nstart=2048, type=83\n"));
    if (!step.ok)
        return *whyNot = QStringLiteral("sfdisk: ") + step.output, false;
    step = runTool(QStringLiteral("losetup"), {QStringLiteral("--find"), QStringLiteral("--show"), image});
    if (!step.ok || !step.output.startsWith(QStringLiteral("/dev/loop")))
        return *whyNot = QStringLiteral("losetup: ") + step.output, false;
    // Stored before the next step, so that tearDown() detaches the device even when partx fails.
    s.disk = step.output;
    step = runTool(QStringLiteral("partx"), {QStringLiteral("-a"), s.disk});
    if (!step.ok)
        return *whyNot = QStringLiteral("partx -a: ") + step.output, false;
    s.partition = s.disk + QStringLiteral("p1");
    runTool(QStringLiteral("udevadm"), {QStringLiteral("settle"), QStringLiteral("--timeout=30")});
    // The result of settle is not looked at; the device node itself is what the next steps need,
    // so its presence decides.
    if (!waitFor([&] { return QFileInfo::exists(s.partition); }, 10'000))
        return *whyNot = s.partition + QStringLiteral(" did not appear"), false;
    QString error;
    if (!makeExt4(label(), &error))
        return *whyNot = error, false;
    if (!mount(&error))
        return *whyNot = error, false;
    if (s.mountPoint != wanted)
        return *whyNot = QStringLiteral("UDisks2 mounted the volume at ") + s.mountPoint +
                         QStringLiteral(", not at ") + wanted,
               false;

    // The stand-in lsblk knows the disk and the real lsblk through its own environment. The
    // system's python starts in milliseconds; a version manager's shim takes a second.
    const QString python = QFileInfo(QStringLiteral("/usr/bin/python3")).isExecutable()
                               ? QStringLiteral("/usr/bin/python3")
                               : QStandardPaths::findExecutable(QStringLiteral("python3"));
    const QString standIn = s.work.filePath(QStringLiteral("bin/lsblk"));
    QDir().mkpath(s.work.filePath(QStringLiteral("bin")));
    if (!peer::writeFile(
            standIn, QStringLiteral("#!/bin/sh\nQB_USB_DISK='%1' QB_REAL_LSBLK='%2' exec '%3' '%4' \"$@\"\n")
                         .arg(s.disk, QStandardPaths::findExecutable(QStringLiteral("lsblk")), python,
                              QStringLiteral(QB_FAKE_LSBLK))
                         .toUtf8()) ||
        !QFile::setPermissions(standIn, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner |
                                            QFile::ReadGroup | QFile::ExeGroup | QFile::ReadOther |
                                            QFile::ExeOther))
        return *whyNot = QStringLiteral("cannot write the stand-in lsblk"), false;
    return true;
}

// Undoes the device steps in reverse: unmount, drop the partition, detach the disk. It also runs
// after a setUp() that stopped halfway, and a failing step does not keep the later ones from being
// tried.
void UdisksVolumeFixture::tearDown() {
    State& s = *state_;
    if (!s.partition.isEmpty()) {
        // Only a partition that findmnt reports as mounted is unmounted, and plain umount is the
        // fallback when UDisks2 refuses.
        if (runTool(QStringLiteral("findmnt"),
                    {QStringLiteral("-n"), QStringLiteral("--source"), s.partition})
                .ok &&
            !unmount())
            runTool(QStringLiteral("umount"), {s.partition});
    }
    if (!s.disk.isEmpty()) {
        runTool(QStringLiteral("partx"), {QStringLiteral("-d"), s.disk});
        // A partition still busy for a moment keeps the device from detaching.
        waitFor(
            [&] {
                return runTool(QStringLiteral("losetup"), {QStringLiteral("-d"), s.disk}).ok;
            },
            10'000);
        runTool(QStringLiteral("udevadm"), {QStringLiteral("settle"), QStringLiteral("--timeout=30")});
    }
    if (daemons().missingBefore.contains(mediaFolder))
        QDir().rmdir(mediaFolder);
    // Cleared so that another call finds no device to undo; by then the same loop number may
    // belong to someone else.
    s.disk.clear();
    s.partition.clear();
}

QString UdisksVolumeFixture::disk() const {
    return state_->disk;
}
QString UdisksVolumeFixture::partition() const {
    return state_->partition;
}
QString UdisksVolumeFixture::mountPoint() const {
    return state_->mountPoint;
}
// The folder goes away with the fixture's temporary directory, so the path is of use only while
// the fixture lives.
QString UdisksVolumeFixture::standInDirectory() const {
    return state_->work.filePath(QStringLiteral("bin"));
}
QString UdisksVolumeFixture::busAddress() const {
    return daemons().busAddress;
}

bool UdisksVolumeFixture::mount(QString* error) {
    const Outcome done = runTool(QStringLiteral("udisksctl"),
                                 {QStringLiteral("mount"), QStringLiteral("--no-user-interaction"),
                                  QStringLiteral("--block-device"), state_->partition});
    // "Mounted /dev/loop0p1 at /media/root/QBVOL" (older versions end with a full stop).
    const qsizetype at = done.output.indexOf(QStringLiteral(" at "));
    if (!done.ok || at < 0) {
        if (error)
            *error = QStringLiteral("udisksctl mount: ") + done.output;
        return false;
    }
    // In the line quoted above, at is 20, so mid(24) skips the four characters of " at " and
    // leaves /media/root/QBVOL.
    state_->mountPoint = done.output.mid(at + 4).trimmed();
    if (state_->mountPoint.endsWith(QLatin1Char('.')))
        state_->mountPoint.chop(1);
    return true;
}

// Leaves mountPoint() as it was: the last path stays readable until the next mount() replaces it.
bool UdisksVolumeFixture::unmount(QString* error) {
    const Outcome done = runTool(QStringLiteral("udisksctl"),
                                 {QStringLiteral("unmount"), QStringLiteral("--no-user-interaction"),
                                  QStringLiteral("--block-device"), state_->partition});
    if (!done.ok && error)
        *error = QStringLiteral("udisksctl unmount: ") + done.output;
    return done.ok;
}

// Puts a new file system on the partition and then waits for UDisks2 to report it, because a mount
// asked for earlier could act on what UDisks2 knew before. setUp() therefore calls it ahead of
// mount().
bool UdisksVolumeFixture::makeExt4(const QString& name, QString* error) {
    const Outcome made =
        runTool(QStringLiteral("mkfs.ext4"),
                {QStringLiteral("-q"), QStringLiteral("-F"), QStringLiteral("-L"), name, state_->partition});
    if (!made.ok) {
        if (error)
            *error = QStringLiteral("mkfs.ext4: ") + made.output;
        return false;
    }
    // udev re-reads the partition on this event, and UDisks2 learns the new file system from it.
    runTool(QStringLiteral("udevadm"),
            {QStringLiteral("trigger"), QStringLiteral("--action=change"), state_->partition});
    runTool(QStringLiteral("udevadm"), {QStringLiteral("settle"), QStringLiteral("--timeout=30")});
    // -p probes the partition itself rather than blkid's cache, which could still hold the
    // previous UUID.
    const QString uuid =
        runTool(QStringLiteral("blkid"), {QStringLiteral("-p"), QStringLiteral("-s"), QStringLiteral("UUID"),
                                          QStringLiteral("-o"), QStringLiteral("value"), state_->partition})
            .output;
    // Each mkfs.ext4 run makes up a new UUID, so finding it in UDisks2's answer shows that the new
    // file system is known; the label could be the same as before.
    const bool known = waitFor(
        [&] {
            return runTool(QStringLiteral("udisksctl"),
                           {QStringLiteral("info"), QStringLiteral("--block-device"), state_->partition})
                .output.contains(uuid);
        },
        20'000);
    if (!known && error)
        *error = QStringLiteral("UDisks2 did not learn the new file system of ") + state_->partition;
    return known;
}

// Reads the partition directly, so it shows what is on the disk now and not what udev or UDisks2
// last recorded; error text from blkid comes back in the same string.
QString UdisksVolumeFixture::probe() const {
    return runTool(QStringLiteral("blkid"), {QStringLiteral("-p"), state_->partition}).output;
}

} // namespace qb::test
