#pragma once

#include "core/CancellationToken.h"
#include "core/filesystems/FileEntry.h"
#include "core/video/AudioExtractionSettings.h"
#include "core/video/IVideoConverter.h"
#include "core/video/VideoRecords.h"

#include <QObject>
#include <QStringList>
#include <memory>
#include <optional>
#include "app/viewmodels/Task.h"

namespace qb {

// The Extract Audio dialog while it is open: MP3 with bitrate, sample rate and channels,
// or the original codec; beside the source or in the other panel's folder. The first
// file is probed and ffmpeg's encoders listed in the background; until then nothing can
// be extracted. Keeping the original codec needs ffprobe's word on what the codec is,
// MP3 needs ffmpeg's libmp3lame. The caller reads settings(), probe() and
// outputDirectory() after the dialog, also after dispose().
class AudioExtractViewModel final : public QObject {
    Q_OBJECT

public:
    // The converter may be missing; then nothing is probed and nothing can be extracted.
    AudioExtractViewModel(std::shared_ptr<IVideoConverter> converter, QList<FileEntry> entries,
                          const QString& sourceDirectory, const std::optional<QString>& otherDirectory,
                          QObject* parent = nullptr);
    ~AudioExtractViewModel() override;

    // Automatic first, then 32000, 44100 and 48000 Hz.
    static const QList<std::optional<int>>& sampleRates();

    QString title() const;
    const QStringList& formatNames() const { return formatNames_; }
    int selectedFormatIndex() const { return formatIndex_; }
    void setSelectedFormatIndex(int value);
    bool isMp3() const { return formatIndex_ == 0; }
    const QStringList& bitrateNames() const { return bitrateNames_; }
    int selectedBitrateIndex() const { return bitrateIndex_; }
    void setSelectedBitrateIndex(int value);
    const QStringList& sampleRateNames() const { return sampleRateNames_; }
    int selectedSampleRateIndex() const { return sampleRateIndex_; }
    void setSelectedSampleRateIndex(int value);
    const QStringList& channelNames() const { return channelNames_; }
    int selectedChannelsIndex() const { return channelsIndex_; }
    void setSelectedChannelsIndex(int value);
    const QStringList& destinationNames() const { return destinationNames_; }
    int selectedDestinationIndex() const { return destinationIndex_; }
    void setSelectedDestinationIndex(int value);
    bool hasOtherDirectory() const { return otherDirectory_.has_value(); }
    bool isChecking() const { return isChecking_; }
    bool canExtract() const { return canExtract_; }
    const QString& sourceText() const { return sourceText_; }
    const QString& problemText() const { return problemText_; }
    const QString& outputText() const { return outputText_; }

    QString outputDirectory() const;
    AudioExtractionSettings settings() const;
    const QList<FileEntry>& entries() const { return entries_; }
    const std::optional<VideoProbe>& probe() const { return probe_; }
    const std::optional<VideoEncoderSupport>& support() const { return support_; }
    const std::optional<QString>& toolError() const { return toolError_; }

    // Starts the probe and the encoder listing once; later calls start nothing.
    Task<void> initializeAsync();
    void retranslate();
    void dispose();

Q_SIGNALS:
    void propertyChanged(const QString& propertyName);

private:
    bool setIndex(int& field, int value, const char* name);
    void setText(QString& field, const QString& value, const char* name);
    void setFlag(bool& field, bool value, const char* name);
    void recompute();
    bool probedAudio() const;

    std::shared_ptr<IVideoConverter> converter_;
    QList<FileEntry> entries_;
    QString sourceDirectory_;
    std::optional<QString> otherDirectory_;
    QStringList formatNames_, bitrateNames_, sampleRateNames_, channelNames_, destinationNames_;
    int formatIndex_ = 0;
    int bitrateIndex_ = 4;
    int sampleRateIndex_ = 0;
    int channelsIndex_ = 0;
    int destinationIndex_ = 0;
    bool isChecking_ = true;
    bool canExtract_ = false;
    QString sourceText_, problemText_, outputText_;
    bool rebuilding_ = false;
    bool started_ = false;
    std::optional<VideoProbe> probe_;
    std::optional<VideoEncoderSupport> support_;
    std::optional<QString> toolError_;
    std::unique_ptr<CancellationSource> cancellation_;
    CancellationToken token_;
};

} // namespace qb
