/*
 * Checks how the encoder table that ffmpeg prints becomes two sets of names, and how a codec is
 * then matched to one encoder name. The choice tests start no ffmpeg: the support helper builds
 * their input from the listed encoders and, kept apart from them, the hardware encoders that count
 * as working. A hardware encoder must be in both parts to be chosen as hardware, while being
 * listed is enough for the software choice. A missing result can mean that nothing fits or that no
 * encoder is needed, which is why canEncode is tested beside the lookups.
 */
#include "core/video/VideoEncoderChoice.h"
#include "core/Exception.h"
#include "core/video/FfmpegEncoderList.h"

#include <gtest/gtest.h>

using namespace qb;

namespace {

// Allocates both parts anew on each call, so two calls with equal lists give values that do not
// compare equal. The working names need not appear among the video names; one test below relies on
// that.
VideoEncoderSupport support(const QStringList& video, const QStringList& audio, const QStringList& working) {
    return VideoEncoderSupport{std::make_shared<const FfmpegEncoderList>(video, audio),
                               std::make_shared<const QSet<QString>>(working.cbegin(), working.cend())};
}

} // namespace

TEST(FfmpegEncoderListTest, ParsesTheListingAfterTheRule) {
    // The flag field must be exactly six characters wide: the rows named short and long have five
    // and seven, and neither may show up in a set. The libx264 row ends in CR LF, and the srt row
    // carries the flag S, which belongs to neither set.
    const QString listing = QStringLiteral("Encoders:\n"
                                           " V..... = Video\n"
                                           " A..... = Audio\n"
                                           " S..... = Subtitle\n"
                                           " ------\n"
                                           " V....D libx264              libx264 H.264 / AVC (codec h264)\r\n"
                                           " V..... libvpx-vp9           libvpx VP9 (codec vp9)\n"
                                           " A....D aac                  AAC (Advanced Audio Coding)\n"
                                           " S..... srt                  SubRip subtitle\n"
                                           " V.... short                flags of five\n"
                                           " V...... long               flags of seven\n"
                                           "\n");
    const FfmpegEncoderList list = FfmpegEncoderList::parse(listing);
    // The outer parentheses keep the macro from splitting its arguments at the comma inside the
    // braces.
    EXPECT_EQ(list.video(), (QSet<QString>{"libx264", "libvpx-vp9"}));
    EXPECT_EQ(list.audio(), (QSet<QString>{"aac"}));
}

TEST(FfmpegEncoderListTest, WithoutTheRuleReadsFromTheFirstLineAndSkipsTheLegend) {
    // With no dashed line the legend cannot be skipped by position. Its rows also start with six
    // flag characters, so the parser has to tell them apart by the = that stands where a name
    // would be.
    const QString listing = QStringLiteral(" V..... = Video\n"
                                           " A..... = Audio\n"
                                           " V....D libx265 libx265 H.265\n"
                                           " A....D libopus libopus Opus\n"
                                           " S..... ass ASS subtitle\n");
    const FfmpegEncoderList list = FfmpegEncoderList::parse(listing);
    EXPECT_EQ(list.video(), (QSet<QString>{"libx265"}));
    EXPECT_EQ(list.audio(), (QSet<QString>{"libopus"}));
    EXPECT_TRUE(FfmpegEncoderList::parse(QString(QLatin1String(""))).video().isEmpty());
    // A default-constructed QString is null, and null is refused as a missing argument, not read
    // as a listing without rows.
    EXPECT_THROW(FfmpegEncoderList::parse(QString()), ArgumentNullException);
    EXPECT_TRUE(FfmpegEncoderList::empty()->video().isEmpty());
    // Compares what the two calls return, not the names inside, so empty() must hand out the same
    // object both times.
    EXPECT_EQ(FfmpegEncoderList::empty(), FfmpegEncoderList::empty());
}

TEST(VideoEncoderSupportTest, EqualityIsIdentity) {
    const VideoEncoderSupport a = support({"libx264"}, {}, {});
    const VideoEncoderSupport b = support({"libx264"}, {}, {});
    // Both hold the same names, but in separate allocations.
    EXPECT_FALSE(a == b);
    EXPECT_TRUE(a == a);
    // Holds only if none() shares its parts between calls, because equal contents would not be
    // enough.
    EXPECT_EQ(VideoEncoderSupport::none(), VideoEncoderSupport::none());
    EXPECT_TRUE(VideoEncoderSupport::none().encoders->video().isEmpty());
    EXPECT_TRUE(VideoEncoderSupport::none().workingHardware->isEmpty());
}

