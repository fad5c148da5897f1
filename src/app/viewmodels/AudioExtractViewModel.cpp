/*
 * Turns the dialog's choices into AudioExtractionSettings and decides whether extraction may start
 * and under which output path. initializeAsync() fills probe_ and support_ on worker tasks, then
 * retranslate() rebuilds the item lists and ends in recompute(), which derives the problem text,
 * canExtract_ and the output path from those members and the selected indexes. The setters for
 * format and destination lead to recompute() as well, so these derived values have one source.
 * While retranslate() replaces the lists, rebuilding_ keeps the setters from recomputing on
 * passing index values.
 */
#include "app/viewmodels/AudioExtractViewModel.h"

#include "app/viewmodels/WorkerTask.h"
#include "core/Exception.h"
#include "core/loc/Loc.h"
#include "core/video/VideoOutputNames.h"

#include <QDir>
#include <QPointer>

namespace qb {

namespace {

QString loc(const char* key, const LocArgs& args = {}) {
    return Loc::tr(QString::fromLatin1(key), args);
}

const QString libmp3lame = QStringLiteral("libmp3lame");

// The result of one of the dialog's two probes; a failure is kept as its text and a
// cancel as the flag, so that the other probe's result still counts.
template <typename T>
Task<std::optional<T>> settle(Task<T> task, bool* cancelled, std::optional<QString>* error) {
    // Both pointers refer to locals of the awaiting coroutine, so the caller must await this task
    // before those locals go. An empty result means cancelled or failed; which of the two is told
    // only by the flag and the text.
    try {
        T value = co_await std::move(task);
        co_return value;
    } catch (const OperationCanceled&) {
        // While the task scope is stopping, the cancel has to travel on and end the awaiting
        // coroutine too; otherwise it becomes the flag and the caller carries on.
        if (TaskScope::isStopping())
            throw;
        *cancelled = true;
    } catch (const Exception& e) {
        *error = e.message();
    } catch (const std::exception& e) {
        *error = QString::fromUtf8(e.what());
    }
    co_return std::nullopt;
}

} // namespace

AudioExtractViewModel::AudioExtractViewModel(std::shared_ptr<IVideoConverter> converter,
                                             QList<FileEntry> entries, const QString& sourceDirectory,
                                             const std::optional<QString>& otherDirectory, QObject* parent)
    : MediaDialogViewModel(std::move(converter), std::move(entries), sourceDirectory, otherDirectory,
                           "dialog.audio_extract.title", "dialog.audio_extract.title_many", parent) {
    // Fills the item lists and texts at once, so that the dialog has something to show before any
    // probe has run.
    retranslate();
}

const QList<std::optional<int>>& AudioExtractViewModel::sampleRates() {
    // The order is shared by retranslate(), which builds the names from it, and settings(), which
    // indexes it: index 0 is automatic, index 2 is 44100. Both follow when an entry is added here.
    static const QList<std::optional<int>> rates{std::nullopt, 32000, 44100, 48000};
    return rates;
}

void AudioExtractViewModel::setSelectedFormatIndex(int value) {
    // No calculation may run on a passing index during a rebuild: retranslate() puts the old index
    // back and calls recompute() itself.
    if (!setIndex(formatIndex_, value, "selectedFormatIndex") || rebuilding_)
        return;
    Q_EMIT propertyChanged(QStringLiteral("isMp3"));
    recompute();
}

void AudioExtractViewModel::setSelectedBitrateIndex(int value) {
    // No recompute() for bitrate, sample rate or channels, because neither the problem text nor
    // canExtract_ depends on them.
    setIndex(bitrateIndex_, value, "selectedBitrateIndex");
}

void AudioExtractViewModel::setSelectedSampleRateIndex(int value) {
    setIndex(sampleRateIndex_, value, "selectedSampleRateIndex");
}

void AudioExtractViewModel::setSelectedChannelsIndex(int value) {
    setIndex(channelsIndex_, value, "selectedChannelsIndex");
}

void AudioExtractViewModel::setSelectedDestinationIndex(int value) {
    // The destination changes no permission, but the output path shown is built from
    // outputDirectory().
    if (setIndex(destinationIndex_, value, "selectedDestinationIndex") && !rebuilding_)
        recompute();
}

AudioExtractionSettings AudioExtractViewModel::settings() const {
    AudioExtractionSettings s;
    // Any index but 0 counts as the original codec, even -1 for no selection; recompute() is what
    // keeps canExtract_ false for -1.
    s.original = formatIndex_ != 0;
    const QList<int>& bitrates = AudioExtractionSettings::mp3Bitrates();
    // An index outside the list, such as -1 from an emptied box, gives 192 kbps instead of reading
    // past the end; the sample rate falls back to automatic in the same way.
    s.bitrateKbps = bitrateIndex_ >= 0 && bitrateIndex_ < bitrates.size() ? bitrates.at(bitrateIndex_) : 192;
    s.sampleRate = sampleRateIndex_ >= 0 && sampleRateIndex_ < sampleRates().size()
                       ? sampleRates().at(sampleRateIndex_)
                       : std::nullopt;
    s.channels = channelsIndex_ == 1 ? 1 : 2;
    return s;
}

bool AudioExtractViewModel::probedAudio() const {
    // Stricter than the codec shown in the source line: a codec that was not reported by ffprobe
    // may be displayed, but is not enough to keep the original stream or to name its output file.
    return probe_ && probe_->fromFfprobe && probe_->hasAudio && probe_->audioCodec &&
           !probe_->audioCodec->isEmpty();
}

Task<void> AudioExtractViewModel::initializeAsync() {
    // Without a converter or entries the work below is skipped, yet the closing steps still run,
    // so the checking state ends and recompute() can name the problem.
    if (!beginInitialization())
        co_return;
    const CancellationToken token = token_;
    // The workers get their own shared pointer and a copy of the path, so they never read members
    // of this object from another thread.
    const std::shared_ptr<IVideoConverter> converter = converter_;
    bool cancelled = false;
    std::optional<QString> error;
    if (converter && !entries_.isEmpty()) {
        const QString path = entries_.first().path;
        // Both start before either is awaited, so they run at the same time.
        auto probing = WorkerTask::run(this, token, [converter, path](const CancellationToken& token) {
            return converter->probe(path, token);
        });
        auto detecting = WorkerTask::run(
            this, token, [converter](const CancellationToken& token) { return converter->encoders(token); });
        auto probed = settle(std::move(probing), &cancelled, &error);
        // Two levels of optional: the outer one is empty when the probe failed or was cancelled,
        // the inner one when the converter answered without a result. Both mean "nothing known"
        // here and are flattened into one.
        const std::optional<std::optional<VideoProbe>> probeResult = co_await std::move(probed);
        const std::optional<VideoProbe> probe = probeResult.value_or(std::nullopt);
        // Settled after the probe, so when both fail, the text of the encoder listing replaces
        // that of the probe in error.
        auto detected = settle(std::move(detecting), &cancelled, &error);
        const std::optional<VideoEncoderSupport> support = co_await std::move(detected);
        // Results that did arrive are kept even when the dialog has gone meanwhile.
        if (probe)
            probe_ = probe;
        if (support)
            support_ = support;
    }
    // A cancelled dialog gets no further announcements and its checking state is left as it was;
    // probe_ and support_ remain readable for the caller.
    if (cancelled || token.isCancellationRequested())
        co_return;
    toolError_ = error;
    // Has to be cleared before retranslate(), since recompute() reports "checking" and refuses
    // extraction for as long as it is set.
    setFlag(isChecking_, false, "isChecking");
    retranslate();
}

void AudioExtractViewModel::retranslate() {
    // The selection is remembered by number, which works because a translation changes only the
    // words and not the order or count of the items.
    const int format = formatIndex_;
    const int bitrate = bitrateIndex_;
    const int sampleRate = sampleRateIndex_;
    const int channels = channelsIndex_;
    const int destination = destinationIndex_;
    rebuilding_ = true;

    formatNames_ = QStringList{QStringLiteral("MP3"), loc("dialog.audio_extract.original")};
    Q_EMIT propertyChanged(QStringLiteral("formatNames"));
    QStringList bitrates;
    for (int rate : AudioExtractionSettings::mp3Bitrates())
        bitrates << loc("dialog.audio_extract.kbps", {{QStringLiteral("rate"), rate}});
    bitrateNames_ = bitrates;
    Q_EMIT propertyChanged(QStringLiteral("bitrateNames"));
    QStringList rates;
    for (const std::optional<int>& rate : sampleRates())
        rates << (rate ? QString::number(*rate) + QStringLiteral(" Hz")
                       : loc("dialog.audio_extract.automatic"));
    sampleRateNames_ = rates;
    Q_EMIT propertyChanged(QStringLiteral("sampleRateNames"));
    channelNames_ = QStringList{loc("dialog.audio_extract.stereo"), loc("dialog.audio_extract.mono")};
    Q_EMIT propertyChanged(QStringLiteral("channelNames"));
    destinationNames_ = destinationList();
    Q_EMIT propertyChanged(QStringLiteral("destinationNames"));

    // A bound box may have reported -1 while its items were replaced.
    formatIndex_ = format;
    bitrateIndex_ = bitrate;
    sampleRateIndex_ = sampleRate;
    channelsIndex_ = channels;
    destinationIndex_ = destination;
    // Announced even though the numbers are the same as before, so that a bound box which lost its
    // selection with the old items takes it up again.
    for (const char* name : {"selectedFormatIndex", "selectedBitrateIndex", "selectedSampleRateIndex",
                             "selectedChannelsIndex", "selectedDestinationIndex"})
        Q_EMIT propertyChanged(QString::fromLatin1(name));
    rebuilding_ = false;
    Q_EMIT propertyChanged(QStringLiteral("title"));

    const QString name = entries_.isEmpty() ? QString() : entries_.first().name;
    QString codec;
    // Three cases: a known codec is shown in capitals, ffprobe's statement that there is no audio
    // is shown as such, and anything less certain is called unknown.
    if (probe_ && probe_->hasAudio && probe_->audioCodec && !probe_->audioCodec->isEmpty())
        codec = probe_->audioCodec->toUpper();
    else if (probe_ && probe_->fromFfprobe && !probe_->hasAudio)
        codec = loc("dialog.video_convert.no_audio");
    else
        codec = loc("dialog.video_convert.source_unknown");
    setText(sourceText_,
            loc("dialog.audio_extract.source",
                {{QStringLiteral("name"), name}, {QStringLiteral("codec"), codec}}),
            "sourceText");
    recompute();
}

void AudioExtractViewModel::recompute() {
    QString problem;
    // The first matching case wins. A missing audio stream comes before the format because it
    // rules out both; after that each format has its own needs, and a tool error blocks only MP3.
    if (isChecking_) {
        problem = loc("dialog.video_convert.checking");
    } else if (probe_ && probe_->fromFfprobe && !probe_->hasAudio) {
        problem = loc("dialog.video_convert.problem_no_audio");
    } else if (formatIndex_ != 0) {
        if (!probedAudio())
            problem = loc("dialog.audio_extract.need_probe");
    } else if (toolError_) {
        // Comes before the encoder test, because a failed listing also leaves support_ empty and
        // its own text says more than "no encoder".
        problem = *toolError_;
    } else if (!support_ || !support_->encoders->audio().contains(libmp3lame)) {
        problem = loc("dialog.video_convert.problem_no_encoder",
                      {{QStringLiteral("format"), QStringLiteral("MP3")}});
    }
    setText(problemText_, problem, "problemText");
    // The explicit test for 0 or 1 catches -1: with a probed codec, no selection passes the cases
    // above without a problem.
    setFlag(canExtract_, !entries_.isEmpty() && problem.isEmpty() && (formatIndex_ == 0 || formatIndex_ == 1),
            "canExtract");
    QString output;
    // The extension for the original codec follows from the probe, so without a probed codec the
    // path stays empty rather than showing a wrong name.
    if (!entries_.isEmpty() && (formatIndex_ == 0 || probedAudio())) {
        const AudioExtractionSettings s = settings();
        const QString name = VideoOutputNames::stem(entries_.first().name) +
                             AudioExtractionSettings::outputFormat(s, probe_).extension;
        output = QDir(outputDirectory()).filePath(name);
    }
    setText(outputText_, output, "outputText");
}

} // namespace qb
