#pragma once

#include "core/CancellationToken.h"
#include "core/filesystems/FileEntry.h"
#include "core/filesystems/IFileSystem.h"
#include "core/video/IVideoConverter.h"
#include "core/video/VideoRecords.h"

#include <QObject>
#include <QStringList>
#include <memory>
#include <optional>
#include "app/viewmodels/Task.h"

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
class VideoConvertViewModel final : public QObject {
    Q_OBJECT

public:
    // Null converter, file system or source directory: argument errors naming
    // "converter", "fileSystem" and "sourceDirectory".
    VideoConvertViewModel(std::shared_ptr<IVideoConverter> converter, FileSystemPtr fileSystem,
                          QList<FileEntry> entries, const QString& sourceDirectory,
                          const std::optional<QString>& otherDirectory, QObject* parent = nullptr);
    ~VideoConvertViewModel() override;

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
    const QStringList& destinationNames() const { return destinationNames_; }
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
    int selectedDestinationIndex() const { return destinationIndex_; }
    void setSelectedDestinationIndex(int value);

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

    const QString& sourceText() const { return sourceText_; }
    const QString& qualityText() const { return qualityText_; }
    const QString& estimateText() const { return estimateText_; }
    const QString& audioHintText() const { return audioHintText_; }
    const QString& encoderText() const { return encoderText_; }
    const QString& outputText() const { return outputText_; }
    const QString& problemText() const { return problemText_; }
    const QString& statusText() const { return statusText_; }
    bool isChecking() const { return isChecking_; }
    bool canConvert() const { return canConvert_; }
    bool isVideoEnabled() const { return isVideoEnabled_; }
    bool isVideoEncoding() const { return isVideoEncoding_; }

    QString title() const;
    bool hasOtherDirectory() const { return otherDirectory_.has_value(); }
    VideoContainer selectedContainer() const;
    std::optional<VideoCodec> selectedVideoCodec() const;
    std::optional<int> selectedResolution() const;
    std::optional<int> selectedFrameRate() const;
    std::optional<AudioSetting> selectedAudio() const;
    std::optional<QString> selectedEncoder() const;
    bool saveToOtherPanel() const;
    QString outputDirectory() const;
    VideoConversionSettings settings() const;

    const QList<FileEntry>& entries() const { return entries_; }
    const std::optional<VideoProbe>& probe() const { return probe_; }
    const std::optional<VideoEncoderSupport>& support() const { return support_; }
    const std::optional<QString>& toolError() const { return toolError_; }

    // Probes the first file and detects the encoders at the same time, then applies
    // both in one pass. The task is kept; nobody needs to await it.
    Task<void> initializeAsync();
    void retranslate();
    // Ends a running initialisation; the model changes no property afterwards.
    void dispose();

    // "1:05" below an hour, "1:02:05" from one on; negative counts as zero.
    static QString formatMediaTime(VideoDuration time);
    // ffprobe's answer, else the container's own header read through the file system;
    // a read error other than cancellation means no probe.
    static Task<std::optional<VideoProbe>>
    probeWithFallbackAsync(std::shared_ptr<IVideoConverter> converter, FileSystemPtr fileSystem,
                           FileEntry entry, CancellationToken token, const QObject* guard = nullptr);
    static VideoPreset defaultPreset(const std::optional<VideoProbe>& probe);
    static QString codecDisplayName(const QString& codecName);
    template <typename T> static int indexOf(const QList<T>& list, const T& item) {
        for (int i = 0; i < list.size(); ++i)
            if (list.at(i) == item)
                return i;
        return -1;
    }

Q_SIGNALS:
    void propertyChanged(const QString& propertyName);

private:
    void buildNameLists();
    void setContainers(const QList<VideoContainer>& list, VideoContainer preferred);
    void rebuildCodecs(std::optional<VideoCodec> preferred);
    void rebuildAudio(std::optional<AudioSetting> preferred);
    void forceSelect(int& field, int value, const char* name);
    void setList(QStringList& field, const QStringList& value, const char* name);
    void setText(QString& field, const QString& value, const char* name);
    void setFlag(bool& field, bool value, const char* name);
    bool setIndex(int& field, int value, const char* name);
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

    std::shared_ptr<IVideoConverter> converter_;
    FileSystemPtr fileSystem_;
    QList<FileEntry> entries_;
    QString sourceDirectory_;
    std::optional<QString> otherDirectory_;

    QList<VideoContainer> containers_;
    QList<VideoCodec> codecs_;
    QList<AudioSetting> audioChoices_;
    QStringList presetNames_, containerNames_, videoCodecNames_, resolutionNames_, frameRateNames_,
        audioNames_, destinationNames_;
    int presetIndex_ = 2;
    int containerIndex_ = 0;
    int codecIndex_ = 0;
    int resolutionIndex_ = 3;
    int frameRateIndex_ = 0;
    int audioIndex_ = 0;
    int destinationIndex_ = 0;
    bool useBitrate_ = false;
    double quality_ = 60;
    std::optional<double> bitrateValue_;
    bool useHardware_ = false;
    bool hardwareAvailable_ = false;
    QString sourceText_, qualityText_, estimateText_, audioHintText_, encoderText_, outputText_, problemText_,
        statusText_;
    bool isChecking_ = true;
    bool canConvert_ = false;
    bool isVideoEnabled_ = true;
    bool isVideoEncoding_ = true;

    bool updating_ = false;
    bool bitrateEdited_ = false;
    bool optionsTouched_ = false;
    std::optional<VideoProbe> probe_;
    std::optional<VideoEncoderSupport> support_;
    std::optional<QString> toolError_;
    std::unique_ptr<CancellationSource> cancellation_;
    CancellationToken token_;
    bool started_ = false;
};

} // namespace qb
