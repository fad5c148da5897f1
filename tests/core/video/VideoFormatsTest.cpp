/*
 * Pins the tables and rules that tie containers to codecs, file extensions, muxer names and audio
 * choices, and the defaults and text forms of the records that carry video settings and facts. The
 * copy rules decide whether a stream may go into a container unchanged. The effective audio builds
 * on such a decision: it takes the wanted setting and what a probe found, and replaces a copy that
 * cannot work. Values outside the enumeration are tested too, because the functions answer them in
 * different ways.
 */
#include "core/video/VideoFormats.h"
#include "core/Exception.h"

#include <gtest/gtest.h>

using namespace qb;

namespace {

// Builds the facts as if ffprobe had supplied them. That origin matters, because only then does a
// missing audio stream turn Copy into None. Pass no codec together with hasAudio false for a
// silent video.
VideoProbe ffprobeProbe(std::optional<QString> audioCodec, bool hasAudio) {
    VideoProbe probe;
    probe.audioCodec = std::move(audioCodec);
    probe.hasAudio = hasAudio;
    probe.hasVideo = true;
    probe.fromFfprobe = true;
    return probe;
}

} // namespace

TEST(VideoFormatsTest, ExtensionsAndMuxersWithTheLastRowForUnknownValues) {
    // A number that names no container. The extension and the muxer name fall back to those of
    // Mp4, while the list of video codecs comes back empty.
    const auto outside = static_cast<VideoContainer>(42);
    // The muxer name is not just the extension without its dot: .mkv goes with matroska and .m4a
    // with ipod.
    struct Row {
        VideoContainer container;
        const char* extension;
        const char* muxer;
    } rows[] = {{VideoContainer::Mp4, ".mp4", "mp4"},
                {VideoContainer::Mov, ".mov", "mov"},
                {VideoContainer::Mkv, ".mkv", "matroska"},
                {VideoContainer::WebM, ".webm", "webm"},
                {VideoContainer::M4a, ".m4a", "ipod"},
                {VideoContainer::Mp3, ".mp3", "mp3"},
                {outside, ".mp4", "mp4"}};
    for (const Row& row : rows) {
        EXPECT_EQ(VideoFormats::extension(row.container), QString::fromLatin1(row.extension));
        EXPECT_EQ(VideoFormats::muxerName(row.container), QString::fromLatin1(row.muxer));
    }
    EXPECT_TRUE(VideoFormats::videoCodecs(outside).isEmpty());
    EXPECT_TRUE(VideoFormats::videoCodecs(VideoContainer::M4a).isEmpty());
    // List equality includes the order, so Vp9 must come first and Copy last.
    EXPECT_EQ(VideoFormats::videoCodecs(VideoContainer::WebM),
              (QList<VideoCodec>{VideoCodec::Vp9, VideoCodec::Av1, VideoCodec::Copy}));
    EXPECT_EQ(VideoFormats::videoContainers().size(), 4);
    EXPECT_EQ(VideoFormats::audioContainers(),
              (QList<VideoContainer>{VideoContainer::M4a, VideoContainer::Mp3}));
}

TEST(VideoFormatsTest, AudioChoicesPerContainer) {
    // Copy comes first, then five AAC rates that end at 320. There is no None entry, as a file
    // with neither picture nor sound would be left.
    const QList<AudioSetting> m4a = VideoFormats::audioChoices(VideoContainer::M4a);
    ASSERT_EQ(m4a.size(), 6);
    EXPECT_EQ(m4a.first(), (AudioSetting{AudioCodec::Copy, 0}));
    for (qsizetype i = 1; i < m4a.size(); ++i)
        EXPECT_EQ(m4a[i].codec, AudioCodec::Aac);
    EXPECT_EQ(m4a[5].bitrateKbps, 320);

    // Twelve entries in blocks: Copy at 0, AAC from 1 starting at 128, Opus from 6 starting at 64,
    // and None at 11.
    const QList<AudioSetting> mkv = VideoFormats::audioChoices(VideoContainer::Mkv);
    ASSERT_EQ(mkv.size(), 12);
    EXPECT_EQ(mkv[1], (AudioSetting{AudioCodec::Aac, 128}));
    EXPECT_EQ(mkv[6], (AudioSetting{AudioCodec::Opus, 64}));
    EXPECT_EQ(mkv.last(), (AudioSetting{AudioCodec::None, 0}));

    // The list ends with the highest MP3 rate and not with None, as for M4a.
    const QList<AudioSetting> mp3 = VideoFormats::audioChoices(VideoContainer::Mp3);
    ASSERT_EQ(mp3.size(), 6);
    EXPECT_EQ(mp3.last(), (AudioSetting{AudioCodec::Mp3, 320}));
    const QList<AudioSetting> webm = VideoFormats::audioChoices(VideoContainer::WebM);
    ASSERT_EQ(webm.size(), 7);
    // Opus starts right at index 1, so no AAC block comes before it as it does for Mkv.
    EXPECT_EQ(webm[1], (AudioSetting{AudioCodec::Opus, 64}));
    EXPECT_EQ(webm.last(), (AudioSetting{AudioCodec::None, 0}));
}

