/*
 * Flattens lsblk's JSON tree into a device list and answers from it which mounted partition may be
 * erased, and with which file systems and labels. parse() has to come first: it lower-cases types
 * and transports and records parents by name, and the later checks compare against exactly that
 * form. inspect() then walks from mount point to partition to disk and asks bootDisks() whether
 * that disk carries the system. Each doubt on the way ends in a refusal.
 */
#include "core/volumes/LsblkOutput.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <cmath>

namespace qb {

namespace {

// lsblk writes null for a column without a value; that and a missing key both become an empty
// string.
QString textOf(const QJsonObject& object, const QString& key) {
    const QJsonValue value = object.value(key);
    return value.isString() ? value.toString() : QString();
}

// util-linux 2.38 writes true/false; older releases wrote "0"/"1".
bool flagOf(const QJsonObject& object, const QString& key) {
    const QJsonValue value = object.value(key);
    if (value.isBool())
        return value.toBool();
    if (value.isString())
        return value.toString().trimmed() == QStringLiteral("1");
    if (value.isDouble())
        return value.toDouble() != 0;
    return false;
}

// Accepts the size as a number or as digits in a string. A string with a unit, such as "1G", does
// not convert and gives none.
std::optional<qint64> sizeOf(const QJsonObject& object) {
    const QJsonValue value = object.value(QStringLiteral("size"));
    if (value.isDouble()) {
        // JSON numbers arrive as doubles; one past the range of qint64 (or not finite)
        // cannot be converted, and no device has a negative size.
        const double size = value.toDouble();
        // The constant is 2^63, one above the largest qint64. That largest value has no exact
        // double, so the test is >= against the next power of two.
        if (!std::isfinite(size) || size < 0 || size >= 9223372036854775808.0)
            return std::nullopt;
        return qint64(size);
    }
    if (value.isString()) {
        bool ok = false;
        const qint64 parsed = value.toString().trimmed().toLongLong(&ok);
        if (ok)
            return parsed;
    }
    return std::nullopt;
}

// Walks the tree depth first and merges repeated names. A RAID device md0 listed below sda1 and
// sdb1 becomes one entry with both as parents, keeping the column values of its first appearance.
// In an inverted listing "children" are the underlying devices, so parents then point the other
// way.
void collect(const QJsonArray& list, const QString& parent, QList<LsblkDevice>& devices,
             QHash<QString, qsizetype>& index, int depth) {
    if (depth > 32)
        return;
    for (const QJsonValue& item : list) {
        const QJsonObject object = item.toObject();
        const QString name = textOf(object, QStringLiteral("name"));
        // Without a name nothing can refer to the device, so its children are skipped with it.
        if (name.isEmpty())
            continue;
        const auto found = index.constFind(name);
        qsizetype at = 0;
        if (found == index.constEnd()) {
            LsblkDevice device;
            device.name = name;
            device.type = textOf(object, QStringLiteral("type")).toLower();
            device.fsType = textOf(object, QStringLiteral("fstype"));
            device.label = textOf(object, QStringLiteral("label"));
            device.uuid = textOf(object, QStringLiteral("uuid"));
            device.partUuid = textOf(object, QStringLiteral("partuuid"));
            device.ptUuid = textOf(object, QStringLiteral("ptuuid"));
            device.serial = textOf(object, QStringLiteral("serial")).trimmed();
            device.size = sizeOf(object);
            device.readOnly = flagOf(object, QStringLiteral("ro"));
            device.removable = flagOf(object, QStringLiteral("rm"));
            device.hotplug = flagOf(object, QStringLiteral("hotplug"));
            device.transport = textOf(object, QStringLiteral("tran")).toLower();
            for (const QJsonValue& point : object.value(QStringLiteral("mountpoints")).toArray()) {
                // An unmounted device can carry a null in this array.
                if (point.isString() && !point.toString().isEmpty())
                    device.mountPoints << point.toString();
            }
            const QString pkName = textOf(object, QStringLiteral("pkname"));
            if (!pkName.isEmpty())
                device.parents << pkName;
            // The index stores positions, not pointers, because the list may move its elements as
            // it grows.
            at = devices.size();
            index.insert(name, at);
            devices << device;
        } else {
            at = *found;
        }
        // PKNAME may already have named this parent; the test keeps it from being counted twice,
        // which matters to inspect(), where exactly one parent is required.
        if (!parent.isEmpty() && !devices[at].parents.contains(parent))
            devices[at].parents << parent;
        collect(object.value(QStringLiteral("children")).toArray(), name, devices, index, depth + 1);
    }
}

// Every whole disk (type "disk") reached from name through its parents.
QSet<QString> disksUnder(const QString& name, const QHash<QString, const LsblkDevice*>& byName) {
    QSet<QString> disks;
    // Stacked devices can reach the same disk along several paths; each name is expanded once,
    // which also ends the walk if parents form a loop.
    QSet<QString> seen;
    QStringList pending{name};
    while (!pending.isEmpty()) {
        const QString current = pending.takeLast();
        if (seen.contains(current))
            continue;
        seen.insert(current);
        const LsblkDevice* device = byName.value(current);
        if (!device)
            continue;
        if (device->type == QStringLiteral("disk"))
            disks.insert(device->name);
        pending << device->parents;
    }
    return disks;
}

// The pointers refer into the caller's list, which must outlive the map and stay unchanged while
// it is used.
QHash<QString, const LsblkDevice*> byNameOf(const QList<LsblkDevice>& devices) {
    QHash<QString, const LsblkDevice*> byName;
    for (const auto& device : devices)
        byName.insert(device.name, &device);
    return byName;
}

} // namespace

// collect() reads each of these under its lower-case name; a column removed here would silently
// turn into an empty, false or absent value.
const QStringList& LsblkOutput::columns() {
    static const QStringList list{
        QStringLiteral("NAME"),     QStringLiteral("PKNAME"), QStringLiteral("TYPE"),
        QStringLiteral("FSTYPE"),   QStringLiteral("LABEL"),  QStringLiteral("UUID"),
        QStringLiteral("PARTUUID"), QStringLiteral("PTUUID"), QStringLiteral("SERIAL"),
        QStringLiteral("SIZE"),     QStringLiteral("RO"),     QStringLiteral("RM"),
        QStringLiteral("HOTPLUG"),  QStringLiteral("TRAN"),   QStringLiteral("MOUNTPOINTS")};
    return list;
}

// An empty "blockdevices" array gives an empty list, not none, so callers have to handle both.
std::optional<QList<LsblkDevice>> LsblkOutput::parse(const QString& json) {
    if (json.size() > 4'000'000)
        return std::nullopt;
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(json.toUtf8(), &error);
    if (error.error != QJsonParseError::NoError || !document.isObject())
        return std::nullopt;
    const QJsonValue list = document.object().value(QStringLiteral("blockdevices"));
    if (!list.isArray())
        return std::nullopt;
    QList<LsblkDevice> devices;
    QHash<QString, qsizetype> index;
    collect(list.toArray(), QString(), devices, index, 0);
    return devices;
}

std::optional<QSet<QString>> LsblkOutput::bootDisks(const QList<LsblkDevice>& devices) {
    const auto byName = byNameOf(devices);
    QSet<QString> disks;
    bool rootTraced = false;
    for (const auto& device : devices) {
        for (const QString& point :
             {QStringLiteral("/"), QStringLiteral("/boot"), QStringLiteral("/boot/efi")}) {
            if (!device.mountPoints.contains(point))
                continue;
            // With "/" on a mapping over sda2 and sdb1, both sda and sdb are boot disks.
            const QSet<QString> under = disksUnder(device.name, byName);
            // Only "/" counts as proof. Finding the disk of "/boot" alone still leaves the root
            // disk unknown.
            if (point == QStringLiteral("/") && !under.isEmpty())
                rootTraced = true;
            disks.unite(under);
        }
    }
    if (!rootTraced)
        return std::nullopt;
    return disks;
}

bool LsblkOutput::isExternalDisk(const LsblkDevice& disk) {
    static const QStringList transports{QStringLiteral("usb"), QStringLiteral("ieee1394"),
                                        QStringLiteral("mmc")};
    // One sign is enough: a USB hard disk often reports RM as 0 and is then recognised by its
    // transport.
    return disk.removable || disk.hotplug || transports.contains(disk.transport);
}

std::optional<LsblkVolume> LsblkOutput::inspect(const QList<LsblkDevice>& devices,
                                                const QString& mountPoint) {
    static const QStringList members{QStringLiteral("lvm2_member"), QStringLiteral("linux_raid_member"),
                                     QStringLiteral("crypto_luks"), QStringLiteral("swap")};
    const LsblkDevice* partition = nullptr;
    for (const auto& device : devices) {
        if (device.mountPoints.contains(mountPoint)) {
            partition = &device;
            break;
        }
    }
    // lsblk spells some types in mixed case, such as "crypto_LUKS", hence the lower-casing. The
    // single-parent condition also guarantees that parents.first() exists below.
    if (!partition || partition->type != QStringLiteral("part") || partition->readOnly ||
        members.contains(partition->fsType.toLower()) || partition->parents.size() != 1)
        return std::nullopt;
    const auto byName = byNameOf(devices);
    const LsblkDevice* disk = byName.value(partition->parents.first());
    if (!disk || disk->type != QStringLiteral("disk") || disk->readOnly || !isExternalDisk(*disk))
        return std::nullopt;
    const auto boot = bootDisks(devices);
    // No answer from bootDisks() refuses the volume just as a match does.
    if (!boot || boot->contains(disk->name))
        return std::nullopt;
    if (!partition->size || *partition->size < 1)
        return std::nullopt;
    // Both devices are copied, so the result does not depend on the list any more.
    return LsblkVolume{*partition, *disk};
}

QString LsblkVolume::identity() const {
    // Missing values stay as empty fields, so a volume without a UUID cannot shift its neighbours
    // and match another one by accident. The order is part of the identity: strings compare equal
    // only if built the same way.
    const QStringList fields{partition.name,
                             disk.name,
                             partition.uuid,
                             partition.partUuid,
                             disk.serial.isEmpty() ? disk.ptUuid : disk.serial,
                             partition.size ? QString::number(*partition.size) : QString(),
                             QString(),
                             QString()};
    return fields.join(volumeIdentitySeparator);
}

QList<VolumeFormatFileSystem>
LinuxVolumeFormats::offered(qint64 sizeBytes, const std::function<bool(const QString&)>& available) {
    constexpr qint64 mebibyte = 1024LL * 1024;
    constexpr qint64 tebibyte = mebibyte * 1024 * 1024;
    struct Choice {
        const char* id;
        const char* name;
        qint64 maximum;
    };
    static const Choice choices[] = {
        {"vfat", "FAT", 2 * tebibyte},
        {"exfat", "exFAT", 0},
        {"ntfs", "NTFS", 0},
        {"ext4", "ext4", 0},
    };
    QList<VolumeFormatFileSystem> result;
    if (sizeBytes < mebibyte)
        return result;
    for (const auto& choice : choices) {
        // A maximum of 0 means no limit. Exactly 2 TiB still offers vfat; 3 TiB leaves exfat, ntfs
        // and ext4. Size is tested first, so available() is not asked about a type that cannot
        // fit.
        if (choice.maximum > 0 && sizeBytes > choice.maximum)
            continue;
        const QString id = QString::fromLatin1(choice.id);
        // An empty function accepts every type.
        if (available && !available(id))
            continue;
        result << VolumeFormatFileSystem{id, QString::fromLatin1(choice.name), {}};
    }
    return result;
}

// An empty label is refused for every file system, and so is an id without a rule below; a new
// entry in the choices of offered() needs its limit here too.
bool LinuxVolumeFormats::isValidLabel(const QString& fileSystemId, const QString& label) {
    if (label.isEmpty() || label.contains(QLatin1Char('/')))
        return false;
    for (QChar c : label) {
        if (c.category() == QChar::Other_Control)
            return false;
    }
    // size() counts UTF-16 units, so a character outside the basic plane uses up two of the 11.
    if (fileSystemId == QStringLiteral("vfat") || fileSystemId == QStringLiteral("exfat"))
        return label.size() <= 11;
    if (fileSystemId == QStringLiteral("ntfs"))
        return label.size() <= 128;
    // Bytes count here, not characters: eight "ä" make 16 bytes and fit, nine make 18 and do not.
    if (fileSystemId == QStringLiteral("ext4"))
        return label.toUtf8().size() <= 16;
    return false;
}

} // namespace qb
