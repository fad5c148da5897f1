/*
 * Compares the bytes a burn needs with what the medium offers and returns a verdict together with
 * both figures. The medium's state is judged before any size, so TooLarge can only come from a
 * blank or appendable medium.
 */
#include "core/burning/DiscCapacity.h"

namespace qb {

QString toString(DiscCapacityVerdict verdict) {
    switch (verdict) {
    case DiscCapacityVerdict::Fits:
        return QStringLiteral("Fits");
    case DiscCapacityVerdict::NoMedia:
        return QStringLiteral("NoMedia");
    case DiscCapacityVerdict::Busy:
        return QStringLiteral("Busy");
    case DiscCapacityVerdict::NotWritable:
        return QStringLiteral("NotWritable");
    case DiscCapacityVerdict::TooLarge:
        return QStringLiteral("TooLarge");
    }
    // A value outside the enum is shown as its number.
    return QString::number(int(verdict));
}

QString DiscCapacityCheck::toString() const {
    return QStringLiteral("DiscCapacityCheck { Verdict = %1, RequiredBytes = %2, FreeBytes = %3, "
                          "MissingBytes = %4, RemainingBytes = %5 }")
        .arg(qb::toString(verdict))
        .arg(requiredBytes)
        .arg(freeBytes)
        .arg(missingBytes())
        .arg(remainingBytes());
}

DiscCapacityCheck DiscCapacity::check(qint64 requiredBytes, const DiscMedia& media) {
    // Clamped first, so every result carries a required size of at least 0.
    const qint64 required = requiredBytes < 0 ? 0 : requiredBytes;
    switch (media.state) {
    case DiscMediaState::None:
        return {DiscCapacityVerdict::NoMedia, required, 0};
    case DiscMediaState::Busy:
        return {DiscCapacityVerdict::Busy, required, 0};
    case DiscMediaState::Blank:
    case DiscMediaState::Appendable:
        // With 1000 bytes free, 1000 required gives Fits with 0 remaining, while 1001 gives
        // TooLarge with 1 missing.
        return {media.freeBytes < required ? DiscCapacityVerdict::TooLarge : DiscCapacityVerdict::Fits,
                required, media.freeBytes};
    case DiscMediaState::Closed:
    case DiscMediaState::Unknown:
        break;
    }
    // Closed and unknown media keep their reported free bytes in the result, even though nothing
    // can be written.
    return {DiscCapacityVerdict::NotWritable, required, media.freeBytes};
}

} // namespace qb
