/*
 * Checks the ffmpeg and ffprobe command lines for video conversion, along with the calculations
 * behind them: picture size, frame rate, quality numbers, bitrate and file size estimates. The
 * helpers source and h264 supply a probed input and a baseline setting, which each test changes in
 * the one respect it examines. Most lists are checked through valueAfter, which picks out a single
 * option, while one complete list fixes the order of all arguments. Several expected numbers
 * depend on each other: quality 50 becomes CRF 25 for libx264, and the bitrate estimate reappears
 * in the arguments for AMF encoders.
 */
#include "core/video/FfmpegArguments.h"
#include "core/Exception.h"

#include <gtest/gtest.h>

using namespace qb;

namespace {

// Passing audio as false clears both the codec and the hasAudio flag, so the probe stays
// consistent. An empty fps stands for a source whose frame rate is unknown.
VideoProbe source(int width, int height, std::optional<double> fps, bool audio = true) {
    VideoProbe probe;
    probe.width = width;
    probe.height = height;
    probe.frameRate = fps;
    probe.videoCodec = QStringLiteral("h264");
    probe.audioCodec = audio ? std::optional(QStringLiteral("aac")) : std::nullopt;
    probe.hasVideo = true;
    probe.hasAudio = audio;
    probe.fromFfprobe = true;
    return probe;
}

// The default quality of 50 is the midpoint of the scale and gives CRF 25 with libx264. Container,
// bitrate and quality mode keep the defaults of VideoConversionSettings, which several expected
// values below rely on.
VideoConversionSettings h264(int quality = 50) {
    VideoConversionSettings settings;
    settings.videoEncoder = QStringLiteral("libx264");
    settings.quality = quality;
    return settings;
}

// The arguments that follow "-vf", or nothing.
std::optional<QString> valueAfter(const QStringList& list, const char* option) {
    // Only the first occurrence of the option counts. An option that is last in the list has no
    // value and gives nothing, the same as an option that is absent, so a nullopt result cannot
    // tell the two apart.
    const qsizetype at = list.indexOf(QString::fromLatin1(option));
    return at >= 0 && at + 1 < list.size() ? std::optional(list[at + 1]) : std::nullopt;
}

} // namespace

TEST(FfmpegArgumentsTest, TheGoldenH264List) {
    // The whole list is compared, so a changed order fails as well as a changed value. The
    // question mark in 0:a:0? lets ffmpeg go on when the source has no sound, and the capital V in
    // 0:V:0 leaves out attached cover pictures. No frame rate was requested, hence no -r.
    VideoConversionSettings settings = h264();
    settings.targetHeight = 720;
    settings.audio = {AudioCodec::Aac, 192};
    const QStringList expected{"-hide_banner",
                               "-nostdin",
                               "-loglevel",
                               "error",
                               "-nostats",
                               "-progress",
                               "pipe:1",
                               "-n",
                               "-i",
                               "file:/in/clip.mov",
                               "-map",
                               "0:V:0",
                               "-map",
                               "0:a:0?",
                               "-vf",
                               FfmpegArguments::scaleFilter(720),
                               "-c:v",
                               "libx264",
                               "-preset",
                               "medium",
                               "-crf",
                               "25",
                               "-pix_fmt",
                               "yuv420p",
                               "-c:a",
                               "aac",
                               "-b:a",
                               "192k",
                               "-movflags",
                               "+faststart",
                               "-f",
                               "mp4",
                               "file:/out/clip 720p.mp4"};
    EXPECT_EQ(FfmpegArguments::build("/in/clip.mov", "/out/clip 720p.mp4", settings, source(1920, 1080, 25)),
              expected);
    // The expected list above calls scaleFilter itself, so the filter text is fixed separately
    // here. The limit applies to the shorter side: height for landscape, width for portrait. min
    // keeps small sources from being enlarged, trunc makes the result even, and -2 lets ffmpeg
    // derive the other side as an even number.
    EXPECT_EQ(
        FfmpegArguments::scaleFilter(720),
        QStringLiteral(
            "scale='if(gte(iw,ih),-2,trunc(min(iw,720)/2)*2)':'if(gte(iw,ih),trunc(min(ih,720)/2)*2,-2)'"));
}

