/*
 * Holds the dialog's selections as indexes into lists derived from the inspected volume. Choosing
 * a file system rebuilds the allocation units and resets their selection, and toRequest finally
 * maps the indexes back to an id and a size. Entry 0 of the unit names is the automatic choice, so
 * a size sits one place lower in allocationUnitSizes_ than its name does in the list.
 */
#include "app/viewmodels/VolumeFormatViewModel.h"

#include "core/loc/ByteUnits.h"
#include "core/loc/Loc.h"

namespace qb {

VolumeFormatViewModel::VolumeFormatViewModel(VolumeFormatInfo volume, QObject* parent)
    : QObject(parent), volume_(std::move(volume)) {
    for (const auto& fileSystem : volume_.fileSystems)
        fileSystemNames_ << fileSystem.name;
    // The suggested label is the volume's name without trailing colons: "C:" becomes "C".
    label_ = volume_.name.trimmed();
    while (label_.endsWith(QLatin1Char(':')))
        label_.chop(1);
    // The names built here hold just the automatic entry, as no sizes are loaded yet; the next
    // call adds them.
    retranslate();
    rebuildAllocationUnits();
}

void VolumeFormatViewModel::setSelectedFileSystemIndex(int index) {
    if (index == selectedFileSystemIndex_)
        return;
    selectedFileSystemIndex_ = index;
    rebuildAllocationUnits();
    Q_EMIT propertyChanged(QStringLiteral("SelectedFileSystemIndex"));
}

void VolumeFormatViewModel::setSelectedAllocationUnitIndex(int index) {
    if (index == selectedAllocationUnitIndex_)
        return;
    selectedAllocationUnitIndex_ = index;
    Q_EMIT propertyChanged(QStringLiteral("SelectedAllocationUnitIndex"));
}

void VolumeFormatViewModel::setLabel(const QString& label) {
    if (label == label_)
        return;
    label_ = label;
    Q_EMIT propertyChanged(QStringLiteral("Label"));
}

bool VolumeFormatViewModel::canFormat() const {
    // Also serves as the range check before the at() calls in toRequest and
    // rebuildAllocationUnits.
    return selectedFileSystemIndex_ >= 0 && selectedFileSystemIndex_ < volume_.fileSystems.size();
}

std::optional<VolumeFormatRequest> VolumeFormatViewModel::toRequest() const {
    if (!canFormat())
        return std::nullopt;
    std::optional<int> unit;
    // With sizes 4096 and 8192, index 2 gives 8192. Index 0, or one out of range, leaves the unit
    // empty, which stands for automatic.
    if (selectedAllocationUnitIndex_ >= 1 && selectedAllocationUnitIndex_ <= allocationUnitSizes_.size())
        unit = allocationUnitSizes_.at(selectedAllocationUnitIndex_ - 1);
    return VolumeFormatRequest{volume_, volume_.fileSystems.at(selectedFileSystemIndex_).id, label_.trimmed(),
                               unit};
}

void VolumeFormatViewModel::retranslate() {
    targetText_ =
        Loc::tr(QStringLiteral("dialog.volume_format.target"),
                {{QStringLiteral("name"), volume_.name}, {QStringLiteral("path"), volume_.mountPoint}});
    Q_EMIT propertyChanged(QStringLiteral("TargetText"));
    warningText_ =
        Loc::tr(QStringLiteral("dialog.volume_format.warning"), {{QStringLiteral("name"), volume_.name}});
    Q_EMIT propertyChanged(QStringLiteral("WarningText"));
    rebuildAllocationUnitNames();
}

void VolumeFormatViewModel::rebuildAllocationUnits() {
    allocationUnitSizes_.clear();
    if (canFormat()) {
        for (int size : volume_.fileSystems.at(selectedFileSystemIndex_).allocationUnitSizes) {
            // Drops sizes below 1 and duplicates, keeping the order: 0, 4096, 4096 leaves one
            // entry, 4096.
            if (size >= 1 && !allocationUnitSizes_.contains(size))
                allocationUnitSizes_ << size;
        }
    }
    // The old index pointed into the previous file system's sizes, so the choice returns to
    // automatic.
    selectedAllocationUnitIndex_ = 0;
    Q_EMIT propertyChanged(QStringLiteral("SelectedAllocationUnitIndex"));
    rebuildAllocationUnitNames();
    Q_EMIT propertyChanged(QStringLiteral("HasAllocationUnitOptions"));
    Q_EMIT propertyChanged(QStringLiteral("CanFormat"));
}

void VolumeFormatViewModel::rebuildAllocationUnitNames() {
    QStringList names{Loc::tr(QStringLiteral("dialog.volume_format.allocation_auto"))};
    for (int size : allocationUnitSizes_)
        names << Loc::tr(QStringLiteral("dialog.volume_format.allocation_bytes"),
                         {{QStringLiteral("size"), ByteUnits::groupDigits(size)}});
    allocationUnitNames_ = names;
    Q_EMIT propertyChanged(QStringLiteral("AllocationUnitNames"));
}

} // namespace qb
