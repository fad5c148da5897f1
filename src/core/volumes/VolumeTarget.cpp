/*
 * Gives volume kinds, actions and targets a text form, with the enumerator's name where there is
 * one.
 */
#include "core/volumes/VolumeTarget.h"

namespace qb {

QString toString(VolumeKind kind) {
    switch (kind) {
    case VolumeKind::Optical:
        return QStringLiteral("Optical");
    case VolumeKind::External:
        return QStringLiteral("External");
    case VolumeKind::Network:
        return QStringLiteral("Network");
    case VolumeKind::Fixed:
        return QStringLiteral("Fixed");
    }
    // A value outside the enumeration, such as 7, is shown as its number.
    return QString::number(int(kind));
}

QString toString(VolumeAction action) {
    switch (action) {
    case VolumeAction::EjectDisc:
        return QStringLiteral("EjectDisc");
    case VolumeAction::EjectDrive:
        return QStringLiteral("EjectDrive");
    case VolumeAction::Unmount:
        return QStringLiteral("Unmount");
    }
    return QString::number(int(action));
}

QString VolumeTarget::toString() const {
    // The qb:: prefix is needed because the member toString() hides the free functions of that
    // name.
    return QStringLiteral("VolumeTarget { MountPoint = %1, Name = %2, Kind = %3, Source = %4 }")
        .arg(mountPoint, name, qb::toString(kind), source);
}

} // namespace qb
