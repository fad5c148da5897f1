/*
 * Drives the video conversion dialog's model through its setters and checks the names, texts and
 * FFmpeg settings that come out. Most tests use a fake converter: its answers are set first, then
 * the model is built, and initializeAsync() fetches the probe and the encoder list that the
 * choices depend on. The settings influence one another, since a preset sets container, codec and
 * resolution, and changing one of those can move the preset to Custom or to another entry. The
 * last two tests use real FFmpeg on generated clips, so they need the tools under /usr/bin.
 */
#include "app/viewmodels/VideoConvertViewModel.h"

#include "core/Exception.h"
#include "core/filesystems/LocalFileSystem.h"
#include "core/platform/FfmpegVideoConverter.h"
#include "core/platform/SystemProcessRunner.h"
#include "core/video/FfmpegArguments.h"

#include "app/ShellTestApplication.h"
#include "app/TaskRunner.h"
#include "app/viewmodels/VideoFakes.h"
#include "support/LanguageScope.h"
#include "support/MemoryFileSystem.h"
#include "support/QtWait.h"

#include <gtest/gtest.h>

#include <QFileInfo>
#include <QTemporaryDir>

using namespace qb;
using namespace std::chrono_literals;

namespace {

// QFileInfo reports size 0 for a path that does not exist, so the invented /videos paths give
// usable entries without touching the disk.
FileEntry fileEntry(const QString& path) {
    FileEntry entry;
    entry.name = QFileInfo(path).fileName();
    entry.path = path;
    entry.size = QFileInfo(path).size();
    return entry;
}

class VideoConvertViewModelTest : public ::testing::Test {
protected:
    // Members are built in order of declaration, so putting this one first creates the application
    // before the language scope, the fakes and any model exist.
    struct ApplicationFirst {
        ApplicationFirst() { test::ensureShellTestApplication(); }
    } application_;

    // Builds a model that has not been initialized, so it is still in its checking state. The
    // first file has no number: three files are clip.mp4, clip1.mp4 and clip2.mp4.
    std::unique_ptr<VideoConvertViewModel> model(int files = 1, std::optional<QString> other = std::nullopt) {
        QList<FileEntry> entries;
        for (int i = 0; i < files; ++i)
            entries << fileEntry(
                QStringLiteral("/videos/clip%1.mp4").arg(i == 0 ? QString() : QString::number(i)));
        return std::make_unique<VideoConvertViewModel>(converter_, fileSystem_, entries,
                                                       QStringLiteral("/videos"), other);
    }
    // Builds a model and runs its initialization to the end. The probe answer goes into the
    // fixture's shared converter first, so a later call changes what later models see, while
    // earlier ones have already done their probing. Other changes to the converter must also come
    // before this call.
    std::unique_ptr<VideoConvertViewModel>
    ready(std::optional<VideoProbe> probe = test::ffprobeAnswer(1920, 1080), int files = 1) {
        converter_->probeResult = probe;
        auto vm = model(files);
        test::runTask(vm->initializeAsync());
        return vm;
    }
    // An index outside the list becomes a readable mismatch in the assertion instead of an
    // out-of-range access.
    static QString selected(const QStringList& names, int index) {
        return index >= 0 && index < names.size() ? names.at(index) : QStringLiteral("<none>");
    }

