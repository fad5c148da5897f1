/*
 * Creates an ext4 volume in steps that each depend on the one before: size the image, format it,
 * attach it to a loop device, mount it. A failing step puts its reason in whyNot and returns null.
 * Teardown runs in the opposite order, and the image file itself is left in place.
 */
#include "support/Ext4Volume.h"

#include "support/ToolOutput.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <unistd.h>

namespace qb::test {

Ext4Volume::Ext4Volume(QString device, QString mountPoint)
    : device_(std::move(device)), mountPoint_(std::move(mountPoint)) {}

std::unique_ptr<Ext4Volume> Ext4Volume::start(const QString& image, const QString& mountPoint, int sizeMiB,
                                              int reservedPercent, QString* whyNot) {
    if (::geteuid() != 0)
        return *whyNot = QStringLiteral("needs root"), nullptr;
    if (!QFileInfo::exists(QStringLiteral("/dev/loop-control")) ||
        findTool(QStringLiteral("losetup")).isEmpty() || findTool(QStringLiteral("mkfs.ext4")).isEmpty())
        return *whyNot = QStringLiteral("no loop devices, losetup or mkfs.ext4"), nullptr;
    QFile file(image);
    // Widened before multiplying, since 2048 MiB is already 2^31 bytes, too much for a 32-bit int.
    if (!file.open(QIODevice::WriteOnly) || !file.resize(qint64(sizeMiB) * 1024 * 1024))
        return *whyNot = QStringLiteral("cannot make the image"), nullptr;
    file.close();
    QString error;
    if (!toolOutput(QStringLiteral("mkfs.ext4"),
                    {QStringLiteral("-q"), QStringLiteral("-F"), QStringLiteral("-m"),
                     QString::number(reservedPercent), image},
                    &error))
        return *whyNot = QStringLiteral("mkfs.ext4: ") + error, nullptr;
    const auto device = toolOutput(QStringLiteral("losetup"),
                                   {QStringLiteral("--find"), QStringLiteral("--show"), image}, &error);
    if (!device)
        return *whyNot = QStringLiteral("losetup: ") + error, nullptr;
    // The object takes over the loop device as soon as it is attached, so the early returns below
    // detach it through the destructor. losetup ends its output with a newline, which trimmed()
    // removes.
    std::unique_ptr<Ext4Volume> volume(new Ext4Volume(QString::fromLocal8Bit(*device).trimmed(), mountPoint));
    if (!QDir().mkpath(mountPoint))
        return *whyNot = QStringLiteral("cannot make the mount point"), nullptr;
    volume->mounted_ =
        toolOutput(QStringLiteral("mount"),
                   {QStringLiteral("-t"), QStringLiteral("ext4"), volume->device_, mountPoint}, &error)
            .has_value();
    if (!volume->mounted_)
        return *whyNot = QStringLiteral("mount: ") + error, nullptr;
    return volume;
}

Ext4Volume::~Ext4Volume() {
    // Skipped when the mount failed, as only the loop device then needs undoing. Unmounting comes
    // first because the mounted file system uses that device.
    if (mounted_)
        toolOutput(QStringLiteral("umount"), {QStringLiteral("-l"), mountPoint_});
    toolOutput(QStringLiteral("losetup"), {QStringLiteral("-d"), device_});
}

} // namespace qb::test