TEST(FfmpegArgumentsTest, AudioOnlyCopyAndAudioChoices) {
    VideoConversionSettings m4a = h264();
    m4a.container = VideoContainer::M4a;
    // The first ten arguments are the common options and the input, so the comparison starts at
    // the stream mapping. Here the audio map has no question mark: a file holding only sound is
    // useless without a sound track, and ffmpeg should fail.
    const QStringList audioOnly = FfmpegArguments::build("/a.mp4", "/a.m4a", m4a, source(1920, 1080, 25));
    EXPECT_EQ(audioOnly.mid(10), (QStringList{"-map", "0:a:0", "-vn", "-c:a", "copy", "-movflags",
                                              "+faststart", "-f", "ipod", "file:/a.m4a"}));

    VideoConversionSettings copy;
    copy.videoCodec = VideoCodec::Copy;
    copy.container = VideoContainer::Mov;
    VideoProbe hevc = source(1920, 1080, 25);
    hevc.videoCodec = QStringLiteral("hevc");
    const QStringList mov = FfmpegArguments::build("/a.mkv", "/a.mov", copy, hevc);
    EXPECT_EQ(valueAfter(mov, "-c:v"), QStringLiteral("copy"));
    // Apple players expect the hvc1 tag on HEVC in MOV and MP4. It is needed for a copied stream
    // as well as an encoded one, and Matroska gets no such tag.
    EXPECT_EQ(valueAfter(mov, "-tag:v"), QStringLiteral("hvc1"));
    copy.container = VideoContainer::Mkv;
    EXPECT_EQ(valueAfter(FfmpegArguments::build("/a.mkv", "/b.mkv", copy, hevc), "-tag:v"), std::nullopt);

    VideoConversionSettings hevcEncode = h264();
    hevcEncode.videoCodec = VideoCodec::Hevc;
    hevcEncode.videoEncoder = QStringLiteral("libx265");
    const QStringList x265 = FfmpegArguments::build("/a", "/b", hevcEncode, std::nullopt);
    EXPECT_EQ(valueAfter(x265, "-tag:v"), QStringLiteral("hvc1"));
    // x265 writes its own log, which -loglevel does not govern, so it is quietened through its
    // private parameters.
    EXPECT_EQ(valueAfter(x265, "-x265-params"), QStringLiteral("log-level=error"));
    EXPECT_EQ(valueAfter(x265, "-pix_fmt"), std::nullopt);

    VideoConversionSettings silent = h264();
    silent.audio = {AudioCodec::None, 0};
    const QStringList none = FfmpegArguments::build("/a", "/b", silent, source(1920, 1080, 25));
    EXPECT_TRUE(none.contains(QStringLiteral("-an")));
    // Choosing no audio must also drop the audio mapping, not merely add -an.
    EXPECT_FALSE(none.contains(QStringLiteral("0:a:0?")));
    // A bitrate of 0 is raised to the smallest accepted value, so ffmpeg gets 1k and not 0k.
    silent.audio = {AudioCodec::Aac, 0};
    EXPECT_EQ(valueAfter(FfmpegArguments::build("/a", "/b", silent, source(1920, 1080, 25)), "-b:a"),
              QStringLiteral("1k"));
    // A probed source without sound gets no audio, whatever was chosen.
    silent.audio = {AudioCodec::Opus, 96};
    EXPECT_TRUE(FfmpegArguments::build("/a", "/b", silent, source(640, 480, 25, false)).contains("-an"));
}

