// The conversion dialog's initialisation (probe and encoder detection) and every text
// it derives from the probe and the current settings.
#include "app/viewmodels/VideoConvertViewModel.h"

#include "app/viewmodels/WorkerTask.h"
#include "core/Exception.h"
#include "core/drives/DriveList.h"
#include "core/loc/Loc.h"
#include "core/video/FfmpegArguments.h"
#include "core/video/VideoEncoderChoice.h"
#include "core/video/VideoFormats.h"
#include "core/video/VideoMetadataReader.h"
#include "core/video/VideoOutputNames.h"
#include "core/video/VideoToolException.h"

#include <QDir>
#include <QPointer>

#include <cmath>

namespace qb {

namespace {

QString loc(const char* key, const LocArgs& args = {}) {
    return Loc::tr(QString::fromLatin1(key), args);
}

LocArg arg(const char* name, const QVariant& value) {
    return LocArg{QString::fromLatin1(name), value};
}

// The invariant pattern "0.##".
QString upToTwoDecimals(double value) {
    // Rounds first, then prints exactly two decimals, so the text has a decimal point before the
    // trimming starts. 23.976 becomes "23.98" and 29.5 becomes "29.50", then "29.5".
    QString text = QString::number(std::round(value * 100) / 100, 'f', 2);
    // The loop stops at the decimal point at the latest, so zeros of the whole part survive:
    // "30.00" shrinks to "30." here and to "30" below. Without the two fixed decimals, "30" would
    // be cut to "3".
    while (text.endsWith(QLatin1Char('0')))
        text.chop(1);
    if (text.endsWith(QLatin1Char('.')))
        text.chop(1);
    return text;
}

QString sizeText(int width, int height) {
    // U+00D7 is the multiplication sign, given by its code so that the source stays plain ASCII.
    // 1920 and 1080 give "1920×1080".
    return QString::number(width) + QChar(0x00D7) + QString::number(height);
}

const char* presetKey(VideoPreset preset) {
    // Custom has no case of its own and takes the default key, as would a preset added to the enum
    // without a case here.
    switch (preset) {
    case VideoPreset::P480:
        return "dialog.video_convert.preset.p480";
    case VideoPreset::P720:
        return "dialog.video_convert.preset.p720";
    case VideoPreset::P1080:
        return "dialog.video_convert.preset.p1080";
    case VideoPreset::P2160:
        return "dialog.video_convert.preset.p2160";
    case VideoPreset::AudioOnly:
        return "dialog.video_convert.preset.audio";
    default:
        return "dialog.video_convert.preset.custom";
    }
}

} // namespace

QString VideoConvertViewModel::containerLabel(VideoContainer container) const {
    // Containers without a case, Mp4 among them, get the mp4 label. A new container needs its own
    // case or it will be shown as MP4.
    switch (container) {
    case VideoContainer::Mov:
        return loc("dialog.video_convert.container.mov");
    case VideoContainer::Mkv:
        return loc("dialog.video_convert.container.mkv");
    case VideoContainer::WebM:
        return loc("dialog.video_convert.container.webm");
    case VideoContainer::M4a:
        return loc("dialog.video_convert.container.m4a");
    case VideoContainer::Mp3:
        return loc("dialog.video_convert.container.mp3");
    default:
        return loc("dialog.video_convert.container.mp4");
    }
}

QString VideoConvertViewModel::codecLabel(VideoCodec codec) {
    // H.264 is the default branch, so a codec added to the enum without a case here would carry
    // the H.264 label.
    switch (codec) {
    case VideoCodec::Hevc:
        return loc("dialog.video_convert.codec.hevc");
    case VideoCodec::Vp9:
        return loc("dialog.video_convert.codec.vp9");
    case VideoCodec::Av1:
        return loc("dialog.video_convert.codec.av1");
    case VideoCodec::Copy:
        return loc("dialog.video_convert.codec.copy");
    default:
        return loc("dialog.video_convert.codec.h264");
    }
}

QString VideoConvertViewModel::audioLabel(const AudioSetting& audio) const {
    // The rate fills the placeholder of the three encoding choices. None and copy have no bitrate
    // to show, so their texts are fetched without it.
    const LocArgs rate{arg("rate", audio.bitrateKbps)};
    switch (audio.codec) {
    case AudioCodec::Aac:
        return loc("dialog.video_convert.audio.aac", rate);
    case AudioCodec::Opus:
        return loc("dialog.video_convert.audio.opus", rate);
    case AudioCodec::Mp3:
        return loc("dialog.video_convert.audio.mp3", rate);
    case AudioCodec::None:
        return loc("dialog.video_convert.audio.none");
    default:
        return loc("dialog.video_convert.audio.copy");
    }
}

// Rebuilds every name list from the choice lists, the probe and the current language. Entry i of a
// name list describes entry i of its choice list, so both must keep the same order and length. It
// leaves the selected indexes alone; the callers here follow it with reselect().
void VideoConvertViewModel::buildNameLists() {
    QStringList presetNames;
    for (VideoPreset preset : presets())
        presetNames << loc(presetKey(preset));
    setList(presetNames_, presetNames, "presetNames");

    QStringList containerNames;
    for (VideoContainer container : containers_)
        containerNames << containerLabel(container);
    setList(containerNames_, containerNames, "containerNames");

    QStringList codecNames;
    for (VideoCodec codec : codecs_)
        codecNames << codecLabel(codec);
    setList(videoCodecNames_, codecNames, "videoCodecNames");

    QStringList resolutionNames;
    for (const std::optional<int>& height : resolutions()) {
        // An empty height means "keep the source size". Its label carries the real size once a
        // probe with both dimensions positive is there, which is why the lists are rebuilt after
        // probing.
        if (!height) {
            if (probe_ && probe_->width > 0 && probe_->height > 0)
                resolutionNames << loc("dialog.video_convert.resolution.original_value",
                                       {arg("size", sizeText(probe_->width, probe_->height))});
            else
                resolutionNames << loc("dialog.video_convert.resolution.original");
        } else if (*height == 2160) {
            // 2160 has a label of its own; the other heights share one text with the number filled
            // in.
            resolutionNames << loc("dialog.video_convert.resolution.uhd");
        } else {
            resolutionNames << loc("dialog.video_convert.resolution.value", {arg("height", *height)});
        }
    }
    setList(resolutionNames_, resolutionNames, "resolutionNames");

    QStringList frameRateNames;
    for (const std::optional<int>& rate : frameRates()) {
        // An empty rate keeps the source rate. With a probed rate of 29.97 the label includes
        // "29.97", otherwise the plain "original" text is used.
        if (rate)
            frameRateNames << loc("dialog.video_convert.fps_value", {arg("fps", *rate)});
        else if (probe_ && probe_->frameRate)
            frameRateNames << loc("dialog.video_convert.fps.original_value",
                                  {arg("fps", upToTwoDecimals(*probe_->frameRate))});
        else
            frameRateNames << loc("dialog.video_convert.fps.original");
    }
    setList(frameRateNames_, frameRateNames, "frameRateNames");

    QStringList audioNames;
    for (const AudioSetting& choice : audioChoices_)
        audioNames << audioLabel(choice);
    setList(audioNames_, audioNames, "audioNames");

    setList(destinationNames_, destinationList(), "destinationNames");
}

QString VideoConvertViewModel::codecDisplayName(const QString& codecName) {
    // The PCM variants differ in their sample format, as in pcm_s16le and pcm_s24le, so the prefix
    // maps them all to one name before the table is searched.
    if (codecName.startsWith(QLatin1String("pcm_")))
        return QStringLiteral("PCM");
    // Built once, on the first call that gets this far, and shared afterwards. The keys are lower
    // case and the lookup is case-sensitive.
    static const QHash<QString, QString> names{
        {"h264", "H.264"},        {"hevc", "HEVC"},     {"av1", "AV1"},           {"vp8", "VP8"},
        {"vp9", "VP9"},           {"mpeg4", "MPEG-4"},  {"mpeg1video", "MPEG-1"}, {"mpeg2video", "MPEG-2"},
        {"mjpeg", "Motion JPEG"}, {"prores", "ProRes"}, {"aac", "AAC"},           {"mp3", "MP3"},
        {"ac3", "AC-3"},          {"eac3", "E-AC-3"},   {"alac", "ALAC"},         {"flac", "FLAC"},
        {"opus", "Opus"},         {"vorbis", "Vorbis"}};
    const auto found = names.constFind(codecName);
    // A codec missing from the table is shown in capitals, so "wmv3" becomes "WMV3" and an unknown
    // name still reads sensibly.
    return found != names.constEnd() ? *found : codecName.toUpper();
}

QString VideoConvertViewModel::formatMediaTime(VideoDuration time) {
    // The cast drops fractions of a second instead of rounding, so 59.9 seconds show as "0:59". A
    // negative time is raised to zero.
    const qint64 total = std::max<qint64>(0, std::chrono::duration_cast<std::chrono::seconds>(time).count());
    const qint64 hours = total / 3600;
    // Minutes within the hour. 3725 seconds give 3725 / 3600 = 1 hour, 62 % 60 = 2 minutes and 5
    // seconds, so the text is "1:02:05".
    const qint64 minutes = total / 60 % 60;
    const qint64 seconds = total % 60;
    const QString secondsText = QStringLiteral("%1").arg(seconds, 2, 10, QLatin1Char('0'));
    // Below an hour the minutes are not padded: 65 seconds give "1:05". From one hour on they are
    // padded to two digits.
    if (hours == 0)
        return QString::number(total / 60) + QLatin1Char(':') + secondsText;
    return QString::number(hours) + QLatin1Char(':') +
           QStringLiteral("%1").arg(minutes, 2, 10, QLatin1Char('0')) + QLatin1Char(':') + secondsText;
}

VideoPreset VideoConvertViewModel::defaultPreset(const std::optional<VideoProbe>& probe) {
    // A missing probe counts as side 0, the same as a probe without a usable size. Both fall
    // through to the last return and get P1080.
    const int side = probe ? probe->shortSide() : 0;
    // The thresholds are tested from large to small, and the first that fits wins. A side of 1440
    // gives P1080, 1079 gives P720 and 576 gives P480. P2160 is not chosen here, so larger sources
    // start at P1080 too.
    if (side >= 1080)
        return VideoPreset::P1080;
    if (side >= 720)
        return VideoPreset::P720;
    if (side >= 1)
        return VideoPreset::P480;
    return VideoPreset::P1080;
}

// Runs in two stages, each on a worker: the converter's probe first, and the file header if that
// yields nothing. The parameters are taken by value because the coroutine still needs them after
// it was suspended; a reference could dangle by then. An exception from the first stage is not
// caught here and reaches whoever awaits the task.
Task<std::optional<VideoProbe>>
VideoConvertViewModel::probeWithFallbackAsync(std::shared_ptr<IVideoConverter> converter,
                                              FileSystemPtr fileSystem, FileEntry entry,
                                              CancellationToken token, const QObject* guard) {
    if (!converter)
        throw ArgumentNullException(QStringLiteral("converter"));
    if (!fileSystem)
        throw ArgumentNullException(QStringLiteral("fileSystem"));
    const QString path = entry.path;
    // The lambda holds its own copies of the converter pointer and the path, so both stay alive
    // while the worker uses them, whatever happens to the caller.
    auto probing = WorkerTask::run(guard, token, [converter, path](const CancellationToken& token) {
        return converter->probe(path, token);
    });
    std::optional<VideoProbe> probe = co_await std::move(probing);
    if (probe)
        co_return probe;
    auto reading = WorkerTask::run(
        guard, token, [fileSystem, entry](const CancellationToken& token) -> std::optional<VideoMetadata> {
            // Cancellation must pass through, or a cancelled read would look like a file without
            // metadata. It therefore has its own handler ahead of the catch-all, which turns other
            // errors into "no metadata".
            try {
                return VideoMetadataReader::read(*fileSystem, entry, token);
            } catch (const OperationCanceled&) {
                throw;
            } catch (...) {
                return std::nullopt;
            }
        });
    const std::optional<VideoMetadata> metadata = co_await std::move(reading);
    if (!metadata)
        co_return std::nullopt;
    VideoProbe fallback;
    fallback.width = metadata->width;
    fallback.height = metadata->height;
    // A duration of zero or less is left unset. The source text then omits the time, and no size
    // estimate is made.
    if (metadata->duration > 0)
        fallback.duration = VideoDuration(metadata->duration);
    // The header result does not say which streams exist, so both are assumed. fromFfprobe = false
    // marks this as an assumption: probeDescription() and updateTexts() check it before they
    // report missing audio or video.
    fallback.hasVideo = true;
    fallback.hasAudio = true;
    fallback.fromFfprobe = false;
    co_return fallback;
}

Task<void> VideoConvertViewModel::initializeAsync() {
    if (!beginInitialization())
        co_return;
    // The token and the converter are copied into the coroutine, so that they can be used after a
    // suspension without reading members.
    const CancellationToken token = token_;
    const std::shared_ptr<IVideoConverter> converter = converter_;
    bool cancelled = false;
    bool failed = false;
    std::optional<VideoProbe> probe;
    // Starts as "no encoders" and stays so if detection throws. A VideoToolException is then
    // carried on in toolError, and the dialog still finishes its initialisation.
    VideoEncoderSupport support = VideoEncoderSupport::none();
    std::optional<QString> toolError;
    try {
        // Both start before either is awaited, so they run at the same time.
        std::optional<Task<std::optional<VideoProbe>>> probing;
        if (!entries_.isEmpty())
            probing.emplace(probeWithFallbackAsync(converter, fileSystem_, entries_.first(), token, this));
        auto detecting = WorkerTask::run(
            this, token, [converter](const CancellationToken& token) { return converter->encoders(token); });
        // The probe and the detection have separate handlers, so that a failed probe does not skip
        // awaiting the detection, which is already running.
        try {
            if (probing) {
                Task<std::optional<VideoProbe>> task = std::move(*probing);
                probe = co_await std::move(task);
            }
        } catch (const OperationCanceled&) {
            cancelled = true;
        } catch (...) {
            failed = true;
        }
        try {
            support = co_await std::move(detecting);
        } catch (const VideoToolException& e) {
            toolError = e.message();
        } catch (const OperationCanceled&) {
            cancelled = true;
        } catch (...) {
            failed = true;
        }
    } catch (...) {
        failed = true;
    }
    // A dialog that has gone meanwhile cancelled the awaits too.
    if (cancelled || token.isCancellationRequested() || failed)
        co_return;
    // All three results are stored before anything is derived from them: the name lists read
    // probe_, and updateTexts() reads the encoder support and the tool error as well.
    probe_ = probe;
    support_ = support;
    toolError_ = toolError;
    // Must come before updateSourceText() below, which shows the "checking" text for as long as
    // this flag is set.
    setFlag(isChecking_, false, "isChecking");
    setText(statusText_, QString(), "statusText");

    updating_ = true;
    // Read after the awaits, so it includes what the user picked while the probe was running.
    Selection kept = selection();
    // The file decides the preset and resolution only while the user has not touched the options.
    // A 1280×720 source selects P720 and the resolution that belongs to it; after a user change,
    // the kept indexes stand.
    if (!optionsTouched_) {
        const VideoPreset fitting = defaultPreset(probe_);
        kept.preset = indexOf(presets(), fitting);
        kept.resolution = indexOf(resolutions(), resolutionOf(fitting));
    }
    buildNameLists();
    reselect(kept);
    // Needs support_ from above. The user's present codec and audio choice are passed as the
    // preferred ones and are read before the lists are rebuilt; an untouched dialog prefers H.264
    // and copied audio.
    rebuildCodecs(optionsTouched_ ? selectedVideoCodec() : std::optional<VideoCodec>(VideoCodec::H264));
    rebuildAudio(optionsTouched_ ? selectedAudio()
                                 : std::optional<AudioSetting>(AudioSetting{AudioCodec::Copy, 0}));
    updating_ = false;
    updateSourceText();
    suggestBitrate();
    recompute();
}

void VideoConvertViewModel::retranslate() {
    // The former value is remembered and put back, not simply set to false, so that a call during
    // another update does not end that update's guard early.
    const bool wasUpdating = updating_;
    updating_ = true;
    // The indexes are saved before the names are replaced and announced again afterwards. The
    // choice lists themselves do not change with the language, so the same indexes stay valid.
    const Selection kept = selection();
    buildNameLists();
    reselect(kept);
    updating_ = wasUpdating;
    Q_EMIT propertyChanged(QStringLiteral("title"));
    // The status text is stored already translated, so it has to be fetched again while checking
    // is under way.
    if (isChecking_)
        setText(statusText_, loc("dialog.video_convert.checking"), "statusText");
    updateSourceText();
    recompute();
}

// Joins whatever the probe knows in a fixed order and leaves out unknown values. Precondition:
// probe_ is set, since it is dereferenced unchecked; updateSourceText() tests it first.
QString VideoConvertViewModel::probeDescription() const {
    QStringList parts;
    const VideoProbe& p = *probe_;
    if (p.width > 0 && p.height > 0)
        parts << sizeText(p.width, p.height);
    if (p.frameRate)
        parts << loc("dialog.video_convert.fps_value", {arg("fps", upToTwoDecimals(*p.frameRate))});
    if (p.videoCodec)
        parts << codecDisplayName(*p.videoCodec);
    // "No audio" is stated only on ffprobe's word. A probe from the file header has no audio codec
    // either, but there that means unknown.
    if (p.audioCodec)
        parts << loc("dialog.video_convert.audio_value", {arg("codec", codecDisplayName(*p.audioCodec))});
    else if (p.fromFfprobe && !p.hasAudio)
        parts << loc("dialog.video_convert.no_audio");
    if (p.duration)
        parts << formatMediaTime(*p.duration);
    if (p.bitRate) {
        // 850,000 bit/s is shown as 850 in the kbps text, 4,500,000 as "4.5" in the Mbps text.
        // Exactly 1,000,000 already counts as Mbps and gives "1.0".
        if (*p.bitRate < 1'000'000)
            parts << loc("dialog.video_convert.bitrate_kbps", {arg("rate", *p.bitRate / 1000)});
        else
            parts << loc("dialog.video_convert.bitrate_mbps",
                         {arg("rate", QString::number(*p.bitRate / 1'000'000.0, 'f', 1))});
    }
    if (parts.isEmpty())
        return loc("dialog.video_convert.source_unknown");
    return parts.join(QStringLiteral(", "));
}

void VideoConvertViewModel::updateSourceText() {
    if (entries_.isEmpty()) {
        setText(sourceText_, QString(), "sourceText");
        return;
    }
    // Checking takes precedence over the probe, and the probe is tested before probeDescription()
    // may read it.
    const QString details = isChecking_ ? loc("dialog.video_convert.checking")
                            : probe_    ? probeDescription()
                                        : loc("dialog.video_convert.source_unknown");
    // With several files the details still belong to the first one, as it is the only one probed;
    // the text adds the total count.
    const QString name = entries_.first().name;
    if (entries_.size() == 1)
        setText(sourceText_, loc("dialog.video_convert.source", {arg("name", name), arg("details", details)}),
                "sourceText");
    else
        setText(sourceText_,
                loc("dialog.video_convert.source_many", {arg("files", Loc::formatFileCount(entries_.size())),
                                                         arg("name", name), arg("details", details)}),
                "sourceText");
}

// Derives the encoder, quality, estimate, audio hint, output and problem texts from one settings
// snapshot. Each text starts empty and is set even when nothing applies, so that a message from
// earlier settings does not linger.
void VideoConvertViewModel::updateTexts(const VideoConversionSettings& s) {
    const bool audioContainer = !isVideoContainer(s.container);

    QString encoder;
    if (!audioContainer) {
        if (s.videoCodec == VideoCodec::Copy)
            encoder = loc("dialog.video_convert.encoder_copy");
        else if (s.videoEncoder)
            encoder = loc("dialog.video_convert.encoder", {arg("encoder", *s.videoEncoder)});
    }
    setText(encoderText_, encoder, "encoderText");

    QString quality;
    // Without an encoder (audio output or a copied stream) or with a fixed bitrate there is no
    // quality to explain, and the text stays empty.
    if (s.videoEncoder && !useBitrate_) {
        QString parameter;
        // The same percentage means something different to each encoder, so the text also shows
        // the value it is turned into: a CRF, a VideoToolbox quality, or an estimated bitrate for
        // encoders with neither scale.
        switch (FfmpegArguments::qualityScale(*s.videoEncoder)) {
        case VideoQualityScale::Crf:
            parameter = loc("dialog.video_convert.parameter_crf",
                            {arg("value", FfmpegArguments::crfFor(*s.videoEncoder, s.quality))});
            break;
        case VideoQualityScale::VideoToolboxQ:
            parameter = loc("dialog.video_convert.parameter_q",
                            {arg("value", FfmpegArguments::videoToolboxQuality(s.quality))});
            break;
        default:
            parameter = loc("dialog.video_convert.parameter_bitrate",
                            {arg("value", FfmpegArguments::estimateVideoBitrateKbps(s, probe_))});
            break;
        }
        quality = loc("dialog.video_convert.quality_value",
                      {arg("percent", s.quality), arg("parameter", parameter)});
    }
    setText(qualityText_, quality, "qualityText");

    // The audio that will really be written. It can differ from s.audio, for instance when copying
    // was chosen but another codec has to be used; the estimate, the hint and the last problem
    // check build on it.
    const AudioSetting effective = VideoFormats::effectiveAudio(s.container, s.audio, probe_);
    QString estimate;
    // A size can be worked out only from a known bitrate and duration. Constant quality,
    // audio-only output, copied video and a source of unknown length therefore show no estimate.
    if (useBitrate_ && s.container != VideoContainer::M4a && s.container != VideoContainer::Mp3 &&
        s.videoCodec != VideoCodec::Copy && probe_ && probe_->duration) {
        int audioKbps = effective.bitrateKbps;
        // Copied audio keeps the source's rate: 192,000 bit/s count as 192 kbit/s, and 128 is
        // assumed when the rate is unknown. With no audio the share is 0; otherwise the chosen
        // bitrate counts.
        if (effective.codec == AudioCodec::Copy)
            audioKbps = probe_->audioBitRate ? static_cast<int>(*probe_->audioBitRate / 1000) : 128;
        else if (effective.codec == AudioCodec::None)
            audioKbps = 0;
        const qint64 bytes = FfmpegArguments::estimateSizeBytes(s.bitrateKbps, audioKbps, *probe_->duration);
        const QString size = DriveList::formatDriveSize(std::max<qint64>(0, bytes));
        // The duration comes from the first file, so with several files the text says that the
        // size is for that one.
        estimate = entries_.size() > 1 ? loc("dialog.video_convert.estimate_first", {arg("size", size)})
                                       : loc("dialog.video_convert.estimate", {arg("size", size)});
    }
    setText(estimateText_, estimate, "estimateText");

    QString audioHint;
    if (s.audio.codec == AudioCodec::Copy && probe_ && probe_->audioCodec) {
        const QString codec = codecDisplayName(*probe_->audioCodec);
        // Copying was asked for but is not possible here, so the hint names both the source codec
        // and the audio that replaces it.
        if (effective.codec != AudioCodec::Copy)
            audioHint = loc("dialog.video_convert.audio_fallback_hint",
                            {arg("codec", codec), arg("target", audioLabel(effective))});
        else
            audioHint = loc("dialog.video_convert.audio_copy_hint", {arg("codec", codec)});
    }
    setText(audioHintText_, audioHint, "audioHintText");

    QString output;
    if (!entries_.isEmpty()) {
        const QString name = VideoOutputNames::fileName(VideoOutputNames::stem(entries_.first().name),
                                                        VideoOutputNames::suffix(s, probe_),
                                                        VideoFormats::extension(s.container), 1);
        output = entries_.size() > 1 ? loc("dialog.video_convert.output_many", {arg("name", name)})
                                     : loc("dialog.video_convert.output", {arg("name", name)});
    }
    setText(outputText_, output, "outputText");

    QString problem;
    // The first match wins, so the order is the priority. The tool error leads because without the
    // tool the encoder support is empty as well, and a later check would blame a missing encoder
    // instead.
    if (toolError_) {
        problem = loc("dialog.video_convert.problem_ffmpeg", {arg("error", *toolError_)});
    } else if (!audioContainer && codecs_.isEmpty()) {
        problem =
            loc("dialog.video_convert.problem_no_encoder", {arg("format", containerLabel(s.container))});
    } else if (entries_.size() == 1 && probe_ && probe_->fromFfprobe && audioContainer && !probe_->hasAudio) {
        problem = loc("dialog.video_convert.problem_no_audio");
    } else if (entries_.size() == 1 && probe_ && probe_->fromFfprobe && !audioContainer &&
               !probe_->hasVideo) {
        problem = loc("dialog.video_convert.problem_no_video");
    } else if (!audioContainer && s.videoCodec == VideoCodec::Copy && probe_ && probe_->videoCodec &&
               !VideoFormats::canCopyVideo(s.container, *probe_->videoCodec)) {
        problem =
            loc("dialog.video_convert.problem_copy", {arg("codec", codecDisplayName(*probe_->videoCodec)),
                                                      arg("format", containerLabel(s.container))});
    } else if (support_ && !VideoEncoderChoice::canEncode(effective, *support_)) {
        problem =
            loc("dialog.video_convert.problem_no_encoder", {arg("format", containerLabel(s.container))});
    }
    setText(problemText_, problem, "problemText");
}

} // namespace qb
