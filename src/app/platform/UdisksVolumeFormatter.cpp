/*
 * Inspects and erases a mounted external partition through lsblk and UDisks2. An inspection
 * narrows step by step, from the target's path through the mount lookup and the lsblk listing to
 * the file systems UDisks2 can make, and gives nothing as soon as one step fails. Its result
 * carries an identity that the erase compares with a second inspection before it touches the
 * device. The D-Bus side sits behind a service interface handed to the constructor, and each of
 * its calls takes the system bus afresh, so no connection state is kept between them.
 */
#include "app/platform/UdisksVolumeFormatter.h"

#include "core/loc/Loc.h"
#include "core/mounts/MountTable.h"
#include "core/platform/IProcessRunner.h"
#include "core/volumes/LsblkOutput.h"

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusInterface>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QVariantMap>
#include <algorithm>

#include <chrono>

namespace qb {

namespace {

const QString service = QStringLiteral("org.freedesktop.UDisks2");
const QString managerPath = QStringLiteral("/org/freedesktop/UDisks2/Manager");
const QString managerInterface = QStringLiteral("org.freedesktop.UDisks2.Manager");

class DBusUdisksService final : public IUdisksService {
public:
    // Keeps two negative answers apart: false means UDisks2 replied that it cannot make this type,
    // while none means there was no usable reply (no bus, an error or an empty message). The
    // inspection skips a type on the first and gives up on the second.
    std::optional<bool> canFormat(const QString& type) override {
        QDBusConnection bus = QDBusConnection::systemBus();
        if (!bus.isConnected())
            return std::nullopt;
        QDBusInterface manager(service, managerPath, managerInterface, bus);
        manager.setTimeout(10'000);
        const QDBusMessage reply = manager.call(QStringLiteral("CanFormat"), type);
        if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty())
            return std::nullopt;
        // The reply is a structure of a flag and a utility name; the name is read to step through
        // the structure and then dropped.
        const QDBusArgument argument = reply.arguments().first().value<QDBusArgument>();
        bool available = false;
        QString utility;
        argument.beginStructure();
        argument >> available >> utility;
        argument.endStructure();
        return available;
    }