TEST(FfmpegArgumentsTest, SizeFrameRateAndRefusals) {
    const VideoConversionSettings settings = h264();
    // An odd width of 1919 needs the rounding filter, since yuv420p needs even sides. 1920 x 1080
    // is already even and gets no filter at all.
    EXPECT_EQ(valueAfter(FfmpegArguments::build("/a", "/b", settings, source(1919, 1080, 25)), "-vf"),
              QStringLiteral("scale=trunc(iw/2)*2:trunc(ih/2)*2"));
    EXPECT_EQ(valueAfter(FfmpegArguments::build("/a", "/b", settings, source(1920, 1080, 25)), "-vf"),
              std::nullopt);

    // The requested rate is a ceiling. It is dropped when the source is slower (29.97) or above it
    // by a negligible amount (30.005), but kept for 30.02 and for an unknown source rate. A
    // request of 0 counts as no request.
    struct Rate {
        std::optional<int> requested;
        std::optional<double> source;
        std::optional<int> expected;
    } rates[] = {
        {30, 29.97, std::nullopt}, {30, 30.005, std::nullopt},         {30, 60.0, 30}, {30, std::nullopt, 30},
        {0, 60.0, std::nullopt},   {std::nullopt, 60.0, std::nullopt}, {30, 30.02, 30}};
    for (const Rate& rate : rates)
        EXPECT_EQ(FfmpegArguments::effectiveFrameRate(rate.requested, rate.source), rate.expected);
    VideoConversionSettings capped = settings;
    capped.frameRate = 30;
    EXPECT_EQ(valueAfter(FfmpegArguments::build("/a", "/b", capped, source(1920, 1080, 60)), "-r"),
              QStringLiteral("30"));

    VideoConversionSettings missing = settings;
    // An encoding job without a chosen encoder is an error that blames the settings argument,
    // since there is no silent fallback to a default encoder.
    missing.videoEncoder.reset();
    try {
        FfmpegArguments::build("/a", "/b", missing, std::nullopt);
        FAIL() << "no error";
    } catch (const ArgumentException& e) {
        EXPECT_EQ(e.paramName(), QStringLiteral("settings"));
        EXPECT_EQ(e.message(), QStringLiteral("Brak kodera obrazu dla kodowania."));
    }
    EXPECT_THROW(FfmpegArguments::scaleFilter(0), ArgumentOutOfRangeException);
    EXPECT_THROW(FfmpegArguments::build(QString(), "/b", settings, std::nullopt), ArgumentNullException);
    EXPECT_THROW(FfmpegArguments::fileUrl(QString()), ArgumentNullException);
    // The file: prefix keeps a name that starts with a dash from being read as an option, and a
    // name with a colon from being read as a protocol.
    EXPECT_EQ(FfmpegArguments::fileUrl(QStringLiteral("-rf")), QStringLiteral("file:-rf"));
    EXPECT_EQ(FfmpegArguments::probeArguments("/v.mp4"),
              (QStringList{"-v", "error", "-print_format", "json", "-show_format", "-show_streams",
                           "file:/v.mp4"}));
    // The trial encodes one generated black frame and discards the result through the null muxer,
    // so it tests the encoder without needing an input file or leaving an output.
    EXPECT_EQ(FfmpegArguments::hardwareProbeArguments("h264_nvenc"),
              (QStringList{"-hide_banner", "-nostdin", "-loglevel", "error", "-f", "lavfi", "-i",
                           "color=c=black:s=256x256:d=0.1", "-frames:v", "1", "-c:v", "h264_nvenc", "-f",
                           "null", "-"}));
}

TEST(FfmpegArgumentsTest, EffectiveShortSide) {
    VideoConversionSettings settings = h264();
    settings.targetHeight = 2160;
    // A 2160 target does not enlarge a 1080-line source, so the effective value stays 1080.
    EXPECT_EQ(FfmpegArguments::effectiveShortSide(settings, source(1920, 1080, 25)), 1080);
    settings.targetHeight = 720;
    // The source is smaller than the target, so 719 is used and then rounded down to the even 718.
    EXPECT_EQ(FfmpegArguments::effectiveShortSide(settings, source(1279, 719, 25)), 718);
    EXPECT_EQ(FfmpegArguments::effectiveShortSide(settings, std::nullopt), 720);
    // Probed dimensions of zero are treated like a missing probe, and the target is taken as it
    // stands.
    EXPECT_EQ(FfmpegArguments::effectiveShortSide(settings, source(0, 0, 25)), 720);
    settings.videoCodec = VideoCodec::Copy;
    // A copied picture cannot be resized and an MP3 has no picture, so neither has a short side,
    // even with a target height set.
    EXPECT_EQ(FfmpegArguments::effectiveShortSide(settings, std::nullopt), std::nullopt);
    settings.videoCodec = VideoCodec::H264;
    settings.container = VideoContainer::Mp3;
    EXPECT_EQ(FfmpegArguments::effectiveShortSide(settings, std::nullopt), std::nullopt);
}

