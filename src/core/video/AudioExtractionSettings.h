#pragma once

#include "core/video/VideoRecords.h"

#include <QList>
#include <QStringList>
#include <optional>

namespace qb {

// The output file type of one extraction.
struct AudioOutputFormat {
    QString extension;
    QString muxerName;

    bool operator==(const AudioOutputFormat&) const = default;
};

// The user's choice for writing the first audio track of a file into a file of its own:
// copied as it is, or encoded to MP3. Everything ffmpeg would refuse for a reason we
// can see beforehand is refused here, before anything runs.
struct AudioExtractionSettings {
    // Copy the source audio unchanged; false encodes MP3.
    bool original = false;
    int bitrateKbps = 192;
    // Hz; absent keeps the source rate.
    std::optional<int> sampleRate;
    // 1 (mono) or 2 (stereo).
    int channels = 2;

    static const QList<int>& mp3Bitrates();
    static const QList<int>& mp3SampleRates();

    static AudioOutputFormat outputFormat(const AudioExtractionSettings& settings,
                                          const std::optional<VideoProbe>& probe);
    static QStringList buildArguments(const AudioExtractionSettings& settings, const QString& inputPath,
                                      const QString& outputPath, const std::optional<VideoProbe>& probe);

    bool operator==(const AudioExtractionSettings&) const = default;
    QString toString() const;
};

} // namespace qb
