/*
 * Turns a medium's description into text and into a hash, and hands out shared constants for an
 * absent and a busy medium. The constants are built on first use and returned by reference, so no
 * caller owns or frees them. The hash has to follow the equality declared in the header: media
 * that compare equal must hash the same.
 */
#include "core/burning/DiscMedia.h"

#include <QHashFunctions>
#include <QStringList>

namespace qb {

QString DiscDrive::toString() const {
    return QStringLiteral("DiscDrive { Id = %1, Name = %2 }").arg(id, name);
}

QString toString(DiscMediaState state) {
    switch (state) {
    case DiscMediaState::None:
        return QStringLiteral("None");
    case DiscMediaState::Busy:
        return QStringLiteral("Busy");
    case DiscMediaState::Blank:
        return QStringLiteral("Blank");
    case DiscMediaState::Appendable:
        return QStringLiteral("Appendable");
    case DiscMediaState::Closed:
        return QStringLiteral("Closed");
    case DiscMediaState::Unknown:
        return QStringLiteral("Unknown");
    }
    // Reached by a value outside the enumeration, which prints as its number. With no default in
    // the switch, a compiler can warn about a state that has no case.
    return QString::number(int(state));
}

QString DiscMedia::toString() const {
    QStringList speeds;
    for (const DiscSpeed& speed : writeSpeeds)
        speeds << speed.toString();
    return QStringLiteral("DiscMedia { State = %1, TypeName = %2, FreeBytes = %3, TotalBytes = %4, "
                          "IsErasable = %5, WriteSpeeds = [%6], IsWritable = %7 }")
        .arg(qb::toString(state), typeName)
        .arg(freeBytes)
        .arg(totalBytes)
        .arg(isErasable ? QStringLiteral("True") : QStringLiteral("False"), speeds.join(QStringLiteral(", ")),
             isWritable() ? QStringLiteral("True") : QStringLiteral("False"));
}

const DiscMedia& DiscMedia::noMedia() {
    static const DiscMedia media{DiscMediaState::None, {}, 0, 0, false, {}};
    return media;
}

const DiscMedia& DiscMedia::busyMedia() {
    static const DiscMedia media{DiscMediaState::Busy, {}, 0, 0, false, {}};
    return media;
}

size_t qHash(const DiscMedia& media, size_t seed) {
    QtPrivate::QHashCombine combine;
    seed = combine(seed, int(media.state));
    seed = combine(seed, media.typeName);
    seed = combine(seed, media.freeBytes);
    seed = combine(seed, media.totalBytes);
    seed = combine(seed, media.isErasable);
    // The factor is left out: two not-a-number factors count as equal, yet hashing their bits
    // could tell them apart. Equal speeds have equal rates, so the rate is enough.
    for (const DiscSpeed& speed : media.writeSpeeds)
        seed = combine(seed, speed.kilobytesPerSecond);
    return seed;
}

} // namespace qb
