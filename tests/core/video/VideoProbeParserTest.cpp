/*
 * Feeds ffprobe JSON to VideoProbeParser::parse() and checks which facts survive in the
 * VideoProbe. Streams supply codecs, picture size and frame rate, while the format section
 * supplies the bit rate and the preferred duration. Values that cannot be used turn into "unknown"
 * or 0 without spoiling the rest, and text that yields no facts gives no probe. Most tests go
 * through parsed(), which expects a probe.
 */
#include "core/video/VideoProbeParser.h"
#include "core/Exception.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace qb;

namespace {

// Uses EXPECT because gtest's ASSERT cannot return from a function with a result. On failure the
// default probe lets the caller's checks go on instead of reading an empty optional.
VideoProbe parsed(const char* json) {
    const std::optional<VideoProbe> probe = VideoProbeParser::parse(QString::fromUtf8(json));
    EXPECT_TRUE(probe.has_value()) << json;
    return probe.value_or(VideoProbe{});
}

// VideoDuration counts units of 100 nanoseconds, so seconds(3.5) is 35,000,000 of them; the cast
// drops anything finer.
VideoDuration seconds(double s) {
    return VideoDuration(static_cast<qint64>(s * 10'000'000));
}

} // namespace

TEST(VideoProbeParserTest, AFullProbe) {
    const VideoProbe probe = parsed(R"({"streams":[
        {"codec_type":"video","codec_name":"h264","width":1920,"height":1080,"avg_frame_rate":"25/1",
         "duration":"9.960000"},
        {"codec_type":"audio","codec_name":"aac","bit_rate":"128000"}],
        "format":{"duration":"10.000000","bit_rate":"5123456"}})");
    // The format's 10 seconds win over the 9.96 of the video stream.
    EXPECT_EQ(probe.duration, seconds(10));
    EXPECT_EQ(probe.width, 1920);
    EXPECT_EQ(probe.height, 1080);
    EXPECT_EQ(probe.frameRate, 25.0);
    EXPECT_EQ(probe.videoCodec, QStringLiteral("h264"));
    EXPECT_EQ(probe.audioCodec, QStringLiteral("aac"));
    EXPECT_EQ(probe.bitRate, 5123456);
    EXPECT_EQ(probe.audioBitRate, 128000);
    EXPECT_TRUE(probe.hasVideo);
    EXPECT_TRUE(probe.hasAudio);
    EXPECT_TRUE(probe.fromFfprobe);
}

TEST(VideoProbeParserTest, CoverPictures) {
    // A stream marked attached_pic is passed over even when it comes first, so the size is read
    // from the hevc stream.
    const VideoProbe second = parsed(R"({"streams":[
        {"codec_type":"video","codec_name":"mjpeg","width":600,"height":600,"disposition":{"attached_pic":1}},
        {"codec_type":"video","codec_name":"hevc","width":1280,"height":720}]})");
    EXPECT_EQ(second.videoCodec, QStringLiteral("hevc"));
    EXPECT_EQ(second.width, 1280);
    // Here the mark is the string "1", which counts like the number. Nothing of the picture leaks
    // into the probe: no codec, and width 0.
    const VideoProbe coverOnly = parsed(R"({"streams":[
        {"codec_type":"audio","codec_name":"aac"},
        {"codec_type":"video","codec_name":"png","width":500,"height":500,"disposition":{"attached_pic":"1"}}]})");
    EXPECT_FALSE(coverOnly.hasVideo);
    EXPECT_TRUE(coverOnly.hasAudio);
    EXPECT_EQ(coverOnly.width, 0);
    EXPECT_EQ(coverOnly.videoCodec, std::nullopt);
}

TEST(VideoProbeParserTest, Rotation) {
    // A quarter turn swaps width and height, a half turn does not. The angle may be negative, a
    // string or slightly off (-90.4 counts as -90). The rotate tag counts as a string only: "90"
    // swaps, the number 90 does not.
    struct Row {
        const char* stream;
        int width;
        int height;
    } rows[] = {
        {R"("side_data_list":[{"side_data_type":"Display Matrix","rotation":-90}])", 1080, 1920},
        {R"("side_data_list":[{"rotation":-90.4}])", 1080, 1920},
        {R"("side_data_list":[{"rotation":"270"}])", 1080, 1920},
        {R"("side_data_list":[{"rotation":180}])", 1920, 1080},
        {R"("tags":{"rotate":"90"})", 1080, 1920},
        {R"("tags":{"rotate":90})", 1920, 1080},
        // Side data wins over the tag; a rotation of the wrong type is skipped.
        {R"("side_data_list":[{"rotation":true},{"rotation":0}],"tags":{"rotate":"90"})", 1920, 1080},
        {R"("side_data_list":[7,{"other":1}],"tags":{"rotate":" -270 "})", 1080, 1920},
    };
    for (const Row& row : rows) {
        // The fragment is put inside a 1920x1080 stream, so an ignored rotation shows as an
        // unchanged size.
        const QString json =
            QStringLiteral(R"({"streams":[{"codec_type":"video","width":1920,"height":1080,%1}]})")
                .arg(QString::fromLatin1(row.stream));
        const auto probe = VideoProbeParser::parse(json);
        ASSERT_TRUE(probe) << row.stream;
        EXPECT_EQ(probe->width, row.width) << row.stream;
        EXPECT_EQ(probe->height, row.height) << row.stream;
    }
}

