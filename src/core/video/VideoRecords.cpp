/*
 * Gives the video records their text form and VideoProbe its equality. The toString() members
 * print the fields by name in a fixed layout and share a few helpers for booleans, doubles and
 * optional values, while the free toString() functions name the enum values. An optional without a
 * value prints as nothing after its equals sign.
 */
#include "core/video/VideoRecords.h"

#include <QLocale>
#include <cmath>

namespace qb {

namespace {

QString boolText(bool value) {
    return value ? QStringLiteral("True") : QStringLiteral("False");
}

QString numberText(double value) {
    // The shortest digits that read back as the same double: 0.1 prints as "0.1", not with its
    // full binary expansion.
    return QString::number(value, 'g', QLocale::FloatingPointShortest);
}

template <typename T> QString optionalText(const std::optional<T>& value) {
    if (!value)
        return QString();
    // The choice is made at compile time because the branches not taken would not compile for T;
    // QString::number(), for example, does not take a QString. A new type without its own branch
    // ends up there.
    if constexpr (std::is_same_v<T, QString>)
        return *value;
    else if constexpr (std::is_same_v<T, double>)
        return numberText(*value);
    else if constexpr (std::is_same_v<T, VideoDuration>)
        return videoDurationText(*value);
    else
        return QString::number(*value);
}

// Two NaN values count as equal here, unlike with ==, so that a record compares equal to its own
// copy.
bool sameDouble(const std::optional<double>& a, const std::optional<double>& b) {
    if (a.has_value() != b.has_value())
        return false;
    if (!a)
        return true;
    return *a == *b || (std::isnan(*a) && std::isnan(*b));
}

} // namespace

QString videoDurationText(VideoDuration duration) {
    // One count is 100 nanoseconds. 900,615,000,000 of them are 90061.5 seconds and print as
    // "1.01:01:01.5000000": one day, then hours, minutes and seconds. Days are left out when zero,
    // and so is the fraction.
    qint64 ticks = duration.count();
    QString text;
    // The most negative count has no positive counterpart; its magnitude is taken as
    // unsigned.
    quint64 magnitude = ticks < 0 ? 0 - static_cast<quint64>(ticks) : static_cast<quint64>(ticks);
    if (ticks < 0)
        text += QLatin1Char('-');
    constexpr quint64 perSecond = 10'000'000;
    const quint64 fraction = magnitude % perSecond;
    quint64 seconds = magnitude / perSecond;
    const quint64 days = seconds / 86400;
    seconds %= 86400;
    if (days > 0)
        text += QString::number(days) + QLatin1Char('.');
    text += QStringLiteral("%1:%2:%3")
                .arg(seconds / 3600, 2, 10, QLatin1Char('0'))
                .arg(seconds / 60 % 60, 2, 10, QLatin1Char('0'))
                .arg(seconds % 60, 2, 10, QLatin1Char('0'));
    // Padded to seven digits, since the fraction counts ten-millionths: 5,000,000 is half a second
    // and 5 is "0000005".
    if (fraction != 0)
        text += QStringLiteral(".%1").arg(fraction, 7, 10, QLatin1Char('0'));
    return text;
}

// 1080 for 1920x1080 as well as for 1080x1920, and 0 as soon as either side is unknown.
int VideoProbe::shortSide() const {
    return width > 0 && height > 0 ? std::min(width, height) : 0;
}

// Written out by hand because frameRate needs sameDouble(). A field added to the record must be
// added here too, or differences in it go unnoticed.
bool VideoProbe::operator==(const VideoProbe& other) const {
    return duration == other.duration && width == other.width && height == other.height &&
           sameDouble(frameRate, other.frameRate) && videoCodec == other.videoCodec &&
           audioCodec == other.audioCodec && bitRate == other.bitRate && audioBitRate == other.audioBitRate &&
           hasVideo == other.hasVideo && hasAudio == other.hasAudio && fromFfprobe == other.fromFfprobe;
}

QString VideoProbe::toString() const {
    // The first arg() call takes nine strings and fills the markers %1 to %9; the second fills the
    // three that are left. The order of the arguments must follow the numbering. ShortSide is
    // computed, not stored.
    return QStringLiteral(
               "VideoProbe { Duration = %1, Width = %2, Height = %3, FrameRate = %4, VideoCodec = %5, "
               "AudioCodec = %6, BitRate = %7, AudioBitRate = %8, HasVideo = %9, HasAudio = %10, "
               "FromFfprobe = %11, ShortSide = %12 }")
        .arg(optionalText(duration), QString::number(width), QString::number(height), optionalText(frameRate),
             optionalText(videoCodec), optionalText(audioCodec), optionalText(bitRate),
             optionalText(audioBitRate), boolText(hasVideo))
        .arg(boolText(hasAudio), boolText(fromFfprobe), QString::number(shortSide()));
}

QString AudioSetting::toString() const {
    return QStringLiteral("AudioSetting { Codec = %1, BitrateKbps = %2 }")
        .arg(qb::toString(codec))
        .arg(bitrateKbps);
}

// Derived from the container alone, so the video fields of the settings may still hold values when
// this is true.
bool VideoConversionSettings::audioOnly() const {
    return container == VideoContainer::M4a || container == VideoContainer::Mp3;
}

QString VideoConversionSettings::toString() const {
    return QStringLiteral(
               "VideoConversionSettings { Container = %1, VideoCodec = %2, VideoEncoder = %3, "
               "TargetHeight = %4, QualityMode = %5, Quality = %6, BitrateKbps = %7, FrameRate = %8, "
               "Audio = %9, AudioOnly = %10 }")
        .arg(qb::toString(container), qb::toString(videoCodec), optionalText(videoEncoder),
             optionalText(targetHeight), qb::toString(qualityMode), QString::number(quality),
             QString::number(bitrateKbps), optionalText(frameRate), audio.toString())
        .arg(boolText(audioOnly()));
}

QString FfmpegTools::toString() const {
    return QStringLiteral("FfmpegTools { FfmpegPath = %1, FfprobePath = %2 }")
        .arg(ffmpegPath, optionalText(ffprobePath));
}

QString FfmpegProgress::toString() const {
    return QStringLiteral("FfmpegProgress { OutTime = %1, Speed = %2, IsEnd = %3 }")
        .arg(optionalText(outTime), optionalText(speed), boolText(isEnd));
}

QString VideoConversionOutcome::toString() const {
    // One call fills all markers in a single pass, so a percent sign followed by a digit in
    // errorText stays as it is. Chained calls would take it for a marker.
    return QStringLiteral(
               "VideoConversionOutcome { Succeeded = %1, ExitCode = %2, ErrorText = %3, OutputExisted = %4 }")
        .arg(boolText(succeeded), QString::number(exitCode), errorText, boolText(outputExisted));
}

// The switch has no default, which lets compilers warn when an enum value has no case.
QString toString(VideoContainer value) {
    switch (value) {
    case VideoContainer::Mp4:
        return QStringLiteral("Mp4");
    case VideoContainer::Mov:
        return QStringLiteral("Mov");
    case VideoContainer::Mkv:
        return QStringLiteral("Mkv");
    case VideoContainer::WebM:
        return QStringLiteral("WebM");
    case VideoContainer::M4a:
        return QStringLiteral("M4a");
    case VideoContainer::Mp3:
        return QStringLiteral("Mp3");
    }
    // A number cast to the enum without a matching name prints as that number; the other enum
    // functions do the same.
    return QString::number(static_cast<int>(value));
}

QString toString(VideoCodec value) {
    switch (value) {
    case VideoCodec::H264:
        return QStringLiteral("H264");
    case VideoCodec::Hevc:
        return QStringLiteral("Hevc");
    case VideoCodec::Vp9:
        return QStringLiteral("Vp9");
    case VideoCodec::Av1:
        return QStringLiteral("Av1");
    case VideoCodec::Copy:
        return QStringLiteral("Copy");
    }
    return QString::number(static_cast<int>(value));
}

QString toString(AudioCodec value) {
    switch (value) {
    case AudioCodec::Copy:
        return QStringLiteral("Copy");
    case AudioCodec::Aac:
        return QStringLiteral("Aac");
    case AudioCodec::Opus:
        return QStringLiteral("Opus");
    case AudioCodec::Mp3:
        return QStringLiteral("Mp3");
    case AudioCodec::None:
        return QStringLiteral("None");
    }
    return QString::number(static_cast<int>(value));
}

QString toString(VideoQualityMode value) {
    switch (value) {
    case VideoQualityMode::ConstantQuality:
        return QStringLiteral("ConstantQuality");
    case VideoQualityMode::Bitrate:
        return QStringLiteral("Bitrate");
    }
    return QString::number(static_cast<int>(value));
}

} // namespace qb