    test::LanguageScope english_{"en"};
    // The lambda is called on the spot, so every test starts with a converter that offers the full
    // set of software encoders.
    std::shared_ptr<test::FakeVideoConverter> converter_ = [] {
        auto fake = std::make_shared<test::FakeVideoConverter>();
        fake->support = test::debianSupport();
        return fake;
    }();
    std::shared_ptr<test::MemoryFileSystem> fileSystem_ = std::make_shared<test::MemoryFileSystem>();
};

TEST_F(VideoConvertViewModelTest, NewModelDefaultsAndMissingInputs) {
    EXPECT_THROW(VideoConvertViewModel(nullptr, fileSystem_, {}, QStringLiteral("/"), {}),
                 ArgumentNullException);
    EXPECT_THROW(VideoConvertViewModel(converter_, nullptr, {}, QStringLiteral("/"), {}),
                 ArgumentNullException);
    EXPECT_THROW(VideoConvertViewModel(converter_, fileSystem_, {}, QString(), {}), ArgumentNullException);
    // This model is deliberately not initialized: the values below are what the dialog shows
    // before the probe answers, which is why it reports checking and refuses to convert.
    auto vm = model();
    EXPECT_EQ(vm->title(), QStringLiteral("Convert Video"));
    EXPECT_EQ(selected(vm->presetNames(), vm->selectedPresetIndex()), QStringLiteral("1080p (Full HD)"));
    EXPECT_EQ(selected(vm->containerNames(), vm->selectedContainerIndex()), QStringLiteral("MP4"));
    EXPECT_EQ(selected(vm->videoCodecNames(), vm->selectedVideoCodecIndex()),
              QStringLiteral("H.264 (greatest compatibility)"));
    EXPECT_EQ(selected(vm->resolutionNames(), vm->selectedResolutionIndex()), QStringLiteral("1080p"));
    EXPECT_EQ(selected(vm->frameRateNames(), vm->selectedFrameRateIndex()), QStringLiteral("Original"));
    EXPECT_EQ(selected(vm->audioNames(), vm->selectedAudioIndex()), QStringLiteral("Copy unchanged"));
    EXPECT_EQ(vm->destinationNames(), QStringList{QStringLiteral("Next to the original")});
    EXPECT_FALSE(vm->hasOtherDirectory());
    EXPECT_EQ(vm->outputDirectory(), QStringLiteral("/videos"));
    EXPECT_EQ(vm->quality(), 60);
    EXPECT_TRUE(vm->useConstantQuality());
    EXPECT_FALSE(vm->useBitrate());
    EXPECT_FALSE(vm->useHardware());
    EXPECT_FALSE(vm->canConvert());
    EXPECT_TRUE(vm->isChecking());
    EXPECT_EQ(vm->statusText(), QStringLiteral("Checking the file and FFmpeg…"));
    EXPECT_EQ(vm->sourceText(), QStringLiteral("clip.mp4 — Checking the file and FFmpeg…"));
    // A bitrate is suggested even before anything is known about the file.
    EXPECT_TRUE(vm->bitrateValue().has_value());
}

TEST_F(VideoConvertViewModelTest, OtherPanelDirectoryIsTheSecondDestination) {
    auto vm = model(1, QStringLiteral("/elsewhere"));
    EXPECT_TRUE(vm->hasOtherDirectory());
    EXPECT_EQ(vm->destinationNames(),
              (QStringList{QStringLiteral("Next to the original"),
                           QStringLiteral("In the other panel's folder: /elsewhere")}));
    // Index 0 is the source folder and index 1 the other panel's folder; choosing it must move
    // both the flag and the output directory.
    vm->setSelectedDestinationIndex(1);
    EXPECT_TRUE(vm->saveToOtherPanel());
    EXPECT_EQ(vm->outputDirectory(), QStringLiteral("/elsewhere"));
}

TEST_F(VideoConvertViewModelTest, AudioOnlyAndBackTo720p) {
    auto vm = ready();
    // The audio preset replaces the container list itself, so the selected container has to move
    // to one that is still offered, here M4A.
    vm->setSelectedPresetIndex(
        VideoConvertViewModel::indexOf(VideoConvertViewModel::presets(), VideoPreset::AudioOnly));
    EXPECT_EQ(vm->containerNames(),
              (QStringList{QStringLiteral("M4A (AAC audio)"), QStringLiteral("MP3 (audio)")}));
    EXPECT_EQ(vm->selectedContainer(), VideoContainer::M4a);
    EXPECT_FALSE(vm->isVideoEnabled());
    EXPECT_FALSE(vm->isVideoEncoding());
    // With no video to encode, the codec falls back to Copy and no encoder is named. The output
    // name also loses its resolution suffix: clip.m4a, against clip 720p.mp4 below.
    EXPECT_EQ(vm->settings().videoCodec, VideoCodec::Copy);
    EXPECT_FALSE(vm->settings().videoEncoder.has_value());
    EXPECT_EQ(vm->outputText(), QStringLiteral("Output file: clip.m4a"));

    vm->setSelectedPresetIndex(
        VideoConvertViewModel::indexOf(VideoConvertViewModel::presets(), VideoPreset::P720));
    // Leaving the audio preset must bring back all four video containers and a real encoder, not
    // just the resolution. libx264 comes from the fake's encoder list.
    EXPECT_EQ(vm->selectedContainer(), VideoContainer::Mp4);
    EXPECT_EQ(vm->containerNames().size(), 4);
    EXPECT_EQ(vm->selectedResolution(), 720);
    EXPECT_TRUE(vm->isVideoEnabled());
    EXPECT_EQ(vm->settings().videoEncoder, QStringLiteral("libx264"));
    EXPECT_EQ(vm->outputText(), QStringLiteral("Output file: clip 720p.mp4"));
    EXPECT_TRUE(vm->canConvert());
}

TEST_F(VideoConvertViewModelTest, VideoCopyAndTheResolutionsThatPickPresets) {
    auto vm = ready();
    // A copied stream cannot be scaled or retimed, so choosing Copy puts resolution and frame rate
    // back to index 0, the original. That combination matches no preset, hence Custom.
    vm->setSelectedVideoCodecIndex(VideoConvertViewModel::indexOf(vm->videoCodecs(), VideoCodec::Copy));
    EXPECT_EQ(vm->selectedResolutionIndex(), 0);
    EXPECT_EQ(vm->selectedFrameRateIndex(), 0);
    EXPECT_EQ(selected(vm->presetNames(), vm->selectedPresetIndex()), QStringLiteral("Custom"));
    EXPECT_FALSE(vm->isVideoEncoding());
    EXPECT_EQ(vm->encoderText(),
              QStringLiteral(
                  "The video will be copied without re-encoding — it takes moments and the quality stays "
                  "the same."));

    // A preset must also undo an earlier Copy, otherwise its 720p target could not be applied.
    vm->setSelectedPresetIndex(
        VideoConvertViewModel::indexOf(VideoConvertViewModel::presets(), VideoPreset::P720));
    EXPECT_EQ(vm->selectedVideoCodec(), VideoCodec::H264);

    // Presets are also matched backwards from the resolution: 1440 belongs to none and gives
    // Custom, while 2160 belongs to the 4K preset and selects it.
    vm->setSelectedResolutionIndex(
        VideoConvertViewModel::indexOf(VideoConvertViewModel::resolutions(), {1440}));
    EXPECT_EQ(selected(vm->presetNames(), vm->selectedPresetIndex()), QStringLiteral("Custom"));
    vm->setSelectedResolutionIndex(
        VideoConvertViewModel::indexOf(VideoConvertViewModel::resolutions(), {2160}));
    EXPECT_EQ(selected(vm->presetNames(), vm->selectedPresetIndex()), QStringLiteral("4K (2160p)"));
    EXPECT_EQ(selected(vm->resolutionNames(), vm->selectedResolutionIndex()), QStringLiteral("2160p (4K)"));
}

TEST_F(VideoConvertViewModelTest, ForcedReselectionAnnouncesAnUnchangedIndex) {
    auto vm = ready();
    QStringList heard;
    // Listening starts after initialization, so only the announcements caused by the container
    // change are counted.
    QObject::connect(vm.get(), &VideoConvertViewModel::propertyChanged, vm.get(),
                     [&](const QString& name) { heard << name; });
    // MP4 and MKV both put H.264 first: the codec index stays 0 but is announced.
    vm->setSelectedContainerIndex(VideoConvertViewModel::indexOf(vm->containers(), VideoContainer::Mkv));
    EXPECT_EQ(vm->selectedVideoCodecIndex(), 0);
    // A setter that stays silent when the value is the same would fail here: the index is 0 before
    // and after, yet it has to be announced at least twice.
    EXPECT_GE(heard.count(QStringLiteral("selectedVideoCodecIndex")), 2);
}

TEST_F(VideoConvertViewModelTest, TypedBitrateIsKeptWhenChoicesChange) {
    auto vm = ready();
    const std::optional<double> suggested1080 = vm->bitrateValue();
    // Until something is typed, the bitrate is only a suggestion and is recalculated: going from
    // 1080 to 480 lines changes it.
    vm->setSelectedResolutionIndex(
        VideoConvertViewModel::indexOf(VideoConvertViewModel::resolutions(), {480}));
    EXPECT_NE(vm->bitrateValue(), suggested1080) << "the suggestion follows the resolution";
    // From here the value belongs to the user. Container, codec, resolution and frame rate are
    // then changed in turn, since each of them could trigger a new suggestion.
    vm->setBitrateValue(3333);
    vm->setSelectedContainerIndex(VideoConvertViewModel::indexOf(vm->containers(), VideoContainer::Mkv));
    vm->setSelectedVideoCodecIndex(VideoConvertViewModel::indexOf(vm->videoCodecs(), VideoCodec::Hevc));
    vm->setSelectedResolutionIndex(
        VideoConvertViewModel::indexOf(VideoConvertViewModel::resolutions(), {720}));
    vm->setSelectedFrameRateIndex(2);
    EXPECT_EQ(vm->bitrateValue(), 3333.0);
    EXPECT_EQ(vm->settings().bitrateKbps, 3333);
}

TEST_F(VideoConvertViewModelTest, BitrateAndQualityAreClampedInTheSettings) {
    auto vm = ready();
    // This is the value expected when the bitrate field is empty. It is estimated from a copy of
    // the settings with quality fixed at 60, so the model itself is not changed.
    const int suggestion = FfmpegArguments::estimateVideoBitrateKbps(
        [&] {
            VideoConversionSettings s = vm->settings();
            s.quality = 60;
            return s;
        }(),
        vm->probe());
    // An empty field falls back to the suggestion, 0 is raised to 1, 2,000,000 is cut to
    // 1,000,000, and 2500.9 loses its fraction and becomes 2500.
    const struct {
        std::optional<double> typed;
        int expected;
    } bitrates[] = {{std::nullopt, suggestion}, {0, 1}, {2'000'000, 1'000'000}, {2500.9, 2500}};
    for (const auto& c : bitrates) {
        vm->setBitrateValue(c.typed);
        EXPECT_EQ(vm->settings().bitrateKbps, c.expected) << (c.typed ? *c.typed : -1);
    }
    // Halves go to the even neighbour: 62.5 becomes 62 but 63.5 becomes 64. Values outside the
    // range are pulled to 0 and 100.
    const struct {
        double slider;
        int expected;
    } qualities[] = {{62.5, 62}, {63.5, 64}, {-5, 0}, {140, 100}};
    for (const auto& c : qualities) {
        vm->setQuality(c.slider);
        EXPECT_EQ(vm->settings().quality, c.expected) << c.slider;
    }
}

TEST_F(VideoConvertViewModelTest, WebmWithoutVp9AndAv1OffersOnlyRemux) {
    // Set before ready(), because initialization is what reads the support. H.264 is available but
    // is not offered for WebM, so copying the stream is the only video choice left.
    converter_->support = test::encoderSupport({"libx264"}, {"aac", "libopus"});
    auto vm = ready();
    vm->setSelectedContainerIndex(VideoConvertViewModel::indexOf(vm->containers(), VideoContainer::WebM));
    EXPECT_EQ(vm->videoCodecNames(), QStringList{QStringLiteral("Unchanged (remux, no quality loss)")});
    EXPECT_EQ(vm->selectedVideoCodec(), VideoCodec::Copy);
}

TEST_F(VideoConvertViewModelTest, SourceTextForms) {
    // The numbers are picked for their edges: 3725 seconds is 1 hour, 2 minutes and 5 seconds, and
    // 999,999 bit/s is cut to 999 kb/s, so it does not round up to 1000.
    VideoProbe probe = test::ffprobeAnswer(1280, 720);
    probe.frameRate = 29.97002997;
    probe.duration = 3725s;
    probe.bitRate = 999'999;
    auto vm = ready(probe);
    EXPECT_EQ(vm->sourceText(),
              QStringLiteral("clip.mp4 — 1280×720, 29.97 fps, H.264, AAC audio, 1:02:05, 999 kb/s"));
    EXPECT_EQ(vm->frameRateNames().first(), QStringLiteral("Original (29.97)"));
    EXPECT_EQ(vm->resolutionNames().first(), QStringLiteral("Original (1280×720)"));

    // Below an hour the hours are dropped, so 65 seconds reads 1:05, and from the megabit range on
    // the unit changes: 2,500,000 becomes 2.5 Mb/s. A second model is needed because the first has
    // already taken its probe.
    probe.duration = 65s;
    probe.bitRate = 2'500'000;
    probe.audioCodec.reset();
    probe.hasAudio = false;
    auto other = ready(probe);
    EXPECT_EQ(other->sourceText(),
              QStringLiteral("clip.mp4 — 1280×720, 29.97 fps, H.264, no audio, 1:05, 2.5 Mb/s"));

    EXPECT_EQ(VideoConvertViewModel::formatMediaTime(3725s), QStringLiteral("1:02:05"));
    EXPECT_EQ(VideoConvertViewModel::formatMediaTime(65s), QStringLiteral("1:05"));
    // A negative duration is shown as zero instead of with a minus sign.
    EXPECT_EQ(VideoConvertViewModel::formatMediaTime(-5s), QStringLiteral("0:00"));
    // PCM variants share one name, and unknown codecs are simply put in capitals. The lookup is
    // case-sensitive: h264 reads H.264 in the source text above, but H264 is not recognized and
    // stays as it is.
    EXPECT_EQ(VideoConvertViewModel::codecDisplayName(QStringLiteral("pcm_s16le")), QStringLiteral("PCM"));
    EXPECT_EQ(VideoConvertViewModel::codecDisplayName(QStringLiteral("dnxhd")), QStringLiteral("DNXHD"));
    EXPECT_EQ(VideoConvertViewModel::codecDisplayName(QStringLiteral("H264")), QStringLiteral("H264"));
}

TEST_F(VideoConvertViewModelTest, ManyFilesUseTheFirstFileForms) {
    auto vm = ready(test::ffprobeAnswer(1920, 1080), 3);
    // A new model starts with constant quality, so the size estimate is switched to bitrate mode
    // before it is read.
    vm->setUseBitrate(true);
    EXPECT_EQ(vm->title(), QStringLiteral("Convert Video — 3 files"));
    EXPECT_TRUE(vm->sourceText().startsWith(QStringLiteral("3 files, first: clip.mp4 — 1920×1080")));
    EXPECT_TRUE(vm->estimateText().startsWith(QStringLiteral("Estimated size of the first file: about ")));
    // Only the first file is probed and named; the others appear in the count and as the rest.
    EXPECT_EQ(vm->outputText(), QStringLiteral("Output files: clip 1080p.mp4 and the rest"));
}

TEST_F(VideoConvertViewModelTest, ProblemsDisableConvert) {
    // The probe is marked as coming from ffprobe, so its statement that there is no audio can be
    // relied on and blocks an audio-only conversion.
    auto noAudio = ready(test::ffprobeAnswer(1280, 720, false));
    noAudio->setSelectedPresetIndex(
        VideoConvertViewModel::indexOf(VideoConvertViewModel::presets(), VideoPreset::AudioOnly));
    EXPECT_EQ(noAudio->problemText(), QStringLiteral("The video has no audio track."));
    EXPECT_FALSE(noAudio->canConvert());

    // The fake now throws when asked for its encoders. Initialization must turn that into the
    // problem text and still finish, so the dialog does not stay in its checking state; without an
    // encoder list only the remux choice remains.
    converter_->encodersError = QStringLiteral("ffmpeg -encoders: 1");
    auto broken = ready();
    EXPECT_EQ(broken->problemText(), QStringLiteral("Could not run FFmpeg: ffmpeg -encoders: 1"));
    EXPECT_EQ(broken->videoCodecNames(), QStringList{QStringLiteral("Unchanged (remux, no quality loss)")});
    EXPECT_FALSE(broken->canConvert());
    EXPECT_FALSE(broken->isChecking());
}

TEST_F(VideoConvertViewModelTest, ChoiceMadeWhileCheckingSurvives) {
    converter_->probeResult = test::ffprobeAnswer(1280, 720);
    // The held probe blocks its thread until release(), which this thread calls further down.
    // initializeAsync() therefore has to return while the probe is waiting elsewhere, or the test
    // would hang.
    converter_->hold();
    auto vm = model();
    auto init = vm->initializeAsync();
    // This choice is made during the check, so the result that arrives later must not overwrite
    // it.
    vm->setSelectedContainerIndex(VideoConvertViewModel::indexOf(vm->containers(), VideoContainer::Mkv));
    EXPECT_FALSE(vm->canConvert());
    converter_->release();
    test::runTask(std::move(init));
    EXPECT_FALSE(vm->isChecking());
    EXPECT_EQ(vm->selectedContainer(), VideoContainer::Mkv);
    // A 1280×720 file would normally select the 720p preset. The starting 1080p preset is still
    // there because the container was touched before the probe answered.
    EXPECT_EQ(selected(vm->presetNames(), vm->selectedPresetIndex()), QStringLiteral("1080p (Full HD)"))
        << "the file's own preset is not forced over a touched choice";
    EXPECT_TRUE(vm->canConvert());
}

TEST_F(VideoConvertViewModelTest, DisposedBeforeTheProbeEndsChangesNothing) {
    converter_->probeResult = test::ffprobeAnswer(1280, 720);
    converter_->hold();
    auto vm = model();
    auto init = vm->initializeAsync();
    int heard = 0;
    // Connected after initialization has started, so its own early announcements are not counted
    // and every notification heard comes from after this point.
    QObject::connect(vm.get(), &VideoConvertViewModel::propertyChanged, vm.get(), [&] { ++heard; });
    // Disposal comes before the release, so the probe's outcome arrives at a model that is already
    // closed.
    vm->dispose();
    converter_->release();
    test::runTask(std::move(init));
    // Gives callbacks that may still be queued for this thread a chance to run, so that a late
    // notification would be counted.
    QCoreApplication::processEvents();
    EXPECT_EQ(heard, 0);
    // The state stays frozen where disposal found it: the check never counts as finished, and
    // converting stays impossible.
    EXPECT_TRUE(vm->isChecking());
    EXPECT_FALSE(vm->canConvert());
}

// Using the shorter side makes rotated video behave like upright video: 1080×1920 selects 1080p,
// not a preset for 1920 lines. A 360-line file gets the smallest preset seen here, 480p, and
// without a probe the choice is 1080p.
TEST_F(VideoConvertViewModelTest, DefaultPresetFollowsTheShortSide) {
    EXPECT_EQ(VideoConvertViewModel::defaultPreset(std::nullopt), VideoPreset::P1080);
    EXPECT_EQ(VideoConvertViewModel::defaultPreset(test::ffprobeAnswer(1280, 720)), VideoPreset::P720);
    EXPECT_EQ(VideoConvertViewModel::defaultPreset(test::ffprobeAnswer(640, 360)), VideoPreset::P480);
    EXPECT_EQ(VideoConvertViewModel::defaultPreset(test::ffprobeAnswer(1080, 1920)), VideoPreset::P1080);
}

// Debian's ffmpeg and ffprobe on clips made with the lavfi sources.
class VideoConvertViewModelRealTest : public VideoConvertViewModelTest {
protected:
    // Each test gets its own folder, which is removed together with its clips when the fixture is
    // destroyed.
    QTemporaryDir folder_;
    std::shared_ptr<IProcessRunner> runner_ = std::make_shared<SystemProcessRunner>();
};

TEST_F(VideoConvertViewModelRealTest, ProbedClipOpensWithItsPresetAndOutputName) {
    const QString clip = folder_.filePath(QStringLiteral("clip.mp4"));
    // The helper's defaults give one second at 25 frames per second with an audio track, and those
    // are the values expected in the source text below.
    ASSERT_TRUE(test::makeClip(clip, QStringLiteral("1280x720")));
    auto converter = std::make_shared<FfmpegVideoConverter>(
        runner_, FfmpegTools{QStringLiteral("/usr/bin/ffmpeg"), QStringLiteral("/usr/bin/ffprobe")});
    VideoConvertViewModel vm(converter, std::make_shared<LocalFileSystem>(), {fileEntry(clip)},
                             folder_.path(), {});
    test::runTask(vm.initializeAsync());
    ASSERT_TRUE(vm.probe());
    EXPECT_TRUE(vm.probe()->fromFfprobe);
    EXPECT_EQ(selected(vm.presetNames(), vm.selectedPresetIndex()), QStringLiteral("720p (HD)"));
    EXPECT_EQ(vm.outputText(), QStringLiteral("Output file: clip 720p.mp4"));
    EXPECT_EQ(vm.encoderText(), QStringLiteral("FFmpeg encoder: libx264"));
    // Only the start is compared, because the bit rate at the end depends on how the encoder
    // happened to compress the clip.
    EXPECT_TRUE(
        vm.sourceText().startsWith(QStringLiteral("clip.mp4 — 1280×720, 25 fps, H.264, AAC audio, 0:01")))
        << vm.sourceText().toStdString();
    EXPECT_TRUE(vm.problemText().isEmpty()) << vm.problemText().toStdString();
    EXPECT_TRUE(vm.canConvert());
}

TEST_F(VideoConvertViewModelRealTest, WithoutFfprobeTheHeaderIsReadAndNeverClaimsMissingStreams) {
    const QString clip = folder_.filePath(QStringLiteral("small.mp4"));
    // The clip lasts two seconds and is made without audio on purpose; the last part of the test
    // depends on the track really being absent.
    ASSERT_TRUE(test::makeClip(clip, QStringLiteral("640x360"), 2, false));
    // Without an ffprobe path, the probe has to come from reading the file's header.
    auto converter = std::make_shared<FfmpegVideoConverter>(
        runner_, FfmpegTools{QStringLiteral("/usr/bin/ffmpeg"), std::nullopt});
    auto fileSystem = std::make_shared<LocalFileSystem>();
    const std::optional<VideoProbe> probe = test::runTask(
        VideoConvertViewModel::probeWithFallbackAsync(converter, fileSystem, fileEntry(clip), {}));
    ASSERT_TRUE(probe);
    EXPECT_FALSE(probe->fromFfprobe);
    EXPECT_EQ(probe->width, 640);
    EXPECT_EQ(probe->height, 360);
    EXPECT_TRUE(probe->duration.has_value());

    VideoConvertViewModel vm(converter, fileSystem, {fileEntry(clip)}, folder_.path(), {});
    test::runTask(vm.initializeAsync());
    EXPECT_EQ(selected(vm.presetNames(), vm.selectedPresetIndex()), QStringLiteral("480p"));
    // The audio preset on a silent clip would be reported as a problem if ffprobe had said so. A
    // header read cannot tell, so no problem is shown.
    vm.setSelectedPresetIndex(
        VideoConvertViewModel::indexOf(VideoConvertViewModel::presets(), VideoPreset::AudioOnly));
    EXPECT_TRUE(vm.problemText().isEmpty()) << "a header read says nothing about the audio";

    // Creating the task inside runTask() covers both cases: a throw at the call and one that
    // surfaces while awaiting.
    EXPECT_THROW(test::runTask(
                     VideoConvertViewModel::probeWithFallbackAsync(nullptr, fileSystem, fileEntry(clip), {})),
                 ArgumentNullException);
    // A file that cannot be read is an ordinary empty result, not an exception.
    const std::optional<VideoProbe> none = test::runTask(VideoConvertViewModel::probeWithFallbackAsync(
        converter, fileSystem, fileEntry(folder_.filePath(QStringLiteral("missing.mp4"))), {}));
    EXPECT_FALSE(none.has_value());
}

} // namespace
