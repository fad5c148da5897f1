/*
 * Builds the argument lists for ffmpeg and ffprobe and estimates picture size, bitrate and file
 * size from the same settings. build lays out the command in the order ffmpeg needs: general
 * options, input, stream selection, codec options, and the output last. It hands the picture part
 * to appendVideoArguments, which takes scaling, frame rate and quality options from the helpers
 * below. The estimates reuse the same size and frame rate limits, so a figure follows the command
 * it describes. Nothing is kept between calls; apart from two constant lists, each result depends
 * on the arguments alone.
 */
#include "core/video/FfmpegArguments.h"

#include "core/Exception.h"
#include "core/video/VideoEncoderChoice.h"
#include "core/video/VideoFormats.h"

#include <algorithm>
#include <cmath>

namespace qb {

namespace {

bool oneOf(const QString& value, std::initializer_list<const char*> names) {
    for (const char* name : names) {
        if (value == QLatin1String(name))
            return true;
    }
    return false;
}

// Rounds a half to the even neighbour: 2.5 gives 2 and 3.5 gives 4. The size and bitrate estimates
// use it, while the quality numbers use std::round, so the two are not interchangeable.
double roundHalfEven(double value) {
    const double floor = std::floor(value);
    const double difference = value - floor;
    if (difference < 0.5)
        return floor;
    if (difference > 0.5)
        return floor + 1;
    return std::fmod(floor, 2.0) == 0 ? floor : floor + 1;
}

// Worst (quality 0) and best (quality 100) rate factor of an encoder.
std::pair<int, int> rateFactorRange(const QString& encoder) {
    if (oneOf(encoder, {"libx265", "hevc_qsv", "hevc_nvenc"}))
        return {38, 18};
    if (encoder == QLatin1String("libvpx-vp9"))
        return {45, 20};
    if (oneOf(encoder, {"libsvtav1", "libaom-av1", "av1_nvenc", "av1_qsv"}))
        return {50, 22};
    // Used for libx264 and the other H.264 encoders, and also for a name not listed above.
    return {35, 15};
}

// Refuses only a null string; an empty one passes.
void requireEncoder(const QString& encoder) {
    if (encoder.isNull())
        throw ArgumentNullException(QStringLiteral("encoder"));
}

} // namespace

const QStringList& FfmpegArguments::encodersArguments() {
    static const QStringList list{"-hide_banner", "-encoders"};
    return list;
}

const QStringList& FfmpegArguments::versionArguments() {
    static const QStringList list{"-hide_banner", "-version"};
    return list;
}

// The prefix is added as it stands, with no percent-encoding, because ffmpeg's file protocol takes
// the rest literally.
QString FfmpegArguments::fileUrl(const QString& path) {
    if (path.isNull())
        throw ArgumentNullException(QStringLiteral("path"));
    return QStringLiteral("file:") + path;
}

QStringList FfmpegArguments::probeArguments(const QString& path) {
    return {"-v", "error", "-print_format", "json", "-show_format", "-show_streams", fileUrl(path)};
}

// The picture comes from ffmpeg's own lavfi source, so no input file is needed, and the null muxer
// writes none. "-frames:v 1" ends the run after one frame although the source lasts 0.1 s.
QStringList FfmpegArguments::hardwareProbeArguments(const QString& encoder) {
    requireEncoder(encoder);
    return {"-hide_banner", "-nostdin", "-loglevel", "error",
            "-f",           "lavfi",    "-i",        "color=c=black:s=256x256:d=0.1",
            "-frames:v",    "1",        "-c:v",      encoder,
            "-f",           "null",     "-"};
}

// ffmpeg applies an option to the next file named after it, so all the codec and mapping options
// must stand between the input and the output URL.
QStringList FfmpegArguments::build(const QString& inputPath, const QString& outputPath,
                                   const VideoConversionSettings& settings,
                                   const std::optional<VideoProbe>& probe) {
    if (inputPath.isNull())
        throw ArgumentNullException(QStringLiteral("inputPath"));
    if (outputPath.isNull())
        throw ArgumentNullException(QStringLiteral("outputPath"));
    // "-n" refuses to overwrite an existing output, and "-nostdin" keeps ffmpeg from waiting for
    // an answer. Progress is written to standard output, errors to standard error.
    QStringList arguments{"-hide_banner", "-nostdin", "-loglevel", "error", "-nostats",
                          "-progress",    "pipe:1",   "-n",        "-i",    fileUrl(inputPath)};
    // Stream mapping and codec options below must both use this value, not settings.audio, or they
    // could contradict each other.
    const AudioSetting audio = VideoFormats::effectiveAudio(settings.container, settings.audio, probe);
    // Here the audio track is required: without the "?" used for video files, ffmpeg fails when
    // the source has none.
    if (settings.audioOnly()) {
        arguments << "-map"
                  << "0:a:0"
                  << "-vn";
    } else {
        // "V" skips attached cover pictures.
        arguments << "-map"
                  << "0:V:0";
        // The "?" makes the track optional, so a silent video still converts.
        if (audio.codec != AudioCodec::None)
            arguments << "-map"
                      << "0:a:0?";
        appendVideoArguments(arguments, settings, probe);
    }
    if (audio.codec == AudioCodec::Copy) {
        arguments << "-c:a"
                  << "copy";
    } else if (audio.codec == AudioCodec::None) {
        arguments << "-an";
    } else {
        arguments << "-c:a" << VideoEncoderChoice::audioEncoder(audio.codec).value_or(QString()) << "-b:a"
                  << kbps(audio.bitrateKbps);
    }
    // Puts the index at the front of the file, so that playback can start before all of it is
    // loaded. These three containers share the MP4 family of muxers that know the flag.
    if (settings.container == VideoContainer::Mp4 || settings.container == VideoContainer::Mov ||
        settings.container == VideoContainer::M4a)
        arguments << "-movflags"
                  << "+faststart";
    arguments << "-f" << VideoFormats::muxerName(settings.container) << fileUrl(outputPath);
    return arguments;
}

// Adds the picture options to a list that already holds the input and the mapping. A copied stream
// gets no filter, frame rate or quality options, since those need decoded frames. Encoding without
// a chosen encoder throws.
void FfmpegArguments::appendVideoArguments(QStringList& arguments, const VideoConversionSettings& settings,
                                           const std::optional<VideoProbe>& probe) {
    bool hevcOutput = false;
    if (settings.videoCodec == VideoCodec::Copy) {
        arguments << "-c:v"
                  << "copy";
        // For a copy only the probe can tell the codec, so without one no tag is added below.
        hevcOutput = probe && probe->videoCodec == QStringLiteral("hevc");
    } else {
        if (!settings.videoEncoder)
            throw ArgumentException(QStringLiteral("settings"),
                                    QStringLiteral("Brak kodera obrazu dla kodowania."));
        const QString& encoder = *settings.videoEncoder;
        // scaleFilter makes both sides even itself. The other branch handles odd sources that keep
        // their size: 1365 x 767 becomes 1364 x 766.
        if (settings.targetHeight) {
            arguments << "-vf" << scaleFilter(*settings.targetHeight);
        } else if (probe && probe->width > 0 && probe->height > 0 &&
                   (probe->width % 2 != 0 || probe->height % 2 != 0)) {
            // Most encoders refuse odd sizes in 4:2:0.
            arguments << "-vf"
                      << "scale=trunc(iw/2)*2:trunc(ih/2)*2";
        }
        if (const auto rate = effectiveFrameRate(settings.frameRate, probe ? probe->frameRate : std::nullopt))
            arguments << "-r" << QString::number(*rate);
        arguments << "-c:v" << encoder;
        arguments << encoderQualityArguments(encoder, settings, probe);
        // Without this, libx264 would keep a 4:4:4 or 10-bit source format, which many players
        // cannot decode.
        if (settings.videoCodec == VideoCodec::H264)
            arguments << "-pix_fmt"
                      << "yuv420p";
        hevcOutput = settings.videoCodec == VideoCodec::Hevc;
    }
    // Apple's players only take HEVC in MP4 and QuickTime with this tag.
    if (hevcOutput &&
        (settings.container == VideoContainer::Mp4 || settings.container == VideoContainer::Mov))
        arguments << "-tag:v"
                  << "hvc1";
}

// The single quotes are for ffmpeg's filter parser, which would otherwise split at the commas; no
// shell is involved. The limit applies to the height of a landscape or square picture and to the
// width of a portrait one. The other side is -2, which ffmpeg replaces with an even size that
// keeps the ratio. With 720, a 1920 x 1080 source becomes 1280 x 720.
QString FfmpegArguments::scaleFilter(int shortSide) {
    if (shortSide <= 0)
        throw ArgumentOutOfRangeException(QStringLiteral("shortSide"), QString::number(shortSide),
                                          QStringLiteral("The short side must be greater than 0."));
    const QString n = QString::number(shortSide);
    return QStringLiteral("scale='if(gte(iw,ih),-2,trunc(min(iw,") + n +
           QStringLiteral(")/2)*2)':'if(gte(iw,ih),trunc(min(ih,") + n + QStringLiteral(")/2)*2,-2)'");
}

// Works out beforehand the short side scaleFilter will produce, and must change with it. No value
// means the picture is not scaled. Without a known source size the requested limit is returned
// unchanged.
std::optional<int> FfmpegArguments::effectiveShortSide(const VideoConversionSettings& settings,
                                                       const std::optional<VideoProbe>& probe) {
    if (settings.audioOnly() || settings.videoCodec == VideoCodec::Copy || !settings.targetHeight)
        return std::nullopt;
    if (!probe || probe->shortSide() == 0)
        return settings.targetHeight;
    // Clearing the lowest bit rounds down to even: a limit of 720 on a source of 533 gives 532.
    return std::min(*settings.targetHeight, probe->shortSide()) & ~1;
}

std::optional<int> FfmpegArguments::effectiveFrameRate(std::optional<int> requested,
                                                       std::optional<double> source) {
    if (!requested || *requested <= 0)
        return std::nullopt;
    // The 0.01 absorbs rounding in the probed rate. A request for 30 is dropped for a 29.97 source
    // and kept for a 60 one; with an unknown source rate it is passed on.
    if (source && !(*source > *requested + 0.01))
        return std::nullopt;
    return requested;
}

// Encoders name their quality options differently, so each family has its own branch. In
// constant-quality mode the number comes from the 0 to 100 setting, otherwise the bitrate is used.
// A new encoder also needs its entry in qualityScale and rateFactorRange.
QStringList FfmpegArguments::encoderQualityArguments(const QString& encoder,
                                                     const VideoConversionSettings& settings,
                                                     const std::optional<VideoProbe>& probe) {
    requireEncoder(encoder);
    const bool constant = settings.qualityMode == VideoQualityMode::ConstantQuality;
    const QString b = kbps(settings.bitrateKbps);
    const QString r = QString::number(crfFor(encoder, settings.quality));
    if (encoder == QLatin1String("libx264"))
        return constant ? QStringList{"-preset", "medium", "-crf", r}
                        : QStringList{"-preset", "medium", "-b:v", b};
    if (encoder == QLatin1String("libx265")) {
        // x265 prints through its own logger, which "-loglevel" does not silence.
        QStringList list{"-preset", "medium", "-x265-params", "log-level=error"};
        return list << (constant ? QStringList{"-crf", r} : QStringList{"-b:v", b});
    }
    if (oneOf(encoder, {"h264_qsv", "hevc_qsv", "av1_qsv"}))
        return constant ? QStringList{"-global_quality", r} : QStringList{"-b:v", b};
    if (oneOf(encoder, {"h264_nvenc", "hevc_nvenc", "av1_nvenc"}))
        return constant ? QStringList{"-preset", "p5", "-rc", "vbr", "-cq", r, "-b:v", "0"}
                        : QStringList{"-preset", "p5", "-b:v", b};
    if (encoder == QLatin1String("libsvtav1"))
        return constant ? QStringList{"-preset", "8", "-crf", r} : QStringList{"-preset", "8", "-b:v", b};
    if (encoder == QLatin1String("libaom-av1")) {
        QStringList list{"-cpu-used", "6", "-row-mt", "1"};
        // With libaom, and with libvpx below, "-crf" is pure constant quality only when the
        // bitrate is 0; otherwise the bitrate acts as a ceiling.
        return list << (constant ? QStringList{"-crf", r, "-b:v", "0"} : QStringList{"-b:v", b});
    }
    if (encoder == QLatin1String("libvpx-vp9")) {
        QStringList list{"-row-mt", "1", "-deadline", "good", "-cpu-used", "2"};
        return list << (constant ? QStringList{"-crf", r, "-b:v", "0"} : QStringList{"-b:v", b});
    }
    if (oneOf(encoder, {"h264_videotoolbox", "hevc_videotoolbox"}))
        return constant ? QStringList{"-q:v", QString::number(videoToolboxQuality(settings.quality))}
                        : QStringList{"-b:v", b};
    // No quality option is known for other encoders, so constant quality is turned into a bitrate
    // estimated from size, frame rate and codec.
    return constant ? QStringList{"-b:v", kbps(estimateVideoBitrateKbps(settings, probe))}
                    : QStringList{"-b:v", b};
}

// Must group the encoders as encoderQualityArguments does, so that the scale reported is the one
// used.
VideoQualityScale FfmpegArguments::qualityScale(const QString& encoder) {
    requireEncoder(encoder);
    if (oneOf(encoder, {"h264_videotoolbox", "hevc_videotoolbox"}))
        return VideoQualityScale::VideoToolboxQ;
    if (oneOf(encoder, {"libx264", "libx265", "libsvtav1", "libaom-av1", "libvpx-vp9", "h264_qsv", "hevc_qsv",
                        "av1_qsv", "h264_nvenc", "hevc_nvenc", "av1_nvenc"}))
        return VideoQualityScale::Crf;
    return VideoQualityScale::EstimatedBitrate;
}

// Maps quality linearly onto the encoder's range, where a lower number is better. For libx264
// quality 50 gives 35 - 20 * 0.5 = 25; for libvpx-vp9 it gives 45 - 12.5 = 32.5, rounded to 33.
// Values outside 0 to 100 are clamped.
int FfmpegArguments::crfFor(const QString& encoder, int quality) {
    requireEncoder(encoder);
    const int q = std::clamp(quality, 0, 100);
    const auto [worst, best] = rateFactorRange(encoder);
    // std::round takes halves away from zero.
    return static_cast<int>(std::round(worst - (worst - best) * q / 100.0));
}

// VideoToolbox counts upwards, unlike a rate factor: quality 0 gives 30, 50 gives 60 and 100 gives
// 90.
int FfmpegArguments::videoToolboxQuality(int quality) {
    return static_cast<int>(std::round(std::clamp(quality, 0, 100) * 0.6 + 30));
}

// The short side is the scaled one if there is scaling, else that of the source, else 1080.
std::pair<int, int> FfmpegArguments::outputSize(const VideoConversionSettings& settings,
                                                const std::optional<VideoProbe>& probe) {
    int s = 1080;
    if (const auto effective = effectiveShortSide(settings, probe))
        s = *effective;
    else if (probe && probe->shortSide() > 0)
        s = probe->shortSide();
    // Without source dimensions a 16:9 landscape picture is assumed: 1080 gives 1920 x 1080.
    if (!probe || probe->width <= 0 || probe->height <= 0)
        return {static_cast<int>(roundHalfEven(static_cast<qint64>(s) * 16 / 9.0)), s};
    const double f = static_cast<double>(s) / probe->shortSide();
    return {static_cast<int>(roundHalfEven(probe->width * f)),
            static_cast<int>(roundHalfEven(probe->height * f))};
}

int FfmpegArguments::estimateVideoBitrateKbps(const VideoConversionSettings& settings,
                                              const std::optional<VideoProbe>& probe) {
    const auto [w, h] = outputSize(settings, probe);
    const std::optional<double> sourceRate = probe ? probe->frameRate : std::nullopt;
    // 30 stands in only when neither a lowered rate nor the source rate is known.
    double fps = 30;
    if (const auto capped = effectiveFrameRate(settings.frameRate, sourceRate))
        fps = *capped;
    else if (sourceRate)
        fps = *sourceRate;
    fps = std::min(fps, 120.0);
    double factor = 1.0;
    switch (settings.videoCodec) {
    case VideoCodec::Hevc:
        factor = 0.6;
        break;
    case VideoCodec::Vp9:
        factor = 0.65;
        break;
    case VideoCodec::Av1:
        factor = 0.5;
        break;
    default:
        break;
    }
    const int q = std::clamp(settings.quality, 0, 100);
    // Quality moves this from 0.05 to 0.15 bit per pixel before the codec factor.
    const double bitsPerPixel = (q * 0.1 / 100 + 0.05) * factor;
    const double kbit = static_cast<double>(w) * h * fps * bitsPerPixel / 1000;
    const double rounded = roundHalfEven(kbit / 100) * 100;
    // Clamping while still a double keeps the conversion to int in range even for huge pictures.
    return static_cast<int>(std::clamp(rounded, 200.0, 200000.0));
}

// The duration counts units of 100 ns, ten million to the second. 6200 and 192 kbit/s over 60 s
// give 6392 * 125 * 60 = 47,940,000 bytes. Negative rates or durations count as 0.
qint64 FfmpegArguments::estimateSizeBytes(int videoKbps, int audioKbps, VideoDuration duration) {
    const double seconds = std::max<qint64>(duration.count(), 0) / 10'000'000.0;
    const double bytes =
        (std::max(videoKbps, 0) + static_cast<double>(std::max(audioKbps, 0))) * 1000 * 0.125 * seconds;
    return static_cast<qint64>(bytes);
}

// At least "1k" is returned, because several encoders read a bitrate of 0 as a change of mode.
QString FfmpegArguments::kbps(int n) {
    return QString::number(std::max(n, 1)) + QLatin1Char('k');
}

} // namespace qb
