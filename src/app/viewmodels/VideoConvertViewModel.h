#pragma once

#include "app/viewmodels/MediaDialogViewModel.h"
#include "app/viewmodels/Task.h"
#include "core/filesystems/IFileSystem.h"

#include <QStringList>
#include <memory>
#include <optional>

namespace qb {

enum class VideoPreset { P480 = 0, P720 = 1, P1080 = 2, P2160 = 3, AudioOnly = 4, Custom = 5 };

// The Convert Video dialog while it is open. It owns every list, choice and text the
// window shows; the window only binds. The choices are tied together (a preset picks a
// resolution, copying the video keeps its size, audio-only output switches to audio
// containers); every selection the model makes itself is announced even when the index
// stays the same, so a bound box always shows it. The first file is probed and ffmpeg's
// encoders detected while the dialog is already open; what the user chose meanwhile
// survives. After the dialog the caller reads settings(), outputDirectory() and the
// probe, also after dispose().
class VideoConvertViewModel final : public MediaDialogViewModel {
    Q_OBJECT

public:
    // Null converter, file system or source directory: argument errors naming
    // "converter", "fileSystem" and "sourceDirectory".
    VideoConvertViewModel(std::shared_ptr<IVideoConverter> converter, FileSystemPtr fileSystem,
                          QList<FileEntry> entries, const QString& sourceDirectory,
                          const std::optional<QString>& otherDirectory, QObject* parent = nullptr);

    static const QList<VideoPreset>& presets();
    // None keeps the source value.
    static const QList<std::optional<int>>& resolutions();
    static const QList<std::optional<int>>& frameRates();
    static std::optional<int> resolutionOf(VideoPreset preset);

    const QStringList& presetNames() const { return presetNames_; }
    const QStringList& containerNames() const { return containerNames_; }
    const QStringList& videoCodecNames() const { return videoCodecNames_; }
    const QStringList& resolutionNames() const { return resolutionNames_; }
    const QStringList& frameRateNames() const { return frameRateNames_; }
    const QStringList& audioNames() const { return audioNames_; }
    const QList<VideoContainer>& containers() const { return containers_; }
    const QList<VideoCodec>& videoCodecs() const { return codecs_; }
    const QList<AudioSetting>& audioChoices() const { return audioChoices_; }

    int selectedPresetIndex() const { return presetIndex_; }
    void setSelectedPresetIndex(int value);
    int selectedContainerIndex() const { return containerIndex_; }
    void setSelectedContainerIndex(int value);
    int selectedVideoCodecIndex() const { return codecIndex_; }
    void setSelectedVideoCodecIndex(int value);
    int selectedResolutionIndex() const { return resolutionIndex_; }
    void setSelectedResolutionIndex(int value);
    int selectedFrameRateIndex() const { return frameRateIndex_; }
    void setSelectedFrameRateIndex(int value);
    int selectedAudioIndex() const { return audioIndex_; }
    void setSelectedAudioIndex(int value);
    void setSelectedDestinationIndex(int value) override;

    bool useBitrate() const { return useBitrate_; }
    void setUseBitrate(bool value);
    bool useConstantQuality() const { return !useBitrate_; }
    void setUseConstantQuality(bool value) { setUseBitrate(!value); }
    double quality() const { return quality_; }
    void setQuality(double value);
    // kbit/s; none when the field was emptied.
    std::optional<double> bitrateValue() const { return bitrateValue_; }
    void setBitrateValue(std::optional<double> value);
    bool useHardware() const { return useHardware_; }
    void setUseHardware(bool value);
    bool hardwareAvailable() const { return hardwareAvailable_; }

    const QString& qualityText() const { return qualityText_; }
    const QString& estimateText() const { return estimateText_; }
    const QString& audioHintText() const { return audioHintText_; }
    const QString& encoderText() const { return encoderText_; }
    const QString& statusText() const { return statusText_; }
    bool canConvert() const { return canConvert_; }
    bool isVideoEnabled() const { return isVideoEnabled_; }
    bool isVideoEncoding() const { return isVideoEncoding_; }

