/*
 * Checks the dialog model that extracts audio from videos: its defaults, the choice between MP3
 * and the original codec, and the reason shown when extraction is impossible. A model starts in a
 * checking state; initializeAsync() asks the converter for its encoders and for a probe of the
 * video, and the problem text, output path and canExtract() follow from the answers. Most cases
 * use a fake converter that the fixture shares with the model, so its answers are set before
 * initialization. The last case runs the real FFmpeg tools on a generated clip.
 */
#include "app/viewmodels/AudioExtractViewModel.h"

#include "core/platform/FfmpegVideoConverter.h"
#include "core/platform/SystemProcessRunner.h"

#include "app/ShellTestApplication.h"
#include "app/TaskRunner.h"
#include "app/viewmodels/VideoFakes.h"
#include "support/LanguageScope.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>

using namespace qb;

namespace {

class AudioExtractViewModelTest : public ::testing::Test {
protected:
    // Members are built in declaration order, so this first one makes sure the application exists
    // before the language scope, the converter and any model.
    struct ApplicationFirst {
        ApplicationFirst() { test::ensureShellTestApplication(); }
    } application_;

    // Builds a model without initializing it, so it is still checking. With files = 3 the entries
    // are clip.mp4, other1.mp4 and other2.mp4, all in /videos; other is an optional second
    // destination.
    std::unique_ptr<AudioExtractViewModel> model(int files = 1, std::optional<QString> other = std::nullopt) {
        QList<FileEntry> entries;
        for (int i = 0; i < files; ++i) {
            FileEntry entry;
            entry.name = i == 0 ? QStringLiteral("clip.mp4") : QStringLiteral("other%1.mp4").arg(i);
            entry.path = QStringLiteral("/videos/") + entry.name;
            entries << entry;
        }
        return std::make_unique<AudioExtractViewModel>(converter_, entries, QStringLiteral("/videos"), other);
    }
    // Sets the probe answer first, because the initialization reads it, and returns once the
    // checks are done. An empty probe stands for a video about which nothing could be read.
    std::unique_ptr<AudioExtractViewModel> ready(std::optional<VideoProbe> probe, int files = 1) {
        converter_->probeResult = probe;
        auto vm = model(files);
        test::runTask(vm->initializeAsync());
        return vm;
    }

