#pragma once

#include <QString>
#include <QStringList>

#include <memory>

namespace qb::test {

// A volume as a desktop sees a USB stick: a loop device made from a 96 MiB file holding
// one partition, formatted ext4 with the label "QBVOL" and mounted by UDisks2 at
// /media/root/QBVOL. It needs root: the system bus, udevd and udisksd are started when
// they are not running (a private bus then, whose address goes into this process's
// DBUS_SYSTEM_BUS_ADDRESS), and only what was started is stopped again; every daemon
// runs in its own process group and dies with this process. One fixture at a time on
// the machine: a second one waits for the first to end. Everything is undone when the
// fixture ends: the volume unmounted, the partition and loop device detached, the file
// removed.
class UdisksVolumeFixture {
public:
    // The mounted volume, or none with the reason in whyNot: no root, no loop devices, no
    // udisksd, a tool missing, a volume already at the mount point, a daemon that would
    // not start. broken is set when the daemons ran and making the volume itself failed,
    // which a test reports as a failure rather than a skip.
    static std::unique_ptr<UdisksVolumeFixture> start(QString* whyNot, bool* broken = nullptr);
    ~UdisksVolumeFixture();
    UdisksVolumeFixture(const UdisksVolumeFixture&) = delete;
    UdisksVolumeFixture& operator=(const UdisksVolumeFixture&) = delete;

    static QString label() { return QStringLiteral("QBVOL"); }
    // "/dev/loopN" and "/dev/loopNp1".
    QString disk() const;
    QString partition() const;
    // Where UDisks2 mounted the partition: /media/root/QBVOL.
    QString mountPoint() const;
    // A folder holding a stand-in lsblk that shows the loop disk as a USB disk; put it
    // first on PATH for the formatter to accept the volume.
    QString standInDirectory() const;
    // The system bus the daemons answer on.
    QString busAddress() const;

    // udisksctl mount and unmount of the partition; false with the tool's output in error.
    bool mount(QString* error = nullptr);
    bool unmount(QString* error = nullptr);
    // A new ext4 on the unmounted partition, announced to udev and UDisks2.
    bool makeExt4(const QString& label, QString* error = nullptr);
    // `blkid -p` of the partition, read straight from the device.
    QString probe() const;

private:
    UdisksVolumeFixture();
    bool setUp(QString* whyNot);
    void tearDown();
    struct State;
    std::unique_ptr<State> state_;
};

} // namespace qb::test
