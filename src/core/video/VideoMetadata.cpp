/*
 * Turns the raw bytes of a movie box into a duration and a displayed size. parse() looks for the
 * four-letter types of the movie and track headers and hands the offset just behind each to a
 * small reader, which checks the length, decodes big-endian fields and returns nothing for an
 * unusable value. The first usable movie header sets the duration; the track with the largest
 * picture area sets the size.
 */
#include "core/video/VideoMetadata.h"

#include <cmath>
#include <cstring>

namespace qb {

namespace {

quint32 readU32(const uchar* p) {
    return (quint32(p[0]) << 24) | (quint32(p[1]) << 16) | (quint32(p[2]) << 8) | quint32(p[3]);
}

quint64 readU64(const uchar* p) {
    return (quint64(readU32(p)) << 32) | readU32(p + 4);
}

// A signed 16.16 fixed-point number rounded to the nearest whole number, ties to even.
qint64 fixedToWhole(const uchar* p) {
    const auto raw = static_cast<qint32>(readU32(p));
    return static_cast<qint64>(std::nearbyint(static_cast<double>(raw) / 65536.0));
}

// p is the offset of the version byte; size the number of bytes.
std::optional<qint64> movieDuration(const uchar* data, qsizetype size, qsizetype p) {
    if (p >= size)
        return std::nullopt;
    quint64 timeScale = 0;
    quint64 duration = 0;
    if (data[p] == 1) {
        if (p + 32 > size)
            return std::nullopt;
        // Version 1 stores its two timestamps and the duration in 8 bytes each, version 0 in 4, so
        // the same fields sit at different offsets.
        timeScale = readU32(data + p + 20);
        duration = readU64(data + p + 24);
    } else {
        if (p + 20 > size)
            return std::nullopt;
        timeScale = readU32(data + p + 12);
        duration = readU32(data + p + 16);
    }
    // All ones in 32 bits marks an unknown duration. The 64-bit form of that mark gets past this
    // test but fails the range check below.
    if (timeScale == 0 || duration == 0 || duration == 0xFFFFFFFFull)
        return std::nullopt;
    // A time scale of 600 and a duration of 45000 make 75 seconds, so 750,000,000 ticks.
    const double ticks = static_cast<double>(duration) / static_cast<double>(timeScale) *
                         static_cast<double>(VideoMetadata::ticksPerSecond);
    // Anything below maxDuration + 1 may pass because the cast drops the fraction; the result
    // stays within 1 and maxDuration.
    if (!(ticks >= 1.0) || ticks >= static_cast<double>(VideoMetadata::maxDuration) + 1.0)
        return std::nullopt;
    return static_cast<qint64>(ticks);
}

struct Size {
    qint64 width = 0;
    qint64 height = 0;
};

std::optional<Size> trackSize(const uchar* data, qsizetype size, qsizetype p) {
    if (p >= size)
        return std::nullopt;
    // The matrix takes 36 bytes, with width and height in the 8 bytes behind it; hence the check
    // for 44.
    const qsizetype matrix = p + (data[p] == 1 ? 52 : 40);
    if (matrix + 44 > size)
        return std::nullopt;
    Size result{fixedToWhole(data + matrix + 36), fixedToWhole(data + matrix + 40)};
    if (result.width < 1 || result.width > VideoMetadata::maxSide || result.height < 1 ||
        result.height > VideoMetadata::maxSide)
        return std::nullopt;
    const qint64 a = fixedToWhole(data + matrix);
    const qint64 b = fixedToWhole(data + matrix + 4);
    const qint64 c = fixedToWhole(data + matrix + 12);
    const qint64 d = fixedToWhole(data + matrix + 16);
    // A quarter turn has zeros on the matrix diagonal: with a = 0, b = 1, c = -1, d = 0 a stored
    // 1920x1080 is shown as 1080x1920.
    if (a == 0 && d == 0 && (b != 0 || c != 0))
        std::swap(result.width, result.height);
    return result;
}

} // namespace

std::optional<VideoMetadata> VideoMetadata::parse(const QByteArray& bytes) {
    const auto* data = reinterpret_cast<const uchar*>(bytes.constData());
    const qsizetype size = bytes.size();
    std::optional<qint64> duration;
    std::optional<Size> best;
    for (qsizetype i = 0; i + 4 <= size; ++i) {
        if (data[i] != 'm' && data[i] != 't')
            continue;
        if (!duration && std::memcmp(data + i, "mvhd", 4) == 0) {
            duration = movieDuration(data, size, i + 4);
        } else if (std::memcmp(data + i, "tkhd", 4) == 0) {
            // A track without a picture has size 0 and is dropped by trackSize(). On equal areas
            // the earlier track stays.
            if (auto found = trackSize(data, size, i + 4);
                found && (!best || found->width * found->height > best->width * best->height))
                best = found;
        }
    }
    if (!duration && !best)
        return std::nullopt;
    VideoMetadata metadata;
    metadata.duration = duration.value_or(0);
    if (best) {
        metadata.width = static_cast<qint32>(best->width);
        metadata.height = static_cast<qint32>(best->height);
    }
    return metadata;
}

QString VideoMetadata::formattedDuration() const {
    // Whole seconds, fraction dropped: 37,259,000,000 ticks count as 3725 seconds, which is 62
    // minutes and 5 seconds.
    const qint64 totalSeconds = duration / ticksPerSecond;
    const qint64 seconds = totalSeconds % 60;
    const qint64 totalMinutes = totalSeconds / 60;
    if (totalMinutes < 60)
        return QStringLiteral("%1:%2").arg(totalMinutes).arg(seconds, 2, 10, QLatin1Char('0'));
    return QStringLiteral("%1:%2:%3")
        .arg(totalMinutes / 60)
        .arg(totalMinutes % 60, 2, 10, QLatin1Char('0'))
        .arg(seconds, 2, 10, QLatin1Char('0'));
}

QString VideoMetadata::toString() const {
    return QStringLiteral("VideoMetadata { Duration = %1, Width = %2, Height = %3, FormattedDuration = %4 }")
        .arg(duration)
        .arg(width)
        .arg(height)
        .arg(formattedDuration());
}

} // namespace qb
