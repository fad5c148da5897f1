#pragma once

#include <QByteArray>
#include <QString>
#include <optional>

namespace qb {

// A video's length and displayed picture size, read from the movie box of an MP4 or
// QuickTime file. Parsing scans the box's bytes for the movie and track headers at
// every offset instead of walking the box tree, so a box it does not know cannot hide
// them; every field is bounds-checked before it is read.
struct VideoMetadata {
    // In 100-nanosecond units; zero when no usable movie header was found.
    qint64 duration = 0;
    // Displayed size (exchanged for a quarter-turn rotation); 0 when unknown.
    qint32 width = 0;
    qint32 height = 0;

    static constexpr qint64 ticksPerSecond = 10'000'000;
    static constexpr qint64 maxDuration = 864'000'000'000; // 24 hours
    static constexpr qint32 maxSide = 16'384;

    // None when the bytes hold neither a usable duration nor a usable size.
    static std::optional<VideoMetadata> parse(const QByteArray& bytes);

    // "1:15" below an hour, "1:02:05" from an hour on.
    QString formattedDuration() const;
    QString toString() const;
    bool operator==(const VideoMetadata&) const = default;
};

} // namespace qb
