#pragma once

#include "core/video/VideoRecords.h"

#include <QList>
#include <optional>

namespace qb {

// What the program knows about its output containers: extension and muxer, the video
// codecs and audio choices offered for each, which source codecs each takes without
// re-encoding, and what audio a conversion really gets. Pure tables; a value outside
// the enum gets the last row (".mp4", nothing offered, nothing copied but audio).
class VideoFormats {
public:
    static const QList<VideoContainer>& videoContainers();
    static const QList<VideoContainer>& audioContainers();
    static const QList<int>& aacBitrates();
    static const QList<int>& opusBitrates();
    static const QList<int>& mp3Bitrates();

    static QString extension(VideoContainer container);
    static QString muxerName(VideoContainer container);
    static const QList<VideoCodec>& videoCodecs(VideoContainer container);
    static QList<AudioSetting> audioChoices(VideoContainer container);
    // An empty (or null) source codec counts as copyable everywhere.
    static bool canCopyVideo(VideoContainer container, const QString& sourceCodec);
    static bool canCopyAudio(VideoContainer container, const QString& sourceCodec);
    static AudioSetting fallbackAudio(VideoContainer container);
    // The audio a conversion gets: nothing for a probed source without sound, the
    // choice when it encodes or when copying fits the container, else the fallback.
    static AudioSetting effectiveAudio(VideoContainer container, const AudioSetting& chosen,
                                       const std::optional<VideoProbe>& probe);
};

} // namespace qb
