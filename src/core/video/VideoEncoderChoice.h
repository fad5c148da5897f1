#pragma once

#include "core/video/VideoEncoderSupport.h"
#include "core/video/VideoRecords.h"

#include <QStringList>
#include <optional>

namespace qb {

// Which encoder serves a codec on this machine: software candidates need only be listed
// by ffmpeg, hardware ones must also have passed their test encode. Candidates are
// tried in order of preference.
class VideoEncoderChoice {
public:
    static const QStringList& softwareCandidates(VideoCodec codec);
    static const QStringList& hardwareCandidates(VideoCodec codec);
    // The hardware columns of H.264, HEVC and AV1, in that order.
    static const QStringList& allHardwareCandidates();

    static std::optional<QString> hardware(VideoCodec codec, const VideoEncoderSupport& support);
    static std::optional<QString> software(VideoCodec codec, const VideoEncoderSupport& support);
    static std::optional<QString> select(VideoCodec codec, const VideoEncoderSupport& support,
                                         bool preferHardware);
    // A hardware encoder exists and is not the software choice itself.
    static bool offersHardware(VideoCodec codec, const VideoEncoderSupport& support);
    static bool canEncode(VideoCodec codec, const VideoEncoderSupport& support);

    static std::optional<QString> audioEncoder(AudioCodec codec);
    static bool canEncode(const AudioSetting& audio, const VideoEncoderSupport& support);
};

} // namespace qb