TEST(VideoFormatsTest, CopyRules) {
    // The video flag selects which of the two copy rules a row tests. Codec names match by exact
    // case, so "MP3" is refused where "mp3" is allowed, and "H264" is refused for Mp4. Mkv takes
    // even made-up names. For the unknown container 9 the rules differ: video is refused and audio
    // is allowed.
    struct Row {
        VideoContainer container;
        const char* codec;
        bool video;
        bool expected;
    } rows[] = {
        {VideoContainer::Mov, "pcm_s16le", false, true},
        {VideoContainer::Mov, "opus", false, false},
        {VideoContainer::Mp3, "mp3", false, true},
        {VideoContainer::Mp3, "MP3", false, false},
        {VideoContainer::Mkv, "anything", false, true},
        {VideoContainer::Mkv, "weird_codec", true, true},
        {VideoContainer::WebM, "h264", true, false},
        {VideoContainer::WebM, "vp8", true, true},
        {VideoContainer::Mp4, "", true, true},
        {VideoContainer::Mp4, "H264", true, false},
        {VideoContainer::Mp4, "vp9", true, true},
        {VideoContainer::M4a, "h264", true, false},
        {VideoContainer::M4a, "alac", false, true},
        {VideoContainer::M4a, "", true, true},
        {static_cast<VideoContainer>(9), "x", true, false},
        {static_cast<VideoContainer>(9), "x", false, true},
    };
    for (const Row& row : rows) {
        const QString codec = QString::fromLatin1(row.codec);
        const bool actual = row.video ? VideoFormats::canCopyVideo(row.container, codec)
                                      : VideoFormats::canCopyAudio(row.container, codec);
        // The streamed text names the failing row, as the loop would otherwise not show which one
        // it was.
        EXPECT_EQ(actual, row.expected)
            << static_cast<int>(row.container) << " " << row.codec << " " << row.video;
    }
    // A null name means that the codec is not known, and that does not block the copy, even for
    // Mp3.
    EXPECT_TRUE(VideoFormats::canCopyAudio(VideoContainer::Mp3, QString()));
}

TEST(VideoFormatsTest, EffectiveAudio) {
    const AudioSetting copy{AudioCodec::Copy, 0};
    // Opus cannot be copied into Mp4, so the setting becomes AAC at 192.
    EXPECT_EQ(
        VideoFormats::effectiveAudio(VideoContainer::Mp4, copy, ffprobeProbe(QStringLiteral("opus"), true)),
        (AudioSetting{AudioCodec::Aac, 192}));
    // The fromFfprobe flag keeps its default here. Such a probe cannot show that sound is missing,
    // so Copy stays; from ffprobe, a lack of audio gives None in the next check.
    VideoProbe fromElsewhere;
    fromElsewhere.hasVideo = true;
    EXPECT_EQ(VideoFormats::effectiveAudio(VideoContainer::Mp4, copy, fromElsewhere), copy);
    EXPECT_EQ(VideoFormats::effectiveAudio(VideoContainer::Mp4, copy, ffprobeProbe(std::nullopt, false)),
              (AudioSetting{AudioCodec::None, 0}));
    // The probe is just as silent as before, but M4a holds only audio and offers no None, so Copy
    // stays.
    EXPECT_EQ(VideoFormats::effectiveAudio(VideoContainer::M4a, copy, ffprobeProbe(std::nullopt, false)),
              copy);
    // The replacement depends on the container: Opus at 128 for WebM, and MP3 at 192 for Mp3
    // below.
    EXPECT_EQ(
        VideoFormats::effectiveAudio(VideoContainer::WebM, copy, ffprobeProbe(QStringLiteral("aac"), true)),
        (AudioSetting{AudioCodec::Opus, 128}));
    EXPECT_EQ(
        VideoFormats::effectiveAudio(VideoContainer::Mp3, copy, ffprobeProbe(QStringLiteral("aac"), true)),
        (AudioSetting{AudioCodec::Mp3, 192}));
    // A setting other than Copy passes through unchanged. Without any probe Copy does too, since
    // nothing speaks against it.
    const AudioSetting opus{AudioCodec::Opus, 96};
    EXPECT_EQ(VideoFormats::effectiveAudio(VideoContainer::Mkv, opus, std::nullopt), opus);
    EXPECT_EQ(VideoFormats::effectiveAudio(VideoContainer::Mov, copy, std::nullopt), copy);
}

