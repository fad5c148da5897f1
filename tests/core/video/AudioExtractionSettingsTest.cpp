/*
 * Checks the ffmpeg argument lists built for pulling the sound out of a video, either encoded as
 * MP3 or copied unchanged, and the errors raised for settings or sources that cannot be served.
 * withAudio supplies the probe result a test needs, kHead holds the arguments that the expected
 * lists share, and expectRefusal checks an error's text and parameter name together. The tests
 * compare values and do not start ffmpeg themselves.
 */
#include "core/video/AudioExtractionSettings.h"
#include "core/Exception.h"

#include <gtest/gtest.h>

using namespace qb;

namespace {

// The flag fromFfprobe matters because a stream copy is refused when the codec was not reported by
// ffprobe, even if a codec name is present.
VideoProbe withAudio(std::optional<QString> codec, bool fromFfprobe = true) {
    VideoProbe probe;
    probe.audioCodec = std::move(codec);
    probe.hasAudio = true;
    probe.hasVideo = true;
    probe.fromFfprobe = fromFfprobe;
    return probe;
}

// These 15 arguments come before the codec choice. The input path is part of the list, so a test
// that compares against it must pass /in/clip.mp4 as the source.
const QStringList kHead{"-hide_banner", "-nostdin", "-loglevel", "error", "-nostats",
                        "-progress",    "pipe:1",   "-n",        "-i",    "file:/in/clip.mp4",
                        "-map",         "0:a:0",    "-vn",       "-sn",   "-dn"};

// A call that returns normally is recorded as a failure with the settings printed, and the test
// goes on to its next case. An exception of an unrelated type is not caught here and fails the
// whole test.
void expectRefusal(const AudioExtractionSettings& settings, const std::optional<VideoProbe>& probe,
                   const QString& message, const QString& parameter) {
    try {
        AudioExtractionSettings::buildArguments(settings, "/in/clip.mp4", "/out/clip.mp3", probe);
        ADD_FAILURE() << "no error for " << settings.toString().toStdString();
    } catch (const ArgumentException& e) {
        EXPECT_EQ(e.message(), message);
        EXPECT_EQ(e.paramName(), parameter);
    }
}

} // namespace

TEST(AudioExtractionSettingsTest, Mp3Lists) {
    const AudioExtractionSettings settings;
    EXPECT_FALSE(settings.original);
    EXPECT_EQ(settings.bitrateKbps, 192);
    EXPECT_EQ(settings.channels, 2);
    EXPECT_EQ(settings.sampleRate, std::nullopt);
    EXPECT_EQ(
        AudioExtractionSettings::buildArguments(settings, "/in/clip.mp4", "/out/clip.mp3", std::nullopt),
        (kHead +
         QStringList{"-c:a", "libmp3lame", "-b:a", "192k", "-ac", "2", "-f", "mp3", "file:/out/clip.mp3"}));
    // An unset sample rate adds no -ar, as in the list above; setting 44100 puts -ar between the
    // channel count and the output format.
    AudioExtractionSettings rate = settings;
    rate.sampleRate = 44100;
    EXPECT_EQ(
        AudioExtractionSettings::buildArguments(rate, "/in/clip.mp4", "/out/clip.mp3", withAudio("aac")),
        (kHead + QStringList{"-c:a", "libmp3lame", "-b:a", "192k", "-ac", "2", "-ar", "44100", "-f", "mp3",
                             "file:/out/clip.mp3"}));
    EXPECT_EQ(AudioExtractionSettings::mp3Bitrates(), (QList<int>{64, 96, 128, 160, 192, 256, 320}));
}

TEST(AudioExtractionSettingsTest, RefusalsBeforeAnythingRuns) {
    const QString mp3 = QStringLiteral("Nieobsługiwane parametry MP3.");
    AudioExtractionSettings bitrate;
    bitrate.bitrateKbps = 200;
    // The three MP3 limits share one message and name no parameter, so the expected parameter is a
    // null string.
    expectRefusal(bitrate, std::nullopt, mp3, QString());
    AudioExtractionSettings channels;
    channels.channels = 3;
    expectRefusal(channels, std::nullopt, mp3, QString());
    AudioExtractionSettings rate;
    rate.sampleRate = 22050;
    expectRefusal(rate, std::nullopt, mp3, QString());

    const QString needProbe = QStringLiteral("Kopia dźwięku wymaga rozpoznanego kodeka źródła.");
    AudioExtractionSettings copy;
    copy.original = true;
    expectRefusal(copy, std::nullopt, needProbe, QStringLiteral("source"));
    expectRefusal(copy, withAudio("aac", false), needProbe, QStringLiteral("source"));
    expectRefusal(copy, withAudio(QString(QLatin1String(""))), needProbe, QStringLiteral("source"));

    // A source known to have no sound is refused in both modes, and with its own message. For a
    // copy this takes precedence over the complaint about the missing codec, although the codec is
    // unset here too.
    VideoProbe silent = withAudio(std::nullopt);
    silent.hasAudio = false;
    const QString noAudio = QStringLiteral("Nagranie nie ma ścieżki dźwiękowej.");
    expectRefusal(copy, silent, noAudio, QStringLiteral("source"));
    expectRefusal(AudioExtractionSettings{}, silent, noAudio, QStringLiteral("source"));
    EXPECT_THROW(AudioExtractionSettings::buildArguments({}, QString(), "/o", std::nullopt),
                 ArgumentNullException);
}

TEST(AudioExtractionSettingsTest, CopyFormats) {
    AudioExtractionSettings copy;
    copy.original = true;
    // Each row maps a source codec to the file extension and ffmpeg muxer for an unchanged copy.
    // Codecs without a container of their own go to Matroska, as pcm_s16le does. The match is
    // case-sensitive, so "AAC" also lands there instead of in .m4a.
    struct Row {
        const char* codec;
        const char* extension;
        const char* muxer;
    } rows[] = {{"aac", ".m4a", "ipod"},    {"alac", ".m4a", "ipod"},  {"mp3", ".mp3", "mp3"},
                {"ac3", ".ac3", "ac3"},     {"eac3", ".eac3", "eac3"}, {"flac", ".flac", "flac"},
                {"opus", ".opus", "opus"},  {"vorbis", ".ogg", "ogg"}, {"pcm_s16le", ".mka", "matroska"},
                {"AAC", ".mka", "matroska"}};
    for (const Row& row : rows) {
        const VideoProbe probe = withAudio(QString::fromLatin1(row.codec));
        EXPECT_EQ(AudioExtractionSettings::outputFormat(copy, probe),
                  (AudioOutputFormat{QString::fromLatin1(row.extension), QString::fromLatin1(row.muxer)}));
        const QStringList arguments =
            AudioExtractionSettings::buildArguments(copy, "/in/clip.mp4", "/o", probe);
        // Skipping the shared head leaves the codec choice first, so the two arguments at index 15
        // must be the stream copy.
        EXPECT_EQ(arguments.mid(kHead.size(), 2), (QStringList{"-c:a", "copy"}));
        // Moving the index to the front applies to the MP4 family only, so the flag must be
        // present for .m4a rows and absent for the others.
        EXPECT_EQ(arguments.contains(QStringLiteral("+faststart")), QByteArray(row.extension) == ".m4a")
            << row.codec;
        EXPECT_EQ(arguments.mid(arguments.size() - 3),
                  (QStringList{"-f", QString::fromLatin1(row.muxer), "file:/o"}));
    }
    EXPECT_EQ(AudioExtractionSettings::outputFormat({}, std::nullopt),
              (AudioOutputFormat{QStringLiteral(".mp3"), QStringLiteral("mp3")}));
}