    VideoContainer selectedContainer() const;
    std::optional<VideoCodec> selectedVideoCodec() const;
    std::optional<int> selectedResolution() const;
    std::optional<int> selectedFrameRate() const;
    std::optional<AudioSetting> selectedAudio() const;
    std::optional<QString> selectedEncoder() const;
    bool saveToOtherPanel() const;
    VideoConversionSettings settings() const;

    // Probes the first file and detects the encoders at the same time, then applies
    // both in one pass. The task is kept; nobody needs to await it.
    Task<void> initializeAsync();
    void retranslate() override;

    // "1:05" below an hour, "1:02:05" from one on; negative counts as zero.
    static QString formatMediaTime(VideoDuration time);
    // ffprobe's answer, else the container's own header read through the file system;
    // a read error other than cancellation means no probe.
    static Task<std::optional<VideoProbe>> probeWithFallbackAsync(std::shared_ptr<IVideoConverter> converter,
                                                                  FileSystemPtr fileSystem, FileEntry entry,
                                                                  CancellationToken token,
                                                                  const QObject* guard = nullptr);
    static VideoPreset defaultPreset(const std::optional<VideoProbe>& probe);
    static QString codecDisplayName(const QString& codecName);
    template <typename T> static int indexOf(const QList<T>& list, const T& item) {
        for (int i = 0; i < list.size(); ++i)
            if (list.at(i) == item)
                return i;
        return -1;
    }

private:
    // Every index the dialog's boxes are bound to, in the order they are announced.
    struct Selection {
        int preset = 0;
        int container = 0;
        int codec = 0;
        int resolution = 0;
        int frameRate = 0;
        int audio = 0;
        int destination = 0;
    };

    Selection selection() const;
    // Announces every index, also those that stay, after the lists were rebuilt.
    void reselect(const Selection& selection);
    void buildNameLists();
    void setContainers(const QList<VideoContainer>& list, VideoContainer preferred);
    void rebuildCodecs(std::optional<VideoCodec> preferred);
    void rebuildAudio(std::optional<AudioSetting> preferred);
    void forceSelect(int& field, int value, const char* name);
    void setList(QStringList& field, const QStringList& value, const char* name);
    void suggestBitrate();
    void recompute();
    void updateTexts(const VideoConversionSettings& s);
    void applyPresetRule();
    void applyContainerRule();
    void applyCodecRule();
    void applyResolutionRule();
    bool isVideoContainer(VideoContainer container) const;
    QString containerLabel(VideoContainer container) const;
    QString audioLabel(const AudioSetting& audio) const;
    static QString codecLabel(VideoCodec codec);
    QString probeDescription() const;
    void updateSourceText();

    FileSystemPtr fileSystem_;

    QList<VideoContainer> containers_;
    QList<VideoCodec> codecs_;
    QList<AudioSetting> audioChoices_;
    QStringList presetNames_, containerNames_, videoCodecNames_, resolutionNames_, frameRateNames_,
        audioNames_;
    int presetIndex_ = 2;
    int containerIndex_ = 0;
    int codecIndex_ = 0;
    int resolutionIndex_ = 3;
    int frameRateIndex_ = 0;
    int audioIndex_ = 0;
    bool useBitrate_ = false;
    double quality_ = 60;
    std::optional<double> bitrateValue_;
    bool useHardware_ = false;
    bool hardwareAvailable_ = false;
    QString qualityText_, estimateText_, audioHintText_, encoderText_, statusText_;
    bool canConvert_ = false;
    bool isVideoEnabled_ = true;
    bool isVideoEncoding_ = true;

    bool updating_ = false;
    bool bitrateEdited_ = false;
    bool optionsTouched_ = false;
};

} // namespace qb