TEST(FfmpegArgumentsTest, QualityNumbers) {
    // Quality runs from 0 (worst) to 100 (best) while CRF runs the other way, with a separate
    // range per encoder. For libx264 it goes from 35 down to 15. Values outside 0 to 100 are
    // clamped, so 150 gives 15 and -5 gives 35. An unknown encoder gets the same 25 as libx264 at
    // the midpoint.
    struct Crf {
        const char* encoder;
        int quality;
        int expected;
    } crfs[] = {{"libx264", 50, 25},
                {"libx265", 50, 28},
                {"libvpx-vp9", 50, 33},
                {"libsvtav1", 50, 36},
                {"libx264", 0, 35},
                {"libx264", 100, 15},
                {"libx264", 150, 15},
                {"libx264", -5, 35},
                {"hevc_nvenc", 0, 38},
                {"av1_qsv", 100, 22},
                {"whatever", 50, 25},
                // 35 - 20 * 25 / 100 = 30 exactly; 35 - 20 * 2 / 100 = 34.6 rounds to 35;
                // 45 - 25 * 2 / 100 = 44.5 rounds away from zero to 45.
                {"libx264", 25, 30},
                {"libx264", 2, 35},
                {"libvpx-vp9", 2, 45}};
    for (const Crf& row : crfs)
        EXPECT_EQ(FfmpegArguments::crfFor(QString::fromLatin1(row.encoder), row.quality), row.expected)
            << row.encoder << " " << row.quality;
    // VideoToolbox counts upwards, from 30 to 90: quality 5 gives 30 + 60 * 5 / 100 = 33.
    EXPECT_EQ(FfmpegArguments::videoToolboxQuality(0), 30);
    EXPECT_EQ(FfmpegArguments::videoToolboxQuality(50), 60);
    EXPECT_EQ(FfmpegArguments::videoToolboxQuality(100), 90);
    EXPECT_EQ(FfmpegArguments::videoToolboxQuality(5), 33);

    EXPECT_EQ(FfmpegArguments::qualityScale("hevc_videotoolbox"), VideoQualityScale::VideoToolboxQ);
    EXPECT_EQ(FfmpegArguments::qualityScale("h264_qsv"), VideoQualityScale::Crf);
    EXPECT_EQ(FfmpegArguments::qualityScale("hevc_amf"), VideoQualityScale::EstimatedBitrate);
    EXPECT_THROW(FfmpegArguments::qualityScale(QString()), ArgumentNullException);

    VideoConversionSettings amf = h264();
    amf.videoEncoder = QStringLiteral("hevc_amf");
    // AMF has no quality number here, so constant quality is turned into an estimated bitrate:
    // 1920 * 1080 * 30 * 0.1 / 1000 = 6220.8, which is rounded to 6200.
    const QStringList amfArguments =
        FfmpegArguments::encoderQualityArguments("hevc_amf", amf, source(1920, 1080, 30));
    EXPECT_EQ(amfArguments, (QStringList{"-b:v", "6200k"}));

    // Quality rows use the default quality of 50, and bitrate rows the default of 5000 kbit/s. The
    // -b:v 0 beside -cq for NVENC and beside -crf for libaom removes the bitrate limit, so that
    // the quality number alone decides.
    struct Quality {
        const char* encoder;
        VideoQualityMode mode;
        QStringList expected;
    } table[] = {
        {"libx264", VideoQualityMode::Bitrate, {"-preset", "medium", "-b:v", "5000k"}},
        {"h264_qsv", VideoQualityMode::ConstantQuality, {"-global_quality", "25"}},
        {"h264_nvenc",
         VideoQualityMode::ConstantQuality,
         {"-preset", "p5", "-rc", "vbr", "-cq", "25", "-b:v", "0"}},
        {"av1_nvenc", VideoQualityMode::Bitrate, {"-preset", "p5", "-b:v", "5000k"}},
        {"libsvtav1", VideoQualityMode::ConstantQuality, {"-preset", "8", "-crf", "36"}},
        {"libaom-av1",
         VideoQualityMode::ConstantQuality,
         {"-cpu-used", "6", "-row-mt", "1", "-crf", "36", "-b:v", "0"}},
        {"libvpx-vp9",
         VideoQualityMode::Bitrate,
         {"-row-mt", "1", "-deadline", "good", "-cpu-used", "2", "-b:v", "5000k"}},
        {"h264_videotoolbox", VideoQualityMode::ConstantQuality, {"-q:v", "60"}},
        {"hevc_amf", VideoQualityMode::Bitrate, {"-b:v", "5000k"}},
    };
    for (const Quality& row : table) {
        VideoConversionSettings settings = h264();
        settings.qualityMode = row.mode;
        // The settings still name libx264 in every row, so the results show that the encoder
        // passed as an argument decides, not settings.videoEncoder.
        EXPECT_EQ(FfmpegArguments::encoderQualityArguments(QString::fromLatin1(row.encoder), settings,
                                                           std::nullopt),
                  row.expected)
            << row.encoder;
    }
}

