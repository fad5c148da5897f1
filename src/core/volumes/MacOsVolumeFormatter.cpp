/*
 * Decides from diskutil's property lists whether a mounted volume may be erased, and erases it.
 * Inspection goes from the mount point to the device and on to the physical whole disk, compares
 * that disk with the ones behind "/", and collects the file systems that fit the size. The
 * findings are joined into an identity string. Formatting repeats the inspection, compares the two
 * identities and builds the erase command from the fresh one. A failed check gives an empty
 * result, while a diskutil that cannot start throws VolumeFormatException. The runner is the only
 * state kept between calls.
 */
#include "core/volumes/MacOsVolumeFormatter.h"

#include "core/loc/Loc.h"
#include "core/platform/IProcessRunner.h"

#include <algorithm>
#include <chrono>
#include <mutex>

namespace qb {

namespace {

const QString diskutil = QStringLiteral("diskutil");

// Accepts ASCII digits only, and refuses empty text so that a bare "disk" does not pass as a disk
// identifier.
bool allDigits(QStringView text) {
    if (text.isEmpty())
        return false;
    for (QChar c : text) {
        if (c < QLatin1Char('0') || c > QLatin1Char('9'))
            return false;
    }
    return true;
}

} // namespace

MacOsVolumeFormatter::MacOsVolumeFormatter(std::shared_ptr<IProcessRunner> runner)
    : runner_(std::move(runner)) {
    if (!runner_)
        throw ArgumentNullException(QStringLiteral("runner"));
}

// Runs one short diskutil query with a limit of 20 seconds. A start failure is rethrown as
// VolumeFormatException, so callers of the formatter see its own exception type; the exit code and
// the timeout flag are left to the caller.
ProcessResult MacOsVolumeFormatter::runRead(const QStringList& arguments, const CancellationToken& token) {
    try {
        return runner_->run(ProcessRequest{diskutil, arguments, std::nullopt, std::chrono::seconds(20)},
                            token);
    } catch (const ProcessStartException& error) {
        throw VolumeFormatException(error.message());
    }
}

// Gives none for an empty target, a non-zero exit, a timeout or output whose root is not a
// dictionary. Callers can therefore pass on a textOr() result without testing it for empty first.
std::optional<PlistDict> MacOsVolumeFormatter::info(const QString& target, const CancellationToken& token) {
    if (target.isEmpty())
        return std::nullopt;
    const auto result = runRead({QStringLiteral("info"), QStringLiteral("-plist"), target}, token);
    if (result.exitCode != 0 || result.timedOut)
        return std::nullopt;
    return PlistDict::parseRoot(result.standardOutput);
}

// Finds the physical disks that carry "/". With APFS each physical store is looked up in turn, so
// a store disk0s2 whose parent is disk0 yields {disk0}. One store that cannot be resolved makes
// the whole answer none, because a partial set could miss a boot disk.
std::optional<QSet<QString>> MacOsVolumeFormatter::bootWholeDisks(const CancellationToken& token) {
    const auto boot = info(QStringLiteral("/"), token);
    if (!boot)
        return std::nullopt;
    const auto stores = boot->objects(QStringLiteral("APFSPhysicalStores"));
    if (!stores.isEmpty()) {
        QSet<QString> disks;
        for (const auto& store : stores) {
            const auto storeInfo = info(store.textOr(QStringLiteral("APFSPhysicalStore")), token);
            if (!storeInfo)
                return std::nullopt;
            const QString whole = storeInfo->textOr(QStringLiteral("ParentWholeDisk"));
            if (!isWholeDiskIdentifier(whole))
                return std::nullopt;
            disks.insert(whole);
        }
        return disks;
    }
    // An APFS volume's own ParentWholeDisk is the synthesized container disk, not the hardware.
    // Without a store list the physical disk is unknown, so the answer is none.
    if (!boot->textOr(QStringLiteral("APFSContainerReference")).isEmpty())
        return std::nullopt;
    const QString whole = boot->textOr(QStringLiteral("ParentWholeDisk"));
    if (!isWholeDiskIdentifier(whole))
        return std::nullopt;
    return QSet<QString>{whole};
}

std::optional<VolumeFormatInfo> MacOsVolumeFormatter::inspect(const VolumeTarget& target,
                                                              const CancellationToken& token) {
    // These tests need no process, so an unsuitable target is turned away before diskutil runs.
    if (target.kind != VolumeKind::External || !isDirectVolume(target.mountPoint))
        return std::nullopt;

    const auto volume = info(target.mountPoint, token);
    // diskutil must report exactly the mount point asked for, otherwise the answer describes
    // another volume. isFalse and isTrue both need the key to be present, so a missing WholeDisk
    // or WritableVolume refuses the volume.
    if (!volume || volume->textOr(QStringLiteral("MountPoint")) != target.mountPoint ||
        !volume->isFalse(QStringLiteral("WholeDisk")) || !volume->isTrue(QStringLiteral("WritableVolume")) ||
        volume->contains(QStringLiteral("OpticalDeviceType")) ||
        volume->contains(QStringLiteral("OpticalMediaType")) ||
        volume->isTrue(QStringLiteral("APFSSnapshot")))
        return std::nullopt;
    const QString device = volume->textOr(QStringLiteral("DeviceIdentifier"));
    if (!isDeviceIdentifier(device))
        return std::nullopt;
    // A container reference marks the volume as APFS; it later selects the size source, the file
    // systems offered and the erase command.
    const QString container = volume->textOr(QStringLiteral("APFSContainerReference"));
    const bool apfs = !container.isEmpty();

    QString wholeDisk;
    QString storeIdentifier;
    if (apfs) {
        if (volume->contains(QStringLiteral("APFSVolumeGroupID")) ||
            volume->isTrue(QStringLiteral("EncryptionThisVolumeProper")))
            return std::nullopt;
        const auto listing =
            runRead({QStringLiteral("apfs"), QStringLiteral("list"), QStringLiteral("-plist")}, token);
        const auto root = PlistDict::parseRoot(listing.standardOutput);
        if (!root)
            return std::nullopt;
        // The container is matched by its reference and the volume inside it by its device
        // identifier, since the listing covers all containers of the machine.
        std::optional<PlistDict> containerEntry;
        for (const auto& entry : root->objects(QStringLiteral("Containers"))) {
            if (entry.textOr(QStringLiteral("ContainerReference")) == container) {
                containerEntry = entry;
                break;
            }
        }
        if (!containerEntry)
            return std::nullopt;
        std::optional<PlistDict> volumeEntry;
        for (const auto& entry : containerEntry->objects(QStringLiteral("Volumes"))) {
            if (entry.textOr(QStringLiteral("DeviceIdentifier")) == device) {
                volumeEntry = entry;
                break;
            }
        }
        // With exactly one physical store a single whole disk stands behind the container, which
        // the checks below and the identity rely on.
        const auto stores = containerEntry->objects(QStringLiteral("PhysicalStores"));
        if (!volumeEntry || stores.size() != 1)
            return std::nullopt;
        // objects() sees dictionaries and strings() sees strings, so both are asked: an array
        // holding either kind of role refuses the volume.
        if (!volumeEntry->objects(QStringLiteral("Roles")).isEmpty() ||
            !volumeEntry->strings(QStringLiteral("Roles")).isEmpty())
            return std::nullopt;
        // Encryption must be stated as false, so a missing key refuses. The other three flags
        // refuse only when they are stated as true.
        if (!volumeEntry->isFalse(QStringLiteral("Encryption")) ||
            volumeEntry->isTrue(QStringLiteral("FileVault")) ||
            volumeEntry->isTrue(QStringLiteral("Locked")) ||
            volumeEntry->isTrue(QStringLiteral("CryptoMigrationOn")))
            return std::nullopt;
        // A missing key or a value of 0 counts as no quota or reserve; 1 or more refuses.
        for (const auto& key : {QStringLiteral("CapacityQuota"), QStringLiteral("CapacityReserve")}) {
            const auto value = volumeEntry->number(key);
            if (volumeEntry->contains(key) && value.value_or(0) >= 1)
                return std::nullopt;
        }
        // The volume sits on a synthesized disk, so the hardware is reached through the store: a
        // store disk4s2 leads to its parent disk4.
        storeIdentifier = stores.first().textOr(QStringLiteral("DeviceIdentifier"));
        const auto storeInfo = info(storeIdentifier, token);
        if (!storeInfo)
            return std::nullopt;
        wholeDisk = storeInfo->textOr(QStringLiteral("ParentWholeDisk"));
    } else {
        if (!volume->isTrue(QStringLiteral("PartitionMapPartition")))
            return std::nullopt;
        wholeDisk = volume->textOr(QStringLiteral("ParentWholeDisk"));
    }
    if (!isWholeDiskIdentifier(wholeDisk))
        return std::nullopt;

    // The parent is queried itself and must confirm its own identifier, that it is a whole,
    // physical and writable disk, and that it is not optical.
    const auto disk = info(wholeDisk, token);
    if (!disk || disk->textOr(QStringLiteral("DeviceIdentifier")) != wholeDisk ||
        !disk->isTrue(QStringLiteral("WholeDisk")) ||
        disk->textOr(QStringLiteral("VirtualOrPhysical")) != QStringLiteral("Physical") ||
        !disk->isTrue(QStringLiteral("WritableMedia")) ||
        disk->contains(QStringLiteral("OpticalDeviceType")) ||
        disk->contains(QStringLiteral("OpticalMediaType")))
        return std::nullopt;
    // One of the three signs is enough. A missing Internal key is no sign, because isFalse needs
    // the key to be there.
    const bool external = disk->isTrue(QStringLiteral("RemovableMediaOrExternalDevice")) ||
                          disk->isTrue(QStringLiteral("RemovableMedia")) ||
                          disk->isFalse(QStringLiteral("Internal"));
    if (!external)
        return std::nullopt;

    // Boot disks that cannot be determined refuse the volume just as a match does.
    const auto boot = bootWholeDisks(token);
    if (!boot || boot->contains(wholeDisk))
        return std::nullopt;

    // APFS is measured by its container, other volumes by their own total. A missing or
    // non-positive number falls back to the Size of the disk or of the volume, and without a
    // positive size there is no result.
    std::optional<qint64> size = apfs ? volume->number(QStringLiteral("APFSContainerSize"))
                                      : volume->number(QStringLiteral("TotalSize"));
    if (!size || *size < 1)
        size = apfs ? disk->number(QStringLiteral("Size")) : volume->number(QStringLiteral("Size"));
    if (!size || *size < 1)
        return std::nullopt;

    const auto listed = runRead({QStringLiteral("listFilesystems"), QStringLiteral("-plist")}, token);
    const QString ownFileSystem = volume->textOr(QStringLiteral("FilesystemName"));
    QList<VolumeFormatFileSystem> fileSystems;
    for (const auto& entry : PlistDict::parseRootArray(listed.standardOutput)) {
        const QString personality = entry.textOr(QStringLiteral("Personality"));
        const QString visible = entry.textOr(QStringLiteral("UserVisibleName"));
        const QString bundle = entry.contains(QStringLiteral("BundlePath"))
                                   ? entry.textOr(QStringLiteral("BundlePath"))
                                   : entry.textOr(QStringLiteral("Bundle"));
        if (personality.trimmed().isEmpty() || visible.trimmed().isEmpty() || bundle.trimmed().isEmpty())
            continue;
        const auto minimum = entry.number(QStringLiteral("MinimumSize"));
        const auto maximum = entry.number(QStringLiteral("MaximumSize"));
        // Both bounds must be present and positive, and both are inclusive: a volume of 1000 bytes
        // passes a minimum of 1000 but not one of 1001.
        if (!minimum || !maximum || *minimum < 1 || *maximum < 1 || *size < *minimum || *size > *maximum)
            continue;
        // An APFS volume is offered only its own personality, because the APFS erase command in
        // eraseArguments() carries no file system id.
        if (apfs && personality.compare(ownFileSystem, Qt::CaseInsensitive) != 0)
            continue;
        fileSystems << VolumeFormatFileSystem{personality, visible, {}};
    }
    if (fileSystems.isEmpty())
        return std::nullopt;

    // The order matters: eraseArguments() reads the device at index 0 and the container at index
    // 6. Unknown values stay as empty fields so the positions hold, and a volume that is not APFS
    // has empty container and store fields.
    const QStringList identity{device,
                               wholeDisk,
                               volume->textOr(QStringLiteral("VolumeUUID")),
                               volume->textOr(QStringLiteral("DiskUUID")),
                               disk->textOr(QStringLiteral("MediaUUID")),
                               QString::number(*size),
                               container,
                               storeIdentifier};
    const QString volumeName = volume->textOr(QStringLiteral("VolumeName"));
    return VolumeFormatInfo{target.mountPoint, volumeName.isEmpty() ? target.name : volumeName,
                            identity.join(volumeIdentitySeparator), size, fileSystems};
}

// Checks everything again, then runs the erase to its end. Changed volumes, unsuitable labels,
// start failures and non-zero exits all surface as VolumeFormatException, and normal return means
// diskutil exited with 0.
void MacOsVolumeFormatter::format(const VolumeFormatRequest& request,
                                  const std::function<void(const QString&)>& progress,
                                  const CancellationToken& token) {
    token.throwIfCancelled();
    // The request carries no kind, so External is filled in, the one kind inspect() accepts; the
    // disk checks there still decide.
    const auto fresh = inspect(
        VolumeTarget{request.volume.mountPoint, request.volume.name, VolumeKind::External, {}}, token);
    const bool offered = fresh && std::any_of(fresh->fileSystems.cbegin(), fresh->fileSystems.cend(),
                                              [&](const auto& fs) { return fs.id == request.fileSystemId; });
    // The inspection offers no allocation unit sizes, so a request that sets one, whatever its
    // value, is refused along with a changed volume.
    if (!fresh || fresh->identity != request.volume.identity || !offered || request.allocationUnitSize)
        throw VolumeFormatException(Loc::tr(QStringLiteral("error.volume_format_changed")));
    const QString label = request.label.trimmed();
    if (!isValidLabel(request.fileSystemId, label))
        throw VolumeFormatException(Loc::tr(QStringLiteral("error.volume_format_label")));
    const QStringList arguments = eraseArguments(fresh->identity, request.fileSystemId, label);

    QStringList lines;
    // Guards the lines on whichever thread the runner delivers them.
    std::mutex linesMutex;
    // Last point where a cancellation takes effect; nothing has been erased yet.
    token.throwIfCancelled();
    // From here on nothing cancels: a half-written file system is worse than waiting.
    int exitCode = 0;
    try {
        // Neither a timeout nor the caller's token is passed on, so the process is left to finish
        // by itself.
        exitCode = runner_->runStreaming(
            ProcessRequest{diskutil, arguments, std::nullopt, std::nullopt},
            [&](const QString& line) {
                {
                    std::lock_guard lock(linesMutex);
                    lines << line;
                    if (lines.size() > keptFailureLines)
                        lines.removeFirst();
                }
                // Called after the lock is released, so a slow callback does not hold the mutex.
                if (progress)
                    progress(line);
            },
            CancellationToken::none());
    } catch (const ProcessStartException& error) {
        throw VolumeFormatException(error.message());
    }
    // The message is the kept output, or a translated text with the exit code when diskutil
    // printed nothing but blanks.
    if (exitCode != 0) {
        QString message;
        {
            std::lock_guard lock(linesMutex);
            message = lines.join(QLatin1Char('\n')).trimmed();
        }
        if (message.isEmpty())
            message = Loc::tr(QStringLiteral("error.volume_format_system_code"),
                              {{QStringLiteral("code"), QString::number(exitCode)}});
        throw VolumeFormatException(message);
    }
}

// "/Volumes/USB" passes; "/Volumes/", "/Volumes/USB/" and "/Volumes/USB/photos" do not.
bool MacOsVolumeFormatter::isDirectVolume(const QString& path) {
    const QString prefix = QStringLiteral("/Volumes/");
    return path.startsWith(prefix) && path.size() > prefix.size() &&
           !path.mid(prefix.size()).contains(QLatin1Char('/'));
}

// "disk4" and "disk12" pass, while "disk4s1" fails at the "s" and "disk" has no digits left after
// the four letters.
bool MacOsVolumeFormatter::isWholeDiskIdentifier(const QString& text) {
    return text.startsWith(QStringLiteral("disk")) && allDigits(QStringView(text).mid(4));
}

// Seven characters is the length of the shortest partition name, such as "disk2s1". Only length
// and characters are tested here, not their order; inspect() separately asks diskutil that the
// volume is not a whole disk.
bool MacOsVolumeFormatter::isDeviceIdentifier(const QString& text) {
    if (text.size() < 7 || !text.startsWith(QStringLiteral("disk")))
        return false;
    for (QChar c : QStringView(text).mid(4)) {
        if (!(c >= QLatin1Char('0') && c <= QLatin1Char('9')) && c != QLatin1Char('s'))
            return false;
    }
    return true;
}

// The prefix test covers every personality that begins with MS-DOS. The length counts UTF-16
// units, so a character outside the basic plane counts as two. format() trims the label first, so
// one made of blanks arrives empty and is refused.
bool MacOsVolumeFormatter::isValidLabel(const QString& fileSystemId, const QString& label) {
    const bool shortLabel = fileSystemId.startsWith(QStringLiteral("MS-DOS"), Qt::CaseInsensitive) ||
                            fileSystemId.compare(QStringLiteral("ExFAT"), Qt::CaseInsensitive) == 0;
    const qsizetype limit = shortLabel ? 11 : 255;
    if (label.isEmpty() || label.size() > limit || label.contains(QLatin1Char('/')))
        return false;
    for (QChar c : label) {
        if (c.category() == QChar::Other_Control)
            return false;
    }
    return true;
}

// With a container field the result is "apfs eraseVolume disk4s1 -name Data" and the file system
// id is not used; without one it is "eraseVolume ExFAT DATA disk2s1". value() gives an empty
// string for a missing index, so a short identity takes the second form.
QStringList MacOsVolumeFormatter::eraseArguments(const QString& identity, const QString& fileSystemId,
                                                 const QString& label) {
    const QStringList fields = identity.split(volumeIdentitySeparator);
    const QString device = fields.value(0);
    if (!fields.value(6).isEmpty())
        return {QStringLiteral("apfs"), QStringLiteral("eraseVolume"), device, QStringLiteral("-name"),
                label};
    return {QStringLiteral("eraseVolume"), fileSystemId, label, device};
}

} // namespace qb
