#pragma once

#include "core/volumes/VolumeFormatInfo.h"

#include <QHash>
#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>
#include <functional>
#include <optional>

namespace qb {

// One block device of lsblk's JSON answer (--json --bytes --paths), with every parent
// it was listed under: a device-mapper or RAID device appears below each of its members.
struct LsblkDevice {
    QString name;
    QString type;
    QString fsType;
    QString label;
    QString uuid;
    QString partUuid;
    QString ptUuid;
    QString serial;
    std::optional<qint64> size;
    bool readOnly = false;
    bool removable = false;
    bool hotplug = false;
    QString transport;
    QStringList mountPoints;
    QStringList parents;

    bool operator==(const LsblkDevice&) const = default;
};

// A partition the inspection accepted for erasing, with its whole disk.
struct LsblkVolume {
    LsblkDevice partition;
    LsblkDevice disk;

    // Device, disk, file-system UUID, PARTUUID, the disk's serial (else its PTUUID),
    // size, and two empty fields, joined with the unit separator.
    QString identity() const;
};

// Reads lsblk's device tree and decides, without any system call, whether the volume
// mounted at a path may be erased: a writable partition (no LVM, RAID, LUKS or swap
// member) of a writable, external (removable, hotplug, usb, ieee1394 or mmc) disk that
// holds none of "/", "/boot" and "/boot/efi". When "/" cannot be traced to a disk every
// volume is refused, as an unknown boot disk must be.
class LsblkOutput {
public:
    static const QStringList& columns();
    // The device list in lsblk's order, each name once; none for malformed JSON.
    static std::optional<QList<LsblkDevice>> parse(const QString& json);
    // The whole disks beneath the system's own mounts; none when "/" leads to no disk.
    static std::optional<QSet<QString>> bootDisks(const QList<LsblkDevice>& devices);
    static std::optional<LsblkVolume> inspect(const QList<LsblkDevice>& devices, const QString& mountPoint);
    static bool isExternalDisk(const LsblkDevice& disk);
};

// The file systems the Linux formatter offers, in order, with their size and label
// rules: vfat (FAT, 1 MiB to 2 TiB, 11 characters), exfat (11), ntfs (128), ext4 (16
// bytes of UTF-8).
class LinuxVolumeFormats {
public:
    // Those that fit the size and that available(id) accepts.
    static QList<VolumeFormatFileSystem> offered(qint64 sizeBytes,
                                                 const std::function<bool(const QString&)>& available);
    static bool isValidLabel(const QString& fileSystemId, const QString& label);
};

} // namespace qb
