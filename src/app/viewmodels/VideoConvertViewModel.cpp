/*
 * Keeps the choices of a video conversion dialog consistent with each other and turns them into a
 * VideoConversionSettings. A choice arrives through an index setter, whose rule may rebuild
 * dependent lists or move other selections, then refreshes the suggested bitrate and ends in
 * recompute(), which derives the flags and whether conversion may start. The lists and their
 * indices are shared state: an index means nothing without the list it points into, so selections
 * are carried across a rebuild by value. updating_ is raised while code changes selections, so
 * that values written back by bound controls do not start further rules. The encoder support in
 * support_ may still be empty, in which case the lists are unfiltered and no encoder can be
 * picked.
 */
#include "app/viewmodels/VideoConvertViewModel.h"

#include "core/Exception.h"
#include "core/loc/Loc.h"
#include "core/video/FfmpegArguments.h"
#include "core/video/VideoEncoderChoice.h"
#include "core/video/VideoFormats.h"

#include <algorithm>
#include <cmath>

namespace qb {

namespace {

QString loc(const char* key, const LocArgs& args = {}) {
    return Loc::tr(QString::fromLatin1(key), args);
}

} // namespace

// Starts on the MP4 lists with the 1080 preset and resolution selected. The arguments are checked
// through the members, because the parameters have already been moved from by the time the body
// runs.
VideoConvertViewModel::VideoConvertViewModel(std::shared_ptr<IVideoConverter> converter,
                                             FileSystemPtr fileSystem, QList<FileEntry> entries,
                                             const QString& sourceDirectory,
                                             const std::optional<QString>& otherDirectory, QObject* parent)
    : MediaDialogViewModel(std::move(converter), std::move(entries), sourceDirectory, otherDirectory,
                           "dialog.video_convert.title", "dialog.video_convert.title_many", parent),
      fileSystem_(std::move(fileSystem)) {
    if (!converter_)
        throw ArgumentNullException(QStringLiteral("converter"));
    if (!fileSystem_)
        throw ArgumentNullException(QStringLiteral("fileSystem"));
    // Only a null string is refused; an empty but non-null QString passes this check.
    if (sourceDirectory_.isNull())
        throw ArgumentNullException(QStringLiteral("sourceDirectory"));
    containers_ = VideoFormats::videoContainers();
    codecs_ = VideoFormats::videoCodecs(VideoContainer::Mp4);
    audioChoices_ = VideoFormats::audioChoices(VideoContainer::Mp4);
    statusText_ = loc("dialog.video_convert.checking");
    // Held while the name lists and selections are filled in, so that no rule runs on a half-built
    // model.
    updating_ = true;
    buildNameLists();
    Selection initial;
    // Both are looked up by value because the positions differ: 1080 is at index 2 among the
    // presets but at index 3 among the resolutions.
    initial.preset = indexOf(presets(), VideoPreset::P1080);
    initial.resolution = indexOf(resolutions(), std::optional<int>(1080));
    reselect(initial);
    updating_ = false;
    updateSourceText();
    // Comes last because the estimate reads the container, codec, resolution and frame rate
    // selected above.
    suggestBitrate();
}

// The order here gives presetIndex_ its meaning, so any list of labels shown for it has to follow
// the same order.
const QList<VideoPreset>& VideoConvertViewModel::presets() {
    static const QList<VideoPreset> list{VideoPreset::P480,  VideoPreset::P720,      VideoPreset::P1080,
                                         VideoPreset::P2160, VideoPreset::AudioOnly, VideoPreset::Custom};
    return list;
}

// The empty entry must stay first: applyCodecRule() selects index 0 to mean that no target height
// is set.
const QList<std::optional<int>>& VideoConvertViewModel::resolutions() {
    static const QList<std::optional<int>> list{std::nullopt, 2160, 1440, 1080, 720, 480};
    return list;
}

// As with the resolutions, index 0 has to remain the empty entry, which leaves the frame rate
// unset in the settings.
const QList<std::optional<int>>& VideoConvertViewModel::frameRates() {
    static const QList<std::optional<int>> list{std::nullopt, 24, 25, 30, 50, 60};
    return list;
}

// AudioOnly and Custom have no height of their own and give nullopt, so applyPresetRule() leaves
// the resolution alone for Custom.
std::optional<int> VideoConvertViewModel::resolutionOf(VideoPreset preset) {
    switch (preset) {
    case VideoPreset::P480:
        return 480;
    case VideoPreset::P720:
        return 720;
    case VideoPreset::P1080:
        return 1080;
    case VideoPreset::P2160:
        return 2160;
    default:
        return std::nullopt;
    }
}

// --- change plumbing -------------------------------------------------------------

void VideoConvertViewModel::setList(QStringList& field, const QStringList& value, const char* name) {
    // A rebuilt list always counts as a change: its labels may be new words for the
    // same number of items.
    field = value;
    Q_EMIT propertyChanged(QString::fromLatin1(name));
}

// Listeners can see -2 during the first signal; the selected...() getters treat it as out of
// range. An index that a listener writes back directly from that signal is overwritten by the
// assignment that follows. The rules raise updating_ before calling this, so such a write starts
// no other rule.
void VideoConvertViewModel::forceSelect(int& field, int value, const char* name) {
    // Through -2 first, so that a box bound to the index hears about it even when the
    // number is the one it had before the list was rebuilt.
    field = -2;
    Q_EMIT propertyChanged(QString::fromLatin1(name));
    field = value;
    Q_EMIT propertyChanged(QString::fromLatin1(name));
}

// The values are matched to the fields of Selection by position, so their order must follow the
// declaration of that struct.
VideoConvertViewModel::Selection VideoConvertViewModel::selection() const {
    return Selection{presetIndex_,    containerIndex_, codecIndex_,      resolutionIndex_,
                     frameRateIndex_, audioIndex_,     destinationIndex_};
}

// Restores the indices as they are, without applying any rule or range check. The lists they point
// into must already be in place, and the caller is expected to hold updating_.
void VideoConvertViewModel::reselect(const Selection& selection) {
    forceSelect(presetIndex_, selection.preset, "selectedPresetIndex");
    forceSelect(containerIndex_, selection.container, "selectedContainerIndex");
    forceSelect(codecIndex_, selection.codec, "selectedVideoCodecIndex");
    forceSelect(resolutionIndex_, selection.resolution, "selectedResolutionIndex");
    forceSelect(frameRateIndex_, selection.frameRate, "selectedFrameRateIndex");
    forceSelect(audioIndex_, selection.audio, "selectedAudioIndex");
    forceSelect(destinationIndex_, selection.destination, "selectedDestinationIndex");
}

// --- the user's changes ----------------------------------------------------------

void VideoConvertViewModel::setSelectedPresetIndex(int value) {
    // The rule is skipped while other code is moving selections and for a negative index, which
    // stands for no selection. The index itself is still passed to setIndex() in those cases.
    if (setIndex(presetIndex_, value, "selectedPresetIndex") && !updating_ && value >= 0)
        applyPresetRule();
}

void VideoConvertViewModel::setSelectedContainerIndex(int value) {
    if (setIndex(containerIndex_, value, "selectedContainerIndex") && !updating_ && value >= 0)
        applyContainerRule();
}

void VideoConvertViewModel::setSelectedVideoCodecIndex(int value) {
    if (setIndex(codecIndex_, value, "selectedVideoCodecIndex") && !updating_ && value >= 0)
        applyCodecRule();
}

void VideoConvertViewModel::setSelectedResolutionIndex(int value) {
    if (setIndex(resolutionIndex_, value, "selectedResolutionIndex") && !updating_ && value >= 0)
        applyResolutionRule();
}

void VideoConvertViewModel::setSelectedFrameRateIndex(int value) {
    // No list depends on the frame rate, so there is no separate rule. The suggestion comes before
    // recompute() because settings() reads the bitrate it stores.
    if (setIndex(frameRateIndex_, value, "selectedFrameRateIndex") && !updating_ && value >= 0) {
        suggestBitrate();
        recompute();
    }
}

void VideoConvertViewModel::setSelectedAudioIndex(int value) {
    // The audio choice is not an input of the bitrate suggestion, so only the derived values are
    // refreshed.
    if (setIndex(audioIndex_, value, "selectedAudioIndex") && !updating_ && value >= 0)
        recompute();
}

void VideoConvertViewModel::setSelectedDestinationIndex(int value) {
    if (setIndex(destinationIndex_, value, "selectedDestinationIndex") && !updating_ && value >= 0)
        recompute();
}

// One flag decides the quality mode in settings(), so a change is announced under both property
// names.
void VideoConvertViewModel::setUseBitrate(bool value) {
    if (useBitrate_ == value)
        return;
    useBitrate_ = value;
    Q_EMIT propertyChanged(QStringLiteral("useBitrate"));
    Q_EMIT propertyChanged(QStringLiteral("useConstantQuality"));
    recompute();
}

// The value is stored as given; settings() clamps it to 0 to 100 and rounds it.
void VideoConvertViewModel::setQuality(double value) {
    if (quality_ == value)
        return;
    quality_ = value;
    Q_EMIT propertyChanged(QStringLiteral("quality"));
    recompute();
}

void VideoConvertViewModel::setBitrateValue(std::optional<double> value) {
    if (bitrateValue_ == value)
        return;
    bitrateValue_ = value;
    Q_EMIT propertyChanged(QStringLiteral("bitrateValue"));
    // A value set by suggestBitrate() stops here. Anything else counts as the user's own,
    // including clearing the field, and while bitrateEdited_ is set no suggestion replaces it.
    if (updating_)
        return;
    bitrateEdited_ = true;
    recompute();
}

// This is only a wish: selectedEncoder() honours it when hardwareAvailable_ is set as well, so it
// can stay on while a codec without hardware encoding is selected.
void VideoConvertViewModel::setUseHardware(bool value) {
    if (useHardware_ == value)
        return;
    useHardware_ = value;
    Q_EMIT propertyChanged(QStringLiteral("useHardware"));
    recompute();
}

// Moves container, resolution and codec to fit the preset. Choosing P720 with Copy selected, for
// example, puts the resolution at index 4 and the codec at H264 where the list has it. Custom
// changes nothing except to leave an audio container.
void VideoConvertViewModel::applyPresetRule() {
    optionsTouched_ = true;
    const VideoPreset preset =
        presetIndex_ < presets().size() ? presets().at(presetIndex_) : VideoPreset::Custom;
    updating_ = true;
    if (preset != VideoPreset::AudioOnly) {
        // The container is replaced only when coming from an audio one, so a video container the
        // user picked survives a switch between video presets.
        if (!isVideoContainer(selectedContainer()))
            setContainers(VideoFormats::videoContainers(), VideoContainer::Mp4);
        if (const std::optional<int> height = resolutionOf(preset)) {
            forceSelect(resolutionIndex_, indexOf(resolutions(), std::optional<int>(height)),
                        "selectedResolutionIndex");
            // A size cannot change without encoding.
            if (selectedVideoCodec() == VideoCodec::Copy)
                rebuildCodecs(VideoCodec::H264);
        }
    } else if (isVideoContainer(selectedContainer())) {
        // An audio container that is already selected is kept; M4a is only the starting choice
        // when coming from video.
        setContainers(VideoFormats::audioContainers(), VideoContainer::M4a);
    }
    updating_ = false;
    suggestBitrate();
    recompute();
}

// The current codec and audio choice are passed by value before their lists are cleared, so they
// stay selected if the new container offers them and otherwise give way to the fallbacks of the
// rebuild methods.
void VideoConvertViewModel::applyContainerRule() {
    optionsTouched_ = true;
    updating_ = true;
    rebuildCodecs(selectedVideoCodec());
    rebuildAudio(selectedAudio());
    updating_ = false;
    suggestBitrate();
    recompute();
}

// Copied video keeps its size and frame rate, so Copy resets both to their empty first entries and
// the preset to Custom. Other codecs only affect the suggestion and the derived values.
void VideoConvertViewModel::applyCodecRule() {
    optionsTouched_ = true;
    updating_ = true;
    if (selectedVideoCodec() == VideoCodec::Copy) {
        forceSelect(resolutionIndex_, 0, "selectedResolutionIndex");
        forceSelect(frameRateIndex_, 0, "selectedFrameRateIndex");
        forceSelect(presetIndex_, indexOf(presets(), VideoPreset::Custom), "selectedPresetIndex");
    }
    updating_ = false;
    suggestBitrate();
    recompute();
}

// Reverse of the preset rule: 720 selects P720, while 1440 and the empty entry match no preset and
// give Custom. With updating_ raised, the preset change does not run applyPresetRule() in turn.
void VideoConvertViewModel::applyResolutionRule() {
    optionsTouched_ = true;
    VideoPreset preset = VideoPreset::Custom;
    switch (selectedResolution().value_or(0)) {
    case 480:
        preset = VideoPreset::P480;
        break;
    case 720:
        preset = VideoPreset::P720;
        break;
    case 1080:
        preset = VideoPreset::P1080;
        break;
    case 2160:
        preset = VideoPreset::P2160;
        break;
    default:
        break;
    }
    updating_ = true;
    forceSelect(presetIndex_, indexOf(presets(), preset), "selectedPresetIndex");
    updating_ = false;
    suggestBitrate();
    recompute();
}

// --- lists -----------------------------------------------------------------------

void VideoConvertViewModel::setContainers(const QList<VideoContainer>& list, VideoContainer preferred) {
    // Both choices are read before any signal goes out, since a listener may write an index back
    // while the lists are changing.
    const std::optional<VideoCodec> codec = selectedVideoCodec();
    const std::optional<AudioSetting> audio = selectedAudio();
    containers_ = list;
    QStringList names;
    for (VideoContainer container : containers_)
        names << containerLabel(container);
    setList(containerNames_, names, "containerNames");
    const int index = indexOf(containers_, preferred);
    forceSelect(containerIndex_, index < 0 ? 0 : index, "selectedContainerIndex");
    // The container index must be set by now, because both rebuilds ask selectedContainer() which
    // choices to offer.
    rebuildCodecs(codec);
    rebuildAudio(audio);
}

// Tries the preferred codec, then H264, then the first entry, and ends with -1 for an empty list.
// If the preferred codec is missing from a list without H264, index 0 is selected.
void VideoConvertViewModel::rebuildCodecs(std::optional<VideoCodec> preferred) {
    codecs_.clear();
    // Until support_ is known all codecs of the container are listed; afterwards only those that
    // canEncode() accepts.
    for (VideoCodec codec : VideoFormats::videoCodecs(selectedContainer()))
        if (!support_ || VideoEncoderChoice::canEncode(codec, *support_))
            codecs_ << codec;
    QStringList names;
    for (VideoCodec codec : codecs_)
        names << codecLabel(codec);
    setList(videoCodecNames_, names, "videoCodecNames");
    int index = preferred ? indexOf(codecs_, *preferred) : -1;
    if (index < 0)
        index = indexOf(codecs_, VideoCodec::H264);
    if (index < 0)
        index = codecs_.isEmpty() ? -1 : 0;
    forceSelect(codecIndex_, index, "selectedVideoCodecIndex");
}

void VideoConvertViewModel::rebuildAudio(std::optional<AudioSetting> preferred) {
    audioChoices_.clear();
    for (const AudioSetting& choice : VideoFormats::audioChoices(selectedContainer()))
        if (!support_ || VideoEncoderChoice::canEncode(choice, *support_))
            audioChoices_ << choice;
    QStringList names;
    for (const AudioSetting& choice : audioChoices_)
        names << audioLabel(choice);
    setList(audioNames_, names, "audioNames");
    // Falls back to index 0 even for an empty list. selectedAudio() then finds the index out of
    // range and returns nullopt, which keeps canConvert_ off.
    const int index = preferred ? indexOf(audioChoices_, *preferred) : -1;
    forceSelect(audioIndex_, index < 0 ? 0 : index, "selectedAudioIndex");
}

// --- derived values --------------------------------------------------------------

bool VideoConvertViewModel::isVideoContainer(VideoContainer container) const {
    return VideoFormats::videoContainers().contains(container);
}

// Gives a container in any state, even while forceSelect() has the index at -2: the first of the
// list, or Mp4 if the list is empty.
VideoContainer VideoConvertViewModel::selectedContainer() const {
    if (containerIndex_ >= 0 && containerIndex_ < containers_.size())
        return containers_.at(containerIndex_);
    return containers_.isEmpty() ? VideoContainer::Mp4 : containers_.first();
}

std::optional<VideoCodec> VideoConvertViewModel::selectedVideoCodec() const {
    if (codecIndex_ >= 0 && codecIndex_ < codecs_.size())
        return codecs_.at(codecIndex_);
    return std::nullopt;
}

std::optional<int> VideoConvertViewModel::selectedResolution() const {
    if (resolutionIndex_ >= 0 && resolutionIndex_ < resolutions().size())
        return resolutions().at(resolutionIndex_);
    return std::nullopt;
}

std::optional<int> VideoConvertViewModel::selectedFrameRate() const {
    if (frameRateIndex_ >= 0 && frameRateIndex_ < frameRates().size())
        return frameRates().at(frameRateIndex_);
    return std::nullopt;
}

std::optional<AudioSetting> VideoConvertViewModel::selectedAudio() const {
    if (audioIndex_ >= 0 && audioIndex_ < audioChoices_.size())
        return audioChoices_.at(audioIndex_);
    return std::nullopt;
}

// An empty result means either that no video encoder is needed (audio container, Copy) or that
// none can be named yet (no codec, support unknown). recompute() tells the two apart.
std::optional<QString> VideoConvertViewModel::selectedEncoder() const {
    if (!isVideoContainer(selectedContainer()))
        return std::nullopt;
    const std::optional<VideoCodec> codec = selectedVideoCodec();
    if (!codec || *codec == VideoCodec::Copy || !support_)
        return std::nullopt;
    return VideoEncoderChoice::select(*codec, *support_, useHardware_ && hardwareAvailable_);
}

// Index 1 counts only if there is another directory; without one the answer is false whatever the
// index says.
bool VideoConvertViewModel::saveToOtherPanel() const {
    return otherDirectory_.has_value() && destinationIndex_ == 1;
}

// Builds a complete set of values even from incomplete selections, so a result alone does not mean
// that conversion is possible; recompute() decides that. Encoder, height and frame rate are left
// empty unless the video is really encoded.
VideoConversionSettings VideoConvertViewModel::settings() const {
    const VideoContainer container = selectedContainer();
    const std::optional<VideoCodec> codec = selectedVideoCodec();
    const bool encoded = isVideoContainer(container) && codec && *codec != VideoCodec::Copy;
    VideoConversionSettings s;
    s.container = container;
    // A video container without a selected codec reports H264, but encoded is false then, so no
    // encoder is set and recompute() refuses the conversion.
    s.videoCodec = isVideoContainer(container) ? codec.value_or(VideoCodec::H264) : VideoCodec::Copy;
    s.videoEncoder = encoded ? selectedEncoder() : std::nullopt;
    s.targetHeight = encoded ? selectedResolution() : std::nullopt;
    s.frameRate = encoded ? selectedFrameRate() : std::nullopt;
    s.qualityMode = useBitrate_ ? VideoQualityMode::Bitrate : VideoQualityMode::ConstantQuality;
    // Halves to even, as the slider's value may sit between two whole percents.
    s.quality = static_cast<int>(std::nearbyint(std::clamp(quality_, 0.0, 100.0)));
    double bitrate = 0;
    if (bitrateValue_) {
        bitrate = *bitrateValue_;
    } else {
        // An empty bitrate field falls back to an estimate at the same fixed quality of 60 that
        // suggestBitrate() uses, so the slider's position has no influence on it.
        VideoConversionSettings suggestion = s;
        suggestion.quality = 60;
        bitrate = FfmpegArguments::estimateVideoBitrateKbps(suggestion, probe_);
    }
    // Clamping before the cast keeps the number within int. The fraction is dropped: 2500.9 gives
    // 2500, and 0 is raised to 1.
    s.bitrateKbps = static_cast<int>(std::trunc(std::clamp(bitrate, 1.0, 1'000'000.0)));
    s.audio = selectedAudio().value_or(AudioSetting{AudioCodec::Copy, 0});
    return s;
}

void VideoConvertViewModel::suggestBitrate() {
    if (bitrateEdited_)
        return;
    const VideoContainer container = selectedContainer();
    const std::optional<VideoCodec> codec = selectedVideoCodec();
    const bool encoded = isVideoContainer(container) && codec && *codec != VideoCodec::Copy;
    VideoConversionSettings s;
    s.container = container;
    s.videoCodec = codec.value_or(VideoCodec::H264);
    s.targetHeight = encoded ? selectedResolution() : std::nullopt;
    s.frameRate = encoded ? selectedFrameRate() : std::nullopt;
    s.quality = 60;
    // The raised flag makes setBitrateValue() treat the number as a suggestion, not an edit. The
    // earlier state is put back instead of false, so a caller that already holds updating_ keeps
    // it.
    const bool wasUpdating = updating_;
    updating_ = true;
    setBitrateValue(static_cast<double>(FfmpegArguments::estimateVideoBitrateKbps(s, probe_)));
    updating_ = wasUpdating;
}

// Must run after any change of selection. hardwareAvailable_ is updated before settings() is
// called, because selectedEncoder() reads it there; the other way round the encoder would follow
// the previous codec.
void VideoConvertViewModel::recompute() {
    const VideoContainer container = selectedContainer();
    const std::optional<VideoCodec> codec = selectedVideoCodec();
    setFlag(isVideoEnabled_, isVideoContainer(container), "isVideoEnabled");
    const bool encoding = isVideoContainer(container) && codec && *codec != VideoCodec::Copy;
    setFlag(isVideoEncoding_, encoding, "isVideoEncoding");
    // The codec is dereferenced only once encoding has shown that there is one, so the order of
    // these conditions matters.
    setFlag(hardwareAvailable_, encoding && support_ && VideoEncoderChoice::offersHardware(*codec, *support_),
            "hardwareAvailable");
    // While the check is running conversion stays off, and the texts are not recomputed; the video
    // flags above are already up to date.
    if (isChecking_) {
        setFlag(canConvert_, false, "canConvert");
        return;
    }
    const VideoConversionSettings s = settings();
    updateTexts(s);
    // An encoder is demanded only for video that is encoded. For H264 in MP4 with support_ still
    // empty, videoEncoder is empty and conversion stays off, while Copy passes without one.
    const bool hasEncoder =
        !isVideoContainer(container) || s.videoCodec == VideoCodec::Copy || s.videoEncoder;
    setFlag(canConvert_, problemText_.isEmpty() && selectedAudio().has_value() && hasEncoder, "canConvert");
}

} // namespace qb