TEST(VideoProbeParserTest, RatesDurationsAndLenientValues) {
    // "0/0" gives no rate, so r_frame_rate is used: 30000 / 1001 is about 29.97.
    const VideoProbe fallback =
        parsed(R"({"streams":[{"codec_type":"video","avg_frame_rate":"0/0","r_frame_rate":"30000/1001"}]})");
    ASSERT_TRUE(fallback.frameRate);
    EXPECT_NEAR(*fallback.frameRate, 29.97, 0.001);
    EXPECT_EQ(parsed(R"({"streams":[{"codec_type":"video","avg_frame_rate":"2000/1"}]})").frameRate,
              std::nullopt);
    // 1000 is still accepted and needs no denominator, while 2000 is too high. A bare JSON number
    // and a negative denominator give no rate, and these streams have no second rate to fall back
    // on.
    EXPECT_EQ(parsed(R"({"streams":[{"codec_type":"video","avg_frame_rate":"1000"}]})").frameRate, 1000.0);
    EXPECT_EQ(parsed(R"({"streams":[{"codec_type":"video","avg_frame_rate":25}]})").frameRate, std::nullopt);
    EXPECT_EQ(parsed(R"({"streams":[{"codec_type":"video","avg_frame_rate":"25/-1"}]})").frameRate,
              std::nullopt);

    // A format duration that is unusable yields to the stream's 3.5 seconds. That covers text,
    // zero, negative values, a boolean and 604800 or more; 604799.5 still passes. Spaces around
    // the number and exponents are read.
    struct Duration {
        const char* format;
        std::optional<VideoDuration> expected;
    } durations[] = {
        {R"("N/A")", seconds(3.5)},         {R"(0)", seconds(3.5)},           {R"("604800")", seconds(3.5)},
        {R"(604799.5)", seconds(604799.5)}, {R"(" 12.25 ")", seconds(12.25)}, {R"("1e1")", seconds(10)},
        {R"("-4")", seconds(3.5)},          {R"(true)", seconds(3.5)},
    };
    for (const Duration& row : durations) {
        const QString json =
            QStringLiteral(
                R"({"streams":[{"codec_type":"video","duration":"3.5"}],"format":{"duration":%1}})")
                .arg(QString::fromLatin1(row.format));
        EXPECT_EQ(VideoProbeParser::parse(json)->duration, row.expected) << row.format;
    }
    // With both durations unusable the result is unknown, not zero.
    EXPECT_EQ(parsed(R"({"format":{"duration":"N/A"},"streams":[{"codec_type":"video","duration":"N/A"}]})")
                  .duration,
              std::nullopt);

    // Sizes may be strings with spaces or a plus sign. A codec name that is no string, and a bit
    // rate of 0, count as unknown.
    const VideoProbe lenient = parsed(R"({"streams":[{"codec_type":"video","width":"1280","height":" +720 ",
        "codec_name":5}],"format":{"bit_rate":0}})");
    EXPECT_EQ(lenient.width, 1280);
    EXPECT_EQ(lenient.height, 720);
    EXPECT_EQ(lenient.videoCodec, std::nullopt);
    EXPECT_EQ(lenient.bitRate, std::nullopt);
    // Fractions and negative sizes become 0, the codec type must match in case ("Audio" is no
    // audio stream), and a number with trailing letters is refused whole.
    const VideoProbe odd = parsed(R"({"streams":[{"codec_type":"video","width":1280.5,"height":-20,
        "codec_type2":"x"},{"codec_type":"Audio"}],"format":{"bit_rate":"12x"}})");
    EXPECT_EQ(odd.width, 0);
    EXPECT_EQ(odd.height, 0);
    EXPECT_FALSE(odd.hasAudio);
    EXPECT_EQ(odd.bitRate, std::nullopt);
    // A width too large for an int becomes 0 instead of wrapping, while the bit rate has 64 bits
    // and holds nine billion.
    EXPECT_EQ(parsed(R"({"streams":[{"codec_type":"video","width":99999999999}]})").width, 0);
    EXPECT_EQ(parsed(R"({"format":{"bit_rate":"9000000000"}})").bitRate, 9'000'000'000);
}

TEST(VideoProbeParserTest, ShapesThatGiveNothingOrLittle) {
    // A format section without streams is enough for a probe.
    const VideoProbe formatOnly = parsed(R"({"format":{"duration":"2.5","bit_rate":"64000"}})");
    EXPECT_FALSE(formatOnly.hasVideo);
    EXPECT_FALSE(formatOnly.hasAudio);
    EXPECT_EQ(formatOnly.duration, seconds(2.5));
    EXPECT_EQ(formatOnly.bitRate, 64000);
    // Valid JSON with sections of the wrong type is treated like broken or empty text: no probe at
    // all.
    for (const char* text :
         {"{}", "[]", "", "   \n", "not json", R"({"streams":{}})", R"({"format":[]})", "{\"a\":"})
        EXPECT_EQ(VideoProbeParser::parse(QString::fromLatin1(text)), std::nullopt) << text;
}
