/*
 * Maps a codec to the name of the ffmpeg encoder that will produce it. The candidate lists fix the
 * order of preference, hardware() and software() return the first name the given support allows,
 * and select() combines the two. Audio has one encoder per codec and no such ranking. Nothing is
 * detected here: the outcome depends only on the arguments.
 */
#include "core/video/VideoEncoderChoice.h"

#include "core/Exception.h"

namespace qb {

namespace {

// A support built with null members stands for a missing one.
const VideoEncoderSupport& required(const VideoEncoderSupport& support) {
    // The queries dereference both pointers, so this check has to run before them.
    if (!support.encoders || !support.workingHardware)
        throw ArgumentNullException(QStringLiteral("support"));
    return support;
}

} // namespace

const QStringList& VideoEncoderChoice::softwareCandidates(VideoCodec codec) {
    // The lists are static because references to them are returned. h264_videotoolbox and
    // hevc_videotoolbox appear both here and in the hardware lists, which is why offersHardware()
    // compares the two choices.
    static const QStringList h264{"libx264", "h264_videotoolbox", "libopenh264", "h264_mf"};
    static const QStringList hevc{"libx265", "hevc_videotoolbox", "hevc_mf"};
    static const QStringList vp9{"libvpx-vp9"};
    static const QStringList av1{"libsvtav1", "libaom-av1"};
    static const QStringList none;
    switch (codec) {
    case VideoCodec::H264:
        return h264;
    case VideoCodec::Hevc:
        return hevc;
    case VideoCodec::Vp9:
        return vp9;
    case VideoCodec::Av1:
        return av1;
    default:
        return none;
    }
}

const QStringList& VideoEncoderChoice::hardwareCandidates(VideoCodec codec) {
    static const QStringList h264{"h264_videotoolbox", "h264_nvenc", "h264_qsv", "h264_amf"};
    static const QStringList hevc{"hevc_videotoolbox", "hevc_nvenc", "hevc_qsv", "hevc_amf"};
    static const QStringList av1{"av1_nvenc", "av1_qsv", "av1_amf"};
    static const QStringList none;
    switch (codec) {
    case VideoCodec::H264:
        return h264;
    case VideoCodec::Hevc:
        return hevc;
    case VideoCodec::Av1:
        return av1;
    default:
        return none;
    }
}

const QStringList& VideoEncoderChoice::allHardwareCandidates() {
    static const QStringList all = hardwareCandidates(VideoCodec::H264) +
                                   hardwareCandidates(VideoCodec::Hevc) + hardwareCandidates(VideoCodec::Av1);
    return all;
}

std::optional<QString> VideoEncoderChoice::hardware(VideoCodec codec, const VideoEncoderSupport& support) {
    required(support);
    for (const QString& name : hardwareCandidates(codec)) {
        if (support.encoders->video().contains(name) && support.workingHardware->contains(name))
            return name;
    }
    return std::nullopt;
}

std::optional<QString> VideoEncoderChoice::software(VideoCodec codec, const VideoEncoderSupport& support) {
    required(support);
    for (const QString& name : softwareCandidates(codec)) {
        if (support.encoders->video().contains(name))
            return name;
    }
    return std::nullopt;
}

std::optional<QString> VideoEncoderChoice::select(VideoCodec codec, const VideoEncoderSupport& support,
                                                  bool preferHardware) {
    required(support);
    if (codec == VideoCodec::Copy)
        return std::nullopt;
    const std::optional<QString> hw = hardware(codec, support);
    if (preferHardware && hw)
        return hw;
    // Without the preference hardware is still the last resort: if h264_nvenc works and no
    // software candidate is listed, it is returned either way. An empty result means no usable
    // encoder, or Copy, which needs none.
    const std::optional<QString> sw = software(codec, support);
    return sw ? sw : hw;
}

bool VideoEncoderChoice::offersHardware(VideoCodec codec, const VideoEncoderSupport& support) {
    const std::optional<QString> hw = hardware(codec, support);
    // With a working h264_videotoolbox as the sole H.264 encoder listed, both choices are the same
    // name and the answer is no; once libx264 is listed too, they differ.
    return hw && hw != software(codec, support);
}

bool VideoEncoderChoice::canEncode(VideoCodec codec, const VideoEncoderSupport& support) {
    // Copy is answered before the support is looked at, so it is accepted even with null members,
    // where select() would throw.
    return codec == VideoCodec::Copy || select(codec, support, false).has_value();
}

std::optional<QString> VideoEncoderChoice::audioEncoder(AudioCodec codec) {
    switch (codec) {
    case AudioCodec::Aac:
        return QStringLiteral("aac");
    case AudioCodec::Opus:
        return QStringLiteral("libopus");
    case AudioCodec::Mp3:
        return QStringLiteral("libmp3lame");
    default:
        return std::nullopt;
    }
}

bool VideoEncoderChoice::canEncode(const AudioSetting& audio, const VideoEncoderSupport& support) {
    required(support);
    const std::optional<QString> encoder = audioEncoder(audio.codec);
    // Copy and None have no encoder, so the listing cannot rule them out; the bitrate plays no
    // part.
    return !encoder || support.encoders->audio().contains(*encoder);
}

} // namespace qb