TEST(FfmpegArgumentsTest, EstimatesAndSizes) {
    EXPECT_EQ(FfmpegArguments::estimateVideoBitrateKbps(h264(), source(1920, 1080, 30)), 6200);
    // Without a probe: a 1080-line 16:9 picture at 30 fps.
    EXPECT_EQ(FfmpegArguments::outputSize(h264(), std::nullopt), std::make_pair(1920, 1080));
    EXPECT_EQ(FfmpegArguments::estimateVideoBitrateKbps(h264(), std::nullopt), 6200);
    // The estimate is kept between 200 and 200000 kbit/s. A 16 x 16 picture would come to less
    // than 1, and 8000 x 8000 at 1000 fps to millions.
    EXPECT_EQ(FfmpegArguments::estimateVideoBitrateKbps(h264(0), source(16, 16, 30)), 200);
    EXPECT_EQ(FfmpegArguments::estimateVideoBitrateKbps(h264(100), source(8000, 8000, 1000)), 200000);
    VideoConversionSettings vp9 = h264();
    vp9.videoCodec = VideoCodec::Vp9;
    // 1920 * 1080 * 30 * 0.1 * 0.65 / 1000 = 4043.52 -> 4000.
    EXPECT_EQ(FfmpegArguments::estimateVideoBitrateKbps(vp9, source(1920, 1080, 30)), 4000);

    VideoConversionSettings scaled = h264();
    scaled.targetHeight = 720;
    EXPECT_EQ(FfmpegArguments::outputSize(scaled, source(1920, 1080, 25)), std::make_pair(1280, 720));
    // 250 * 16 / 9 = 444.44 -> 444.
    scaled.targetHeight = 250;
    EXPECT_EQ(FfmpegArguments::outputSize(scaled, std::nullopt), std::make_pair(444, 250));
    // 1083 x 1080 scaled to 720: 1083 * 720 / 1080 = 722.
    scaled.targetHeight = 720;
    EXPECT_EQ(FfmpegArguments::outputSize(scaled, source(1083, 1080, 25)), std::make_pair(722, 720));
    // 5 x 4 at factor 0.5 gives 2.5, which goes to the even 2; so does 7 x 6 at a third.
    scaled.targetHeight = 2;
    EXPECT_EQ(FfmpegArguments::outputSize(scaled, source(5, 4, 25)), std::make_pair(2, 2));
    // The odd target 3 is first lowered to the even 2, which is where the factor of a third for a
    // short side of 6 comes from.
    scaled.targetHeight = 3;
    EXPECT_EQ(FfmpegArguments::outputSize(scaled, source(7, 6, 25)), std::make_pair(2, 2));

    // VideoDuration counts units of 100 ns, so 100'000'000 is 10 seconds: (1000 + 192) * 1000 / 8
    // * 10 = 1,490,000 bytes.
    EXPECT_EQ(FfmpegArguments::estimateSizeBytes(1000, 192, VideoDuration(100'000'000)), 1'490'000);
    // A negative bitrate counts as 0, which leaves 8 kbit/s of audio for one second, or 1000
    // bytes. A negative duration gives 0 bytes.
    EXPECT_EQ(FfmpegArguments::estimateSizeBytes(-5, 8, VideoDuration(10'000'000)), 1000);
    EXPECT_EQ(FfmpegArguments::estimateSizeBytes(1000, 0, VideoDuration(-10'000'000)), 0);
    EXPECT_EQ(FfmpegArguments::kbps(192), QStringLiteral("192k"));
    EXPECT_EQ(FfmpegArguments::kbps(-3), QStringLiteral("1k"));
}
