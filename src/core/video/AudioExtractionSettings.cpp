/*
 * Builds the ffmpeg argument list that writes the first audio track of a source to its own file,
 * either copied or encoded to MP3. buildArguments checks its input, asks outputFormat for the
 * container and then adds the codec options, so a refused request throws before a list exists. A
 * copy depends on the probe, because the source codec decides the container. An MP3 encode can do
 * without one.
 */
#include "core/video/AudioExtractionSettings.h"

#include "core/Exception.h"
#include "core/loc/Loc.h"
#include "core/video/FfmpegArguments.h"

namespace qb {

const QList<int>& AudioExtractionSettings::mp3Bitrates() {
    static const QList<int> list{64, 96, 128, 160, 192, 256, 320};
    return list;
}

const QList<int>& AudioExtractionSettings::mp3SampleRates() {
    static const QList<int> list{32000, 44100, 48000};
    return list;
}

// Extension and muxer name are chosen together so that the file name and the content agree. Codec
// names are matched exactly, in lower case as ffprobe prints them.
AudioOutputFormat AudioExtractionSettings::outputFormat(const AudioExtractionSettings& settings,
                                                        const std::optional<VideoProbe>& probe) {
    if (!settings.original)
        return {QStringLiteral(".mp3"), QStringLiteral("mp3")};
    // A copy cannot choose its container without the codec name, so a missing probe, one not made
    // by ffprobe or an empty codec is refused rather than guessed.
    if (!probe || !probe->fromFfprobe || !probe->hasAudio || !probe->audioCodec ||
        probe->audioCodec->isEmpty())
        throw ArgumentException(QStringLiteral("source"),
                                QStringLiteral("Kopia dźwięku wymaga rozpoznanego kodeka źródła."));
    const QString& codec = *probe->audioCodec;
    // "ipod" is ffmpeg's name for the muxer that writes .m4a files.
    if (codec == QLatin1String("aac") || codec == QLatin1String("alac"))
        return {QStringLiteral(".m4a"), QStringLiteral("ipod")};
    if (codec == QLatin1String("mp3"))
        return {QStringLiteral(".mp3"), QStringLiteral("mp3")};
    if (codec == QLatin1String("ac3"))
        return {QStringLiteral(".ac3"), QStringLiteral("ac3")};
    if (codec == QLatin1String("eac3"))
        return {QStringLiteral(".eac3"), QStringLiteral("eac3")};
    if (codec == QLatin1String("flac"))
        return {QStringLiteral(".flac"), QStringLiteral("flac")};
    if (codec == QLatin1String("opus"))
        return {QStringLiteral(".opus"), QStringLiteral("opus")};
    if (codec == QLatin1String("vorbis"))
        return {QStringLiteral(".ogg"), QStringLiteral("ogg")};
    // Matroska holds any codec ffmpeg can read.
    return {QStringLiteral(".mka"), QStringLiteral("matroska")};
}

QStringList AudioExtractionSettings::buildArguments(const AudioExtractionSettings& settings,
                                                    const QString& inputPath, const QString& outputPath,
                                                    const std::optional<VideoProbe>& probe) {
    if (inputPath.isNull())
        throw ArgumentNullException(QStringLiteral("inputPath"));
    if (outputPath.isNull())
        throw ArgumentNullException(QStringLiteral("outputPath"));
    // Done before outputFormat, which would also refuse a copy without audio but with the message
    // about an unknown codec. Without a probe an MP3 encode goes on, and ffmpeg finds out whether
    // there is a track.
    if (probe && probe->fromFfprobe && !probe->hasAudio)
        throw ArgumentException(QStringLiteral("source"), Loc::tr(QStringLiteral("error.audio_no_track")));
    const AudioOutputFormat format = outputFormat(settings, probe);
    // Progress goes to standard output, apart from the errors on standard error. "-n" makes ffmpeg
    // stop rather than overwrite an existing output, and "-nostdin" keeps it from waiting for
    // input. "0:a:0" has no "?", so a source without audio fails.
    QStringList arguments{
        "-hide_banner", "-nostdin", "-loglevel", "error", "-nostats",
        "-progress",    "pipe:1",   "-n",        "-i",    FfmpegArguments::fileUrl(inputPath),
        "-map",         "0:a:0",    "-vn",       "-sn",   "-dn"};
    if (settings.original) {
        arguments << "-c:a"
                  << "copy";
    } else {
        // The fields are public and can hold any number, so they are checked here against the
        // offered lists. An absent sample rate is valid and leaves out "-ar".
        if (!mp3Bitrates().contains(settings.bitrateKbps) ||
            (settings.channels != 1 && settings.channels != 2) ||
            (settings.sampleRate && !mp3SampleRates().contains(*settings.sampleRate)))
            throw ArgumentException(QString(), QStringLiteral("Nieobsługiwane parametry MP3."));
        arguments << "-c:a"
                  << "libmp3lame"
                  << "-b:a" << QString::number(settings.bitrateKbps) + QLatin1Char('k') << "-ac"
                  << QString::number(settings.channels);
        if (settings.sampleRate)
            arguments << "-ar" << QString::number(*settings.sampleRate);
    }
    // Moves the index to the front so that playback can start before the whole file is read. Only
    // a copied AAC or ALAC track gets here with this extension.
    if (format.extension == QLatin1String(".m4a"))
        arguments << "-movflags"
                  << "+faststart";
    // The muxer is named outright, so ffmpeg does not derive it from the output name.
    arguments << "-f" << format.muxerName << FfmpegArguments::fileUrl(outputPath);
    return arguments;
}

QString AudioExtractionSettings::toString() const {
    return QStringLiteral(
               "AudioExtractionSettings { Original = %1, BitrateKbps = %2, SampleRate = %3, Channels = %4 }")
        .arg(original ? QStringLiteral("True") : QStringLiteral("False"), QString::number(bitrateKbps),
             sampleRate ? QString::number(*sampleRate) : QString(), QString::number(channels));
}

} // namespace qb