TEST(VideoEncoderChoiceTest, HardwareAndSoftwareChoices) {
    // The only H.264 encoder is a hardware one whose test failed.
    const VideoEncoderSupport failed = support({"h264_videotoolbox"}, {}, {});
    // The software choice falls back to a listed hardware encoder, and the failed test does not
    // rule it out. That is also why canEncode is true below although hardware gives nothing.
    EXPECT_EQ(VideoEncoderChoice::software(VideoCodec::H264, failed), QStringLiteral("h264_videotoolbox"));
    EXPECT_EQ(VideoEncoderChoice::hardware(VideoCodec::H264, failed), std::nullopt);
    EXPECT_FALSE(VideoEncoderChoice::offersHardware(VideoCodec::H264, failed));
    EXPECT_TRUE(VideoEncoderChoice::canEncode(VideoCodec::H264, failed));

    // Both names are listed and the hardware one works, so the preference flag alone decides.
    // Hardware is offered because the two choices lead to different encoders.
    const VideoEncoderSupport both = support({"libx264", "h264_videotoolbox"}, {}, {"h264_videotoolbox"});
    EXPECT_EQ(VideoEncoderChoice::select(VideoCodec::H264, both, true), QStringLiteral("h264_videotoolbox"));
    EXPECT_EQ(VideoEncoderChoice::select(VideoCodec::H264, both, false), QStringLiteral("libx264"));
    EXPECT_TRUE(VideoEncoderChoice::offersHardware(VideoCodec::H264, both));

    // Without libx264 the software choice is h264_videotoolbox as well, so there is nothing to
    // switch between and no offer is made.
    const VideoEncoderSupport same = support({"h264_videotoolbox"}, {}, {"h264_videotoolbox"});
    EXPECT_FALSE(VideoEncoderChoice::offersHardware(VideoCodec::H264, same));

    // Hardware only, with no software candidate: chosen even without the preference.
    const VideoEncoderSupport nvenc = support({"hevc_nvenc"}, {}, {"hevc_nvenc"});
    EXPECT_EQ(VideoEncoderChoice::select(VideoCodec::Hevc, nvenc, false), QStringLiteral("hevc_nvenc"));
    // A working encoder that the listing does not name is not offered.
    const VideoEncoderSupport unlisted = support({"libx264"}, {}, {"h264_nvenc"});
    EXPECT_EQ(VideoEncoderChoice::hardware(VideoCodec::H264, unlisted), std::nullopt);

    // Copying needs no encoder: select gives nothing even with hardware preferred, yet canEncode
    // is true with no support at all. A caller must not take an empty choice for a failure.
    EXPECT_EQ(VideoEncoderChoice::select(VideoCodec::Copy, both, true), std::nullopt);
    EXPECT_TRUE(VideoEncoderChoice::canEncode(VideoCodec::Copy, VideoEncoderSupport::none()));
    EXPECT_FALSE(VideoEncoderChoice::canEncode(VideoCodec::Vp9, both));
    EXPECT_TRUE(VideoEncoderChoice::hardwareCandidates(VideoCodec::Vp9).isEmpty());
    // The count spans the candidates of all codecs, so adding one means changing this number. The
    // names at both ends pin part of the order.
    EXPECT_EQ(VideoEncoderChoice::allHardwareCandidates().size(), 11);
    EXPECT_EQ(VideoEncoderChoice::allHardwareCandidates().first(), QStringLiteral("h264_videotoolbox"));
    EXPECT_EQ(VideoEncoderChoice::allHardwareCandidates().last(), QStringLiteral("av1_amf"));
    // Null parts are an error and do not stand for an empty list; none() is the value for that.
    EXPECT_THROW(VideoEncoderChoice::software(VideoCodec::H264, VideoEncoderSupport{nullptr, nullptr}),
                 ArgumentNullException);
}

TEST(VideoEncoderChoiceTest, AudioEncoders) {
    // Copy and None pass with nothing listed, since neither encodes any sound. Opus needs its
    // encoder among the audio names.
    EXPECT_TRUE(
        VideoEncoderChoice::canEncode(AudioSetting{AudioCodec::Copy, 0}, VideoEncoderSupport::none()));
    EXPECT_TRUE(
        VideoEncoderChoice::canEncode(AudioSetting{AudioCodec::None, 0}, VideoEncoderSupport::none()));
    EXPECT_FALSE(
        VideoEncoderChoice::canEncode(AudioSetting{AudioCodec::Opus, 128}, VideoEncoderSupport::none()));
    EXPECT_TRUE(
        VideoEncoderChoice::canEncode(AudioSetting{AudioCodec::Opus, 128}, support({}, {"libopus"}, {})));
    // The encoder name can differ from the codec name: Mp3 looks for libmp3lame, while Aac looks
    // for plain aac.
    EXPECT_EQ(VideoEncoderChoice::audioEncoder(AudioCodec::Mp3), QStringLiteral("libmp3lame"));
    EXPECT_EQ(VideoEncoderChoice::audioEncoder(AudioCodec::Aac), QStringLiteral("aac"));
    EXPECT_EQ(VideoEncoderChoice::audioEncoder(AudioCodec::Copy), std::nullopt);
}
