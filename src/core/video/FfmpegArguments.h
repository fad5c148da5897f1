#pragma once

#include "core/video/VideoRecords.h"

#include <QStringList>
#include <optional>
#include <utility>

namespace qb {

// The kind of number an encoder takes in constant-quality mode.
enum class VideoQualityScale { Crf = 0, VideoToolboxQ = 1, EstimatedBitrate = 2 };

// Turns a probed source and the user's choices into the exact argument lists for ffmpeg
// and ffprobe, and computes the figures the conversion dialog shows. Lists go to the
// process runner one argument at a time, so nothing is quoted; paths travel as "file:"
// URLs so that a name beginning with "-" or holding ":" is never read as an option or
// a protocol. Numbers are plain invariant decimals.
class FfmpegArguments {
public:
    static const QStringList& encodersArguments();
    static const QStringList& versionArguments();

    static QString fileUrl(const QString& path);
    static QStringList probeArguments(const QString& path);
    // One black 256 x 256 frame encoded and thrown away: the encoder works when this
    // run exits with 0.
    static QStringList hardwareProbeArguments(const QString& encoder);
    static QStringList build(const QString& inputPath, const QString& outputPath,
                             const VideoConversionSettings& settings, const std::optional<VideoProbe>& probe);

    // Limits the short side to shortSide, keeps the aspect ratio and even sizes, and
    // never enlarges.
    static QString scaleFilter(int shortSide);
    static std::optional<int> effectiveShortSide(const VideoConversionSettings& settings,
                                                 const std::optional<VideoProbe>& probe);
    // The "-r" value: a frame rate is only ever lowered.
    static std::optional<int> effectiveFrameRate(std::optional<int> requested, std::optional<double> source);
    static QStringList encoderQualityArguments(const QString& encoder,
                                               const VideoConversionSettings& settings,
                                               const std::optional<VideoProbe>& probe);
    static VideoQualityScale qualityScale(const QString& encoder);
    static int crfFor(const QString& encoder, int quality);
    static int videoToolboxQuality(int quality);
    static int estimateVideoBitrateKbps(const VideoConversionSettings& settings,
                                        const std::optional<VideoProbe>& probe);
    // (width, height) of the output picture.
    static std::pair<int, int> outputSize(const VideoConversionSettings& settings,
                                          const std::optional<VideoProbe>& probe);
    static qint64 estimateSizeBytes(int videoKbps, int audioKbps, VideoDuration duration);
    static QString kbps(int n);

private:
    static void appendVideoArguments(QStringList& arguments, const VideoConversionSettings& settings,
                                     const std::optional<VideoProbe>& probe);
};

} // namespace qb