    test::LanguageScope english_{"en"};
    // The default encoder support is set here; a test that needs another one must replace it
    // before calling ready().
    std::shared_ptr<test::FakeVideoConverter> converter_ = [] {
        auto fake = std::make_shared<test::FakeVideoConverter>();
        fake->support = test::debianSupport();
        return fake;
    }();
};

TEST_F(AudioExtractViewModelTest, NewModelDefaults) {
    auto vm = model();
    EXPECT_EQ(vm->title(), QStringLiteral("Extract Audio"));
    EXPECT_EQ(vm->formatNames(),
              (QStringList{QStringLiteral("MP3"), QStringLiteral("Original codec (no re-encoding)")}));
    EXPECT_EQ(vm->selectedFormatIndex(), 0);
    EXPECT_EQ(vm->bitrateNames().size(), 7);
    // The default bitrate is checked by its name, so the test does not depend on its position in
    // the list.
    EXPECT_EQ(vm->bitrateNames().at(vm->selectedBitrateIndex()), QStringLiteral("192 kb/s"));
    EXPECT_EQ(vm->sampleRateNames(), (QStringList{QStringLiteral("Automatic"), QStringLiteral("32000 Hz"),
                                                  QStringLiteral("44100 Hz"), QStringLiteral("48000 Hz")}));
    EXPECT_EQ(vm->selectedSampleRateIndex(), 0);
    EXPECT_EQ(vm->channelNames().at(vm->selectedChannelsIndex()), QStringLiteral("Stereo (2 channels)"));
    EXPECT_EQ(vm->destinationNames(), QStringList{QStringLiteral("Next to the original")});
    // initializeAsync() has not run, so the model must still refuse to extract and say that it is
    // checking.
    EXPECT_TRUE(vm->isChecking());
    EXPECT_FALSE(vm->canExtract());
    EXPECT_EQ(vm->problemText(), QStringLiteral("Checking the file and FFmpeg…"));
    EXPECT_EQ(vm->sourceText(),
              QStringLiteral("clip.mp4\nAudio: could not read information about the video"));

    const AudioExtractionSettings defaults = vm->settings();
    EXPECT_FALSE(defaults.original);
    EXPECT_EQ(defaults.bitrateKbps, 192);
    // Index 0, Automatic, becomes an empty value rather than a number.
    EXPECT_FALSE(defaults.sampleRate.has_value());
    EXPECT_EQ(defaults.channels, 2);
    vm->setSelectedChannelsIndex(1);
    // Index 2 of Automatic, 32000, 44100, 48000 is 44100 Hz, while channel index 1 stands for one
    // channel. An index is a list position, not the value itself.
    vm->setSelectedSampleRateIndex(2);
    EXPECT_EQ(vm->settings().channels, 1);
    EXPECT_EQ(vm->settings().sampleRate, 44100);
}

TEST_F(AudioExtractViewModelTest, ThreeFilesNameOnlyTheFirstOutput) {
    auto vm = ready(test::ffprobeAnswer(1280, 720), 3);
    EXPECT_EQ(vm->title(), QStringLiteral("Extract Audio — 3 files"));
    // Three outputs would result, but the text shows only the path for the first entry.
    EXPECT_EQ(vm->outputText(), QStringLiteral("/videos/clip.mp3"));
    EXPECT_TRUE(vm->canExtract());
}

TEST_F(AudioExtractViewModelTest, AacSourceKeepsItsCodecAsM4a) {
    auto vm = ready(test::ffprobeAnswer(1280, 720));
    EXPECT_EQ(vm->sourceText(), QStringLiteral("clip.mp4\nAudio: AAC"));
    // Index 1 keeps the original codec. The extension then follows the probed codec, so AAC gives
    // .m4a; going back to index 0 restores .mp3.
    vm->setSelectedFormatIndex(1);
    EXPECT_TRUE(vm->problemText().isEmpty());
    EXPECT_EQ(vm->outputText(), QStringLiteral("/videos/clip.m4a"));
    EXPECT_TRUE(vm->canExtract());
    vm->setSelectedFormatIndex(0);
    EXPECT_EQ(vm->outputText(), QStringLiteral("/videos/clip.mp3"));
}

TEST_F(AudioExtractViewModelTest, WithoutAProbeOnlyMp3IsPossible) {
    auto vm = ready(std::nullopt);
    // MP3 re-encodes whatever is there, so a missing probe does not block it. Keeping the codec
    // does need the probe, since the codec is unknown without it.
    EXPECT_TRUE(vm->canExtract());
    EXPECT_EQ(vm->sourceText(),
              QStringLiteral("clip.mp4\nAudio: could not read information about the video"));
    QStringList heard;
    QObject::connect(vm.get(), &AudioExtractViewModel::propertyChanged, vm.get(),
                     [&](const QString& name) { heard << name; });
    vm->setSelectedFormatIndex(1);
    EXPECT_TRUE(heard.contains(QStringLiteral("isMp3")));
    EXPECT_FALSE(vm->isMp3());
    EXPECT_EQ(vm->problemText(),
              QStringLiteral(
                  "The audio codec could not be identified. Keeping the original codec requires a working "
                  "ffprobe. Choose MP3 or install ffprobe alongside FFmpeg."));
    // Without a known codec there is no extension to choose, so the output path is empty instead
    // of a guess.
    EXPECT_TRUE(vm->outputText().isEmpty());
    EXPECT_FALSE(vm->canExtract());
}

TEST_F(AudioExtractViewModelTest, FfmpegWithoutLameCannotWriteMp3) {
    // Neither list names an MP3 encoder, which blocks only the MP3 format. The probe still reports
    // audio, so copying stays possible.
    converter_->support = test::encoderSupport({"libx264"}, {"aac"});
    auto vm = ready(test::ffprobeAnswer(1280, 720));
    EXPECT_EQ(vm->problemText(),
              QStringLiteral("This FFmpeg has no encoder for the MP3 format. Choose another format."));
    EXPECT_FALSE(vm->canExtract());
    vm->setSelectedFormatIndex(1);
    EXPECT_TRUE(vm->canExtract()) << "copying needs no encoder";
}

TEST_F(AudioExtractViewModelTest, ProbedVideoWithoutAudioRefusesBothFormats) {
    auto vm = ready(test::ffprobeAnswer(1280, 720, false));
    EXPECT_EQ(vm->sourceText(), QStringLiteral("clip.mp4\nAudio: no audio"));
    // A missing audio track outranks the format: MP3 and copying must both show this same reason.
    for (int format : {0, 1}) {
        vm->setSelectedFormatIndex(format);
        EXPECT_EQ(vm->problemText(), QStringLiteral("The video has no audio track.")) << format;
        EXPECT_FALSE(vm->canExtract());
    }
}

TEST_F(AudioExtractViewModelTest, EncoderListErrorIsTheMp3Problem) {
    // The encoder query fails while the probe succeeds. The error text is shown as it is, and the
    // probe result must survive it.
    converter_->encodersError = QStringLiteral("ffmpeg -encoders: 1");
    auto vm = ready(test::ffprobeAnswer(1280, 720));
    EXPECT_EQ(vm->problemText(), QStringLiteral("ffmpeg -encoders: 1"));
    EXPECT_TRUE(vm->probe().has_value()) << "the probe that did complete is kept";
}

TEST_F(AudioExtractViewModelTest, OtherDirectoryAndNoConverter) {
    auto vm = model(1, QStringLiteral("/elsewhere"));
    EXPECT_EQ(vm->destinationNames().size(), 2);
    vm->setSelectedDestinationIndex(1);
    EXPECT_EQ(vm->outputDirectory(), QStringLiteral("/elsewhere"));

    // A null converter and an empty file list are accepted. Initialization still ends the checking
    // state, and the result reads like an FFmpeg that has no MP3 encoder.
    AudioExtractViewModel bare(nullptr, {}, QStringLiteral("/videos"), std::nullopt);
    test::runTask(bare.initializeAsync());
    EXPECT_FALSE(bare.isChecking());
    EXPECT_FALSE(bare.canExtract());
    EXPECT_EQ(bare.problemText(),
              QStringLiteral("This FFmpeg has no encoder for the MP3 format. Choose another format."));
}

TEST_F(AudioExtractViewModelTest, LanguageSwitchKeepsEverySelection) {
    auto vm = ready(std::nullopt);
    // Nonzero indices, partly the last ones (6 of seven bitrates, 3 of four sample rates), reveal
    // a selection that falls back to its default when the name lists are rebuilt.
    vm->setSelectedFormatIndex(1);
    vm->setSelectedBitrateIndex(6);
    vm->setSelectedSampleRateIndex(3);
    vm->setSelectedChannelsIndex(1);
    test::LanguageScope german("de");
    vm->retranslate();
    EXPECT_EQ(vm->selectedFormatIndex(), 1);
    EXPECT_EQ(vm->selectedBitrateIndex(), 6);
    EXPECT_EQ(vm->selectedSampleRateIndex(), 3);
    EXPECT_EQ(vm->selectedChannelsIndex(), 1);
    EXPECT_EQ(vm->channelNames().at(1), Loc::tr(QStringLiteral("dialog.audio_extract.mono")));
    // Without a probe, format 1 has a problem text to translate. The expected text is looked up in
    // German too, so the comparison with the English sentence below proves that the language
    // really changed.
    EXPECT_EQ(vm->problemText(), Loc::tr(QStringLiteral("dialog.audio_extract.need_probe")));
    EXPECT_NE(vm->problemText(),
              QStringLiteral("The audio codec could not be identified. Keeping the original codec "
                             "requires a working ffprobe. Choose MP3 or install ffprobe alongside "
                             "FFmpeg."));
}

TEST_F(AudioExtractViewModelTest, DisposedBeforeTheProbeEndsChangesNothing) {
    converter_->probeResult = test::ffprobeAnswer(1280, 720);
    converter_->hold();
    auto vm = model();
    auto init = vm->initializeAsync();
    int heard = 0;
    // Connected after the start of the initialization, so changes announced by the start itself
    // are not counted.
    QObject::connect(vm.get(), &AudioExtractViewModel::propertyChanged, vm.get(), [&] { ++heard; });
    // The order matters: the probe is held, the model is disposed, and only then may the probe
    // answer. That answer must be dropped, which leaves the model checking and silent.
    vm->dispose();
    converter_->release();
    test::runTask(std::move(init));
    EXPECT_EQ(heard, 0);
    EXPECT_TRUE(vm->isChecking());
}

// Needs ffmpeg and ffprobe under /usr/bin. The default format is MP3, so this ffmpeg must also
// have an MP3 encoder for canExtract() to be true.
TEST_F(AudioExtractViewModelTest, RealFfprobeFindsTheAacTrack) {
    QTemporaryDir folder;
    const QString clip = folder.filePath(QStringLiteral("clip.mp4"));
    ASSERT_TRUE(test::makeClip(clip, QStringLiteral("320x240")));
    auto converter = std::make_shared<FfmpegVideoConverter>(
        std::make_shared<SystemProcessRunner>(),
        FfmpegTools{QStringLiteral("/usr/bin/ffmpeg"), QStringLiteral("/usr/bin/ffprobe")});
    FileEntry entry;
    entry.name = QStringLiteral("clip.mp4");
    entry.path = clip;
    AudioExtractViewModel vm(converter, {entry}, folder.path(), std::nullopt);
    test::runTask(vm.initializeAsync());
    EXPECT_EQ(vm.sourceText(), QStringLiteral("clip.mp4\nAudio: AAC"));
    EXPECT_TRUE(vm.canExtract()) << vm.problemText().toStdString();
    EXPECT_EQ(vm.outputText(), folder.filePath(QStringLiteral("clip.mp3")));
}

} // namespace
