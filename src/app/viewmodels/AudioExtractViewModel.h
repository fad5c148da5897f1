#pragma once

#include "app/viewmodels/MediaDialogViewModel.h"
#include "app/viewmodels/Task.h"
#include "core/video/AudioExtractionSettings.h"

#include <QStringList>
#include <memory>
#include <optional>

namespace qb {

// The Extract Audio dialog while it is open: MP3 with bitrate, sample rate and channels,
// or the original codec; beside the source or in the other panel's folder. The first
// file is probed and ffmpeg's encoders listed in the background; until then nothing can
// be extracted. Keeping the original codec needs ffprobe's word on what the codec is,
// MP3 needs ffmpeg's libmp3lame. The caller reads settings(), probe() and
// outputDirectory() after the dialog, also after dispose().
class AudioExtractViewModel final : public MediaDialogViewModel {
    Q_OBJECT

public:
    // The converter may be missing; then nothing is probed and nothing can be extracted.
    AudioExtractViewModel(std::shared_ptr<IVideoConverter> converter, QList<FileEntry> entries,
                          const QString& sourceDirectory, const std::optional<QString>& otherDirectory,
                          QObject* parent = nullptr);

    // Automatic first, then 32000, 44100 and 48000 Hz.
    static const QList<std::optional<int>>& sampleRates();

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
    void setSelectedDestinationIndex(int value) override;
    bool canExtract() const { return canExtract_; }

    AudioExtractionSettings settings() const;

    // Starts the probe and the encoder listing once; later calls start nothing.
    Task<void> initializeAsync();
    void retranslate() override;

private:
    void recompute();
    bool probedAudio() const;

    QStringList formatNames_, bitrateNames_, sampleRateNames_, channelNames_;
    int formatIndex_ = 0;
    int bitrateIndex_ = 4;
    int sampleRateIndex_ = 0;
    int channelsIndex_ = 0;
    bool canExtract_ = false;
    bool rebuilding_ = false;
};

} // namespace qb
