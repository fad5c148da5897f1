#pragma once

#include "core/Exception.h"

#include <QString>

namespace qb {

// Fixed: a partition of a disk that stays in the machine, or a loop device; it can be
// unmounted but never ejected.
enum class VolumeKind { Optical = 0, External = 1, Network = 2, Fixed = 3 };

enum class VolumeAction { EjectDisc = 0, EjectDrive = 1, Unmount = 2 };

QString toString(VolumeKind kind);
QString toString(VolumeAction action);

// A removable or network volume as the volume menu sees it: where it is mounted, the
// name shown for it and what was mounted (a device or a share; empty when unknown).
struct VolumeTarget {
    QString mountPoint;
    QString name;
    VolumeKind kind = VolumeKind::External;
    QString source;

    bool operator==(const VolumeTarget&) const = default;
    QString toString() const;
};

// No command of an eject or unmount succeeded; the message is the last failure text.
class VolumeActionException : public Exception {
public:
    using Exception::Exception;
    QString typeName() const override { return QStringLiteral("VolumeActionException"); }
};

} // namespace qb