    // Resolves the device path to a UDisks2 object, unmounts it and formats it, in that order. The
    // first failing step throws, so the erase is not requested unless the unmount succeeded or was
    // not needed.
    void format(const QString& device, const QString& type, const QString& label) override {
        QDBusConnection bus = QDBusConnection::systemBus();
        const QString unavailable = Loc::tr(QStringLiteral("error.volume_format_unavailable"));
        if (!bus.isConnected())
            throw VolumeFormatException(unavailable);
        QDBusInterface manager(service, managerPath, managerInterface, bus);
        manager.setTimeout(30'000);
        const QDBusMessage resolved = manager.call(
            QStringLiteral("ResolveDevice"), QVariantMap{{QStringLiteral("path"), device}}, QVariantMap{});
        if (resolved.type() != QDBusMessage::ReplyMessage)
            throw VolumeFormatException(unreachable(resolved) ? unavailable : resolved.errorMessage());
        // A reply without arguments gives an empty list here. Zero matches and several matches are
        // both refused, because the erase must have exactly one object to act on.
        const auto objects = qdbus_cast<QList<QDBusObjectPath>>(resolved.arguments().value(0));
        if (objects.size() != 1)
            throw VolumeFormatException(Loc::tr(QStringLiteral("error.volume_format_changed")));
        const QString object = objects.first().path();

        QDBusInterface filesystem(service, object, QStringLiteral("org.freedesktop.UDisks2.Filesystem"), bus);
        filesystem.setTimeout(120'000);
        const QDBusMessage unmounted = filesystem.call(QStringLiteral("Unmount"), QVariantMap{});
        // An error saying the file system is not mounted counts as success, since that is the
        // state the format needs.
        if (unmounted.type() != QDBusMessage::ReplyMessage &&
            unmounted.errorName() != QStringLiteral("org.freedesktop.UDisks2.Error.NotMounted"))
            throw VolumeFormatException(unreachable(unmounted) ? unavailable : unmounted.errorMessage());

        QDBusInterface block(service, object, QStringLiteral("org.freedesktop.UDisks2.Block"), bus);
        // Writing a file system on a slow stick takes minutes; the erase is never abandoned.
        block.setTimeout(4 * 60 * 60 * 1000);
        const QDBusMessage formatted = block.call(
            QStringLiteral("Format"), type,
            QVariantMap{{QStringLiteral("label"), label}, {QStringLiteral("update-partition-type"), true}});
        if (formatted.type() != QDBusMessage::ReplyMessage)
            throw VolumeFormatException(unreachable(formatted) ? unavailable : formatted.errorMessage());
    }

private:
    // Tells errors where no service answered from errors UDisks2 itself reported. The first kind
    // is shown as the general unavailable message, the second with its own text.
    static bool unreachable(const QDBusMessage& reply) {
        const QString name = reply.errorName();
        return name == QStringLiteral("org.freedesktop.DBus.Error.ServiceUnknown") ||
               name == QStringLiteral("org.freedesktop.DBus.Error.NoReply") ||
               name == QStringLiteral("org.freedesktop.DBus.Error.Disconnected") ||
               name == QStringLiteral("org.freedesktop.DBus.Error.NameHasNoOwner");
    }
};

} // namespace

UdisksVolumeFormatter::UdisksVolumeFormatter(std::shared_ptr<IProcessRunner> runner,
                                             std::shared_ptr<IUdisksService> udisks,
                                             VolumeActions::MountLookup lookup)
    : runner_(std::move(runner)), udisks_(std::move(udisks)), lookup_(std::move(lookup)) {
    // The checks look at the members because the parameters have already been moved from.
    if (!runner_)
        throw ArgumentNullException(QStringLiteral("runner"));
    if (!udisks_)
        throw ArgumentNullException(QStringLiteral("udisks"));
    if (!lookup_)
        lookup_ = [](const QString& path) { return MountTable::shared().describe(path); };
}

std::shared_ptr<IUdisksService> UdisksVolumeFormatter::systemService() {
    return std::make_shared<DBusUdisksService>();
}

std::optional<VolumeFormatInfo> UdisksVolumeFormatter::inspect(const VolumeTarget& target,
                                                               const CancellationToken& token) {
    // A path that normalising would change is refused, because the later steps compare mount
    // points as exact strings.
    if (target.kind != VolumeKind::External || target.mountPoint.isEmpty() ||
        target.mountPoint == QStringLiteral("/") ||
        VolumeActions::normalize(target.mountPoint) != target.mountPoint)
        return std::nullopt;
    const auto mount = lookup_(target.mountPoint);
    // The target must itself be a mount point: if the lookup answers /media/stick for
    // /media/stick/docs, the two differ and nothing is offered.
    if (!mount || mount->mountPoint != target.mountPoint)
        return std::nullopt;
    QStringList arguments{QStringLiteral("--json"), QStringLiteral("--bytes"), QStringLiteral("--paths"),
                          QStringLiteral("--output"), LsblkOutput::columns().join(QLatin1Char(','))};
    ProcessResult result;
    try {
        result = runner_->run(
            ProcessRequest{QStringLiteral("lsblk"), arguments, std::nullopt, std::chrono::seconds(20)},
            token);
    } catch (const ProcessStartException& error) {
        // A failure to start lsblk is reported as an error, unlike a non-zero exit or a timeout,
        // which only means that nothing is offered.
        throw VolumeFormatException(error.message());
    }
    if (result.exitCode != 0 || result.timedOut)
        return std::nullopt;
    const auto devices = LsblkOutput::parse(result.standardOutput);
    if (!devices)
        return std::nullopt;
    const auto volume = LsblkOutput::inspect(*devices, target.mountPoint);
    if (!volume)
        return std::nullopt;
    token.throwIfCancelled();
    bool reachable = true;
    // After the first missing answer the remaining types are turned down without a call, so a
    // silent service costs one 10 second timeout rather than one per type. The list is then
    // discarded below, even if earlier types were accepted.
    const auto fileSystems = LinuxVolumeFormats::offered(*volume->partition.size, [&](const QString& type) {
        if (!reachable)
            return false;
        const auto answer = udisks_->canFormat(type);
        if (!answer)
            reachable = false;
        return answer.value_or(false);
    });
    if (!reachable || fileSystems.isEmpty())
        return std::nullopt;
    return VolumeFormatInfo{target.mountPoint,
                            volume->partition.label.isEmpty() ? target.name : volume->partition.label,
                            volume->identity(), volume->partition.size, fileSystems};
}

void UdisksVolumeFormatter::format(const VolumeFormatRequest& request,
                                   const std::function<void(const QString&)>&,
                                   const CancellationToken& token) {
    token.throwIfCancelled();
    // The volume is inspected anew because the disk may have been swapped or remounted since the
    // request was made.
    const auto fresh = inspect(
        VolumeTarget{request.volume.mountPoint, request.volume.name, VolumeKind::External, {}}, token);
    const bool offered = fresh && std::any_of(fresh->fileSystems.cbegin(), fresh->fileSystems.cend(),
                                              [&](const auto& fs) { return fs.id == request.fileSystemId; });
    // An allocation unit size is refused rather than ignored, as the service call has no way to
    // pass it on.
    if (!fresh || fresh->identity != request.volume.identity || !offered || request.allocationUnitSize)
        throw VolumeFormatException(Loc::tr(QStringLiteral("error.volume_format_changed")));
    // Trimmed before the check, so " USB " is validated and written as "USB".
    const QString label = request.label.trimmed();
    if (!LinuxVolumeFormats::isValidLabel(request.fileSystemId, label))
        throw VolumeFormatException(Loc::tr(QStringLiteral("error.volume_format_label")));
    // The first field of the identity is the device path. It comes from the fresh inspection,
    // which has just been found equal to the requested one.
    const QString device = fresh->identity.split(volumeIdentitySeparator).value(0);
    token.throwIfCancelled();
    // From here on nothing cancels: a half-written file system is worse than waiting.
    udisks_->format(device, request.fileSystemId, label);
}

} // namespace qb
