#pragma once

#include "core/video/FfmpegEncoderList.h"

#include <QSet>
#include <QString>
#include <memory>

namespace qb {

// What one ffmpeg offers and which of its hardware encoders passed a test encode. Two
// supports are equal only when they share the very same list and set: a detection is
// cached and handed out as it is, never rebuilt.
struct VideoEncoderSupport {
    std::shared_ptr<const FfmpegEncoderList> encoders = FfmpegEncoderList::empty();
    std::shared_ptr<const QSet<QString>> workingHardware = emptyHardware();

    // The fallback when detection fails: no encoders, nothing working.
    static const VideoEncoderSupport& none();
    static const std::shared_ptr<const QSet<QString>>& emptyHardware();

    bool operator==(const VideoEncoderSupport& other) const {
        return encoders == other.encoders && workingHardware == other.workingHardware;
    }
    QString toString() const;
};

} // namespace qb
