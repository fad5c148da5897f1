/*
 * Holds the rules about which streams fit which output container, and gives file extensions, muxer
 * names and the choices to offer. The fixed lists are static and returned by reference, while
 * audioChoices() builds a new list from them. effectiveAudio() ties the audio rules together: it
 * takes the chosen setting and what is known of the source, asks canCopyAudio(), and turns to
 * fallbackAudio() when a copy will not fit. No state changes between calls.
 */
#include "core/video/VideoFormats.h"

namespace qb {

namespace {

// Exact match, case included, so a source codec has to be spelled as ffprobe does, in lower case.
bool oneOf(const QString& value, std::initializer_list<const char*> names) {
    for (const char* name : names) {
        if (value == QLatin1String(name))
            return true;
    }
    return false;
}

} // namespace

const QList<VideoContainer>& VideoFormats::videoContainers() {
    static const QList<VideoContainer> list{VideoContainer::Mp4, VideoContainer::Mov, VideoContainer::Mkv,
                                            VideoContainer::WebM};
    return list;
}

const QList<VideoContainer>& VideoFormats::audioContainers() {
    static const QList<VideoContainer> list{VideoContainer::M4a, VideoContainer::Mp3};
    return list;
}

const QList<int>& VideoFormats::aacBitrates() {
    static const QList<int> list{128, 160, 192, 256, 320};
    return list;
}

const QList<int>& VideoFormats::opusBitrates() {
    static const QList<int> list{64, 96, 128, 160, 192};
    return list;
}

const QList<int>& VideoFormats::mp3Bitrates() {
    static const QList<int> list{128, 160, 192, 256, 320};
    return list;
}

QString VideoFormats::extension(VideoContainer container) {
    // There is no default case, so a compiler can warn when a new container is not handled; the
    // return after the switch serves values outside the enum.
    switch (container) {
    case VideoContainer::Mp4:
        return QStringLiteral(".mp4");
    case VideoContainer::Mov:
        return QStringLiteral(".mov");
    case VideoContainer::Mkv:
        return QStringLiteral(".mkv");
    case VideoContainer::WebM:
        return QStringLiteral(".webm");
    case VideoContainer::M4a:
        return QStringLiteral(".m4a");
    case VideoContainer::Mp3:
        return QStringLiteral(".mp3");
    }
    return QStringLiteral(".mp4");
}

QString VideoFormats::muxerName(VideoContainer container) {
    // These are ffmpeg's own names for its output formats. They differ from the extension for two
    // containers: matroska for .mkv and ipod for .m4a.
    switch (container) {
    case VideoContainer::Mp4:
        return QStringLiteral("mp4");
    case VideoContainer::Mov:
        return QStringLiteral("mov");
    case VideoContainer::Mkv:
        return QStringLiteral("matroska");
    case VideoContainer::WebM:
        return QStringLiteral("webm");
    case VideoContainer::M4a:
        return QStringLiteral("ipod");
    case VideoContainer::Mp3:
        return QStringLiteral("mp3");
    }
    return QStringLiteral("mp4");
}

const QList<VideoCodec>& VideoFormats::videoCodecs(VideoContainer container) {
    static const QList<VideoCodec> mp4{VideoCodec::H264, VideoCodec::Hevc, VideoCodec::Av1, VideoCodec::Copy};
    static const QList<VideoCodec> mov{VideoCodec::H264, VideoCodec::Hevc, VideoCodec::Copy};
    static const QList<VideoCodec> mkv{VideoCodec::H264, VideoCodec::Hevc, VideoCodec::Vp9, VideoCodec::Av1,
                                       VideoCodec::Copy};
    static const QList<VideoCodec> webm{VideoCodec::Vp9, VideoCodec::Av1, VideoCodec::Copy};
    static const QList<VideoCodec> none;
    switch (container) {
    case VideoContainer::Mp4:
        return mp4;
    case VideoContainer::Mov:
        return mov;
    case VideoContainer::Mkv:
        return mkv;
    case VideoContainer::WebM:
        return webm;
    default:
        return none;
    }
}

QList<AudioSetting> VideoFormats::audioChoices(VideoContainer container) {
    // Copy comes first, the bitrates follow in rising order for each codec, and None ends the list
    // where it is offered. Mkv gets 1 + 5 + 5 + 1 = 12 entries, Mp4 1 + 5 + 1 = 7 and Mp3 1 + 5 =
    // 6.
    QList<AudioSetting> choices{AudioSetting{AudioCodec::Copy, 0}};
    const auto add = [&](AudioCodec codec, const QList<int>& rates) {
        for (int rate : rates)
            choices << AudioSetting{codec, rate};
    };
    switch (container) {
    case VideoContainer::Mp4:
    case VideoContainer::Mov:
    case VideoContainer::M4a:
        add(AudioCodec::Aac, aacBitrates());
        break;
    case VideoContainer::Mkv:
        add(AudioCodec::Aac, aacBitrates());
        add(AudioCodec::Opus, opusBitrates());
        break;
    case VideoContainer::WebM:
        add(AudioCodec::Opus, opusBitrates());
        break;
    case VideoContainer::Mp3:
        add(AudioCodec::Mp3, mp3Bitrates());
        break;
    }
    // Without sound an audio-only file would hold nothing, so None is not offered there.
    if (container != VideoContainer::M4a && container != VideoContainer::Mp3)
        choices << AudioSetting{AudioCodec::None, 0};
    return choices;
}

bool VideoFormats::canCopyVideo(VideoContainer container, const QString& sourceCodec) {
    // An unknown source codec does not rule out a copy; the test comes before the switch, so this
    // holds for each container.
    if (sourceCodec.isEmpty())
        return true;
    switch (container) {
    case VideoContainer::Mp4:
        return oneOf(sourceCodec, {"h264", "hevc", "av1", "mpeg4", "vp9"});
    case VideoContainer::Mov:
        return oneOf(sourceCodec, {"h264", "hevc", "mpeg4", "prores", "mjpeg", "dnxhd"});
    case VideoContainer::Mkv:
        return true;
    case VideoContainer::WebM:
        return oneOf(sourceCodec, {"vp8", "vp9", "av1"});
    default:
        return false;
    }
}

bool VideoFormats::canCopyAudio(VideoContainer container, const QString& sourceCodec) {
    if (sourceCodec.isEmpty())
        return true;
    switch (container) {
    case VideoContainer::Mp4:
        return oneOf(sourceCodec, {"aac", "mp3", "alac", "ac3", "eac3"});
    case VideoContainer::Mov:
        // Uncompressed audio has one codec name per sample format, such as pcm_s16le, so the
        // prefix covers them together.
        return oneOf(sourceCodec, {"aac", "mp3", "alac", "ac3", "eac3"}) ||
               sourceCodec.startsWith(QLatin1String("pcm_"));
    case VideoContainer::Mkv:
        return true;
    case VideoContainer::WebM:
        return oneOf(sourceCodec, {"opus", "vorbis"});
    case VideoContainer::M4a:
        return oneOf(sourceCodec, {"aac", "alac"});
    case VideoContainer::Mp3:
        return sourceCodec == QLatin1String("mp3");
    }
    return true;
}

AudioSetting VideoFormats::fallbackAudio(VideoContainer container) {
    // Each setting here is also an entry of audioChoices() for its container; keep the two in step
    // when a bitrate list changes.
    switch (container) {
    case VideoContainer::WebM:
        return {AudioCodec::Opus, 128};
    case VideoContainer::Mp3:
        return {AudioCodec::Mp3, 192};
    default:
        return {AudioCodec::Aac, 192};
    }
}

AudioSetting VideoFormats::effectiveAudio(VideoContainer container, const AudioSetting& chosen,
                                          const std::optional<VideoProbe>& probe) {
    const bool audioOnly = container == VideoContainer::M4a || container == VideoContainer::Mp3;
    // Missing sound counts only when fromFfprobe is set, and then it overrides even an explicit
    // codec. Audio-only containers skip this, since None would leave them empty.
    if (probe && probe->fromFfprobe && !probe->hasAudio && !audioOnly)
        return {AudioCodec::None, 0};
    if (chosen.codec != AudioCodec::Copy)
        return chosen;
    // An unknown codec becomes an empty text, which canCopyAudio() accepts, so Copy is kept. With
    // a known one, copying "aac" into WebM turns into Opus at 128, while into Mp4 it stays Copy.
    const QString source = probe && probe->audioCodec ? *probe->audioCodec : QString();
    if (canCopyAudio(container, source))
        return chosen;
    return fallbackAudio(container);
}

} // namespace qb