TEST(VideoFormatsTest, RecordsShortSideDefaultsAndTextForms) {
    VideoProbe probe;
    probe.width = 1920;
    probe.height = 1080;
    EXPECT_EQ(probe.shortSide(), 1080);
    // One side of 0 makes the short side 0; the known height does not stand in for it.
    probe.width = 0;
    EXPECT_EQ(probe.shortSide(), 0);

    const VideoConversionSettings settings;
    EXPECT_EQ(settings.quality, 60);
    EXPECT_EQ(settings.bitrateKbps, 5000);
    EXPECT_EQ(settings.audio, (AudioSetting{AudioCodec::Copy, 0}));
    EXPECT_EQ(settings.container, VideoContainer::Mp4);
    EXPECT_EQ(settings.videoCodec, VideoCodec::H264);
    EXPECT_FALSE(settings.audioOnly());
    VideoConversionSettings audio = settings;
    // Only the container changes and the video codec stays H264, so audioOnly follows from the
    // container alone.
    audio.container = VideoContainer::Mp3;
    EXPECT_TRUE(audio.audioOnly());

    VideoProbe nan;
    // NaN is unequal to itself under ordinary comparison. The record's equality has to treat two
    // NaN rates as equal, or a probe would differ from itself.
    nan.frameRate = std::nan("");
    EXPECT_EQ(nan, nan);

    VideoProbe shown;
    // Durations count units of 100 ns, so 105,000,000 is 10.5 seconds and prints with seven
    // decimals. Unset values print as nothing after the equals sign, and the computed ShortSide
    // comes last.
    shown.duration = VideoDuration(105'000'000);
    shown.width = 1280;
    shown.height = 720;
    shown.frameRate = 29.97;
    shown.videoCodec = QStringLiteral("h264");
    shown.hasVideo = true;
    shown.fromFfprobe = true;
    EXPECT_EQ(shown.toString(),
              QStringLiteral(
                  "VideoProbe { Duration = 00:00:10.5000000, Width = 1280, Height = 720, FrameRate = 29.97, "
                  "VideoCodec = h264, AudioCodec = , BitRate = , AudioBitRate = , HasVideo = True, "
                  "HasAudio = False, FromFfprobe = True, ShortSide = 720 }"));
    // 50,000,000 units are 5 whole seconds, and the fraction is then left out altogether.
    EXPECT_EQ(FfmpegProgress({VideoDuration(50'000'000), 1.5, false}).toString(),
              QStringLiteral("FfmpegProgress { OutTime = 00:00:05, Speed = 1.5, IsEnd = False }"));
    // The unset path prints as nothing, which leaves two spaces before the closing brace.
    EXPECT_EQ((FfmpegTools{QStringLiteral("/usr/bin/ffmpeg"), std::nullopt}).toString(),
              QStringLiteral("FfmpegTools { FfmpegPath = /usr/bin/ffmpeg, FfprobePath =  }"));
    // The nested audio setting prints in its own record form, and the computed AudioOnly follows
    // the stored members.
    EXPECT_EQ(
        settings.toString(),
        QStringLiteral(
            "VideoConversionSettings { Container = Mp4, VideoCodec = H264, VideoEncoder = , "
            "TargetHeight = , QualityMode = ConstantQuality, Quality = 60, BitrateKbps = 5000, "
            "FrameRate = , Audio = AudioSetting { Codec = Copy, BitrateKbps = 0 }, AudioOnly = False }"));
    // 90,000 seconds are one day and one hour, so a day count and a dot come before the time, and
    // the one extra unit shows in the seventh decimal. The cast is needed because the product,
    // 900,000,000,000, does not fit in a 32-bit int.
    EXPECT_EQ(videoDurationText(VideoDuration(qint64(90000) * 10'000'000 + 1)),
              QStringLiteral("1.01:00:00.0000001"));
}
