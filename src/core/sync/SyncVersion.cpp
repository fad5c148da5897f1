/*
 * Orders versions by the first of time, counter and device that differs, so time 5 with counter 9
 * comes before time 6 with counter 0, and prints a version with a missing device as empty text.
 */
#include "core/sync/SyncVersion.h"

namespace qb {

int SyncVersion::compareTo(const SyncVersion& other) const {
    if (time != other.time)
        return time < other.time ? -1 : 1;
    if (counter != other.counter)
        return counter < other.counter ? -1 : 1;
    return QString::compare(device.value_or(QString()), other.device.value_or(QString()), Qt::CaseSensitive);
}

QString SyncVersion::toString() const {
    return QStringLiteral("SyncVersion { Time = %1, Counter = %2, Device = %3, IsBaseline = %4 }")
        .arg(time)
        .arg(counter)
        .arg(device.value_or(QString()), isBaseline() ? QStringLiteral("True") : QStringLiteral("False"));
}

} // namespace qb
